#pragma once
// The table of user-facing texts: every message the program shows is looked
// up by a key (by convention beginning with '$') in one process-wide table,
// loaded on first use from the soup file chosen by the user's language in
// the location "data". A key that is not there comes back as itself, so the
// user sees the key rather than nothing; the first ten misses are logged.
//
// It lives with the soups rather than with the other foundation services
// because it is loaded through the soup file readers.

#include <cstdint>

#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "soup/TDBTagHandle.h"

class InterfaceTextDB {
 public:
  // Misses beyond this many are answered but not logged.
  static constexpr uint32_t kLoggedMisses = 10;

  virtual ~InterfaceTextDB();

  // The table, loaded first when it is not (under the program-wide lock,
  // held exclusively, with the loaded flag tested again inside).
  static InterfaceTextDB& Instance();

  // Reads the chosen file: the compiled form first, then the text form of
  // the same name; the table stays empty when neither reads. The caller may
  // hold the program-wide lock (it is recursive).
  void Load();

  // A null or empty key comes back unchanged. A key without a text gives the
  // key itself when logMissing (the first misses logged), else the null text.
  Zun::PString GetString(const Zun::PString& key, bool logMissing);

  // The loaded top-level container and its three named sub-tables (null
  // handles when absent). Read them under the program-wide lock, shared.
  const TDBTagHandle& Texts() const { return m_texts; }
  const TDBTagHandle& MapTexts() const { return m_mapTexts; }
  const TDBTagHandle& SpecTexts() const { return m_specTexts; }
  const TDBTagHandle& ScenarioTexts() const { return m_scenarioTexts; }

 private:
  friend void ResetInterfaceTextDB();
  InterfaceTextDB() = default;

  TDBTagHandle m_texts;
  TDBTagHandle m_mapTexts;
  TDBTagHandle m_specTexts;
  TDBTagHandle m_scenarioTexts;
};

// Chooses the file by a two-letter language code (any case): none, "EN",
// "AU", "US" and "UK" give "InterfaceText.chump", "DE" "InterfaceGerman.chump"
// and so on; an unknown code keeps the previous choice.
void SelectInterfaceTextFile(const char* languageCode);
// The file chosen (initially "InterfaceText.chump").
Zun::PString SelectedInterfaceTextFile();
// The next use of the table loads it again.
void MarkInterfaceTextUnloaded();
// The text of a key from the table, loading it first when needed; the key
// itself when it has no text.
Zun::String GetLocalisedText(const Zun::PString& key);
// The text under key in container, read under the program-wide lock held
// shared; null when absent. A null or empty key comes back unchanged.
// Nothing is logged.
Zun::PString LookupInterfaceText(const TDBTagHandle& container, const Zun::PString& key);

// Texts of the script string table: "english" (twice) and "generic".
struct InterfaceTextWords {
  Zun::PString english{"english"};
  Zun::PString englishDefault{"english"};
  Zun::PString generic{"generic"};
};
const InterfaceTextWords& GetInterfaceTextWords();

// Back to the state of a fresh process: empty, unloaded, English chosen, no
// misses counted. For tests.
void ResetInterfaceTextDB();
