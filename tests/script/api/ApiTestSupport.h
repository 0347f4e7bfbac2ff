#pragma once
// Start-up of the script API against a libraries folder, for tests.

#include <cstdint>
#include <string>
#include <vector>

namespace ApiTest {

// The installation root's compiled libraries (build/root/libraries).
std::string ShippedLibrariesFolder();
std::vector<std::string> ShippedLibraryNames();

// A fresh machine with only the runtime's own natives bound, no start-up
// done, and the location word "libraries" pointing at folder.
void FreshRuntime(const std::string& librariesFolder);

// Compiles the source into the folder (includes also found in
// includeFolder when given); the error count.
uint32_t CompileInto(const std::string& source, const std::string& folder, const std::string& includeFolder = "");

// The parameter names of the shipped header's (data/scripts/<header>)
// declaration of the method with that many parameters; empty when there is
// none.
std::vector<std::string> HeaderParameterNames(const std::string& header, const std::string& method, size_t count);

}  // namespace ApiTest
