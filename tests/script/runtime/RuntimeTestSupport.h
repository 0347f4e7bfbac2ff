#pragma once
// Compiled libraries for runtime tests, made by the real compiler from GS
// sources in a temporary folder.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zun/testkit/TempFolder.h"

namespace RuntimeTest {

// The text of tests/fixtures/scripts/<name>.
std::string FixtureText(const char* name);

// Writes `source` as src/<name>.gs and compiles it into the folder `out`
// (both relative to `temp`, includes found in src/); returns the library bytes, or "" after a failed
// compile (with the compiler's messages in `messages`).
std::string CompileSource(const ZunTest::ScopedTempFolder& temp, const std::string& name, const std::string& source,
                          const std::string& out, std::string* messages = nullptr);

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace RuntimeTest
