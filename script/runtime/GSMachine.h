#pragma once
// The one process-wide script machine: the registry of compiled library
// files by id and by name, the libraries loaded so far, and the list of
// native functions that script classes bind to.

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/containers/UtilsHashMaps.h"
#include "platform/zun/standard/PString.h"

namespace GSRuntime {

class GSLibrary;
class GSNativeFunction;
class GSThread;

struct LibraryId {
  uint32_t low = 0;   // CRC of the library's source
  uint32_t high = 0;  // CRC of its file name
};

class GSMachine {
 public:
  static constexpr uint32_t kBucketCount = 251;

  GSMachine();
  ~GSMachine();
  GSMachine(const GSMachine&) = delete;
  GSMachine& operator=(const GSMachine&) = delete;

  // Registers one library file by its 20-byte header; false when it cannot
  // be opened or is no library. A file whose id is already registered only
  // adds its name for the existing entry.
  bool AddLibraryFile(const Zun::PString& location, const char* folder, const char* fileName,
                      LibraryId* id = nullptr);
  // Registers every "*.gsl" at the top of the location; false only when the
  // location cannot be searched.
  bool AddLibraryFolder(const Zun::PString& location);
  // Loads and links on first use; null (with the reason logged) on failure.
  GSLibrary* GetLibrary(const LibraryId& id);
  GSLibrary* GetLibraryByName(const char* fileName);
  // Why the last of the two above gave null, in a few words ("refused: ..."),
  // and the file of the library that failed (a dependency of the one asked
  // for, when that is where it failed; empty when none is known).
  const std::string& LastLoadFailure() const { return m_lastLoadFailure; }
  const std::string& LastFailedLibrary() const { return m_lastFailedLibrary; }

  // A library compiled for one use (a class compiled on the spot): loaded
  // and linked by its id, with no name that finds it. Once discarded, it goes
  // when nothing holds it any more, so a long-running host does not grow
  // with every such class.
  GSLibrary* LoadTemporaryLibrary(const char* folder, const char* fileName);
  // By id: a holder may outlive a shut-down of the machine.
  void DiscardTemporaryLibrary(const LibraryId& id);
  // Frees the discarded libraries that no script instance of their classes,
  // no other library and no running code holds; the number freed. Nothing
  // is freed while script code runs.
  size_t DropUnusedTemporaryLibraries();

  // The first node, from the most recently added, whose class name and
  // signature are these very interned strings.
  GSNativeFunction* FindNative(const Zun::PString& className, const Zun::PString& signature) const;
  // Takes the node and puts it at the front of the list.
  void AddNative(std::unique_ptr<GSNativeFunction> node);
  size_t NativeCount() const { return m_natives.size(); }

  // Libraries in load order.
  const std::vector<GSLibrary*>& Libraries() const { return m_libraryOrder; }
  size_t RegisteredCount() const { return m_linkCount; }
  GSThread& MachineThread() { return *m_thread; }

  // Frees every entry, library, native and the machine thread, then starts
  // over empty.
  void Shutdown();

 private:
  struct LinkEntry {
    LibraryId id;
    Zun::PString location;
    std::string path;
    GSLibrary* library = nullptr;
  };

  LinkEntry* FindEntry(const LibraryId& id) const;
  bool InsertEntry(std::unique_ptr<LinkEntry> entry);
  void AddName(const std::string& path, LinkEntry* entry);
  // A new entry and its name; false (logged) when the id is taken.
  bool Register(const Zun::PString& location, const std::string& path, const LibraryId& id);
  void Reset();
  void TearDown();
  void SetAside(GSLibrary* library);

  // 251 buckets by id low, each chain sorted ascending by (low, high).
  std::vector<std::vector<std::unique_ptr<LinkEntry>>> m_linkTable;
  size_t m_linkCount = 0;
  Utils::StringHashMap m_nameMap;
  std::deque<std::string> m_nameKeys;  // the name map's keys, lower-cased
  std::vector<std::unique_ptr<GSLibrary>> m_libraries;  // owns loaded and set-aside libraries
  std::vector<GSLibrary*> m_libraryOrder;  // loaded, in load order
  std::string m_lastLoadFailure;
  std::string m_lastFailedLibrary;
  std::vector<GSLibrary*> m_failed;  // libraries whose link failed, kept inert until shut-down
  std::vector<LibraryId> m_discarded;  // temporary libraries to free once unused
  std::list<std::unique_ptr<GSNativeFunction>> m_natives;
  std::unique_ptr<GSThread> m_thread;
};

// The machine, constructed on first use (which binds the runtime's own
// natives, once per process) and torn down at process exit.
GSMachine& GetGSMachine();

}  // namespace GSRuntime
