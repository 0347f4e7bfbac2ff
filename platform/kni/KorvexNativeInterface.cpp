/*
 * Makes, fills and frees the handles that scripts and plug-ins exchange. A handle points at the
 * header inside a larger object, and the class number in that header decides which type it is cast
 * back to, so it is checked before the cast. Arrays own their elements, while libraries work
 * through the callbacks they carry.
 */
#include "platform/kni/KorvexNativeInterface.h"

#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMaxArrayElements = 65536;

struct StringObject {
  // Must stay the first member: the handle is this header's address and is cast straight back to
  // the whole object.
  KNIObjectHeader header{KNIClassString};
  std::string text;
};

struct ArrayObject {
  KNIObjectHeader header{KNIClassArray};
  std::vector<KNIObject> elements;
};

}  // namespace

extern "C" {

void KNIRelease(KNIObject object) {
  if (!object) return;
  switch (object->objectClass) {
    case KNIClassString:
      delete reinterpret_cast<StringObject*>(object);
      break;
    case KNIClassArray: {
      auto* array = reinterpret_cast<ArrayObject*>(object);
      // Goes down through nested arrays; unfilled slots are null and ignored. An object may stand
      // in one slot only, since each slot releases what it holds.
      for (KNIObject element : array->elements) KNIRelease(element);
      delete array;
      break;
    }
    case KNIClassLibrary: {
      auto* library = reinterpret_cast<KNILibrary*>(object);
      if (library->release) library->release(library);
      break;
    }
    default:
      break;  // not one of ours: left alone
  }
}

KNIObject KNIAllocString(const char* text) {
  auto* string = new (std::nothrow) StringObject;
  if (!string) return nullptr;
  if (text) string->text = text;
  return &string->header;
}

KNIObject KNIAllocArray(uint32_t count) {
  if (count > kMaxArrayElements) return nullptr;
  auto* array = new (std::nothrow) ArrayObject;
  if (!array) return nullptr;
  array->elements.assign(count, nullptr);
  return &array->header;
}

int KNISetArrayElement(KNIObject array, uint32_t index, KNIObject element) {
  if (!array || array->objectClass != KNIClassArray) return 0;
  auto* a = reinterpret_cast<ArrayObject*>(array);
  if (index >= a->elements.size()) return 0;
  // Storing the element a slot already holds must not release it, or the slot would keep a freed
  // object.
  if (a->elements[index] != element) KNIRelease(a->elements[index]);
  a->elements[index] = element;
  return 1;
}

uint32_t KNIGetObjectClass(KNIObject object) { return object ? object->objectClass : uint32_t{KNIClassNone}; }

const char* KNIGetStringText(KNIObject string) {
  if (!string || string->objectClass != KNIClassString) return "";
  return reinterpret_cast<StringObject*>(string)->text.c_str();
}

KNIObject KNICallLibraryFunction(KNIObject library, KNIObject function, KNIObject argument) {
  if (!library || library->objectClass != KNIClassLibrary) return nullptr;
  auto* lib = reinterpret_cast<KNILibrary*>(library);
  if (!lib->call) return nullptr;
  // A function handle that is not a string reaches the plug-in as the empty name.
  return lib->call(lib, KNIGetStringText(function), argument);
}

}  // extern "C"
