// Reading the small private files and the lock that guards their writing.
#include "config/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testing/scratch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(ReadFileIfExists, ReadsOnlySmallRegularFiles) {
  TempDir dir;
  const std::string path = dir.file("f");

  // A missing file is a success holding an empty optional, not an error.
  auto missing = config::readFileIfExists(path, "file");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // Exactly kMaxSmallFileBytes is still accepted and read whole.
  writeFile(path, std::string(config::kMaxSmallFileBytes, 'a'));
  auto full = config::readFileIfExists(path, "file");
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)->size(), config::kMaxSmallFileBytes);

  // One byte past the limit is refused with a message naming the path.
  writeFile(path, std::string(config::kMaxSmallFileBytes + 1, 'a'));
  auto large = config::readFileIfExists(path, "file");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message, "read " + path + ": larger than 64 KiB");

  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string message;
  };
  // Each case puts a non-regular object at the path. The FIFO has no writer, so reading it would
  // block; the expected error shows it is refused without being read. The symlink to /dev/zero is
  // followed to a character device. A directory reports the system's error text.
  const Case cases[] = {
      {"FIFO without a writer", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"character device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string odd = dir.file(c.name);
    c.make(odd);
    auto got = config::readFileIfExists(odd, "file");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "read " + odd + ": " + c.message);
  }
}

/// Whether another open file description could take the lock now.
bool lockIsFree(const std::string& path) {
  // A separate open gives a new open file description, so flock conflicts with the one acquire
  // holds even within this process. A missing file counts as free, and closing releases any lock
  // taken here.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(DirectoryLock, HeldForItsLifetimeAndCreatedPrivate) {
  TempDir dir;
  const std::string cfg = dir.file("a/zqv");
  {
    // acquire creates both missing levels of a/zqv and the lock file, then holds an exclusive lock
    // on it.
    auto lock = config::DirectoryLock::acquire(cfg);
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_FALSE(lockIsFree(cfg + "/lock"));
    struct stat info;
    ASSERT_EQ(::stat(cfg.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((cfg + "/lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Moved, it is still held once.
    config::DirectoryLock moved = std::move(*lock);
    // After the move the lock is still held, so the moved-from object released nothing.
    EXPECT_FALSE(lockIsFree(cfg + "/lock"));
  }
  // Leaving the scope destroys both objects, and the lock is free again.
  EXPECT_TRUE(lockIsFree(cfg + "/lock"));
}

TEST(DirectoryLock, IfPresentCreatesNoDirectory) {
  TempDir dir;
  // On a missing directory, acquireIfPresent succeeds with no lock and creates nothing.
  auto none = config::DirectoryLock::acquireIfPresent(dir.file("missing"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(dir.file("missing")));

  // On an existing directory it creates the lock file and holds it.
  auto held = config::DirectoryLock::acquireIfPresent(dir.path());
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->has_value());
  EXPECT_FALSE(lockIsFree(dir.file("lock")));
}

TEST(DirectoryLock, RefusesALockPathThatIsNotAFile) {
  TempDir dir;
  // A FIFO at the lock path is refused with "not a regular file" instead of being opened as the
  // lock.
  ASSERT_EQ(mkfifo(dir.file("lock").c_str(), 0600), 0);
  auto lock = config::DirectoryLock::acquire(dir.path());
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message, "lock " + dir.file("lock") + ": not a regular file");
}

}  // namespace
