#pragma once
/// Child processes started directly (no shell), with their arguments as
/// separate words. Secrets go on standard input, never in the argument list.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/descriptors.h"
#include "core/error.h"

namespace core {

struct ProcessResult {
  int exitStatus = -1;  // the exit status, or -1 when killed by a signal
  std::string output;   // standard output
};

/// Finds `program` in the directories of `searchPath` (a PATH value), or
/// takes it as given when it holds a "/". Empty when not found.
std::string findOnPath(const std::string& program, std::string_view searchPath);

/// Runs `argv` (argv[0] is the program's path, as findOnPath gives it), feeds
/// `input` to its standard input, captures standard output, discards standard
/// error, and waits. Failure to start is an error; a non-zero exit is not.
///
/// With a `timeLimit` above zero the child runs in a process group of its
/// own; when it has not exited by then, the whole group is killed and the run
/// is an error. Zero waits as long as the child takes.
///
/// With an `outputLimit` above zero, output beyond that many bytes is an
/// error: reading stops there and the child's output pipe is closed.
Result<ProcessResult> runProcess(const std::vector<std::string>& argv, const std::string& input,
                                 std::chrono::milliseconds timeLimit = std::chrono::milliseconds::zero(),
                                 std::size_t outputLimit = 0);

/// A stream that pumpStreams reads to its end, and where what arrives goes.
struct Drain {
  UniqueFd& fd;
  std::string& into;
  std::size_t limit = 0;  // bytes; reading stops once `into` holds more. 0: no limit
};

struct PumpOutcome {
  bool deadlinePassed = false;  // stopped at the deadline, with streams still open
  int error = 0;                // errno of a failed poll, read or write; 0 if none
  bool overflowed = false;      // a drain went past its limit
};

/// Writes `input` to `in` and reads every drain to its end at the same time,
/// so that neither side can block the other however much either holds. `in`
/// is closed once everything is written, when its reader has gone (not an
/// error: what the reader made of its input shows in its output and exit
/// status), or when every drain has ended; each drain is closed at its end,
/// which for a pseudo-terminal is EIO once the other side is gone. With no
/// drains it only writes. Our writes never raise SIGPIPE. Stops early at
/// `deadline`, if there is one, at the first error, or when a drain passes its
/// limit.
PumpOutcome pumpStreams(UniqueFd& in, std::string_view input, std::span<const Drain> drains,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

/// Starts `argv` (argv[0] a path, as for runProcess) detached: standard
/// streams on /dev/null, never awaited, and reaped without leaving a zombie.
/// Failure to start is an error.
Status spawnDetached(const std::vector<std::string>& argv);

}  // namespace core
