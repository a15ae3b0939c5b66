#include "cli/console.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/fake_environment.h"

namespace cli {
namespace {

struct Streams {
  std::istringstream in;
  std::ostringstream out, err;
  core::SystemClock clock;
  core::ThreadSleeper sleeper;
  testing_support::FakeEnvironment env;
  Context ctx{in, out, err, clock, sleeper, env, nullptr};
  explicit Streams(std::string input) : in(std::move(input)) {}
};

TEST(Confirm, OnlyYesInAnyCaseCounts) {
  struct Case { std::string input; bool want; };
  const Case cases[] = {
      {"yes\n", true}, {"  YES \r\n", true}, {"Yes", true}, {"y\n", false},
      {"\n", false},   {"", false},          {"yes please\n", false}, {std::string(70000, ' ') + "yes\n", false},
  };
  for (const Case& c : cases) {
    Streams s(c.input);
    EXPECT_EQ(confirm(s.ctx, "Stop?"), c.want) << c.input.substr(0, 20);
    EXPECT_EQ(s.out.str(), "Stop? Type yes to continue: ");
  }
}

TEST(Confirm, EachQuestionReadsItsOwnLine) {
  Streams s("no\nyes\n");
  EXPECT_FALSE(confirm(s.ctx, "A?"));
  EXPECT_TRUE(confirm(s.ctx, "B?"));
  EXPECT_FALSE(confirm(s.ctx, "C?"));
}

TEST(PrintJSON, IndentsAndEscapes) {
  std::ostringstream out;
  core::json::Object o{{"b", core::json::Array{}}, {"a", "<&>"}, {"c", core::json::Object{}}};
  ASSERT_TRUE(printJSON(out, core::json::Value(o)));
  EXPECT_EQ(out.str(), "{\n  \"a\": \"\\u003c\\u0026\\u003e\",\n  \"b\": [],\n  \"c\": {}\n}\n");
}

TEST(FirstNonEmpty, ReturnsFirstNonBlankUntrimmed) {
  EXPECT_EQ(firstNonEmpty({"  ", "unknown"}), "unknown");
  EXPECT_EQ(firstNonEmpty({" x ", "y"}), " x ");
  EXPECT_EQ(firstNonEmpty({"", "\t\n"}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
}

}  // namespace
}  // namespace cli
