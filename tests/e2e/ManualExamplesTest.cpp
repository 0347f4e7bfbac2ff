// Every example of the manual (docs/*.md) run as written, so the manual
// cannot drift from the program. A page's examples run in order in one
// temporary installation root laid out as the build's, with the sample
// content beside bin/:
//
//   ```console
//   $ KorvexUtil status "<kuid:1000:1>"
//   + <kuid:1000:1> : eIadlmf : BR : Sample stone bridge
//   OK (0 Errors, 0 Warnings)
//   (exit status 0)
//   ```
//
// The lines after the command are the first lines of its output, in order
// (standard output and standard error as a terminal shows them; none for
// no output, and an example may stop short of the end), "<root>" standing
// for the installation root and "<source>" for the source tree. "(exit
// status N)" closes the example. A daemon line ending in " &" is started in
// the background, as the tool would start it, and ended with the root. Besides
// the two programs, an example may copy a fixture into the root with cp.
// A block opened with "```text PATH" is a file the reader writes: its lines
// are written to PATH (relative to the root, its folders made) when the
// examples reach it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/InstallationRoot.h"

namespace fs = std::filesystem;

namespace {

struct Example {
  int line = 0;
  std::string program;
  std::vector<std::string> args;
  bool background = false;
  std::vector<std::string> shown;
  int exitStatus = -1;
  // A file block: the file's path and its text.
  std::string writes;
  std::string text;
};

// Splits a command line as a shell does for quotes: "..." and '...' group
// words; a backslash in double quotes keeps the next character.
bool SplitWords(const std::string& text, std::vector<std::string>& words) {
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '"' || c == '\'') {
      const size_t end = text.find(c, i + 1);
      if (end == std::string::npos) return false;
      for (size_t j = i + 1; j < end; ++j) {
        if (c == '"' && text[j] == '\\' && j + 1 < end) ++j;
        word += text[j];
      }
      i = end;
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return true;
}

std::vector<Example> ReadExamples(const fs::path& page, std::string& fault) {
  std::ifstream in(page);
  std::vector<Example> examples;
  std::string text;
  bool inConsole = false;
  Example* open = nullptr;
  Example* file = nullptr;
  for (int number = 1; std::getline(in, text); ++number) {
    if (file) {
      if (text == "```")
        file = nullptr;
      else
        file->text += text + "\n";
      continue;
    }
    if (!inConsole) {
      inConsole = text == "```console";
      if (text.rfind("```text ", 0) == 0 && text.size() > 8) {
        Example example;
        example.line = number;
        example.writes = text.substr(8);
        examples.push_back(example);
        file = &examples.back();
      }
      continue;
    }
    if (text.rfind("```", 0) == 0) {
      if (open) fault += "line " + std::to_string(open->line) + ": example without its exit status\n";
      inConsole = false;
      open = nullptr;
      continue;
    }
    if (text.rfind("$ ", 0) == 0) {
      if (open) fault += "line " + std::to_string(open->line) + ": example without its exit status\n";
      Example example;
      example.line = number;
      std::vector<std::string> words;
      if (!SplitWords(text.substr(2), words) || words.empty()) {
        fault += "line " + std::to_string(number) + ": unreadable command line\n";
        open = nullptr;
        continue;
      }
      if (words.back() == "&") {
        example.background = true;
        words.pop_back();
      }
      example.program = words.front();
      example.args.assign(words.begin() + 1, words.end());
      examples.push_back(example);
      // A program started in the background has no output or status to show.
      open = example.background ? nullptr : &examples.back();
    } else if (open && text.rfind("(exit status ", 0) == 0) {
      open->exitStatus = std::stoi(text.substr(13));
      open = nullptr;
    } else if (open) {
      open->shown.push_back(text);
    }
  }
  return examples;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> Pages() {
  std::vector<std::string> pages;
  for (const auto& entry : fs::directory_iterator(fs::path(KORVEX_TEST_SOURCE_DIR) / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path().stem().string());
  std::sort(pages.begin(), pages.end());
  return pages;
}

class ManualExamplesTest : public testing::TestWithParam<std::string> {};

TEST_P(ManualExamplesTest, EveryExampleGivesTheLinesAndExitStatusItShows) {
  const fs::path page = fs::path(KORVEX_TEST_SOURCE_DIR) / "docs" / (GetParam() + ".md");
  std::string fault;
  const std::vector<Example> examples = ReadExamples(page, fault);
  EXPECT_EQ(fault, "") << page;

  InstallationRoot root;
  fs::copy(fs::path(KORVEX_TEST_ROOT_DIR) / "samples", root.Join("samples"), fs::copy_options::recursive);
  const auto placed = [&root](const std::string& text) {
    return Replace(Replace(text, "<root>", root.Path()), "<source>", KORVEX_TEST_SOURCE_DIR);
  };
  ProcessOptions options;
  options.workingDir = root.Path();
  options.errorsInOutput = true;
  for (const Example& example : examples) {
    const std::string where = page.filename().string() + ":" + std::to_string(example.line);
    if (!example.writes.empty()) {
      const fs::path path = root.Join(example.writes);
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << example.text;
      continue;
    }
    std::vector<std::string> args;
    for (const std::string& a : example.args) args.push_back(placed(a));
    if (example.background) {
      ASSERT_EQ(example.program, "KadDaemon") << where;
      std::string parameters;
      for (const std::string& a : args) parameters += (parameters.empty() ? "" : " ") + a;
      EXPECT_NE(root.StartDaemon(parameters), 0u) << where;
      continue;
    }
    ProcessResult r;
    if (example.program == "cp")
      r = RunProcess("/bin/cp", args, options);
    else if (example.program == "KorvexUtil" || example.program == "KadDaemon")
      r = root.Run(args, options, example.program);
    else
      FAIL() << where << ": runs " << example.program;
    EXPECT_EQ(r.exitCode, example.exitStatus) << where << "\n" << r.out;
    const std::vector<std::string> output = Lines(r.out);
    std::vector<std::string> shown;
    for (const std::string& line : example.shown) shown.push_back(placed(line));
    const size_t common = std::min(shown.size(), output.size());
    EXPECT_TRUE(shown.size() <= output.size() && std::equal(shown.begin(), shown.begin() + common, output.begin()))
        << where << ": the page shows\n" << testing::PrintToString(shown) << "\nthe program printed\n" << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Manual, ManualExamplesTest, testing::ValuesIn(Pages()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
