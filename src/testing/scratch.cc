// See scratch.h.
#include "testing/scratch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/os.h"

namespace testing_support {

namespace fs = std::filesystem;

// TempDir::TempDir() needs no comment of its own beyond this: mkdtemp replaces the trailing XXXXXX
// in place, so the pattern must be a writable buffer, and the directory it makes is open only to
// its owner.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zqv-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Every error goes into ec, so the destructor never throws and removes whatever it can.
TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again (tests narrow modes on purpose).
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Owner rwx is added to a directory before increment descends into it. A test that left a
    // directory unreadable or unwritable then does not block the walk or remove_all.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeScript(const std::string& dir, const std::string& name, const std::string& body) {
  std::string path = dir + "/" + name;
  writeFile(path, body.starts_with("#!") ? body : "#!/bin/sh\n" + body);
  // Mode 0755 lets the script run as a command. The body gets a /bin/sh line unless it already
  // starts with "#!".
  chmod(path.c_str(), 0755);
}

int fileMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the
  // file-type bits. The result is -1 when stat fails, for example when the path does not exist.
  return static_cast<int>(st.st_mode & 07777);
}

std::string temporaryFile(std::string pattern) {
  // mkstemp replaces the X's, then creates and opens the file. Only the name is wanted, so the
  // descriptor is closed and the file stays.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return pattern;
}

void makeSocketFile(const std::string& path) {
  sockaddr_un address{};
  // The path and its terminating NUL must fit in sun_path, because the memcpy below copies both.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // bind creates the socket file. Closing the descriptor without listen leaves the file in place
  // with nothing accepting.
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);
  if (bound != 0) throw std::runtime_error("bind failed: " + path);
}

bool endsSoon(int pid) {
  // There are 500 checks 10 ms apart, so the wait lasts about five seconds at most.
  for (int i = 0; i < 500; ++i) {
    if (processState(pid) != ProcessState::running) return true;
    usleep(10'000);
  }
  return false;
}

}  // namespace testing_support
