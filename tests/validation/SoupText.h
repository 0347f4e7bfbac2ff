#pragma once
// A soup in the configuration text form, as golden files hold it: without
// the byte-order mark and the line end the writer puts before the first tag.

#include <string>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "soup/ConfigText.h"
#include "soup/TDBTagHandle.h"

inline std::string WriteText(const TDBTagHandle& soup) {
  TBuffer buffer;
  WriteConfigText(buffer, soup);
  const Zun::DynamicBuffer* b = buffer.GetBuffer();
  std::string text(reinterpret_cast<const char*>(b->Data()), b->DataLength());
  // The byte-order mark and the line end before the first tag.
  const std::string bom = "\xEF\xBB\xBF";
  if (text.compare(0, bom.size(), bom) == 0) text.erase(0, bom.size());
  while (!text.empty() && (text[0] == '\r' || text[0] == '\n')) text.erase(0, 1);
  return text;
}
