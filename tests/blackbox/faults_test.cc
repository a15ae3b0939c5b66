// The built zqv against a service that misbehaves: refused connections, slow,
// failing, malformed, huge and endlessly redirected replies. Every failure
// must end in exit status 1 with one clear line on standard error, nothing on
// standard output, and the configuration and token files untouched.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/harness.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

/// A frozen deployment in the middle of a launch.
const std::string kProvisioning = R"({"id":"dep-prov","name":"lab","provider":"aws-cli","state":"provisioning",
  "serviceStatus":"starting","updatedAt":"2026-03-01T12:00:00.000Z",
  "providerJob":{"status":"running","stage":"installing_core","message":"Installing the core"}})";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

/// A configuration directory holding config.json and a token file, as a
/// login in file mode leaves them; the run reads the token from the file.
struct StoredLogin {
  TempDir home;
  std::string config() const { return home.file("cfg/config.json"); }
  std::string token() const { return home.file("cfg/token"); }

  explicit StoredLogin(const std::string& apiUrl) {
    fs::create_directories(home.file("cfg"));
    chmod(home.file("cfg").c_str(), 0700);
    testing_support::writeFile(config(),
                               "{\n  \"apiUrl\": \"" + apiUrl + "\",\n  \"tokenStorage\": \"file\"\n}\n");
    testing_support::writeFile(token(), std::string(Sim::kToken) + "\n");
    chmod(config().c_str(), 0600);
    chmod(token().c_str(), 0600);
  }

  RunOptions run(std::vector<std::string> words) const {
    RunOptions o;
    o.args = std::move(words);
    o.env = testing_support::baseEnv(home.path());
    o.env["ZQV_CONFIG_DIR"] = home.file("cfg");
    o.closedStdin = true;
    o.timeoutSeconds = 40;  // a hang fails the case instead of the whole suite
    return o;
  }

  struct Snapshot {
    std::string config, token;
    int configMode, tokenMode;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() const {
    return {testing_support::readFile(config()), testing_support::readFile(token()),
            testing_support::fileMode(config()), testing_support::fileMode(token())};
  }
};

struct FaultCase {
  std::string_view name;
  std::vector<std::string> simArgs;  // besides --port 0 --token test-token
  std::string fault;                 // body of POST /_sim/faults ("{SIM}": the sim's URL); empty: none
  std::vector<std::string> words;    // zqv's arguments
  std::string error;                 // the one error line ("{SIM}" as above)
  /// Progress lines of a wait ("<id>: ...") allowed ahead of the error line.
  bool progress = false;
  /// Whether `error` is only the start of the line (the reader's wording
  /// depends on where the reply was cut).
  bool prefix = false;
  /// The service the stored login is for; empty: the simulator. A stored
  /// token goes only to the service that issued it.
  std::string loginURL = {};
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, EndsWithOneClearLineAndLeavesFilesAlone) {
  const FaultCase& c = GetParam();
  Sim sim(c.simArgs);
  sim.insert(kProvisioning);
  if (!c.fault.empty()) {
    std::string fault = c.fault;
    replaceAll(fault, "{SIM}", sim.url());
    const auto reply = sim.call("POST", "/_sim/faults", fault);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  StoredLogin login(c.loginURL.empty() ? sim.url() : c.loginURL);
  const auto before = login.snapshot();

  const RunResult r = runZqv(login.run(c.words));

  std::string error = c.error;
  replaceAll(error, "{SIM}", sim.url());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "") << "half-printed output";
  ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
  const auto errLines = lines(r.err);
  ASSERT_FALSE(errLines.empty());
  if (c.prefix) {
    EXPECT_TRUE(errLines.back().starts_with(error)) << r.err;
  } else {
    EXPECT_EQ(errLines.back(), error) << r.err;
  }
  for (std::size_t i = 0; i + 1 < errLines.size(); ++i) {
    EXPECT_TRUE(c.progress && errLines[i].starts_with("dep-prov: ")) << "extra line on stderr: " << errLines[i];
  }
  EXPECT_TRUE(login.snapshot() == before) << "config.json or token changed";
  // Every request the service saw carried the token from the file.
  auto seen = core::json::parse(sim.call("GET", "/_sim/requests").body);
  ASSERT_TRUE(seen.has_value());
  for (const auto& request : std::get<core::json::Array>(seen->data)) {
    const auto& headers = std::get<core::json::Object>(std::get<core::json::Object>(request.data).at("headers").data);
    ASSERT_TRUE(headers.contains("authorization"));
    EXPECT_EQ(std::get<std::string>(headers.at("authorization").data), "Bearer ***");
    EXPECT_TRUE(std::get<bool>(std::get<core::json::Object>(request.data).at("tokenAccepted").data));
  }
}

// The 5xx faults answer only the request they match, so they are set to repeat.
INSTANTIATE_TEST_SUITE_P(
    Service, FaultMatrix,
    ::testing::Values(
        FaultCase{"ConnectionRefused",
                  {},
                  "",
                  {"--api-url", "http://127.0.0.1:1", "deployments"},
                  "Get \"http://127.0.0.1:1/api/v1/deployments\": Couldn't connect to server",
                  false,
                  false,
                  "http://127.0.0.1:1"},
        FaultCase{"SlowPollOutlastsTimeout",
                  {},
                  R"({"path":"/api/v1/deployments/dep-prov","delayMs":1100,"times":0})",
                  {"--timeout", "1s", "operations", "wait", "dep-prov"},
                  "OPERATION_TIMEOUT: deployment dep-prov remains active; continue with `zqv operations wait dep-prov`",
                  /*progress=*/true},
        FaultCase{"ServerErrorWithJsonBody",
                  {},
                  R"({"status":503,"times":0,"body":{"code":"MAINTENANCE","message":"back at 14:00"}})",
                  {"deployments", "show", "dep-prov"},
                  "MAINTENANCE: back at 14:00"},
        FaultCase{"ServerErrorWithoutBody",
                  {},
                  R"({"status":503,"times":0,"body":""})",
                  {"auth", "whoami"},
                  "unexpected zqv API error (503)"},
        FaultCase{"HtmlErrorPage", {"--fault", "html-error"}, "", {"deployments"}, "unexpected zqv API error (502)"},
        FaultCase{"TruncatedJson",
                  {"--fault", "malformed-json"},
                  "",
                  {"deployments", "show", "dep-prov"},
                  "invalid JSON reply: ",
                  /*progress=*/false,
                  /*prefix=*/true},
        FaultCase{"WrongJsonTypes",
                  {},
                  R"({"status":200,"times":0,"body":{"deployments":"x"}})",
                  {"deployments"},
                  "json: cannot decode \"deployments\": expected an array"},
        FaultCase{"EmptySuccessReply",
                  {},
                  R"({"status":200,"times":0,"body":""})",
                  {"auth", "whoami"},
                  "invalid JSON reply: unexpected end of input"},
        FaultCase{"RedirectLoop",
                  {},
                  R"({"redirect":"{SIM}","times":0})",
                  {"deployments"},
                  "Get \"{SIM}/api/v1/deployments\": stopped after 10 redirects"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply of about 100 MB: read whole (under the 256 MiB limit), decoded, and
// the command ends normally. The peak memory is reported as a test property.
TEST(HugeReply, HundredMegabyteListIsReadWithoutCrashing) {
  Sim sim;
  constexpr std::size_t kPadding = 100u * 1024 * 1024;
  std::string fault = R"({"path":"/api/v1/deployments","status":200,"body":{"deployments":[],"padding":")";
  fault.append(kPadding, 'a');
  fault += R"("}})";
  const auto reply = sim.call("POST", "/_sim/faults", fault);
  ASSERT_EQ(reply.status, 200) << reply.body;
  fault = {};
  StoredLogin login(sim.url());
  const auto before = login.snapshot();

  const RunResult r = runZqv(login.run({"deployments", "--json"}));

  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"deployments\": []"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_TRUE(login.snapshot() == before);
  ::testing::Test::RecordProperty("zqvPeakRssKb", std::to_string(r.maxRssKb));
  std::printf("zqv peak RSS with a 100 MB reply: %ld kB\n", r.maxRssKb);
}

}  // namespace
