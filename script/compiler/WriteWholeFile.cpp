#include "script/compiler/WriteWholeFile.h"

#include <unistd.h>

#include "foundation/files/LocationResolver.h"
#include "foundation/files/TFile.h"
#include "platform/zun/standard/File.h"

WholeFileResult WriteWholeFile(const Zun::PString& location, const Zun::FilePath& path, WholeFileWriter& writer) {
  Zun::File::ClearLastFailure();
  Zun::FilePath target;
  if (path.IsEmpty() || !ResolveLocationPath(location, path, target)) return WholeFileResult::kOpenFailed;
  const Zun::FilePath temp = Zun::File::SaveName(target);

  TFile out;
  if (!out.Open(temp, Zun::File::kCreate)) return WholeFileResult::kOpenFailed;
  writer.Write(out);
  // Data still buffered by the OS layer can fail only when the file closes.
  const bool ok = out.Error() == TStream::kErrorNone && out.GetFile()->Close();
  out.Close();
  if (ok && Zun::File::Replace(temp, target)) return WholeFileResult::kWritten;
  Zun::File::Unlink(temp);
  return WholeFileResult::kWriteFailed;
}
