#pragma once
// Compiled libraries for runtime tests, made by the real compiler from GS
// sources in a temporary folder.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zun/testkit/TempFolder.h"

namespace GSRuntime {
class GSLibrary;
struct LibraryImage;
}

namespace RuntimeTest {

// The text of tests/fixtures/scripts/<name>.
std::string FixtureText(const char* name);

// A fresh machine that runs initialisers in the interpreter, with the
// default reference resolvers, execution enabled and every runtime native
// bound.
void StartRuntime();

// The core script library's source as shipped (data/scripts/gs.gs).
std::string CoreLibrarySource();

// Compiles the core library and `source` (which may include "gs.gs") as
// <name>.gs into <temp>/libs, makes it the location word "testlibs",
// registers the folder with the machine and returns <name>.gsl linked (null
// on failure, with the compiler's messages in `messages`).
GSRuntime::GSLibrary* LoadWithCoreLibrary(const ZunTest::ScopedTempFolder& temp, const std::string& name,
                                          const std::string& source, std::string* messages = nullptr);

// Writes `source` as src/<name>.gs and compiles it into the folder `out`
// (both relative to `temp`, includes found in src/); returns the library bytes, or "" after a failed
// compile (with the compiler's messages in `messages`).
std::string CompileSource(const ZunTest::ScopedTempFolder& temp, const std::string& name, const std::string& source,
                          const std::string& out, std::string* messages = nullptr);

// Two small libraries: "user.gs" includes "base.gs", so user.gsl depends on
// base.gsl; User has one native and Grand overrides Base::Count.
inline constexpr const char* kBase =
    "class Base\n{\n  public int Count(void) { return 1; }\n};\n"
    "class Other\n{\n  public int Size(void) { return 2; }\n};\n";
inline constexpr const char* kUser =
    "include \"base.gs\"\n"
    "class User isclass Base\n{\n"
    "  native int Wagons(string track);\n"
    "  public int Twice(Other o) { return Count() + o.Size(); }\n"
    "};\n"
    "class Grand isclass User\n{\n  public int Count(void) { return 3; }\n};\n";

// Compiles both into <temp>/libs, makes it the location word "testlibs",
// registers the folder with the machine (natives bound before this call
// are linked) and returns user.gsl linked
// (null on failure).
GSRuntime::GSLibrary* LoadUserLibrary(const ZunTest::ScopedTempFolder& temp);

// Offsets in the image's bytes of every instruction with that opcode, in the
// order of the classes, their functions and their code.
std::vector<size_t> InstructionsOf(const GSRuntime::LibraryImage& image, uint8_t opcode);

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace RuntimeTest
