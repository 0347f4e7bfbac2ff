#pragma once
// The script class "StringTable": an asset's translated strings, looked up
// in its main-language table, then its default table, then the tool's own
// texts, with "$0" to "$9" replaced by ten parameters.

#include <array>
#include <string>

#include "platform/zun/standard/PString.h"
#include "script/runtime/GSObject.h"
#include "soup/TDBTagHandle.h"

namespace GSRuntime {
class GSStack;
}

class GSOStringTable final : public GSRuntime::GSObject {
 public:
  static constexpr uint32_t kParameterCount = 10;

  // Either table may be null.
  GSOStringTable(GSRuntime::GSContext* context, const TDBTagHandle& mainTable, const TDBTagHandle& defaultTable);

  void GetLanguage(GSRuntime::GSStack& stack);
  void ClearParams(GSRuntime::GSStack& stack);
  void SetParam(GSRuntime::GSStack& stack);
  void GetString(GSRuntime::GSStack& stack);

  // The key's text with the parameters substituted.
  std::string Lookup(const Zun::PString& key) const;

 private:
  TDBTagHandle m_main;
  TDBTagHandle m_default;
  std::array<Zun::PString, kParameterCount> m_parameters;
};

// "$$" gives "$", "$d" parameter d (its text is not scanned again), any
// other "$" and a final "$" stay as they are.
std::string SubstituteStringParameters(const std::string& text, const Zun::PString* parameters);

void AddStringTableNatives();
