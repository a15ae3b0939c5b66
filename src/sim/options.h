#pragma once
/// The simulator's command line.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace sim {

/// Faults given with --fault; they apply to every /api/v1 request.
struct StartupFaults {
  std::chrono::milliseconds latency{0};
  int status = 0;               // every API reply becomes this status when set
  bool malformedJson = false;   // 2xx bodies cut in half
  bool htmlError = false;       // every API reply is a 502 HTML page
  std::string stallStage;       // jobs stay running at this stage forever
  std::string failStage;        // jobs fail at this stage
  std::optional<long> expireTokensAfter;
  std::string redirect;         // every API request gets 307 to this base
};

struct Options {
  std::string listen = "127.0.0.1";
  int port = 8787;
  double timeScale = 1;
  std::vector<std::string> tokens;
  std::string controlToken;  // when set, the /_sim/ endpoints want "Authorization: Bearer <it>"
  long seedDeployments = 0;
  std::optional<long> autoApprove;
  long loginInterval = 5;
  bool noEmail = false;
  StartupFaults faults;
  bool help = false;  // -h or --help was given: print help() and nothing else
};

/// Parses the words after the program name. Options take their value as the
/// next word or after "=" (--port=0).
core::Result<Options> parseOptions(const std::vector<std::string>& args);

/// The usage lines, printed after a bad command line.
const char* usage();

/// The usage lines and a table of the options, for --help.
std::string help();

}  // namespace sim
