#pragma once
// The steps of a compile that the driver calls by name and that the front
// end (scanner, parser, symbol tables), the checker and the code generator
// provide. The driver owns their order (CompilerPipeline.h); everything that
// happens inside one step belongs to the stage.
//
// One set of stages is installed program-wide. Tests install their own to
// drive the pipeline without the real front end.

#include <cstdint>
#include <vector>

struct GrowableBuffer;
class TStream;

namespace GSCompiler {

class GSCompileContext;
class GSParseContext;

class GSCompilerStages {
 public:
  enum class DependencyResult {
    kEntered,    // the file is now a dependency of the compile
    kNameTaken,  // a compiled file already has that name
    kFailed,     // no memory
  };

  virtual ~GSCompilerStages() = default;

  // Fresh per-compile state (the symbol table of 61 buckets). False when it
  // cannot be had.
  virtual bool BeginCompile(GSCompileContext& compile) = 0;
  // Frees everything BeginCompile and the later stages built.
  virtual void EndCompile(GSCompileContext& compile) = 0;

  // Scans and parses length bytes of source text into file.tree, reporting
  // through the file's context. Returns 0, or 1 after a syntax error.
  virtual uint32_t Parse(GSParseContext& file, const char* text, uint32_t length) = 0;
  // The names the file includes, in source order, as the parser recorded
  // them (lower-cased). Valid while the file's context lives.
  virtual void GetIncludes(const GSParseContext& file, std::vector<const char*>& names) = 0;

  // Whether the compile's symbol table holds a symbol of that name.
  virtual bool IsNameDeclared(GSCompileContext& compile, const char* name) = 0;
  // Enters the file as a dependency named by its file name, with its source
  // and file-name CRCs and this dependency index.
  virtual DependencyResult EnterDependency(GSCompileContext& compile, const GSParseContext& file,
                                           uint32_t index) = 0;

  // Makes the file current and runs the semantic checks over its tree
  // (isInclude: only its declarations are registered). False when the file
  // has no dependency symbol or tree, or the checks failed.
  virtual bool CheckFile(GSCompileContext& compile, GSParseContext& file, bool isInclude) = 0;

  // The step of a member-wise compile that compiles the main file's
  // includes (the pipeline's own): given their names in source order, it
  // enters the main file as a dependency and compiles them. False when that
  // failed or reported an error.
  class IncludeStep {
   public:
    virtual bool CompileIncludes(const std::vector<const char*>& names) = 0;

   protected:
    ~IncludeStep() = default;
  };
  // Parses, checks and generates the main file (file, whose text this is) a
  // member at a time, so that only one member's tree is held at once,
  // calling the include step between the includes and the first class. True
  // when the compile is done with no error: its messages and code are those
  // of the steps above one by one. False when it could not be done this way
  // (stages without it, any error, any construct this way cannot mirror):
  // the compile is then to be done again step by step, its messages since
  // the start dropped. What a false compile left is dropped by the next
  // BeginCompile.
  virtual bool CompileMemberwise(GSCompileContext& compile, GSParseContext& file, const char* text, uint32_t length,
                                 IncludeStep& includes) {
    (void)compile, (void)file, (void)text, (void)length, (void)includes;
    return false;
  }
  // Whether CompileMemberwise is worth a try (BeginCompile is then called
  // again for the step-by-step compile when it fails).
  virtual bool HasMemberwiseCompile() const { return false; }

  // Generates the code of every compiled class. False on an internal failure.
  virtual bool Generate(GSCompileContext& compile) = 0;
  // Writes the library image into out under libraryName. False when a class
  // record could not be written.
  virtual bool WriteLibrary(GSCompileContext& compile, GrowableBuffer& out, const char* libraryName) = 0;
  // The same image written to a file's stream; false, with nothing written,
  // when WriteLibrary would fail. By default the image is made whole first.
  virtual bool WriteLibraryFile(GSCompileContext& compile, TStream& out, const char* libraryName);
};

// The installed stages.
GSCompilerStages& GetCompilerStages();
// Installs stages (null: the program's own); returns the previous ones.
GSCompilerStages* SetCompilerStages(GSCompilerStages* stages);
// The program's own stages.
GSCompilerStages& GetBuiltInCompilerStages();

}  // namespace GSCompiler
