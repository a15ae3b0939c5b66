// The built zqv against a scripted service whose replies are hostile JSON:
// nested without end, malformed where the client does not look, broken
// after the first deployments of a list, or holding bytes that are not
// UTF-8. Every such reply ends in a clear error with nothing on standard
// output, or, for text that is merely not UTF-8, in the text read with
// U+FFFD in place of each bad byte.

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/harness.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::TempDir;

/// A service on 127.0.0.1 that answers each GET path with a fixed JSON body.
class ScriptedService {
 public:
  // Registers one catch-all GET handler, binds to a free loopback port, serves on its own thread,
  // and spins until the server is running so that zqv's first request cannot arrive before the
  // listener.
  ScriptedService() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's threads while the test thread may call reply(), so every
      // access to replies_ takes the mutex.
      std::lock_guard lock(mutex_);
      auto it = replies_.find(req.path);
      // The lookup is by exact path; a path nobody scripted gets a 404 with a JSON error body, not
      // an empty reply.
      if (it == replies_.end()) {
        res.status = 404;
        res.set_content(R"({"code":"NOT_FOUND","message":"no such path"})", "application/json");
        return;
      }
      // A scripted body is sent byte for byte, malformed or not, with the default status 200.
      res.set_content(it->second, "application/json");
    });
    // The port is fixed here, before listening starts, so url() is valid as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop(), hence the separate thread.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ScriptedService() {
    // stop() must come first: it is what makes listen_after_bind return, and joining before it
    // would hang.
    server_.stop();
    thread_.join();
  }

  // A later call for the same path replaces the earlier body.
  void reply(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(body);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::string> replies_;
};

// Every case builds a fresh instance, so one case's scripted replies and configuration directory
// never reach the next.
struct Scripted {
  ScriptedService service;
  TempDir home;

  // --api-url goes ahead of the command words so every command in a case talks to this service,
  // and the token comes from ZQV_API_TOKEN, so no stored login is needed.
  RunResult zqv(std::vector<std::string> words) {
    RunOptions o;
    o.args = {"--api-url", service.url()};
    o.args.insert(o.args.end(), words.begin(), words.end());
    o.env = testing_support::baseEnv(home.path());
    o.env["ZQV_CONFIG_DIR"] = home.file("cfg");
    o.env["ZQV_API_TOKEN"] = "tok";
    o.closedStdin = true;
    o.timeoutSeconds = 40;
    return runZqv(o);
  }
};

// Each list case runs through both the table and the --json rendering, since either could print
// rows before the reply has been read whole.
const std::vector<std::vector<std::string>> kListCommands = {{"deployments"}, {"deployments", "--json"}};

/// Exit status 1, nothing on standard output, one line on standard error.
void expectFailure(const RunResult& r, const std::string& error) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  // Comparing the whole of standard error means any extra warning or progress line fails the case.
  EXPECT_EQ(r.err, error + "\n");
}

// `extra` is spliced in just before the closing brace, so it must start with a comma;
// deployment(3) gives id "dep-3" and name "lab-3".
std::string deployment(int i, const std::string& extra = "") {
  return R"({"id":"dep-)" + std::to_string(i) + R"(","name":"lab-)" + std::to_string(i) +
         R"(","region":"us-east-1","lifecycle":{"label":"Ready"},"providerReceipt":{"instanceId":"i-1"})" + extra + "}";
}

// Appends `count` complete deployments, each followed by a comma, then `last` as it stands; `last`
// alone decides whether the array and the object get closed, so listOf(2, "x") ends in "...,x"
// with nothing closed.
std::string listOf(int count, const std::string& last) {
  std::string body = R"({"deployments":[)";
  for (int i = 0; i < count; ++i) body += deployment(i) + ",";
  return body + last;
}

TEST(HostileJson, ListMalformedAfterItsFirstDeploymentsPrintsNothing) {
  // Each body holds 200 good deployments before the fault, so output printed before the whole
  // reply was checked would show up as rows on standard output.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {listOf(200, deployment(200, R"(,"x":[1 2])") + "]}"), "invalid JSON reply: expected ',' or ']'"},
      {listOf(200, deployment(200, R"(,"attachVerified":"yes")") + "]}"),
       R"(json: cannot decode "attachVerified": expected a boolean)"},
      {listOf(200, deployment(200)), "invalid JSON reply: unexpected end of input"},
      {listOf(200, deployment(200) + R"(],"counts":{"total":1)"), "invalid JSON reply: unexpected end of input"},
  };
  for (const auto& [body, error] : cases) {
    for (const auto& words : kListCommands) {
      SCOPED_TRACE(error + " " + words.back());
      Scripted run;
      run.service.reply("/api/v1/deployments", body);
      expectFailure(run.zqv(words), error);
    }
  }
}

TEST(HostileJson, FreeFormFieldNestedHundredThousandLevelsIsAnError) {
  // 200,000 characters of bare arrays, far past the 1000-level limit in the expected error.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string tooDeep = "invalid JSON reply: nesting deeper than 1000 levels";
  // Two free-form keys and one unknown key, so the depth limit must hold whether or not the client
  // decodes the field.
  for (const char* key : {"providerReceipt", "verification", "unknownKey"}) {
    SCOPED_TRACE(key);
    Scripted run;
    // The same deep deployment is scripted for both the single-deployment path and the list, so
    // show and both list commands meet it.
    const std::string d = deployment(1, ",\"" + std::string(key) + "\":" + deep);
    run.service.reply("/api/v1/deployments/dep-1", R"({"deployment":)" + d + "}");
    run.service.reply("/api/v1/deployments", R"({"deployments":[)" + deployment(0) + "," + d + "]}");
    expectFailure(run.zqv({"deployments", "show", "dep-1"}), tooDeep);
    for (const auto& words : kListCommands) expectFailure(run.zqv(words), tooDeep);
  }
}

TEST(HostileJson, FreeFormFieldNestedToTheLimitIsShown) {
  // The reply, the deployment and the receipt's own levels make the limit.
  const int depth = 1000 - 2;
  Scripted run;
  run.service.reply("/api/v1/deployments/dep-1",
                    R"({"deployment":{"id":"dep-1","providerReceipt":)" + std::string(depth, '[') +
                        std::string(depth, ']') + "}}");
  const RunResult r = run.zqv({"deployments", "show", "dep-1", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With two spaces per level, the innermost empty array sits depth + 1 levels in, 1998 spaces for
  // depth 998, on a line of its own.
  const std::string innermost = "\n" + std::string(2 * (depth + 1), ' ') + "[]\n";
  EXPECT_NE(r.out.find(innermost), std::string::npos);
}

TEST(HostileJson, MalformedValuesUnderIgnoredKeysAreErrors) {
  // Syntax errors under keys the client never reads must still fail, so the parse has to check the
  // whole reply rather than only the fields it decodes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("ignored":[1 2])", "expected ',' or ']'"},
      {R"("ignored":tru)", "invalid literal"},
      {R"("ignored":0123)", "invalid number"},
      {R"("ignored":/* note */ 1)", "unexpected character"},
      {R"("ignored":{"a":"unclosed})", "unexpected end of input"},
      {R"("providerReceipt":{"a":[1,]})", "unexpected character"},
  };
  for (const auto& [member, error] : cases) {
    SCOPED_TRACE(member);
    Scripted run;
    run.service.reply("/api/v1/deployments/dep-1", R"({"deployment":{"id":"dep-1",)" + member + "}}");
    run.service.reply("/api/v1/deployments", R"({"deployments":[{"id":"dep-1",)" + member + "}]}");
    expectFailure(run.zqv({"deployments", "show", "dep-1"}), "invalid JSON reply: " + error);
    for (const auto& words : kListCommands) expectFailure(run.zqv(words), "invalid JSON reply: " + error);
  }
}

// Raw bytes that are not valid UTF-8 and lone surrogate escapes must each turn into one U+FFFD, in
// the single view, the table and the log tail.
TEST(HostileJson, TextThatIsNotUtf8ReadsAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  Scripted run;
  const std::string d =
      R"({"id":"dep-1","name":"lab-)" + std::string("\xff") + R"(x","lifecycle":{"label":"Re\ud800ady"}})";
  run.service.reply("/api/v1/deployments/dep-1", R"({"deployment":)" + d + "}");
  run.service.reply("/api/v1/deployments", R"({"deployments":[)" + d + "]}");
  // The log body mixes a raw bad byte with escapes the JSON reader has to decode (the doubled
  // backslashes), so both paths to U+FFFD are tried.
  run.service.reply("/api/v1/deployments/dep-1/logs", "{\"log\":{\"tail\":\"line \xC3(\\udc00\\n\"}}");

  const RunResult show = run.zqv({"deployments", "show", "dep-1"});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("\"name\": \"lab-" + fffd + "x\""), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\"label\": \"Re" + fffd + "ady\""), std::string::npos) << show.out;

  const RunResult table = run.zqv({"deployments"});
  ASSERT_EQ(table.status, 0) << table.err;
  // The row is matched with its padding, so a table that counted the three bytes of U+FFFD as
  // three columns would misalign it and fail the find.
  const std::string row = "\nlab-" + fffd + "x" + std::string(20, ' ') + "Re" + fffd + "ady" + std::string(14, ' ');
  EXPECT_NE(table.out.find(row), std::string::npos) << table.out;

  const RunResult logs = run.zqv({"deployments", "logs", "dep-1"});
  ASSERT_EQ(logs.status, 0) << logs.err;
  // The tail's own escaped newline is printed, followed by one more newline.
  EXPECT_EQ(logs.out, "line " + fffd + "(" + fffd + "\n\n");
}

}  // namespace
