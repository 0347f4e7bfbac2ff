#include "script/compiler/CompilerDriver.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/containers/GrowableBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/String.h"
#include "script/compiler/CompileFileList.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/CompilerPipeline.h"
#include "script/compiler/GSCompileContext.h"
#include "script/compiler/GSCompilerStages.h"
#include "script/compiler/LanguageDocument.h"
#include "script/compiler/ScriptFileNames.h"
#include "script/compiler/WriteWholeFile.h"

using GSCompiler::AddCompilerMessageFormat;
using GSCompiler::CompilerMessageList;
using GSCompiler::GSCompileContext;

namespace {

constexpr uint32_t kImageGrowStep = 1024;

// The texts of the two ways a library image can fail to reach its file, for
// the folder form and the named form of the output.
struct OutputMessages {
  const char* internalError;
  const char* openFailed;
  const char* writeFailed;
  bool named;  // the texts name the output file themselves
};
// Each is one line: the build log writes every message as a line of its own.
constexpr OutputMessages kFolderOutput = {"Internal Compiler Error.", "Unable to open output file.",
                                          "Unable to write output file.", false};
constexpr OutputMessages kNamedOutput = {"Internal Compiler Error on '%s'.", "Unable to open output file: '%s'.",
                                         "Unable to write output file: '%s'.", true};

// The library image of a compile, written as it is made into the file's
// stream; a record that cannot be written leaves the stream failed.
class LibraryFile final : public WholeFileWriter {
 public:
  explicit LibraryFile(GSCompileContext& compile) : m_compile(compile) {}
  void Write(TStream& out) override {
    m_made = GSCompiler::GetCompilerStages().WriteLibraryFile(m_compile, out, m_compile.libraryName.c_str());
    if (!m_made) out.SetError(TStream::kErrorIO);
  }
  bool Made() const { return m_made; }

 private:
  GSCompileContext& m_compile;
  bool m_made = false;
};

// Whether the library image of a compile can be made at all.
bool LibraryImageMade(GSCompileContext& compile) {
  GrowableBuffer image;
  return InitGrowableBuffer(image, kImageGrowStep) &&
         GSCompiler::GetCompilerStages().WriteLibrary(compile, image, compile.libraryName.c_str()) && image.flags == 0;
}

// Builds the library image of a compile without errors and writes it to
// outputPath (null: not written). Returns the errors this adds. An image that
// cannot be made is told as such, before any trouble with the file.
uint32_t WriteLibrary(GSCompileContext& compile, const char* outputPath, const char* sourceName,
                      const OutputMessages& texts) {
  LibraryFile library(compile);
  const WholeFileResult result =
      outputPath ? WriteWholeFile(Zun::PString(), Zun::FilePath(outputPath), library) : WholeFileResult::kOpenFailed;
  if (result == WholeFileResult::kWritten) return 0;
  if (result == WholeFileResult::kWriteFailed ? !library.Made() : !LibraryImageMade(compile)) {
    AddCompilerMessageFormat(compile.messages, texts.internalError, sourceName);
    return 1;
  }
  if (!outputPath) return 0;
  // The message as it always read, with the file it means and the system's
  // reason before its full stop.
  Zun::String text;
  text.Format(result == WholeFileResult::kOpenFailed ? texts.openFailed : texts.writeFailed, outputPath);
  std::string line(text.c_str());
  if (!line.empty() && line.back() == '.') line.pop_back();
  if (!texts.named) line.append(" '").append(outputPath).append("'");
  const char* reason = Zun::File::LastFailure();
  if (*reason) line.append(": ").append(reason);
  line.append(".");
  AddCompilerMessageFormat(compile.messages, "%s", line.c_str());
  return 1;
}

void PrintUsage(const char* programPath) {
  const Zun::String program = StripDirectoryFromPath(Zun::String(programPath ? programPath : ""));
  const char* name = program.c_str();
  std::printf("MIREL RivoVireza Compiler V%4.2f\n\n", static_cast<double>(kGSCompilerVersion));
  std::printf("%s returns number of compile errors\n", name);
  std::printf("%s <option> <option>..\nwhere <option> is one of the following\n\n", name);
  std::fputs("<-d> print documentation, u might wanna pipe it to a text document =)\n", stdout);
  std::fputs("<-s> silent\n", stdout);
  std::fputs("<-bfilename> dump the build info (compile log) to file\n", stdout);
  std::fputs("<-ppathname> output path\n", stdout);
  std::fputs("<-ofilename> output library filename\n", stdout);
  std::fputs("<filename> input source file\n", stdout);
  std::fputs("<-ipathname> additional include path\n", stdout);
}

// Opens the build log for appending; false leaves the file closed. created
// tells whether the file is a new one.
bool OpenLogForAppend(Zun::File& log, const char* path, bool& created) {
  const Zun::FilePath logPath(path);
  created = false;
  if (!log.Open(logPath, Zun::File::kWrite)) {
    if (!log.Open(logPath, Zun::File::kCreate)) return false;
    created = true;
  }
  return log.Seek(0, 2) >= 0;
}

bool IsExistingSource(const char* path) {
  const Zun::FilePath file(path);
  return file.IsExt("gs") && Zun::File::Exists(file);
}

// The option's value: what is attached to it, else the next argument when
// that is not an option itself. A script source that exists is never taken
// as a value: "-b x.gs" would compile nothing and write the log over the
// source. Such a line is refused (refused receives the option).
const char* OptionValue(int argc, char** argv, int& i, const char*& refused) {
  const char* attached = argv[i] + 2;
  if (*attached || i + 1 >= argc || !argv[i + 1] || argv[i + 1][0] == '-') return attached;
  if (IsExistingSource(argv[i + 1])) {
    if (!refused) refused = argv[i];
    return attached;
  }
  return argv[++i];
}

struct CommandLine {
  CommandLine() = default;
  ~CommandLine() { ClearCompileFileList(includes); }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  bool silent = false;
  bool printDocument = false;
  const char* logPath = nullptr;
  const char* outputFolder = nullptr;
  const char* input = nullptr;
  // An option whose value would have been a script source.
  const char* refusedOption = nullptr;
  Utils::DoubleLinkList includes;
};

void ParseCommandLine(int argc, char** argv, CommandLine& line) {
  for (int i = 1; i < argc && !line.printDocument; ++i) {
    const char* arg = argv[i];
    if (!arg) continue;
    if (arg[0] != '-') {
      line.input = arg;
      continue;
    }
    switch (arg[1]) {
      case 's':
        line.silent = true;
        break;
      case 'b':
        line.logPath = OptionValue(argc, argv, i, line.refusedOption);
        break;
      case 'p':
        line.outputFolder = OptionValue(argc, argv, i, line.refusedOption);
        break;
      case 'i':
        AppendCompileFileEntry(line.includes, MakeCompileFileEntry(Zun::FilePath(OptionValue(argc, argv, i, line.refusedOption)),
                                                                   Zun::PString()));
        break;
      case 'd':
        line.printDocument = true;
        break;
      default:  // -c -t -l -o and the rest
        break;
    }
  }
}

}  // namespace

int GSCompilerMain(int argc, char** argv) { return GSCompilerMain(argc, argv, nullptr, nullptr); }

int GSCompilerMain(int argc, char** argv, CompilerMessageSink sink, void* context) {
  CommandLine line;
  ParseCommandLine(argc, argv, line);
  if (line.printDocument) {
    std::printf("%s\n", GetLanguageDocument());
    return 0;
  }
  if (line.refusedOption) {
    // Nothing is compiled and no log is opened, so no file is touched.
    Zun::String text;
    text.Format("The option %s needs its value attached (%s<value>): a script source is not taken as its value.",
                line.refusedOption, line.refusedOption);
    if (sink) {
      sink(context, text.c_str(), true);
    } else {
      std::printf("%s\n", text.c_str());
    }
    std::fflush(stdout);
    return 1;
  }

  CompilerMessageList messages;
  int result = 1;
  if (line.input && *line.input) {
    const char* output = line.outputFolder && *line.outputFolder ? line.outputFolder : nullptr;
    result = static_cast<int>(CompileScriptFile(line.input, output, &line.includes, &messages));
  } else {
    PrintUsage(argc > 0 ? argv[0] : nullptr);
    if (sink && !line.silent) sink(context, "No script source file was given.", true);
  }

  Zun::File log;
  const bool wantLog = line.logPath && *line.logPath;
  Zun::File::ClearLastFailure();
  bool created = false;
  bool logged = wantLog && OpenLogForAppend(log, line.logPath, created);
  while (const char* text = GSCompiler::TakeCompilerMessage(messages)) {
    if (logged) {
      const size_t length = std::strlen(text);
      logged = log.Write(text, length) == length && log.Write("\n", 1) == 1;
    }
    if (line.silent) continue;
    if (sink) {
      sink(context, text, result != 0);
    } else {
      std::printf("%s\n", text);
    }
  }
  logged = log.Close() && logged;
  if (wantLog && !logged) {
    // A log asked for and not written is a failure of the command, said
    // like any other: the user would otherwise look for a file that is not
    // there, or is cut short.
    const char* reason = Zun::File::LastFailure();
    Zun::String text;
    text.Format("Unable to write the build log '%s'%s%s.", line.logPath, *reason ? ": " : "", reason);
    if (sink) {
      sink(context, text.c_str(), true);
    } else {
      std::printf("%s\n", text.c_str());
    }
    if (result == 0) result = 1;
    // A log this run began holds at most a part of its messages.
    if (created) Zun::File::Unlink(Zun::FilePath(line.logPath));
  }
  std::fflush(stdout);
  return result;
}

uint32_t CompileScriptFile(const char* inputPath, const char* outputFolder, const Utils::DoubleLinkList* includeFolders,
                           CompilerMessageList* messages) {
  if (!inputPath) return 0;
  const Zun::FilePath input(inputPath);
  Zun::FilePath inputFolder(input);
  inputFolder.DelName();

  Utils::DoubleLinkList& folders = GetCompileFileList();
  ClearCompileFileList(folders);
  GSCompileContext compile(messages);
  if (!AppendCompileFileEntry(folders, MakeCompileFileEntry(inputFolder, Zun::PString())) ||
      (includeFolders && !CopyCompileFileList(folders, *includeFolders))) {
    AddCompilerMessageFormat(messages, "%s", "Internal Compiler Error.");
    ClearCompileFileList(folders);
    return 1;
  }

  const char* name = input.GetFileName();
  uint32_t errors = GSCompiler::RunCompilePipeline(compile, name);
  if (errors == 0) {
    Zun::FilePath output(outputFolder ? Zun::FilePath(outputFolder) : inputFolder);
    Zun::FilePath base(name);
    base.SetExt(nullptr);
    output.AddPath(base);
    output.Add(".gsl");
    errors += WriteLibrary(compile, output.c_str(), name, kFolderOutput);
  }
  GSCompiler::FinishCompile(compile);
  return errors;
}

int32_t CompileScriptToFile(const char* sourcePath, const char* outputPath, CompilerMessageList* messages) {
  if (!sourcePath) return 0;
  GSCompileContext compile(messages);
  uint32_t errors = GSCompiler::RunCompilePipeline(compile, sourcePath);
  if (errors == 0) errors += WriteLibrary(compile, outputPath, sourcePath, kNamedOutput);
  GSCompiler::FinishCompile(compile);
  return static_cast<int32_t>(errors);
}
