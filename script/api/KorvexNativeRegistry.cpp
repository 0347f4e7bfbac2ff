/*
 * Records each native signature as it is bound and passes the native itself on to the script
 * machine. Natives without an implementation take the same path, wrapped in an object whose call
 * only reports an error, so the record lists them too.
 */
#include "script/api/KorvexNativeRegistry.h"

#include <string>
#include <string_view>

#include "script/runtime/GSStack.h"
#include "script/runtime/GSThread.h"

namespace {

std::vector<RegisteredNative>& Registry() {
  static std::vector<RegisteredNative> registry;
  return registry;
}

// "Class.Method" of "$ret@Class::Method(args)".
std::string ScriptMethodName(const char* signature) {
  // "$int@Soup::CountTags()" becomes "Soup.CountTags". Without an "@" the name starts at the first
  // character, and without "::" it is returned undivided.
  const std::string_view text(signature);
  const size_t at = text.find('@');
  const std::string_view name = text.substr(at == std::string_view::npos ? 0 : at + 1);
  const std::string_view method = name.substr(0, name.find('('));
  const size_t colons = method.find("::");
  if (colons == std::string_view::npos) return std::string(method);
  return std::string(method.substr(0, colons)) + "." + std::string(method.substr(colons + 2));
}

class UnavailableNative final : public GSRuntime::GSNativeFunction {
 public:
  UnavailableNative(const Zun::PString& className, const Zun::PString& signature)
      : GSNativeFunction(className, signature), m_text(ScriptMethodName(signature.c_str()) + "> not available") {}
  bool Call(GSRuntime::GSObject*, GSRuntime::GSStack& stack) override {
    // A stack may have no thread; the call then passes without a report.
    if (stack.Thread()) stack.Thread()->ReportScriptError(m_text.c_str(), false);
    return true;
  }

 private:
  std::string m_text;
};

}  // namespace

void AddApiNative(const char* className, const char* signature, std::unique_ptr<GSRuntime::GSNativeFunction> node) {
  // The record keeps the two pointers and not copies, so both strings must outlive it, as literals
  // do.
  Registry().push_back({className, signature});
  GSRuntime::AddNativeNode(std::move(node));
}

void BindUnavailableNatives(const char* className, std::span<const char* const> signatures) {
  for (const char* signature : signatures)
    AddApiNative(className, signature,
                 std::make_unique<UnavailableNative>(Zun::PString(className), Zun::PString(signature)));
}

const std::vector<RegisteredNative>& RegisteredApiNatives() { return Registry(); }

void ClearRegisteredApiNatives() { Registry().clear(); }
