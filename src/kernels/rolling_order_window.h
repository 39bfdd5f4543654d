// The sorted windows behind rolling rank and quantile: a sorted buffer for short windows, a Fenwick tree over value ranks for long ones.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace lirn::rolling {

// Both windows hold the multiset of the window's valid values, fed by row: insert(i) when row i
// enters, erase(r) when row r leaves, replace(i, r) for both at once (insert(i), then erase(r)),
// advance(i) before each row. Equal values form one group; a value enters in front of its group and a
// leaving value takes the front element of its group with it, so the order of -0 and +0 inside the
// zero group (and thus the sign of a zero order statistic) is the same in both.

// A contiguous sorted buffer: O(log w) search and O(w) block moves per row.
class SortedBuffer {
public:
  SortedBuffer(std::span<const double> values, std::size_t w);
  void advance(std::size_t) {}
  void insert(std::size_t row);
  void erase(std::size_t row);
  // One block move between the two places instead of two moves to the end.
  void replace(std::size_t in, std::size_t out);
  std::size_t size() const { return sorted_.size(); }
  // Values of the window strictly below, and equal to, the value of `row`.
  std::size_t count_below(std::size_t row) const;
  std::size_t count_equal(std::size_t row) const;
  // The k-th smallest value (0-based), and with it the (k+1)-th.
  double nth(std::size_t k) const { return sorted_[k]; }
  void nth_pair(std::size_t k, double& a, double& b) const {
    a = sorted_[k];
    b = sorted_[k + 1];
  }

private:
  std::span<const double> values_;
  std::vector<double> sorted_;
};

// A Fenwick tree of counts over the distinct values of a block of rows: O(log w) per row. The series
// is cut into chunks of four windows; each chunk ranks the values of its own rows and of the window
// before it, so the tree stays about five windows long and the ranking costs O(log w) per row.
class RankedWindow {
public:
  RankedWindow(std::span<const double> values, std::size_t w);
  void advance(std::size_t row) {
    if (row == chunk_end_) start_chunk(row);
  }
  void insert(std::size_t row);
  void erase(std::size_t row);
  void replace(std::size_t in, std::size_t out) {
    insert(in);
    erase(out);
  }
  std::size_t size() const { return size_; }
  std::size_t count_below(std::size_t row) const { return prefix(key_of(row)); }
  std::size_t count_equal(std::size_t row) const { return static_cast<std::size_t>(counts_[key_of(row)]); }
  double nth(std::size_t k) const;
  void nth_pair(std::size_t k, double& a, double& b) const;

private:
  // The key holding the k-th smallest value and the value's offset within that key's group.
  std::pair<std::size_t, std::size_t> locate(std::size_t k) const;
  double value_at(std::size_t key, std::size_t offset) const;
  std::uint32_t key_of(std::size_t row) const { return keys_[row - block_first_]; }
  void start_chunk(std::size_t row);
  void add(std::uint32_t key, std::int32_t delta);
  std::size_t prefix(std::uint32_t key) const;  // values with a key below `key`

  std::span<const double> values_;
  std::size_t w_;
  std::size_t chunk_;                 // rows per chunk
  std::size_t chunk_end_ = 0;         // first row of the next chunk
  std::size_t block_first_ = 0;       // first row whose key is known
  struct Ranked {
    double value;
    std::uint32_t row;  // block row
  };
  std::vector<Ranked> ranking_;       // the block's valid values with their rows, by value
  std::vector<double> distinct_;      // distinct valid values of the block, ascending
  std::vector<std::uint32_t> keys_;   // rank of each block row's value in distinct_
  std::vector<std::int32_t> counts_;  // window count of each key
  std::vector<std::int32_t> tree_;    // Fenwick tree of counts_, 1-based
  std::size_t top_bit_ = 0;
  std::size_t size_ = 0;
  std::uint32_t zero_key_ = UINT32_MAX;
  std::vector<bool> zero_signs_;      // signs of the zeros in the window, the front of the group last
};

// Which window a rank or quantile kernel uses; `scan` (rank only) compares the row's value with every
// row of its window, no structure at all, the fastest for short windows.
enum class OrderMethod { automatic, scan, sorted_buffer, ranked };

void rolling_rank_with(std::span<const double> values, std::int32_t window, OrderMethod method, std::span<double> out);
void rolling_quantile_with(std::span<const double> values, std::int32_t window, double q, OrderMethod method,
                           std::span<double> out);

}  // namespace lirn::rolling
