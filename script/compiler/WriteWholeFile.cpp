#include "script/compiler/WriteWholeFile.h"

#include <unistd.h>

#include "foundation/files/LocationResolver.h"
#include "foundation/files/TFile.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PathResolver.h"

WholeFileResult WriteWholeFile(const Zun::PString& location, const Zun::FilePath& path, WholeFileWriter& writer) {
  Zun::File::ClearLastFailure();
  Zun::FilePath target;
  if (path.IsEmpty() || !ResolveLocationPath(location, path, target)) return WholeFileResult::kOpenFailed;
  // The target as the disk names it (a file of another case is the one
  // replaced), looked for once: the save beside it and the move over it
  // take the names as they are.
  const Zun::FilePath osTarget(Zun::ResolvePath(target.c_str()).osPath.c_str());
  // Saves of this file that a killed process left (its name carries its
  // process id) go before this one is written.
  Zun::File::RemoveEndedSavesOfOsPath(osTarget.c_str());
  const Zun::FilePath temp = Zun::File::SaveNameOfOsPath(osTarget.c_str());

  TFile out;
  if (temp.IsEmpty() || !out.GetOrCreateFile()->OpenOsPath(temp.c_str(), Zun::File::kCreate))
    return WholeFileResult::kOpenFailed;
  writer.Write(out);
  // Data still buffered by the OS layer can fail only when the file closes.
  const bool ok = out.Error() == TStream::kErrorNone && out.GetFile()->Close();
  out.Close();
  if (ok && Zun::File::ReplaceOsPath(temp.c_str(), osTarget.c_str())) return WholeFileResult::kWritten;
  Zun::File::Unlink(temp);
  return WholeFileResult::kWriteFailed;
}
