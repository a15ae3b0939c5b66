/*
 * Starts the scripted server as a child process and reads back what it logged. The constructor
 * first creates the log and stderr files under /tmp, then passes the log path to the script with
 * --log and takes the pid and URL from startServer's result. events() parses the log again on each
 * call, and requests() filters that result. The destructor kills and reaps the child, then deletes
 * both files.
 */
#include "testing/scripted_server.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <variant>

#include "core/json.h"
#include "testing/harness.h"

namespace testing_support {

namespace fs = std::filesystem;

// ZQV_TESTS_DIR is a compile-time macro, so the path points into the source tree and does not
// depend on the working directory.
std::string testsFile(const std::string& relative) { return std::string(ZQV_TESTS_DIR) + "/" + relative; }

ScriptedServer::ScriptedServer(std::vector<std::string> args) {
  logPath_ = temporaryFile("/tmp/zqv-server-log-XXXXXX");
  errPath_ = temporaryFile("/tmp/zqv-server-err-XXXXXX");
  std::vector<std::string> argv{"python3", testsFile("servers/hostile_server.py"), "--log", logPath_};
  argv.insert(argv.end(), args.begin(), args.end());
  // The 30-second limit is how long startServer gets before the server counts as not having come
  // up.
  ServerProcess started = startServer(std::move(argv), errPath_, std::chrono::seconds(30), "the scripted server");
  pid_ = started.pid;
  url_ = std::move(started.url);
}

ScriptedServer::~ScriptedServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Waiting after SIGKILL reaps the child, so no zombie outlives the test; the guard skips both
    // calls when no pid was stored.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  // The error codes are ignored, so a file that is already gone does not throw from the
  // destructor.
  fs::remove(logPath_, ec);
  fs::remove(errPath_, ec);
}

std::string ScriptedServer::hostPort() const { return url_.substr(url_.find("://") + 3); }

std::vector<ServerEvent> ScriptedServer::events() const {
  std::vector<ServerEvent> out;
  // The whole log is read again on every call, so each call returns every event so far, not just
  // new ones.
  const std::string contents = readFile(logPath_);
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    auto value = core::json::parse(std::string_view(contents).substr(start, end - start));
    start = end + 1;
    // Lines that are not JSON objects are skipped rather than failing the whole read.
    if (!value || value->object() == nullptr) continue;
    auto text = [&](const char* key) { return value->text(key); };
    auto number = [&](const char* key) {
      const core::json::Value* member = value->find(key);
      const double* n = member != nullptr ? member->number() : nullptr;
      // A missing or non-numeric member counts as 0, so "conn" and "sent" default to zero.
      return n != nullptr ? *n : 0.0;
    };
    ServerEvent e;
    e.event = text("event");
    e.conn = static_cast<int>(number("conn"));
    e.method = text("method");
    e.target = text("target");
    e.body = text("body");
    e.sent = static_cast<long long>(number("sent"));
    if (const core::json::Value* headers = value->find("headers"); headers != nullptr && headers->object()) {
      for (const auto& [name, v] : *headers->object()) {
        // Header values that are not strings are dropped.
        if (const std::string* s = v.string()) e.headers[name] = *s;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<ServerEvent> ScriptedServer::requests() const {
  std::vector<ServerEvent> out;
  // events() returns a temporary vector, so moving its elements out is allowed.
  for (ServerEvent& e : events()) {
    if (e.event == "request") out.push_back(std::move(e));
  }
  return out;
}

}  // namespace testing_support
