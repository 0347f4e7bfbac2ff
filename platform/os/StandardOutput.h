#pragma once
// Standard output that keeps the reason of its first failed write. The C
// library drops a buffer it could not write and forgets why; a command
// whose output went nowhere must still fail, and say why.

namespace OSSupport {

// Puts standard output behind a stream that records the first failed
// write's error number; the buffering stays what the C library would pick
// (by line at a terminal, in blocks elsewhere).
void WatchStandardOutput();

// Flushes standard output; the error number of its first failed write, 0
// when everything written so far reached it.
int FlushStandardOutput();

}  // namespace OSSupport
