/*
 * Opens the library on first use, looks up its functions by name and hands every caller the same
 * table of pointers.
 */
#include "plugins/NativeInterfaceLibrary.h"

#include <cstddef>
#include <string>

#include "foundation/files/LogMessage.h"
#include "platform/os/SystemLibrary.h"

namespace {

// Shipped in the program's own folder.
constexpr const char kLibrary[] = "libkorvexnativeinterface.so";

const NativeInterfaceFunctions* OpenNativeInterface() {
  // The order here fixes the slot numbers: slots[0] is KNIRelease and slots[6] is
  // KNICallLibraryFunction. A new function needs its cast below at the same index, because
  // reinterpret_cast hides a mismatch from the compiler.
  static const char* const kNames[] = {"KNIRelease",         "KNIAllocString",   "KNIAllocArray",
                                       "KNISetArrayElement", "KNIGetObjectClass", "KNIGetStringText",
                                       "KNICallLibraryFunction"};
  constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
  void* slots[kCount] = {};
  std::string why;
  if (!OSSupport::FindLibraryFunctions(OSSupport::OpenProgramLibrary(kLibrary, &why), kNames, slots, kCount, &why)) {
    LogMessage("NativeInterface> %s: %s", kLibrary, why.c_str());
    // Returns before the table is touched, so callers get a table with every slot assigned or
    // null.
    return nullptr;
  }
  // Static, so the returned pointer stays valid after this function ends.
  static NativeInterfaceFunctions functions;
  functions.release = reinterpret_cast<decltype(functions.release)>(slots[0]);
  functions.allocString = reinterpret_cast<decltype(functions.allocString)>(slots[1]);
  functions.allocArray = reinterpret_cast<decltype(functions.allocArray)>(slots[2]);
  functions.setArrayElement = reinterpret_cast<decltype(functions.setArrayElement)>(slots[3]);
  functions.getObjectClass = reinterpret_cast<decltype(functions.getObjectClass)>(slots[4]);
  functions.getStringText = reinterpret_cast<decltype(functions.getStringText)>(slots[5]);
  functions.callLibraryFunction = reinterpret_cast<decltype(functions.callLibraryFunction)>(slots[6]);
  return &functions;
}

}  // namespace

const NativeInterfaceFunctions* NativeInterface() {
  // Initialised once, even when several threads call first together. A null result is kept too, so
  // a failed open is not tried again.
  static const NativeInterfaceFunctions* const functions = OpenNativeInterface();
  return functions;
}
