#pragma once
// Writes a whole file so that a reader never finds it half-written: the bytes
// go to a temporary file beside the target, which then takes the target's
// place in one step. On any failure the temporary file is removed and the
// target is left as it was.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

enum class WholeFileResult {
  kWritten,
  kOpenFailed,   // the file could not be created (unknown location, missing folder, refused)
  kWriteFailed,  // the bytes did not all go down, or the file could not take the target's place
};

// The pieces are written one after another. location may be null: path is
// then used as it is.
WholeFileResult WriteWholeFile(const Zun::PString& location, const Zun::FilePath& path,
                               std::initializer_list<std::span<const uint8_t>> pieces);
