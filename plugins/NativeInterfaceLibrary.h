#pragma once
// The native interface's functions, from libkorvexnativeinterface.so beside
// the program, opened the first time a native plug-in is loaded: loading
// and binding the library cost every start of the program, and most
// commands never load a plug-in. The program calls the library through
// these, never by the functions' own names, so that a plug-in's calls still
// bind to the library, not to the program.

#include <cstdint>

#include "platform/kni/KorvexNativeInterface.h"

struct NativeInterfaceFunctions {
  void (*release)(KNIObject object);
  KNIObject (*allocString)(const char* text);
  KNIObject (*allocArray)(uint32_t count);
  int (*setArrayElement)(KNIObject array, uint32_t index, KNIObject element);
  uint32_t (*getObjectClass)(KNIObject object);
  const char* (*getStringText)(KNIObject string);
  KNIObject (*callLibraryFunction)(KNIObject library, KNIObject function, KNIObject argument);
};

// The functions, the library opened on the first call; null when it cannot
// be opened (the log says why, once).
const NativeInterfaceFunctions* NativeInterface();
