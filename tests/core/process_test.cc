#include "core/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/scratch.h"

namespace {

using testing_support::endsSoon;
using testing_support::TempDir;
using testing_support::writeScript;

/// True when this process has no child left, exited or running.
bool noChildren() {
  int status = 0;
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// ---------------------------------------------------------------- runProcess

TEST(RunProcess, CapturesStandardOutputAndExitStatusButNotStandardError) {
  auto run = core::runProcess({"/bin/sh", "-c", "printf out; echo noise >&2; exit 3"}, "");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output, "out");
  EXPECT_EQ(run->exitStatus, 3);
  EXPECT_TRUE(noChildren());
}

TEST(RunProcess, PassesArgumentsAsWordsWithoutAShell) {
  auto run = core::runProcess({"/usr/bin/printf", "%s|", "a b", "$HOME", ";", "`id`", ""}, "");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output, "a b|$HOME|;|`id`||");
  EXPECT_EQ(run->exitStatus, 0);
}

TEST(RunProcess, ChildGetsNoInheritableDescriptorsOfOurs) {
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_EQ(dup2(stray, 57), 57);
  close(stray);
  // The shell looks at its own descriptors in /dev/fd; that it sees its
  // standard output there shows the look is not blind.
  auto run = core::runProcess(
      {"/bin/sh", "-c", "test -e /dev/fd/1 && echo sees || echo blind; test -e /dev/fd/57 && echo leaked || echo closed"},
      "");
  close(57);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->output, "sees\nclosed\n");
}

TEST(RunProcess, FeedsStandardInput) {
  auto run = core::runProcess({"/bin/cat"}, "line one\nline two");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->output, "line one\nline two");

  auto empty = core::runProcess({"/bin/cat"}, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->output, "");
}

TEST(RunProcess, LargeInputAndOutputDoNotBlockEachOther) {
  // Far more than a pipe holds in either direction at once.
  std::string input;
  for (int i = 0; input.size() < (4u << 20); ++i) input += std::to_string(i) + "\n";
  auto run = core::runProcess({"/bin/cat"}, input);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->output.size(), input.size());
  EXPECT_TRUE(run->output == input);
}

TEST(RunProcess, ChildThatIgnoresItsInputIsNotAnError) {
  // The child is gone before the input is written: no SIGPIPE for us.
  auto run = core::runProcess({"/bin/sh", "-c", "exec 0<&-; printf done"}, std::string(1u << 20, 'x'));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output, "done");
  EXPECT_EQ(run->exitStatus, 0);
}

TEST(RunProcess, KilledChildHasNoExitStatus) {
  auto run = core::runProcess({"/bin/sh", "-c", "kill -9 $$"}, "");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exitStatus, -1);
}

TEST(RunProcess, FailureToStartIsAnError) {
  EXPECT_FALSE(core::runProcess({}, ""));
  auto bare = core::runProcess({"sh", "-c", "true"}, "");
  ASSERT_FALSE(bare) << "a bare name is never looked up in the process's own PATH";
  EXPECT_NE(bare.error().message.find("\"sh\""), std::string::npos);
  EXPECT_FALSE(core::runProcess({"/nonexistent/zqv-program"}, ""));
  EXPECT_TRUE(noChildren());
}

TEST(RunProcessTimeLimit, ChildThatOutlivesTheLimitIsKilledWithEverythingItStarted) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    std::string input;
  };
  // Each child would run for a quarter of an hour: the run returns only
  // because the limit ended it.
  const Case cases[] = {
      {"waits on a helper of its own", "sleep 900 & echo $! > \"$0\"; wait", ""},
      {"closes its output and goes on", "exec >&- 0<&-; sleep 900 & echo $! > \"$0\"; wait", ""},
      {"leaves its input unread", "sleep 900 & echo $! > \"$0\"; wait", std::string(1u << 20, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pidFile = dir.file("helper.pid");
    std::remove(pidFile.c_str());
    auto run = core::runProcess({"/bin/sh", "-c", c.script, pidFile}, c.input, std::chrono::milliseconds(1000));
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().message.find("/bin/sh"), std::string::npos) << run.error().message;
    EXPECT_NE(run.error().message.find("1000 ms"), std::string::npos) << run.error().message;
    EXPECT_TRUE(noChildren());
    std::ifstream in(pidFile);
    pid_t helper = 0;
    ASSERT_TRUE(in >> helper) << "the child never started its helper";
    EXPECT_TRUE(endsSoon(helper)) << "the helper outlived the kill";
  }
}

TEST(RunProcessTimeLimit, ChildThatFinishesInTimeIsAnOrdinaryRun) {
  auto run = core::runProcess({"/bin/sh", "-c", "cat; echo; exit 4"}, "fed", std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output, "fed\n");
  EXPECT_EQ(run->exitStatus, 4);
  // Runs in a group of its own, so that a kill would reach its helpers.
  auto group = core::runProcess({"/bin/sh", "-c", "ps -o pgid= -p $$"}, "", std::chrono::seconds(30));
  ASSERT_TRUE(group) << group.error().message;
  EXPECT_NE(std::stol(group->output), static_cast<long>(getpgrp()));
  EXPECT_TRUE(noChildren());
}

// ---------------------------------------------------------------- findOnPath

TEST(FindOnPath, TakesTheFirstExecutableInAnAbsoluteDirectory) {
  TempDir dir;
  for (const char* sub : {"/a", "/b", "/c"}) mkdir((dir.path() + sub).c_str(), 0700);
  testing_support::writeFile(dir.file("a/tool"), "#!/bin/sh\n");
  chmod(dir.file("a/tool").c_str(), 0644);  // not executable
  mkdir(dir.file("b/tool").c_str(), 0700);            // a directory
  writeScript(dir.file("c"), "tool", "#!/bin/sh\n");
  ASSERT_EQ(chdir(dir.path().c_str()) == 0, true);
  // "a" and the empty entry are relative to the current directory, where a
  // planted "tool" must never be picked.
  writeScript(dir.path(), "tool", "#!/bin/sh\n");
  const std::string path = ":c:" + dir.file("a") + ":" + dir.file("b") + ":" + dir.file("c");
  EXPECT_EQ(core::findOnPath("tool", path), dir.file("c/tool"));
  EXPECT_EQ(core::findOnPath("missing", path), "");
  EXPECT_EQ(core::findOnPath("./tool", path), "./tool") << "a name with a slash is taken as given";
  EXPECT_EQ(core::findOnPath("tool", ":c"), "");
  EXPECT_EQ(core::findOnPath("tool", ""), "");
  ASSERT_EQ(chdir("/"), 0);
}

// ---------------------------------------------------------------- spawnDetached

TEST(SpawnDetached, RunsInItsOwnSessionOnDevNullAndLeavesNoChild) {
  const char* path = std::getenv("PATH");
  const std::string python = core::findOnPath("python3", path != nullptr ? path : "/usr/bin:/bin");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // An inheritable descriptor, as a careless library might leave one.
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_EQ(dup2(stray, 57), 57);
  close(stray);
  // The program reports its parent, session and standard streams, read
  // before it opens anything itself.
  const char* report = R"(
import os, sys
null = os.stat("/dev/null")
def devnull(fd):
    s = os.fstat(fd)
    return "/dev/null" if (s.st_rdev, s.st_ino) == (null.st_rdev, null.st_ino) else "other"
def opened(fd):
    try:
        os.fstat(fd)
        return "leaked"
    except OSError:
        return "closed"
lines = [str(os.getppid()), str(os.getsid(0)), devnull(0), devnull(1), devnull(2), opened(57)]
with open(sys.argv[1], "w") as out:
    out.write("\n".join(lines) + "\n")
)";
  auto spawned = core::spawnDetached({python, "-c", report, fifo});
  close(57);
  ASSERT_TRUE(spawned) << spawned.error().message;
  // The intermediate child has been reaped and the program is not ours.
  EXPECT_TRUE(noChildren());

  // Read to its end: blocks until the writer has come and gone.
  std::istringstream lines(testing_support::readFile(fifo));
  long parent = 0, session = 0;
  lines >> parent >> session;
  EXPECT_NE(parent, 0);
  EXPECT_NE(parent, static_cast<long>(getpid()));
  EXPECT_NE(session, static_cast<long>(getsid(0)));
  std::string line;
  std::getline(lines, line);
  for (int fd = 0; fd < 3; ++fd) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "/dev/null") << "descriptor " << fd;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "closed") << "an inheritable descriptor of ours reached the program";
}

TEST(SpawnDetached, FailureToStartIsAnError) {
  EXPECT_FALSE(core::spawnDetached({"zqv-no-such-program"}));
  auto failed = core::spawnDetached({"/nonexistent/zqv-program"});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("zqv-program"), std::string::npos);
  EXPECT_TRUE(noChildren());
}

}  // namespace
