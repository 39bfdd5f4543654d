// Times the rolling-window kernels over a series read from a file of raw doubles; bench/kernels.py drives it.
//
//   lirn_kernel_bench FILE ROWS WINDOW...     one line "kernel window seconds" per kernel and window
//   lirn_kernel_bench FILE ROWS --order W...  rank and median through both sorted windows, per window
//   lirn_kernel_bench FILE ROWS --segment L [--cold] WINDOW...  as the first form, each kernel run
//                                             over the consecutive pieces of L rows one after another
//                                             (as over instruments of L rows each); with --cold the
//                                             series and the output are flushed from the caches before
//                                             each run, as a call that reads its input from memory and
//                                             writes a fresh column meets them (x86-64 only)
//
// FILE holds 2 * ROWS doubles: the series x, then the series y for the pair kernels.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernels/rolling.h"
#include "kernels/rolling_order_window.h"
#include "kernels/shift.h"
#include "best_time.h"
#include "series_file.h"

using namespace lirn;

namespace {

using Series = std::span<const double>;

// Writes every cache line of the values back to memory and drops it from every cache level.
void flush_from_caches(std::span<const double> values) {
#if defined(__x86_64__)
  const char* first = reinterpret_cast<const char*>(values.data());
  for (std::size_t i = 0; i < values.size_bytes(); i += 64) _mm_clflush(first + i);
  _mm_mfence();
#endif
}
using Kernel = std::function<void(Series x, Series y, std::int32_t window, std::span<double> out)>;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE ROWS WINDOW... | FILE ROWS --order WINDOW...\n", argv[0]);
    return 2;
  }
  const std::size_t rows = std::strtoull(argv[2], nullptr, 10);
  const auto input = bench::read_doubles(argv[1], 2 * rows);
  if (!input) return 1;
  const std::vector<double>& data = *input;
  const std::span<const double> x(data.data(), rows);
  const std::span<const double> y(data.data() + rows, rows);
  std::vector<double> out(rows);

  const bool order = std::strcmp(argv[3], "--order") == 0;
  const bool segmented = std::strcmp(argv[3], "--segment") == 0;
  if (segmented && argc < 5) {
    std::fprintf(stderr, "--segment needs a length\n");
    return 2;
  }
  const std::size_t segment = segmented ? std::strtoull(argv[4], nullptr, 10) : rows;
  if (segment == 0) {
    std::fprintf(stderr, "a segment holds at least one row\n");
    return 2;
  }
  int first_window = order ? 4 : (segmented ? 5 : 3);
  const bool cold = segmented && first_window < argc && std::strcmp(argv[first_window], "--cold") == 0;
  if (cold) ++first_window;
  std::vector<std::int32_t> windows;
  for (int a = first_window; a < argc; ++a) windows.push_back(static_cast<std::int32_t>(std::atoi(argv[a])));

  std::vector<std::pair<std::string, Kernel>> kernels;
  if (order) {
    using rolling::OrderMethod;
    kernels.emplace_back("rank/scan", [](Series x, Series, std::int32_t w, std::span<double> o) {
      rolling::rolling_rank_with(x, w, rolling::OrderMethod::scan, o);
    });
    for (auto [name, method] : {std::pair{"sorted_buffer", OrderMethod::sorted_buffer},
                                std::pair{"ranked", OrderMethod::ranked}}) {
      kernels.emplace_back(std::string("rank/") + name,
                           [method](Series x, Series, std::int32_t w, std::span<double> o) { rolling::rolling_rank_with(x, w, method, o); });
      kernels.emplace_back(std::string("median/") + name, [method](Series x, Series, std::int32_t w, std::span<double> o) {
        rolling::rolling_quantile_with(x, w, 0.5, method, o);
      });
    }
  } else {
    kernels = {
        {"sum", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_sum_mean(x, w, false, o); }},
        {"mean", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_sum_mean(x, w, true, o); }},
        {"count", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_count(x, w, o); }},
        {"var", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_var_std(x, w, false, o); }},
        {"std", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_var_std(x, w, true, o); }},
        {"var_ddof", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_var_ddof(x, w, 1, o); }},
        {"max", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_max_min(x, w, true, o); }},
        {"min", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_max_min(x, w, false, o); }},
        {"argmax", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_arg_extreme(x, w, true, o); }},
        {"argmin", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_arg_extreme(x, w, false, o); }},
        {"rank", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_rank(x, w, o); }},
        {"median", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_quantile(x, w, 0.5, o); }},
        {"quantile", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_quantile(x, w, 0.25, o); }},
        {"skew", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_skew(x, w, o); }},
        {"kurt", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_kurt(x, w, o); }},
        {"corr", [](Series x, Series y, std::int32_t w, std::span<double> o) { rolling_corr(x, y, w, o); }},
        {"cov", [](Series x, Series y, std::int32_t w, std::span<double> o) { rolling_cov(x, y, w, o); }},
        {"slope", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_slope(x, w, o); }},
        {"rsquare", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_rsquare(x, w, o); }},
        {"resi", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_resi(x, w, o); }},
        {"ema", [](Series x, Series, std::int32_t w, std::span<double> o) { ema(x, static_cast<double>(w), o); }},
        {"mad", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_mad(x, w, o); }},
        {"wma", [](Series x, Series, std::int32_t w, std::span<double> o) { rolling_wma(x, w, o); }},
        {"ref", [](Series x, Series, std::int32_t w, std::span<double> o) { shift_rows(x, w, false, o); }},
        {"delta", [](Series x, Series, std::int32_t w, std::span<double> o) { shift_rows(x, w, true, o); }},
        {"mul", [](Series x, Series y, std::int32_t, std::span<double> o) {
           for (std::size_t i = 0; i < o.size(); ++i) o[i] = x[i] * y[i];
         }},
    };
  }
  for (const auto& [name, kernel] : kernels) {
    for (std::int32_t w : windows) {
      const double seconds = bench::best_seconds(
          3,
          [&] {
            for (std::size_t begin = 0; begin < rows; begin += segment) {
              const std::size_t n = std::min(segment, rows - begin);
              kernel(x.subspan(begin, n), y.subspan(begin, n), w, std::span(out).subspan(begin, n));
            }
            return true;
          },
          [&] {
            if (cold) {
              flush_from_caches(data);
              flush_from_caches(out);
            }
          });
      std::printf("%s %d %.9f\n", name.c_str(), w, seconds);
    }
  }
  return 0;
}
