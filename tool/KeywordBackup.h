#pragma once
// Keyword files: config text, one string tag per asset named by its KUID's
// text, whose value is the asset's keywords.

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class ResultsLog;

// Saves every asset's keywords. A search the daemon refuses, or a daemon
// lost before every asset's keywords came, writes nothing, so a good backup
// is never replaced by an empty or partial one.
bool BackupKeywords(const Zun::FilePath& folder, const Zun::FilePath& fileName, const char* format);
// Posts the keywords of every tag of the file to the daemon; a tag whose
// name is no KUID is skipped with a warning in log. False when the file
// cannot be loaded or the daemon could not be given the keywords.
bool ImportKeywords(const Zun::FilePath& folder, const Zun::FilePath& fileName, const char* format,
                    ResultsLog* log);
