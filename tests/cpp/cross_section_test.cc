#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <unordered_map>
#include <string>
#include <vector>

#include "common/thread_pool.h"
#include "eval/cross_section.h"
#include "eval/cs_cache.h"
#include "eval/cs_preparation.h"
#include "eval/cs_statistic.h"
#include "eval/cs_workspace.h"
#include "eval/evaluator.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Series {
  std::string symbol;
  std::vector<std::int64_t> dates;  // date-times as plain ticks
  std::vector<double> x;
};

Panel make_panel(const std::vector<Series>& all) {
  Panel panel;
  for (const auto& s : all) {
    std::vector<DateTime> dates;
    for (auto t : s.dates) dates.push_back(DateTime::from_nanos(t * 1'000'000'000));
    FieldMap fields;
    fields.emplace("x", s.x);
    panel.emplace(s.symbol, std::move(FactorData::create(std::move(dates), std::move(fields)).value()));
  }
  return panel;
}

// $x, then the operator over it; `op` < 0 builds CSScale with the target.
NodeGraph cs_graph(int op, double target = 1.0) {
  NodeGraph g;
  const NodeId x = g.append(Node::field_ref("x"));
  if (op < 0) {
    g.append(Node::cs_scale(x, target));
  } else {
    g.append(Node::cs_unary(static_cast<CsOp>(op), x));
  }
  return g;
}

Result<std::vector<double>> run(const NodeGraph& g, const Panel* workspace, const FactorData& data) {
  EvalContext ctx(data, workspace, g.size(), false);
  Result<Value> v = eval_node(g.nodes(), static_cast<NodeId>(g.size() - 1), ctx);
  if (!v) return fail(v.error());
  return v->to_vec();
}

std::vector<double> run_ok(const NodeGraph& g, const Panel& panel, const std::string& symbol) {
  Result<std::vector<double>> r = run(g, &panel, panel.at(symbol));
  EXPECT_TRUE(r.has_value()) << symbol << ": " << (r ? "" : r.error().display());
  return r.value_or(std::vector<double>{});
}

void expect_same(const std::vector<double>& got, const std::vector<double>& expected, const std::string& name) {
  ASSERT_EQ(got.size(), expected.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << name << " row " << i << ": " << got[i];
    } else {
      EXPECT_DOUBLE_EQ(got[i], expected[i]) << name << " row " << i;
    }
  }
}

class CrossSection : public ::testing::Test {
protected:
  void SetUp() override { clear_cs_cache(); }
  void TearDown() override { clear_cs_cache(); }
};

struct OpCase {
  const char* name;
  int op;  // CsOp code, or -1 for CSScale
  double target;
  std::vector<double> a, b, c;  // x of A, B, C at dates 1, 2, 3
  std::vector<double> ea, eb, ec;
};

TEST_F(CrossSection, ThreeInstrumentsTable) {
  const double t = 1.0 / 3;
  const std::vector<OpCase> cases = {
      {"rank", 0, 1, {1, 2, 5}, {3, 2, 5}, {2, 5, kNaN}, {t, 0.5, 0.75}, {1, 0.5, 0.75}, {2 * t, 1, kNaN}},
      {"mean", 1, 1, {1, 2, kNaN}, {3, 4, 6}, {2, kNaN, kNaN}, {2, 3, kNaN}, {2, 3, 6}, {2, kNaN, kNaN}},
      // One valid value: std 0, z-score NaN; two values: skew NaN.
      {"std", 2, 1, {1, 5, kNaN}, {3, kNaN, kNaN}, {2, kNaN, 4}, {1, 0, kNaN}, {1, kNaN, kNaN}, {1, kNaN, 0}},
      {"skew", 3, 1, {1, 1, 0}, {2, 2, 0}, {4, kNaN, 1}, {0.381802, kNaN, 0.707107},
       {0.381802, kNaN, 0.707107}, {0.381802, kNaN, 0.707107}},
      {"median", 5, 1, {1, 7, 2}, {3, 8, kNaN}, {2, kNaN, kNaN}, {2, 7.5, 2}, {2, 7.5, kNaN}, {2, kNaN, kNaN}},
      {"zscore", 6, 1, {1, 1, 4}, {2, 1 + 1e-15, kNaN}, {3, 1, kNaN}, {-1, kNaN, kNaN}, {0, kNaN, kNaN},
       {1, kNaN, kNaN}},
      {"scale target 2", -1, 2, {1, 0, -4}, {-3, 0, kNaN}, {kNaN, kNaN, kNaN}, {0.5, kNaN, -2},
       {-1.5, kNaN, kNaN}, {kNaN, kNaN, kNaN}},
  };
  for (const auto& c : cases) {
    clear_cs_cache();
    const Panel panel = make_panel({{"A", {1, 2, 3}, c.a}, {"B", {1, 2, 3}, c.b}, {"C", {1, 2, 3}, c.c}});
    const NodeGraph g = cs_graph(c.op, c.target);
    if (c.op == 3) {  // irrational: compare loosely
      const auto got = run_ok(g, panel, "A");
      EXPECT_NEAR(got[0], c.ea[0], 1e-6);
      EXPECT_TRUE(std::isnan(got[1]));
      EXPECT_NEAR(got[2], c.ea[2], 1e-6);
      continue;
    }
    expect_same(run_ok(g, panel, "A"), c.ea, std::string(c.name) + " A");
    expect_same(run_ok(g, panel, "B"), c.eb, std::string(c.name) + " B");
    expect_same(run_ok(g, panel, "C"), c.ec, std::string(c.name) + " C");
  }
}

TEST_F(CrossSection, SingleInstrumentResults) {
  const Panel panel = make_panel({{"A", {1, 2, 3, 4}, {2, -4, 0, kNaN}}});
  struct Case {
    int op;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {0, {1, 1, 1, kNaN}},           // rank: NaN where x is NaN
      {1, {2, -4, 0, kNaN}},          // mean: x itself
      {2, {0, 0, 0, kNaN}},           // std: NaN where x is NaN
      {3, {kNaN, kNaN, kNaN, kNaN}},  // skew
      {5, {2, -4, 0, kNaN}},          // median
      {6, {kNaN, kNaN, kNaN, kNaN}},  // z-score
      {-1, {1, -1, kNaN, kNaN}},      // scale: the target with the sign of x
  };
  for (const auto& c : cases) {
    const NodeGraph g = cs_graph(c.op);
    expect_same(run_ok(g, panel, "A"), c.expected, "one instrument, op " + std::to_string(c.op));
    expect_same(run(g, nullptr, panel.at("A")).value(), c.expected, "no workspace, op " + std::to_string(c.op));
  }
}

TEST_F(CrossSection, MissingRowsRepeatedDatesAndNearTies) {
  const double below_one = 1.0 - 1.1102230246251565e-16;
  // B has no row at date 2; A lists date 1 twice (its later row counts for everyone, its own rows
  // keep their own x); C is a near-tie of A at date 3.
  const Panel panel = make_panel({{"A", {1, 1, 2, 3}, {9, 2, 1, 1.0}},
                                  {"B", {1, 3}, {3, 5}},
                                  {"C", {1, 2, 3}, {1, 4, below_one}}});
  const NodeGraph rank = cs_graph(0);
  // date 1 list: A's later row 2, B 3, C 1.
  expect_same(run_ok(rank, panel, "A"), {(1 * 0.5 + 3) / 3, 2.0 / 3, 0.5, 0.5}, "A");
  expect_same(run_ok(rank, panel, "B"), {1, 1}, "B");
  expect_same(run_ok(rank, panel, "C"), {1.0 / 3, 1, 0.5}, "C");
  const NodeGraph mean = cs_graph(1);
  expect_same(run_ok(mean, panel, "B"), {2, (1.0 + 5 + below_one) / 3}, "mean B");
}

// An instrument whose child fails takes no part; the failing instrument itself gets its error.
TEST_F(CrossSection, FailingChildOfAnotherInstrumentIsLeftOut) {
  Panel panel = make_panel({{"A", {1, 2}, {1, 2}}, {"B", {1, 2}, {5, 0}}, {"C", {1, 2}, {3, 1}}});
  NodeGraph g;
  // The field y exists only for A and C.
  const NodeId y = g.append(Node::field_ref("y"));
  g.append(Node::cs_unary(CsOp::CSRank, y));
  for (const char* s : {"A", "C"}) {
    auto& data = panel.at(s);
    FieldMap fields;
    for (const auto& [name, column] : data.fields()) fields.emplace(name, std::vector<double>(column.begin(), column.end()));
    fields.emplace("y", fields.at("x"));
    data = FactorData::create(std::vector<DateTime>(data.dates().begin(), data.dates().end()), fields).value();
  }
  expect_same(run_ok(g, panel, "A"), {0.5, 1}, "A");
  expect_same(run_ok(g, panel, "C"), {1, 0.5}, "C");
  const auto b = run(g, &panel, panel.at("B"));
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().kind(), FactorError::Kind::FieldNotFound);
}

// A child with fewer or more elements than the instrument has dates: missing rows read NaN.
TEST_F(CrossSection, ChildLengthDiffersFromDates) {
  for (const auto& [b_dates, b_x] : std::vector<std::pair<std::vector<std::int64_t>, std::vector<double>>>{
           {{1, 2}, {4, 1}}, {{1, 2, 3, 4, 5}, {4, 1, 2, 7, 7}}}) {
    clear_cs_cache();
    const Panel panel =
        make_panel({{"A", {1, 2, 3}, {1, 2, 3}}, {"B", b_dates, b_x}, {"C", {1, 2, 3, 4}, {0, 0, 0, 0}}});
    NodeGraph g;
    const NodeId x = g.append(Node::field_ref("x"));
    const NodeId other = g.append(Node::instrument(NodeKind::ChangeInstrument, "B", x));
    g.append(Node::cs_unary(CsOp::CSRank, other));
    // Every instrument's child is B's series, read row by row against its own dates.
    const auto a = run_ok(g, panel, "A");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_DOUBLE_EQ(a[0], 2.0 / 3);  // date 1: 4 from A, B, C's first rows
    EXPECT_EQ(a[2] == a[2], b_x.size() > 2) << "row 3 exists only where B has a third value";
    EXPECT_EQ(run_ok(g, panel, "C").size(), 4u);
  }
}

TEST_F(CrossSection, SortedInstrumentsUseByteOrder) {
  const Panel panel = make_panel({{"b", {1}, {1}}, {"C", {1}, {1}}, {"a", {1}, {1}}, {"ab", {1}, {1}}});
  std::vector<std::string> order;
  for (const auto& [symbol, data] : sorted_instruments(panel)) order.emplace_back(symbol);
  EXPECT_EQ(order, (std::vector<std::string>{"C", "a", "ab", "b"}));
}

TEST_F(CrossSection, ClearedCacheNeverServesAnEarlierCall) {
  Panel panel = make_panel({{"A", {1}, {1}}, {"B", {1}, {2}}});
  const NodeGraph g = cs_graph(1);
  expect_same(run_ok(g, panel, "A"), {1.5}, "first call");
  // Same panel object, same node vector, new data: a new call starts with clear_cs_cache().
  panel = make_panel({{"A", {1}, {10}}, {"B", {1}, {20}}});
  clear_cs_cache();
  expect_same(run_ok(g, panel, "A"), {15}, "second call");
}

// Graphs evaluated one after another without a new call between them, the second in the memory of the
// first (as a freed expression's nodes may be reused): each is read as it is, not as the first was.
TEST_F(CrossSection, AGraphInTheMemoryOfAnEarlierOneIsReadAsItIs) {
  const Panel panel = make_panel({{"A", {1, 2}, {1, 4}}, {"B", {1, 2}, {3, 2}}, {"C", {1, 2}, {2, 9}}});
  std::vector<Node> nodes;
  nodes.reserve(2);
  const auto evaluate_a = [&] {
    EvalContext ctx(panel.at("A"), &panel, nodes.size(), false);
    return eval_node(nodes, 1, ctx).value().to_vec();
  };
  nodes.push_back(Node::field_ref("x"));
  nodes.push_back(Node::cs_unary(CsOp::CSMean, 0));
  expect_same(evaluate_a(), {2, 5}, "mean");
  const Node* memory = nodes.data();
  nodes.clear();
  nodes.push_back(Node::field_ref("x"));
  nodes.push_back(Node::cs_unary(CsOp::CSRank, 0));
  ASSERT_EQ(nodes.data(), memory);
  expect_same(evaluate_a(), {1.0 / 3, 2.0 / 3}, "rank");
}

// The row-by-row algorithm, literally: for each row of `me`, every instrument's last row at that
// date-time.
std::vector<double> reference_for(const Panel& panel, const FactorData& me, int op, double target) {
  const auto instruments = sorted_instruments(panel);
  const auto x = me.fields().at("x");
  std::vector<double> out(me.rows(), kNaN);
  for (std::size_t i = 0; i < me.rows(); ++i) {
    if (std::isnan(x[i])) continue;
    std::vector<double> list;
    for (const auto& [symbol, data] : instruments) {
      std::optional<std::size_t> found;
      for (std::size_t r = 0; r < data->rows(); ++r)
        if (data->dates()[r] == me.dates()[i]) found = r;
      if (found && !std::isnan(data->fields().at("x")[*found])) list.push_back(data->fields().at("x")[*found]);
    }
    if (list.empty()) continue;
    if (op < 0) {
      double s = -0.0;
      for (double v : list) s += std::fabs(v);
      out[i] = s != 0.0 ? (target / s) * x[i] : kNaN;
    } else {
      out[i] = cs_statistic(static_cast<std::uint8_t>(op), list, x[i]);
    }
  }
  return out;
}

std::vector<double> reference(const Panel& panel, const std::string& self, int op, double target) {
  return reference_for(panel, panel.at(self), op, target);
}

TEST_F(CrossSection, AgreesWithTheRowByRowAlgorithmOnEveryThread) {
  std::mt19937_64 rng(11);
  const std::vector<double> pool = {1.0, 1.0 + 2.220446049250313e-16, 2.0, -3.5, 0.0, kNaN, 7.25, 1e9, -0.0};
  std::vector<Series> all;
  for (int s = 0; s < 23; ++s) {
    Series series{"S" + std::to_string(s), {}, {}};
    const std::size_t rows = rng() % 40;
    for (std::size_t r = 0; r < rows; ++r) {
      series.dates.push_back(static_cast<std::int64_t>(rng() % 25));  // unsorted, repeated
      series.x.push_back(rng() % 3 == 0 ? pool[rng() % pool.size()] : static_cast<double>(rng() % 1000) / 7);
    }
    all.push_back(series);
  }
  const Panel panel = make_panel(all);
  for (int op : {0, 1, 2, 3, 4, 5, 6, -1}) {
    clear_cs_cache();
    const NodeGraph g = cs_graph(op, 2.5);
    std::vector<std::vector<double>> got(all.size());
    parallel_for(all.size(), [&](std::size_t i) { got[i] = run(g, &panel, panel.at(all[i].symbol)).value(); });
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto expected = reference(panel, all[i].symbol, op, 2.5);
      ASSERT_EQ(got[i].size(), expected.size());
      for (std::size_t r = 0; r < expected.size(); ++r) {
        ASSERT_TRUE(got[i][r] == expected[r] || (std::isnan(got[i][r]) && std::isnan(expected[r])))
            << "op " << op << " " << all[i].symbol << " row " << r << ": " << got[i][r] << " vs " << expected[r];
      }
    }
  }
}

// A panel larger than one block of dates: instruments whose rows ascend by date, others shuffled or
// listing a date-time twice, values with NaN and ties. The row-by-row rule through a map per instrument.
TEST_F(CrossSection, BlocksOfDatesAgreeWithTheRowByRowAlgorithm) {
  std::mt19937_64 rng(23);
  std::vector<Series> all;
  for (int s = 0; s < 40; ++s) {
    Series series{(s < 10 ? "S0" : "S") + std::to_string(s), {}, {}};  // created in symbol order
    for (auto t = static_cast<std::int64_t>(rng() % 300); t < 5000; t += 1 + static_cast<std::int64_t>(rng() % 2)) {
      series.dates.push_back(t);
      series.x.push_back(rng() % 9 == 0 ? kNaN : static_cast<double>(rng() % 200) / 8);
    }
    if (s % 5 == 1) {  // rows out of date order
      std::vector<std::size_t> order(series.dates.size());
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), rng);
      Series shuffled{series.symbol, {}, {}};
      for (std::size_t k : order) {
        shuffled.dates.push_back(series.dates[k]);
        shuffled.x.push_back(series.x[k]);
      }
      series = shuffled;
    }
    if (s % 7 == 2) {  // a date-time listed again further on
      for (std::size_t k = 0; k + 10 < series.dates.size(); k += 97) {
        series.dates.push_back(series.dates[k]);
        series.x.push_back(static_cast<double>(rng() % 200) / 8);
      }
    }
    all.push_back(series);
  }
  const Panel panel = make_panel(all);
  // Each instrument's last row at every date-time.
  std::vector<std::unordered_map<std::int64_t, double>> last(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t r = 0; r < all[i].dates.size(); ++r) last[i][all[i].dates[r]] = all[i].x[r];
  }
  for (int op : {0, 1, 6, -1}) {
    clear_cs_cache();
    const NodeGraph g = cs_graph(op, 2.5);
    std::vector<std::vector<double>> got(all.size());
    parallel_for(all.size(), [&](std::size_t i) { got[i] = run(g, &panel, panel.at(all[i].symbol)).value(); });
    ASSERT_GT(cs_workspace_for(panel)->block_count(), 1u) << "the panel must span several blocks";
    for (std::size_t i = 0; i < all.size(); ++i) {
      for (std::size_t r = 0; r < all[i].dates.size(); ++r) {
        const double x = all[i].x[r];
        double expected = kNaN;
        std::vector<double> list;
        for (std::size_t j = 0; j < all.size(); ++j) {  // instruments in symbol order, as the panel sorts them
          const auto it = last[j].find(all[i].dates[r]);
          if (it != last[j].end() && !std::isnan(it->second)) list.push_back(it->second);
        }
        if (!std::isnan(x) && !list.empty()) {
          if (op < 0) {
            double sum = -0.0;
            for (double v : list) sum += std::fabs(v);
            expected = sum != 0.0 ? (2.5 / sum) * x : kNaN;
          } else {
            expected = cs_statistic(static_cast<std::uint8_t>(op), list, x);
          }
        }
        ASSERT_TRUE(got[i][r] == expected || (std::isnan(got[i][r]) && std::isnan(expected)))
            << "op " << op << " " << all[i].symbol << " row " << r << ": " << got[i][r] << " vs " << expected;
      }
    }
  }
}

TEST_F(CrossSection, NestedInsideNested) {
  const Panel panel = make_panel({{"A", {1, 2}, {1, 9}}, {"B", {1, 2}, {3, 8}}, {"C", {1, 2}, {2, 7}}});
  NodeGraph g;
  const NodeId x = g.append(Node::field_ref("x"));
  const NodeId inner = g.append(Node::cs_unary(CsOp::CSRank, x));
  const NodeId neg = g.append(Node::unary(NodeKind::Negate, inner));
  g.append(Node::cs_unary(CsOp::CSRank, neg));
  std::vector<std::vector<double>> got(3);
  const char* names[] = {"A", "B", "C"};
  parallel_for(3, [&](std::size_t i) { got[i] = run(g, &panel, panel.at(names[i])).value(); });
  expect_same(got[0], {1, 1.0 / 3}, "A");
  expect_same(got[1], {1.0 / 3, 2.0 / 3}, "B");
  expect_same(got[2], {2.0 / 3, 1}, "C");
}

// Every operator over one child node, in one graph and again in a second graph: one table per child
// and set of operators, shared between graphs whose children compute the same; children that differ
// only in a parameter never share. Instruments outside the workspace are ranked against the date's
// values although a table keeps only ranks and statistics.
TEST_F(CrossSection, TablesSharedBetweenOperatorsAndGraphs) {
  std::mt19937_64 rng(5);
  std::vector<Series> all;
  for (int s = 0; s < 17; ++s) {
    Series series{"S" + std::to_string(s), {}, {}};
    for (std::int64_t t = rng() % 4; t < 30; t += 1 + static_cast<std::int64_t>(rng() % 2)) {
      series.dates.push_back(t);
      series.x.push_back(rng() % 5 == 0 ? kNaN : static_cast<double>(rng() % 50) / 4);
    }
    all.push_back(series);
  }
  // An instrument outside the workspace, with dates of its own.
  const Series outside{"Z", {0, 3, 4, 7, 31}, {kNaN, 2.5, 3.0, 100.0, 1.0}};
  // The series with x shifted by k rows: what Ref($x, k) reads.
  const auto shifted = [](std::vector<Series> series, int k) {
    for (auto& s : series) {
      s.x.insert(s.x.begin(), static_cast<std::size_t>(k), kNaN);
      s.x.resize(s.dates.size());
    }
    return make_panel(series);
  };
  const Panel panel = make_panel(all);
  const std::vector<int> ops = {0, 1, 2, 3, 4, 5, 6, -1};
  // Ref($x, k), then every operator over it; returns the node ids of the operators.
  const auto build = [&ops](NodeGraph& g, int k) {
    const NodeId x = g.append(Node::field_ref("x"));
    const NodeId child = g.append(Node::shift(NodeKind::Ref, x, k));
    std::vector<NodeId> out;
    for (int op : ops) {
      out.push_back(op < 0 ? g.append(Node::cs_scale(child, 2.5))
                           : g.append(Node::cs_unary(static_cast<CsOp>(op), child)));
    }
    return out;
  };
  NodeGraph first, second, other;
  const auto first_ids = build(first, 1);
  const auto second_ids = build(second, 1);
  const auto other_ids = build(other, 2);
  const Panel outsider_panel = make_panel({outside});
  const FactorData& outsider = outsider_panel.at("Z");
  const struct {
    const NodeGraph* graph;
    const std::vector<NodeId>* ids;
    int k;
  } graphs[] = {{&first, &first_ids, 1}, {&other, &other_ids, 2}, {&second, &second_ids, 1}};
  for (const auto& [graph, ids, k] : graphs) {
    const Panel expected_panel = shifted(all, k);
    const Panel expected_outsider = shifted({outside}, k);
    for (std::size_t o = 0; o < ops.size(); ++o) {
      std::vector<std::vector<double>> got(all.size() + 1);
      parallel_for(all.size() + 1, [&](std::size_t i) {
        const FactorData& data = i < all.size() ? panel.at(all[i].symbol) : outsider;
        EvalContext ctx(data, &panel, graph->size(), false);
        got[i] = eval_node(graph->nodes(), (*ids)[o], ctx).value().to_vec();
      });
      for (std::size_t i = 0; i <= all.size(); ++i) {
        const auto expected = i < all.size() ? reference(expected_panel, all[i].symbol, ops[o], 2.5)
                                             : reference_for(expected_panel, expected_outsider.at("Z"), ops[o], 2.5);
        ASSERT_EQ(got[i].size(), expected.size());
        for (std::size_t r = 0; r < expected.size(); ++r) {
          ASSERT_TRUE(got[i][r] == expected[r] || (std::isnan(got[i][r]) && std::isnan(expected[r])))
              << "k " << k << " op " << ops[o] << " instrument " << i << " row " << r << ": " << got[i][r]
              << " vs " << expected[r];
        }
      }
    }
  }
}

// A child that reads one binding many times over: x doubled sixty times, each step reading the step
// before twice. The table is found without walking the child as a tree.
TEST_F(CrossSection, ChildReadingABindingManyTimes) {
  const Panel panel = make_panel({{"A", {1, 2}, {1, 4}}, {"B", {1, 2}, {2, 3}}});
  NodeGraph g;
  NodeId step = g.append(Node::field_ref("x"));
  for (int k = 0; k < 60; ++k) step = g.append(Node::binary(BinaryOp::Add, step, step));
  g.append(Node::cs_unary(CsOp::CSRank, step));
  expect_same(run_ok(g, panel, "A"), {0.5, 1}, "A");
  expect_same(run_ok(g, panel, "B"), {1, 0.5}, "B");
}

// v0 = $x, v{i} = v{i-1} - CSMean(v{i-1} * 2): each level reads the level below twice, once through its
// cross-section. Returns the id of the last level.
NodeId demean_chain(NodeGraph& g, int links) {
  NodeId v = g.append(Node::field_ref("x"));
  const NodeId two = g.append(Node::constant(2.0));
  for (int k = 0; k < links; ++k) {
    const NodeId doubled = g.append(Node::binary(BinaryOp::Mul, v, two));
    const NodeId mean = g.append(Node::cs_unary(CsOp::CSMean, doubled));
    v = g.append(Node::binary(BinaryOp::Sub, v, mean));
  }
  return v;
}

std::vector<std::vector<double>> run_all(const NodeGraph& g, NodeId id, const Panel& panel,
                                         const std::vector<std::string>& symbols) {
  std::vector<std::vector<double>> got(symbols.size());
  parallel_for(symbols.size(), [&](std::size_t i) {
    EvalContext ctx(panel.at(symbols[i]), &panel, g.size(), false);
    auto v = eval_node(g.nodes(), id, ctx);
    if (v) got[i] = v->to_vec();
  });
  return got;
}

// Thousands of levels of nested cross-sections evaluated on demand, on every thread at once: each
// level's table is built once, after the tables below it, never inside another build.
TEST_F(CrossSection, LongChainsEvaluatedOnDemand) {
  const Panel panel = make_panel({{"A", {1, 2, 3}, {1, 9, kNaN}}, {"B", {1, 2, 3}, {3, 8, 4}},
                                  {"C", {1, 3}, {2, 7}}});
  NodeGraph ranks;
  NodeId v = ranks.append(Node::field_ref("x"));
  for (int k = 0; k < 3000; ++k) v = ranks.append(Node::cs_unary(CsOp::CSRank, v));
  const auto got = run_all(ranks, v, panel, {"A", "B", "C"});
  expect_same(got[0], {1.0 / 3, 1, kNaN}, "A");
  expect_same(got[1], {1, 0.5, 0.5}, "B");
  expect_same(got[2], {2.0 / 3, 1}, "C");

  // x - CSMean(2x) twice in a row is x - mean + 2 mean = x + mean: 2000 levels give x back.
  clear_cs_cache();
  NodeGraph demean;
  const NodeId last = demean_chain(demean, 2000);
  const auto same = run_all(demean, last, panel, {"A", "B", "C"});
  expect_same(same[0], {1, 9, kNaN}, "A");
  expect_same(same[1], {3, 8, 4}, "B");
  expect_same(same[2], {2, 7}, "C");
}

// An instrument whose child fails at the bottom of a chain takes part at no level (its own evaluation
// fails with the child's error): the others get what a panel without it gives.
TEST_F(CrossSection, FailureAtTheBottomOfAChain) {
  Panel panel = make_panel({{"A", {1, 2}, {1, 4}}, {"B", {1, 2}, {5, 0}}, {"C", {1, 2}, {3, 2}}});
  FieldMap renamed;
  renamed.emplace("y", std::vector<double>{5, 0});
  panel.at("B") = FactorData::create(std::vector<DateTime>(panel.at("B").dates().begin(), panel.at("B").dates().end()),
                                     renamed)
                      .value();
  const Panel without_b = make_panel({{"A", {1, 2}, {1, 4}}, {"C", {1, 2}, {3, 2}}});
  NodeGraph g;
  const NodeId last = demean_chain(g, 301);
  const CsRoot root{g.nodes(), last};
  prepare_cross_sections({&root, 1}, panel, false);
  const auto got = run_all(g, last, panel, {"A", "B", "C"});
  EXPECT_TRUE(got[1].empty()) << "B fails";
  EvalContext b(panel.at("B"), &panel, g.size(), false);
  EXPECT_EQ(eval_node(g.nodes(), last, b).error().kind(), FactorError::Kind::FieldNotFound);
  clear_cs_cache();
  const auto expected = run_all(g, last, without_b, {"A", "C"});
  expect_same(got[0], expected[0], "A");
  expect_same(got[2], expected[1], "C");
}

}  // namespace
}  // namespace lirn
