/*
 * Answers a script's requests for translated text. GetString finds the key's text through Lookup,
 * which tries one source after another and then puts in the parameters last set by SetParam.
 * Parameters stay set between calls until ClearParams empties them, so a script sets them before
 * it asks for the text.
 */
#include "script/api/GSOStringTable.h"

#include <cstdio>

#include "assetdb/AssetConfigKeys.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/runtime/GSNativeFunction.h"
#include "soup/InterfaceTextDB.h"

GSOStringTable::GSOStringTable(GSRuntime::GSContext* context, const TDBTagHandle& mainTable,
                               const TDBTagHandle& defaultTable)
    : m_main(mainTable), m_default(defaultTable) {
  m_parameters.fill(Zun::PString(""));
  BindToNativeScriptClass(*this, NativeScriptClass::kStringTable, context);
}

std::string SubstituteStringParameters(const std::string& text, const Zun::PString* parameters) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '$' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    // One step looks at two characters. "$$5" gives "$5", as the second "$" is used up by the
    // first, and "$12" gives parameter 1 followed by "2", as only one digit is read.
    const char next = text[i + 1];
    if (next == '$') {
      out += '$';
      ++i;
    } else if (next >= '0' && next <= '9') {
      const Zun::PString& value = parameters[next - '0'];
      if (!value.IsNull()) out += value.c_str();
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string GSOStringTable::Lookup(const Zun::PString& key) const {
  Zun::PString text;
  if (!m_main.IsNull()) text = LookupInterfaceText(m_main, key);
  // Only a null result moves the search on; a text that is empty but not null ends it.
  if (text.IsNull() && !m_default.IsNull()) text = LookupInterfaceText(m_default, key);
  if (text.IsNull()) text = Zun::PString(GetLocalisedText(key).c_str());
  return SubstituteStringParameters(text.IsNull() ? "" : text.c_str(), m_parameters.data());
}

void GSOStringTable::GetLanguage(GSRuntime::GSStack& stack) {
  Zun::PString language = InterfaceTextDB::Instance().GetString(Zun::PString(AssetTextKeys::kMainLanguage), false);
  if (language.IsNull() || language.IsEmpty()) language = GetInterfaceTextWords().english;
  PushScriptString(ScriptContext(), stack, language.c_str());
}

void GSOStringTable::ClearParams(GSRuntime::GSStack&) { m_parameters.fill(Zun::PString("")); }

void GSOStringTable::SetParam(GSRuntime::GSStack& stack) {
  // Read as unsigned, so one comparison catches both ends: -1 becomes 4294967295 and fails the
  // range test, while the message still prints it as -1.
  const uint32_t index = stack.Param(1).U32();
  Zun::PString value;
  if (!GSRuntime::GetNativeParamPString(stack, 2, value, true)) return;
  if (index >= kParameterCount) {
    char text[80];
    std::snprintf(text, sizeof text, "StringTable.SetParam> index (%d) out of range (0..9)", stack.Param(1).I32());
    ReportNativeError(stack, text);
    return;
  }
  m_parameters[index] = value;
}

void GSOStringTable::GetString(GSRuntime::GSStack& stack) {
  Zun::PString key;
  if (!GSRuntime::GetNativeParamPString(stack, 1, key, true)) return;
  // The string from Lookup lives until the end of this statement, so its pointer stays valid
  // throughout the push.
  PushScriptString(ScriptContext(), stack, key.IsEmpty() ? "" : Lookup(key).c_str());
}

void AddStringTableNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<GSOStringTable>;
  BindApiNative<Node>("StringTable", "$string@StringTable::GetLanguage()", &GSOStringTable::GetLanguage);
  BindApiNative<Node>("StringTable", "$void@StringTable::ClearParams()", &GSOStringTable::ClearParams);
  BindApiNative<Node>("StringTable", "$void@StringTable::SetParam(int,string)", &GSOStringTable::SetParam);
  BindApiNative<Node>("StringTable", "$string@StringTable::GetString(string)", &GSOStringTable::GetString);
}
