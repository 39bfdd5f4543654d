// Exact outputs of the indicator kernels, pinned by digest: every bit of every value (NaN counted as one
// value whatever its payload) on series with ties, flat runs, signed zeros, NaN and infinities. Faster
// kernels must reproduce these to the last bit; a changed digest names the kernel and parameters.
//
// After a deliberate change of results, the failure message shows the new digest to paste in.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kernels/ta/adaptive.h"
#include "kernels/ta/aroon.h"
#include "kernels/ta/average.h"
#include "kernels/ta/bands.h"
#include "kernels/ta/directional.h"
#include "kernels/ta/macd.h"
#include "kernels/ta/midpoint.h"
#include "kernels/ta/momentum.h"
#include "kernels/ta/oscillator.h"
#include "kernels/ta/price_oscillator.h"
#include "kernels/ta/rate_of_change.h"
#include "kernels/ta/sar.h"
#include "kernels/ta/statistic.h"
#include "kernels/ta/stoch.h"
#include "kernels/ta/volatility.h"

using namespace lirn::ta;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// splitmix64: a fixed stream of random bits, the same on every platform.
struct Bits {
  // Each call advances the state by the same fixed step, so the seed alone fixes the whole stream
  // and every input below is identical on every run.
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Only the top 53 bits are kept, so each result is an exact multiple of 2^-53 below 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
};

// A random walk on a grid of quarters (so window extremes tie often) with a flat run, a stretch of
// zeros of both signs (zero bases, signed-zero extremes) and a level that steps by whole units.
Series clean_walk(std::uint64_t seed) {
  Bits bits{seed};
  Series x(400);
  double level = 40.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // (unit - 0.5) * 8 lies in [-4, 4) and rounds to a whole number from -4 to 4, so each step is
    // a multiple of 0.25 between -1 and 1. For example, unit 0.8 gives 2.4, which rounds to 2, a
    // step of 0.5. Levels stay on the quarter grid, which keeps window maxima and minima tied
    // often.
    level += std::round((bits.unit() - 0.5) * 8.0) / 4.0;
    x[i] = level;
  }
  // Rows 120 to 149 copy row 119, giving a flat run of 31 equal values.
  for (std::size_t i = 120; i < 150; ++i) x[i] = x[119];
  // The sign of each zero comes from one random bit, so both zeros appear mixed together.
  for (std::size_t i = 200; i < 230; ++i) x[i] = (bits.next() & 1) != 0 ? 0.0 : -0.0;
  // (i / 5) % 3 holds each level for five rows: rows 230 to 234 give 1, rows 235 to 239 give 2,
  // and rows 240 to 244 give 0.
  for (std::size_t i = 230; i < 260; ++i) x[i] = static_cast<double>((i / 5) % 3);
  return x;
}

// The same walk with NaN on a few percent of rows (one NaN run of six) and one infinity of each sign.
Series gappy_walk(std::uint64_t seed) {
  Series x = clean_walk(seed);
  // A second stream, seeded apart from the walk's own, decides where NaN goes, so the walk
  // underneath stays the same as clean_walk(seed).
  Bits bits{seed * 7 + 1};
  for (double& v : x) {
    if (bits.unit() < 0.03) v = kNan;
  }
  // Six NaN in a row is longer than the short windows used below (1, 2 and 5), so some windows
  // hold nothing but NaN.
  for (std::size_t i = 300; i < 306; ++i) x[i] = kNan;
  x[333] = kInf;
  x[351] = -kInf;
  return x;
}

// One set of kernel inputs. A name of "clean" or "gappy" pairs it with the matching column of
// kPinned.
struct Inputs {
  const char* name;
  Series x;
  Series high;
  Series low;
  Series close;  // a third series made from high and low, apart from x
};

std::vector<Inputs> inputs() {
  std::vector<Inputs> all;
  // The clean set is pushed first and the gappy set second. The test reads them as series[0] and
  // series[1] against Pinned::clean and Pinned::gappy, so this order must not change.
  for (bool gappy : {false, true}) {
    Series x = gappy ? gappy_walk(11) : clean_walk(11);
    Series high = x, low = x;
    // The spread comes from a different seed and is always the clean walk. The NaN and infinities
    // of the gappy set therefore reach high and low only through x.
    const Series spread = clean_walk(29);
    for (std::size_t i = 0; i < x.size(); ++i) {
      // spread is on the quarter grid, so its remainder by 2 is too. For example, spread 41.25
      // gives s = 1.25, so high = x + 1.25 and low = x - 1.25. In the zero stretch s is 0, so high
      // equals low there.
      const double s = std::fabs(std::fmod(spread[i], 2.0));  // 0 .. 1.75 in quarters: high == low on some rows
      high[i] = x[i] + s;
      low[i] = x[i] - s;
    }
    Series close(x.size());
    // close sits between low and high at the fraction fmod(spread * 0.37, 1). For example, spread
    // 41.25 gives 15.2625, so close is about 0.26 of the way up from low.
    for (std::size_t i = 0; i < x.size(); ++i) close[i] = low[i] + (high[i] - low[i]) * std::fmod(spread[i] * 0.37, 1.0);
    if (gappy) {
      // These are set after close is computed, so close keeps a number on rows 17 and 18 while
      // just one of high and low is NaN.
      high[17] = kNan;  // NaN in one of the pair only
      low[18] = kNan;
    }
    all.push_back(Inputs{gappy ? "gappy" : "clean", std::move(x), std::move(high), std::move(low), std::move(close)});
  }
  return all;
}

// FNV-1a over the length and the bit pattern of every value, NaN as one canonical pattern.
std::uint64_t digest(const std::vector<Series>& outputs) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Each word is fed to the hash one byte at a time, least significant byte first. The digest
  // therefore does not depend on the host's byte order.
  auto word = [&h](std::uint64_t w) {
    for (int b = 0; b < 8; ++b) h = (h ^ ((w >> (8 * b)) & 0xFF)) * 0x100000001b3ULL;
  };
  for (const Series& s : outputs) {
    // Hashing each series' length first separates outputs that share their values but split them
    // differently. For example, the series [a, b] then [c] hash unlike [a] then [b, c], and a
    // series that loses its last row changes the digest.
    word(s.size());
    // bit_cast keeps the sign of zero, so -0.0 and 0.0 hash apart. Every NaN, whatever its sign or
    // payload, hashes the same.
    for (double v : s) word(std::isnan(v) ? 0x7ff8000000000000ULL : std::bit_cast<std::uint64_t>(v));
  }
  return h;
}

// Formats a value like the entries of kPinned: "0x", 16 zero-padded hex digits and "ULL". That is
// 21 characters plus the terminator, which fits in text[24].
std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llxULL", static_cast<unsigned long long>(v));
  return text;
}

// Turns a kernel result into the series to digest. An error is recorded as a non-fatal failure
// carrying the kernel's message, and no series are returned, so the other pins still run.
template <class T>
std::vector<Series> lines(const TaResult<T>& r, std::function<std::vector<Series>(const T&)> split) {
  if (!r) {
    ADD_FAILURE() << r.error().text();
    return {};
  }
  return split(*r);
}

// The split for kernels with one output series.
std::vector<Series> one(const TaResult<Series>& r) {
  return lines<Series>(r, [](const Series& s) { return std::vector<Series>{s}; });
}

// A kernel run under a fixed name. run returns the kernel's output series in a fixed order,
// because the digest depends on that order as well as on the values.
struct Pin {
  std::string kernel;  // name and parameters
  std::function<std::vector<Series>(const Inputs&)> run;
};

// Builds every pinned kernel run. Each name must match a kPinned key character for character.
// Numbers in names come from std::to_string, which writes doubles with six decimals; hence keys
// such as "bbands 20 1.500000 0.500000" and "mama 0.500000".
std::vector<Pin> pins() {
  std::vector<Pin> p;
  auto add = [&p](std::string name, std::function<std::vector<Series>(const Inputs&)> run) {
    p.push_back(Pin{std::move(name), std::move(run)});
  };
  for (std::size_t n : {1, 2, 5, 14, 60}) {
    add("midpoint " + std::to_string(n), [n](const Inputs& in) { return one(midpoint(in.x, n)); });
    add("midprice " + std::to_string(n), [n](const Inputs& in) { return one(midprice(in.high, in.low, n)); });
  }
  for (std::size_t n : {2, 5, 14, 60}) {
    add("aroon " + std::to_string(n), [n](const Inputs& in) {
      return lines<AroonLines>(aroon(in.high, in.low, n), [](const AroonLines& a) {
        return std::vector<Series>{a.up, a.down};
      });
    });
  }
  // The periods include a fast/slow pair given in both orders. Their pinned digests are equal, so
  // swapping the first two periods must leave the outputs unchanged.
  const std::size_t macd_periods[][3] = {{12, 26, 9}, {26, 12, 9}, {2, 3, 1}, {5, 35, 5}, {3, 3, 2}};
  for (const auto& m : macd_periods) {
    add("macd " + std::to_string(m[0]) + " " + std::to_string(m[1]) + " " + std::to_string(m[2]),
        [m](const Inputs& in) {
          return lines<MacdLines>(macd(in.x, m[0], m[1], m[2]), [](const MacdLines& l) {
            return std::vector<Series>{l.line, l.signal, l.histogram};
          });
        });
  }
  const std::pair<Change, const char*> kinds[] = {
      {Change::Mom, "mom"}, {Change::Roc, "roc"}, {Change::Rocp, "rocp"}, {Change::Rocr, "rocr"}};
  for (const auto& [kind, name] : kinds) {
    for (std::size_t n : {1, 3, 10}) {
      add(std::string(name) + " " + std::to_string(n), [kind, n](const Inputs& in) { return one(change(in.x, n, kind)); });
    }
  }
  for (std::size_t n : {2, 14, 60}) {
    const std::string tail = " " + std::to_string(n);
    add("rsi" + tail, [n](const Inputs& in) { return one(rsi(in.x, n)); });
    add("rsi_flat_high" + tail, [n](const Inputs& in) { return one(rsi_flat_high(in.x, n)); });
    add("kama" + tail, [n](const Inputs& in) { return one(kama(in.x, n)); });
    // ema is given its factor from ema_factor(n), so this pin fixes both the kernel and that
    // factor.
    add("ema" + tail, [n](const Inputs& in) { return one(ema(in.x, n, ema_factor(n))); });
    add("dema" + tail, [n](const Inputs& in) { return one(dema(in.x, n)); });
    add("tema" + tail, [n](const Inputs& in) { return one(tema(in.x, n)); });
  }
  for (std::size_t n : {2, 5, 30}) {
    const std::string tail = " " + std::to_string(n);
    add("sma" + tail, [n](const Inputs& in) { return one(sma(in.x, n)); });
    add("wma" + tail, [n](const Inputs& in) { return one(wma(in.x, n)); });
    add("trima" + tail, [n](const Inputs& in) { return one(trima(in.x, n)); });
    add("t3" + tail, [n](const Inputs& in) { return one(t3(in.x, n, 0.7)); });
    add("linearreg_slope" + tail, [n](const Inputs& in) { return one(linearreg_slope(in.x, n)); });
    add("cmo" + tail, [n](const Inputs& in) { return one(cmo(in.x, n)); });
    add("trix" + tail, [n](const Inputs& in) { return one(trix(in.x, n)); });
    add("aroonosc" + tail, [n](const Inputs& in) { return one(aroon_oscillator(in.high, in.low, n)); });
    // apo takes n then 2n + 1, and ppo below takes them in the reverse order. For n = 5 that is
    // apo(x, 5, 11) and ppo(x, 11, 5).
    add("apo" + tail, [n](const Inputs& in) { return one(apo(in.x, n, 2 * n + 1)); });
    add("ppo" + tail, [n](const Inputs& in) { return one(ppo(in.x, 2 * n + 1, n)); });
  }
  add("bop", [](const Inputs& in) { return one(bop(in.x, in.high, in.low, in.close)); });
  add("sar", [](const Inputs& in) { return one(sar(in.high, in.low, 0.02, 0.2)); });
  add("sarext", [](const Inputs& in) {
    // The full set of SAR settings is fixed here, and the key "sarext" alone stands for all of
    // them. A change to any value needs a new digest.
    return one(sar_ext(in.high, in.low, SarSettings{-60, 0.01, 0.01, 0.03, 0.3, 0.04, 0.01, 0.15}));
  });
  // Only the fast limit appears in the key, so two entries here must not share a fast limit.
  for (const auto& limits : {std::pair{0.5, 0.05}, std::pair{0.9, 0.01}}) {
    add("mama " + std::to_string(limits.first), [limits](const Inputs& in) {
      return lines<MamaLines>(mama(in.x, limits.first, limits.second), [](const MamaLines& m) {
        return std::vector<Series>{m.mama, m.fama};
      });
    });
  }
  add("trange", [](const Inputs& in) { return one(trange(in.high, in.low, in.close)); });
  for (std::size_t n : {2, 14}) {
    const std::string tail = " " + std::to_string(n);
    add("atr" + tail, [n](const Inputs& in) { return one(atr(in.high, in.low, in.close, n)); });
    add("plus_di" + tail, [n](const Inputs& in) {
      return one(directional_indicator(Direction::Plus, in.high, in.low, in.close, n));
    });
    add("minus_di" + tail, [n](const Inputs& in) {
      return one(directional_indicator(Direction::Minus, in.high, in.low, in.close, n));
    });
    add("dx" + tail, [n](const Inputs& in) { return one(directional_index(in.high, in.low, in.close, n)); });
    add("adx" + tail, [n](const Inputs& in) { return one(average_directional_index(in.high, in.low, in.close, n)); });
  }
  // The keys hold the MaType values as integers through static_cast<int>, so the key "stoch 9 4 1
  // 5 2" records Ema and Wma by their numbers. Renumbering MaType changes the keys and fails these
  // pins.
  const StochParams stochs[] = {{5, 3, MaType::Sma, 3, MaType::Sma}, {14, 3, MaType::Sma, 3, MaType::Sma},
                                 {9, 4, MaType::Ema, 5, MaType::Wma}, {7, 1, MaType::Sma, 3, MaType::Sma},
                                 {7, 3, MaType::Sma, 1, MaType::Sma}, {1, 2, MaType::Sma, 2, MaType::Sma},
                                 {5, 3, MaType::Tema, 3, MaType::Kama}};
  for (const StochParams& sp : stochs) {
    add("stoch " + std::to_string(sp.fast_k) + " " + std::to_string(sp.slow_k) + " " +
            std::to_string(static_cast<int>(sp.slow_k_ma)) + " " + std::to_string(sp.slow_d) + " " +
            std::to_string(static_cast<int>(sp.slow_d_ma)),
        [sp](const Inputs& in) {
          return lines<StochLines>(stoch(in.high, in.low, in.close, sp), [](const StochLines& l) {
            return std::vector<Series>{l.slow_k, l.slow_d};
          });
        });
  }
  const double bands[][3] = {{1, 2, 2}, {5, 2, 2}, {20, 1.5, 0.5}, {60, 2, 2}};
  for (const auto& b : bands) {
    // Periods are stored in the double table alongside the multipliers and converted back here,
    // for example 20.0 to 20.
    const auto n = static_cast<std::size_t>(b[0]);
    add("bbands " + std::to_string(n) + " " + std::to_string(b[1]) + " " + std::to_string(b[2]),
        [n, b](const Inputs& in) {
          return lines<Bands>(bbands(in.x, n, b[1], b[2]), [](const Bands& s) {
            return std::vector<Series>{s.upper, s.middle, s.lower};
          });
        });
  }
  return p;
}

// The digests of every pin on the clean and the gappy inputs.
struct Pinned {
  const char* kernel;
  std::uint64_t clean;
  std::uint64_t gappy;
};
// Each entry has the form of the line the test prints on failure, so a changed result can be
// pasted in directly.
constexpr Pinned kPinned[] = {
    {"midpoint 1", 0x091fa650bbc7a2a0ULL, 0x8c80b8255fe47735ULL},
    {"midprice 1", 0xc9f1fbc72d6a5620ULL, 0xd0c9b411e6cfd215ULL},
    {"midpoint 2", 0x01fab4b762ab832cULL, 0x6880ba2a8232e654ULL},
    {"midprice 2", 0x4cd2e906df305c77ULL, 0x507df087ab3f9edfULL},
    {"midpoint 5", 0x685e4de77e0a1231ULL, 0x8a0861f212898ac0ULL},
    {"midprice 5", 0xc36eed11fc70f953ULL, 0xe7f45bb056e5c04bULL},
    {"midpoint 14", 0x6ef9a34b4a26accdULL, 0x05d42264a75e289eULL},
    {"midprice 14", 0xc9bfbdd3a806fe0cULL, 0x934bd2d42dbcc7ccULL},
    {"midpoint 60", 0x517a65781f8f3b6eULL, 0x6be6b9610af32ef6ULL},
    {"midprice 60", 0x8b931bd124213f92ULL, 0xdf5791124f578df4ULL},
    {"aroon 2", 0x3704f132cb307215ULL, 0x64ebd9d38b87abc0ULL},
    {"aroon 5", 0x1050f3caddddcd98ULL, 0x99d9348b0e8c72aaULL},
    {"aroon 14", 0x54a322e8fa0ec060ULL, 0xbed693ca667a00b1ULL},
    {"aroon 60", 0xc79440eaa8d7238fULL, 0xe1a14ff34aad11abULL},
    {"macd 12 26 9", 0x46f29012191267f7ULL, 0xcc1232a7e8846b3cULL},
    {"macd 26 12 9", 0x46f29012191267f7ULL, 0xcc1232a7e8846b3cULL},
    {"macd 2 3 1", 0xc007f88aedd2f176ULL, 0x315d583bfee6e492ULL},
    {"macd 5 35 5", 0x9fb07a0663b8e828ULL, 0x75ac6e2987d524e8ULL},
    {"macd 3 3 2", 0x0e3327d41b73d58bULL, 0xac59a4e40e5881abULL},
    {"mom 1", 0x47c9babf401b61d1ULL, 0x1f30f8b9b633d971ULL},
    {"mom 3", 0xb08947d0580c26a3ULL, 0x9c16d8f55dfd31bbULL},
    {"mom 10", 0xde7d40a384539e6fULL, 0xe40693f8dbe25af8ULL},
    {"roc 1", 0x4bbefc6330431ecfULL, 0xa4a27ae43175ebd2ULL},
    {"roc 3", 0x19a91248ac3212efULL, 0xddac940741ec0609ULL},
    {"roc 10", 0x4a382e60323b7d36ULL, 0xa45dcbe308a54224ULL},
    {"rocp 1", 0x8011cc394b752fd4ULL, 0x3c7473a55ff7d941ULL},
    {"rocp 3", 0x88b40807883037f8ULL, 0xee38d6b787f4299aULL},
    {"rocp 10", 0x4166a41774d4b303ULL, 0x7aaa5cf22f7586baULL},
    {"rocr 1", 0x9d5e363857b16b95ULL, 0x498f4a4eb57c25daULL},
    {"rocr 3", 0x92bd2540e81650e1ULL, 0x9bf0334a3be18d66ULL},
    {"rocr 10", 0xf4dd20513eb2595bULL, 0x8fdecdec256cd322ULL},
    {"rsi 2", 0xef1aa15c73d4f6adULL, 0xaac0d1490cd04d70ULL},
    {"rsi_flat_high 2", 0x329c761f6ea75eb2ULL, 0x6d38f1fd3a284e34ULL},
    {"kama 2", 0x9e415c5465be20e8ULL, 0x2f577031f1350773ULL},
    {"ema 2", 0x1147e77a45458090ULL, 0xfbc06b6c1a9d294dULL},
    {"dema 2", 0xea052c8946ee9b3bULL, 0xa4c0cae18a9a0d07ULL},
    {"tema 2", 0x63d70bfcfa0f7240ULL, 0x39a5af744bf98befULL},
    {"rsi 14", 0x818356f0e188796bULL, 0xe63ad565863d3664ULL},
    {"rsi_flat_high 14", 0xe9867a2f9dbc44ebULL, 0x56f922cbd438feafULL},
    {"kama 14", 0xe37e911d6e2c4b88ULL, 0x1d347d42a25f70bcULL},
    {"ema 14", 0xb137c908c0fd5c98ULL, 0x4ade247a2e74f244ULL},
    {"dema 14", 0xb9b4bcf7e47975dfULL, 0xa7f39e7c289ada22ULL},
    {"tema 14", 0x3006637f0def17f6ULL, 0x25a9f76678beaf4dULL},
    {"rsi 60", 0x3ff67dde75cb3571ULL, 0x5b51f39d310d035aULL},
    {"rsi_flat_high 60", 0x493ec03bfdc5a79dULL, 0x20ea92d056f4bf02ULL},
    {"kama 60", 0xf3b1155c34e12726ULL, 0x5e42c5aa3d84e44cULL},
    {"ema 60", 0x4f9214ad59c67131ULL, 0xd089462003129541ULL},
    {"dema 60", 0x9e593931e8c1a3baULL, 0x371a3c4a16f63427ULL},
    {"tema 60", 0x7180f1a313668ad3ULL, 0xa9a1b9b6b1396afaULL},
    {"bbands 1 2.000000 2.000000", 0x023a11bf683a040cULL, 0xe81ceea45d0cc7c8ULL},
    {"bbands 5 2.000000 2.000000", 0xc35020b8d10ca8b5ULL, 0x0a13e06ac56beb35ULL},
    {"bbands 20 1.500000 0.500000", 0x69e35ebcd5efc595ULL, 0x01c394e53f83fff4ULL},
    {"bbands 60 2.000000 2.000000", 0xd1d5fc72c3191411ULL, 0x8c8152a75105b9e7ULL},
    {"sma 2", 0xa68415b05a640d2cULL, 0x29b2d357f32a83dbULL},
    {"wma 2", 0x674082ecb702f9cdULL, 0x9b78bd22a99059bdULL},
    {"trima 2", 0xa68415b05a640d2cULL, 0x29b2d357f32a83dbULL},
    {"t3 2", 0xd351ac874f2f02caULL, 0x6d797d44bbeea095ULL},
    {"linearreg_slope 2", 0x5df5f5c82024c1d1ULL, 0xbf95ed2fe943a2baULL},
    {"cmo 2", 0xdc0d735fbc3e01a1ULL, 0x5b92c9b14b4e689eULL},
    {"trix 2", 0x12ad13401f491b54ULL, 0xe638621353d18544ULL},
    {"aroonosc 2", 0x83e9128b099fb58bULL, 0xd67a11824585d9aaULL},
    {"apo 2", 0x93d098c95fef5a25ULL, 0xe68c89546faa82a6ULL},
    {"ppo 2", 0xcb0b5169f6ee7909ULL, 0xe708e0a7884c4c98ULL},
    {"sma 5", 0xd23e04d2bb7587c1ULL, 0x18c90260ee09d828ULL},
    {"wma 5", 0x6a39584f736e118cULL, 0x0cc928d8ccde74c1ULL},
    {"trima 5", 0x1546ac2446808e1cULL, 0x972653dadb6f8e61ULL},
    {"t3 5", 0x57f31d35e6b3c615ULL, 0x07ea5e87f4e9a2f7ULL},
    {"linearreg_slope 5", 0xa6191e043776e9ffULL, 0x9a5520a83944e5d3ULL},
    {"cmo 5", 0x44ac71fd9ee46cf2ULL, 0x6def2bab38f57403ULL},
    {"trix 5", 0x6bebaa75e21b3b80ULL, 0x449a6fe4e07fc0d0ULL},
    {"aroonosc 5", 0x606d3036baa540bbULL, 0xdbf3267dd7a18cd1ULL},
    {"apo 5", 0x1665bea6d99f3cf6ULL, 0x9eb70af322df5485ULL},
    {"ppo 5", 0x9601366d3a73c57eULL, 0x72e03a13e3f7d31bULL},
    {"sma 30", 0xddf59933a39fe8f6ULL, 0xcdc3e5d4cc414187ULL},
    {"wma 30", 0xd46de819ddcb96d7ULL, 0x9f28158a26914873ULL},
    {"trima 30", 0x1a78ceb4b7e04dd4ULL, 0xa0f9dfba229d22b7ULL},
    {"t3 30", 0xc9b176253da1455cULL, 0xa9a1b9b6b1396afaULL},
    {"linearreg_slope 30", 0x895100299ce8a239ULL, 0x23d6cd07df5e2bdfULL},
    {"cmo 30", 0x1d1119b5e8d0c075ULL, 0x37a4059a71340c5aULL},
    {"trix 30", 0x9f2b9ae8fa34e91dULL, 0x121509ac0b035623ULL},
    {"aroonosc 30", 0xe80b9079cc597f26ULL, 0xb12ad4ee3bb2cc32ULL},
    {"apo 30", 0x0dbfd26e72fb3646ULL, 0xccebc1319e7f1fb4ULL},
    {"ppo 30", 0x7af783799e28a320ULL, 0x7e701ac025c37b88ULL},
    {"bop", 0xb1e9486a3c539cbaULL, 0xd328451711aaae13ULL},
    {"sar", 0xbdf4ab7f9127cebfULL, 0x44bf3c27f510fd7eULL},
    {"sarext", 0xc49ffe6b385eac2aULL, 0x78602073c96e7132ULL},
    {"mama 0.500000", 0x63fad67f2639585cULL, 0x86ca42fa8db0ce90ULL},
    {"mama 0.900000", 0xa787d70822de5c83ULL, 0xe2f8755d1761e5aaULL},
    {"stoch 5 3 0 3 0", 0x9294f2baaee8414cULL, 0xa7e0502d79831752ULL},
    {"stoch 14 3 0 3 0", 0x0f8796ef65f34b0cULL, 0xc1e7bf7f2579d7d6ULL},
    {"stoch 9 4 1 5 2", 0x36afa3a91ba9f062ULL, 0x517f7d6df4a1f55cULL},
    {"stoch 7 1 0 3 0", 0x1abc9a4067b15f88ULL, 0x796ef492994d8c4dULL},
    {"stoch 7 3 0 1 0", 0x9ba673b0027f1075ULL, 0x4db0be9a9c14d3fdULL},
    {"stoch 1 2 0 2 0", 0x18cc0264b7d8735eULL, 0x4180c05fe5a39414ULL},
    {"stoch 5 3 4 3 6", 0xf0d1167b8e203957ULL, 0x95dc7743575bb5e1ULL},
    {"trange", 0x45238c680ad9e973ULL, 0xa72c39c06a811aa9ULL},
    {"atr 2", 0xaad9407a1d8ff8faULL, 0x7e0bfb3163080b92ULL},
    {"plus_di 2", 0x93800aacb50c928fULL, 0xe959ab77163b446cULL},
    {"minus_di 2", 0x034884de2816a816ULL, 0xb78cdbdc2b3aad00ULL},
    {"dx 2", 0x2569cc8d673457c9ULL, 0xb83d2cc482735637ULL},
    {"adx 2", 0x9e3fd47a2a998a03ULL, 0xf13cccea03219d5dULL},
    {"atr 14", 0x61d6ed191c654dcaULL, 0xcd281823e4ac908cULL},
    {"plus_di 14", 0x94dff03012f20825ULL, 0x966559373cdb854bULL},
    {"minus_di 14", 0xb6b024ab5959928eULL, 0xd10d505337382497ULL},
    {"dx 14", 0x78ccd62b3eb81498ULL, 0x2d144b01db74fcbcULL},
    {"adx 14", 0xb0de854d48877d2cULL, 0x874c7498836ef5eeULL},
};

TEST(TaKernelDigests, OutputsStayBitIdentical) {
  // series[0] is the clean set and series[1] the gappy set, matching got[0] and got[1] below.
  const auto series = inputs();
  for (const Pin& pin : pins()) {
    std::uint64_t got[2];
    for (std::size_t k = 0; k < 2; ++k) got[k] = digest(pin.run(series[k]));
    const Pinned* want = nullptr;
    // A linear scan by name. If a key appeared twice the last entry would win. Entries that no pin
    // produces are never checked.
    for (const Pinned& p : kPinned) {
      if (pin.kernel == p.kernel) want = &p;
    }
    // The current digests are formatted as a ready kPinned entry and attached to every failure
    // message.
    const std::string line = "{\"" + pin.kernel + "\", " + hex(got[0]) + ", " + hex(got[1]) + "},";
    if (want == nullptr) {
      ADD_FAILURE() << "no digest pinned for " << pin.kernel << "; today's: " << line;
      // A pin with no entry fails on its own, and the loop goes on to check the remaining pins.
      continue;
    }
    EXPECT_EQ(got[0], want->clean) << "clean input; today's: " << line;
    EXPECT_EQ(got[1], want->gappy) << "gappy input; today's: " << line;
  }
}

}  // namespace
