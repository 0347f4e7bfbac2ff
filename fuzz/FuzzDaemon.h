#pragma once
// A scripted daemon for the harnesses of the tool's side of the daemon
// connection: the database is opened against it once, in a temporary
// installation root, and each input's requests are answered with the bytes
// the harness gives.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace FuzzDaemon {

enum class Answer {
  kReply,  // each awaited request gets the bytes as its reply's body
  kRaw,    // the bytes go as they are (frames of any kind, or none), then an
           // empty reply, then the daemon's side of the connection ends
};

// The temporary installation root the tool's paths are set to.
const std::string& Root();

// Runs client on a thread of its own while the calling thread plays the
// daemon, until client returns; then runs the main-thread tasks the
// connection posted meanwhile (the notes it handed on).
void Serve(const std::function<void()>& client, Answer how, const std::vector<uint8_t>& bytes);

}  // namespace FuzzDaemon
