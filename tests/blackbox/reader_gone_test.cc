// A reader that leaves early (`zqv deployments | head -1`) took what it
// wanted: plain text ends quietly with status 1. A JSON document that cannot
// be delivered is still reported, as are a full disk and a closed standard
// output (misuse_test.cc).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "testing/harness.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::Sim;
using testing_support::TempDir;

/// Runs zqv with `words` into `head -n 1` and returns what the shell saw:
/// zqv's standard error, and on standard output head's line followed by
/// "status N" for zqv's exit status.
RunResult intoHead(const TempDir& home, const Sim& sim, const std::vector<std::string>& words) {
  RunOptions o = testing_support::signedIn(home, sim, words);
  std::vector<std::string> argv{"/bin/bash", "-c", "\"$0\" \"$@\" | head -n 1; echo \"status ${PIPESTATUS[0]}\"",
                                testing_support::zqvPath()};
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  return testing_support::runProgram(argv, o);
}

TEST(ReaderGone, PlainTextEndsQuietlyAndAJsonDocumentIsStillReported) {
  // Far more than a pipe holds, so that zqv is still writing when head leaves.
  Sim sim({"--seed-deployments", "3000"});
  TempDir home;
  struct Case {
    std::vector<std::string> words;
    std::string firstLine;
    std::string err;
  };
  const Case cases[] = {
      {{"deployments"}, "Name                      Status              Region          Updated                   ID",
       ""},
      {{"deployments", "list", "--json"}, "{", "write error: standard output\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::join(c.words, " "));
    const RunResult r = intoHead(home, sim, c.words);
    EXPECT_EQ(r.out, c.firstLine + "\nstatus 1\n");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
