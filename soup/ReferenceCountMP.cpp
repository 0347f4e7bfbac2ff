#include "soup/ReferenceCountMP.h"

#include <atomic>

namespace {
std::atomic<int64_t> g_liveObjects{0};
}

ReferenceCountMP::ReferenceCountMP() : m_count(1) { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }

ReferenceCountMP::~ReferenceCountMP() { g_liveObjects.fetch_sub(1, std::memory_order_relaxed); }

int64_t ReferenceCountMP::LiveObjects() { return g_liveObjects.load(std::memory_order_relaxed); }
