// Feeds arbitrary text to the KUID parser and the soup text converters, and
// the same bytes as a stream of property and KUID records.
// Besides crashes it checks what every accepted KUID must satisfy: a strict
// reading is also the lenient one, the user fits 25 bits with a negative
// user only at version 127, and the printed form reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/PString.h"
#include "soup/ACSConverter.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/KUIDStream.h"
#include "soup/PropertyHandle.h"
#include "soup/PropertyStream.h"
#include "soup/TDBTagHandle.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool InRange(const KUID& k) {
  if (k.user >= 0) return k.user <= 33554431 && k.version >= 0 && k.version <= 127;
  return k.user >= -33554432 && k.version == 127;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at an inner NUL, as C text does

  const KUID strict = ParseKUID(text.c_str(), true);
  const KUID lenient = ParseKUID(text.c_str(), false);
  if (!strict.IsNull()) {
    Check(strict == lenient);
    Check(strict.user >= -16777216 && strict.user <= 16777215);
  }
  if (!lenient.IsNull()) {
    Check(InRange(lenient));
    Check(ParseKUID(KUIDToString(lenient).c_str(), false) == lenient);
    const bool packable = lenient.user >= -16777216 && lenient.user <= 16777215;
    Check((UnpackKUID(PackKUID(lenient)) == lenient) == packable);
  }

  IsNumberText(text.c_str());
  static const Zun::PString name("value");
  TDBTagHandle soup;
  soup.SetString(name, Zun::PString(text.c_str()));
  soup.GetInt(name, 0);
  soup.GetFloat(name, 0);
  // A string read as a KUID goes through the packed soup form.
  Check(soup.GetKUID(name, KUID(1, 1, 0)) == UnpackKUID(PackKUID(lenient)));

  TBuffer records;
  records.WriteBytes(data, static_cast<uint32_t>(size));
  records.Rewind();
  PropertyHandle property;
  while (records.Error() == TStream::kErrorNone && !records.AtEnd()) {
    ReadPropertyFromStream(records, property);
    property.GetValueText();
    ReadKUIDFromStream(records);
  }
  return 0;
}
