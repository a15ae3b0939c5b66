// One truth per fact: `zqv help`, the manual page zqv(1) and the README name
// the same commands and options, and the page and the README the same
// environment variables (the usage text is kept short and names none). Each
// list is read from where that document keeps it: the usage text's lines, the
// page's SYNOPSIS, OPTIONS and ENVIRONMENT, the README's tables.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "testing/harness.h"

namespace {

using Names = std::set<std::string>;

const std::string kSourceDir = ZQV_SOURCE_DIR;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

/// Every match of `pattern` (its first group when it has one) in `text`.
Names matches(const std::string& text, const std::regex& pattern) {
  Names out;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    out.insert((*it).size() > 1 ? (*it)[1].str() : (*it)[0].str());
  }
  return out;
}

const std::regex kOption(R"(--[a-z][a-z-]*)");
const std::regex kVariable(R"(\b([A-Z][A-Z0-9]*_[A-Z0-9_]*|HOME|TERM)\b)");

/// The command words of a usage line: up to the first option, placeholder,
/// optional part or "...".
std::string commandOf(const std::string& line) {
  std::string command;
  std::istringstream words(line);
  for (std::string w; words >> w;) {
    if (w.starts_with("-") || w.starts_with("[") || w.starts_with("<") || w == "...") break;
    command += (command.empty() ? "" : " ") + w;
  }
  return command;
}

struct Lists {
  Names commands, options, variables;
};

// ------------------------------------------------------------------ zqv help

/// The lines of the usage text's section that begins with `heading`, up to
/// the next blank line.
std::vector<std::string> usageSection(const std::string& heading) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : lines(std::string(cli::kUsage))) {
    if (line.starts_with(heading)) {
      inside = true;
    } else if (inside && line.empty()) {
      break;
    } else if (inside) {
      out.push_back(line);
    }
  }
  return out;
}

/// What a usage entry names: the text before its description, which stands
/// two spaces or more after it (or on the next line).
std::string entryName(const std::string& line) {
  if (!line.starts_with("  ") || line.starts_with("   ")) return "";
  std::string rest = line.substr(2);
  return rest.substr(0, rest.find("  "));
}

Lists help() {
  Lists l;
  // `zqv help` itself is the command that prints the text.
  l.commands.insert("zqv help");
  for (const std::string& line : usageSection("Usage:")) {
    l.commands.insert(commandOf(line));
    // The create options stand only in the usage lines.
    for (const std::string& o : matches(line, kOption)) l.options.insert(o);
  }
  for (const std::string& line : usageSection("Options")) {
    for (const std::string& o : matches(entryName(line), kOption)) l.options.insert(o);
  }
  return l;
}

// ------------------------------------------------------------------ zqv(1)

/// The page's lines from ".SH <name>" to the next ".SH", with "\-" as "-".
std::vector<std::string> manSection(const std::string& page, const std::string& name) {
  std::vector<std::string> out;
  bool inside = false;
  for (std::string line : lines(page)) {
    if (line.starts_with(".SH ")) {
      if (inside) break;
      inside = line == ".SH " + name;
      continue;
    }
    if (!inside) continue;
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
    out.push_back(line);
  }
  return out;
}

Lists manualPage() {
  const std::string page = testing_support::readFile(kSourceDir + "/docs/zqv.1");
  Lists l;
  // Each command's synopsis starts on a line of its own: ".B zqv ...".
  for (const std::string& line : manSection(page, "SYNOPSIS")) {
    if (line.starts_with(".B zqv")) l.commands.insert(commandOf(line.substr(3)));
  }
  std::string options;
  for (const std::string& line : manSection(page, "OPTIONS")) options += line + "\n";
  l.options = matches(options, kOption);
  // A variable is the tag of an entry: the line after ".TP".
  const std::vector<std::string> environment = manSection(page, "ENVIRONMENT");
  for (std::size_t i = 0; i + 1 < environment.size(); ++i) {
    if (environment[i] != ".TP") continue;
    for (const std::string& v : matches(environment[i + 1], kVariable)) l.variables.insert(v);
  }
  return l;
}

// ------------------------------------------------------------------ README

/// The first cells of the table whose header row starts with `header`.
std::vector<std::string> readmeColumn(const std::string& readme, const std::string& header) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : lines(readme)) {
    if (line.starts_with(header)) {
      inside = true;
    } else if (inside && !line.starts_with("|")) {
      break;
    } else if (inside && !line.starts_with("|---")) {
      // The first cell; "\|" is a bar inside it.
      std::size_t end = 1;
      while ((end = line.find('|', end)) != std::string::npos && line[end - 1] == '\\') ++end;
      out.push_back(line.substr(1, end == std::string::npos ? std::string::npos : end - 1));
    }
  }
  EXPECT_FALSE(out.empty()) << "no README table under " << header;
  return out;
}

Lists readme() {
  const std::string text = testing_support::readFile(kSourceDir + "/README.md");
  Lists l;
  const std::regex code("`([^`]*)`");
  for (const std::string& cell : readmeColumn(text, "| Command |")) {
    for (const std::string& c : matches(cell, code)) l.commands.insert(commandOf(c));
  }
  for (const std::string& cell : readmeColumn(text, "| Option |")) {
    for (const std::string& o : matches(cell, kOption)) l.options.insert(o);
  }
  for (const std::string& cell : readmeColumn(text, "| Variable |")) {
    for (const std::string& v : matches(cell, kVariable)) l.variables.insert(v);
  }
  return l;
}

TEST(Reference, HelpManualPageAndReadmeNameTheSameCommandsOptionsAndVariables) {
  const Lists usage = help();
  // The lists were found at all: a few that each must hold.
  EXPECT_TRUE(usage.commands.contains("zqv deploy")) << ::testing::PrintToString(usage.commands);
  EXPECT_TRUE(usage.commands.contains("zqv operations wait"));
  EXPECT_TRUE(usage.options.contains("--radio-source")) << ::testing::PrintToString(usage.options);
  EXPECT_TRUE(usage.options.contains("--verify-attach"));
  EXPECT_EQ(usage.commands.size(), 17u) << ::testing::PrintToString(usage.commands);

  const Lists page = manualPage();
  EXPECT_EQ(page.commands, usage.commands) << "zqv(1) SYNOPSIS against zqv help";
  EXPECT_EQ(page.options, usage.options) << "zqv(1) OPTIONS against zqv help";
  EXPECT_TRUE(page.variables.contains("ZQV_API_TOKEN")) << ::testing::PrintToString(page.variables);
  EXPECT_TRUE(page.variables.contains("SSL_CERT_DIR"));

  const Lists text = readme();
  EXPECT_EQ(text.commands, usage.commands) << "README's commands against zqv help";
  EXPECT_EQ(text.options, usage.options) << "README's options against zqv help";
  EXPECT_EQ(text.variables, page.variables) << "README's environment variables against zqv(1) ENVIRONMENT";
}

TEST(Reference, ManualPagesNameEachOther) {
  const std::string zqv = testing_support::readFile(kSourceDir + "/docs/zqv.1");
  std::string seeAlso;
  for (const std::string& line : manSection(zqv, "SEE ALSO")) seeAlso += line + "\n";
  for (const char* page : {".BR zqv-sim (1)", ".BR zqv-mcp (1)"}) {
    EXPECT_NE(seeAlso.find(page), std::string::npos) << page << " is not under SEE ALSO:\n" << seeAlso;
  }
}

}  // namespace
