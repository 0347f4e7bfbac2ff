#pragma once
// A router message: major and minor type (interned to 16-bit ids by the
// router), source and destination node ids, a time word and an optional
// payload soup that the message holds one count of.

#include <cstdint>

#include "platform/zun/standard/ReferenceCount.h"
#include "soup/TDBTagHandle.h"

namespace GSRuntime {

class GSContext;
class GSObject;

class GSMessage : public Zun::ReferenceCount {
 public:
  // Time word bits: made by a node; a copy forwarded to a sniffer; the low
  // 30 bits hold the delay in milliseconds, then the due time once queued.
  static constexpr uint32_t kFromNode = 0x80000000u;
  static constexpr uint32_t kSniffCopy = 0x40000000u;
  static constexpr uint32_t kTimeMask = 0x3FFFFFFFu;

  GSMessage() = default;
  GSMessage(uint16_t major, uint16_t minor, int32_t source, int32_t destination, uint32_t time,
            TDBTagHandle payload = {})
      : majorType(major), minorType(minor), sourceId(source), destinationId(destination), timeWord(time),
        payload(std::move(payload)) {}

  // A new message (count 1) with every field of this one; the payload soup
  // is shared, with a count of its own.
  GSMessage* Copy() const { return new GSMessage(majorType, minorType, sourceId, destinationId, timeWord, payload); }

  uint16_t majorType = 0;
  uint16_t minorType = 0;
  int32_t sourceId = 0;
  int32_t destinationId = 0;  // 0 = broadcast
  uint32_t timeWord = 0;
  TDBTagHandle payload;

 protected:
  ~GSMessage() override = default;
};

// Holds one count of a message for the scope.
class GSMessageRef {
 public:
  explicit GSMessageRef(GSMessage* message = nullptr) : m_message(message) {}
  ~GSMessageRef() {
    if (m_message) m_message->ReleaseReference();
  }
  GSMessageRef(const GSMessageRef&) = delete;
  GSMessageRef& operator=(const GSMessageRef&) = delete;
  GSMessage* get() const { return m_message; }
  GSMessage* operator->() const { return m_message; }
  explicit operator bool() const { return m_message != nullptr; }

 private:
  GSMessage* m_message;
};

// The script API's soup object as the runtime sees it: the only object a
// message may carry as its payload.
class GSSoupCarrier {
 public:
  virtual ~GSSoupCarrier();
  virtual TDBTagHandle PayloadSoup() const = 0;
};

// Wraps a received payload in a new script soup object bound in the
// context (with its first reference for the caller). The script API sets
// it; while it is null a received payload is not shown to scripts.
using PayloadWrapper = GSObject* (*)(GSContext* context, const TDBTagHandle& soup);
extern PayloadWrapper g_payloadWrapper;

// A deep copy of the soup without its top-level tags whose names begin
// with "__", so a receiver never shares the sender's soup nor sees its
// private tags.
TDBTagHandle CopyMessagePayload(const TDBTagHandle& soup);

// The script "Message" object of a message, made in the context: major,
// minor, source, destination and payload in its first five reference
// members; 0 when the class is missing.
uint64_t CreateScriptMessage(GSContext* context, const GSMessage& message);

}  // namespace GSRuntime
