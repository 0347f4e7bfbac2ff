/* A plug-in for the Library class: "Echo" answers a string naming the
 * function, "Number" a non-string object, anything else nothing. */
#include <string.h>

#include "platform/kni/KorvexNativeInterface.h"

static int g_calls;

static KNIObject Call(KNILibrary* library, const char* function, KNIObject argument) {
  (void)library;
  if (strcmp(function, "Init") == 0) return 0;
  ++g_calls;
  if (strcmp(function, "Echo") == 0)
    return KNIGetObjectClass(argument) == KNIClassArray ? KNIAllocString("echo:Echo") : KNIAllocString("no array");
  if (strcmp(function, "Number") == 0) return KNIAllocArray(1);
  return 0;
}

static void Release(KNILibrary* library) { (void)library; }

static KNILibrary g_library = {{KNIClassLibrary}, Call, Release};

KNI_EXPORT KNIObject KNIEntryPoint(void* context) {
  (void)context;
  return &g_library.header;
}

KNI_EXPORT int KNITestCalls(void) { return g_calls; }
