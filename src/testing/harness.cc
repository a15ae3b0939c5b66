/*
 * Starts child processes for black-box tests. runProgram and runZqv run a program to completion
 * over pipes or a pseudo-terminal; RunningZqv keeps zqv running in the background for later reads
 * and signals; startServer launches a server whose first output line is its URL, and Sim builds on
 * it. Each launcher builds its C argument arrays before fork, so the child does little more than
 * rewire descriptors, set its group and signals, and exec. Output is collected with
 * core::pumpStreams against a deadline: when the deadline passes, the child's process group is
 * killed and the rest of its output is still drained.
 */
#include "testing/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "api/curl_transport.h"
#include "core/json.h"
#include "core/process.h"
#include "testing/os.h"

namespace testing_support {

namespace fs = std::filesystem;

std::string zqvPath() { return ZQV_BIN; }
std::string simPath() { return ZQV_SIM_BIN; }

// PATH also lists /usr/local/bin, ahead of /usr/bin and /bin.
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
  // The pointers stay valid only while `words` lives and is not resized, so callers keep the
  // strings alive until execve.
  std::vector<char*> out;
  for (std::string& word : words) out.push_back(word.data());
  out.push_back(nullptr);
  return out;
}

// Reads at most 64 KiB per call. End of stream or a hard error marks the stream closed; EINTR and
// EAGAIN leave it open so the caller can try again.
void drainInto(int fd, std::string& into, bool& open) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

core::Pipe pipeOrThrow() {
  core::Pipe pipe;
  if (!core::makePipe(pipe)) throw std::runtime_error("pipe failed");
  return pipe;
}

// A normal exit gives its own code; a death by signal gives 128 plus the signal number, e.g.
// SIGKILL (9) gives 137.
int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

// The environment and argument arrays are built before fork, and the descriptor limit is read
// before fork, so the child only duplicates descriptors and execs.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  core::Pipe in = pipeOrThrow(), out = pipeOrThrow(), err = pipeOrThrow();
  // A terminal replaces both output pipes.
  TerminalPair terminal;
  if (options.terminal) terminal = openTerminal(40, 120);
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp = cStrings(envStrings);
  // Copied because cStrings needs writable strings.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv = cStrings(args);
  const int limit = core::descriptorLimit();

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // With closedStdin the input pipe stays unused, and nothing is fed to it.
    if (options.closedStdin) {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    } else {
      dup2(in.read.get(), 0);
    }
    // Opened without O_CREAT, so the path must already exist; a failed open ends the child with
    // status 126, set apart from 127 for a failed exec.
    if (!options.stdoutPath.empty()) {
      int file = open(options.stdoutPath.c_str(), O_WRONLY);
      if (file < 0) _exit(126);
      dup2(file, 1);
      dup2(err.write.get(), 2);
      // Being the leader of its own process group lets the parent's kill(-pid, ...) reach the
      // child and its descendants.
      setpgid(0, 0);
    } else if (options.terminal) {
      // A session of its own (so also a process group) with the terminal as
      // its controlling one.
      setsid();
      // TIOCSCTTY can make the slave the controlling terminal only after setsid has made the child
      // a session leader.
      ioctl(terminal.slave, TIOCSCTTY, 0);
      dup2(terminal.slave, 1);
      dup2(terminal.slave, 2);
    } else {
      dup2(out.write.get(), 1);
      dup2(err.write.get(), 2);
      setpgid(0, 0);
    }
    core::closeInheritedDescriptors(limit);
    execve(cargv[0], cargv.data(), envp.data());
    // Reached only when execve fails. _exit skips the parent's exit handlers and stdio buffers
    // that the child inherited.
    _exit(127);
  }
  // The parent drops the child's ends; without closing the write ends, reads would never see end
  // of stream after the child exits.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (options.terminal) {
    close(terminal.slave);
    // The master becomes the output read end, so everything written to the terminal lands in
    // result.out.
    out.read = core::UniqueFd(terminal.master);
  }
  // No pipe is read for an output that goes elsewhere: a file for standard output, or the terminal
  // for standard error, which leaves result.err empty.
  if (!options.stdoutPath.empty()) out.read.reset();
  if (options.terminal) err.read.reset();
  // The test program writes to pipes and sockets whose readers may be gone.
  signal(SIGPIPE, SIG_IGN);

  // Standard input fed while both outputs are read; past the time limit the
  // child's group is killed and what it wrote so far is still collected.
  RunResult result;
  const core::Drain drains[] = {{out.read, result.out}, {err.read, result.err}};
  const std::string input = options.closedStdin ? std::string() : options.stdinText;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  // The second pump has no deadline and runs until the killed group's descriptors close.
  if (core::pumpStreams(in.write, input, drains, deadline).deadlinePassed) {
    kill(-pid, SIGKILL);
    core::pumpStreams(in.write, "", drains);
  }
  int status = 0;
  rusage usage{};
  // Retried on EINTR. wait4 also fills the resource usage that the peak memory size comes from.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.maxRssKb = peakResidentKb(usage);
  result.status = exitStatusOf(status);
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
  // Empty input means standard input is /dev/null rather than a pipe closed at once.
  o.closedStdin = o.stdinText.empty();
  return o;
}

RunResult runZqv(const RunOptions& options) {
  std::vector<std::string> argv{zqvPath()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return runProgram(argv, options);
}

// Unlike runProgram, this ignores timeoutSeconds, terminal, stdoutPath and closedStdin.
RunningZqv::RunningZqv(const RunOptions& options, InterruptAtStart interrupt) {
  core::Pipe in = pipeOrThrow(), out = pipeOrThrow(), err = pipeOrThrow();
  const int limit = core::descriptorLimit();
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp = cStrings(envStrings);
  std::vector<std::string> args{zqvPath()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> cargv = cStrings(args);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in.read.get(), 0);
    dup2(out.write.get(), 1);
    dup2(err.write.get(), 2);
    setpgid(0, 0);
    core::closeInheritedDescriptors(limit);
    // An ignored disposition survives exec, as it does for nohup; the test
    // runner's own dispositions (it ignores SIGPIPE) are not passed on.
    signal(SIGINT, interrupt == InterruptAtStart::ignored ? SIG_IGN : SIG_DFL);
    // The parent ignores SIGPIPE, and an ignored disposition would survive exec, so the child gets
    // the default back.
    signal(SIGPIPE, SIG_DFL);
    execve(cargv[0], cargv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  in.read.reset();
  out.write.reset();
  err.write.reset();
  signal(SIGPIPE, SIG_IGN);
  // Standard input is small in tests: fed whole, then closed.
  core::pumpStreams(in.write, options.stdinText, {});
  // The raw descriptors are closed by the destructor, by closeErr, or by finish, which takes them
  // over.
  outFd_ = out.read.release();
  errFd_ = err.read.release();
}

// Kills only while no exit status has been recorded; a process already reaped by running or finish
// is left alone.
RunningZqv::~RunningZqv() {
  if (!status_ && pid_ > 0) {
    kill(-pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

// Polls in 100 ms slices. err_ keeps everything read, so text found on an earlier call counts
// again, and finish returns it too.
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
  // Set to -1 so the destructor and finish do not close it again.
  errFd_ = -1;
}

bool RunningZqv::running() {
  if (status_) return false;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs; the status is cached because a reaped
  // pid cannot be waited for twice.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  status_ = exitStatusOf(status);
  return false;
}

RunResult RunningZqv::finish(int timeoutSeconds) {
  // The descriptors move into UniqueFd and close when finish returns, so a second call has nothing
  // left to read; out_ and err_ keep what was read.
  core::UniqueFd out(std::exchange(outFd_, -1)), err(std::exchange(errFd_, -1)), noInput;
  const core::Drain drains[] = {{out, out_}, {err, err_}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  if (core::pumpStreams(noInput, "", drains, deadline).deadlinePassed) {
    kill(-pid_, SIGKILL);
    core::pumpStreams(noInput, "", drains);
  }
  // Skipped when running() has already reaped the child.
  if (!status_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = exitStatusOf(status);
  }
  RunResult result;
  result.status = *status_;
  result.out = out_;
  result.err = err_;
  return result;
}

ServerProcess startServer(std::vector<std::string> argv, const std::string& errPath, std::chrono::seconds limit,
                          const std::string& name) {
  // No O_CREAT, so errPath must already exist. dup2 onto descriptor 2 gives a copy without
  // close-on-exec, so the server still inherits it.
  const int errFd = open(errPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (errFd < 0) throw std::runtime_error("cannot open " + errPath);
  core::Pipe out;
  if (!core::makePipe(out)) {
    close(errFd);
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> cargv = cStrings(argv);
  const int descriptors = core::descriptorLimit();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out.write.get(), 1);
    dup2(errFd, 2);
    core::closeInheritedDescriptors(descriptors);
    // execvp searches PATH. No setpgid here, so the kills below reach only this process.
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  out.write.reset();
  close(errFd);

  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Reads in 100 ms polls until a line feed arrives or the limit passes; end of stream or a read
  // error ends it early.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out.read.get(), POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buf[256];
      ssize_t n = read(out.read.get(), buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Once this end is closed, the server's later writes to standard output find no reader.
  out.read.reset();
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
  // Port 0 lets the simulator take a free port, which it reports in its first line.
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

// SIGTERM, then up to 50 polls 20 ms apart (about one second), then SIGKILL and a blocking wait.
// pid_ = -1 makes later calls and the destructor do nothing.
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
  // A POST always carries a content type, even with an empty body.
  if (!body.empty() || method == "POST") {
    request.body = body;
    request.headers.push_back({"content-type", "application/json"});
  }
  auto res = transport.send(request);
  // Only transport failures throw; HTTP error statuses come back in the Reply.
  if (!res) throw std::runtime_error("sim call failed: " + res.error().message);
  return {res->status, res->body};
}

std::string Sim::log() const { return readFile(logPath_); }

std::vector<std::string> Sim::requests() const {
  auto parsed = core::json::parse(call("GET", "/_sim/requests").body);
  if (!parsed || parsed->array() == nullptr) throw std::runtime_error("unreadable request log");
  std::vector<std::string> lines;
  // Each entry of the JSON array becomes its "method" and "path" joined by one space.
  for (const core::json::Value& item : *parsed->array()) lines.push_back(item.text("method") + " " + item.text("path"));
  return lines;
}

void Sim::insert(const std::string& record) const {
  const Reply reply = call("POST", "/_sim/deployments", record);
  // Both 200 and 201 count as accepted; fault below accepts only 200.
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
