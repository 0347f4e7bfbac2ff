// The six converters between text and the integer, float and KUID payloads.

#include <cstring>
#include <string>

#include "platform/zun/standard/String.h"
#include "soup/ACSChunk.h"
#include "soup/ACSConverter.h"
#include "soup/CNumberText.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/SoupBytes.h"

namespace {

// A text payload ends at its size or its first NUL; no payload is the empty text.
std::string PayloadText(const RawDataRef& raw) {
  if (raw.IsNone()) return {};
  const char* p = reinterpret_cast<const char*>(raw->Data());
  return std::string(p, strnlen(p, raw->Size()));
}

void StoreWord(RawDataRef& out, uint32_t word) {
  uint8_t bytes[4];
  StoreU32LE(bytes, word);
  out = ACSRawDataCore::NewRawDataFromBytes(bytes, sizeof bytes);
}

// Every 4-byte word of the payload printed and joined by ","; the text
// without a terminator. No whole word gives none.
template <typename Print>
void JoinWords(const RawDataRef& source, RawDataRef& out, Print print) {
  out.Release();
  const uint32_t n = source.IsNone() ? 0 : source->Size() / 4;
  if (n == 0) return;
  Zun::String text;
  for (uint32_t i = 0; i < n; ++i) {
    if (i) text += ',';
    print(text, source->Data() + 4 * i);
  }
  out = ACSRawDataCore::NewRawDataFromBytes(text.c_str(), static_cast<uint32_t>(text.Length()));
}

}  // namespace

class ACSConverter_TextInt final : public ACSConverter {
 public:
  ACSConverter_TextInt() : ACSConverter(kSoupTypeString, kSoupTypeInt) {}
  void Convert(const RawDataRef& source, RawDataRef& out) const override {
    const std::string text = PayloadText(source);
    out.Release();
    if (!IsNumberText(text.c_str())) return;
    const char* p = text.c_str();
    int32_t value = 0;
    bool fits = true;
    if (ScanDecimalInt(p, value, fits)) StoreWord(out, static_cast<uint32_t>(value));
  }
};

class ACSConverter_TextFloat final : public ACSConverter {
 public:
  ACSConverter_TextFloat() : ACSConverter(kSoupTypeString, kSoupTypeFloat) {}
  void Convert(const RawDataRef& source, RawDataRef& out) const override {
    const std::string text = PayloadText(source);
    out.Release();
    float value = 0;
    if (IsNumberText(text.c_str()) && ScanFloatC(text.c_str(), value)) StoreWord(out, std::bit_cast<uint32_t>(value));
  }
};

class ACSConverter_TextKUID final : public ACSConverter {
 public:
  ACSConverter_TextKUID() : ACSConverter(kSoupTypeString, kSoupTypeKUID) {}
  void Convert(const RawDataRef& source, RawDataRef& out) const override {
    uint8_t bytes[8];
    KUIDToSoupBytes(ParseKUID(PayloadText(source).c_str(), false), bytes);
    out = ACSRawDataCore::NewRawDataFromBytes(bytes, sizeof bytes);
  }
};

class ACSConverter_IntText final : public ACSConverter {
 public:
  ACSConverter_IntText() : ACSConverter(kSoupTypeInt, kSoupTypeString) {}
  void Convert(const RawDataRef& source, RawDataRef& out) const override {
    JoinWords(source, out, [](Zun::String& text, const uint8_t* word) {
      text.AppendFormat("%d", static_cast<int32_t>(LoadU32LE(word)));
    });
  }
};

class ACSConverter_FloatText final : public ACSConverter {
 public:
  ACSConverter_FloatText() : ACSConverter(kSoupTypeFloat, kSoupTypeString) {}
  void Convert(const RawDataRef& source, RawDataRef& out) const override {
    JoinWords(source, out, [](Zun::String& text, const uint8_t* word) {
      text.AppendFormat("%g", static_cast<double>(LoadF32LE(word)));
    });
  }
};

class ACSConverter_KUIDText final : public ACSConverter {
 public:
  ACSConverter_KUIDText() : ACSConverter(kSoupTypeKUID, kSoupTypeString) {}
  void Convert(const RawDataRef& source, RawDataRef& out) const override {
    out.Release();
    // A payload shorter than a KUID (a damaged file) converts to nothing
    // rather than reading past its end.
    if (source.IsNone() || source->Size() < 8) return;
    const Zun::PString text = KUIDToString(KUIDFromSoupBytes(source->Data()));
    out = ACSRawDataCore::NewRawDataFromBytes(text.c_str(), text.Length() + 1);
  }
};

void RegisterStandardConverters() {
  // Made once and kept for the run; each links itself in at the front.
  [[maybe_unused]] static const bool made = [] {
    new ACSConverter_TextInt;
    new ACSConverter_TextFloat;
    new ACSConverter_TextKUID;
    new ACSConverter_IntText;
    new ACSConverter_FloatText;
    new ACSConverter_KUIDText;
    return true;
  }();
}
