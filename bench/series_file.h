// Reading the benchmarks' input: a file of raw little-endian doubles written by the Python driver.
#pragma once
#include <cstddef>
#include <cstdio>
#include <optional>
#include <vector>

namespace lirn::bench {

// The first `count` doubles of the file at `path`, or nullopt (after a message on stderr).
inline std::optional<std::vector<double>> read_doubles(const char* path, std::size_t count) {
  std::vector<double> data(count);
  std::FILE* f = std::fopen(path, "rb");
  const bool ok = f != nullptr && std::fread(data.data(), sizeof(double), count, f) == count;
  if (f != nullptr) std::fclose(f);
  if (!ok) {
    std::fprintf(stderr, "cannot read %zu doubles from %s\n", count, path);
    return std::nullopt;
  }
  return data;
}

}  // namespace lirn::bench
