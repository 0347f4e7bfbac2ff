// Message lists as the daemon sends them: reading appends only whole
// entries, stops at the first stream error, and what it kept prints and
// writes back.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "commandline/ResultsLog.h"
#include "foundation/files/TBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBuffer in;
  if (size) in.WriteBytes(data, static_cast<uint32_t>(size));
  in.Rewind();
  ResultsLog log;
  ReadResultsLogFromStream(in, log);
  if (log.CountEntries() > size / 12 + 1) __builtin_trap();  // an entry takes at least 12 bytes
  TBuffer out;
  log.WriteToStream(out, 0);
  out.Rewind();
  ResultsLog again;
  ReadResultsLogFromStream(out, again);
  if (again.CountEntries() != log.CountEntries()) __builtin_trap();
  return 0;
}
