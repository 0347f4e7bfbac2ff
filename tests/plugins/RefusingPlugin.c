/* A plug-in whose entry point refuses to load. */
#include "platform/kni/KorvexNativeInterface.h"

KNI_EXPORT KNIObject KNIEntryPoint(void* context) {
  (void)context;
  return 0;
}
