/*
 * Carries messages between the nodes of a script context and steps the nodes that have work. A
 * message is either delivered on the spot or copied into the immediate queue or the delay heap,
 * which the update empties before it steps the active nodes and removes the dying ones. Handlers
 * run scripts that can add or delete nodes at almost any point, so loops that call them walk
 * copied lists of ids and look each node up again instead of keeping pointers. Queued messages
 * hold one reference each, which passes to whoever takes them out.
 */
#include "script/runtime/GSRouter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {

uint8_t g_routerTrace = 0;

namespace {

int32_t g_nextNodeId = 0;

bool MinorMatches(uint16_t wanted, uint16_t minor) { return wanted == GSRouter::kAnyType || wanted == minor; }

}  // namespace

// One node's entry in the tree of a major type, ordered by node id. The count lets a node
// subscribe several times; the id must not change while the entry is in a tree, or it can no
// longer be found.
struct GSRouter::Subscription : Utils::GSIAVLNode {
  explicit Subscription(GSNode* n) : node(n) {}
  int Compare(const Utils::GSIAVLNode& other) const override {
    const int32_t a = node->Id(), b = static_cast<const Subscription&>(other).node->Id();
    return a < b ? -1 : a > b ? 1 : 0;
  }
  uint32_t count = 0;
  GSNode* node;
};

// Nodes.

GSNode::~GSNode() {
  if (m_router) m_router->RemoveNode(*this);
  for (GSMessage* message : m_queue) message->ReleaseReference();
  m_queue.clear();
}

bool GSNode::Receive(GSMessage& /*message*/) { return false; }

void GSNode::Step(float timeStep) {
  while (!m_queue.empty()) {
    // The local reference takes over the queue's, and the message leaves the queue before the
    // handler runs, so the handler may clear or extend the queue. Messages it appends are still
    // handled in this same step.
    GSMessageRef message(m_queue.front());
    m_queue.pop_front();
    Receive(*message.get());
  }
  // A step of zero time leaves the node pending, and the router then keeps it in the active list
  // for the next update.
  if (timeStep > 0.0f) m_pending = false;
}

void GSNode::Activate() {
  // A node marked for deletion is deleted by its router's update, never
  // here: the caller may still be using it.
  if (m_pending) return;
  // The mark is set even without a router; AddNode sees it later and lists the node then.
  m_pending = true;
  if (m_router) m_router->m_active.push_back(m_id);
}

GSMessage* GSNode::CreateMessage(int32_t destination, const char* major, const char* minor, TDBTagHandle payload,
                                 uint32_t timeWord) {
  if (m_id == -1 || !m_router) return nullptr;
  return new GSMessage(m_router->Intern(major), m_router->Intern(minor), m_id, destination,
                       (timeWord & GSMessage::kTimeMask) | GSMessage::kFromNode, std::move(payload));
}

// Router.

GSRouter::GSRouter() = default;

GSRouter::~GSRouter() {
  // The nodes outlive the router, so they are detached first. Otherwise their destructors would
  // call RemoveNode on a router that is gone.
  for (auto& [id, node] : m_nodes) {
    node->m_router = nullptr;
    node->m_id = -1;
  }
  Clear();
}

uint16_t GSRouter::Intern(const char* type) {
  if (!type || !*type) return kAnyType;
  const auto found = m_types.find(type);
  if (found != m_types.end()) return found->second;
  // The ids below 100 are the router's own; once 65535 is given out there
  // are no more.
  if (m_typeCounter == 0xFFFF) return 0;
  const uint16_t id = ++m_typeCounter;
  m_types.emplace(type, id);
  m_typeNames.emplace(id, type);
  return id;
}

const char* GSRouter::TypeName(uint16_t id) const {
  if (id == kAnyType) return "";
  const auto found = m_typeNames.find(id);
  return found == m_typeNames.end() ? nullptr : found->second.c_str();
}

bool GSRouter::AddNode(GSNode& node) {
  if (node.m_id != -1 || node.m_router) return false;
  // One counter serves the routers of the whole process, so an id kept in a queued message or a
  // list of receivers does not come to mean a node added later.
  node.m_id = ++g_nextNodeId;
  // The name is copied because RemoveNode also runs from the node's destructor, where the virtual
  // call would only reach the base class and give an empty name.
  node.m_name = node.GetNodeName();
  // The first node of a name keeps the entry; a later one with the same name joins but is found by
  // id only.
  m_names.emplace(node.m_name, &node);
  m_nodes.emplace(node.m_id, &node);
  node.m_router = this;
  if (node.m_pending) m_active.push_back(node.m_id);
  return true;
}

void GSRouter::RemoveNode(GSNode& node) {
  if (node.m_router != this) return;
  const auto named = m_names.find(node.m_name);
  // The entry may belong to another node of the same name, which must stay findable when this one
  // leaves.
  if (named != m_names.end() && named->second == &node) m_names.erase(named);
  m_nodes.erase(node.m_id);
  // Subscriptions are found by node id, so they have to go before the id is reset to -1.
  DropSubscriptions(node);
  node.m_router = nullptr;
  node.m_id = -1;
}

GSNode* GSRouter::FindNode(int32_t id) const {
  const auto found = m_nodes.find(id);
  return found == m_nodes.end() ? nullptr : found->second;
}

GSNode* GSRouter::FindNode(const char* name) const {
  if (!name) return nullptr;
  const auto found = m_names.find(name);
  return found == m_names.end() ? nullptr : found->second;
}

std::vector<int32_t> GSRouter::NodeIds() const {
  std::vector<int32_t> ids;
  ids.reserve(m_nodes.size());
  for (const auto& entry : m_nodes) ids.push_back(entry.first);
  return ids;
}

void GSRouter::Subscribe(GSNode& node, uint16_t major) {
  std::unique_ptr<Utils::GSIAVLTree>& tree = m_subscriptions[major];
  if (!tree) tree = std::make_unique<Utils::GSIAVLTree>();
  Subscription key(&node);
  auto* found = static_cast<Subscription*>(tree->Find(key));
  if (!found) {
    found = new Subscription(&node);
    tree->Insert(found);
  }
  ++found->count;
}

void GSRouter::Unsubscribe(GSNode& node, uint16_t major) {
  if (node.m_router != this) return;
  const auto tree = m_subscriptions.find(major);
  if (tree == m_subscriptions.end()) return;
  Subscription key(&node);
  auto* found = static_cast<Subscription*>(tree->second->Find(key));
  // After two Subscribe calls the first Unsubscribe only lowers the count to 1; the second brings
  // it to 0 and removes the entry.
  if (!found || --found->count > 0) return;
  delete tree->second->Remove(key);
}

bool GSRouter::IsSubscribed(const GSNode& node, uint16_t major) const {
  const auto tree = m_subscriptions.find(major);
  if (tree == m_subscriptions.end()) return false;
  Subscription key(const_cast<GSNode*>(&node));
  return tree->second->Find(key) != nullptr;
}

void GSRouter::DropSubscriptions(GSNode& node) {
  Subscription key(&node);
  for (auto& entry : m_subscriptions) delete entry.second->Remove(key);
}

std::string GSRouter::Describe(const GSMessage& message) const {
  const GSNode* from = FindNode(message.sourceId);
  const GSNode* to = FindNode(message.destinationId);
  const char* major = TypeName(message.majorType);
  const char* minor = TypeName(message.minorType);
  char text[1024];
  // Nodes and types that cannot be found are shown as empty text, and a line longer than the
  // buffer is cut at 1023 characters.
  std::snprintf(text, sizeof text, "router message from %04d '%s' to %04d '%s', message %s, %s", message.sourceId,
                from ? from->GetNodeName() : "", message.destinationId, to ? to->GetNodeName() : "",
                major ? major : "", minor ? minor : "");
  return text;
}

void GSRouter::SetStackDumpTypes(uint16_t major, uint16_t minor) {
  m_hasStackDump = true;
  m_dumpMajor = major;
  m_dumpMinor = minor;
}

void GSRouter::SendMessage(GSMessage& message) {
  if (g_routerTrace) ScriptLog("%s", Describe(message).c_str());
  if (m_hasStackDump && message.majorType == m_dumpMajor && message.minorType == m_dumpMinor) {
    // Destination 0 asks for the stacks of all game objects; another id dumps that one object, or
    // nothing when the node is not a game object.
    if (message.destinationId == 0) {
      DumpAllThreads();
    } else if (GSGameObject* object = AsGameObject(FindNode(message.destinationId))) {
      object->DumpThreads();
    }
    return;
  }
  Deliver(message);
}

void GSRouter::Deliver(GSMessage& message) {
  // Receivers run scripts that may add, remove or delete nodes: the
  // receivers are chosen first and each is looked up again just before it
  // gets the message.
  std::vector<int32_t> receivers;
  const bool subscribed = message.majorType >= kFirstSubscribedType;
  Utils::GSIAVLTree* tree = nullptr;
  if (subscribed) {
    const auto found = m_subscriptions.find(message.majorType);
    if (found == m_subscriptions.end()) return;
    tree = found->second.get();
  }
  // Destination 0 is a broadcast. An addressed message of a subscribed type still needs the
  // receiver's own subscription, and is dropped without it.
  if (message.destinationId != 0) {
    GSNode* node = FindNode(message.destinationId);
    if (!node) return;
    if (subscribed) {
      Subscription key(node);
      if (!tree->Find(key) || (node->flags & GSNode::kNoRouting)) return;
    }
    receivers.push_back(node->Id());
  } else if (subscribed) {
    for (Utils::GSIAVLTree::Iterator it(*tree); *it; it.Next()) {
      const GSNode* node = static_cast<Subscription*>(*it)->node;
      if (!(node->flags & GSNode::kNoRouting)) receivers.push_back(node->Id());
    }
  } else {
    receivers = NodeIds();
  }
  // The added reference belongs to the hold and ends with it, so the message lasts through the
  // loop whatever the receivers do with theirs, and the caller's count is unchanged afterwards.
  message.AddReference();
  GSMessageRef hold(&message);
  for (const int32_t id : receivers)
    if (GSNode* node = FindNode(id)) node->Receive(message);
}

void GSRouter::PostMessage(const GSMessage& message) {
  // Once Done has cleared the flag, posts are ignored, so threads being stopped cannot refill the
  // queues.
  if (!active) return;
  const uint32_t delay = message.timeWord & GSMessage::kTimeMask;
  if (delay != 0 && m_delayed.size() >= kMaxDelayedMessages) {
    ++m_droppedDelayed;
    return;
  }
  GSMessage* copy = message.Copy();
  if (delay == 0) {
    m_immediate.push_back(copy);
    return;
  }
  // The due time is kept in 64 bits, so the heap order holds when the 32-bit time wraps. At clock
  // 5000 a delay of 250 is due at 5250, and the copy's time word then carries that due time, cut
  // to the time bits, in place of the delay. The sequence number decides between messages due at
  // the same millisecond.
  const uint64_t due = m_clock + delay;
  copy->timeWord = (copy->timeWord & ~GSMessage::kTimeMask) | (static_cast<uint32_t>(due) & GSMessage::kTimeMask);
  m_delayed.push_back(Delayed{due, m_sequence++, copy});
  std::push_heap(m_delayed.begin(), m_delayed.end(), Later());
}

void GSRouter::Update(float timeStep) {
  if (timeStep > 0.0f && std::isfinite(timeStep)) {
    // Rounds to the nearest millisecond: 0.0166 s gives 17, while 0.0004 s gives 0 and leaves the
    // clock where it was. The cap below keeps the conversion to an integer in range for huge
    // steps; NaN and infinite steps never get here.
    const double ms = std::floor(double(timeStep) * 1000.0 + 0.5);
    m_clock += ms > 4.0e9 ? uint64_t(4000000000u) : static_cast<uint64_t>(ms);
    m_time = static_cast<uint32_t>(m_clock);
  }
  if (m_droppedDelayed != 0) {
    ScriptLog("GSRouter> %llu delayed message%s dropped: at most %zu wait to be delivered in a script context",
              static_cast<unsigned long long>(m_droppedDelayed), m_droppedDelayed == 1 ? " was" : "s were",
              kMaxDelayedMessages);
    m_droppedDelayed = 0;
  }
  // Messages posted while these are delivered wait for the next update.
  std::deque<GSMessage*> now;
  now.swap(m_immediate);
  while (!now.empty()) {
    GSMessageRef message(now.front());
    now.pop_front();
    SendMessage(*message.get());
  }
  // All due messages leave the heap before the first is sent, because a handler may post or clear
  // delayed messages and so rearrange the heap.
  std::vector<GSMessage*> due;
  while (!m_delayed.empty() && m_delayed.front().due <= m_clock) {
    std::pop_heap(m_delayed.begin(), m_delayed.end(), Later());
    due.push_back(m_delayed.back().message);
    m_delayed.pop_back();
  }
  for (size_t i = 0; i < due.size(); ++i) {
    GSMessageRef message(due[i]);
    SendMessage(*message.get());
  }

  std::vector<int32_t> stepping;
  // Nodes activated from here on enter a fresh list and wait for the next update. Sorting makes
  // the step order follow the ids, and it brings duplicates together so that no node is stepped
  // twice.
  stepping.swap(m_active);
  std::sort(stepping.begin(), stepping.end());
  stepping.erase(std::unique(stepping.begin(), stepping.end()), stepping.end());
  for (const int32_t id : stepping) {
    GSNode* node = FindNode(id);
    if (!node) continue;
    node->Step(timeStep);
    // A node still pending after its step stays active.
    node = FindNode(id);
    if (node && node->Pending() &&
        std::find(m_active.begin(), m_active.end(), id) == m_active.end())
      m_active.push_back(id);
  }

  // A node marked for deletion by a message leaves the router with its
  // threads stopped; its native object goes with its last reference.
  for (const int32_t id : NodeIds()) {
    GSNode* node = FindNode(id);
    GSGameObject* object = AsGameObject(node);
    if (node && (node->flags & GSNode::kMarkedForDeletion)) {
      if (object) object->ClearThreads();
      // Stopping the threads can release the last reference and delete the node, so it is looked
      // up again before it is removed.
      if ((node = FindNode(id))) RemoveNode(*node);
    } else if (object && object->deletePending && object->ThreadCount() == 0) {
      // The last reference went while threads still ran, which only marked the object; with no
      // threads left the deletion is carried out.
      delete object;
    }
  }
}

void GSRouter::ClearMessages(GSNode& node, uint16_t major, uint16_t minor) {
  const auto matches = [&](const GSMessage* m) {
    return m->majorType == major && MinorMatches(minor, m->minorType);
  };
  int cleared = 0;
  const auto sweep = [&](std::deque<GSMessage*>& queue, bool addressed) {
    for (auto it = queue.begin(); it != queue.end();) {
      if (matches(*it) && (!addressed || (*it)->destinationId == node.Id())) {
        (*it)->ReleaseReference();
        it = queue.erase(it);
        ++cleared;
      } else {
        ++it;
      }
    }
  };
  // What is in the node's own queue is already meant for it, so the destination is not compared.
  // In the router's queues it must match, which leaves broadcasts in place.
  sweep(node.m_queue, false);
  sweep(m_immediate, true);
  // The test also releases the message, which works because remove_if tests each element exactly
  // once.
  const auto kept = std::remove_if(m_delayed.begin(), m_delayed.end(), [&](const Delayed& d) {
    if (!matches(d.message) || d.message->destinationId != node.Id()) return false;
    d.message->ReleaseReference();
    ++cleared;
    return true;
  });
  m_delayed.erase(kept, m_delayed.end());
  // Taking elements out of the middle breaks the heap order, which the next push or pop relies on.
  std::make_heap(m_delayed.begin(), m_delayed.end(), Later());
  const char* majorName = TypeName(major);
  const char* minorName = TypeName(minor);
  ScriptLog("%d queued router messages cleared for %04d '%s', message %s, %s", cleared, node.Id(),
            node.GetNodeName(), majorName ? majorName : "", minorName ? minorName : "");
}

void GSRouter::Info() const {
  ScriptLog("ROUTER INFO\n===========");
  ScriptLog("%d Node(s)", static_cast<int>(m_nodes.size()));
  ScriptLog("%d Message(s) in the delay queue", static_cast<int>(m_delayed.size()));
  ScriptLog("%d Major types", static_cast<int>(m_types.size()));
  ScriptLog("%d Posted messages", static_cast<int>(m_immediate.size()));
  ScriptLog("%d Subscription AVL trees", static_cast<int>(m_subscriptions.size()));
}

void GSRouter::DumpAllThreads() const {
  ScriptLog("*** DUMPING ALL THREAD STACKS ***");
  for (const auto& entry : m_nodes)
    if (const GSGameObject* object = AsGameObject(entry.second)) object->DumpThreads();
}

void GSRouter::ReleaseQueues() {
  for (GSMessage* message : m_immediate) message->ReleaseReference();
  m_immediate.clear();
  while (!m_delayed.empty()) {
    std::pop_heap(m_delayed.begin(), m_delayed.end(), Later());
    m_delayed.back().message->ReleaseReference();
    m_delayed.pop_back();
  }
}

void GSRouter::Clear() {
  ReleaseQueues();
  m_names.clear();
  m_nodes.clear();
  // The entries were made with new in Subscribe, so they are taken out at the root and deleted one
  // at a time before the trees go.
  for (auto& entry : m_subscriptions) {
    while (Utils::GSIAVLNode* root = entry.second->Root()) delete entry.second->Remove(*root);
  }
  m_subscriptions.clear();
  m_types.clear();
  m_typeNames.clear();
  // Type ids handed out earlier lose their meaning here: the next new string gets 101 again.
  m_typeCounter = kFirstSubscribedType;
  m_active.clear();
}

void GSRouter::Done() {
  ScriptLog("GSRouter::Done(), %d outstanding node(s)", static_cast<int>(m_nodes.size()));
  // Cleared before the threads are stopped, so nothing they post in the process is queued.
  active = false;
  ReleaseQueues();
  // Threads hold references to script instances: they go while every
  // instance still lives. Stopping them may delete the object itself.
  for (const int32_t id : NodeIds()) {
    if (GSGameObject* object = AsGameObject(FindNode(id))) object->ClearThreads();
    GSGameObject* object = AsGameObject(FindNode(id));  // gone when that released its last reference
    if (object && object->deletePending) delete object;
  }
  // The ids are collected afresh because the loop above may have deleted nodes. Those left are
  // only detached, not deleted.
  for (const int32_t id : NodeIds())
    if (GSNode* node = FindNode(id)) RemoveNode(*node);
  Clear();
}

}  // namespace GSRuntime
