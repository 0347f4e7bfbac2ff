#include "script/compiler/WriteWholeFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/files/LocationResolver.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TFile.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PathResolver.h"

namespace {

// Whether the file the OS names osPath holds exactly size bytes, these.
bool Holds(const Zun::FilePath& osPath, const uint8_t* bytes, size_t size) {
  Zun::File file;
  if (!file.OpenOsPath(osPath.c_str(), Zun::File::kRead) || file.Length() != static_cast<int64_t>(size)) return false;
  uint8_t piece[16384];
  for (size_t at = 0; at < size;) {
    const size_t want = std::min(sizeof piece, size - at);
    if (file.Read(piece, want) != want || std::memcmp(piece, bytes + at, want) != 0) return false;
    at += want;
  }
  return true;
}

}  // namespace

WholeFileResult WriteWholeFile(const Zun::PString& location, const Zun::FilePath& path, WholeFileWriter& writer) {
  Zun::File::ClearLastFailure();
  Zun::FilePath target;
  if (path.IsEmpty() || !ResolveLocationPath(location, path, target)) return WholeFileResult::kOpenFailed;
  // The target as the disk names it (a file of another case is the one
  // replaced), looked for once: the save beside it and the move over it
  // take the names as they are.
  const Zun::FilePath osTarget(Zun::ResolvePath(target.c_str()).osPath.c_str());

  TBuffer contents;
  writer.Write(contents);
  const size_t size = contents.GetBuffer()->DataLength();
  if (contents.Error() != TStream::kErrorNone || size > UINT32_MAX) return WholeFileResult::kWriteFailed;
  const auto* bytes = static_cast<const uint8_t*>(contents.GetBuffer()->Data());
  // A file that already holds these very bytes (a library built again from
  // an unchanged source) is not written again, only its time brought up to
  // now as a write would: replacing it cost a write of the same bytes and
  // the flush the file system makes of a file that takes another's place.
  if (Holds(osTarget, bytes, size) && Zun::File::TouchOsPath(osTarget.c_str())) return WholeFileResult::kWritten;
  Zun::File::ClearLastFailure();

  const Zun::FilePath temp = Zun::File::SaveNameOfOsPath(osTarget.c_str());
  TFile out;
  if (temp.IsEmpty() || !out.GetOrCreateFile()->OpenOsPath(temp.c_str(), Zun::File::kCreate))
    return WholeFileResult::kOpenFailed;
  out.WriteBytes(bytes, static_cast<uint32_t>(size));
  // Data still buffered by the OS layer can fail only when the file closes.
  const bool ok = out.Error() == TStream::kErrorNone && out.GetFile()->Close();
  out.Close();
  if (ok && Zun::File::ReplaceExact(temp, osTarget)) return WholeFileResult::kWritten;
  Zun::File::Unlink(temp);
  return WholeFileResult::kWriteFailed;
}
