/*
 * Tests compile_cached, which compiles text against an OperatorRegistry and shares the result
 * through a CompileCache keyed by exact text and registry version. The cases check five things.
 * Repeated text returns one object. Any textual difference makes a separate entry. Failures are
 * never stored. A version bump replaces an entry while old handles stay readable. A failed
 * recompile keeps the stale entry. Concurrent callers end on one entry per text.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "expr/compile_cache.h"
#include "expr_test_support.h"

using namespace lirn;

TEST(CompileCache, HitsShareOneCompiledExpressionPerExactText) {
  CompileCache cache;
  const OperatorRegistry reg = OperatorRegistry::build(false);
  auto a = compile_cached(cache, reg, nullptr, "Mean($x, 5)");
  auto b = compile_cached(cache, reg, nullptr, "Mean($x, 5)");
  ASSERT_TRUE(a && b);
  // Pointer equality proves both calls share one compiled object.
  EXPECT_EQ(a->get(), b->get());
  // Keys are exact text, so a case or spacing change gives a separate entry even where the
  // expression means the same; the cache ends with three.
  auto c = compile_cached(cache, reg, nullptr, "mean($x, 5)");
  auto d = compile_cached(cache, reg, nullptr, "Mean($x,5)");
  ASSERT_TRUE(c && d);
  EXPECT_NE(c->get(), a->get());
  EXPECT_NE(d->get(), a->get());
  EXPECT_EQ((*d)->source, "Mean($x,5)");
  EXPECT_EQ(cache.size(), 3u);
}

TEST(CompileCache, FailuresAreReturnedEveryTimeAndNeverStored) {
  CompileCache cache;
  const OperatorRegistry reg = OperatorRegistry::build(false);
  // The second pass must fail the same way, which shows the failure was recomputed rather than
  // cached.
  for (int i = 0; i < 2; ++i) {
    auto r = compile_cached(cache, reg, nullptr, "Mean($x)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "parse error at position 0: mean expects 2 arguments, got 1");
  }
  EXPECT_EQ(cache.size(), 0u);
}

TEST(CompileCache, ANewRegistryVersionRecompilesAndOldHandlesStayValid) {
  CompileCache cache;
  OperatorRegistry reg = OperatorRegistry::build(false);
  auto old = compile_cached(cache, reg, nullptr, "Ref($x, 2)");
  ASSERT_TRUE(old);
  // Raising the version makes the stored entry stale for later lookups.
  reg.version += 1;
  auto fresh = compile_cached(cache, reg, nullptr, "Ref($x, 2)");
  ASSERT_TRUE(fresh);
  EXPECT_NE(old->get(), fresh->get());
  // The recompiled result replaces the stale entry instead of adding a second one.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ((*old)->look_back, 2);  // still readable after its entry was replaced
  EXPECT_EQ(compile_cached(cache, reg, nullptr, "Ref($x, 2)")->get(), fresh->get());
}

TEST(CompileCache, AFailedRecompileLeavesTheStaleEntryAsItWas) {
  CompileCache cache;
  const OperatorRegistry& with_op = lirn::testing::test_registry();
  const OperatorRegistry without = OperatorRegistry::build(false);
  // `test_registry` knows MyOp, while a plain built registry does not, so the second compile
  // fails.
  auto stored = compile_cached(cache, with_op, nullptr, "MyOp($x)");
  ASSERT_TRUE(stored);
  auto failed = compile_cached(cache, without, nullptr, "MyOp($x)");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "unknown operator: MyOp");
  // A lookup with the old version still finds the original handle.
  EXPECT_EQ(cache.find("MyOp($x)", with_op.version), *stored);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(CompileCache, ConcurrentCompilesOfOneTextSettleOnOneSharedEntry) {
  CompileCache cache;
  const OperatorRegistry& reg = lirn::testing::test_registry();
  const std::vector<std::string> texts = {"CSRank(Mean($x, 5))", "MyOp($x, 2) + Ref($y, -1)", "Corr($a, $b, 10)"};
  // 16 threads run 50 rounds over three texts each, racing to insert the same keys.
  constexpr int kThreads = 16;
  std::vector<std::vector<CompiledHandle>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (const std::string& text : texts) {
          auto r = compile_cached(cache, reg, nullptr, text);
          // A failure is recorded as nullptr so the later ASSERT_NE reports it.
          got[t].push_back(r ? *r : nullptr);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(cache.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const CompiledHandle settled = cache.find(texts[i], reg.version);
    ASSERT_NE(settled, nullptr);
    for (int t = 0; t < kThreads; ++t) {
      // Each round appends texts.size() handles in order, so this index picks each thread's
      // last-round handle for text i.
      const CompiledHandle& last = got[t][got[t].size() - texts.size() + i];
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(last->source, texts[i]);
      // The check compares root indices, not pointers, so a thread's handle need not be the object
      // that settled in the cache.
      EXPECT_EQ(last->root, settled->root);
    }
    EXPECT_EQ(compile_cached(cache, reg, nullptr, texts[i])->get(), settled.get());
  }
}
