#pragma once
/// What the tests ask of the operating system where Linux and macOS differ.
/// Each difference is behind one function here, in os.cc; nothing else in the
/// tests' support looks at /proc or includes a system's own headers for it.

#include <sys/resource.h>

namespace testing_support {

enum class ProcessState { running, zombie, gone };
/// What has become of process `pid`, seen from outside.
ProcessState processState(int pid);

/// Both ends of a pseudo-terminal, close-on-exec.
struct TerminalPair {
  int master = -1;
  int slave = -1;
};
/// Opens a pseudo-terminal in raw mode (bytes arrive as written, no "\r"
/// added before line feeds) of `rows` by `columns`; throws when it cannot.
TerminalPair openTerminal(int rows, int columns);

/// A child of process `pid` (its first, where there are several), or -1
/// when it has none.
int childOf(int pid);

/// A child's peak resident set size in kilobytes, from the usage wait4 gave.
long peakResidentKb(const struct rusage& usage);

}  // namespace testing_support
