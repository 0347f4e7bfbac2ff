#include "script/compiler/WriteWholeFile.h"

#include <unistd.h>

#include "platform/zun/standard/File.h"

WholeFileResult WriteWholeFile(const Zun::PString& location, const Zun::FilePath& path,
                               std::initializer_list<std::span<const uint8_t>> pieces) {
  Zun::FilePath target;
  if (path.IsEmpty() || !Zun::File::ResolveLocation(location, path, target)) return WholeFileResult::kOpenFailed;
  Zun::FilePath temp(target);
  Zun::String suffix;
  suffix.Format(".%d.tmp", static_cast<int>(getpid()));
  temp.Add(suffix.c_str());

  Zun::File file;
  if (!file.Open(temp, Zun::File::kCreate)) return WholeFileResult::kOpenFailed;
  bool ok = true;
  for (const std::span<const uint8_t>& piece : pieces) {
    if (!ok) break;
    ok = file.Write(piece.data(), piece.size()) == piece.size();
  }
  ok = file.Close() && ok;
  if (ok && Zun::File::Replace(temp, target)) return WholeFileResult::kWritten;
  Zun::File::Unlink(temp);
  return WholeFileResult::kWriteFailed;
}
