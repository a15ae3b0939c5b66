// The run sequence as a whole: the stored token's check before anything is
// sent, and the one check of standard output after every command.
#include "cli/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "ops/session.h"
#include "testing/fake_clock.h"
#include "testing/fake_environment.h"
#include "testing/fake_transport.h"
#include "testing/harness.h"

namespace {

using testing_support::FakeEnvironment;
using testing_support::FakeTransport;

/// A stream buffer that refuses every byte, as a full disk or a closed pipe does.
class RefusingBuf final : public std::streambuf {
 protected:
  // Returning eof from overflow and 0 from xsputn makes every write fail, so an ostream over this
  // buffer sets badbit.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

constexpr const char* kIdentity =
    R"({"ownerId":"owner-demo","actorId":"actor-demo","email":"dev@example.test","authMethod":"device_code",)"
    R"("scopes":[]})";
// An empty deployment list lets the list commands succeed up to the point where they write.
constexpr const char* kList = R"({"deployments":[],"updatedAt":"","counts":{"active":0,"stopped":0,"total":0}})";

struct RunTest : ::testing::Test {
  testing_support::TempDir dir;
  FakeEnvironment env;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::istringstream in;
  std::ostringstream out, err;
  testing_support::FakeClock clock;
  cli::Context ctx{in, {out, false}, {err, false}, clock, clock, env, transport};

  RunTest() {
    // The config directory sits inside the temporary directory, so the token file checked below is
    // dir/cfg/token.
    env.set("ZQV_CONFIG_DIR", dir.path() + "/cfg");
    env.set("ZQV_NO_KEYCHAIN", "1");
    env.set("ZQV_NO_BROWSER", "1");
  }

  core::Status run(std::vector<std::string> args) {
    // Every run names the same service that the stored config.json names.
    args.insert(args.begin(), {"--api-url", "https://api.example.test"});
    return cli::run(args, ctx);
  }
};

TEST_F(RunTest, TokenThatCouldBreakAHeaderFailsEveryCommandThatSendsItBeforeSending) {
  struct Source {
    std::string name;
    std::function<void()> store;
    std::string message;
  };
  const std::string file = dir.path() + "/cfg/token";
  const Source sources[] = {
      {"env", [&] { env.set("ZQV_API_TOKEN", "  secret-1\r\nX-Evil: 1\n"); },
       "auth: ZQV_API_TOKEN holds characters a token cannot have (only visible ASCII is allowed); "
       "set it to the token alone or unset it"},
      {"file",
       [&] {
         // The environment token is removed so that the file's token is the one read.
         env.unset("ZQV_API_TOKEN");
         std::filesystem::create_directories(dir.path() + "/cfg");
         // As a login for this service leaves it (config.json names the service).
         testing_support::writeFile(dir.path() + "/cfg/config.json", R"({"apiUrl": "https://api.example.test"})");
         testing_support::writeFile(file, "secret-1\r\nX-Evil: 1\n");
       },
       "auth: the token file " + file +
           " holds characters a token cannot have (only visible ASCII is allowed); run `zqv auth login` again"},
  };
  // These include an unknown command and no command at all; both fail on the token as well.
  const std::vector<std::vector<std::string>> commands = {
      {"deployments"}, {"auth", "status"}, {"auth", "status", "--json"}, {"auth", "whoami"},
      {"deploy", "--name", "lab", "--yes"}, {"operations", "wait", "dep-1"}, {"nosuch"}, {}};
  for (const Source& source : sources) {
    source.store();
    for (const auto& words : commands) {
      SCOPED_TRACE(source.name + " " + testing::PrintToString(words));
      // Output is reset for each command but the request count is not, so a final zero means no
      // command sent anything.
      out.str("");
      err.str("");
      const core::Status result = run(words);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, source.message);
      // No message may carry the token itself.
      EXPECT_EQ(result.error().message.find("secret-1"), std::string::npos);
      EXPECT_EQ(out.str(), "");
      EXPECT_EQ(transport->requestCount(), 0u);
    }
  }
}

TEST_F(RunTest, SendableTokenSaysWhereTheTokenCameFromAndNeverShowsIt) {
  struct Case {
    config::StoredToken stored;
    std::string message;  // empty: the token passes
  };
  // Visible ASCII such as -._~+/= passes, and so does an empty token. An escape, a non-ASCII
  // letter or a space fails, with a message naming where the token came from: the keychain, the
  // token file's path, or ZQV_API_TOKEN.
  const Case cases[] = {
      {{"zqv_Ab9-._~+/=", "file", ""}, ""},
      {{"", "", ""}, ""},
      {{"secret\x1b[2J", "keychain", ""},
       "auth: the token in the keychain holds characters a token cannot have (only visible ASCII is allowed); "
       "run `zqv auth login` again"},
      {{"secret\xC3\xA9", "file", ""},
       "auth: the token file " + dir.path() + "/cfg/token" +
           " holds characters a token cannot have (only visible ASCII is allowed); run `zqv auth login` again"},
      {{"secret one", "env", ""},
       "auth: ZQV_API_TOKEN holds characters a token cannot have (only visible ASCII is allowed); "
       "set it to the token alone or unset it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.Source);
    const core::Result<std::string> got = ops::sendableToken(c.stored, env);
    if (c.message.empty()) {
      ASSERT_TRUE(got);
      // A passing token is returned exactly as stored.
      EXPECT_EQ(*got, c.stored.Token);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

TEST_F(RunTest, CommandsThatSendNoTokenRunWithABrokenOne) {
  // help and auth logout both succeed with this token and send nothing.
  env.set("ZQV_API_TOKEN", "secret\x01");
  ASSERT_TRUE(run({"help"}));
  EXPECT_TRUE(out.str().starts_with("zqv terminal\n"));
  ASSERT_TRUE(run({"auth", "logout"}));
  EXPECT_EQ(transport->requestCount(), 0u);
}

TEST_F(RunTest, AFailedWriteOnStandardOutputFailsEveryCommand) {
  env.set("ZQV_API_TOKEN", "tok");
  RefusingBuf refusing;
  std::ostream failing(&refusing);
  cli::Context broken{in, {failing, false}, {err, false}, clock, clock, env, transport};
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> replies;
    std::string message;
  };
  // Each command that writes to standard output fails with the write error, even after its work
  // succeeds. An unknown command ends with its own error instead.
  const Case cases[] = {
      {{"help"}, {}, "write error: standard output"},
      {{"auth", "logout"}, {}, "write error: standard output"},
      {{"auth", "status"}, {kIdentity}, "write error: standard output"},
      {{"auth", "whoami"}, {kIdentity}, "write error: standard output"},
      {{"deployments"}, {kList}, "write error: standard output"},
      {{"deployments", "--json"}, {kList}, "write error: standard output"},
      // A command's own failure is the one line it ends with.
      {{"nosuch"}, {}, "unknown command: nosuch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // Replies are queued only for commands that read from the service.
    for (const std::string& reply : c.replies) transport->reply(200, reply);
    std::vector<std::string> args{"--api-url", "https://api.example.test"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const core::Status result = cli::run(args, broken);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    // clear() lifts badbit so the next case starts with a stream that can fail again; the buffer
    // keeps refusing.
    failing.clear();
  }
}

TEST_F(RunTest, AFailedWriteOnStandardErrorChangesNothingOfTheWork) {
  env.set("ZQV_API_TOKEN", "tok");
  RefusingBuf refusing;
  std::ostream failing(&refusing);
  // Here only standard error refuses writes.
  cli::Context quiet{in, {out, false}, {failing, false}, clock, clock, env, transport};
  const std::string launching = R"({"deployment":{"id":"dep-1","updatedAt":"2026-03-01T12:00:00Z",)"
                                R"("providerJob":{"status":"running","stage":"installing_core"}}})";
  const std::string ready = R"({"deployment":{"id":"dep-1","updatedAt":"2026-03-01T12:05:00Z",)"
                            R"("state":"provider_infrastructure_ready"}})";
  transport->reply(200, launching);  // the read that picks the wait
  transport->reply(200, ready);      // the first poll, after a progress line that goes nowhere
  transport->reply(200, ready);      // the receipt's refresh
  // The wait and the receipt still succeed, although the progress line could not be written.
  ASSERT_TRUE(cli::run({"--api-url", "https://api.example.test", "operations", "wait", "dep-1"}, quiet));
  EXPECT_NE(out.str().find(R"("continueCommand": "zqv operations wait dep-1")"), std::string::npos) << out.str();
  // All three replies were used, so the lost progress line skipped no step.
  EXPECT_EQ(transport->pending(), 0u);
}

}  // namespace
