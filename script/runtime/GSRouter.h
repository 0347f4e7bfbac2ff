#pragma once
// The router of a script context and the nodes it connects. Messages go out
// at once (send), after the current step (post without delay) or when
// their delay runs out (post with delay); nodes subscribe to major types.
// Major types with ids below 100 need no subscription. A broadcast reaches
// subscribers in ascending node-id order, so delivery never depends on
// where objects happen to live in memory.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script/runtime/GSIAVLTree.h"
#include "script/runtime/GSMessage.h"

namespace GSRuntime {

class GSRouter;

class GSNode {
 public:
  static constexpr uint32_t kNoRouting = 1u;          // receives no routed messages
  static constexpr uint32_t kGameObject = 2u;
  static constexpr uint32_t kMarkedForDeletion = 1u << 30;

  GSNode() = default;
  virtual ~GSNode();
  GSNode(const GSNode&) = delete;
  GSNode& operator=(const GSNode&) = delete;

  virtual const char* GetNodeName() const { return ""; }
  // One message for the node; true when something handled it.
  virtual bool Receive(GSMessage& message);
  // One step of the node: its queued messages go to Receive.
  virtual void Step(float timeStep);

  int32_t Id() const { return m_id; }
  GSRouter* GetRouter() const { return m_router; }
  const std::string& Name() const { return m_name; }
  uint32_t flags = 0;

  // Puts the node in its router's set of active nodes (stepped at the next
  // update) unless it is there already.
  void Activate();
  bool Pending() const { return m_pending; }
  void ClearPending() { m_pending = false; }

  // A message from this node: null when it is in no router.
  GSMessage* CreateMessage(int32_t destination, const char* major, const char* minor, TDBTagHandle payload,
                           uint32_t timeWord);
  std::deque<GSMessage*>& Queue() { return m_queue; }

 private:
  friend class GSRouter;
  int32_t m_id = -1;
  GSRouter* m_router = nullptr;
  bool m_pending = false;
  std::string m_name;
  std::deque<GSMessage*> m_queue;
};

class GSRouter {
 public:
  static constexpr uint16_t kAnyType = 1;  // the empty type; as a minor, any
  static constexpr uint16_t kFirstSubscribedType = 100;
  // Delayed messages a router holds at once: past it a post with a delay is
  // dropped, counted, and the next update logs the count in one line, so a
  // script that posts without end grows neither memory nor the log.
  static constexpr size_t kMaxDelayedMessages = 100000;

  GSRouter();
  virtual ~GSRouter();
  GSRouter(const GSRouter&) = delete;
  GSRouter& operator=(const GSRouter&) = delete;

  // Type ids: "" (or null) is 1; new strings get 101, 102, ... and 0 when
  // the ids are used up.
  uint16_t Intern(const char* type);
  // The string of an id; null for an unknown one.
  const char* TypeName(uint16_t id) const;

  // Only a node in no router joins; it gets the next process-wide id.
  bool AddNode(GSNode& node);
  void RemoveNode(GSNode& node);
  GSNode* FindNode(int32_t id) const;
  GSNode* FindNode(const char* name) const;
  size_t NodeCount() const { return m_nodes.size(); }
  // Node ids in the order the nodes joined.
  std::vector<int32_t> NodeIds() const;

  void Subscribe(GSNode& node, uint16_t major);
  void Unsubscribe(GSNode& node, uint16_t major);
  bool IsSubscribed(const GSNode& node, uint16_t major) const;

  // Delivers at once.
  void SendMessage(GSMessage& message);
  // Queues a copy: at once at the next update, or once the router time has
  // reached time + delay (dropped when kMaxDelayedMessages wait already).
  void PostMessage(const GSMessage& message);
  // Advances the router time by the step, delivers the posted messages
  // that are due (the immediate ones first, in order; then the delayed ones
  // by due time, equal times in the order they were posted), runs one step
  // of every active node and deletes the game objects whose deletion waited
  // for their threads.
  void Update(float timeStep);
  uint32_t Time() const { return m_time; }
  size_t PostedCount() const { return m_immediate.size(); }
  size_t DelayedCount() const { return m_delayed.size(); }

  // Removes the node's queued messages of that type (minor 1: any) from the
  // node's own queue and from the router's queues, and logs the count.
  void ClearMessages(GSNode& node, uint16_t major, uint16_t minor);
  // Logs the router's figures.
  void Info() const;
  // "router message from ..." for the message.
  std::string Describe(const GSMessage& message) const;
  // Logs every thread stack of every game object.
  void DumpAllThreads() const;
  // A message of exactly these types is taken as a request to dump thread
  // stacks instead of being delivered.
  void SetStackDumpTypes(uint16_t major, uint16_t minor);

  // Logs the outstanding nodes, stops every game object's threads, takes
  // every node out and empties the queues.
  void Done();

  bool active = true;
  // Set: the router's game objects are hidden from other contexts' look-ups.
  bool excludeFromForeignSearch = false;

 private:
  friend class GSNode;
  struct Subscription;
  struct Delayed {
    uint64_t due;
    uint64_t sequence;
    GSMessage* message;
  };
  struct Later {
    bool operator()(const Delayed& a, const Delayed& b) const {
      return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
    }
  };

  void Deliver(GSMessage& message);
  void Clear();
  void ReleaseQueues();
  void DropSubscriptions(GSNode& node);

  std::map<std::string, GSNode*> m_names;
  std::map<int32_t, GSNode*> m_nodes;
  std::map<std::string, uint16_t> m_types;
  std::map<uint16_t, std::string> m_typeNames;
  uint16_t m_typeCounter = kFirstSubscribedType;
  std::map<uint16_t, std::unique_ptr<Utils::GSIAVLTree>> m_subscriptions;
  std::deque<GSMessage*> m_immediate;
  std::vector<Delayed> m_delayed;  // a min-heap on (due, sequence)
  uint64_t m_droppedDelayed = 0;   // since the last update
  uint64_t m_sequence = 0;
  uint64_t m_clock = 0;  // milliseconds since the router was made
  uint32_t m_time = 0;   // the same, as the 32-bit router time
  std::vector<int32_t> m_active;
  bool m_hasStackDump = false;
  uint16_t m_dumpMajor = 0;
  uint16_t m_dumpMinor = 0;
};

// When set, every delivered message is logged.
extern uint8_t g_routerTrace;

}  // namespace GSRuntime
