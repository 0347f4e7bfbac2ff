#pragma once
// What the validation of one asset found: errors, warnings and plain
// messages, each tied to the container or tag it is about, in the order they
// were reported. Texts arrive finished (see MessageText.h); the handler only
// keeps them, drops duplicates, and optionally echoes them.
//
// One handler exists for the process, from Create at engine start-up to
// Destroy at shut-down. It has no lock: validation runs on one thread at a
// time under the validator's own lock.

#include <cstdint>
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

 private:
  bool Add(uint32_t type, const Zun::PString& text, Container* container, Tag* tag);
  bool HasOwnedText(const Zun::PString& text, Container* container, Tag* tag) const;
  bool HasText(const Zun::PString& text) const;

  bool m_echo = false;
  MessageList m_messages;
};

}  // namespace DAVLib
