// Every example of the manual (docs/*.md) run as written, so the manual
// cannot drift from the program. A page's examples run in order in one
// temporary installation root laid out as the build's, with the sample
// content and the small download-service folder beside bin/:
//
//   ```console
//   $ KorvexUtil status "<kuid:1000:1>"
//   + <kuid:1000:1> : eIadlmf : BR : Sample stone bridge
//   OK (0 Errors, 0 Warnings)
//   (exit status 0)
//   ```
//
// The line after the command is its first line of output (standard output,
// or standard error when it printed nothing there; no line for no output),
// "<root>" standing for the installation root; the lines after it are for
// the reader. "(exit status N)" closes the example. A daemon line ending in
// " &" is started in the background, as the tool would start it, and ended
// with the root.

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
  for (int number = 1; std::getline(in, text); ++number) {
    if (!inConsole) {
      inConsole = text == "```console";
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

std::string FirstLine(const ProcessResult& r) {
  const std::string& out = r.out.empty() ? r.err : r.out;
  return out.substr(0, out.find('\n'));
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

TEST_P(ManualExamplesTest, EveryExampleGivesItsFirstLineAndExitStatus) {
  const fs::path page = fs::path(KORVEX_TEST_SOURCE_DIR) / "docs" / (GetParam() + ".md");
  std::string fault;
  const std::vector<Example> examples = ReadExamples(page, fault);
  EXPECT_EQ(fault, "") << page;

  InstallationRoot root;
  const fs::path built(KORVEX_TEST_ROOT_DIR);
  fs::copy(built / "samples", root.Join("samples"), fs::copy_options::recursive);
  fs::copy(fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/velstrade", root.Join("velstrade"),
           fs::copy_options::recursive);
  ProcessOptions options;
  options.workingDir = root.Path();
  for (const Example& example : examples) {
    const std::string where = page.filename().string() + ":" + std::to_string(example.line);
    ASSERT_TRUE(example.program == "KorvexUtil" || example.program == "KadDaemon") << where;
    if (example.background) {
      ASSERT_EQ(example.program, "KadDaemon") << where;
      std::string parameters;
      for (const std::string& a : example.args)
        parameters += (parameters.empty() ? "" : " ") + Replace(a, "<root>", root.Path());
      EXPECT_NE(root.StartDaemon(parameters), 0u) << where;
      continue;
    }
    std::vector<std::string> args;
    for (const std::string& a : example.args) args.push_back(Replace(a, "<root>", root.Path()));
    const ProcessResult r = root.Run(args, options, example.program);
    EXPECT_EQ(r.exitCode, example.exitStatus) << where << "\n" << r.out << r.err;
    const std::string expected = example.shown.empty() ? "" : Replace(example.shown.front(), "<root>", root.Path());
    EXPECT_EQ(FirstLine(r), expected) << where << "\n" << r.out << r.err;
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
