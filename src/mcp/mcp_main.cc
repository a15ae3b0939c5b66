// zqv-mcp: zqv's operations as Model Context Protocol tools over stdio. Builds
// the real dependencies, reads standard input line by line and hands the
// lines to the server until the input ends.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "api/curl_transport.h"
#include "api/transport_settings.h"
#include "core/clock.h"
#include "core/descriptors.h"
#include "core/environment.h"
#include "mcp/fd_writer.h"
#include "mcp/line_reader.h"
#include "mcp/request_state.h"
#include "mcp/server.h"
#include "mcp/tool_table.h"
#include "mcp/tools.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: zqv-mcp [--read-only | --yes] [--no-destroy] [--api-url URL]\n"
    "\n"
    "Serves zqv's deployments as Model Context Protocol tools on standard input and\n"
    "output, for an agent's client to start. It signs in with zqv's own token\n"
    "(ZQV_API_TOKEN, the keychain or the token file); run `zqv auth login` first.\n"
    "\n"
    "  --read-only    list, show and wait only; nothing can be changed\n"
    "  --yes          changes go ahead without asking the user (default: ask)\n"
    "  --no-destroy   no destroy tool, and no destroying clean-up\n"
    "  --api-url URL  the service's base URL instead of the configured one\n"
    "  -h, --help     this text\n"
    "  --version      the version\n";

struct Settings {
  mcp::Mode mode;
  std::string apiURL;
  bool help = false;
  bool version = false;
};

/// The command line; an error text for a bad one.
std::variant<Settings, std::string> parseArguments(const std::vector<std::string>& args) {
  Settings s;
  bool readOnly = false;
  bool yes = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--read-only") {
      readOnly = true;
    } else if (a == "--yes") {
      yes = true;
    } else if (a == "--no-destroy") {
      s.mode.noDestroy = true;
    } else if (a == "--api-url") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return std::string("--api-url requires a URL");
      s.apiURL = args[++i];
    } else if (a.starts_with("--api-url=")) {
      s.apiURL = a.substr(10);
      if (s.apiURL.empty()) return std::string("--api-url requires a URL");
    } else if (a == "-h" || a == "--help") {
      s.help = true;
    } else if (a == "--version") {
      s.version = true;
    } else {
      return "unknown option: " + a;
    }
  }
  if (readOnly && yes) return std::string("--read-only and --yes cannot be used together");
  s.mode.access = readOnly ? mcp::Access::readOnly : yes ? mcp::Access::yes : mcp::Access::ask;
  return s;
}

/// Protocol lines go to a private copy of standard output; descriptor 1
/// itself then points at standard error, so that nothing else written there
/// (by us or by a library) can ever break into the protocol.
int takeProtocolOutput() {
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return -1;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return -1;
  return fd;
}

int run(const std::vector<std::string>& args) {
  auto parsed = parseArguments(args);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "zqv-mcp: " << *error << "\n" << kUsage;
    return 2;
  }
  const Settings& settings = std::get<Settings>(parsed);
  if (settings.help) {
    std::cout << kUsage;
    return 0;
  }
  if (settings.version) {
    std::cout << "zqv-mcp " << ZQV_MCP_VERSION << '\n';
    return 0;
  }

  const int protocolFd = takeProtocolOutput();
  if (protocolFd < 0) {
    std::cerr << "zqv-mcp: cannot set up standard output\n";
    return 1;
  }
  auto codec = mcp::RequestStateCodec::withRandomKey();
  auto table = mcp::ToolTable::forMode(settings.mode);
  if (!codec || !table) {
    std::cerr << "zqv-mcp: " << (codec ? table.error().message : codec.error().message) << '\n';
    return 1;
  }

  core::SystemClock clock;
  core::ThreadSleeper sleeper;
  core::ProcessEnvironment env;
  mcp::ServiceTools tools(mcp::ToolServices{env, clock, sleeper,
                                            std::make_shared<api::CurlTransport>(api::transportSettingsFrom(env)),
                                            settings.apiURL, settings.mode});
  mcp::FdWriter writer(protocolFd);
  bool ended = false;
  {
    mcp::Server server(mcp::ServerSettings{settings.mode, ZQV_MCP_VERSION}, *table, tools, *codec, writer);
    mcp::LineReader reader(STDIN_FILENO);
    for (;;) {
      // While the client leaves 16 MiB of replies unread, no request is
      // taken; only the end of input is watched for, through a small
      // read-ahead.
      bool open = true;
      while (open && !writer.waitForRoom(std::chrono::milliseconds(50))) {
        open = reader.readAhead(std::size_t{64} * 1024);
      }
      if (!open) break;
      auto line = reader.next();
      if (!line) break;
      server.receive(*line);
    }
    // The end of input cancels everything; a call stuck in a request is
    // not waited for, nor a client that reads no more.
    ended = server.finish(std::chrono::milliseconds(700));
    const bool written = writer.drain(std::chrono::milliseconds(200));
    if (!ended || !written) std::_Exit(0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  core::holdClosedStandardDescriptors();
  // A client that goes away must not end us in the middle of a change:
  // writes fail instead.
  ::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    std::fputs("zqv-mcp: out of memory\n", stderr);
    return 1;
  }
}
