/*
 * Finds script library files by id or by name, loads and links them on first request and frees
 * them again. Registration reads a file's header and puts an entry in the link table, and a name
 * map leads from lower-cased names to those entries. GetLibrary does the loading, and may be
 * entered again while a library links its dependencies. One list owns the libraries, while the
 * entries, the load order and the failed list hold plain pointers, so whoever frees a library must
 * first clear those that name it.
 */
#include "script/runtime/GSMachine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/zun/standard/File.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLibraryImage.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSStrMath.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {
namespace {

constexpr uint32_t kOpenSequential = Zun::File::kReadSequential;  // 32
constexpr uint32_t kOpenRead = Zun::File::kRead;                  // 16
constexpr size_t kHeaderBytes = 20;

// Orders by low first and then by high, so (5, 9) comes before (6, 1). Both the search and the
// insertion rely on chains kept in this order.
bool Less(const LibraryId& a, const LibraryId& b) { return a.low != b.low ? a.low < b.low : a.high < b.high; }
bool Same(const LibraryId& a, const LibraryId& b) { return a.low == b.low && a.high == b.high; }

bool ReadHeader(Zun::File& file, LibraryId& id) {
  uint8_t header[kHeaderBytes];
  if (file.Read(header, sizeof header) != sizeof header) return false;
  return ReadLibraryHeader(header, sizeof header, id.low, id.high);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

GSMachine::GSMachine() { Reset(); }

GSMachine::~GSMachine() { TearDown(); }

void GSMachine::Reset() {
  m_linkTable.clear();
  m_linkTable.resize(kBucketCount);
  m_linkCount = 0;
  HashMapReset(m_nameMap, kBucketCount);
  m_nameKeys.clear();
  if (!m_thread) m_thread = std::make_unique<GSThread>(nullptr, 0);
}

void GSMachine::Shutdown() {
  TearDown();
  Reset();
}

// Drops the pointers to libraries before the libraries themselves, and leaves the link table
// without buckets until Reset makes them anew.
void GSMachine::TearDown() {
  // The machine thread's frames name functions of the libraries freed below.
  if (m_thread) m_thread->Stack().Reset();
  m_linkTable.clear();
  m_linkCount = 0;
  HashMapClear(m_nameMap);
  m_nameKeys.clear();
  m_libraryOrder.clear();
  m_failed.clear();
  m_discarded.clear();
  m_libraries.clear();
  m_natives.clear();
  m_thread.reset();
}

GSMachine::LinkEntry* GSMachine::FindEntry(const LibraryId& id) const {
  // After TearDown has emptied the table there is no bucket to index, so a lookup made while the
  // libraries are being destroyed finds nothing.
  if (m_linkTable.empty()) return nullptr;
  for (const auto& entry : m_linkTable[id.low % kBucketCount]) {
    if (Same(entry->id, id)) return entry.get();
    // With ids of low 247 and 1000 in bucket 247, a search for low 498 passes the first and stops
    // at the second, since whatever follows is larger still.
    if (Less(id, entry->id)) break;
  }
  return nullptr;
}

// A refused entry is destroyed on return, so a caller's raw pointer to it may be used only after
// true. Growing a chain moves the owning pointers and not the entries, so pointers to entries stay
// good.
bool GSMachine::InsertEntry(std::unique_ptr<LinkEntry> entry) {
  auto& chain = m_linkTable[entry->id.low % kBucketCount];
  auto at = std::find_if(chain.begin(), chain.end(), [&](const auto& e) { return !Less(e->id, entry->id); });
  if (at != chain.end() && Same((*at)->id, entry->id)) return false;
  chain.insert(at, std::move(entry));
  ++m_linkCount;
  return true;
}

void GSMachine::AddName(const std::string& path, LinkEntry* entry) {
  // The key is stored before the map is given its address. A deque keeps earlier strings in place
  // when it grows at the end, whereas a vector would move them and, for short strings, their
  // characters.
  m_nameKeys.push_back(Lower(path));
  if (!StringHashMapInsert(m_nameMap, m_nameKeys.back().c_str(), reinterpret_cast<uintptr_t>(entry)))
    m_nameKeys.pop_back();
}

bool GSMachine::Register(const Zun::PString& location, const std::string& path, const LibraryId& id) {
  auto entry = std::make_unique<LinkEntry>();
  entry->id = id;
  entry->location = location;
  entry->path = path;
  LinkEntry* raw = entry.get();
  if (!InsertEntry(std::move(entry))) {
    ScriptLog("Could not add game script library %s to GSMachine", path.c_str());
    return false;
  }
  AddName(path, raw);
  return true;
}

bool GSMachine::AddLibraryFile(const Zun::PString& location, const char* folder, const char* fileName,
                               LibraryId* outId) {
  const std::string path = std::string(folder ? folder : "") + (fileName ? fileName : "");
  Zun::File file;
  if (!file.Open(location, Zun::FilePath(path.c_str()), kOpenSequential)) return false;
  LibraryId id;
  if (!ReadHeader(file, id)) return false;
  if (outId) *outId = id;
  if (LinkEntry* existing = FindEntry(id)) {
    AddName(path, existing);
    return true;
  }
  return Register(location, path, id);
}

bool GSMachine::AddLibraryFolder(const Zun::PString& location) {
  Zun::File::Find find;
  if (!find.Open(Zun::FilePath("*.gsl"), location)) return false;
  while (find.Next()) {
    if (find.IsDirectory()) continue;
    const std::string name = find.Name();
    LibraryId id;
    {
      Zun::File file;
      if (!file.Open(location, Zun::FilePath(name.c_str()), kOpenRead) || !ReadHeader(file, id)) continue;
    }
    // The folder searched again (a start-up tried again after a library was
    // made anew): what is registered as it was stays, and a name whose file
    // now holds another library, the one named before never loaded, finds
    // the new one.
    if (const LinkEntry* existing = FindEntry(id); existing && existing->path == name &&
                                                   existing->location == location)
      continue;
    Utils::StringHashMapIterator it;
    if (StringHashMapFind(m_nameMap, Lower(name).c_str(), it)) {
      auto* named = reinterpret_cast<LinkEntry*>(it.Node()->value);
      if (!named->library && named->location == location && named->path == name && !FindEntry(id)) {
        auto entry = std::make_unique<LinkEntry>();
        entry->id = id;
        entry->location = location;
        entry->path = name;
        LinkEntry* raw = entry.get();
        // Only the name is moved: the old entry stays in the link table under its old id, so a
        // lookup by that id still finds it.
        if (InsertEntry(std::move(entry))) it.Node()->value = reinterpret_cast<uintptr_t>(raw);
        continue;
      }
    }
    // Unlike in AddLibraryFile, an id already registered under another path or location is logged
    // and gets no further name here.
    Register(location, name, id);
  }
  return true;
}

// A library whose link failed may already be held by libraries that linked
// against it while it was half built (a dependency cycle). It is never
// freed before shut-down, and every library that linked during its
// recursion and depends on a failed one is failed too, so nothing that
// stays loaded can reach it.
void GSMachine::SetAside(GSLibrary* library) { m_failed.push_back(library); }

GSLibrary* GSMachine::GetLibrary(const LibraryId& id) {
  LinkEntry* entry = FindEntry(id);
  if (!entry) {
    m_lastLoadFailure = "it is missing";
    m_lastFailedLibrary.clear();
    ScriptLog("GSMachine::GetLibrary> library '0x%X 0x%X' not found in link table", id.low, id.high);
    for (GSLibrary* library : m_libraryOrder)
      if (library->IdHigh() == id.high)
        ScriptLog("  Similar library found with matching filename hash but built from different source: %s",
                  library->Name().c_str());
    return nullptr;
  }
  // This may be a library still being linked, which is what ends the recursion when two libraries
  // depend on each other.
  if (entry->library) return entry->library;

  Zun::File file;
  // Set in advance, so that the early returns below leave a reason behind; success clears both
  // texts at the end.
  m_lastLoadFailure = "it cannot be read";
  m_lastFailedLibrary = entry->path;
  if (!file.Open(entry->location, Zun::FilePath(entry->path.c_str()), kOpenRead)) return nullptr;
  const int64_t length = file.Length();
  std::vector<uint8_t> bytes;
  if (length < 0 || static_cast<uint64_t>(length) > 0x7FFFFFFFu) {
    ScriptLog("GSMachine: Error loading library file %s", entry->path.c_str());
    return nullptr;
  }
  bytes.resize(static_cast<size_t>(length));
  if (file.Read(bytes.data(), bytes.size()) != bytes.size()) {
    ScriptLog("GSMachine: Error loading library file %s", entry->path.c_str());
    return nullptr;
  }
  file.Close();

  m_libraries.push_back(std::make_unique<GSLibrary>(*this));
  GSLibrary* library = m_libraries.back().get();
  entry->library = library;  // a lookup during the link finds the half-built library
  // Libraries that finish linking inside the Link call below are appended from this index on,
  // which marks them as the ones a failure may have to take down.
  const size_t loadedBefore = m_libraryOrder.size();
  const int result = library->Link(std::move(bytes));
  if (result != 0) {
    ScriptLog("GSMachine: Error %d loading library %s (%s)", result, library->Name().c_str(), entry->path.c_str());
    if (!library->Problem().empty()) ScriptLog("GSMachine: library %s refused: %s", entry->path.c_str(),
                                               library->Problem().c_str());
    // A dependency that failed on its own reading named itself: it is the
    // one to mend.
    const bool dependencyNamed = result == -2 && !m_lastFailedLibrary.empty() && m_lastFailedLibrary != entry->path;
    // If A needs B and B's file cannot be read, the inner call has already stored B's path and
    // reason, and A's result of -2 keeps them. If B's id is not registered, the stored path is
    // empty, so A is named, with the missing dependency as the reason.
    if (!dependencyNamed) {
      m_lastLoadFailure = !library->Problem().empty() ? "refused: " + library->Problem()
                          : result == -2 ? "a library it depends on is missing"
                                         : "it cannot be linked (error " + std::to_string(result) + ")";
      m_lastFailedLibrary = entry->path;
    }
    // With the pointer cleared, a later request reads the file and links again instead of handing
    // out the failed library.
    entry->library = nullptr;
    SetAside(library);
    // Unload what linked against it in the meantime, in load order, so that
    // a chain of dependents goes too.
    for (size_t i = loadedBefore; i < m_libraryOrder.size();) {
      GSLibrary* later = m_libraryOrder[i];
      bool reachesFailed = false;
      for (const GSDependency& d : later->Dependencies())
        reachesFailed |= std::find(m_failed.begin(), m_failed.end(), d.library) != m_failed.end();
      if (!reachesFailed) {
        ++i;
        continue;
      }
      if (LinkEntry* e = FindEntry(LibraryId{later->IdLow(), later->IdHigh()})) e->library = nullptr;
      SetAside(later);
      m_libraryOrder.erase(m_libraryOrder.begin() + static_cast<std::ptrdiff_t>(i));
      // Starts over because an earlier library may depend on the one just set aside. With X and
      // then Y in the list, X needing Y and Y the failed one, the first pass keeps X and drops Y,
      // and the second drops X. Each restart has shortened the list, so the loop ends.
      i = loadedBefore;
    }
    LibrariesChanged();  // what was learnt while they linked is stale
    return nullptr;
  }
  m_libraryOrder.push_back(library);
  m_lastLoadFailure.clear();
  m_lastFailedLibrary.clear();
  // What was learnt about the loaded classes while this one linked did not
  // see its classes.
  LibrariesChanged();
  return library;
}

GSLibrary* GSMachine::GetLibraryByName(const char* fileName) {
  if (!fileName) return nullptr;
  const std::string key = Lower(fileName);
  Utils::StringHashMapIterator it;
  if (!StringHashMapFind(m_nameMap, key.c_str(), it)) {
    m_lastLoadFailure = "it is missing, or is no script library";
    m_lastFailedLibrary = fileName;
    return nullptr;
  }
  const auto* entry = reinterpret_cast<const LinkEntry*>(it.Node()->value);
  return GetLibrary(entry->id);
}

GSLibrary* GSMachine::LoadTemporaryLibrary(const char* folder, const char* fileName) {
  const std::string path = std::string(folder ? folder : "") + (fileName ? fileName : "");
  LibraryId id;
  {
    Zun::File file;
    if (!file.Open(Zun::PString(), Zun::FilePath(path.c_str()), kOpenSequential) || !ReadHeader(file, id)) return nullptr;
  }
  // If the id is already registered, its entry is kept, and GetLibrary loads from that entry's
  // path and location.
  if (!FindEntry(id)) {
    auto entry = std::make_unique<LinkEntry>();
    entry->id = id;
    entry->path = path;
    if (!InsertEntry(std::move(entry))) return nullptr;
  }
  return GetLibrary(id);
}

void GSMachine::DiscardTemporaryLibrary(const LibraryId& id) {
  const LinkEntry* entry = FindEntry(id);
  if (!entry || !entry->library) return;
  if (std::none_of(m_discarded.begin(), m_discarded.end(), [&](const LibraryId& d) { return Same(d, id); }))
    m_discarded.push_back(id);
  DropUnusedTemporaryLibraries();
}

// Makes one pass over the list, looking each id up afresh, so ids whose library is already gone
// drop out. With B then A listed and A depending on B, B is still held when its turn comes, A is
// freed, and B waits for the next call.
size_t GSMachine::DropUnusedTemporaryLibraries() {
  if (InterpreterRunning()) return 0;
  size_t dropped = 0;
  for (size_t i = 0; i < m_discarded.size();) {
    const LinkEntry* entry = FindEntry(m_discarded[i]);
    GSLibrary* library = entry ? entry->library : nullptr;
    if (!library) {
      m_discarded.erase(m_discarded.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    bool held = false;
    for (const auto& cls : library->Classes()) held |= LiveScriptInstancesOf(*cls) != 0;
    for (GSLibrary* other : m_libraryOrder)  // a library names itself among its dependencies
      for (const GSDependency& d : other->Dependencies()) held |= other != library && d.library == library;
    if (held) {
      ++i;
      continue;
    }
    GSContext::ForgetLibrary(*library);
    auto& chain = m_linkTable[entry->id.low % kBucketCount];
    // Destroys the entry, so its id is read beforehand and the pointer must not be followed
    // afterwards. The name map is not touched, which fits entries made by LoadTemporaryLibrary, as
    // it gives them no name.
    chain.erase(std::find_if(chain.begin(), chain.end(), [&](const auto& e) { return e.get() == entry; }));
    --m_linkCount;
    m_libraryOrder.erase(std::remove(m_libraryOrder.begin(), m_libraryOrder.end(), library), m_libraryOrder.end());
    m_libraries.erase(std::remove_if(m_libraries.begin(), m_libraries.end(),
                                     [&](const std::unique_ptr<GSLibrary>& l) { return l.get() == library; }),
                      m_libraries.end());
    m_discarded.erase(m_discarded.begin() + static_cast<std::ptrdiff_t>(i));
    ++dropped;
  }
  return dropped;
}

GSNativeFunction* GSMachine::FindNative(const Zun::PString& className, const Zun::PString& signature) const {
  // Interned strings with the same text share one entry, so comparing entries is enough. AddNative
  // puts nodes in front, so a later node hides an earlier one with the same two names.
  for (const auto& node : m_natives)
    if (node->ClassName().Entry() == className.Entry() && node->Signature().Entry() == signature.Entry())
      return node.get();
  return nullptr;
}

void GSMachine::AddNative(std::unique_ptr<GSNativeFunction> node) {
  if (node) m_natives.push_front(std::move(node));
}

GSMachine& GetGSMachine() {
  // Constructed on first use, destroyed at process exit. The runtime's own
  // natives are bound once per process; binding asks for the machine
  // again, which then finds the flag set.
  static GSMachine machine;
  static bool nativesBound = false;
  // Binding cannot sit in the constructor, because AddNativeNode calls this function, and entering
  // the initialisation of its static again is undefined behaviour.
  if (!nativesBound) {
    nativesBound = true;
    AddRuntimeNatives();
  }
  return machine;
}

}  // namespace GSRuntime
