#pragma once
/// Scratch directories and files, and processes seen from outside, for tests
/// of every layer. Depends on nothing of ours, so that a unit-test program
/// links it and still only its own library.

#include <string>

namespace testing_support {

/// A scratch directory removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Writes an executable shell script `name` into `dir` (for fake tools on PATH).
void writeScript(const std::string& dir, const std::string& name, const std::string& body);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
/// The permission bits of a path (e.g. 0600), or -1.
int fileMode(const std::string& path);
/// Leaves a socket file at `path` with nothing listening, as a bus daemon
/// that is not there would; throws when it cannot.
void makeSocketFile(const std::string& path);
/// True once process `pid` is gone or only a zombie left for init to reap;
/// looks for a few seconds at most (init does not reap a killed process at once).
bool endsSoon(int pid);

/// A new empty file from a mkstemp pattern ("/tmp/name-XXXXXX"); its path.
std::string temporaryFile(std::string pattern);

}  // namespace testing_support
