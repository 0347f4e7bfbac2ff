#pragma once
// Commands run as a table: the words, the exit status, and everything the
// tool printed (the results log included).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/InstallationRoot.h"

namespace e2e {

struct Row {
  std::vector<std::string> args;
  int exitCode;
  std::string out;
};

inline const std::string kOK = "OK (0 Errors, 0 Warnings)\n";
inline const std::string kOneError = "OK (1 Errors, 0 Warnings)\n";
// What version prints.
inline const std::string kVersionLog = "Build 45607\n" + kOK;
// The line of a command word the tool does not know, and its log.
inline const std::string kInvalidArgument =
    "- <NULL> : Invalid argument, please check the help for the list of valid argument\n";
inline const std::string kInvalidLog = kInvalidArgument + kOneError;

// "@" and the batch file's path: the argument that runs it.
inline std::string At(const std::string& path) { return std::string("@").append(path); }

// The output of a command whose only result is one error line.
inline std::string Error(const std::string& text, const std::string& kuid = "<NULL>") {
  std::string line("- ");
  line.append(kuid).append(" : ").append(text).append("\nOK (1 Errors, 0 Warnings)\n");
  return line;
}

// How many times part stands in text (overlapping ones each count).
inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// How many lines of a daemon log hold part, with the repeats the log
// counts in a line of its own after a line that came again right after
// itself.
inline size_t CountLogLines(const std::string& log, const std::string& part) {
  const std::string again = "KadDaemon> the line above came ";
  size_t n = 0;
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) {
    ++n;
    const size_t next = log.find('\n', at);
    const size_t count = next == std::string::npos ? next : log.find(again, next);
    if (count != std::string::npos && log.find('\n', next + 1) > count)
      n += std::stoul(log.substr(count + again.size()));
  }
  return n;
}

inline std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += a + " ";
  return text;
}

inline void RunRows(const InstallationRoot& root, const std::vector<Row>& rows, const ProcessOptions& options = {}) {
  for (const Row& row : rows) {
    const ProcessResult r = root.Run(row.args, options);
    EXPECT_EQ(r.exitCode, row.exitCode) << Describe(row.args) << r.err;
    EXPECT_EQ(r.out, row.out) << Describe(row.args);
  }
}

// Copies the sample content beside bin/ and installs it: <kuid:1000:1> and
// <kuid:1000:2>.
inline void InstallSamples(const InstallationRoot& root) {
  std::filesystem::copy(std::filesystem::path(KORVEX_TEST_ROOT_DIR) / "samples", root.Join("samples"),
                        std::filesystem::copy_options::recursive);
  RunRows(root, {{{"installfrompath", "../samples/content"}, 0,
                  "+ <kuid:1000:1> : Installed.\n+ <kuid:1000:2> : Installed.\n" + kOK}});
}

// Runs the lines as a batch file whose first line closes the daemon, so
// each of them meets a tool whose daemon is gone.
inline ProcessResult RunAfterClosingTheDaemon(const InstallationRoot& root, const std::string& lines) {
  EXPECT_TRUE(root.WriteFile("closed.txt", "closekaddaemon\n" + lines));
  return root.Run({"@" + root.Join("closed.txt")});
}

}  // namespace e2e
