#include "tool/ProgramEntry.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "assetdb/KADConnection.h"
#include "assetdb/KADRendezvous.h"
#include "assetdb/KADInstallationPaths.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/SignalUndo.h"
#include "foundation/files/TextUtilities.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/TaskGuard.h"
#include "platform/os/Process.h"
#include "platform/os/StandardOutput.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PString.h"
#include "commandline/BatchLine.h"
#include "tool/CommandHost.h"
#include "tool/CommandDispatcher.h"
#include "tool/EngineStartup.h"
#include "commandline/HelpText.h"
#include "commandline/ResultsLog.h"
#include "script/api/KorvexScriptServices.h"
#include "script/runtime/GSScriptLog.h"

namespace {

constexpr int kEscapedExceptionResult = -100;
constexpr size_t kScriptLogRoom = 16384;
GuardedCommand g_command = nullptr;

void WriteHelp() {
  std::fputs(g_KorvexUtilHelpText, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// Only async-signal-safe calls here: the process is in no state to flush
// its buffers.
void OnFatalSignalInCommand(int) { _exit(kEscapedExceptionResult & 0xFF); }

alignas(16) char g_guardStack[64 * 1024];

void InstallCommandGuard() {
  // Room to run the handler after a stack overflow.
  stack_t alternate{};
  alternate.ss_sp = g_guardStack;
  alternate.ss_size = sizeof g_guardStack;
  sigaltstack(&alternate, nullptr);

  struct sigaction action{};
  action.sa_handler = OnFatalSignalInCommand;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
}

void PrintLogAndBlankLine(ResultsLog& log) {
  PrintResultsLog(log);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// Output the user never got is a failure of the command, whatever it did:
// said on the error stream, in the words the system's own tools use.
int CheckedOutput(int result) {
  const int failure = OSSupport::FlushStandardOutput();
  if (failure == 0) return result;
  std::fprintf(stderr, "KorvexUtil: write error: %s\n", std::strerror(failure));
  std::fflush(stderr);
  return -1;
}

// What the bytes of a batch line that ran as no command say about the file:
// text that is not 8-bit (UTF-16) or no text at all; empty when it looks
// like text. utf16 stays set for the lines after a UTF-16 one.
std::string BatchLineTrouble(const std::string& line, bool& utf16) {
  if (LooksLikeUTF16(line)) utf16 = true;
  if (utf16) return "is UTF-16 text; a batch file is read as UTF-8 (or ANSI) text";
  for (const char c : line) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F)
      return "holds control bytes: it is not text";
  }
  return std::string();
}

// Where the batch line that the dispatcher refused stands, and why its
// bytes may be no command: a note beside the refusal.
void NoteBatchLine(ResultsLog& log, const char* name, unsigned number, const std::string& trouble) {
  std::string text = "Line " + std::to_string(number) + " of the batch file '" + EscapeControlCharacters(name) + "'";
  text += trouble.empty() ? std::string(".") : " " + trouble + ".";
  PostResultMessage(&log, kResultNote, PropertyHandle(), Zun::String(text.c_str()));
}

// True when the dispatcher refused the command word of the line.
bool RefusedAsInvalid(ResultsLog& log) {
  for (uint32_t i = 0, n = log.CountEntries(); i < n; ++i) {
    const ResultsLogEntry entry = log.GetEntry(i);
    if (entry.type == kResultError && std::strcmp(entry.text.c_str(), kInvalidArgumentMessage) == 0) return true;
  }
  return false;
}

void ReportUnreadable(const char* name) {
  std::fprintf(stderr, "-The file \"%s\" cannot be read\n", name);
  std::fflush(stderr);
}

}  // namespace

bool FindBatchFile(const char* name, Zun::FilePath& path) {
  path = Zun::FilePath(name);
  if (Zun::File::Exists(path)) return true;
  if (path.IsEmpty() || path.IsAbsolute() || SavedWorkingFolder[0] == '\0') return false;
  Zun::FilePath inCallersFolder(SavedWorkingFolder);
  inCallersFolder.AddPath(name);
  if (!Zun::File::Exists(inCallersFolder)) return false;
  path = inCallersFolder;
  return true;
}

GuardedCommand SetGuardedCommandForTesting(GuardedCommand command) {
  GuardedCommand previous = g_command;
  g_command = command;
  return previous;
}

int RunCommandGuarded(ResultsLog& log, StartupContext& context, int argc, char** argv) {
  ExceptionGuardActive.store(1);
  InstallCommandGuard();
  try {
    return (g_command ? g_command : DispatchCommand)(log, context, argc, argv);
  } catch (...) {
    OSSupport::EndProcess(kEscapedExceptionResult);
  }
}

void ScriptLogCallback(const char* format, ...) {
  char text[kScriptLogRoom];
  text[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  text[sizeof text - 1] = '\0';
  // A script's text may run over lines (an error listing what it could have
  // found): each line gets the prefix, so none reads as the log's own.
  for (const std::string& line : ShownLines(text)) LogMessage("ScriptLog> %s", line.c_str());
}

int RunBatchFile(const Zun::FilePath& path, const char* name, StartupContext& context, char* argv0) {
  Zun::File file;
  // Standard input may be the batch file (@/dev/stdin).
  if (!file.Open(path, Zun::File::kRead | Zun::File::kStream)) {
    ReportUnreadable(name);
    return -1;
  }

  int result = 0;
  bool first = true;
  bool utf16 = false;
  unsigned number = 0;
  do {
    bool tooLong = false;
    std::string line;
    const BatchRead read = ReadBatchLine(file, line, tooLong);
    ++number;
    if (read == BatchRead::kFailed) {
      ReportUnreadable(name);
      result = -1;
      break;
    }
    // An empty file runs its one empty read; a pipe, whose end shows only
    // after its last line, ends there.
    if (read == BatchRead::kEnd && !first) break;
    const bool emptyFile = read == BatchRead::kEnd;
    first = false;
    if (tooLong) {
      ResultsLog log;
      Zun::String message;
      message.Format("Batch line %u of '%s' is longer than %u characters; it was not run.", number,
                     EscapeControlCharacters(name).c_str(), unsigned(kBatchLineRoom - 1));
      PostResultMessage(&log, kResultError, PropertyHandle(), message);
      result = -1;
      PrintLogAndBlankLine(log);
      continue;
    }
    const BatchLine split = SplitBatchLine(line);
    if (split.skip) continue;
    // The argument copies live until the process ends, as the commands
    // may keep pointers into them.
    std::vector<char*> slots{argv0};
    for (const std::string& argument : split.arguments) slots.push_back(strdup(argument.c_str()));
    slots.push_back(nullptr);

    ResultsLog log;
    if (RunCommandGuarded(log, context, static_cast<int>(slots.size() - 1), slots.data()) != 0) result = -1;
    if (RefusedAsInvalid(log)) {
      if (emptyFile) {
        PostResultMessage(&log, kResultNote, PropertyHandle(),
                          Zun::String(("The batch file '" + EscapeControlCharacters(name) + "' is empty.").c_str()));
      } else {
        NoteBatchLine(log, name, number, BatchLineTrouble(line, utf16));
      }
    }
    PrintLogAndBlankLine(log);
  } while (!file.Eof());
  file.Close();
  return result;
}

int KorvexUtilMain(int argc, char** argv) {
  OSSupport::WatchStandardOutput();
  // Made before anything can validate, and kept for the whole run.
  GetValidationLock();
  std::string ownPath;
  if (!OSSupport::GetExecutablePath(ownPath)) return -1;
  // The installation root is the folder above ours; the database is the one
  // start-up opens in its user-data folder (an older layout's copy beside
  // the root is moved there by start-up).
  Zun::File::Path installationFolder(ownPath.c_str());
  installationFolder.DelName();
  installationFolder.PrevDir();
  const Zun::File::Path databasePath = GetDatabaseFilePathIn(installationFolder);

  if (argc < 2) {
    WriteHelp();
    return CheckedOutput(-1);
  }
  if (Zun::PString(argv[1]).ToLower() == Zun::PString("help")) {
    WriteHelp();
    return CheckedOutput(0);
  }

  // From here on a signal finds the command under way: a word that tells
  // what its interruption leaves says so even before its work begins.
  if (const char* words = InterruptedBeforeWork(argv[1])) SignalUndo::SetLastWords(words);

  // Before start-up connects: a daemon's own host must not start another.
  // Only a host takes the mark; any other command starts the daemon it needs.
  if (Zun::PString(argv[1]).ToLower() == Zun::PString("kadcommandhost")) TakeDaemonHostMark();
  StartupContext context;
  if (EngineStartup(context, argv[0], argc, argv) != 0) {
    // A daemon that refused the tool or never answered was already named
    // as the reason, in one line.
    if (!KADDaemonWasFull() && !KADDaemonDidNotAnswer() && KADDaemonRefusal().empty())
      std::fputs("- Init failed\n", stderr);
    std::fflush(stderr);
    EngineShutdown(context);
    return CheckedOutput(-1);
  }
  RegisterMainThread("KorvexUtil");
  GSRuntime::ScriptLogCallback = ScriptLogCallback;
  KADSetScriptServices(&GetKorvexScriptServices());

  int result;
  if (argv[1][0] == '@') {
    const char* name = argv[1] + 1;
    Zun::FilePath path;
    if (!FindBatchFile(name, path)) {
      std::fprintf(stderr, "-The file \"%s\" does not exist, please specify a valid filename\n", name);
      std::fflush(stderr);
      EngineShutdown(context);
      return -1;
    }
    result = RunBatchFile(path, name, context, argv[0]);
  } else {
    ResultsLog log;
    result = RunCommandGuarded(log, context, argc, argv);
    // The command has ended: what it did is told in its log, not by words.
    SignalUndo::SetLastWords(std::string());
    PrintResultsLog(log);
  }
  EngineShutdown(context);
  OSSupport::EndProcess(CheckedOutput(result));
}
