// Times the technical-analysis kernels and the normalisation methods over a series read from a file of
// raw doubles; bench/ta.py drives it and sets the ta-lib wheel beside it.
//
//   lirn_ta_bench FILE ROWS CHUNK [NAME] PERIOD...
//       one line "kernel period seconds" per kernel and period, then "method:NAME 0 seconds" per
//       normalisation method at its defaults; every kernel runs over consecutive CHUNK-row slices, as
//       it does over the instruments of a panel ("ATR:lanes": four slices side by side). With NAME, only the kernels whose name starts with it
//       (the ones without a period, such as SAR, once, whatever the periods).
//
// FILE holds 2 * ROWS doubles: the series x, then the series y for CORREL.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kernels/ta/adaptive.h"
#include "kernels/ta/average.h"
#include "kernels/ta/bands.h"
#include "kernels/ta/momentum.h"
#include "kernels/ta/aroon.h"
#include "kernels/ta/macd.h"
#include "kernels/ta/midpoint.h"
#include "kernels/ta/price_oscillator.h"
#include "kernels/ta/rate_of_change.h"
#include "kernels/ta/sar.h"
#include "kernels/ta/statistic.h"
#include "kernels/ta/stoch.h"
#include "kernels/ta/volatility.h"
#include "utils/ts_norm/method.h"
#include "best_time.h"
#include "series_file.h"

using namespace lirn;

namespace {

// Best of five runs, in seconds; a refused run prints its error and counts as 0.
double best_time(const std::function<bool()>& run) { return bench::best_seconds(5, run); }

template <class R>
bool ok(const R& result) {
  if (!result) std::fprintf(stderr, "refused: %s\n", result.error().text().c_str());
  return result.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s FILE ROWS CHUNK [NAME] PERIOD...\n", argv[0]);
    return 2;
  }
  int first_period = 4;
  std::string only;
  if (std::isalpha(static_cast<unsigned char>(argv[4][0]))) only = argv[first_period++];
  auto chosen = [&only](const std::string& name) { return name.starts_with(only); };
  const std::size_t rows = std::strtoull(argv[2], nullptr, 10);
  const auto input = bench::read_doubles(argv[1], 2 * rows);
  if (!input) return 1;
  const std::vector<double>& data = *input;
  const std::size_t chunk = std::strtoull(argv[3], nullptr, 10);
  std::span<const double> x, y;  // the current slice
  // Runs `one` over every slice; false as soon as one run is refused.
  auto slices = [&](const std::function<bool()>& one) {
    for (std::size_t start = 0; start < rows; start += chunk) {
      const std::size_t n = std::min(chunk, rows - start);
      x = std::span<const double>(data.data() + start, n);
      y = std::span<const double>(data.data() + rows + start, n);
      if (!one()) return false;
    }
    return true;
  };

  using Kernel = std::function<bool(std::size_t)>;
  const std::vector<std::pair<const char*, Kernel>> kernels = {
      {"SMA", [&](std::size_t p) { return ok(ta::sma(x, p)); }},
      {"EMA", [&](std::size_t p) { return ok(ta::ema(x, p, ta::ema_factor(p))); }},
      {"WMA", [&](std::size_t p) { return ok(ta::wma(x, p)); }},
      {"TRIMA", [&](std::size_t p) { return ok(ta::trima(x, p)); }},
      {"DEMA", [&](std::size_t p) { return ok(ta::dema(x, p)); }},
      {"TEMA", [&](std::size_t p) { return ok(ta::tema(x, p)); }},
      {"T3", [&](std::size_t p) { return ok(ta::t3(x, p, 0.7)); }},
      {"KAMA", [&](std::size_t p) { return ok(ta::kama(x, p)); }},
      {"LINEARREG_SLOPE", [&](std::size_t p) { return ok(ta::linearreg_slope(x, p)); }},
      {"CORREL", [&](std::size_t p) { return ok(ta::correl(x, y, p)); }},
      {"BBANDS", [&](std::size_t p) { return ok(ta::bbands(x, p, 2.0, 2.0)); }},
      {"RSI", [&](std::size_t p) { return ok(ta::rsi(x, p)); }},
      // Indicators over a bar read x as high and close and y as low and open.
      {"MACD", [&](std::size_t p) { return ok(ta::macd(x, p, 2 * p, 9)); }},
      {"STOCH", [&](std::size_t p) { return ok(ta::stoch(x, y, x, ta::StochParams{p, 3, ta::MaType::Sma, 3, ta::MaType::Sma})); }},
      {"AROON", [&](std::size_t p) { return ok(ta::aroon(x, y, p)); }},
      {"ATR", [&](std::size_t p) { return ok(ta::atr(x, y, x, p)); }},
      {"MIDPOINT", [&](std::size_t p) { return ok(ta::midpoint(x, p)); }},
      {"MIDPRICE", [&](std::size_t p) { return ok(ta::midprice(x, y, p)); }},
      {"APO", [&](std::size_t p) { return ok(ta::apo(x, p, 2 * p)); }},
      {"PPO", [&](std::size_t p) { return ok(ta::ppo(x, p, 2 * p)); }},
      {"ROC", [&](std::size_t p) { return ok(ta::change(x, p, ta::Change::Roc)); }},
      {"MOM", [&](std::size_t p) { return ok(ta::change(x, p, ta::Change::Mom)); }},
  };
  // ATR over ta::kSeriesLanes slices side by side, as the per-instrument pass runs TSAtr over instruments
  // of equal length; slices that do not fill the lanes run one at a time.
  auto atr_in_lanes = [&](std::size_t p) {
    constexpr std::size_t L = ta::kSeriesLanes;
    std::size_t start = 0;
    for (; start + L * chunk <= rows; start += L * chunk) {
      std::array<std::span<const double>, L> xs, ys;
      std::array<std::vector<double>, L> outs;
      std::array<std::span<double>, L> out;
      for (std::size_t k = 0; k < L; ++k) {
        xs[k] = std::span<const double>(data.data() + start + k * chunk, chunk);
        ys[k] = std::span<const double>(data.data() + rows + start + k * chunk, chunk);
        outs[k].resize(chunk);
        out[k] = outs[k];
      }
      if (!ta::atr_lanes(xs, ys, xs, p, out)) return ok(ta::atr(xs[0], ys[0], xs[0], p));
    }
    for (; start < rows; start += chunk) {
      const std::size_t n = std::min(chunk, rows - start);
      x = std::span<const double>(data.data() + start, n);
      y = std::span<const double>(data.data() + rows + start, n);
      if (!ok(ta::atr(x, y, x, p))) return false;
    }
    return true;
  };
  for (int a = first_period; a < argc; ++a) {
    const std::size_t p = std::strtoull(argv[a], nullptr, 10);
    for (const auto& [name, kernel] : kernels) {
      if (chosen(name))
        std::printf("%s %zu %.9f\n", name, p, best_time([&] { return slices([&] { return kernel(p); }); }));
    }
    if (chosen("ATR:lanes")) std::printf("ATR:lanes %zu %.9f\n", p, best_time([&] { return atr_in_lanes(p); }));
  }
  const std::vector<std::pair<const char*, std::function<bool()>>> unperiodic = {
      {"SAR", [&] { return ok(ta::sar(x, y, 0.02, 0.2)); }},
      {"SAREXT", [&] { return ok(ta::sar_ext(x, y, ta::SarSettings{0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2})); }},
      {"BOP", [&] { return ok(ta::bop(y, x, y, x)); }},
      {"MAMA", [&] { return ok(ta::mama(x, 0.5, 0.05)); }},
  };
  for (const auto& [name, kernel] : unperiodic) {
    if (chosen(name)) std::printf("%s 0 %.9f\n", name, best_time([&] { return slices(kernel); }));
  }
  for (std::size_t k = 0; k < kTsNormKindCount; ++k) {
    const TsNormMethod m = TsNormMethod::defaults(static_cast<TsNormKind>(k));
    const std::string name = "method:" + std::string(m.name());
    if (chosen(name))
      std::printf("%s 0 %.9f\n", name.c_str(), best_time([&] { return slices([&] { return m.apply(x).has_value(); }); }));
  }
  return 0;
}
