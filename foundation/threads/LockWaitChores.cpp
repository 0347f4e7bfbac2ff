/*
 * Supplies the plain chores, which forward to the single BlockingScreen and the engine caches, and
 * an atomic pointer through which Current prefers installed chores over a static default.
 */
#include "foundation/threads/LockWaitChores.h"

#include <atomic>

#include "foundation/threads/BlockingScreen.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/standard/PString.h"

namespace {

std::atomic<LockWaitChores*> g_installed{nullptr};

}  // namespace

void LockWaitChores::ShowScreen() { BlockingScreen::Instance().Show(); }

void LockWaitChores::RefreshScreen() { BlockingScreen::Instance().Refresh(); }

void LockWaitChores::HideScreen() { BlockingScreen::Instance().Hide(); }

void LockWaitChores::TrimCaches() {
  if (Zun::ResourceSystem* resources = Zun::ResourceSystem::Instance()) resources->DumpUnusedResourcesFromCache();
  Zun::PStringCache::CollectGarbage();
}

LockWaitChores& LockWaitChores::Current() {
  static LockWaitChores plain;
  LockWaitChores* installed = g_installed.load();
  return installed ? *installed : plain;
}

// A thread may still be using the replaced chores it got from Current, so they must outlive such
// calls.
LockWaitChores* LockWaitChores::Install(LockWaitChores* chores) { return g_installed.exchange(chores); }
