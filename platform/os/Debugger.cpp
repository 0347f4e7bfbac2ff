#include "platform/os/Debugger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace OSSupport {

bool IsDebuggerPresent() {
  // The kernel names the tracing process in our status file; 0 means none.
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return false;
  char line[256];
  bool traced = false;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      traced = std::strtol(line + 10, nullptr, 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return traced;
}

}  // namespace OSSupport
