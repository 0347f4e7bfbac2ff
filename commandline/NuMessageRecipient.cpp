/*
 * Keeps a doubly linked list of links to peers and delivers messages by calling each peer
 * directly, so a delivery has finished when the call returns. Links are appended at the tail,
 * which makes broadcast order the order of opening.
 */
#include "commandline/NuMessageRecipient.h"

namespace {

const Zun::PString& PipeClosedName() {
  static const Zun::PString name("pipe-closed");
  return name;
}

}  // namespace

NuMessageRecipient::~NuMessageRecipient() {
  while (m_first) CloseMessagePipe(m_first);
}

int32_t NuMessageRecipient::ReceiveMessage(const NuMessageData& message) {
  if (NuMessageRecipient* target = ForwardTarget()) return target->ReceiveMessage(message);
  return 1;
}

void NuMessageRecipient::BroadcastMessage(const NuMessageData& message) {
  // link->next is read after the peer's call returns, so a peer must not close the link that is
  // delivering to it.
  for (NuMessageLink* link = m_first; link; link = link->next) {
    if (link->peer) link->peer->ReceiveMessage(message);
  }
}

NuMessageLink* NuMessageRecipient::OpenMessagePipe(NuMessageRecipient* peer, uint32_t value) {
  auto* link = new NuMessageLink;
  link->peer = peer;
  link->value = value;
  link->prev = m_last;
  if (m_last) {
    m_last->next = link;
  } else {
    m_first = link;
  }
  m_last = link;
  return link;
}

void NuMessageRecipient::CloseMessagePipe(NuMessageLink* link) {
  if (!link) return;
  if (link->prev) {
    link->prev->next = link->next;
  } else {
    m_first = link->next;
  }
  if (link->next) {
    link->next->prev = link->prev;
  } else {
    m_last = link->prev;
  }
  // Peer and value are copied out before the delete, and the message goes last, when the list is
  // already consistent.
  NuMessageRecipient* peer = link->peer;
  const uint32_t value = link->value;
  delete link;
  if (peer) peer->ReceiveMessage(NuMessageData(PipeClosedName(), value));
}

uint32_t NuMessageRecipient::CountMessagePipes() const {
  uint32_t n = 0;
  for (const NuMessageLink* link = m_first; link; link = link->next) ++n;
  return n;
}
