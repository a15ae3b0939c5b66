// What the installed product carries beside the binaries: the shell
// completions, the manual page, and the tree that `cmake --install` lays out.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "cli/options.h"
#include "testing/harness.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runProgram;
using testing_support::TempDir;

// ZQV_SOURCE_DIR is a compile-time macro; the documents are checked in the source tree, not
// copies.
const std::string kSourceDir = ZQV_SOURCE_DIR;
const std::string kBashCompletion = kSourceDir + "/docs/completions/zqv.bash";
const std::string kManPage = kSourceDir + "/docs/zqv.1";
const std::string kSimManPage = kSourceDir + "/docs/zqv-sim.1";

/// The full path of a tool in the usual places, or empty when it is absent.
std::string findTool(const std::string& name) {
  // Only these three directories are searched, not PATH, so a tool installed elsewhere counts as
  // absent and its test is skipped.
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (fs::exists(p)) return p.string();
  }
  return "";
}

// getline drops the final newline, so "a\nb\n" gives two lines and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Takes its argument by value and sorts that copy, so offers compare regardless of the order the
// shell gives them.
std::vector<std::string> sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  return words;
}

// Each test gets a fresh temporary home, so nothing a completion or a fake zqv writes leaks
// between tests.
struct Completion : ::testing::Test {
  TempDir home;

  /// `pathDirs` go ahead of /usr/bin:/bin, for a fake zqv.
  RunOptions shellRun(const std::string& pathDirs = "") {
    RunOptions o;
    o.env = testing_support::baseEnv(home.path());
    // Prepending puts a fake zqv written into `pathDirs` ahead of any real one on the system.
    if (!pathDirs.empty()) o.env["PATH"] = pathDirs + ":" + o.env["PATH"];
    o.closedStdin = true;
    o.timeoutSeconds = 30;
    return o;
  }

  /// Completes the last of `words` (the word under the cursor, possibly
  /// empty) with the bash completion function and returns its offers.
  RunResult completeBash(const std::vector<std::string>& words, const std::string& pathDirs = "") {
    // Inside the -c script $0 is the completion file and "$@" the words; COMP_CWORD is the last
    // index, so the last word is the one being completed, e.g. {"zqv", "de"} gives 1. A failed
    // source exits 9, and replies are printed only when there are any, so no offers means empty
    // output.
    std::vector<std::string> argv = {
        "/bin/bash", "--norc", "--noprofile", "-c",
        "source \"$0\" || exit 9\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_zqv\n"
        "(( ${#COMPREPLY[@]} )) && printf '%s\\n' \"${COMPREPLY[@]}\"\n"
        "exit 0",
        kBashCompletion};
    argv.insert(argv.end(), words.begin(), words.end());
    return runProgram(argv, shellRun(pathDirs));
  }
};

// complete -p prints the registration, so this one exact line shows _zqv is bound to zqv and that
// sourcing printed nothing.
TEST_F(Completion, BashScriptLoadsQuietlyAndRegistersForZqv) {
  auto r = runProgram({"/bin/bash", "--norc", "--noprofile", "-c", "source \"$0\" && complete -p zqv",
                       kBashCompletion},
                      shellRun());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "complete -F _zqv zqv\n");
}

TEST_F(Completion, BashOffersCommandsSubCommandsOptionsAndValues) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> offers;
  };
  const std::vector<std::string> globalOptions = {"--json", "--yes",     "--wait",    "--verify",  "--verify-attach",
                                                  "--agent", "--timeout", "--cleanup", "--api-url"};
  // Creation commands accept the global options plus their own three.
  std::vector<std::string> createOptions = globalOptions;
  createOptions.insert(createOptions.end(), {"--name", "--radio-source", "--core"});
  // Each case's last word is the partial word; an empty string asks for everything that may
  // follow.
  const Case cases[] = {
      {{"zqv", ""}, {"auth", "deployments", "operations", "attach", "deploy", "help"}},
      {{"zqv", "de"}, {"deployments", "deploy"}},
      {{"zqv", "deployments", ""}, {"list", "create", "show", "logs", "events", "stop", "destroy", "resume"}},
      // Options and their values may stand anywhere and are not command words.
      {{"zqv", "--json", "deployments", ""}, {"list", "create", "show", "logs", "events", "stop", "destroy", "resume"}},
      {{"zqv", "--timeout", "5m", "auth", ""}, {"login", "status", "whoami", "logout"}},
      {{"zqv", "--api-url", "http://x", "auth", "w"}, {"whoami"}},
      {{"zqv", "operations", ""}, {"wait"}},
      {{"zqv", "attach", ""}, {"run"}},
      {{"zqv", "--cleanup", ""}, {"keep", "stop", "destroy"}},
      {{"zqv", "deploy", "--name", "lab", "--cleanup", "s"}, {"stop"}},
      {{"zqv", "deployments", "create", "--core", ""}, {"fivegc", "free5gc"}},
      {{"zqv", "deploy", "--radio-source", ""}, {"auto"}},
      {{"zqv", "deployments", "show", "--"}, globalOptions},
      {{"zqv", "deploy", ""}, createOptions},
      {{"zqv", "deployments", "create", "--name", "lab", "--c"}, {"--core", "--cleanup"}},
      // A name is free text, and a finished command takes nothing more.
      {{"zqv", "deploy", "--name", ""}, {}},
      {{"zqv", "auth", "status", ""}, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined line only labels failure messages.
    for (const auto& w : c.words) line += w + " ";
    auto r = completeBash(c.words);
    EXPECT_EQ(r.status, 0) << line << r.err;
    EXPECT_EQ(r.err, "") << line;
    // Both sides go through sorted(), so only the set of offers matters, not its order.
    EXPECT_EQ(sorted(lines(r.out)), sorted(c.offers)) << line;
  }
}

TEST_F(Completion, BashOffersDeploymentIdsFromZqvAndStaysQuietWhenItFails) {
  // bin holds a fake zqv and is put ahead of the usual PATH, so the completion calls it instead of
  // any real zqv.
  TempDir bin;
  // What `zqv deployments --json` prints: ids of the records, and an id of a
  // nested record at a deeper level that is not a deployment.
  testing_support::writeScript(bin.path(), "zqv",
                               "cat <<'JSON'\n"
                               "{\n"
                               "  \"deployments\": [\n"
                               "    {\n"
                               "      \"id\": \"dep-1\",\n"
                               "      \"providerJob\": {\n"
                               "        \"id\": \"job-9\"\n"
                               "      }\n"
                               "    },\n"
                               "    {\n"
                               "      \"id\": \"dep-22\"\n"
                               "    }\n"
                               "  ]\n"
                               "}\n"
                               "JSON\n");
  // Three positions that take a deployment id, one with an option ahead of the command words.
  for (std::vector<std::string> words : {std::vector<std::string>{"zqv", "operations", "wait", ""},
                                         {"zqv", "deployments", "stop", ""},
                                         {"zqv", "--json", "attach", "run", ""}}) {
    auto r = completeBash(words, bin.path());
    EXPECT_EQ(r.err, "") << words[2];
    EXPECT_EQ(sorted(lines(r.out)), sorted({"dep-1", "dep-22"})) << words[2];
  }
  // The prefix "dep-2" must keep dep-22 and drop dep-1.
  auto narrowed = completeBash({"zqv", "deployments", "logs", "dep-2"}, bin.path());
  EXPECT_EQ(lines(narrowed.out), std::vector<std::string>{"dep-22"});

  // No token, no service: zqv fails loudly, the completion offers nothing and says nothing.
  testing_support::writeScript(bin.path(), "zqv",
                               "echo 'auth: no token found; run `zqv auth login`' >&2\nexit 1\n");
  auto failing = completeBash({"zqv", "operations", "wait", ""}, bin.path());
  // The completion itself still exits 0 and swallows zqv's error message.
  EXPECT_EQ(failing.status, 0);
  EXPECT_EQ(failing.out, "");
  EXPECT_EQ(failing.err, "");
}

// The ids come from `zqv deployments --json` of the service that an
// --api-url on the same line names, bounded by `timeout`, or by `gtimeout`
// where there is no `timeout` (a Mac with Homebrew's coreutils); with
// neither, nothing is asked. ZQV_API_TOKEN is not handed on to that
// service: it gets only the token stored for it. zsh is tried on a terminal by
// scripts/completion-test.
TEST_F(Completion, IdsComeFromTheServiceOnTheLineBoundByTimeoutOrGtimeout) {
  TempDir bin;
  TempDir tools;  // the tools the completions use, without timeout
  // Links to awk, cut and cat let the completions run with PATH limited to bin and tools, where no
  // timeout exists.
  for (const char* tool : {"awk", "cut", "cat"}) {
    std::string path = findTool(tool);
    ASSERT_FALSE(path.empty()) << tool;
    fs::create_symlink(path, tools.file(tool));
  }
  // The fake zqv records its arguments and "token=" plus ZQV_API_TOKEN, which ${...-} leaves empty
  // when the variable is unset, so "token=" alone shows the token was not passed on.
  const std::string argsFile = bin.file("args");
  testing_support::writeScript(bin.path(), "zqv",
                               "printf '%s\\n' \"$@\" \"token=${ZQV_API_TOKEN-}\" >" + argsFile + "\n"
                               "cat <<'JSON'\n"
                               "{\n"
                               "  \"deployments\": [\n"
                               "    {\n"
                               "      \"id\": \"dep-1\",\n"
                               "      \"name\": \"lab \\u003cone\\u003e\",\n"
                               "      \"lifecycle\": {\n"
                               "        \"label\": \"Ready\"\n"
                               "      }\n"
                               "    }\n"
                               "  ]\n"
                               "}\n"
                               "JSON\n");
  // Empty when fish is absent; the fish half of each case is then skipped.
  const std::string fish = findTool("fish");

  struct Case {
    std::string_view name;
    std::string path;  // ahead of /usr/bin:/bin, or the whole PATH when `only`
    bool only;
    bool offered;
  };
  const std::string gtimeout = bin.file("gtimeout");
  // The first case keeps the usual PATH, where the system's timeout is found; the other two
  // replace PATH with bin and tools, differing only in whether a gtimeout is there.
  const Case cases[] = {
      {"timeout", bin.path(), false, true},
      {"gtimeout", bin.path() + ":" + tools.path(), true, true},
      {"neither", bin.path() + ":" + tools.path(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stub drops its first argument, the time limit, and runs the rest; the other cases delete
    // it, so "neither" does not inherit the stub that "gtimeout" left in bin.
    if (c.name == "gtimeout") {
      testing_support::writeScript(bin.path(), "gtimeout", "shift\nexec \"$@\"\n");
    } else {
      fs::remove(gtimeout);
    }
    auto run = [&](auto complete, const auto& words) {
      // Removing the record first means an absent record can only mean zqv was not run in this
      // call.
      fs::remove(argsFile);
      RunOptions o = shellRun(c.only ? "" : c.path);
      // With `only`, PATH is replaced outright, so /usr/bin's timeout is out of reach.
      if (c.only) o.env["PATH"] = c.path;
      // Never handed on to the service an --api-url on the line names.
      o.env["ZQV_API_TOKEN"] = "token-from-the-environment";
      return complete(words, o);
    };
    // This variant sets COMP_LINE and COMP_POINT from the words joined by spaces, so the trailing
    // empty word leaves the cursor after a space.
    auto bash = run(
        [&](const std::vector<std::string>& words, const RunOptions& o) {
          std::vector<std::string> argv = {"/bin/bash", "--norc", "--noprofile", "-c",
                                           "source \"$0\" || exit 9\n"
                                           "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
                                           "_zqv\n"
                                           "(( ${#COMPREPLY[@]} )) && printf '%s\\n' \"${COMPREPLY[@]}\"\n"
                                           "exit 0",
                                           kBashCompletion};
          argv.insert(argv.end(), words.begin(), words.end());
          return runProgram(argv, o);
        },
        std::vector<std::string>{"zqv", "--api-url", "http://127.0.0.1:9/x", "deployments", "show", ""});
    EXPECT_EQ(bash.err, "");
    // The id is offered only when a time-limit tool was found.
    EXPECT_EQ(bash.out, c.offered ? "dep-1\n" : "");
    // The fake zqv got --api-url with its value copied from the line, then `deployments --json`,
    // and an empty token.
    EXPECT_EQ(testing_support::readFile(argsFile),
              c.offered ? "--api-url\nhttp://127.0.0.1:9/x\ndeployments\n--json\ntoken=\n" : "");

    if (fish.empty()) continue;
    // fish completes a whole line with complete -C and prints each id with a description after a
    // tab.
    auto fished = run(
        [&](const std::string& line, const RunOptions& o) {
          return runProgram({fish, "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                             kSourceDir + "/docs/completions/zqv.fish", line},
                            o);
        },
        std::string("zqv --json --api-url http://h:1 attach run "));
    EXPECT_EQ(fished.err, "");
    EXPECT_EQ(fished.out, c.offered ? "dep-1\tlab <one>, Ready\n" : "");
    EXPECT_EQ(testing_support::readFile(argsFile),
              c.offered ? "--api-url\nhttp://h:1\ndeployments\n--json\ntoken=\n" : "");
  }
}

TEST_F(Completion, ZshAndFishScriptsParseWhereTheShellsExist) {
  std::string zsh = findTool("zsh");
  std::string fish = findTool("fish");
  if (zsh.empty() && fish.empty()) GTEST_SKIP() << "neither zsh nor fish is installed";
  if (!zsh.empty()) {
    // zsh -n only parses the script and runs nothing, which is enough to catch syntax errors.
    auto r = runProgram({zsh, "-n", kSourceDir + "/docs/completions/_zqv"}, shellRun());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  if (!fish.empty()) {
    // fish can complete a line without a terminal.
    auto run = [&](const std::string& line) {
      return runProgram({fish, "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                         kSourceDir + "/docs/completions/zqv.fish", line},
                        shellRun());
    };
    auto subs = run("zqv deployments ");
    EXPECT_EQ(subs.err, "");
    std::vector<std::string> words;
    // Each fish line is "word<TAB>description"; only the word is kept, and a line without a tab
    // stays whole.
    for (const auto& l : lines(subs.out)) words.push_back(l.substr(0, l.find('\t')));
    EXPECT_EQ(sorted(words), sorted({"list", "create", "show", "logs", "events", "stop", "destroy", "resume"}));

    auto modes = run("zqv deploy --name lab --cleanup ");
    words.clear();
    for (const auto& l : lines(modes.out)) words.push_back(l.substr(0, l.find('\t')));
    EXPECT_EQ(sorted(words), sorted({"keep", "stop", "destroy"}));
  }
}

struct ManualPage : ::testing::Test {
  TempDir home;
  RunOptions env() {
    RunOptions o;
    o.env = testing_support::baseEnv(home.path());
    // A fixed width of 80 keeps the rendering the same whatever terminal runs the tests.
    o.env["MANWIDTH"] = "80";
    // man-db reads this to turn off its seccomp sandbox when rendering.
    o.env["MAN_DISABLE_SECCOMP"] = "1";
    o.closedStdin = true;
    return o;
  }
};

TEST_F(ManualPage, RendersWithoutWarningsAndCoversEveryCommandOfTheUsage) {
  std::string man = findTool("man");
  if (man.empty()) GTEST_SKIP() << "man is not installed";
  // --warnings is man-db's (Linux); macOS's man has no such check.
  if (findTool("mandb").empty()) GTEST_SKIP() << "man is not man-db";
  // -l renders the file as given, and --warnings sends groff's warnings to standard error, which
  // must stay empty.
  auto r = runProgram({man, "--warnings", "-l", kManPage}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Every usage line names its command words before the first option or
  // placeholder; the page must document each of them.
  for (const auto& line : lines(std::string(cli::kUsage))) {
    // Only lines starting with two spaces and zqv are usage lines; headings and descriptions are
    // skipped.
    if (!line.starts_with("  zqv")) continue;
    std::string command;
    std::istringstream words(line);
    // Words are collected up to the first option, bracketed optional part or angle-bracket
    // placeholder, so "  zqv deployments show <id> [--json]" yields "zqv deployments show".
    for (std::string w; words >> w && !w.starts_with("-") && !w.starts_with("[") && !w.starts_with("<");) {
      command += (command.empty() ? "" : " ") + w;
    }
    EXPECT_NE(r.out.find(command), std::string::npos) << "not in the manual page: " << command;
  }
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "ENVIRONMENT", "FILES",
                              "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
    // Each heading must stand alone on its own line, not just occur somewhere in the text.
    EXPECT_NE(r.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
  for (const char* word : {"ZQV_API_TOKEN", "ZQV_API_URL", "ZQV_CONFIG_DIR", "XDG_CONFIG_HOME", "ZQV_NO_KEYCHAIN",
                           "ZQV_NO_BROWSER", "NO_COLOR", "HTTPS_PROXY", "config.json", "130", "--agent",
                           "--cleanup", "--timeout", "--api-url", "zqv-sim"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

TEST_F(ManualPage, PassesGroffsStrictChecks) {
  std::string groff = findTool("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  for (const std::string& page : {kManPage, kSimManPage}) {
    // -ww turns on every warning and -z discards the output, so only diagnostics would reach
    // standard error.
    auto r = runProgram({groff, "-man", "-Tutf8", "-ww", "-z", page}, env());
    EXPECT_EQ(r.status, 0) << page;
    EXPECT_EQ(r.err, "") << page;
  }
}

TEST_F(ManualPage, SimulatorPageRendersWithoutWarningsAndCoversItsOptionsAndFaults) {
  std::string man = findTool("man");
  if (man.empty()) GTEST_SKIP() << "man is not installed";
  // --warnings is man-db's (Linux); macOS's man has no such check.
  if (findTool("mandb").empty()) GTEST_SKIP() << "man is not man-db";
  auto r = runProgram({man, "--warnings", "-l", kSimManPage}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Every option and fault of the simulator's own document, by the name in
  // the first cell of its tables ("| `--port N` |", "| `latency=MS` |").
  int rows = 0;
  for (const auto& line : lines(testing_support::readFile(kSourceDir + "/docs/simulator.md"))) {
    if (!line.starts_with("| `")) continue;
    // The name runs from just after the opening backtick to the next one, then is cut at the first
    // space or '=', leaving the bare option or fault name.
    std::string name = line.substr(3, line.find('`', 3) - 3);
    name = name.substr(0, name.find_first_of(" ="));
    ++rows;
    EXPECT_NE(r.out.find(name), std::string::npos) << "not in zqv-sim(1): " << name;
  }
  // Without this floor, a document whose tables had moved or vanished would pass with nothing
  // checked.
  EXPECT_GE(rows, 15) << "the tables of docs/simulator.md were not found";
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FAULTS", "EXIT STATUS", "SEE ALSO"}) {
    EXPECT_NE(r.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }

  // The pages name each other, and both exist.
  auto zqv = runProgram({man, "-l", kManPage}, env());
  // Each page must cross-reference the other in its SEE ALSO style form.
  EXPECT_NE(zqv.out.find("zqv-sim(1)"), std::string::npos);
  EXPECT_NE(r.out.find("zqv(1)"), std::string::npos);
}

TEST(Install, LaysOutBinariesManualPageAndCompletionsUnderThePrefix) {
  // The build directory is the one that holds the zqv under test.
  std::string buildDir = fs::path(testing_support::zqvPath()).parent_path().string();
  TempDir prefix;
  RunOptions o;
  o.env = testing_support::baseEnv(prefix.path());
  o.closedStdin = true;
  // Installing copies the whole build output, so it gets a longer limit than the other runs.
  o.timeoutSeconds = 120;
  auto install = runProgram({ZQV_CMAKE_COMMAND, "--install", buildDir, "--prefix", prefix.path()}, o);
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  // An empty source means only existence is checked: the binaries are built, so there is no source
  // file to compare.
  const std::pair<const char*, std::string> files[] = {
      {"bin/zqv-sim", ""},
      {"bin/zqv-mcp", ""},
      {"share/man/man1/zqv.1", kManPage},
      {"share/man/man1/zqv-sim.1", kSimManPage},
      {"share/man/man1/zqv-mcp.1", kSourceDir + "/docs/zqv-mcp.1"},
      {"share/bash-completion/completions/zqv", kBashCompletion},
      {"share/zsh/site-functions/_zqv", kSourceDir + "/docs/completions/_zqv"},
      {"share/fish/vendor_completions.d/zqv.fish", kSourceDir + "/docs/completions/zqv.fish"},
  };
  for (const auto& [installed, source] : files) {
    std::string path = prefix.file(installed);
    ASSERT_TRUE(fs::exists(path)) << installed;
    if (!source.empty()) {
      // Installed documents must be byte-for-byte copies of the source tree's files.
      EXPECT_EQ(testing_support::readFile(path), testing_support::readFile(source)) << installed;
    }
  }

  o.args = {"help"};
  // The config directory sits inside the prefix so running help cannot touch a real configuration.
  o.env["ZQV_CONFIG_DIR"] = prefix.file("config");
  // Running the installed bin/zqv also checks that it was installed, which the table above does
  // not list.
  auto help = runProgram({prefix.file("bin/zqv"), "help"}, o);
  EXPECT_EQ(help.status, 0) << help.err;
  // Help must print the usage text exactly, with nothing before or after it.
  EXPECT_EQ(help.out, cli::kUsage);
  EXPECT_EQ(help.err, "");
}

}  // namespace
