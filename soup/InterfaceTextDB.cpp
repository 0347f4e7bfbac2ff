/*
 * Loads the table of localised texts on first use and answers key lookups from it. Instance tests
 * g_loaded, takes the program-wide lock exclusively and runs Load, which reads the file named by
 * the mutex-guarded choice; lookups then hold the same lock shared. Choosing a language changes
 * only the name, so a table already loaded keeps its texts until it is loaded again or reset, for
 * example by MarkInterfaceTextUnloaded and the next Instance call.
 */
#include "soup/InterfaceTextDB.h"

#include <atomic>
#include <cctype>
#include <mutex>

#include "foundation/files/LogMessage.h"
#include "foundation/threads/ThreadRWLock.h"
#include "platform/zun/standard/FilePath.h"
#include "soup/SoupFiles.h"

namespace {

// Held for the scope: the program-wide lock, shared or exclusive.
class GlobalLockScope {
 public:
  explicit GlobalLockScope(bool exclusive) { AcquireGlobalRWLockForCurrentThread(exclusive); }
  ~GlobalLockScope() { ReleaseGlobalRWLockForCurrentThread(); }
  GlobalLockScope(const GlobalLockScope&) = delete;
  GlobalLockScope& operator=(const GlobalLockScope&) = delete;
};

const char* const kDataLocation = "data";
const char* const kEnglishFile = "InterfaceText.chump";

// Readers on any thread test these without the lock.
std::atomic<bool> g_loaded{false};
std::atomic<uint32_t> g_misses{0};

// The chosen file name, changed only at start-up but read by any thread.
struct FileChoice {
  std::mutex lock;
  Zun::PString name{kEnglishFile};
};
// The object is never destroyed, so a thread still running at exit can read the choice.
FileChoice& Choice() {
  static FileChoice* const choice = new FileChoice;  // lives for the whole run
  return *choice;
}

// Lets ResetInterfaceTextDB reach the table without calling Instance, which would load it. The
// slot is null until the first Instance call.
InterfaceTextDB*& InstanceSlot() {
  static InterfaceTextDB* instance = nullptr;
  return instance;
}

struct LanguageFile {
  const char* code;
  const char* file;
};
constexpr LanguageFile kLanguageFiles[] = {
    {"EN", "InterfaceText.chump"},      {"AU", "InterfaceText.chump"},      {"US", "InterfaceText.chump"},
    {"UK", "InterfaceText.chump"},      {"DE", "InterfaceGerman.chump"},    {"FR", "InterfaceFrench.chump"},
    {"IT", "InterfaceItalian.chump"},   {"RU", "InterfaceRussian.chump"},   {"CZ", "InterfaceCzech.chump"},
    {"PL", "InterfacePolish.chump"},    {"ES", "InterfaceSpanish.chump"},   {"CN", "InterfaceChinese.chump"},
    {"NL", "InterfaceDutch.chump"},     {"KR", "InterfaceKorean.chump"},    {"HU", "InterfaceHungarian.chump"},
};

// The loop stops at the end of the shorter code, and the last comparison holds only if both ended
// there: "de" matches "DE", but "DEU" does not.
bool SameCode(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// A read that succeeds but yields a null handle counts as a failure, so Load goes on to the text
// form.
bool LoadTable(TDBTagHandle& out, const Zun::FilePath& path) {
  return LoadSoupFile(out, Zun::PString(kDataLocation), path) && !out.IsNull();
}

}  // namespace

InterfaceTextDB::~InterfaceTextDB() = default;

InterfaceTextDB& InterfaceTextDB::Instance() {
  static InterfaceTextDB* const table = [] {
    InterfaceTextDB* made = new InterfaceTextDB;  // lives for the whole run
    InstanceSlot() = made;
    return made;
  }();
  if (!g_loaded.load(std::memory_order_acquire)) {
    GlobalLockScope lock(true);
    // A thread that waited for the lock may find that another has loaded the table meanwhile. The
    // lock already orders the two, so a relaxed read is enough here.
    if (!g_loaded.load(std::memory_order_relaxed)) {
      table->Load();
      // Stored after Load and paired with the acquire test above, so a thread that skips the lock
      // sees the finished table.
      g_loaded.store(true, std::memory_order_release);
    }
  }
  return *table;
}

void InterfaceTextDB::Load() {
  const Zun::PString chosen = SelectedInterfaceTextFile();
  Zun::FilePath path(chosen.c_str());
  GlobalLockScope lock(true);
  // The old texts go first, so a failed load leaves an empty table and not the previous language.
  m_texts.Release();
  TDBTagHandle loaded;
  if (!LoadTable(loaded, path)) {
    LogMessage("InterfaceTextDB> failed to load compiled interfacetext file");
    // "InterfaceGerman.chump" is tried again as "InterfaceGerman.txt".
    path.SetExt("txt");
    if (!LoadTable(loaded, path)) {
      LogMessage("InterfaceTextDB> Unable to read interface file '%s'", chosen.c_str());
      loaded.Release();
    }
  }
  // Readers on several threads share the table under the lock held shared:
  // an in-memory copy is safe for that, a tree read lazily from binary bytes
  // keeps per-node caches that are not.
  if (!loaded.IsNull()) m_texts.CopySoupFrom(loaded);
  // The sub-tables are taken from the table's own copy, not from the loaded soup, so these lines
  // must follow the copying.
  m_mapTexts = m_texts.GetContainer(Zun::PString("mirel_map_text"));
  m_specTexts = m_texts.GetContainer(Zun::PString("mirel_spec_text"));
  m_scenarioTexts = m_texts.GetContainer(Zun::PString("scenario_text"));
}

Zun::PString InterfaceTextDB::GetString(const Zun::PString& key, bool logMissing) {
  if (key.IsEmpty()) return key;
  Zun::PString text;
  {
    // This scope ends before a miss is handled, so the shared hold taken here does not last
    // through the logging.
    GlobalLockScope lock(false);
    text = m_texts.GetString(key);
  }
  if (text.IsEmpty() && logMissing) {
    // fetch_add returns the count before this miss, so adding 1 numbers it: misses 1 to 10 are
    // logged, the eleventh is not.
    const uint32_t misses = g_misses.fetch_add(1, std::memory_order_relaxed) + 1;
    if (misses <= kLoggedMisses)
      LogMessage("InterfaceTextDB::GetString> Tag '%s' not found in '%s'", key.c_str(),
                 SelectedInterfaceTextFile().c_str());
    return key;
  }
  return text;
}

void SelectInterfaceTextFile(const char* languageCode) {
  const char* file = nullptr;
  if (!languageCode || !*languageCode) {
    file = kEnglishFile;
  } else {
    for (const LanguageFile& entry : kLanguageFiles)
      if (SameCode(languageCode, entry.code)) file = entry.file;
  }
  if (!file) return;
  FileChoice& choice = Choice();
  std::lock_guard<std::mutex> guard(choice.lock);
  choice.name = Zun::PString(file);
}

Zun::PString SelectedInterfaceTextFile() {
  FileChoice& choice = Choice();
  // The name is copied out while the mutex is held; a reference would let callers read it during a
  // change.
  std::lock_guard<std::mutex> guard(choice.lock);
  return choice.name;
}

void MarkInterfaceTextUnloaded() { g_loaded.store(false, std::memory_order_release); }

Zun::String GetLocalisedText(const Zun::PString& key) {
  return Zun::String(InterfaceTextDB::Instance().GetString(key, true).c_str());
}

Zun::PString LookupInterfaceText(const TDBTagHandle& container, const Zun::PString& key) {
  if (key.IsEmpty()) return key;
  GlobalLockScope lock(false);
  Zun::PString text = container.GetString(key);
  // A text that is present but empty is reset as well, so callers see one form of absence.
  if (text.IsEmpty()) text.Reset();
  return text;
}

const InterfaceTextWords& GetInterfaceTextWords() {
  static const InterfaceTextWords* const words = new InterfaceTextWords;  // lives for the whole run
  return *words;
}

void ResetInterfaceTextDB() {
  GlobalLockScope lock(true);
  // Only the handles are emptied. The table object stays, because Instance keeps its pointer for
  // the whole run and hands out references to it.
  if (InterfaceTextDB* table = InstanceSlot()) {
    table->m_texts.Release();
    table->m_mapTexts.Release();
    table->m_specTexts.Release();
    table->m_scenarioTexts.Release();
  }
  g_loaded.store(false, std::memory_order_release);
  g_misses.store(0, std::memory_order_relaxed);
  SelectInterfaceTextFile(nullptr);
}
