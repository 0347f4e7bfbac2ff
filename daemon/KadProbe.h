#pragma once
// Asks a port whether a daemon already serves a database there, before
// this one takes the database over.

#include <cstdint>
#include <string>

namespace Kad {

// Whether a daemon of databasePath answers the handshake on port within
// timeoutMs.
bool ProbeDaemon(uint16_t port, const std::string& databasePath, int timeoutMs);

}  // namespace Kad
