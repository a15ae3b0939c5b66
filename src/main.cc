// zqv: the terminal client. Builds the real dependencies, runs the command
// line and turns the result into an exit status.

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <new>
#include <streambuf>
#include <string>
#include <vector>

#include "api/curl_transport.h"
#include "api/debug_transport.h"
#include "api/transport_settings.h"
#include "cli/context.h"
#include "cli/output_check.h"
#include "cli/run.h"
#include "core/clock.h"
#include "core/descriptors.h"
#include "core/environment.h"
#include "tui/program.h"
#include "tui/terminal/curses_terminal.h"
#include "tui/view.h"
#include "zqv_build_version.h"

namespace {

/// Standard output, buffered, remembering why its first write failed: a
/// reader that has gone (EPIPE) is not told about the way a full disk is.
class StandardOutput final : public std::streambuf {
 public:
  StandardOutput() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  ~StandardOutput() override { sync(); }

  /// The errno of the first write that failed; 0 while none has.
  int failure() const { return failure_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* next = pbase();
    while (next < pptr()) {
      const ssize_t n = ::write(STDOUT_FILENO, next, static_cast<std::size_t>(pptr() - next));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (failure_ == 0) failure_ = n < 0 ? errno : EIO;
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return false;
      }
      next += n;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return true;
  }

  std::array<char, 64 * 1024> buffer_{};
  int failure_ = 0;
};

/// What ZQV_DEBUG=1 writes first: the version, the commit, the compiler and
/// the build, and the HTTP library with its TLS stack.
std::string buildDescription(const api::Transport& transport) {
  std::string text = "zqv " ZQV_VERSION;
  if (*ZQV_GIT_VERSION) text += " (git " ZQV_GIT_VERSION ")";
#if defined(__clang__)
  text += ", clang " __clang_version__;
#elif defined(__GNUC__)
  text += ", g++ " __VERSION__;
#endif
#if defined(_LIBCPP_VERSION)
  text += " with libc++";
#elif defined(__GLIBCXX__)
  text += " with libstdc++";
#endif
  if (*ZQV_BUILD_TYPE) text += ", " ZQV_BUILD_TYPE " build";
  const std::string library = transport.describe();
  if (!library.empty()) text += ", " + library;
  return text;
}

int runMain(int argc, char** argv, StandardOutput& standardOutput) {
  std::vector<std::string> args(argv + 1, argv + argc);
  core::SystemClock clock;
  core::ThreadSleeper sleeper;
  core::ProcessEnvironment env;
  std::ostream out(&standardOutput);
  // A question on standard output reaches the screen before its answer is read.
  std::cin.tie(&out);
  // Cheap to make: the screen is taken only when the interactive view starts.
  tui::CursesTerminal terminal(STDIN_FILENO, STDOUT_FILENO, env.get("TERM"), !env.get("NO_COLOR").empty());

  const api::TransportSettings settings = api::transportSettingsFrom(env);
  std::shared_ptr<const api::Transport> transport = std::make_shared<api::CurlTransport>(settings);
  if (env.get("ZQV_DEBUG") == "1") {
    std::cerr << "debug: " << buildDescription(*transport) << '\n';
    std::cerr.flush();
    transport = std::make_shared<api::DebugTransport>(transport, settings, std::cerr, clock);
  }

  cli::Context ctx{std::cin,
                   {out, isatty(STDOUT_FILENO) == 1},
                   {std::cerr, isatty(STDERR_FILENO) == 1},
                   clock,
                   sleeper,
                   env,
                   transport,
                   // The view, opened with no command words: the command
                   // line and the view meet here and nowhere else.
                   [&terminal](std::shared_ptr<const api::apiClient> client,
                               const std::string& baseURL) -> core::Status {
                     tui::ProgramOptions view;
                     view.service = tui::serviceHost(baseURL);
                     return tui::runInteractive(terminal, std::move(client), view);
                   }};

  auto result = cli::run(args, ctx);
  std::cin.tie(nullptr);
  if (!result) {
    // A reader that has gone (`zqv deployments | head -1`) took what it
    // wanted: the run fails, without a word about it.
    if (cli::isPlainTextLost(result.error()) && standardOutput.failure() == EPIPE) return 1;
    // Error texts can carry the service's words: on a terminal they stay one
    // line and drive nothing. An earlier failed progress line does not keep
    // this one from being tried.
    ctx.err.stream().clear();
    ctx.err << ctx.err.line(result.error().message) << '\n';
    ctx.err.flush();
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  core::holdClosedStandardDescriptors();
  // A reader that goes away (stderr piped into `head -n1`, say) must not end
  // the run in the middle of a wait or a clean-up: writes to it fail instead,
  // and the run decides what a failed write means. Child processes start
  // with the default disposition again (core/process.cc).
  ::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  StandardOutput standardOutput;
  try {
    return runMain(argc, argv, standardOutput);
  } catch (const std::bad_alloc&) {
    // The last resort: requests report memory exhaustion as errors, but
    // anything else may run out too. Written without allocating.
    standardOutput.pubsync();
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}
