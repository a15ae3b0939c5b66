/*
 * Checks the request states a codec issues for one tool and its arguments and later redeems at
 * most once. Each test builds a codec from a key filled with one byte, issues a state at a fixed
 * instant and redeems it at chosen offsets from that instant. This makes acceptance, replay,
 * tampering, mismatch and expiry independent of the real clock. A refusal's error message always
 * starts with "invalid requestState: " and then gives the reason.
 */
#include "mcp/request_state.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using mcp::RequestStateCodec;

// A fixed instant, so issue and redeem times are exact offsets and expiry never depends on the
// real clock.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
constexpr std::string_view kArgs = R"({"name":"lab"})";

// Every byte of the key is set to fill, so codec(1) and codec(2) have different keys; the "another
// key" case relies on that.
RequestStateCodec codec(unsigned char fill) {
  RequestStateCodec::Key key;
  key.fill(fill);
  return RequestStateCodec(key);
}

TEST(RequestState, AcceptedOnceForTheToolAndArgumentsItWasIssuedFor) {
  RequestStateCodec c = codec(1);
  const std::string state = c.issue("zqv_deploy", kArgs, kNow);
  EXPECT_TRUE(c.redeem(state, "zqv_deploy", kArgs, kNow + 299s));
  // Redeemed again, even at an earlier time than the first use, the state is refused: the use is
  // remembered, not judged by time.
  auto replayed = c.redeem(state, "zqv_deploy", kArgs, kNow + 1s);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().message, "invalid requestState: it was used before");
}

TEST(RequestState, RefusedWhenItDoesNotFit) {
  RequestStateCodec c = codec(1);
  const std::string state = c.issue("zqv_deploy", kArgs, kNow);
  // A character inside the signature: the last one also carries padding
  // bits, and changing those makes the text malformed instead.
  std::string flipped = state;
  char& changed = flipped[flipped.size() - 5];
  // Swapping between A and B guarantees the character really changes, whichever one it was.
  changed = changed == 'A' ? 'B' : 'A';
  const std::string otherKey = codec(2).issue("zqv_deploy", kArgs, kNow);
  // The payload of one state signed for another: the signature cannot follow.
  const std::string foreign = codec(2).issue("zqv_destroy", kArgs, kNow);
  // Keeps foreign's payload, everything before its first dot, and appends this codec's signature
  // from its own dot onward.
  const std::string spliced = foreign.substr(0, foreign.find('.')) + state.substr(state.find('.'));
  struct Case {
    std::string_view name;
    std::string state;
    std::string_view tool;
    std::string_view arguments;
    std::chrono::system_clock::time_point at;
    std::string_view error;
  };
  // The first six cases fail on the signature or the format. The last three are genuine states
  // redeemed with the wrong tool, the wrong arguments or too late: 300s after issue is the first
  // second refused.
  const Case cases[] = {
      {"forged", "eyJ0IjoienF2X2RlcGxveSJ9.c2lnbmF0dXJl", "zqv_deploy", kArgs, kNow, "not issued by this server"},
      {"signature changed", flipped, "zqv_deploy", kArgs, kNow, "not issued by this server"},
      {"another key", otherKey, "zqv_deploy", kArgs, kNow, "not issued by this server"},
      {"spliced", spliced, "zqv_deploy", kArgs, kNow, "not issued by this server"},
      {"not base64url", "%%%.%%%", "zqv_deploy", kArgs, kNow, "malformed"},
      {"no signature", "abc", "zqv_deploy", kArgs, kNow, "malformed"},
      {"other tool", state, "zqv_destroy", kArgs, kNow, "it was issued for another tool"},
      {"other arguments", state, "zqv_deploy", R"({"name":"lab2"})", kNow, "it was issued for other arguments"},
      {"expired", state, "zqv_deploy", kArgs, kNow + 300s, "it has expired; call the tool again"},
  };
  // Each refusal's message is the shared prefix followed by the case's reason.
  for (const Case& k : cases) {
    auto r = c.redeem(k.state, k.tool, k.arguments, k.at);
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error().message, "invalid requestState: " + std::string(k.error)) << k.name;
  }
  // None of the refusals used the state up.
  EXPECT_TRUE(c.redeem(state, "zqv_deploy", kArgs, kNow));
}

TEST(RequestState, EachIssueIsItsOwnQuestion) {
  RequestStateCodec c = codec(1);
  const std::string first = c.issue("zqv_stop", "{}", kNow);
  // Same tool, arguments and instant, yet a different state; redeeming the first does not use up
  // the second.
  const std::string second = c.issue("zqv_stop", "{}", kNow);
  EXPECT_NE(first, second);
  EXPECT_TRUE(c.redeem(first, "zqv_stop", "{}", kNow));
  EXPECT_TRUE(c.redeem(second, "zqv_stop", "{}", kNow));
}

TEST(RequestState, Sha256OfKnownText) {
  // A fixed digest of "abc" pins the output as 64 lowercase hex characters.
  EXPECT_EQ(mcp::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
