/*
 * Collects typed findings with an optional property each, tells linked peers about changes, and
 * moves the list through streams or prints it. Post and ReadResultsLogFromStream both add through
 * AppendEntry, which keeps the counters in step, and finish with MarkUpdated, which clears the
 * reported flag and broadcasts. Writing or printing sets that flag again. A separate map joins
 * request ids to logs, so a result arriving by id finds its log. Where both locks are needed, the
 * map's is taken before the log's.
 */
#include "commandline/ResultsLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "foundation/files/TBuffer.h"
#include "foundation/files/TStream.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/AnsiString.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/SingleLock.h"
#include "soup/ConfigText.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/PropertyStream.h"
#include "soup/TDBTagHandle.h"

namespace {

const Zun::PString& ListUpdated() {
  static const Zun::PString name("list-updated");
  return name;
}

const Zun::PString& ListDestroyed() {
  static const Zun::PString name("list-destroyed");
  return name;
}

const char* Prefix(uint32_t type) {
  switch (type) {
    case kResultNote:
      return "; ";
    case kResultWarning:
      return "! ";
    case kResultError:
      return "- ";
    case kResultSuccess:
      return "+ ";
    default:
      return "";
  }
}

// The request-to-log map and its one lock.
struct RequestLogMap {
  Zun::CriticalSection lock;
  std::map<uint32_t, ResultsLog*> logs;
};

RequestLogMap& Map() {
  static RequestLogMap* map = new RequestLogMap;  // lives to the end: logs may outlive static destruction order
  return *map;
}

// Holds a log's lock for a scope. Holds nest on one thread, as when PostResultMessage calls Post,
// so the lock has to allow re-entry.
class CountedHold {
 public:
  explicit CountedHold(ResultsLog& log) : m_log(log) { m_log.EnterCountedLock(); }
  ~CountedHold() { m_log.LeaveCountedLock(); }
  CountedHold(const CountedHold&) = delete;
  CountedHold& operator=(const CountedHold&) = delete;

 private:
  ResultsLog& m_log;
};

}  // namespace

ResultsLog::ResultsLog() = default;

ResultsLog::~ResultsLog() {
  // Registrations go first: this waits for a read still running through the map, and no later one
  // can find the log. Peers then hear of the end while the entries still exist.
  RemoveResultsLogRegistrations(this);
  BroadcastMessage(NuMessageData(ListDestroyed(), reinterpret_cast<uintptr_t>(this)));
  m_context.clear();
  m_entries.clear();
}

void ResultsLog::EnterCountedLock() {
  m_lock.Lock();
  ++m_holdCount;
}

void ResultsLog::LeaveCountedLock() {
  // The count changes only while the lock is held, so it drops before the unlock.
  --m_holdCount;
  m_lock.Unlock();
}

uint32_t ResultsLog::HoldCount() const { return m_holdCount; }

void ResultsLog::PushContext(const PropertyHandle& property) {
  CountedHold hold(*this);
  m_context.push_back(property);
}

void ResultsLog::PopContext() {
  CountedHold hold(*this);
  if (!m_context.empty()) m_context.pop_back();
}

void ResultsLog::CopyFrom(ResultsLog& other) {
  if (&other == this) return;
  CountedHold mine(*this);
  {
    CountedHold theirs(other);
    m_entries = other.m_entries;
    m_warnings = other.m_warnings;
    m_errors = other.m_errors;
    m_successes = other.m_successes;
  }
  // The copy counts as not yet reported even when the source was. The context stack stays this
  // log's own, and no "list-updated" is sent.
  m_reported = false;
}

namespace {

void WriteEntries(TStream& stream, const std::vector<ResultsLogEntry>& entries, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    const ResultsLogEntry& e = entries[i];
    stream.WriteU32(e.type);
    stream.WriteString(e.text);
    WritePropertyToStream(stream, e.property);
  }
}

}  // namespace

void ResultsLog::WriteToStream(TStream& stream, uint32_t first) {
  CountedHold hold(*this);
  const uint32_t n = static_cast<uint32_t>(m_entries.size());
  // A start past the end sends an empty list, never a wrapped count.
  if (first > n) first = n;
  // This word is the status: ReadResultsLogFromStream reads a count and entries only when it is 0.
  stream.WriteU32(0);
  stream.WriteU32(n - first);
  m_reported = true;
  WriteEntries(stream, m_entries, first, n);
}

namespace {

// The bytes WriteString gives a text of length bytes.
uint64_t StreamStringBytes(size_t length) { return 4 + (length > TStream::kMaxStringBytes ? 0 : length); }

// The bytes WritePropertyToStream gives property.
uint64_t PropertyBytes(const PropertyHandle& property) {
  // A null property is a single word. The sizes here must follow the stream writers exactly, or
  // the limit below is misjudged.
  if (property.IsNull()) return 4;
  return 4 + StreamStringBytes(std::strlen(property->Name().c_str())) +
         StreamStringBytes(std::strlen(property.GetValueText().c_str()));
}

// A text of "abc" without a property takes 4 + (4 + 3) + 4 = 15 bytes.
uint64_t EntryBytes(const ResultsLogEntry& e) { return 4 + StreamStringBytes(e.text.Length()) + PropertyBytes(e.property); }

// The entry that closes a list cut short, naming how many were left out
// ("… and 12 more findings"), and the most bytes its text takes.
constexpr const char* kMoreFindings = "\xE2\x80\xA6 and %u more findings";
// The fixed text is 22 bytes and a 32-bit count has at most 10 digits, so 32 are used at most.
constexpr size_t kMoreFindingsBytes = 40;

}  // namespace

void ResultsLog::WriteToStream(TStream& stream, uint32_t first, uint64_t mostBytes) {
  CountedHold hold(*this);
  const uint32_t n = static_cast<uint32_t>(m_entries.size());
  if (first > n) first = n;
  mostBytes = std::max(mostBytes, kMostEntriesFloor);
  // The 8 bytes are the status word and the count.
  uint64_t all = 8;
  for (uint32_t i = first; i < n; ++i) all += EntryBytes(m_entries[i]);
  if (all <= mostBytes) return WriteToStream(stream, first);
  // An entry is kept while it fits with the closing entry behind it, which
  // carries the property of the entry after it. The last entry never fits
  // so, as all of them do not.
  uint64_t used = 8;
  uint32_t kept = first;
  // With a limit of 250 in force and three entries of 100 bytes without properties, a closing
  // entry reserves 52. The first fits (8 + 100 + 52 = 160), the second does not (108 + 100 + 52 =
  // 260), so one is kept and the closing entry says 2 more.
  while (kept + 1 < n) {
    const uint64_t closing = 4 + StreamStringBytes(kMoreFindingsBytes) + PropertyBytes(m_entries[kept + 1].property);
    const uint64_t bytes = EntryBytes(m_entries[kept]);
    if (used + bytes + closing > mostBytes) break;
    used += bytes;
    ++kept;
  }
  // The closing entry takes the gravest type among those left out: error before warning, and a
  // note for the rest, successes included.
  uint32_t type = kResultNote;
  for (uint32_t i = kept; i < n; ++i)
    if (m_entries[i].type == kResultError || (m_entries[i].type == kResultWarning && type != kResultError))
      type = m_entries[i].type;
  stream.WriteU32(0);
  // The closing entry is counted too, hence the 1.
  stream.WriteU32(kept - first + 1);
  m_reported = true;
  WriteEntries(stream, m_entries, first, kept);
  char text[kMoreFindingsBytes + 1];
  std::snprintf(text, sizeof text, kMoreFindings, n - kept);
  WriteEntries(stream, {ResultsLogEntry{type, Zun::String(text), m_entries[kept].property}}, 0, 1);
}

// Takes no lock itself, so the caller must hold the log's. Notes raise no counter.
void ResultsLog::AppendEntry(uint32_t type, const Zun::String& text, const PropertyHandle& property) {
  m_entries.push_back(ResultsLogEntry{type, text, property});
  if (type == kResultWarning) ++m_warnings;
  if (type == kResultError) ++m_errors;
  if (type == kResultSuccess) ++m_successes;
}

// Called with the log's lock held, so peers are told before another thread can change the list;
// the message value is the log's address.
void ResultsLog::MarkUpdated() {
  m_reported = false;
  BroadcastMessage(NuMessageData(ListUpdated(), reinterpret_cast<uintptr_t>(this)));
}

uint32_t ResultsLog::CountEntries() {
  CountedHold hold(*this);
  return static_cast<uint32_t>(m_entries.size());
}

ResultsLogEntry ResultsLog::GetEntry(uint32_t i) {
  CountedHold hold(*this);
  // Returns a copy, which stays valid once the lock is released; an index past the end gives a
  // default entry.
  return i < m_entries.size() ? m_entries[i] : ResultsLogEntry{};
}

uint32_t ResultsLog::GetWarningCount() {
  CountedHold hold(*this);
  return m_warnings;
}

uint32_t ResultsLog::GetErrorCount() {
  CountedHold hold(*this);
  return m_errors;
}

uint32_t ResultsLog::GetSuccessCount() {
  CountedHold hold(*this);
  return m_successes;
}

bool ResultsLog::IsReported() {
  CountedHold hold(*this);
  return m_reported;
}

void ResultsLog::SetReported() {
  CountedHold hold(*this);
  m_reported = true;
}

void ResultsLog::Post(uint32_t type, const PropertyHandle& property, const Zun::String& text) {
  CountedHold hold(*this);
  // The caller's property wins, then the innermost pushed context, then none.
  const PropertyHandle chosen = !property.IsNull() ? property : m_context.empty() ? PropertyHandle() : m_context.back();
  AppendEntry(type, text, chosen);
  MarkUpdated();
}

void PostResultMessage(ResultsLog* log, uint32_t type, const PropertyHandle& property, const Zun::String& text,
                       const TDBTagHandle& parameters) {
  if (!log) return;
  CountedHold hold(*log);
  Zun::AnsiString filled(text);
  if (!parameters.IsNull()) {
    const int32_t n = static_cast<int32_t>(parameters.CountTags());
    for (int32_t i = 0; i < n; ++i) {
      const Zun::PString name = parameters.GetTagName(i);
      if (name.IsNull() || name.IsEmpty()) continue;
      const Zun::PString value = parameters.GetString(name);
      // Values name files and assets: whatever their names hold, the
      // message stays on one line.
      ReplaceStringMacro(filled, name.ToUpper().c_str(), EscapeControlCharacters(value.c_str()).c_str());
    }
  }
  log->Post(type, property, filled);
}

void PostResultMessage(ResultsLog* log, uint32_t type, const PropertyHandle& property, const Zun::String& text) {
  PostResultMessage(log, type, property, text, TDBTagHandle());
}

void ReadResultsLogFromStream(TStream& stream, ResultsLog& log) {
  CountedHold hold(log);
  uint32_t status = 0;
  // A failed read becomes a nonzero status, so no count or entries are looked for.
  if (!stream.ReadU32(status, 0xFFFFFFFFu)) status = 0xFFFFFFFFu;
  if (status == 0) {
    uint32_t count = 0;
    stream.ReadU32(count);
    // Entries come only while the stream delivers: a count that claims more
    // than the bytes hold ends at the first failed read, and the entry it
    // broke off in is not kept.
    for (uint32_t i = 0; i < count && stream.Error() == TStream::kErrorNone; ++i) {
      uint32_t type = 0;
      stream.ReadU32(type);
      Zun::String text;
      stream.ReadString(text);
      PropertyHandle property;
      ReadPropertyFromStream(stream, property);
      if (stream.Error() != TStream::kErrorNone) break;
      log.AppendEntry(type, text, property);
    }
  }
  // Sent once per read, after the last entry, and also when nothing arrived, so a peer waiting for
  // the answer still hears of it.
  log.MarkUpdated();
}

void RegisterRequestResultsLog(uint32_t id, ResultsLog* log) {
  RequestLogMap& m = Map();
  Zun::SingleLock lock(&m.lock, true);
  // Registering an id again replaces its log; the map does not own either.
  m.logs[id] = log;
}

ResultsLog* FindRequestResultsLog(uint32_t id) {
  RequestLogMap& m = Map();
  Zun::SingleLock lock(&m.lock, true);
  // The lock ends with this call, so the caller has to make sure the log outlives its use of the
  // pointer.
  const auto it = m.logs.find(id);
  return it == m.logs.end() ? nullptr : it->second;
}

void UnregisterRequestResultsLog(uint32_t id) {
  RequestLogMap& m = Map();
  Zun::SingleLock lock(&m.lock, true);
  m.logs.erase(id);
}

void RemoveResultsLogRegistrations(ResultsLog* log) {
  RequestLogMap& m = Map();
  Zun::SingleLock lock(&m.lock, true);
  // One log may stand under several ids, so the whole map is walked; erase returns the next
  // position, as the erased iterator is no longer valid.
  for (auto it = m.logs.begin(); it != m.logs.end();) {
    it = it->second == log ? m.logs.erase(it) : std::next(it);
  }
}

void ReadResultsLogForRequest(uint32_t id, TStream& stream) {
  RequestLogMap& m = Map();
  // Held while reading: a log is destroyed only after its registrations are
  // gone, which waits for this lock, so the log found here stays alive. No
  // one takes the map lock while holding a log's lock.
  Zun::SingleLock lock(&m.lock, true);
  const auto it = m.logs.find(id);
  if (it != m.logs.end() && it->second) {
    ReadResultsLogFromStream(stream, *it->second);
    return;
  }
  // With no log for the id, the list is still read, into a log thrown away, so the stream is left
  // behind it.
  ResultsLog discarded;
  ReadResultsLogFromStream(stream, discarded);
}

void PrintResultsLog(ResultsLog& log) {
  CountedHold hold(log);
  log.m_reported = true;
  // Counted afresh from the entries being printed, so the closing line agrees with them.
  uint32_t errors = 0;
  uint32_t warnings = 0;
  for (const ResultsLogEntry& e : log.m_entries) {
    if (e.type == kResultError) ++errors;
    if (e.type == kResultWarning) ++warnings;
    const Zun::PString valueText = e.property.GetValueText();
    const Zun::PString kuidText = KUIDToString(ParseKUID(valueText.c_str(), false));
    const Zun::AnsiString text = ConvertUtf8ToAnsiString(e.text.c_str());
    // Prefix and KUID are repeated on each line of a text with several, so every printed line can
    // be read by itself.
    for (const std::string& line : ShownLines(text.c_str()))
      std::printf("%s%s : %s\n", Prefix(e.type), kuidText.c_str(), line.c_str());
  }
  // The line begins with OK whatever was found: one error and two warnings give "OK (1 Errors, 2
  // Warnings)".
  std::printf("OK (%u Errors, %u Warnings)\n", errors, warnings);
  std::fflush(stdout);
}
