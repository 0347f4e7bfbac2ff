/* A plug-in that loads: its library object counts the calls of "Init" and
 * answers each call with a string. */
#include <string.h>

#include "platform/kni/KorvexNativeInterface.h"

static int g_initCalls;
static int g_entryCalls;
static void* g_context;

static KNIObject Call(KNILibrary* library, const char* function, KNIObject argument) {
  (void)library;
  (void)argument;
  if (strcmp(function, "Init") == 0) ++g_initCalls;
  return KNIAllocString("done");
}

static void Release(KNILibrary* library) { (void)library; }

static KNILibrary g_library = {{KNIClassLibrary}, Call, Release};

KNI_EXPORT KNIObject KNIEntryPoint(void* context) {
  ++g_entryCalls;
  g_context = context;
  return &g_library.header;
}

KNI_EXPORT int KNITestInitCalls(void) { return g_initCalls; }
KNI_EXPORT int KNITestEntryCalls(void) { return g_entryCalls; }
KNI_EXPORT void* KNITestContext(void) { return g_context; }
