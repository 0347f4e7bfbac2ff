#pragma once
// Named messages between objects that watch each other: a recipient keeps
// a list of links (pipes), each joining it to a peer, and broadcasts a
// message to every peer in link order. Closing a link tells the peer with
// a "pipe-closed" message carrying the link's value.

#include <cstdint>

#include "platform/zun/standard/PString.h"

class NuMessageRecipient;

// One message: an interned name and a word (widened to a pointer's size in
// memory, so a sender may pass an object).
class NuMessageData {
 public:
  NuMessageData(const Zun::PString& name, uintptr_t value) : m_name(name), m_value(value) {}
  virtual ~NuMessageData() = default;

  const Zun::PString& Name() const { return m_name; }
  uintptr_t Value() const { return m_value; }

 private:
  Zun::PString m_name;
  uintptr_t m_value;
};

// A link owned by one recipient's list, pointing at a peer.
struct NuMessageLink {
  NuMessageRecipient* peer = nullptr;
  uint32_t value = 0;
  NuMessageLink* prev = nullptr;
  NuMessageLink* next = nullptr;
};

class NuMessageRecipient {
 public:
  NuMessageRecipient() = default;
  // Closes every link, first to last.
  virtual ~NuMessageRecipient();
  NuMessageRecipient(const NuMessageRecipient&) = delete;
  NuMessageRecipient& operator=(const NuMessageRecipient&) = delete;

  // Where received messages go on; none here.
  virtual NuMessageRecipient* ForwardTarget() { return nullptr; }
  // Passes the message to the forward target; with none, answers 1.
  virtual int32_t ReceiveMessage(const NuMessageData& message);
  virtual int32_t Query() { return 0; }

  // Hands message to every linked peer in list order.
  void BroadcastMessage(const NuMessageData& message);
  // Appends a link to peer (which may be null) and returns it; the list owns it.
  NuMessageLink* OpenMessagePipe(NuMessageRecipient* peer, uint32_t value);
  // Unlinks and frees link; its peer, when there is one, receives
  // "pipe-closed" with the link's value.
  void CloseMessagePipe(NuMessageLink* link);
  uint32_t CountMessagePipes() const;

 private:
  NuMessageLink* m_first = nullptr;
  NuMessageLink* m_last = nullptr;
};
