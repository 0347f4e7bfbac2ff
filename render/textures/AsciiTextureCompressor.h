#pragma once
// The texture conversion task's compressor: each description becomes a
// CompressAsciiResource ("convert-tex.txt") loaded with the task's options,
// and its CompressAndSave writes the engine texture file. A description and
// its images are read once, when the task loads it (so a bad one is
// reported there), and the decoded images go on to the compression. Every
// conversion keeps its own last-error text, so conversions compressing side
// by side never report each other's failures.

#include "tasks/TextureCompressor.h"

class AsciiTextureCompressor : public TextureCompressor {
 public:
  // Failures: "$kadtexture_open_error" (the description cannot be found
  // through location), "$kadtexture_load_error" (it does not read) and
  // "$kadtexture_lock_error" (its images cannot be had), each with the
  // reason when one is known.
  TextureConversionResource* Load(const Zun::PString& location, const Zun::FilePath& path, const Zun::FilePath& name,
                                  const Zun::Options& options, Zun::String& failure, Zun::String& reason) override;
};
