#include "testing/scripted_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <variant>

#include "core/json.h"
#include "testing/harness.h"

namespace testing_support {

namespace fs = std::filesystem;

std::string testsFile(const std::string& relative) { return std::string(ZQV_TESTS_DIR) + "/" + relative; }

ScriptedServer::ScriptedServer(std::vector<std::string> args) {
  char logTemplate[] = "/tmp/zqv-server-log-XXXXXX";
  int logFd = mkstemp(logTemplate);
  char errTemplate[] = "/tmp/zqv-server-err-XXXXXX";
  int errFd = mkstemp(errTemplate);
  if (logFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
  close(logFd);
  logPath_ = logTemplate;
  errPath_ = errTemplate;
  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");

  std::vector<std::string> argv{"python3", testsFile("servers/hostile_server.py"), "--log", logPath_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& word : argv) cargv.push_back(word.data());
  cargv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errFd, 2);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errFd);
  pid_ = pid;

  // The first line on standard output is the base URL.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{outPipe[0], POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buf[256];
      ssize_t n = read(outPipe[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(outPipe[0]);
  auto nl = line.find('\n');
  if (nl == std::string::npos) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("the scripted server did not start: " + readFile(errPath_));
  }
  url_ = line.substr(0, nl);
}

ScriptedServer::~ScriptedServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove(logPath_, ec);
  fs::remove(errPath_, ec);
}

std::string ScriptedServer::hostPort() const { return url_.substr(url_.find("://") + 3); }

std::vector<ServerEvent> ScriptedServer::events() const {
  using core::json::Object;
  std::vector<ServerEvent> out;
  const std::string contents = readFile(logPath_);
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    auto value = core::json::parse(std::string_view(contents).substr(start, end - start));
    start = end + 1;
    if (!value || !std::holds_alternative<Object>(value->data)) continue;
    const Object& object = std::get<Object>(value->data);
    auto text = [&](const char* key) {
      auto it = object.find(key);
      return it != object.end() && std::holds_alternative<std::string>(it->second.data)
                 ? std::get<std::string>(it->second.data)
                 : std::string();
    };
    auto number = [&](const char* key) {
      auto it = object.find(key);
      return it != object.end() && std::holds_alternative<double>(it->second.data) ? std::get<double>(it->second.data)
                                                                                    : 0.0;
    };
    ServerEvent e;
    e.event = text("event");
    e.conn = static_cast<int>(number("conn"));
    e.method = text("method");
    e.target = text("target");
    e.body = text("body");
    e.sent = static_cast<long long>(number("sent"));
    if (auto it = object.find("headers"); it != object.end() && std::holds_alternative<Object>(it->second.data)) {
      for (const auto& [name, v] : std::get<Object>(it->second.data)) {
        if (std::holds_alternative<std::string>(v.data)) e.headers[name] = std::get<std::string>(v.data);
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<ServerEvent> ScriptedServer::requests() const {
  std::vector<ServerEvent> out;
  for (ServerEvent& e : events()) {
    if (e.event == "request") out.push_back(std::move(e));
  }
  return out;
}

}  // namespace testing_support
