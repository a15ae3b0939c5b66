#pragma once
/// Black-box test support: the built zqv run as a process, and zqv-sim (or
/// another server) as a child process on a free loopback port; with the
/// scratch directories and files of scratch.h.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/scratch.h"

namespace testing_support {

/// Paths of the built binaries (set by the build).
std::string zqvPath();
std::string simPath();

struct RunResult {
  int status = -1;  // exit status; 128+signal when killed
  std::string out;
  std::string err;
  /// The child's peak resident set size in kilobytes (from wait4).
  long maxRssKb = 0;
};

struct RunOptions {
  std::vector<std::string> args;
  /// The whole environment of the child (nothing is inherited). Use
  /// baseEnv() for a sensible start.
  std::map<std::string, std::string> env;
  std::string stdinText;      // fed to standard input, then closed
  bool closedStdin = false;   // standard input is /dev/null instead
  int timeoutSeconds = 60;    // the child is killed after this
  /// Standard output and error go to one pseudo-terminal (raw mode, so bytes
  /// arrive as written; 120x40) instead of pipes; their combined output is
  /// returned in `out` and `err` stays empty.
  bool terminal = false;
  /// Standard output opened (write-only) from this path instead of a pipe,
  /// e.g. /dev/full; `out` then stays empty.
  std::string stdoutPath;
};

/// HOME=home, PATH=/usr/bin:/bin, ZQV_NO_BROWSER=1, ZQV_NO_KEYCHAIN=1, LANG=C.UTF-8.
std::map<std::string, std::string> baseEnv(const std::string& home);

class Sim;

/// A signed-in run of zqv against `sim`: "--api-url <sim>" ahead of `words`,
/// the simulator's token in ZQV_API_TOKEN, the configuration under home/cfg,
/// and standard input `input` (closed when empty).
RunOptions signedIn(const TempDir& home, const Sim& sim, const std::vector<std::string>& words,
                    std::string input = "");

/// Runs any program (argv[0] taken as a path) with the options' env and stdin.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options);
/// Runs build/zqv with `options.args`.
RunResult runZqv(const RunOptions& options);

/// How the child finds SIGINT when it starts.
enum class InterruptAtStart { asTerminal, ignored };

/// zqv started in the background with standard output and error on pipes,
/// for tests that act while it runs: read what it has written, close its
/// standard error, signal it. Killed (SIGKILL) and reaped if still running
/// when it goes out of scope.
class RunningZqv {
 public:
  explicit RunningZqv(const RunOptions& options, InterruptAtStart interrupt = InterruptAtStart::asTerminal);
  ~RunningZqv();
  RunningZqv(const RunningZqv&) = delete;
  RunningZqv& operator=(const RunningZqv&) = delete;

  int pid() const { return pid_; }
  /// Reads standard error until `text` has appeared, the stream ends or 30
  /// seconds pass; returns all of standard error read so far.
  std::string readErrUntil(const std::string& text);
  /// Closes our end of its standard error: its later writes there fail.
  void closeErr();
  /// True while the process has not ended.
  bool running();
  /// Reads both streams to their end and reaps the process, killing it after
  /// `timeoutSeconds`; `err` holds everything read from standard error.
  RunResult finish(int timeoutSeconds = 60);

 private:
  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

/// A server run as a child process for a test.
struct ServerProcess {
  int pid = -1;
  std::string url;
};
/// Starts `argv` (argv[0] found on PATH unless it holds a "/") with standard
/// input from /dev/null and standard error into the file `errPath`; the first
/// line it writes on standard output is its base URL. When that line does not
/// come within `limit`, kills it and throws "<name> did not start: " and what
/// it wrote on standard error.
ServerProcess startServer(std::vector<std::string> argv, const std::string& errPath, std::chrono::seconds limit,
                          const std::string& name);

/// zqv-sim as a child process on 127.0.0.1 and a free port; stopped (SIGTERM)
/// when it goes out of scope. Default arguments: --port 0 --token test-token.
class Sim {
 public:
  explicit Sim(std::vector<std::string> extraArgs = {});
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  const std::string& url() const { return url_; }
  static constexpr const char* kToken = "test-token";

  struct Reply {
    long status = 0;
    std::string body;
  };
  /// One HTTP exchange with the simulator (control endpoints under /_sim/ or
  /// the API itself). `token` adds an authorization header when not empty.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& token = "") const;
  /// Everything the simulator wrote on standard error so far.
  std::string log() const;
  /// Ends the simulator now (SIGTERM, then SIGKILL); its address then refuses connections.
  void stop();
  /// "METHOD path" of every API request the simulator received, oldest first.
  std::vector<std::string> requests() const;
  /// Stores a deployment record as given (POST /_sim/deployments); throws
  /// when the simulator refuses it.
  void insert(const std::string& record) const;
  /// Adds a fault rule (POST /_sim/faults); throws when the simulator refuses it.
  void fault(const std::string& rule) const;
  /// A new TCP connection to the simulator's port on 127.0.0.1, for tests
  /// that speak raw HTTP; -1 when it fails. The caller closes it.
  int connect() const;

 private:
  int pid_ = -1;
  std::string url_;
  std::string logPath_;
};

}  // namespace testing_support
