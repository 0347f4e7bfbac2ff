#pragma once
// The results log: an ordered, locked list of typed messages that a command,
// a daemon request or a task reports into, printed at the end of a command
// with its summary line. The daemon connection fills logs from the message
// lists of daemon notes and finds a pending request's log through the
// program-wide request-to-log map.
//
// Wire form (the daemon's message list), little-endian:
//   u32 status (0 when a list follows) | u32 n |
//   n x { u32 type | stream string text | property (PropertyStream.h) }

#include <cstdint>
#include <vector>

#include "commandline/NuMessageRecipient.h"
#include "platform/zun/standard/Mutex.h"
#include "platform/zun/standard/String.h"
#include "soup/PropertyHandle.h"

class TStream;
class TDBTagHandle;

enum ResultMessageType : uint32_t {
  kResultNote = 1,     // "; "
  kResultWarning = 2,  // "! "
  kResultError = 3,    // "- "
  kResultSuccess = 4,  // "+ "
};

struct ResultsLogEntry {
  uint32_t type = 0;
  Zun::String text;
  PropertyHandle property;
};

class ResultsLog : public NuMessageRecipient {
 public:
  ResultsLog();
  // Drops its request registrations, broadcasts "list-destroyed", then
  // closes its links.
  ~ResultsLog() override;

  // The log's lock, counted while held.
  void EnterCountedLock();
  void LeaveCountedLock();
  uint32_t HoldCount() const;

  // The context stack: its top is the property of messages posted without one.
  void PushContext(const PropertyHandle& property);
  void PopContext();

  // Replaces the entries and counts with copies of other's (nothing when
  // other is this log). Takes this log's lock, then other's.
  void CopyFrom(ResultsLog& other);

  // u32 0, u32 (entries - first), then the entries from index first on;
  // marks the log reported.
  void WriteToStream(TStream& stream, uint32_t first);
  // The same in at most mostBytes (never fewer than kMostEntriesFloor):
  // when the entries do not all fit, the first ones that do, then one
  // entry "… and N more findings" of the gravest type left out, with the
  // property of the first one left out.
  void WriteToStream(TStream& stream, uint32_t first, uint64_t mostBytes);
  // Room for the closing entry whatever its property holds.
  static constexpr uint64_t kMostEntriesFloor = 256 * 1024;

  // Appends text with the property (the context top when property is
  // null), counts it and marks the log updated.
  void Post(uint32_t type, const PropertyHandle& property, const Zun::String& text);
  // Appends one entry and counts it by type; the caller holds the lock.
  void AppendEntry(uint32_t type, const Zun::String& text, const PropertyHandle& property);
  // Clears the reported flag and broadcasts "list-updated"; the caller holds the lock.
  void MarkUpdated();

  // Reading (each takes the lock).
  uint32_t CountEntries();
  // A copy of entry i; an empty entry when out of range.
  ResultsLogEntry GetEntry(uint32_t i);
  uint32_t GetWarningCount();
  uint32_t GetErrorCount();
  uint32_t GetSuccessCount();
  bool IsReported();
  void SetReported();

 private:
  friend void PrintResultsLog(ResultsLog& log);

  Zun::Mutex m_lock;
  uint32_t m_holdCount = 0;
  std::vector<ResultsLogEntry> m_entries;
  uint32_t m_warnings = 0;
  uint32_t m_errors = 0;
  uint32_t m_successes = 0;
  bool m_reported = true;
  std::vector<PropertyHandle> m_context;
};

// Posts text with type. A null property falls back to the context top.
// Each child of parameters (a soup container, or null) replaces "$(NAME)"
// in text, its name upper-cased and matched without regard to case. A text
// that is an interface-text key ("$...") is stored as it is.
void PostResultMessage(ResultsLog* log, uint32_t type, const PropertyHandle& property, const Zun::String& text,
                       const TDBTagHandle& parameters);
void PostResultMessage(ResultsLog* log, uint32_t type, const PropertyHandle& property, const Zun::String& text);

// Appends the message list on stream to log. A status other than 0 adds
// nothing; reading stops at the first stream error, so a corrupt count
// cannot make entries out of nothing. Always marks the log updated.
void ReadResultsLogFromStream(TStream& stream, ResultsLog& log);

// The request-to-log map (one program-wide lock; logs are not owned).
void RegisterRequestResultsLog(uint32_t id, ResultsLog* log);
ResultsLog* FindRequestResultsLog(uint32_t id);
void UnregisterRequestResultsLog(uint32_t id);
void RemoveResultsLogRegistrations(ResultsLog* log);
// Reads a message list from stream into the log registered for id, or into
// a throw-away log when none is; the registration cannot go away meanwhile.
void ReadResultsLogForRequest(uint32_t id, TStream& stream);

// Prints every entry (prefix, the KUID of its AssetID property or "<NULL>",
// " : ", the text in the ANSI code page; a text of several lines gives a
// line so prefixed for each that is not blank, control characters other
// than line ends shown escaped), then
// "OK (<errors> Errors, <warnings> Warnings)", on standard output.
void PrintResultsLog(ResultsLog& log);
