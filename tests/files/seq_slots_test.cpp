// Values by sequence number in a ring that grows: what is put is what is
// taken, across the ring's wrap and its growth, and what is forgotten or
// dropped is handed back once, lowest first.
#include "files/seq_slots.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvrep {
namespace {

using Slots = SeqSlots<std::unique_ptr<std::string>>;

std::unique_ptr<std::string> value(std::size_t seq) { return std::make_unique<std::string>(std::to_string(seq)); }

TEST(SeqSlots, ValuesOutOfOrderComeBackAcrossTheWrapAndTheGrowth) {
  Slots slots;
  // Moving on by 50 at a time wraps the first size (64) several times;
  // 300 ahead of the lowest makes it grow with values held across the wrap.
  std::size_t low = 0;
  for (std::size_t round = 0; round < 20; ++round) {
    const std::size_t span = round == 10 ? 300 : 60;
    // Nearest first, in the round that grows: the values put before the
    // growth, across the wrap, move with it.
    for (std::size_t i = 0; i < span; ++i) {
      const std::size_t k = round % 2 == 0 ? i : span - 1 - i;
      slots.put(low + k, value(low + k));
    }
    EXPECT_EQ(slots.size(), span);
    for (std::size_t k = 0; k < span; ++k) {
      ASSERT_TRUE(slots.has(low + k)) << low + k;
      EXPECT_EQ(*slots.take(low + k), std::to_string(low + k));
      EXPECT_FALSE(slots.has(low + k));
    }
    EXPECT_TRUE(slots.empty());
    low += 50;
    slots.forget_below(low, [](auto) { ADD_FAILURE() << "nothing was held below"; });
    EXPECT_EQ(slots.low(), low);
  }
  EXPECT_FALSE(slots.has(low - 1));
}

TEST(SeqSlots, ForgottenAndRestartedValuesAreHandedBackOnceLowestFirst) {
  Slots slots;
  for (std::size_t seq : {3, 7, 9, 200}) slots.put(seq, value(seq));
  std::vector<std::string> dropped;
  const auto drop = [&](std::unique_ptr<std::string> v) { dropped.push_back(*v); };
  slots.forget_below(9, drop);
  EXPECT_EQ(dropped, (std::vector<std::string>{"3", "7"}));
  EXPECT_EQ(slots.low(), 9u);
  EXPECT_TRUE(slots.has(9));
  EXPECT_TRUE(slots.has(200));
  dropped.clear();
  // Started again lower than before, once everything is let go of.
  slots.restart(5, drop);
  EXPECT_EQ(dropped, (std::vector<std::string>{"9", "200"}));
  EXPECT_TRUE(slots.empty());
  slots.put(5, value(5));
  EXPECT_EQ(*slots.take(5), "5");
}

}  // namespace
}  // namespace kelvrep
