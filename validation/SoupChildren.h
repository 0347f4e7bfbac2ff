#pragma once
// Walks over the children of a soup container and formats tag names, as
// the validation library's containers and the configuration upgrade do.

#include <cstdarg>
#include <cstdint>

#include "platform/zun/standard/PString.h"
#include "soup/ACSChunk.h"
#include "soup/TDBTagHandle.h"

namespace DAVLib {

// Calls visit(name, child) for every child of soup, in order; the child
// handle shares the tag, so changes made through it stay in the soup.
template <typename Visit>
void ForEachChild(const TDBTagHandle& soup, Visit visit) {
  if (soup.IsNull()) return;
  const uint32_t count = soup->CountChildren();
  for (uint32_t i = 0; i < count; ++i) {
    Zun::PString name;
    TDBTagHandle child;
    if (!soup->GetChildAt(static_cast<int32_t>(i), name, child)) break;
    visit(name, child);
  }
}

// The same over the children that are containers.
template <typename Visit>
void ForEachChildContainer(const TDBTagHandle& soup, Visit visit) {
  ForEachChild(soup, [&](const Zun::PString& name, TDBTagHandle& child) {
    if (!child.IsNull() && child->GetType() == kSoupTypeContainer) visit(name, child);
  });
}

// An interned name from a printf format.
inline Zun::PString Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline Zun::PString Formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Zun::PString text;
  text.SetfV(format, args);
  va_end(args);
  return text;
}

}  // namespace DAVLib
