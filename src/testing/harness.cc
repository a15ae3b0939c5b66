#include "testing/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "api/curl_transport.h"
#include "core/json.h"

namespace testing_support {

namespace fs = std::filesystem;

std::string zqvPath() { return ZQV_BIN; }
std::string simPath() { return ZQV_SIM_BIN; }

std::map<std::string, std::string> baseEnv(const std::string& home) {
  return {{"HOME", home},
          {"PATH", "/usr/local/bin:/usr/bin:/bin"},
          {"ZQV_NO_BROWSER", "1"},
          {"ZQV_NO_KEYCHAIN", "1"},
          {"LANG", "C.UTF-8"}};
}

namespace {

/// The null-terminated array of C strings that exec takes, pointing into `words`.
std::vector<char*> cStrings(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& word : words) out.push_back(word.data());
  out.push_back(nullptr);
  return out;
}

void drainInto(int fd, std::string& into, bool& open) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  // A terminal replaces both output pipes: raw mode keeps the bytes as the
  // child wrote them (no "\r" added before line feeds).
  int ptyMaster = -1, ptySlave = -1;
  if (options.terminal) {
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    if (openpty(&ptyMaster, &ptySlave, nullptr, &raw, &size) != 0) throw std::runtime_error("openpty failed");
    fcntl(ptyMaster, F_SETFD, FD_CLOEXEC);
    fcntl(ptySlave, F_SETFD, FD_CLOEXEC);
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp = cStrings(envStrings);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv = cStrings(args);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.closedStdin) {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    } else {
      dup2(inPipe[0], 0);
    }
    if (!options.stdoutPath.empty()) {
      int file = open(options.stdoutPath.c_str(), O_WRONLY);
      if (file < 0) _exit(126);
      dup2(file, 1);
      dup2(errPipe[1], 2);
      setpgid(0, 0);
    } else if (options.terminal) {
      // A session of its own (so also a process group) with the terminal as
      // its controlling one.
      setsid();
      ioctl(ptySlave, TIOCSCTTY, 0);
      dup2(ptySlave, 1);
      dup2(ptySlave, 2);
    } else {
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
      setpgid(0, 0);
    }
    execve(cargv[0], cargv.data(), envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (options.terminal) close(ptySlave);
  // Standard input is small in tests: write it all, then close.
  signal(SIGPIPE, SIG_IGN);
  if (!options.closedStdin && !options.stdinText.empty()) {
    std::size_t written = 0;
    while (written < options.stdinText.size()) {
      ssize_t n = write(inPipe[1], options.stdinText.data() + written, options.stdinText.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  }
  close(inPipe[1]);

  RunResult result;
  const int outFd = options.terminal ? ptyMaster : outPipe[0];
  bool outOpen = options.stdoutPath.empty(), errOpen = !options.terminal;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool killed = false;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    int ready = poll(fds, 2, 200);
    if (ready > 0) {
      // A terminal's master reports EIO once every holder of the slave is gone.
      if (fds[0].revents) drainInto(outFd, result.out, outOpen);
      if (fds[1].revents) drainInto(errPipe[0], result.err, errOpen);
    }
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      killed = true;
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  if (options.terminal) close(ptyMaster);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.maxRssKb = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunOptions signedIn(const TempDir& home, const Sim& sim, const std::vector<std::string>& words, std::string input) {
  RunOptions o;
  o.args = {"--api-url", sim.url()};
  o.args.insert(o.args.end(), words.begin(), words.end());
  o.env = baseEnv(home.path());
  o.env["ZQV_CONFIG_DIR"] = home.file("cfg");
  o.env["ZQV_API_TOKEN"] = Sim::kToken;
  o.stdinText = std::move(input);
  o.closedStdin = o.stdinText.empty();
  return o;
}

RunResult runZqv(const RunOptions& options) {
  std::vector<std::string> argv{zqvPath()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return runProgram(argv, options);
}

RunningZqv::RunningZqv(const RunOptions& options, InterruptAtStart interrupt) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp = cStrings(envStrings);
  std::vector<std::string> args{zqvPath()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> cargv = cStrings(args);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    setpgid(0, 0);
    // An ignored disposition survives exec, as it does for nohup; the test
    // runner's own dispositions (it ignores SIGPIPE) are not passed on.
    signal(SIGINT, interrupt == InterruptAtStart::ignored ? SIG_IGN : SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execve(cargv[0], cargv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  signal(SIGPIPE, SIG_IGN);
  const std::string& input = options.stdinText;
  for (std::size_t written = 0; written < input.size();) {
    ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(inPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

RunningZqv::~RunningZqv() {
  if (!status_ && pid_ > 0) {
    kill(-pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

std::string RunningZqv::readErrUntil(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool open = errFd_ >= 0;
  while (open && err_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{errFd_, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) drainInto(errFd_, err_, open);
  }
  return err_;
}

void RunningZqv::closeErr() {
  if (errFd_ >= 0) close(errFd_);
  errFd_ = -1;
}

bool RunningZqv::running() {
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

RunResult RunningZqv::finish(int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool outOpen = outFd_ >= 0, errOpen = errFd_ >= 0;
  bool killed = false;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}};
    if (poll(fds, 2, 200) > 0) {
      if (fds[0].revents) drainInto(outFd_, out_, outOpen);
      if (fds[1].revents) drainInto(errFd_, err_, errOpen);
    }
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(-pid_, SIGKILL);
      killed = true;
    }
  }
  if (!status_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  RunResult result;
  result.status = *status_;
  result.out = out_;
  result.err = err_;
  return result;
}

ServerProcess startServer(std::vector<std::string> argv, const std::string& errPath, std::chrono::seconds limit,
                          const std::string& name) {
  const int errFd = open(errPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (errFd < 0) throw std::runtime_error("cannot open " + errPath);
  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC)) {
    close(errFd);
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> cargv = cStrings(argv);

  const pid_t pid = fork();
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

  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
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
  const auto nl = line.find('\n');
  if (nl == std::string::npos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error(name + " did not start: " + readFile(errPath));
  }
  return {pid, line.substr(0, nl)};
}

Sim::Sim(std::vector<std::string> extraArgs) {
  logPath_ = temporaryFile("/tmp/zqv-sim-log-XXXXXX");
  std::vector<std::string> args{simPath(), "--port", "0", "--token", kToken};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // Seeding many deployments under the sanitizers on a busy machine takes a
  // while; the limit only keeps a broken simulator from hanging the test.
  ServerProcess started = startServer(std::move(args), logPath_, std::chrono::seconds(90), "zqv-sim");
  pid_ = started.pid;
  url_ = std::move(started.url);
}

Sim::~Sim() {
  stop();
  std::error_code ec;
  fs::remove(logPath_, ec);
}

void Sim::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
}

int Sim::connect() const {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1))));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

Sim::Reply Sim::call(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& token) const {
  // Generous: control calls carry bodies of up to a hundred megabytes, and
  // the limit only keeps a hung simulator from hanging the test.
  static const api::CurlTransport transport(std::chrono::seconds(120));
  api::HttpRequest request;
  request.method = method;
  request.url = url_ + path;
  request.headers.push_back({"accept", "application/json"});
  if (!token.empty()) request.headers.push_back({"authorization", "Bearer " + token});
  if (!body.empty() || method == "POST") {
    request.body = body;
    request.headers.push_back({"content-type", "application/json"});
  }
  auto res = transport.send(request);
  if (!res) throw std::runtime_error("sim call failed: " + res.error().message);
  return {res->status, res->body};
}

std::string Sim::log() const { return readFile(logPath_); }

std::vector<std::string> Sim::requests() const {
  auto parsed = core::json::parse(call("GET", "/_sim/requests").body);
  if (!parsed) throw std::runtime_error("unreadable request log");
  std::vector<std::string> lines;
  for (const core::json::Value& item : std::get<core::json::Array>(parsed->data)) {
    const auto& o = std::get<core::json::Object>(item.data);
    lines.push_back(std::get<std::string>(o.at("method").data) + " " + std::get<std::string>(o.at("path").data));
  }
  return lines;
}

void Sim::insert(const std::string& record) const {
  const Reply reply = call("POST", "/_sim/deployments", record);
  if (reply.status != 200 && reply.status != 201) {
    throw std::runtime_error("record refused: " + std::to_string(reply.status) + " " + reply.body);
  }
}

void Sim::fault(const std::string& rule) const {
  const Reply reply = call("POST", "/_sim/faults", rule);
  if (reply.status != 200) {
    throw std::runtime_error("fault refused: " + std::to_string(reply.status) + " " + reply.body);
  }
}

}  // namespace testing_support
