#include "files/preparers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelvrep {
namespace {

// A unit of jobs is a name and a count; a job's result is its unit's name
// and its index, so that a result taken in the wrong turn shows.
struct Unit {
  std::string name;
  std::size_t count = 0;
};

struct Counting {
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> outstanding{0};  // heavy results not yet taken, or under way
  std::atomic<std::size_t> most{0};
  std::mutex mu;
  std::set<std::thread::id> threads;
};

using Pool = Preparers<Unit, std::string>;

Pool make_pool(Counting& c, unsigned workers, PreparerLimits limits) {
  return Pool(
      workers, limits,
      [&c](const Unit& u, std::size_t i, unsigned) {
        ++c.started;
        const std::size_t now = ++c.outstanding;
        for (std::size_t m = c.most; now > m && !c.most.compare_exchange_weak(m, now);) {
        }
        {
          std::lock_guard<std::mutex> lock(c.mu);
          c.threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return u.name + ":" + std::to_string(i);
      },
      [](const std::string&) { return true; });
}

// Takes every job of the current unit in turn, slowly where asked, so
// that the workers wait for the caller.
void take_all(Pool& pool, Counting& c, const Unit& u, bool slow = false) {
  for (std::size_t i = 0; i < u.count; ++i) {
    EXPECT_EQ(pool.take(i), u.name + ":" + std::to_string(i));
    --c.outstanding;
    if (slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TEST(Preparers, ResultsComeInTheirTurnFromSeveralWorkersWithinTheWindow) {
  // Batches that fit the window many times over, a few times, and not at
  // all: a window of less than a batch is still worked in.
  const struct { std::size_t batch, window; } cases[] = {{2, 8}, {16, 40}, {16, 3}};
  for (const auto& limits : cases) {
    Counting c;
    Pool pool = make_pool(c, 4, {limits.batch, limits.window, 4096, 48});
    ASSERT_EQ(pool.workers(), 4u);
    const Unit u{"d", 300};
    pool.begin(u, u.count);
    take_all(pool, c, u, true);
    pool.end();
    EXPECT_EQ(c.started, 300u) << limits.window;
    // The window, and the one the caller has just taken.
    EXPECT_LE(c.most, limits.window + 1) << "more results held than the window allows";
    EXPECT_GT(c.threads.size(), 1u) << "the jobs ran on one worker";
    const PreparerStats s = pool.stats();
    EXPECT_EQ(s.done, 300u) << limits.window;
    EXPECT_EQ(s.dropped, 0u) << limits.window;
  }
}

TEST(Preparers, PauseDropsWhatIsAheadAndResumeGoesOnFromTheNext) {
  // The caller does job 3 itself (a failed preparation, retried in its
  // turn): nothing runs meanwhile, and the rest comes from 4 on.
  Counting c;
  Pool pool = make_pool(c, 3, {1, 16, 4096, 48});
  const Unit u{"d", 40};
  pool.begin(u, u.count);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pool.take(i), "d:" + std::to_string(i));
  (void)pool.take(3);
  pool.pause();
  const std::size_t started = c.started;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(c.started, started) << "a job ran while paused";
  EXPECT_GT(pool.stats().dropped, 0u) << "nothing was ahead: the test shows nothing";
  pool.resume(4);
  for (std::size_t i = 4; i < u.count; ++i) EXPECT_EQ(pool.take(i), "d:" + std::to_string(i));
  pool.end();
}

TEST(Preparers, UnitsQueuedAheadAreTakenInTheirOrderAndOneOfTheCallersOwnGoesFirst) {
  // Changed: in the turn of "c", the caller drops it and does a unit of
  // its own instead, and before "d" one more; "d", prepared ahead already,
  // still gives its own results afterwards.
  for (const bool changed : {false, true}) {
    Counting c;
    Pool pool = make_pool(c, 4, {2, 64, 4096, 48});
    const std::vector<Unit> tree = {{"a", 5}, {"b", 0}, {"c", 30}, {"d", 7}};
    pool.expect_ahead();
    std::thread producer([&] {
      for (const Unit& u : tree) ASSERT_TRUE(pool.add_ahead(u, u.count));
      pool.ahead_done();
    });
    producer.join();
    std::vector<std::string> turns;
    for (Unit queued; pool.next_ahead(queued);) {
      if (changed && queued.name == "c") {
        pool.skip_ahead();
        for (const Unit& own : {Unit{"x", 3}, Unit{"y", 20}}) {
          pool.begin(own, own.count);
          take_all(pool, c, own);
          pool.end();
          turns.push_back(own.name);
        }
        continue;
      }
      pool.begin_ahead();
      take_all(pool, c, queued);
      pool.end();
      turns.push_back(queued.name);
      if (queued.name == "a") {
        EXPECT_TRUE(pool.ahead());
      }
    }
    EXPECT_FALSE(pool.ahead());
    const PreparerStats s = pool.stats();
    if (!changed) {
      EXPECT_EQ(turns, (std::vector<std::string>{"a", "b", "c", "d"}));
      EXPECT_EQ(s.units_dropped, 0u);
      EXPECT_EQ(s.dropped, 0u);
      EXPECT_EQ(s.done, 42u);
    } else {
      EXPECT_EQ(turns, (std::vector<std::string>{"a", "b", "x", "y", "d"}));
      EXPECT_EQ(s.units_dropped, 1u) << "c, queued ahead, is not used";
    }
  }
}

TEST(Preparers, AProducerWaitingForRoomIsGivenUp) {
  Counting c;
  Pool pool = make_pool(c, 2, {1, 4, 4096, 2});
  pool.expect_ahead();
  std::atomic<int> added{0};
  std::atomic<bool> refused{false};
  std::thread producer([&] {
    for (int i = 0; i < 10; ++i) {
      if (!pool.add_ahead({"u" + std::to_string(i), 1}, 1)) {
        refused = true;
        break;
      }
      ++added;
    }
    pool.ahead_done();
  });
  while (added < 2) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(added, 2) << "more units queued than the limit";
  pool.give_up_ahead();
  producer.join();
  EXPECT_TRUE(refused);
}

TEST(Preparers, EndingAUnitEarlyLeavesNothingUnderWay) {
  Counting c;
  {
    Pool pool = make_pool(c, 4, {2, 32, 4096, 48});
    const Unit u{"d", 100};
    pool.begin(u, u.count);
    (void)pool.take(0);
    pool.end();
    const std::size_t started = c.started;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(c.started, started) << "a job of an ended unit ran";
    const PreparerStats s = pool.stats();
    EXPECT_EQ(s.done, started);
    EXPECT_EQ(s.dropped + 1, started);
    // The next unit starts clean, with its own numbers.
    const Unit v{"e", 3};
    pool.begin(v, v.count);
    for (std::size_t i = 0; i < v.count; ++i) EXPECT_EQ(pool.take(i), "e:" + std::to_string(i));
    pool.end();
  }
}

}  // namespace
}  // namespace kelvrep
