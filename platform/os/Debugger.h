#pragma once
// Whether a debugger is attached to this process.

namespace OSSupport {

// True while another process traces this one (a debugger or tracer).
bool IsDebuggerPresent();

}  // namespace OSSupport
