/*
 * Collects the findings of the checks as records owned by one process-wide handler, refusing
 * repeats. Add asks the count maps whether a text is already there, then appends a record and
 * indexes it by text and by owner (a container or a tag). When an owner goes, ForgetOwner leaves a
 * null gap in the list, and Compact later closes the gaps and recomputes the stored positions. The
 * maps must therefore change together with the list.
 */
#include "validation/ErrorHandler.h"

#include <cstdio>
#include <functional>
#include <unordered_set>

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

// Counts the work done on records and lookups by the calling thread; clearing or replacing the
// handler does not reset it.
thread_local uint64_t t_recordsVisited = 0;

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
  m_gaps = 0;
  ClearIndex();
}

uint64_t ErrorHandler::RecordsVisited() { return t_recordsVisited; }

// The added bit gives a container and a tag different hashes even if their addresses were equal.
size_t ErrorHandler::KeyHash::operator()(const OwnerKey& key) const {
  return std::hash<const void*>()(key.owner) * 2 + (key.tag ? 1 : 0);
}

size_t ErrorHandler::KeyHash::operator()(const OwnedTextKey& key) const {
  return (*this)(key.owner) * 31 ^ std::hash<const void*>()(key.text);
}

namespace {

// The owner a record is filed under; a null owner when it has none.
template <typename Key>
Key OwnerOf(const MessageRecord* record) {
  // The container wins when both are set, the same order as in Add. With neither set, the key's
  // owner is null and callers treat the record as ownerless.
  if (record->container) return Key{record->container, false};
  return Key{record->tag, true};
}

}  // namespace

// The position must be the record's current place in m_messages, because ForgetOwner goes straight
// to it.
void ErrorHandler::Index(const MessageRecord* record, size_t position) {
  ++t_recordsVisited;
  ++m_textCounts[record->text.Entry()];
  const OwnerKey owner = OwnerOf<OwnerKey>(record);
  if (!owner.owner) return;
  ++m_ownedTextCounts[OwnedTextKey{owner, record->text.Entry()}];
  m_ownerPositions[owner].push_back(position);
}

// Takes a count out of a map of counts, dropping the key at zero.
template <typename Map, typename Key>
static void Uncount(Map& counts, const Key& key) {
  auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

// Leaves m_ownerPositions alone; ForgetOwner has already taken the owner's entry out when it calls
// this.
void ErrorHandler::Unindex(const MessageRecord* record) {
  Uncount(m_textCounts, record->text.Entry());
  const OwnerKey owner = OwnerOf<OwnerKey>(record);
  if (owner.owner) Uncount(m_ownedTextCounts, OwnedTextKey{owner, record->text.Entry()});
}

void ErrorHandler::ClearIndex() {
  m_textCounts.clear();
  m_ownedTextCounts.clear();
  m_ownerPositions.clear();
}

// Slides the live records down over the gaps, keeping their order. With records A, null, B, the
// list becomes A, B and B's stored position goes from 2 to 1.
void ErrorHandler::Compact() const {
  size_t kept = 0;
  for (MessageRecord* record : m_messages)
    if (record) m_messages[kept++] = record;
  m_messages.resize(kept);
  m_gaps = 0;
  // Only the positions moved; the counts of texts stay as they are.
  m_ownerPositions.clear();
  for (size_t i = 0; i < m_messages.size(); ++i) {
    ++t_recordsVisited;
    const OwnerKey owner = OwnerOf<OwnerKey>(m_messages[i]);
    if (owner.owner) m_ownerPositions[owner].push_back(i);
  }
}

bool ErrorHandler::HasText(const Zun::PString& text) const {
  ++t_recordsVisited;
  return m_textCounts.count(text.Entry()) != 0;
}

// Answers false when the finding is a repeat. The type plays no part, so a warning with the text
// of an earlier error on the same owner is refused. With an owner only that owner's texts count;
// without one, a text found on any record does. "x" on a tag thus blocks a later ownerless "x",
// but an ownerless "x" does not block one on a tag.
bool ErrorHandler::Add(uint32_t type, const Zun::PString& text, Container* container, Tag* tag) {
  ++t_recordsVisited;
  const OwnerKey owner = container ? OwnerKey{container, false} : OwnerKey{tag, true};
  const bool duplicate =
      owner.owner ? m_ownedTextCounts.count(OwnedTextKey{owner, text.Entry()}) != 0 : HasText(text);
  if (duplicate) return false;
  // Echoing comes after the duplicate test, so a refused finding is not printed again.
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
  Index(record, m_messages.size() - 1);
  return true;
}

// Deletes the earliest record of the owner. The owner is being destroyed,
// so its later records lose the owner: a new object made at the same address
// must not find them and have its own findings taken for duplicates.
void ErrorHandler::ForgetOwner(OwnerKey owner) {
  if (!owner.owner) return;
  auto it = m_ownerPositions.find(owner);
  if (it == m_ownerPositions.end()) return;
  // The positions are moved out first, since erasing the entry destroys the vector they live in.
  const std::vector<size_t> positions = std::move(it->second);
  m_ownerPositions.erase(it);
  for (size_t i = 0; i < positions.size(); ++i) {
    ++t_recordsVisited;
    MessageRecord*& record = m_messages[positions[i]];
    if (i == 0) {
      Unindex(record);
      delete record;
      record = nullptr;
      ++m_gaps;
      continue;
    }
    // Only the owned count goes. The text count stays, so HasText still finds the text of the
    // surviving record.
    Uncount(m_ownedTextCounts, OwnedTextKey{owner, record->text.Entry()});
    record->container = nullptr;
    record->tag = nullptr;
  }
  // Compacting only when gaps exceed half the list spreads its cost over many removals: with 10
  // slots it runs at the sixth gap.
  if (m_gaps > m_messages.size() / 2) Compact();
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
// Stores nothing; it only tells whether the text is still unrecorded.
bool ErrorHandler::Trace(const Zun::PString& text) { return !HasText(text); }

// Takes over the records of the list, skipping nulls, and deletes the old ones that are not in it.
// The handler's own list is left as it is, since swapping it out would empty the source.
void ErrorHandler::SetMessages(const MessageList& list) {
  if (&list == &m_messages) return;
  // Records present in both lists must survive.
  MessageList old;
  old.swap(m_messages);
  m_messages.clear();
  for (MessageRecord* record : list)
    if (record) m_messages.push_back(record);
  m_gaps = 0;
  const std::unordered_set<const MessageRecord*> taken(m_messages.begin(), m_messages.end());
  for (MessageRecord* record : old)
    if (record && !taken.count(record)) delete record;
  // Old counts and positions describe the previous list, so the index is rebuilt from nothing.
  ClearIndex();
  for (size_t i = 0; i < m_messages.size(); ++i) Index(m_messages[i], i);
}

void ErrorHandler::SetEcho(bool echo) { m_echo = echo; }

void ErrorHandler::ForgetTag(Tag* tag) { ForgetOwner(OwnerKey{tag, true}); }

void ErrorHandler::ForgetContainer(Container* container) { ForgetOwner(OwnerKey{container, false}); }

// Closes the gaps first so that callers never meet a null record. The result refers to the live
// list, which later calls change.
const MessageList& ErrorHandler::GetMessages() const {
  if (m_gaps) Compact();
  return m_messages;
}

}  // namespace DAVLib
