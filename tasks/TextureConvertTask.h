#pragma once
// Converts every texture description ("…texture.txt") under a folder into
// the engine's compressed texture. Each description found gets a job whose
// three steps run on a worker call chain: load (main thread), compress and
// write (worker thread), release (main thread). A job holds its decoded
// images from its load to its write, so a folder has only a few jobs under
// way at once. The walk waits for every job before it answers.
//
// While a job runs, its description carries the conversion name (the found
// name less ".txt", with its extension replaced by "convert-tex.txt":
// "wall.texture.txt" -> "wall.convert-tex.txt"); the output is the found name
// less its last extension ("wall.texture").
//
// The compression belongs to the texture resources, which sit above this
// library and plug in through TextureCompressor (tasks/TextureCompressor.h).
// Until one is plugged in, every description fails to load with a message
// saying so.

#include <cstdint>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "tasks/TextureCompressor.h"

class ResultsLog;
class ThreadTaskQueue;

// Answers of ConvertTexturesInPath.
enum : uint32_t {
  kTextureConvertFailed = 0,   // a search failed or some job did not succeed
  kTextureConvertAborted = 1,  // a job's chain was cut short
  kTextureConvertDone = 2,     // every job succeeded
};

// Returns the compressor set before; null restores the one that answers
// that compression is not available.
TextureCompressor* SetTextureCompressor(TextureCompressor* compressor);

// Whether path ends in "texture.txt", letters compared without case.
bool PathEndsWithTextureTxt(const Zun::FilePath& path);

// Converts the descriptions under folder: inside the content set's files
// when one is given, else on disk. queue: where the jobs' steps run.
uint32_t ConvertTexturesInPath(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog& log);
uint32_t ConvertTexturesInPath(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog& log,
                               ThreadTaskQueue& queue);
// The `compresstexture` entry.
uint32_t ConvertAssetTextures(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog& log);
