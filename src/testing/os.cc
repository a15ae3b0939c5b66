// The tests' view of the operating system; see os.h.
#include "testing/os.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <sys/proc.h>
#include <sys/sysctl.h>
#include <util.h>
#else
#include <pty.h>
#endif

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// On macOS the kernel's process table is asked through sysctl; elsewhere /proc/<pid>/stat is read.
// A pid that cannot be read counts as gone.
ProcessState processState(int pid) {
#if defined(__APPLE__)
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  struct kinfo_proc info {};
  std::size_t size = sizeof info;
  if (sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return ProcessState::gone;
  return info.kp_proc.p_stat == SZOMB ? ProcessState::zombie : ProcessState::running;
#else
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return ProcessState::gone;
  // The state follows the command name, which is in parentheses.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return ProcessState::gone;
  return line[close + 2] == 'Z' ? ProcessState::zombie : ProcessState::running;
#endif
}

// Uses the first match in the kernel's process list on macOS, and the first pid in the main
// thread's children file on Linux.
int childOf(int pid) {
#if defined(__APPLE__)
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  std::size_t size = 0;
  if (sysctl(mib, 3, nullptr, &size, nullptr, 0) != 0) return -1;
  // Room for processes started between the two calls.
  std::vector<struct kinfo_proc> processes(size / sizeof(struct kinfo_proc) + 16);
  size = processes.size() * sizeof(struct kinfo_proc);
  if (sysctl(mib, 3, processes.data(), &size, nullptr, 0) != 0) return -1;
  for (std::size_t i = 0; i < size / sizeof(struct kinfo_proc); ++i) {
    if (processes[i].kp_eproc.e_ppid == pid) return processes[i].kp_proc.p_pid;
  }
  return -1;
#else
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  int child = -1;
  return in >> child ? child : -1;
#endif
}

// cfmakeraw turns off output processing, so no "\r" is added. Close-on-exec leaves descriptors
// duplicated with dup2 inheritable, since the copies do not carry the flag.
TerminalPair openTerminal(int rows, int columns) {
  termios raw{};
  cfmakeraw(&raw);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  TerminalPair pair;
  if (openpty(&pair.master, &pair.slave, nullptr, &raw, &size) != 0) throw std::runtime_error("openpty failed");
  fcntl(pair.master, F_SETFD, FD_CLOEXEC);
  fcntl(pair.slave, F_SETFD, FD_CLOEXEC);
  return pair;
}

long peakResidentKb(const struct rusage& usage) {
#if defined(__APPLE__)
  // e.g. 10485760 bytes gives 10240.
  return usage.ru_maxrss / 1024;  // bytes
#else
  return usage.ru_maxrss;  // kilobytes
#endif
}

}  // namespace testing_support
