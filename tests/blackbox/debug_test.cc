// ZQV_DEBUG=1 as a user runs it: the build first, then one line per HTTP
// exchange on standard error, and never a token, a header value or a body;
// and zqv-sim --version.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/scripted_server.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::ScriptedServer;
using testing_support::Sim;
using testing_support::TempDir;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

/// The lines of `err` that describe exchanges: all "debug: " lines but the first.
std::vector<std::string> exchanges(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& line : lines(err)) {
    if (line.starts_with("debug: ")) out.push_back(line);
  }
  if (!out.empty()) out.erase(out.begin());
  return out;
}

void expectMatch(const std::string& line, const std::string& pattern) {
  EXPECT_TRUE(std::regex_match(line, std::regex(pattern))) << line << "\n  does not match\n" << pattern;
}

std::string quoted(const std::string& text) { return std::regex_replace(text, std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)"); }

RunOptions debugRun(const TempDir& home, const Sim& sim, const std::vector<std::string>& words) {
  RunOptions o = testing_support::signedIn(home, sim, words);
  o.env["ZQV_DEBUG"] = "1";
  return o;
}

TEST(Debug, NamesTheBuildThenOneLinePerExchange) {
  Sim sim({"--seed-deployments", "2"});
  TempDir home;
  const RunResult r = runZqv(debugRun(home, sim, {"deployments"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Name ")) << r.out;

  const std::vector<std::string> err = lines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  expectMatch(err[0], R"(debug: zqv \d+\.\d+\.\d+( \(git [0-9a-zA-Z.-]+\))?, (g\+\+|clang) .+ with lib(std)?c\+\+, \w+ build, libcurl/\d.+)");
  expectMatch(err[1], "debug: GET " + quoted(sim.url()) + R"(/api/v1/deployments 200 \d+ ms [1-9]\d* bytes direct)");
  EXPECT_EQ(r.err.find(Sim::kToken), std::string::npos);

  // Without the switch, or with anything but "1", nothing of it.
  for (const char* value : {"", "0", "yes", " 1"}) {
    RunOptions o = testing_support::signedIn(home, sim, {"deployments"});
    if (*value) o.env["ZQV_DEBUG"] = value;
    const RunResult quiet = runZqv(o);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "") << "ZQV_DEBUG=" << value;
  }
}

TEST(Debug, AFailedExchangeGetsItsLineAndTheErrorStillEndsTheRun) {
  TempDir home;
  Sim sim;
  sim.fault(R"({"path":"/api/v1/deployments","status":503,"times":0})");
  const RunResult refused = runZqv(debugRun(home, sim, {"deployments"}));
  EXPECT_EQ(refused.status, 1);
  const std::vector<std::string> refusedLines = exchanges(refused.err);
  ASSERT_EQ(refusedLines.size(), 1u) << refused.err;
  expectMatch(refusedLines[0], "debug: GET " + quoted(sim.url()) + R"(/api/v1/deployments 503 \d+ ms \d+ bytes direct)");
  EXPECT_TRUE(refused.err.ends_with("\nSIMULATED_FAILURE: simulated failure\n")) << refused.err;

  // Nothing listens on port 1.
  RunOptions o = debugRun(home, sim, {"deployments"});
  o.args[1] = "http://127.0.0.1:1";
  const RunResult unreachable = runZqv(o);
  EXPECT_EQ(unreachable.status, 1);
  const std::vector<std::string> failed = exchanges(unreachable.err);
  ASSERT_EQ(failed.size(), 1u) << unreachable.err;
  expectMatch(failed[0], R"(debug: GET http://127\.0\.0\.1:1/api/v1/deployments failed \d+ ms direct: )"
                         R"(Get "http://127\.0\.0\.1:1/api/v1/deployments": Couldn't connect to server)");
}

// A token travels in the authorization header, a device code in the query of
// the login's polls, and a user may put secrets into --api-url or a proxy
// address: none of them appears in a debug line.
TEST(Debug, ShowsNoTokenHeaderValueOrBody) {
  const std::string planted = "planted-secret-4711";
  Sim sim({"--token", planted, "--auto-approve", "1", "--login-interval", "1"});
  TempDir home;

  RunOptions login = debugRun(home, sim, {"auth", "login"});
  login.env.erase("ZQV_API_TOKEN");
  const RunResult loggedIn = runZqv(login);
  ASSERT_EQ(loggedIn.status, 0) << loggedIn.err;
  const std::vector<std::string> polls = exchanges(loggedIn.err);
  ASSERT_GE(polls.size(), 3u) << loggedIn.err;
  expectMatch(polls[0], R"(debug: POST .*/api/v1/auth/device/start 20\d \d+ ms \d+ bytes direct)");
  expectMatch(polls[1], R"(debug: GET .*/api/v1/auth/device/poll\?deviceCode=\*\*\* 200 \d+ ms \d+ bytes direct)");

  // What the service handed out during the login: the device code and the token.
  const std::string requests = sim.call("GET", "/_sim/requests").body;
  const std::smatch code = [&] {
    std::smatch m;
    std::regex_search(requests, m, std::regex(R"(deviceCode=([^"&\\]+))"));
    return m;
  }();
  ASSERT_FALSE(code.empty()) << requests;
  EXPECT_EQ(loggedIn.err.find(code[1].str()), std::string::npos);
  EXPECT_EQ(loggedIn.err.find("zqv_"), std::string::npos) << "the issued token";
  EXPECT_EQ(loggedIn.err.find("bearer"), std::string::npos);

  RunOptions header = debugRun(home, sim, {"auth", "whoami"});
  header.env["ZQV_API_TOKEN"] = planted;
  const RunResult whoami = runZqv(header);
  ASSERT_EQ(whoami.status, 0) << whoami.err;
  ASSERT_EQ(exchanges(whoami.err).size(), 1u) << whoami.err;
  EXPECT_EQ(whoami.err.find(planted), std::string::npos) << whoami.err;
  EXPECT_EQ(whoami.err.find("owner-demo"), std::string::npos) << "a reply body";

  // In the query of the address given, and in a proxy's address.
  ScriptedServer proxy({"--mode", "json"});
  RunOptions query = debugRun(home, sim, {"deployments"});
  query.args[1] = "http://127.0.0.1:1/?key=" + planted;
  query.env["http_proxy"] = "http://user:" + planted + "@" + proxy.url().substr(std::string("http://").size());
  const RunResult proxied = runZqv(query);
  const std::vector<std::string> through = exchanges(proxied.err);
  ASSERT_EQ(through.size(), 1u) << proxied.err;
  // The request's path goes before the address's query.
  expectMatch(through[0],
              R"(debug: GET http://127\.0\.0\.1:1/api/v1/deployments\?key=\*\*\* \d+ \d+ ms \d+ bytes proxy http://\*\*\*@127\.0\.0\.1:\d+)");
  EXPECT_EQ(through[0].find(planted), std::string::npos);

  // Where no_proxy names the host, the line says so, as the request goes.
  const auto proxiedBefore = proxy.requests().size();
  query.env["no_proxy"] = "localhost, 127.0.0.1";
  const RunResult bypassed = runZqv(query);
  const std::vector<std::string> direct = exchanges(bypassed.err);
  ASSERT_EQ(direct.size(), 1u) << bypassed.err;
  expectMatch(direct[0], R"(debug: GET http://127\.0\.0\.1:1/api/v1/deployments\?key=\*\*\* failed \d+ ms direct: .*)");
  EXPECT_EQ(proxy.requests().size(), proxiedBefore);
}

TEST(SimVersion, PrintsTheVersionAndExits) {
  TempDir home;
  RunOptions o;
  o.env = testing_support::baseEnv(home.path());
  o.closedStdin = true;
  const RunResult r = testing_support::runProgram({testing_support::simPath(), "--version"}, o);
  EXPECT_EQ(r.status, 0);
  expectMatch(r.out, R"(zqv-sim \d+\.\d+\.\d+( \(git [0-9a-zA-Z.-]+\))?\n)");
  EXPECT_EQ(r.err, "");
}

}  // namespace
