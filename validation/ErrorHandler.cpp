#include "validation/ErrorHandler.h"

#include <cstdio>

#include "soup/InterfaceTextDB.h"

namespace DAVLib {

namespace {

ErrorHandler* g_instance = nullptr;

const char* EchoPrefixKey(uint32_t type) {
  switch (type) {
    case kMessageError:
      return "$dav_eh_error";
    case kMessageWarning:
      return "$dav_eh_warning";
    default:
      return "$dav_eh_message";
  }
}

// Deletes the earliest record of the owner. The owner is being destroyed,
// so its later records lose the owner: a new object made at the same address
// must not find them and have its own findings taken for duplicates.
template <typename Owner>
void ForgetOwner(MessageList& list, Owner* MessageRecord::*field, Owner* owner) {
  if (!owner) return;
  bool first = true;
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->*field != owner) {
      ++it;
    } else if (first) {
      first = false;
      delete *it;
      it = list.erase(it);
    } else {
      (*it)->*field = nullptr;
      ++it;
    }
  }
}

}  // namespace

ErrorHandler::~ErrorHandler() { ClearMessages(); }

bool ErrorHandler::Create() {
  Destroy();
  g_instance = new ErrorHandler;
  return true;
}

ErrorHandler* ErrorHandler::Instance() { return g_instance; }

void ErrorHandler::Destroy() {
  if (!g_instance) return;
  delete g_instance;
  g_instance = nullptr;
}

void ErrorHandler::ClearMessages() {
  for (MessageRecord* record : m_messages) delete record;
  m_messages.clear();
}

bool ErrorHandler::HasOwnedText(const Zun::PString& text, Container* container, Tag* tag) const {
  for (const MessageRecord* record : m_messages) {
    if (record->text != text) continue;
    if (container ? record->container == container : record->tag == tag) return true;
  }
  return false;
}

bool ErrorHandler::HasText(const Zun::PString& text) const {
  for (const MessageRecord* record : m_messages) {
    if (record->text == text) return true;
  }
  return false;
}

bool ErrorHandler::Add(uint32_t type, const Zun::PString& text, Container* container, Tag* tag) {
  const bool duplicate = (container || tag) ? HasOwnedText(text, container, tag) : HasText(text);
  if (duplicate) return false;
  if (m_echo) {
    InterfaceTextDB& texts = InterfaceTextDB::Instance();
    const Zun::PString prefix = texts.GetString(Zun::PString(EchoPrefixKey(type)), true);
    std::fputs(prefix.c_str(), stdout);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
  }
  auto* record = new MessageRecord;
  record->container = container;
  record->tag = tag;
  record->text = text;
  record->type = type;
  m_messages.push_back(record);
  return true;
}

bool ErrorHandler::Error(const Zun::PString& text, Container* container) {
  return Add(kMessageError, text, container, nullptr);
}
bool ErrorHandler::Error(const Zun::PString& text, Tag* tag) { return Add(kMessageError, text, nullptr, tag); }
bool ErrorHandler::Error(const Zun::PString& text) { return Add(kMessageError, text, nullptr, nullptr); }

bool ErrorHandler::Warning(const Zun::PString& text, Container* container) {
  return Add(kMessageWarning, text, container, nullptr);
}
bool ErrorHandler::Warning(const Zun::PString& text, Tag* tag) { return Add(kMessageWarning, text, nullptr, tag); }
bool ErrorHandler::Warning(const Zun::PString& text) { return Add(kMessageWarning, text, nullptr, nullptr); }

bool ErrorHandler::Message(const Zun::PString& text, Container* container) {
  return Add(kMessagePlain, text, container, nullptr);
}
bool ErrorHandler::Message(const Zun::PString& text, Tag* tag) { return Add(kMessagePlain, text, nullptr, tag); }
bool ErrorHandler::Message(const Zun::PString& text) { return Add(kMessagePlain, text, nullptr, nullptr); }

bool ErrorHandler::Trace(const Zun::PString&, Container*) { return true; }
bool ErrorHandler::Trace(const Zun::PString&, Tag*) { return true; }
bool ErrorHandler::Trace(const Zun::PString& text) { return !HasText(text); }

void ErrorHandler::SetMessages(const MessageList& list) {
  if (&list == &m_messages) return;
  // Records present in both lists must survive.
  MessageList old;
  old.swap(m_messages);
  m_messages = list;
  for (MessageRecord* record : old) {
    bool kept = false;
    for (const MessageRecord* taken : m_messages) kept = kept || taken == record;
    if (!kept) delete record;
  }
}

void ErrorHandler::SetEcho(bool echo) { m_echo = echo; }

void ErrorHandler::ForgetTag(Tag* tag) { ForgetOwner(m_messages, &MessageRecord::tag, tag); }

void ErrorHandler::ForgetContainer(Container* container) {
  ForgetOwner(m_messages, &MessageRecord::container, container);
}

const MessageList& ErrorHandler::GetMessages() const { return m_messages; }

}  // namespace DAVLib
