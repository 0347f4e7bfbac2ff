#pragma once
// The daemon's settings: named sections of key and value texts.
//
// Requests (pooled strings in their stream form: u32 length with the
// terminating zero, the text, the zero; a section soup is in
// the binary soup form):
//   100 read group   section                 -> the section as a soup
//   101 write group  section, soup           (reply not read)
//   102 read         section, key            -> value
//   103 write        section, key, value     (reply not read)
// Each answers whether the request went through; a failed request leaves
// the out value as it was. A write the daemon could not make fails too: the
// daemon answers it with an error note saying why, which goes into log.

#include <cstdint>
#include <memory>

#include "platform/zun/standard/PString.h"

class ResultsLog;
class TDBTagHandle;

bool KADReadSettingsGroup(const Zun::PString& section, TDBTagHandle& soup);
// Takes the holder and frees it. An empty holder, or one holding no soup,
// clears the section instead.
bool KADWriteSettingsGroup(const Zun::PString& section, std::unique_ptr<TDBTagHandle> holder,
                           ResultsLog* log = nullptr);
// Writes the section as an empty soup.
bool KADClearSettingsGroup(const Zun::PString& section, ResultsLog* log = nullptr);
// An absent setting reads as the empty text.
bool KADReadSetting(const Zun::PString& section, const Zun::PString& key, Zun::PString& value);
bool KADWriteSetting(const Zun::PString& section, const Zun::PString& key, const Zun::PString& value,
                     ResultsLog* log = nullptr);
