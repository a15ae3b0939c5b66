// Every tool result within the size limit, whatever the service sent.
#include "mcp/results.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/utf8.h"

namespace {

using core::json::Value;

/// The result as the server writes it, less its id.
std::size_t written(const mcp::ToolResult& r) {
  // Each text is quoted the way the server writes it, so escapes are counted: one '"' in a text
  // takes two bytes here.
  std::string out = R"({"content":[)";
  for (const std::string& text : r.texts) {
    out += R"({"type":"text","text":)";
    core::json::appendQuoted(out, text);
    out += "},";
  }
  out += R"(],"isError":false,"structuredContent":)" + r.structured + "}";
  // Only the length is used; the size checks compare it with kMaxResultBytes.
  return out.size();
}

// On a parse failure the test is marked failed and an empty Value comes back, so the checks after
// it still run.
Value parsed(const std::string& text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v) << text.substr(0, 200);
  return v ? *v : Value();
}

bool validUTF8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // A result of 0 means no valid sequence starts at i, which ends the walk; otherwise i always
    // moves forward.
    const std::size_t n = core::utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

TEST(FitResult, AResultThatFitsIsLeftAlone) {
  // 1000 bytes of stage are far under the limit, so nothing may change, not even the texts.
  const mcp::ToolResult small = mcp::okResult(R"({"status":"done","stage":")" + std::string(1000, 's') + R"("})");
  const mcp::ToolResult fitted = mcp::fitResult(small);
  EXPECT_EQ(fitted.structured, small.structured);
  EXPECT_EQ(fitted.texts, small.texts);
}

TEST(FitResult, LongServiceTextsAreCutAndFlagged) {
  struct Case {
    std::string_view name;
    mcp::ToolResult result;
  };
  // Quotes and control characters grow when quoted; "é" is two bytes.
  const std::string quotes(600 * 1024, '"');
  // Roughly 1 MiB of names in 1000 rows; the list claims "truncated":false, which fitting must
  // turn to true.
  std::string many = R"({"deployments":[)";
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) many += ',';
    many += R"({"name":")" + std::string(1024, 'n') + R"("})";
  }
  many += R"(],"total":1000,"truncated":false})";
  std::string accented;
  // 300 Ki two-byte characters make 600 KiB; a cut that lands inside one of them would leave
  // invalid UTF-8.
  for (int i = 0; i < 300 * 1024; ++i) accented += "\xC3\xA9";
  std::string quotedJSON;
  // 600 KiB of quote characters become 1.2 MiB once quoted into the JSON, and grow again when that
  // JSON is quoted as a content text.
  core::json::appendQuoted(quotedJSON, quotes);
  const Case cases[] = {
      {"one long record text",
       mcp::okResult(R"({"receipt":{"deployment":{"id":"dep-1","name":")" + std::string(1024 * 1024, 'x') +
                     R"("}},"status":"done"})")},
      {"text that grows when quoted", mcp::okResult(R"({"status":"done","stage":)" + quotedJSON + "}")},
      {"many long rows", mcp::okResult(many)},
      {"multi-byte characters", mcp::okResult(R"({"status":"done","stage":")" + accented + R"("})")},
      {"an error message", mcp::errorResult(mcp::ToolError{"SERVICE_ERROR", std::string(800 * 1024, 'e')})},
  };
  for (const Case& c : cases) {
    const mcp::ToolResult fitted = mcp::fitResult(c.result);
    EXPECT_LE(written(fitted), mcp::kMaxResultBytes) << c.name;
    // Two bounds: under the limit, yet above half of it, so the cut keeps as much as fits.
    EXPECT_GT(written(fitted), mcp::kMaxResultBytes / 2) << c.name << ": cut no more than needed";
    Value v = parsed(fitted.structured);
    EXPECT_EQ(v.find("truncated") ? *v.find("truncated") : Value(), Value(true)) << c.name;
    EXPECT_TRUE(validUTF8(fitted.structured)) << c.name;
    EXPECT_NE(fitted.structured.find("\xE2\x80\xA6"), std::string::npos) << c.name << ": cut texts end in an ellipsis";
    // Fitting keeps the number of texts. An ok result's only text mirrors the structured JSON; an
    // error's text is its message.
    ASSERT_EQ(fitted.texts.size(), c.result.texts.size()) << c.name;
    if (c.result.isError) {
      EXPECT_EQ(fitted.texts[0], *v.find("error")->find("message")) << c.name;
    } else {
      EXPECT_EQ(fitted.texts[0], fitted.structured) << c.name;
    }
  }
}

TEST(FitResult, ShortTextsAndTheShapeStay) {
  // Short fields at several depths must survive beside one 1 MiB name.
  const mcp::ToolResult big = mcp::okResult(
      R"({"receipt":{"deployment":{"id":"dep-1","name":")" + std::string(1024 * 1024, 'x') +
      R"("},"operationId":"dep-1"},"status":"running"})");
  Value v = parsed(mcp::fitResult(big).structured);
  EXPECT_EQ(v.text("status"), "running");
  EXPECT_EQ(v.find("receipt")->text("operationId"), "dep-1");
  EXPECT_EQ(v.find("receipt")->find("deployment")->text("id"), "dep-1");
  EXPECT_TRUE(v.find("receipt")->find("deployment")->text("name").ends_with("x\xE2\x80\xA6"));
}

TEST(CutText, CutsAtACharacter) {
  // The limit counts bytes, the three-byte ellipsis included. "abcdefghij" at 6 keeps "abc" plus
  // the ellipsis. Three "é" at 5 keep one of them. At 4 only one byte is left, half a character,
  // so the ellipsis stands alone.
  EXPECT_EQ(mcp::cutText("short", 10), "short");
  EXPECT_EQ(mcp::cutText("abcdefghij", 6), "abc\xE2\x80\xA6");
  EXPECT_EQ(mcp::cutText("\xC3\xA9\xC3\xA9\xC3\xA9", 5), "\xC3\xA9\xE2\x80\xA6");
  EXPECT_EQ(mcp::cutText("\xC3\xA9\xC3\xA9\xC3\xA9", 4), "\xE2\x80\xA6");
}

}  // namespace
