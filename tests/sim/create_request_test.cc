/*
 * Tests how a create-deployment request is checked. isCidr says whether a text is an IPv4 or IPv6
 * range with its prefix. nameProblem returns the reason a name is refused, or an empty string when
 * the name is fine. readCreateRequest turns a JSON body into the request's fields, or into a 400
 * refusal whose JSON body holds a code and a message. Each test is a table run in a loop, and
 * every failing check prints the input that caused it.
 */
#include "sim/create_request.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

namespace sim {
namespace {

// The table fixes the accepted grammar. IPv4 parts must be decimal, at most 255 and without a
// leading zero. The prefix must be present, decimal, without a leading zero, and at most 32 for
// IPv4 or 128 for IPv6. IPv6 allows at most one "::", eight groups of up to four hex digits, and
// an optional dotted IPv4 tail. Whitespace, zone suffixes and extra slashes are all refused.
TEST(IsCidr, TakesIPv4AndIPv6RangesOnly) {
  struct Case {
    std::string_view text;
    bool cidr;
  };
  for (const Case& c : {
           Case{"203.0.113.7/32", true},
           Case{"0.0.0.0/0", true},
           Case{"10.0.0.0/8", true},
           Case{"255.255.255.255/32", true},
           Case{"2001:db8::/32", true},
           Case{"::/0", true},
           Case{"::1/128", true},
           Case{"fe80::1:2/64", true},
           Case{"1:2:3:4:5:6:7:8/128", true},
           Case{"1:2:3:4:5:6:7::/112", true},
           Case{"::ffff:192.0.2.1/96", true},
           Case{"hello", false},
           Case{"", false},
           Case{"203.0.113.7", false},  // a range needs its prefix
           Case{"203.0.113.7/", false},
           Case{"203.0.113.7/33", false},
           Case{"203.0.113.7/032", false},
           Case{"203.0.113.7/-1", false},
           Case{"203.0.113/24", false},
           Case{"203.0.113.7.1/32", false},
           Case{"256.0.0.1/32", false},
           Case{"010.0.0.1/32", false},  // read as octal by some
           Case{"203.0.113.7/32/1", false},
           Case{" 203.0.113.7/32", false},
           Case{"203.0.113.7/32 ", false},
           Case{"auto", false},
           Case{"2001:db8::/129", false},
           Case{"2001:db8:::/32", false},
           Case{"1::2::3/64", false},
           Case{"1:2:3:4:5:6:7:8:9/128", false},
           Case{"1:2:3:4:5:6:7/128", false},
           Case{"1:2:3:4:5:6:7:8::/128", false},
           Case{"12345::/16", false},
           Case{"g::/16", false},
           Case{":1::/16", false},
           Case{"1::2:/16", false},
           Case{"fe80::1%eth0/64", false},
           Case{"::ffff:192.0.2/96", false},
       }) {
    // Streaming the text makes a failing case name itself, since one test covers the whole table.
    EXPECT_EQ(isCidr(c.text), c.cidr) << c.text;
  }
}

TEST(NameProblem, RefusesBlankLongAndControlCharacterNames) {
  // The refusal messages below give the limit as 63, so longest is exactly at the limit and
  // longest + "a" is one over.
  const std::string longest(kMaxNameLength, 'a');
  // Characters, not bytes: 63 two-byte letters are a name.
  std::string accented;
  // Adding one more letter, accented + "e", makes 64 characters and is refused with the same
  // message as 64 plain letters.
  for (std::size_t i = 0; i < kMaxNameLength; ++i) accented += "\xC3\xA9";
  struct Case {
    std::string name;
    std::string problem;
  };
  for (const Case& c : {
           // Only a name that is blank after trimming counts as missing, so " lab " is accepted. "
           // \t " holds a tab yet is reported as "required", which shows the blank check runs
           // before the control-character check.
           Case{"lab", ""},
           Case{" lab ", ""},
           Case{longest, ""},
           Case{accented, ""},
           Case{"lab \xF0\x9F\x9A\x80", ""},
           Case{"", "name is required"},
           Case{" \t ", "name is required"},
           Case{longest + "a", "name must be at most 63 characters, not 64"},
           Case{accented + "e", "name must be at most 63 characters, not 64"},
           Case{"lab\n", "name must not hold control characters"},
           Case{"a\tb", "name must not hold control characters"},
           Case{std::string("a\0b", 3), "name must not hold control characters"},
           Case{"a\x7F", "name must not hold control characters"},
           Case{"a\xC2\x9B" "31m", "name must not hold control characters"},  // C1 CSI
           Case{"a\xFF", "name must be UTF-8 text"},
       }) {
    EXPECT_EQ(nameProblem(c.name), c.problem) << c.name;
  }
}

// Bodies that are not a JSON object (malformed, an array or empty) are refused with
// INVALID_REQUEST. A bad field is refused with INVALID_ARGUMENT and a message that starts with the
// field's name. An empty radioSourceCidr and a missing coreProfile are accepted.
// coreImplementation is required and compared case-sensitively, and managedAws must be a JSON
// boolean, not the string "true".
TEST(ReadCreateRequest, RefusesWhatTheServiceRefusesNamingTheField) {
  struct Case {
    std::string body;
    std::string code;     // empty: accepted
    std::string message;  // the start of the refusal's message
  };
  // good holds the fields most cases share and is spliced after the name, so each case varies a
  // single field.
  const std::string good = R"("managedAws":true,"coreImplementation":"fivegc","coreProfile":"minimal-sa-lab")";
  for (const Case& c : {
           Case{R"({"name":"lab",)" + good + R"(,"radioSourceCidr":""})", "", ""},
           Case{R"({"name":"lab",)" + good + R"(,"radioSourceCidr":"2001:db8::/48"})", "", ""},
           Case{R"({"name":"lab","managedAws":true,"coreImplementation":"free5gc"})", "", ""},
           Case{R"({"name":"lab",)" + good + R"(,"radioSourceCidr":"hello"})", "INVALID_ARGUMENT", "radioSourceCidr "},
           Case{R"({"name":"lab",)" + good + R"(,"radioSourceCidr":"10.0.0.1"})", "INVALID_ARGUMENT",
                "radioSourceCidr "},
           Case{R"({"name":"lab",)" + good + R"(,"radioSourceCidr":7})", "INVALID_ARGUMENT", "radioSourceCidr "},
           Case{R"({"name":"  ",)" + good + "}", "INVALID_ARGUMENT", "name is required"},
           Case{R"({)" + good + "}", "INVALID_ARGUMENT", "name is required"},
           Case{R"({"name":"lab\u001b[2J",)" + good + "}", "INVALID_ARGUMENT", "name must not hold control"},
           Case{R"({"name":")" + std::string(64, 'x') + R"(",)" + good + "}", "INVALID_ARGUMENT",
                "name must be at most 63"},
           Case{R"({"name":["lab"],)" + good + "}", "INVALID_ARGUMENT", "name must be a string"},
           Case{R"({"name":"lab","managedAws":true,"coreImplementation":"Free5gc"})", "INVALID_ARGUMENT",
                "coreImplementation "},
           Case{R"({"name":"lab","managedAws":true})", "INVALID_ARGUMENT", "coreImplementation "},
           Case{R"({"name":"lab","managedAws":"true","coreImplementation":"fivegc"})", "INVALID_ARGUMENT",
                "managedAws "},
           Case{R"({"name":"lab","managedAws":true,"coreImplementation":"fivegc","coreProfile":1})",
                "INVALID_ARGUMENT", "coreProfile "},
           Case{R"({"name":"lab",)", "INVALID_REQUEST", "request body must be a JSON object"},
           Case{"[]", "INVALID_REQUEST", "request body must be a JSON object"},
           Case{"", "INVALID_REQUEST", "request body must be a JSON object"},
       }) {
    auto read = readCreateRequest(c.body);
    if (c.code.empty()) {
      // error() is only read when the read failed, which is why the message is chosen by the
      // ternary.
      EXPECT_TRUE(read.has_value()) << c.body << ": " << (read ? "" : read.error().body);
      continue;
    }
    // An ASSERT returns from the whole test, so one wrongly accepted case ends the rest of the
    // table.
    ASSERT_FALSE(read.has_value()) << c.body;
    EXPECT_EQ(read.error().status, 400) << c.body;
    // The refusal body must itself parse as JSON; a missing or non-string code or message leaves
    // its pointer null and stops the case below.
    auto reply = core::json::parse(read.error().body);
    ASSERT_TRUE(reply.has_value()) << read.error().body;
    const std::string* code = reply->find("code") ? reply->find("code")->string() : nullptr;
    const std::string* message = reply->find("message") ? reply->find("message")->string() : nullptr;
    ASSERT_TRUE(code != nullptr && message != nullptr) << read.error().body;
    EXPECT_EQ(*code, c.code) << c.body;
    // Only the start of the message is compared, so the field name is fixed while the rest of the
    // wording may vary.
    EXPECT_TRUE(message->starts_with(c.message)) << c.body << ": " << *message;
  }
}

// The unknown key "extra" is ignored rather than refused. The name keeps its surrounding spaces
// because trimming only decides whether it is blank.
TEST(ReadCreateRequest, KeepsTheFieldsAsSent) {
  auto read = readCreateRequest(
      R"({"name":" lab ","managedAws":true,"coreImplementation":"free5gc","coreProfile":"p","radioSourceCidr":"198.51.100.0/24","extra":1})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->name, " lab ");
  EXPECT_EQ(read->coreImplementation, "free5gc");
  EXPECT_EQ(read->coreProfile, "p");
  EXPECT_EQ(read->radioSourceCidr, "198.51.100.0/24");
}

}  // namespace
}  // namespace sim
