/*
 * Checks that TextStore returns every added text with its flag, in order, through forEach, and
 * that a failing callback stops the walk and becomes its result.
 */
#include "core/text_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

TEST(TextStore, KeepsTextsAndFlagsInOrderAcrossBlocks) {
  TextStore store;
  std::vector<std::pair<std::string, bool>> want;
  // Lengths cycle through 0 to 299, spreading the 5000 texts over several blocks.
  for (int i = 0; i < 5000; ++i) want.emplace_back(std::string(static_cast<std::size_t>(i % 300), 'a' + i % 26), i % 3 == 0);
  want.emplace_back(std::string(20 * 1024 * 1024, 'z'), true);  // larger than any block
  want.emplace_back("", false);
  for (const auto& [text, flag] : want) store.add(text, flag);
  std::vector<std::pair<std::string, bool>> seen;
  ASSERT_TRUE(store.forEach([&](std::string_view text, bool flag) {
    seen.emplace_back(std::string(text), flag);
    return ok();
  }));
  EXPECT_TRUE(seen == want);

  int visits = 0;
  auto stopped = store.forEach([&](std::string_view, bool) -> Status {
    // The third call fails, so forEach must stop there and return that failure.
    if (++visits == 3) return fail("stop");
    return ok();
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(visits, 3);

  store.clear();
  EXPECT_TRUE(store.empty());
}

}  // namespace
}  // namespace core
