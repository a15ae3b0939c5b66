#pragma once
/// A scripted HTTP server for black-box and transport tests:
/// tests/servers/hostile_server.py run as a child process on a free loopback
/// port, misbehaving as its --mode says, and logging what it saw.

#include <map>
#include <string>
#include <vector>

namespace testing_support {

/// One line of the server's log.
struct ServerEvent {
  std::string event;  // "request", "aborted" or "finished"
  int conn = 0;       // the connection, counted from 1 in the order accepted
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names in lower case
  long long sent = 0;  // body bytes sent ("aborted", "finished")
};

class ScriptedServer {
 public:
  /// Starts the server with these arguments (besides --log); throws when it
  /// does not come up.
  explicit ScriptedServer(std::vector<std::string> args);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  /// "http://127.0.0.1:<port>" (https with --cert).
  const std::string& url() const { return url_; }
  /// "127.0.0.1:<port>".
  std::string hostPort() const;
  std::vector<ServerEvent> events() const;
  /// Only the "request" events.
  std::vector<ServerEvent> requests() const;

 private:
  int pid_ = -1;
  std::string url_;
  std::string logPath_;
  std::string errPath_;
};

/// The path of a file under tests/ in the source tree.
std::string testsFile(const std::string& relative);

}  // namespace testing_support
