// Times the rolling-window kernels over a series read from a file of raw doubles; bench/kernels.py drives it.
//
//   lirn_kernel_bench FILE ROWS WINDOW...     one line "kernel window seconds" per kernel and window
//   lirn_kernel_bench FILE ROWS --order W...  rank and median through both sorted windows, per window
//
// FILE holds 2 * ROWS doubles: the series x, then the series y for the pair kernels.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernels/rolling.h"
#include "kernels/rolling_order_window.h"
#include "best_time.h"
#include "series_file.h"

using namespace lirn;

namespace {

using Kernel = std::function<void(std::int32_t window, std::span<double> out)>;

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
  std::vector<std::int32_t> windows;
  for (int a = order ? 4 : 3; a < argc; ++a) windows.push_back(static_cast<std::int32_t>(std::atoi(argv[a])));

  std::vector<std::pair<std::string, Kernel>> kernels;
  if (order) {
    using rolling::OrderMethod;
    kernels.emplace_back("rank/scan", [x](std::int32_t w, std::span<double> o) {
      rolling::rolling_rank_with(x, w, rolling::OrderMethod::scan, o);
    });
    for (auto [name, method] : {std::pair{"sorted_buffer", OrderMethod::sorted_buffer},
                                std::pair{"ranked", OrderMethod::ranked}}) {
      kernels.emplace_back(std::string("rank/") + name,
                           [x, method](std::int32_t w, std::span<double> o) { rolling::rolling_rank_with(x, w, method, o); });
      kernels.emplace_back(std::string("median/") + name, [x, method](std::int32_t w, std::span<double> o) {
        rolling::rolling_quantile_with(x, w, 0.5, method, o);
      });
    }
  } else {
    kernels = {
        {"sum", [x](std::int32_t w, std::span<double> o) { rolling_sum_mean(x, w, false, o); }},
        {"mean", [x](std::int32_t w, std::span<double> o) { rolling_sum_mean(x, w, true, o); }},
        {"count", [x](std::int32_t w, std::span<double> o) { rolling_count(x, w, o); }},
        {"var", [x](std::int32_t w, std::span<double> o) { rolling_var_std(x, w, false, o); }},
        {"std", [x](std::int32_t w, std::span<double> o) { rolling_var_std(x, w, true, o); }},
        {"var_ddof", [x](std::int32_t w, std::span<double> o) { rolling_var_ddof(x, w, 1, o); }},
        {"max", [x](std::int32_t w, std::span<double> o) { rolling_max_min(x, w, true, o); }},
        {"min", [x](std::int32_t w, std::span<double> o) { rolling_max_min(x, w, false, o); }},
        {"argmax", [x](std::int32_t w, std::span<double> o) { rolling_arg_extreme(x, w, true, o); }},
        {"argmin", [x](std::int32_t w, std::span<double> o) { rolling_arg_extreme(x, w, false, o); }},
        {"rank", [x](std::int32_t w, std::span<double> o) { rolling_rank(x, w, o); }},
        {"median", [x](std::int32_t w, std::span<double> o) { rolling_quantile(x, w, 0.5, o); }},
        {"quantile", [x](std::int32_t w, std::span<double> o) { rolling_quantile(x, w, 0.25, o); }},
        {"skew", [x](std::int32_t w, std::span<double> o) { rolling_skew(x, w, o); }},
        {"kurt", [x](std::int32_t w, std::span<double> o) { rolling_kurt(x, w, o); }},
        {"corr", [x, y](std::int32_t w, std::span<double> o) { rolling_corr(x, y, w, o); }},
        {"cov", [x, y](std::int32_t w, std::span<double> o) { rolling_cov(x, y, w, o); }},
        {"slope", [x](std::int32_t w, std::span<double> o) { rolling_slope(x, w, o); }},
        {"rsquare", [x](std::int32_t w, std::span<double> o) { rolling_rsquare(x, w, o); }},
        {"resi", [x](std::int32_t w, std::span<double> o) { rolling_resi(x, w, o); }},
        {"ema", [x](std::int32_t w, std::span<double> o) { ema(x, static_cast<double>(w), o); }},
        {"mad", [x](std::int32_t w, std::span<double> o) { rolling_mad(x, w, o); }},
        {"wma", [x](std::int32_t w, std::span<double> o) { rolling_wma(x, w, o); }},
    };
  }
  for (const auto& [name, kernel] : kernels) {
    for (std::int32_t w : windows) {
      const double seconds = bench::best_seconds(3, [&] {
        kernel(w, out);
        return true;
      });
      std::printf("%s %d %.9f\n", name.c_str(), w, seconds);
    }
  }
  return 0;
}
