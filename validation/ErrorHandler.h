#pragma once
// What the validation of one asset found: errors, warnings and plain
// messages, each tied to the container or tag it is about, in the order they
// were reported. Texts arrive finished (see MessageText.h); the handler only
// keeps them, drops duplicates, and optionally echoes them.
//
// One handler exists for the process, from Create at engine start-up to
// Destroy at shut-down. It has no lock: validation runs on one thread at a
// time under the validator's own lock.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/zun/standard/PString.h"

namespace DAVLib {

class Container;
class Tag;

enum MessageType : uint32_t {
  kMessagePlain = 0,
  kMessageWarning = 2,  // the results log's warning code
  kMessageError = 3,    // the results log's error code
};

// Owners are compared by identity and never dereferenced. At most one of
// container and tag is set.
struct MessageRecord {
  Container* container = nullptr;
  Tag* tag = nullptr;
  Zun::PString text;
  uint32_t type = kMessagePlain;
};

using MessageList = std::vector<MessageRecord*>;

class ErrorHandler {
 public:
  ErrorHandler() = default;
  virtual ~ErrorHandler();
  ErrorHandler(const ErrorHandler&) = delete;
  ErrorHandler& operator=(const ErrorHandler&) = delete;

  // Makes the process-wide handler (echo off, no records); always true. A
  // handler made earlier and not destroyed is destroyed first, so a second
  // Create cannot leak it.
  static bool Create();
  // The process-wide handler; null before Create and after Destroy.
  static ErrorHandler* Instance();
  // Deletes the handler with its records; nothing when there is none.
  static void Destroy();

  virtual void ClearMessages();

  // Each adds a record and returns true, or returns false and adds nothing
  // when the text is already recorded for the same owner (the text-only form:
  // for any owner), whatever that record's type.
  virtual bool Error(const Zun::PString& text, Container* container);
  virtual bool Error(const Zun::PString& text, Tag* tag);
  virtual bool Error(const Zun::PString& text);
  virtual bool Warning(const Zun::PString& text, Container* container);
  virtual bool Warning(const Zun::PString& text, Tag* tag);
  virtual bool Warning(const Zun::PString& text);
  virtual bool Message(const Zun::PString& text, Container* container);
  virtual bool Message(const Zun::PString& text, Tag* tag);
  virtual bool Message(const Zun::PString& text);

  // Progress notes: never recorded or printed. The owned forms answer true;
  // the text-only form false when some record has the text.
  virtual bool Trace(const Zun::PString& text, Container* container);
  virtual bool Trace(const Zun::PString& text, Tag* tag);
  virtual bool Trace(const Zun::PString& text);

  // Takes the given record pointers in place of its own, which it deletes;
  // the handler owns the taken records from then on.
  virtual void SetMessages(const MessageList& list);
  // With echo on, each added record is printed on standard output after the
  // interface text of "$dav_eh_error", "$dav_eh_warning" or "$dav_eh_message".
  virtual void SetEcho(bool echo);
  // Called as the tag (container) is destroyed: deletes its earliest record
  // and leaves its later records without an owner, so an object made later
  // at the same address starts with none. Records with no owner never match.
  virtual void ForgetTag(Tag* tag);
  virtual void ForgetContainer(Container* container);

  virtual const MessageList& GetMessages() const;

  // Records the handler has looked at, in every handler of the thread:
  // duplicate tests, forgetting an owner and re-indexing each count the
  // records they visit, so a test can tell work that grows with the
  // findings from work that grows with their square.
  static uint64_t RecordsVisited();

 private:
  // An owner as the records hold it: a container or a tag (never both).
  struct OwnerKey {
    const void* owner;
    bool tag;
    bool operator==(const OwnerKey&) const = default;
  };
  struct OwnedTextKey {
    OwnerKey owner;
    const Zun::PStringEntry* text;
    bool operator==(const OwnedTextKey&) const = default;
  };
  struct KeyHash {
    size_t operator()(const OwnerKey& key) const;
    size_t operator()(const OwnedTextKey& key) const;
  };

  bool Add(uint32_t type, const Zun::PString& text, Container* container, Tag* tag);
  bool HasText(const Zun::PString& text) const;
  void ForgetOwner(OwnerKey key);
  void Index(const MessageRecord* record, size_t position);
  void Unindex(const MessageRecord* record);
  void ClearIndex();
  // Closes the gaps forgotten records left in the list and indexes it anew.
  void Compact() const;

  bool m_echo = false;
  // Forgetting a record leaves a gap (null) here until the list is next
  // handed out or the gaps outnumber the records; the indices below let a
  // finding be tested for a duplicate, and an owner forgotten, without a
  // walk of the list, so a validation's cost grows with its findings.
  mutable MessageList m_messages;
  mutable size_t m_gaps = 0;
  mutable std::unordered_map<const Zun::PStringEntry*, uint32_t> m_textCounts;
  mutable std::unordered_map<OwnedTextKey, uint32_t, KeyHash> m_ownedTextCounts;
  // Positions in m_messages of each owner's records, in list order.
  mutable std::unordered_map<OwnerKey, std::vector<size_t>, KeyHash> m_ownerPositions;
};

}  // namespace DAVLib
