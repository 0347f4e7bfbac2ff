/* A library with no entry point at all. */
#include "platform/kni/KorvexNativeInterface.h"

KNI_EXPORT int KNITestSomethingElse(void) { return 7; }
