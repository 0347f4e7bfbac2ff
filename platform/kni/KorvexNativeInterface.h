/* The native interface between scripts and native plug-in libraries: the
 * shared library libkorvexnativeinterface.so in the program's folder, with
 * seven plain functions. Plug-ins in bin/plugins link against it too, so
 * both sides share its objects.
 *
 * Objects are opaque handles; 0 means none. Every object handed out is
 * owned by the caller, who gives it back with KNIRelease. A plug-in's
 * library object is one the plug-in makes itself: a KNILibrary that the
 * interface calls through and releases through.
 */
#ifndef KORVEX_NATIVE_INTERFACE_H
#define KORVEX_NATIVE_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KNI_EXPORT __attribute__((visibility("default")))

enum {
  KNIClassNone = 0,
  KNIClassArray = 1,
  KNIClassString = 2,
  KNIClassLibrary = 3,
};

/* The first member of every object. */
typedef struct KNIObjectHeader {
  uint32_t objectClass;
} KNIObjectHeader;
typedef KNIObjectHeader* KNIObject;

/* A plug-in's library: header.objectClass is KNIClassLibrary. call gets the
 * function's name and the caller's argument (both still the caller's) and
 * returns a new object or 0; release is called by KNIRelease. */
typedef struct KNILibrary {
  KNIObjectHeader header;
  KNIObject (*call)(struct KNILibrary* library, const char* function, KNIObject argument);
  void (*release)(struct KNILibrary* library);
} KNILibrary;

/* A plug-in's export "KNIEntryPoint": given the script context, its library
 * object, or 0 to refuse loading. */
typedef KNIObject (*KNIEntryPointFunction)(void* context);

/* Gives an object back; 0 is ignored. An array releases its elements. */
KNI_EXPORT void KNIRelease(KNIObject object);
/* A string holding a copy of text (null: the empty string). */
KNI_EXPORT KNIObject KNIAllocString(const char* text);
/* An array of count empty elements; 0 when count is over 65,536. */
KNI_EXPORT KNIObject KNIAllocArray(uint32_t count);
/* The array takes element over (releasing what stood there); 0 when array
 * is no array or index is out of range (element stays the caller's). */
KNI_EXPORT int KNISetArrayElement(KNIObject array, uint32_t index, KNIObject element);
/* KNIClass… of the object; KNIClassNone for 0. */
KNI_EXPORT uint32_t KNIGetObjectClass(KNIObject object);
/* The text of a string object; "" for anything else. Valid while it lives. */
KNI_EXPORT const char* KNIGetStringText(KNIObject string);
/* Calls the function named by the string object function on a library
 * object; its result (owned by the caller) or 0. */
KNI_EXPORT KNIObject KNICallLibraryFunction(KNIObject library, KNIObject function, KNIObject argument);

#ifdef __cplusplus
}
#endif

#endif
