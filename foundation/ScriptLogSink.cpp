/*
 * Keeps the script log function in one atomic pointer, null until set.
 */
#include "foundation/ScriptLogSink.h"

#include <atomic>

namespace {

std::atomic<ScriptLogFunction> g_sink{nullptr};

}  // namespace

void SetScriptLogSink(ScriptLogFunction sink) { g_sink.store(sink); }

ScriptLogFunction GetScriptLogSink() { return g_sink.load(); }
