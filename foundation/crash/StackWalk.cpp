#include "foundation/crash/StackWalk.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/files/ConsoleOutput.h"
#include "platform/os/ProgramSymbols.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/SingleLock.h"

namespace {

constexpr size_t kAddressTextLimit = 511;


}  // namespace

void WalkStack(StackFrameList& frames, uint32_t max) {
  void* raw[StackFrameList::kMaxFrames + 1];
  uint32_t want = std::min<uint32_t>(max, StackFrameList::kMaxFrames) + 1;
  int got = backtrace(raw, static_cast<int>(want));
  frames.count = 0;
  // raw[0] is WalkStack itself.
  for (int i = 1; i < got; ++i) frames.addresses[frames.count++] = reinterpret_cast<uintptr_t>(raw[i]);
}

bool ResolveFrame(uint64_t address, StackFrameRecord& record) {
  Dl_info info{};
  // A return address may lie just past the end of a call that never returns;
  // the byte before it is inside the calling function.
  if (address == 0 || dladdr(reinterpret_cast<void*>(address - 1), &info) == 0) return false;
  if (info.dli_fname) {
    const char* slash = std::strrchr(info.dli_fname, '/');
    record.module = slash ? slash + 1 : info.dli_fname;
  }
  // The program exports none of its own functions: their names come from
  // its file's symbol table.
  std::string own;
  const char* name = info.dli_sname;
  const char* found = nullptr;
  size_t length = 0;
  uintptr_t offset = 0;
  if (!name && OSSupport::ProgramFunctionAt(static_cast<uintptr_t>(address - 1), &found, &length, &offset)) {
    own.assign(found, length);
    name = own.c_str();
  }
  if (name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    record.function = status == 0 && readable ? readable : name;
    std::free(readable);
  }
  return true;
}

void ResolveFrames(const StackFrameList& frames, StackFrameRecord* records) {
  for (uint16_t i = 0; i < frames.count; ++i) ResolveFrame(frames.addresses[i], records[i]);
}

void LogCallStack() {
  // One block of lines, not interleaved with other threads' output.
  Zun::SingleLock hold(&GetLogLock(), true);
  StackFrameList frames;
  WalkStack(frames);

  Zun::String addresses;
  for (uint16_t i = 0; i < frames.count; ++i) {
    char one[24];
    int n = std::snprintf(one, sizeof(one), "%llx ", static_cast<unsigned long long>(frames.addresses[i]));
    if (addresses.Length() + static_cast<size_t>(n) >= kAddressTextLimit) break;
    addresses += one;
  }
  LogPrintA("callstack: %s", addresses.c_str());

  for (uint16_t i = 0; i < frames.count; ++i) {
    StackFrameRecord record;
    ResolveFrame(frames.addresses[i], record);
    LogPrintA("  %s %s [%s:%d]", record.module.c_str(), record.function.c_str(), record.file.c_str(), record.line);
  }
}
