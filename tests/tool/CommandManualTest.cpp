// The command table against the two places a user learns the words from:
// the manual (docs/), where every word has its section, and the help text,
// which names the everyday words and no other.
//
// A word's section is an item of docs/commands.md whose head names it in
// backticks ("- `status <KUID>` prints ...", "- `compile`, `encrypt`: see
// [Scripts](scripts.md)."). An item that only sends the reader to the page of
// its area counts when that page names the word too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commandline/HelpText.h"
#include "tool/CommandDispatcher.h"

namespace fs = std::filesystem;

namespace {

// The words help does not name: values and hooks for installers and the
// daemon, the words of the download service's preparation and the texture
// conversion. The help text is fixed, so a new word joins them, with its
// section in the manual.
const std::set<std::string> kWordsHelpLeavesOut = {
    "installedversionlo", "installedversionhi", "installedbuildnumberlo", "installedbuildnumberhi",
    "installedversion",   "installedbuildnumber", "registeraccount",      "closekaddaemon",
    "kadcommandhost",     "vrqparse",           "vrqdeleteall",         "compresstexture",
};

std::string PageText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::set<std::string> TableWords() {
  int count = 0;
  const CommandEntry* table = CommandTable(count);
  std::set<std::string> words;
  for (int i = 0; i < count; ++i) words.insert(table[i].name);
  return words;
}

// A list item of a page: its head (the words in backticks before its text
// starts) and the page it sends the reader to, if it does.
struct ManualItem {
  std::vector<std::string> words;
  std::string seePage;
};

// The items of a page, each with its continuation lines joined; code blocks
// are skipped.
std::vector<ManualItem> Items(const std::string& page) {
  std::vector<std::string> texts;
  std::istringstream lines(page);
  std::string line;
  bool inCode = false;
  bool inItem = false;
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) {
      inCode = !inCode;
      inItem = false;
      continue;
    }
    if (inCode) continue;
    if (line.rfind("- ", 0) == 0) {
      texts.push_back(line.substr(2));
      inItem = true;
    } else if (inItem && line.rfind("  ", 0) == 0) {
      texts.back() += " " + line.substr(2);
    } else {
      inItem = false;
    }
  }
  std::vector<ManualItem> items;
  for (const std::string& text : texts) {
    ManualItem item;
    size_t at = 0;
    // The head: `word ...` spans, separated by commas and "and".
    while (at < text.size() && text[at] == '`') {
      const size_t close = text.find('`', at + 1);
      if (close == std::string::npos) break;
      const std::string span = text.substr(at + 1, close - at - 1);
      item.words.push_back(span.substr(0, span.find(' ')));
      at = close + 1;
      while (at < text.size() && (text[at] == ',' || text[at] == ' ')) ++at;
      if (text.compare(at, 4, "and ") == 0) at += 4;
    }
    const std::string rest = text.substr(at);
    const size_t see = rest.find(": see [");
    if (see == 0) {
      const size_t open = rest.find("](", see);
      const size_t close = rest.find(')', open);
      if (open != std::string::npos && close != std::string::npos)
        item.seePage = rest.substr(open + 2, close - open - 2);
    }
    items.push_back(item);
  }
  return items;
}

// The words with a section, from the manual at docs (the folder given).
std::set<std::string> WordsWithASection(const fs::path& docs) {
  std::set<std::string> words;
  for (const ManualItem& item : Items(PageText(docs / "commands.md"))) {
    for (const std::string& word : item.words) {
      if (item.seePage.empty()) {
        words.insert(word);
        continue;
      }
      const std::string page = PageText(docs / item.seePage.substr(0, item.seePage.find('#')));
      if (page.find("`" + word + "`") != std::string::npos || page.find("`" + word + " ") != std::string::npos ||
          page.find("KorvexUtil " + word) != std::string::npos)
        words.insert(word);
    }
  }
  return words;
}

// The words the help text names ("KorvexUtil <word> - ..."), lower-cased,
// with the batch form left out.
std::set<std::string> HelpWords(const std::string& help) {
  std::set<std::string> words;
  std::istringstream lines(help);
  std::string line;
  const std::string program = "KorvexUtil ";
  while (std::getline(lines, line)) {
    if (line.rfind(program, 0) != 0 || line.compare(program.size(), 1, "@") == 0) continue;
    const size_t end = line.find(' ', program.size());
    words.insert(Lower(line.substr(program.size(), end - program.size())));
  }
  return words;
}

std::vector<std::string> Missing(const std::set<std::string>& wanted, const std::set<std::string>& found) {
  std::vector<std::string> missing;
  std::set_difference(wanted.begin(), wanted.end(), found.begin(), found.end(), std::back_inserter(missing));
  return missing;
}

TEST(CommandManualTest, EveryCommandWordHasItsSectionInTheManual) {
  const std::set<std::string> table = TableWords();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(Missing(table, WordsWithASection(fs::path(KORVEX_TEST_SOURCE_DIR) / "docs")),
            std::vector<std::string>());
}

TEST(CommandManualTest, HelpNamesExactlyTheEverydayWords) {
  std::set<std::string> everyday;
  for (const std::string& word : TableWords())
    if (!kWordsHelpLeavesOut.count(word)) everyday.insert(word);
  everyday.insert("help");  // answered before the table is read
  EXPECT_EQ(HelpWords(g_KorvexUtilHelpText), everyday);
  for (const std::string& word : kWordsHelpLeavesOut) EXPECT_TRUE(TableWords().count(word)) << word;
}

// The check itself, against pages of its own: a word without a section, or
// one whose item sends the reader to a page that never names it, is missing.
TEST(CommandManualTest, AWordWithoutASectionIsFound) {
  const fs::path docs = fs::path(testing::TempDir()) / "command-manual-docs";
  fs::remove_all(docs);
  fs::create_directories(docs);
  std::ofstream(docs / "commands.md") << "# Commands\n\n"
                                         "- `status <KUID>` prints the status.\n"
                                         "- `installedversionlo`, `installedversionhi` and\n"
                                         "  `installedbuildnumberlo` print nothing.\n"
                                         "- `compile`, `encrypt`: see [Scripts](scripts.md).\n"
                                         "- `validate`: see [Validation](validation.md#top).\n"
                                         "\n"
                                         "```console\n"
                                         "- `delete` in an example is no section\n"
                                         "```\n"
                                         "The `commit` word in running text is no section either.\n";
  std::ofstream(docs / "scripts.md") << "# Scripts\n\n- `compile` compiles.\n";
  std::ofstream(docs / "validation.md") << "# Validation\n\nNothing about the word.\n";
  const std::set<std::string> found = WordsWithASection(docs);
  const std::set<std::string> expected = {"status", "installedversionlo", "installedversionhi",
                                          "installedbuildnumberlo", "compile"};
  EXPECT_EQ(found, expected);
  fs::remove_all(docs);
}

}  // namespace
