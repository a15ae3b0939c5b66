// Device login and the auth commands against a scripted transport.
#include "cli/auth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fake_environment.h"
#include "testing/fake_transport.h"
#include "testing/harness.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeEnvironment;
using testing_support::FakeTransport;
using testing_support::TempDir;

// Both now() and wallNow() return a default-constructed time point, so the time seen by the code
// under test never moves during a test.
struct FixedClock final : core::Clock {
  std::chrono::steady_clock::time_point now() const override { return {}; }
  std::chrono::system_clock::time_point wallNow() const override { return {}; }
};

/// A string buffer that also keeps what had been flushed at the last sync,
/// so tests can tell whether a dot reached the terminal before the next wait.
class FlushTrackingBuf final : public std::stringbuf {
 public:
  // Snapshot of the whole buffer taken at the last sync; str() still holds everything written, so
  // comparing the two shows what was written but not yet flushed.
  std::string flushed;

 protected:
  // Runs when the ostream over this buffer is flushed; returning 0 reports success, so the stream
  // stays good and the text stays in the buffer for later checks.
  int sync() override {
    flushed = str();
    return 0;
  }
};

/// Records every wait instead of sleeping, with what the caller had flushed
/// and how many requests had been sent when it began.
struct RecordingSleeper final : core::Sleeper {
  // One record per call to sleep, captured at the moment the wait begins.
  struct Wait {
    std::chrono::nanoseconds duration;
    std::size_t requestsBefore;
    std::string flushedBefore;
  };
  // May stay null, in which case requestsBefore is 0; tests that swap in another fake transport
  // must repoint this too, or the counts come from the old one.
  const FakeTransport* transport = nullptr;
  const FlushTrackingBuf* output = nullptr;
  // Mutable because sleep() is a const override and still has to append.
  mutable std::vector<Wait> waits;

  // Returns at once instead of blocking, so polling loops run instantly while each wait's length
  // and its place among the requests stay checkable.
  void sleep(std::chrono::nanoseconds d) const override {
    waits.push_back({d, transport ? transport->requestCount() : 0, output ? output->flushed : ""});
  }
};

// The interval is the last field, so tests can replace the trailing ":0}" with any text. The
// device code holds a space and a plus, which the poll URL must carry as "dev+code%2B1". userCode
// lets a test pass JSON-escaped control characters.
std::string sessionJSON(long interval, const std::string& userCode = "ABCD-EFGH") {
  return R"({"deviceCode":"dev code+1","userCode":")" + userCode +
         R"(","verificationUriComplete":"https://login.example.test/device?user_code=ABCD-EFGH",)"
         R"("expiresAt":"2026-05-01T10:10:00Z","intervalSeconds":)" +
         std::to_string(interval) + "}";
}

// Any poll reply whose status is not exactly "approved" counts as still waiting and prints one
// dot.
constexpr const char* kPending = R"({"status":"pending"})";
constexpr const char* kApproved = R"({"status":"approved","token":{"bearerToken":"zqv_new_token"}})";
constexpr const char* kIdentity =
    R"({"ownerId":"owner-demo","actorId":"actor-demo","email":"dev@example.test","authMethod":"device_code",)"
    R"("scopes":["deployments:read","deployments:write"]})";
// Same identity as kIdentity but with a JSON null email, which text output shows as "-" or the
// owner id and JSON output keeps as null.
constexpr const char* kIdentityNoEmail =
    R"({"ownerId":"owner-demo","actorId":"actor-demo","email":null,"authMethod":"device_code",)"
    R"("scopes":["deployments:read","deployments:write"]})";
// Sent with status 401; deployLoginCheck treats it as a reason to log in, authStatus as an expired
// session, authWhoAmI as an error.
constexpr const char* kRefused = R"({"code":"AUTHENTICATION_REQUIRED","message":"sign in again"})";

// The text printed after a successful start and before any dot; it matches sessionJSON's default
// user code and verification address and must change with them.
const std::string kBlock =
    "Authorize zqv terminal login\n"
    "Open: https://login.example.test/device?user_code=ABCD-EFGH\n"
    "Code: ABCD-EFGH\n"
    "Expires: 2026-05-01T10:10:00Z\n\n";

class AuthTest : public ::testing::Test {
 protected:
  // Members are constructed in declaration order, and ctx is declared after every stream, the
  // clock, sleeper, env and transport it refers to, so its references bind to built objects. The
  // second value of each stream pair is whether it is a terminal; false here keeps service text
  // verbatim.
  AuthTest() : out(&outBuf), ctx{in, {out, false}, {err, false}, clock, sleeper, env, transport} {
    // The token file and config.json end up under the temporary directory, which tokenFile() and
    // the storage checks rely on.
    env.set("ZQV_CONFIG_DIR", dir.path() + "/zqv");
    // These keep the token in a file, which is why the confirmation reads "Token stored in file.",
    // and keep login from starting an opener.
    env.set("ZQV_NO_KEYCHAIN", "1");
    env.set("ZQV_NO_BROWSER", "1");
    // The sleeper reads the fixture's transport and buffer so each wait records how many requests
    // were sent and what was flushed before it.
    sleeper.transport = transport.get();
    sleeper.output = &outBuf;
  }

  /// The fixture's context, sending through `fake` instead.
  cli::Context& withTransport(std::shared_ptr<FakeTransport> fake) {
    // The replacement stays in ctx for the rest of the test, so later calls also use it.
    ctx.transport = std::move(fake);
    return ctx;
  }

  // A stored token is written as the token text followed by one newline.
  std::string tokenFile() const { return dir.path() + "/zqv/token"; }
  bool exists(const std::string& path) const { return std::filesystem::exists(path); }

  TempDir dir;
  FakeEnvironment env;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::istringstream in;
  FlushTrackingBuf outBuf;
  std::ostream out;
  std::ostringstream err;
  FixedClock clock;
  RecordingSleeper sleeper;
  cli::Context ctx;
  // The base URL keeps its trailing slash; requests are expected without a double slash, and
  // config.json stores it as given.
  config::Config cfg{"https://api.example.test/", ""};
  /// The origin of cfg's service, which its stored tokens carry.
  const std::string here = "https://api.example.test";
};

// --- deviceLogin -----------------------------------------------------------

TEST_F(AuthTest, IntervalIsFixedOnceWithTwoSecondsForZeroOrNegative) {
  // Zero and negative offers fall back to 2 seconds; positive ones are used as given.
  struct Case {
    long offered;
    std::chrono::nanoseconds expected;
  };
  // Each case gets its own fake so the request counts start at zero; the replies give one wait
  // before the pending poll and one before the approved poll.
  for (const Case& c : {Case{0, 2s}, Case{-7, 2s}, Case{5, 5s}, Case{1, 1s}}) {
    SCOPED_TRACE(c.offered);
    auto fake = std::make_shared<FakeTransport>();
    sleeper.transport = fake.get();
    sleeper.waits.clear();
    fake->reply(200, sessionJSON(c.offered));
    fake->reply(200, kPending);
    fake->reply(200, kApproved);

    ASSERT_TRUE(cli::deviceLogin(withTransport(fake), cfg, ctx.out).has_value());
    ASSERT_EQ(sleeper.waits.size(), 2u);
    // The interval is read once from the start reply, so every wait of a login has the same
    // length.
    for (const auto& wait : sleeper.waits) EXPECT_EQ(wait.duration, c.expected);
    // The first poll comes only after one full interval.
    EXPECT_EQ(sleeper.waits[0].requestsBefore, 1u);
    // The second wait follows the start and the one pending poll, so two requests came before it.
    EXPECT_EQ(sleeper.waits[1].requestsBefore, 2u);
  }
}

// Every offer of 60 or more waits exactly 60 seconds. The two largest values sit just under and
// far over the number of seconds whose nanosecond count fits in a signed 64-bit integer.
TEST_F(AuthTest, IntervalIsCappedAtOneMinute) {
  for (const std::string offered : {"60", "61", "86400", "9223372036", "9223372036854775807"}) {
    SCOPED_TRACE(offered);
    auto fake = std::make_shared<FakeTransport>();
    sleeper.transport = fake.get();
    sleeper.waits.clear();
    std::string session = sessionJSON(0);
    // rfind hits the interval because it is the last field; the offer is spliced in as raw JSON
    // text.
    session.replace(session.rfind(":0}"), 3, ":" + offered + "}");
    fake->reply(200, session);
    // With the first poll approved there is exactly one wait, the one before that poll.
    fake->reply(200, kApproved);

    ASSERT_TRUE(cli::deviceLogin(withTransport(fake), cfg, ctx.out).has_value());
    ASSERT_EQ(sleeper.waits.size(), 1u);
    EXPECT_EQ(sleeper.waits[0].duration, 60s);
  }
}

// Three polls mean three waits of 3 seconds; each of the two pending replies adds a dot, and the
// approval adds no dot, so the confirmation follows ".." on the same line.
TEST_F(AuthTest, TwoPendingThenApprovedPrintsBlockDotsAndConfirmationOnOneLine) {
  transport->reply(200, sessionJSON(3));
  transport->reply(200, kPending);
  transport->reply(200, kPending);
  transport->reply(200, kApproved);

  auto token = cli::deviceLogin(ctx, cfg, ctx.out);

  ASSERT_TRUE(token.has_value()) << token.error().message;
  EXPECT_EQ(*token, "zqv_new_token");
  EXPECT_EQ(outBuf.str(), kBlock + "..Authenticated. Token stored in file.\n");
  EXPECT_EQ(err.str(), "");
  // Block and every dot are flushed before the next wait.
  ASSERT_EQ(sleeper.waits.size(), 3u);
  // Trace: wait 0 comes after the block only, wait 1 after the first dot, wait 2 after the second,
  // so each piece was flushed before the next wait started.
  EXPECT_EQ(sleeper.waits[0].flushedBefore, kBlock);
  EXPECT_EQ(sleeper.waits[1].flushedBefore, kBlock + ".");
  EXPECT_EQ(sleeper.waits[2].flushedBefore, kBlock + "..");

  EXPECT_EQ(testing_support::readFile(tokenFile()), "zqv_new_token\n");
  // The configuration is written only once the login is approved, as the failed-poll test shows.
  EXPECT_NE(testing_support::readFile(dir.path() + "/zqv/config.json").find("https://api.example.test/"),
            std::string::npos);

  // Start and polls go to the trimmed base URL, without a bearer token.
  auto requests = transport->requests();
  // One start request plus three polls.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  // The trailing slash of the base URL is trimmed before the path is joined.
  EXPECT_EQ(requests[0].url, "https://api.example.test/api/v1/auth/device/start");
  for (const auto& request : requests) {
    EXPECT_FALSE(testing_support::header(request, "authorization").has_value()) << request.url;
  }
  EXPECT_EQ(requests[1].method, "GET");
  // The device code is form-encoded: the space becomes '+' and the literal '+' becomes "%2B".
  EXPECT_EQ(requests[1].url, "https://api.example.test/api/v1/auth/device/poll?deviceCode=dev+code%2B1");
}

TEST_F(AuthTest, AnyStatusOtherThanApprovedKeepsPolling) {
  transport->reply(200, sessionJSON(1));
  // Matching is exact and case-sensitive: "denied", "expired", a capital A, a trailing space and
  // an empty status all count as pending and print five dots in all.
  for (const char* status : {"denied", "expired", "Approved", "approved ", ""}) {
    transport->reply(200, std::string(R"({"status":")") + status + R"("})");
  }
  transport->reply(200, kApproved);

  auto token = cli::deviceLogin(ctx, cfg, ctx.out);

  ASSERT_TRUE(token.has_value()) << token.error().message;
  EXPECT_EQ(outBuf.str(), kBlock + ".....Authenticated. Token stored in file.\n");
}

// A poll error stops the loop at once: two dots are printed with no newline after them, and
// nothing is written.
TEST_F(AuthTest, FailedPollEndsLoginAndStoresNothing) {
  transport->reply(200, sessionJSON(1));
  transport->reply(200, kPending);
  transport->reply(200, kPending);
  // The error message is built as "code: message" from the reply body.
  transport->reply(400, R"({"code":"DEVICE_CODE_EXPIRED","message":"device code expired"})");
  transport->reply(200, kApproved);  // never asked for

  auto token = cli::deviceLogin(ctx, cfg, ctx.out);

  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().message, "DEVICE_CODE_EXPIRED: device code expired");
  EXPECT_EQ(outBuf.str(), kBlock + "..");
  // The queued approval is still unread, so no poll follows a failed one.
  EXPECT_EQ(transport->pending(), 1u);
  EXPECT_FALSE(exists(tokenFile()));
  EXPECT_FALSE(exists(dir.path() + "/zqv/config.json"));
}

// When the start request fails, nothing is printed and no wait happens, because the block and the
// interval both come from the start reply.
TEST_F(AuthTest, FailedStartPrintsNothing) {
  transport->failWith("connection refused");
  auto token = cli::deviceLogin(ctx, cfg, ctx.out);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().message, "connection refused");
  EXPECT_EQ(outBuf.str(), "");
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(AuthTest, ApprovalWithoutTokenIsAnErrorAndStoresNothing) {
  transport->reply(200, sessionJSON(1));
  // The token is trimmed before it is checked, and a blank result counts as no token.
  transport->reply(200, R"({"status":"approved","token":{"bearerToken":"  "}})");
  auto token = cli::deviceLogin(ctx, cfg, ctx.out);
  ASSERT_FALSE(token.has_value());
  // The block was printed before polling; the approval prints no dot, so the output ends at the
  // block.
  EXPECT_EQ(outBuf.str(), kBlock);
  EXPECT_FALSE(exists(tokenFile()));
}

TEST_F(AuthTest, ApprovedTokenThatCouldBreakAHeaderIsRefusedAndNothingStored) {
  // JSON texts of tokens holding something other than visible ASCII (after
  // the surrounding white space is trimmed).
  for (const char* bearer : {R"(tok\r\nX-Evil: 1)", R"(tok\nGET / HTTP/1.1)", R"(tok\u0000x)", R"(t\u00f6k)",
                             R"(tok en)", R"(tok\tx)", R"(tok\u007f)", R"(tok\u2028x)"}) {
    SCOPED_TRACE(bearer);
    auto fake = std::make_shared<FakeTransport>();
    sleeper.transport = fake.get();
    fake->reply(200, sessionJSON(1));
    fake->reply(200, std::string(R"({"status":"approved","token":{"bearerToken":")") + bearer + R"("}})");
    auto token = cli::deviceLogin(withTransport(fake), cfg, ctx.out);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().message,
              "device login approved but the service sent a token with characters a token cannot have; "
              "nothing was stored");
    EXPECT_FALSE(exists(tokenFile()));
    EXPECT_FALSE(exists(dir.path() + "/zqv/config.json"));
  }
  // Surrounding white space is trimmed as before: that token is fine.
  auto fake = std::make_shared<FakeTransport>();
  sleeper.transport = fake.get();
  fake->reply(200, sessionJSON(1));
  // Leading and trailing white space, including CR and LF, is trimmed before the visible-ASCII
  // check, so this token is stored as "zqv_ok".
  fake->reply(200, R"({"status":"approved","token":{"bearerToken":" \r\nzqv_ok\r\n"}})");
  auto token = cli::deviceLogin(withTransport(fake), cfg, ctx.out);
  ASSERT_TRUE(token.has_value()) << token.error().message;
  EXPECT_EQ(*token, "zqv_ok");
  EXPECT_EQ(testing_support::readFile(tokenFile()), "zqv_ok\n");
}

// A directory in place of config.json makes the save after approval fail, and that failure is
// returned instead of a token.
TEST_F(AuthTest, StorageFailureAfterApprovalIsReturned) {
  // config.json is a directory: the file cannot be replaced.
  std::filesystem::create_directories(dir.path() + "/zqv/config.json");
  transport->reply(200, sessionJSON(1));
  transport->reply(200, kApproved);
  auto token = cli::deviceLogin(ctx, cfg, ctx.out);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(outBuf.str(), kBlock);
}

// The directory is checked before the start request, so no block is printed and no request is
// sent.
TEST_F(AuthTest, ADirectoryThatCannotHoldTheTokenFailsBeforeTheLogin) {
  // The configuration directory is a file: nothing can be written under it,
  // and nobody is sent to approve a login whose token would be lost.
  testing_support::writeFile(dir.path() + "/zqv", "not a directory");
  auto token = cli::deviceLogin(ctx, cfg, ctx.out);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(outBuf.str(), "");
  EXPECT_EQ(transport->requestCount(), 0u);
}

TEST_F(AuthTest, ServiceTextIsNeutralisedOnATerminalOnly) {
  // The same text the JSON user code decodes to: an ESC character, "[2J", a newline and "cd".
  const std::string hostile = "AB\x1b[2J\ncd";
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    std::ostringstream prompts;
    auto fake = std::make_shared<FakeTransport>();
    // The login prompts go to whichever stream is passed to deviceLogin, here local.err, whose
    // terminal flag is the case under test.
    cli::Context local{in, {out, false}, {prompts, terminal}, clock, sleeper, env, fake};
    fake->reply(200, sessionJSON(1, "AB\\u001b[2J\\ncd"));
    fake->reply(200, kApproved);
    ASSERT_TRUE(cli::deviceLogin(local, cfg, local.err).has_value());
    const std::string text = prompts.str();
    if (terminal) {
      // On a terminal each control character is written as <U+XXXX> with four hex digits, so no
      // raw ESC reaches the screen; elsewhere the text is written unchanged.
      EXPECT_NE(text.find("Code: AB<U+001B>[2J<U+000A>cd\n"), std::string::npos) << text;
      EXPECT_EQ(text.find('\x1b'), std::string::npos);
    } else {
      EXPECT_NE(text.find("Code: " + hostile + "\n"), std::string::npos) << text;
    }
  }
}

// authLogin writes the block and confirmation on ctx.out, with nothing on the error stream.
TEST_F(AuthTest, AuthLoginWritesOnStandardOutput) {
  transport->reply(200, sessionJSON(1));
  transport->reply(200, kApproved);
  ASSERT_TRUE(cli::authLogin(ctx, cfg).has_value());
  EXPECT_EQ(outBuf.str(), kBlock + "Authenticated. Token stored in file.\n");
  EXPECT_EQ(err.str(), "");
}

// --- deployLoginCheck -------------------------------------------------------

TEST_F(AuthTest, DeployCheckKeepsAnAcceptedToken) {
  // A 200 identity reply means the stored token is accepted and returned unchanged, with nothing
  // printed.
  transport->reply(200, kIdentity);
  auto token = cli::deployLoginCheck(ctx, cfg, "old-token");
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, "old-token");
  EXPECT_EQ(outBuf.str() + err.str(), "");
  EXPECT_EQ(testing_support::header(transport->lastRequest(), "authorization"), "Bearer old-token");
}

// A missing token skips the identity check and logs in at once; a 401 on the check also leads to
// login. Either way the prompts go to the error stream and standard output stays empty.
TEST_F(AuthTest, DeployCheckLogsInOnStandardErrorWhenTokenMissingOrRefused) {
  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing);
    std::ostringstream prompts;
    auto fake = std::make_shared<FakeTransport>();
    cli::Context local{in, {out, false}, {prompts, false}, clock, sleeper, env, fake};
    // Only the stale token is checked first, so only that case needs the 401 queued ahead of the
    // start reply.
    if (!missing) fake->reply(401, kRefused);
    fake->reply(200, sessionJSON(1));
    fake->reply(200, kPending);
    fake->reply(200, kApproved);

    auto token = cli::deployLoginCheck(local, cfg, missing ? "" : "stale");

    ASSERT_TRUE(token.has_value()) << token.error().message;
    EXPECT_EQ(*token, "zqv_new_token");
    EXPECT_EQ(prompts.str(), kBlock + ".Authenticated. Token stored in file.\n");
    EXPECT_EQ(outBuf.str(), "");
  }
}

// Only a refusal leads to login; a 503 is returned as "code: message" after the single identity
// request.
TEST_F(AuthTest, DeployCheckReturnsOtherFailuresWithoutLogin) {
  transport->reply(503, R"({"code":"UNAVAILABLE","message":"try later"})");
  auto token = cli::deployLoginCheck(ctx, cfg, "tok");
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().message, "UNAVAILABLE: try later");
  EXPECT_EQ(transport->requestCount(), 1u);
  EXPECT_EQ(outBuf.str() + err.str(), "");
}

// The token may also be passed as the failed result of a token lookup, which is handled like
// having no token for this service.
TEST_F(AuthTest, DeployCheckTakesAnotherServicesTokenForNone) {
  const core::Result<std::string> elsewhere = core::fail(
      "auth: no token stored for https://api.example.test; sign in with "
      "`zqv auth login --api-url https://api.example.test`");
  // Where nobody can approve a login, the run ends at once with the way in.
  env.set("ZQV_NO_LOGIN", "1");
  // With ZQV_NO_LOGIN set, the lookup failure is returned unchanged and no request is made.
  auto refused = cli::deployLoginCheck(ctx, cfg, elsewhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, elsewhere.error().message);
  EXPECT_EQ(transport->requestCount(), 0u);

  // Otherwise the login signs in to this service, as with no token at all.
  env.unset("ZQV_NO_LOGIN");
  transport->reply(200, sessionJSON(1));
  transport->reply(200, kApproved);
  auto token = cli::deployLoginCheck(ctx, cfg, elsewhere);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "zqv_new_token");
  EXPECT_EQ(err.str(), kBlock + "Authenticated. Token stored in file.\n");
  for (const auto& request : transport->requests()) {
    EXPECT_EQ(testing_support::header(request, "authorization"), std::nullopt) << request.url;
  }
}

// --- authStatus -------------------------------------------------------------

TEST_F(AuthTest, StatusMissingMakesNoRequest) {
  // An empty token makes no request and reports "missing" with a null tokenSource.
  ASSERT_TRUE(cli::authStatus(ctx, cfg, {}, false).has_value());
  EXPECT_EQ(outBuf.str(), "API: https://api.example.test/\nNot authenticated.\n");

  outBuf.str("");
  ASSERT_TRUE(cli::authStatus(ctx, cfg, {}, true).has_value());
  EXPECT_EQ(outBuf.str(),
            "{\n"
            "  \"apiUrl\": \"https://api.example.test/\",\n"
            "  \"authenticated\": false,\n"
            "  \"sessionState\": \"missing\",\n"
            "  \"tokenSource\": null\n"
            "}\n");
  EXPECT_EQ(transport->requestCount(), 0u);
}

TEST_F(AuthTest, StatusValid) {
  transport->reply(200, kIdentity);
  transport->reply(200, kIdentityNoEmail);
  // The triple is token, source and origin; an origin equal to this service's sends the request,
  // and so does an empty one with source "env".
  ASSERT_TRUE(cli::authStatus(ctx, cfg, {"tok", "file", here}, false).has_value());
  ASSERT_TRUE(cli::authStatus(ctx, cfg, {"tok", "env", ""}, true).has_value());
  EXPECT_EQ(outBuf.str(),
            "API: https://api.example.test/\n"
            "Authenticated via file as dev@example.test.\n"
            "{\n"
            "  \"apiUrl\": \"https://api.example.test/\",\n"
            "  \"authenticated\": true,\n"
            "  \"identity\": {\n"
            "    \"ownerId\": \"owner-demo\",\n"
            "    \"actorId\": \"actor-demo\",\n"
            "    \"email\": null,\n"
            "    \"authMethod\": \"device_code\",\n"
            "    \"scopes\": [\n"
            "      \"deployments:read\",\n"
            "      \"deployments:write\"\n"
            "    ]\n"
            "  },\n"
            "  \"sessionState\": \"valid\",\n"
            "  \"tokenSource\": \"env\"\n"
            "}\n");
  // The last request is the JSON call, which sends the token as a bearer header.
  EXPECT_EQ(testing_support::header(transport->lastRequest(), "authorization"), "Bearer tok");
}

// Trace: a null or all-blank email names the owner id, while a real address is printed as given.
TEST_F(AuthTest, StatusNamesOwnerWhenEmailIsAbsentOrBlank) {
  struct Case {
    const char* email;  // JSON text
    const char* expected;
  };
  for (const Case& c : {Case{"null", "owner-demo"}, Case{"\"   \"", "owner-demo"}, Case{"\"a@b.c\"", "a@b.c"}}) {
    SCOPED_TRACE(c.email);
    outBuf.str("");
    transport->reply(200, std::string(R"({"ownerId":"owner-demo","email":)") + c.email + "}");
    ASSERT_TRUE(cli::authStatus(ctx, cfg, {"tok", "keychain", here}, false).has_value());
    EXPECT_EQ(outBuf.str(),
              std::string("API: https://api.example.test/\nAuthenticated via keychain as ") + c.expected + ".\n");
  }
}

// A 401 is a result rather than an error: the text says "Session expired." and the JSON reports
// "expired" with the token's source.
TEST_F(AuthTest, StatusExpiredIsANormalResult) {
  transport->reply(401, kRefused);
  transport->reply(401, kRefused);
  ASSERT_TRUE(cli::authStatus(ctx, cfg, {"tok", "keychain", here}, false).has_value());
  EXPECT_EQ(outBuf.str(), "API: https://api.example.test/\nSession expired.\n");
  outBuf.str("");
  ASSERT_TRUE(cli::authStatus(ctx, cfg, {"tok", "keychain", here}, true).has_value());
  EXPECT_EQ(outBuf.str(),
            "{\n"
            "  \"apiUrl\": \"https://api.example.test/\",\n"
            "  \"authenticated\": false,\n"
            "  \"sessionState\": \"expired\",\n"
            "  \"tokenSource\": \"keychain\"\n"
            "}\n");
}

// Other failures are returned as errors in both modes, and no partial status is printed.
TEST_F(AuthTest, StatusReturnsOtherFailuresAndPrintsNothing) {
  for (bool json : {false, true}) {
    transport->failWith("couldn't connect to server");
    auto status = cli::authStatus(ctx, cfg, {"tok", "file", here}, json);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "couldn't connect to server");
  }
  EXPECT_EQ(outBuf.str(), "");
}

// A token from another origin is not sent; text names where it belongs, while an empty origin with
// source "keychain" names none, and JSON reports it as missing with a null source.
TEST_F(AuthTest, StatusWithAnotherServicesTokenSendsNothingAndSaysWhereItBelongs) {
  ASSERT_TRUE(cli::authStatus(ctx, cfg, {"tok", "file", "http://127.0.0.1:8080"}, false).has_value());
  ASSERT_TRUE(cli::authStatus(ctx, cfg, {"tok", "keychain", ""}, false).has_value());
  ASSERT_TRUE(cli::authStatus(ctx, cfg, {"tok", "file", "http://127.0.0.1:8080"}, true).has_value());
  EXPECT_EQ(outBuf.str(),
            "API: https://api.example.test/\n"
            "Not signed in to https://api.example.test (signed in to http://127.0.0.1:8080)\n"
            "API: https://api.example.test/\n"
            "Not signed in to https://api.example.test\n"
            "{\n"
            "  \"apiUrl\": \"https://api.example.test/\",\n"
            "  \"authenticated\": false,\n"
            "  \"sessionState\": \"missing\",\n"
            "  \"tokenSource\": null\n"
            "}\n");
  EXPECT_EQ(transport->requestCount(), 0u);
}

// --- authWhoAmI -------------------------------------------------------------

TEST_F(AuthTest, WhoAmIText) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // Trace: a null email prints "-", an empty one prints nothing after "Email: ", scopes are joined
  // with ", ", and absent scopes print an empty line.
  const std::vector<Case> cases = {
      {"null email, two scopes", kIdentityNoEmail,
       "Email: -\nOwner: owner-demo\nAuth: device_code\nScopes: deployments:read, deployments:write\n"},
      {"empty email, no scopes", R"({"ownerId":"o","email":"","authMethod":"m","scopes":[]})",
       "Email: \nOwner: o\nAuth: m\nScopes: \n"},
      {"scopes absent", R"({"ownerId":"o","email":"e@x","authMethod":"m"})",
       "Email: e@x\nOwner: o\nAuth: m\nScopes: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outBuf.str("");
    transport->reply(200, c.body);
    // The client is built over the fixture's transport, so replies queued above answer it
    // directly.
    api::Client client("https://api.example.test", "tok", transport);
    ASSERT_TRUE(cli::authWhoAmI(ctx, client, false).has_value());
    EXPECT_EQ(outBuf.str(), c.expected);
  }
}

// JSON output keeps a null email as null instead of the "-" the text form uses.
TEST_F(AuthTest, WhoAmIJSONKeepsNullEmail) {
  transport->reply(200, kIdentityNoEmail);
  api::Client client("https://api.example.test", "tok", transport);
  ASSERT_TRUE(cli::authWhoAmI(ctx, client, true).has_value());
  EXPECT_EQ(outBuf.str(),
            "{\n"
            "  \"ownerId\": \"owner-demo\",\n"
            "  \"actorId\": \"actor-demo\",\n"
            "  \"email\": null,\n"
            "  \"authMethod\": \"device_code\",\n"
            "  \"scopes\": [\n"
            "    \"deployments:read\",\n"
            "    \"deployments:write\"\n"
            "  ]\n"
            "}\n");
}

// Unlike authStatus, whoami returns a 401 as an error and prints nothing.
TEST_F(AuthTest, WhoAmIErrorIsReturned) {
  transport->reply(401, kRefused);
  api::Client client("https://api.example.test", "tok", transport);
  auto status = cli::authWhoAmI(ctx, client, false);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "AUTHENTICATION_REQUIRED: sign in again");
  EXPECT_EQ(outBuf.str(), "");
}

// --- authLogout -------------------------------------------------------------

TEST_F(AuthTest, LogoutRemovesTokenFileAndSucceedsWithNothingStored) {
  transport->reply(200, sessionJSON(1));
  transport->reply(200, kApproved);
  ASSERT_TRUE(cli::deviceLogin(ctx, cfg, ctx.out).has_value());
  ASSERT_TRUE(exists(tokenFile()));

  outBuf.str("");
  // Logging out removes the token file; with no file the second call still succeeds and prints the
  // same line.
  ASSERT_TRUE(cli::authLogout(ctx).has_value());
  EXPECT_FALSE(exists(tokenFile()));
  ASSERT_TRUE(cli::authLogout(ctx).has_value());
  EXPECT_EQ(outBuf.str(), "Logged out.\nLogged out.\n");
}

// --- openBrowser ------------------------------------------------------------

TEST_F(AuthTest, BrowserCommandOnlyForWebAddressesAndNotWhenDisabled) {
  const std::string bin = dir.path() + "/bin";
  std::filesystem::create_directories(bin);
#ifdef __APPLE__
  const std::string opener = bin + "/open";
#else
  const std::string opener = bin + "/xdg-open";
#endif
  testing_support::writeScript(bin, std::filesystem::path(opener).filename(), "exit 0\n");
  env.set("PATH", bin);

  struct Case {
    const char* noBrowser;  // nullptr: unset
    std::string url;
    bool opens;
  };
  // Only a value of exactly "1" disables the opener: "yes", "true" and " 1" still open. Only http
  // and https addresses in any case with a host open; other schemes, a leading '-', an empty host,
  // a space, a control character or an empty address give no command.
  const std::vector<Case> cases = {
      {"1", "https://login.example.test/device?user_code=A", false},
      {"yes", "https://login.example.test/device?user_code=A", true},
      {"true", "http://127.0.0.1:8787/device?user_code=A", true},
      {nullptr, "HTTPS://login.example.test/x", true},
      {" 1", "https://login.example.test/x", true},
      {nullptr, "file:///etc/passwd", false},
      {nullptr, "javascript:alert(1)", false},
      {nullptr, "-https://x", false},
      {nullptr, "https://", false},
      {nullptr, "https://x.test/a b", false},
      {nullptr, "https://x.test/\x1b", false},
      {nullptr, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " / " + (c.noBrowser ? c.noBrowser : "(unset)"));
    if (c.noBrowser) {
      env.set("ZQV_NO_BROWSER", c.noBrowser);
    } else {
      env.unset("ZQV_NO_BROWSER");
    }
    // The command is the opener's full path followed by the address as one argument, or empty when
    // nothing should open.
    auto argv = cli::browserCommand(c.url, env);
    if (c.opens) {
      EXPECT_EQ(argv, (std::vector<std::string>{opener, c.url}));
    } else {
      EXPECT_TRUE(argv.empty());
    }
  }
}

// With no opener on PATH the command is empty, and openBrowser is expected to return without
// launching anything.
TEST_F(AuthTest, NoOpenerOnPathMeansNothingToStart) {
  env.unset("ZQV_NO_BROWSER");
  env.set("PATH", dir.path());
  EXPECT_TRUE(cli::browserCommand("https://login.example.test/", env).empty());
  cli::openBrowser("https://login.example.test/", env);  // must not fail or hang
}

// stringValue maps an absent value to an empty string and returns any other string unchanged,
// spaces included.
TEST(StringValue, AbsentIsEmpty) {
  EXPECT_EQ(cli::stringValue(std::nullopt), "");
  EXPECT_EQ(cli::stringValue(std::string(" a ")), " a ");
}

}  // namespace
