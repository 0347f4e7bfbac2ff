/*
 * Gives scripts their view of soup containers: each native reads its parameters from the stack,
 * checks them, works on m_soup and pushes any answer. A change by tag name passes its checks in
 * order: the name must be usable, the object must be unlocked, and a soup to be stored must be
 * neither locked nor a holder of this one. Handles share containers, so what one object writes
 * shows through others over the same container, while Copy moves its object to a container of its
 * own. AddSoupNatives ties the methods to their script signatures and has to run before scripts
 * can call them.
 */
#include "script/api/GSOSoup.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "script/api/GSOKUID.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSString.h"
#include "soup/SoupFiles.h"

namespace {

// The tag name parameter: a non-empty string, in its interned lower-case
// form, so names match whatever their case.
bool TagNameParam(GSRuntime::GSStack& stack, int n, Zun::PString& name) {
  // A false result makes each caller return at once, with the soup untouched and no result pushed.
  if (!GSRuntime::GetNativeParamPString(stack, n, name, false)) return false;
  name = name.ToLower();
  return true;
}

// Holds nothing for a null soup, so a change never lands in the shared null
// chunk or in a data tag.
TDBTagHandle ContainerOf(const TDBTagHandle& soup) {
  // The null test has to come first, since the type is read through the handle.
  if (soup.IsNull() || soup->GetType() != kSoupTypeContainer) return TDBTagHandle();
  return soup;
}

// The wrapper is unlocked and shares the payload's container, so a receiver that changes it
// changes what other holders of that container see.
GSRuntime::GSObject* WrapMessagePayload(GSRuntime::GSContext* context, const TDBTagHandle& soup) {
  return NewScriptSoup(context, soup, false);
}

}  // namespace

GSOSoup::GSOSoup(GSRuntime::GSContext* context) {
  BindToNativeScriptClass(*this, NativeScriptClass::kSoup, context);
}

// The lock is fixed here for the object's life; no method changes m_locked later.
GSOSoup::GSOSoup(GSRuntime::GSContext* context, const TDBTagHandle& soup, bool locked)
    : m_soup(ContainerOf(soup)), m_locked(locked) {
  BindToNativeScriptClass(*this, NativeScriptClass::kSoup, context);
}

GSOSoup* NewScriptSoup(GSRuntime::GSContext* context, const TDBTagHandle& soup, bool locked) {
  return KeepIfBound(new GSOSoup(context, soup, locked));
}

// Searches with its own stack of pending soups, so a deep tree costs heap and not call depth.
// Containers are compared by address: an equal copy elsewhere in the tree is no match. With 20
// levels that each hold the next one twice there are 1,048,576 ways to the bottom, yet only 21
// containers are looked into.
bool SoupTreeHolds(const TDBTagHandle& tree, const ACSChunk* container) {
  if (!container || tree.IsNull()) return false;
  // A soup shared by many parents is looked into once: a tree whose levels
  // each hold the one below twice has twice as many ways down per level.
  std::unordered_set<const ACSChunk*> seen{tree.Get()};
  std::vector<TDBTagHandle> pending{tree};
  while (!pending.empty()) {
    const TDBTagHandle soup = std::move(pending.back());
    pending.pop_back();
    if (soup.Get() == container) return true;
    for (int32_t i = 0, n = static_cast<int32_t>(soup.CountTags()); i < n; ++i) {
      TDBTagHandle child = soup.GetContainerAt(i);
      if (!child.IsNull() && seen.insert(child.Get()).second) pending.push_back(std::move(child));
    }
  }
  return false;
}

// A separate copy is needed in two cases: when this object has no container, where the copy
// becomes it, and when the source tree includes this container. Say A holds B and this object is
// over B: ReplaceContent(A) first copies A whole, then refills B from the copy, so B ends up
// holding a copy of its former self and not a loop.
void GSOSoup::ReplaceContent(const TDBTagHandle& soup) {
  if (m_soup.IsNull() || SoupTreeHolds(soup, m_soup.Get())) {
    // Emptying the container first would empty the soup to copy as well.
    TDBTagHandle copy;
    copy.CopySoupFrom(soup);
    if (m_soup.IsNull()) {
      m_soup = std::move(copy);
      return;
    }
    DeepCopySoup(m_soup.Get(), copy);
    return;
  }
  DeepCopySoup(m_soup.Get(), soup);
}

// Natives that change the content call this before touching m_soup; true means the error is
// already reported and the native only has to return.
bool GSOSoup::RefuseWhenLocked(GSRuntime::GSStack& stack, const char* method) const {
  if (!m_locked) return false;
  ReportNativeError(stack, (std::string("Soup.") + method + "> parent soup is locked").c_str());
  return true;
}

GSOSoup* GSOSoup::StorableSoupParam(GSRuntime::GSStack& stack, int n, const char* method) const {
  GSOSoup* child = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, n, child, false)) return nullptr;
  // Storing shares the argument's container. If a locked one were let in, a script could fetch it
  // back through this unlocked soup with GetNamedSoup and change it past its lock.
  if (child->m_locked) {
    ReportNativeError(stack, (std::string("Soup.") + method + "> sub-soup parameter is locked").c_str());
    return nullptr;
  }
  // Storing a soup inside itself would make a loop that every walk of the
  // tree (log, copy, file) follows for ever. A soup with no container yet
  // would be given one by the store, so it is its own parent too.
  if (child == this || (!m_soup.IsNull() && SoupTreeHolds(child->m_soup, m_soup.Get()))) {
    ReportNativeError(stack, (std::string("Soup.") + method + "> sub-soup parameter holds parent soup").c_str());
    return nullptr;
  }
  return child;
}

void GSOSoup::CountTags(GSRuntime::GSStack& stack) { stack.PushInt(static_cast<int32_t>(m_soup.CountTags())); }

void GSOSoup::GetNamedTag(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!TagNameParam(stack, 1, name)) return;
  const Zun::PString value = m_soup.GetString(name);
  PushScriptString(ScriptContext(), stack, value.IsNull() ? "" : value.c_str());
}

void GSOSoup::GetNamedSoup(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!TagNameParam(stack, 1, name)) return;
  // The sub-soup takes over this object's lock, so a locked tree stays locked however far a script
  // descends. When the name gives no container, the script still gets a Soup object, but nothing
  // links it to this soup; GetNamedSoupAdd is the call that does.
  PushScriptObject(stack, NewScriptSoup(ScriptContext(), m_soup.GetContainer(name), m_locked));
}

void GSOSoup::GetNamedSoupAdd(GSRuntime::GSStack& stack) {
  Zun::PString name;
  // The lock is tested before the look-up, so a locked soup refuses the call even when the
  // sub-soup already exists.
  if (!TagNameParam(stack, 1, name) || RefuseWhenLocked(stack, "GetNamedSoupAdd")) return;
  TDBTagHandle child = m_soup.GetContainer(name);
  if (child.IsNull()) {
    child = TDBTagHandle();
    m_soup.EnsureContainer();
    m_soup.SetContainer(name, child);
  }
  PushScriptObject(stack, NewScriptSoup(ScriptContext(), child, m_locked));
}

void GSOSoup::GetIndexedTagName(GSRuntime::GSStack& stack) {
  const int32_t index = stack.Param(1).I32();
  // A negative index is kept away from GetTagName. It gives an empty string, as does an index
  // whose name comes back null.
  const Zun::PString name = index >= 0 ? m_soup.GetTagName(index) : Zun::PString();
  PushScriptString(ScriptContext(), stack, name.IsNull() ? "" : name.c_str());
}

void GSOSoup::GetIndexForNamedTag(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!TagNameParam(stack, 1, name)) return;
  int32_t found = -1;
  // Stored names are lowered as well, because the parameter already is. The loop stops at the
  // first match, so of two names that differ only in case the lower index wins, and -1 is left
  // when none matches.
  for (int32_t i = 0, n = static_cast<int32_t>(m_soup.CountTags()); i < n && found < 0; ++i)
    if (m_soup.GetTagName(i).ToLower() == name) found = i;
  stack.PushInt(found);
}

void GSOSoup::GetNamedTagAsKUID(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!TagNameParam(stack, 1, name)) return;
  const KUID kuid = m_soup.GetKUID(name, kNullKUID);
  // A missing tag and a tag holding the null KUID look the same to the script: both give a null
  // object.
  if (kuid.IsNull()) stack.PushRef(0);
  else PushScriptKUID(ScriptContext(), stack, kuid);
}

void GSOSoup::GetNamedTagAsInt(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (TagNameParam(stack, 1, name)) stack.PushInt(m_soup.GetInt(name, 0));
}

void GSOSoup::GetNamedTagAsIntOr(GSRuntime::GSStack& stack) {
  Zun::PString name;
  // The caller's own default lets a script tell a missing tag from a stored 0, which the
  // one-parameter form cannot do.
  if (TagNameParam(stack, 1, name)) stack.PushInt(m_soup.GetInt(name, stack.Param(2).I32()));
}

void GSOSoup::GetNamedTagAsFloat(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (TagNameParam(stack, 1, name)) stack.PushFloat(m_soup.GetFloat(name, 0.0f));
}

void GSOSoup::GetNamedTagAsFloatOr(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (TagNameParam(stack, 1, name)) stack.PushFloat(m_soup.GetFloat(name, stack.Param(2).F32()));
}

void GSOSoup::SetNamedString(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!TagNameParam(stack, 1, name) || RefuseWhenLocked(stack, "SetNamedTag")) return;
  // A null script string is stored as an empty one.
  const GSRuntime::GSString* value = GSRuntime::StringOf(stack.Param(2).Ref());
  m_soup.SetString(name, Zun::PString(value ? value->text.c_str() : ""));
}

void GSOSoup::SetNamedFloat(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!TagNameParam(stack, 1, name) || RefuseWhenLocked(stack, "SetNamedTag")) return;
  m_soup.SetFloat(name, stack.Param(2).F32());
}

void GSOSoup::SetNamedInt(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!TagNameParam(stack, 1, name) || RefuseWhenLocked(stack, "SetNamedTag")) return;
  m_soup.SetInt(name, stack.Param(2).I32());
}

void GSOSoup::SetNamedKUID(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!TagNameParam(stack, 1, name) || RefuseWhenLocked(stack, "SetNamedKUID")) return;
  GSOKUID* kuid = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 2, kuid, false)) return;
  m_soup.SetKUID(name, kuid->Kuid());
}

void GSOSoup::SetNamedSoup(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!TagNameParam(stack, 1, name) || RefuseWhenLocked(stack, "SetNamedTag")) return;
  // All checks finish before either container is made, so a refused call leaves both objects as
  // they were.
  GSOSoup* child = StorableSoupParam(stack, 2, "SetNamedTag");
  if (!child) return;
  m_soup.EnsureContainer();
  child->m_soup.EnsureContainer();  // an empty argument is given the container both now share
  m_soup.SetContainer(name, child->m_soup);
}

void GSOSoup::RemoveNamedTag(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!TagNameParam(stack, 1, name) || RefuseWhenLocked(stack, "RemoveNamedTag")) return;
  m_soup.RemoveTag(name);
}

// Only this object moves to the copy. Other Soup objects over the old container, and soups that
// hold it, keep it unchanged, unlike ReplaceContent, which refills the shared container.
void GSOSoup::Copy(GSRuntime::GSStack& stack) {
  if (RefuseWhenLocked(stack, "Copy")) return;
  GSOSoup* source = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, source, false)) return;
  // The copy is complete before this object lets go of its container, which
  // may be the very one copied.
  TDBTagHandle copy;
  copy.CopySoupFrom(source->m_soup);
  m_soup = std::move(copy);
}

void GSOSoup::Clear(GSRuntime::GSStack& stack) {
  // The container stays and loses its children one by one, so each object over it sees the change.
  // Child 0 is fetched anew each round because a removal would upset a running index. The null
  // test guards the direct use of the handle below.
  if (RefuseWhenLocked(stack, "Clear") || m_soup.IsNull()) return;
  Zun::PString name;
  TDBTagHandle child;
  while (m_soup->GetChildAt(0, name, child)) m_soup.RemoveChildTag(child);
}

void GSOSoup::IsLocked(GSRuntime::GSStack& stack) { stack.PushInt(m_locked ? 1 : 0); }

void GSOSoup::GetLockedReference(GSRuntime::GSStack& stack) {
  // The container must exist before it is shared. Without this, an empty soup and its locked view
  // would have nothing in common, and later writes here would never show in the view.
  m_soup.EnsureContainer();
  if (m_locked) {
    // A locked object already is such a reference, so it returns itself, with one more count for
    // the caller, as a new object would bring its own.
    if (GSRuntime::GSScriptInstance* instance = ScriptInstance()) ++instance->refs;
    PushScriptObject(stack, this);
    return;
  }
  PushScriptObject(stack, NewScriptSoup(ScriptContext(), m_soup, true));
}

void GSOSoup::AddUniqueNamedSoup(GSRuntime::GSStack& stack) {
  if (RefuseWhenLocked(stack, "AddUniqueNamedSoup")) return;
  GSOSoup* child = StorableSoupParam(stack, 1, "AddUniqueNamedSoup");
  if (!child) return;
  m_soup.EnsureContainer();
  child->m_soup.EnsureContainer();
  // The key is made once the container exists and right before the store, so it is free in this
  // very container. Adding the same soup twice is allowed: two keys then share one container.
  m_soup.SetContainer(m_soup.MakeFreeIndexKey(), child->m_soup);
}

void GSOSoup::Log(GSRuntime::GSStack&) { LogSoupText(m_soup); }

void AddSoupNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<GSOSoup>;
  // Overloads share a script name, so each signature needs its own C++ method:
  // GetNamedTagAsInt(string) goes to the form with default 0, GetNamedTagAsInt(string,int) to the
  // Or form.
  constexpr const char* kClass = "Soup";
  BindApiNative<Node>(kClass, "$int@Soup::CountTags()", &GSOSoup::CountTags);
  BindApiNative<Node>(kClass, "$string@Soup::GetNamedTag(string)", &GSOSoup::GetNamedTag);
  BindApiNative<Node>(kClass, "$Soup@Soup::GetNamedSoup(string)", &GSOSoup::GetNamedSoup);
  BindApiNative<Node>(kClass, "$Soup@Soup::GetNamedSoupAdd(string)", &GSOSoup::GetNamedSoupAdd);
  BindApiNative<Node>(kClass, "$string@Soup::GetIndexedTagName(int)", &GSOSoup::GetIndexedTagName);
  BindApiNative<Node>(kClass, "$int@Soup::GetIndexForNamedTag(string)", &GSOSoup::GetIndexForNamedTag);
  BindApiNative<Node>(kClass, "$KUID@Soup::GetNamedTagAsKUID(string)", &GSOSoup::GetNamedTagAsKUID);
  BindApiNative<Node>(kClass, "$int@Soup::GetNamedTagAsInt(string)", &GSOSoup::GetNamedTagAsInt);
  BindApiNative<Node>(kClass, "$int@Soup::GetNamedTagAsInt(string,int)", &GSOSoup::GetNamedTagAsIntOr);
  BindApiNative<Node>(kClass, "$float@Soup::GetNamedTagAsFloat(string)", &GSOSoup::GetNamedTagAsFloat);
  BindApiNative<Node>(kClass, "$float@Soup::GetNamedTagAsFloat(string,float)", &GSOSoup::GetNamedTagAsFloatOr);
  BindApiNative<Node>(kClass, "$void@Soup::SetNamedTag(string,string)", &GSOSoup::SetNamedString);
  BindApiNative<Node>(kClass, "$void@Soup::SetNamedTag(string,float)", &GSOSoup::SetNamedFloat);
  BindApiNative<Node>(kClass, "$void@Soup::SetNamedTag(string,int)", &GSOSoup::SetNamedInt);
  BindApiNative<Node>(kClass, "$void@Soup::SetNamedTag(string,KUID)", &GSOSoup::SetNamedKUID);
  BindApiNative<Node>(kClass, "$void@Soup::SetNamedSoup(string,Soup)", &GSOSoup::SetNamedSoup);
  BindApiNative<Node>(kClass, "$void@Soup::RemoveNamedTag(string)", &GSOSoup::RemoveNamedTag);
  BindApiNative<Node>(kClass, "$void@Soup::Copy(Soup)", &GSOSoup::Copy);
  BindApiNative<Node>(kClass, "$void@Soup::Clear()", &GSOSoup::Clear);
  BindApiNative<Node>(kClass, "$bool@Soup::IsLocked()", &GSOSoup::IsLocked);
  BindApiNative<Node>(kClass, "$Soup@Soup::GetLockedReference()", &GSOSoup::GetLockedReference);
  BindApiNative<Node>(kClass, "$void@Soup::AddUniqueNamedSoup(Soup)", &GSOSoup::AddUniqueNamedSoup);
  BindApiNative<Node>(kClass, "$void@Soup::Log()", &GSOSoup::Log);
  // A message's payload reaches the receiving script as a Soup of its own.
  GSRuntime::g_payloadWrapper = WrapMessagePayload;
}
