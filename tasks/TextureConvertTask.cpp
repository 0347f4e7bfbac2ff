#include "tasks/TextureConvertTask.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADRequests.h"
#include "foundation/files/FolderOperations.h"
#include "foundation/threads/KorvexWorkerCallChain.h"
#include "foundation/files/LocationResolver.h"
#include "foundation/files/SignalUndo.h"
#include "foundation/threads/TCXCallback.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/os/FileLock.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/FileFind.h"
#include "platform/zun/standard/Options.h"
#include "platform/zun/standard/PathResolver.h"
#include "soup/ArchiveCache.h"
#include "soup/InterfaceTextDB.h"
#include "soup/TDBTagHandle.h"
#include "commandline/ResultsLog.h"

namespace {

constexpr const char* kTextureOptions = "-Automip=none -Compression=auto";
constexpr const char* kConversionExtension = "convert-tex.txt";
constexpr const char* kDescriptionSuffix = "texture.txt";
// Step flags: load and release on the main thread, the compression on a
// worker.
constexpr uint32_t kConvertStepFlags = 11;
constexpr uint32_t kWriteStepFlags = 24;
constexpr uint32_t kReleaseStepFlags = 9;

// Until the texture resources plug in their compressor.
class UnavailableTextureCompressor : public TextureCompressor {
 public:
  TextureConversionResource* Load(const Zun::PString&, const Zun::FilePath&, const Zun::FilePath&,
                                  const Zun::Options&, Zun::String& failure, Zun::String&) override {
    failure = "Unable to convert '$(FILE_NAME)': texture compression is not available in this build.";
    return nullptr;
  }
};

UnavailableTextureCompressor g_unavailable;
std::atomic<TextureCompressor*> g_compressor{nullptr};

// Workers compressing side by side: one a core the program may run on (a
// run confined to some cores gets no more workers, and no more images in
// memory, than it can use), and at least two.
uint32_t Compressing() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int usable = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  return std::max(2u, usable > 0 ? static_cast<uint32_t>(usable) : std::thread::hardware_concurrency());
}
// Jobs of one folder under way at a time: one compressing on every worker
// and one whose description the main thread reads meanwhile. A job holds
// decoded images only in its worker step, from decoding them to writing
// its texture, so at most Compressing() + 1 of them, and in practice one a
// worker, hold pixels at once.
size_t JobsUnderWay() { return Compressing() + 1; }

TextureCompressor& Compressor() {
  TextureCompressor* compressor = g_compressor.load();
  return compressor ? *compressor : g_unavailable;
}

// Posts an error (or note) whose text is an interface-text key or a text,
// with the named values file_name and, when given, archive; a reason goes
// after it in brackets.
void PostConvertMessage(ResultsLog* log, uint32_t type, const Zun::String& text, const Zun::FilePath& fileName,
                        const Zun::PString* archive = nullptr, const Zun::String& reason = Zun::String()) {
  Zun::String message = text.c_str()[0] == '$' ? GetLocalisedText(Zun::PString(text.c_str())) : text;
  if (!reason.IsEmpty()) message.AppendFormat(" (%s)", reason.c_str());
  TDBTagHandle parameters;
  parameters.SetString(Zun::PString("file_name"), Zun::PString(fileName.c_str()));
  if (archive) parameters.SetString(Zun::PString("archive"), *archive);
  PostResultMessage(log, type, PropertyHandle(), message, parameters);
}

// A description's name while it converts: the found name less ".txt", with
// its extension replaced ("wall.texture.txt" -> "wall.convert-tex.txt").
Zun::FilePath ConversionName(const Zun::FilePath& found) {
  Zun::FilePath conversion(found);
  conversion.SetExt(nullptr);
  conversion.SetExt(kConversionExtension);
  return conversion;
}

// Where a file of a location meets the OS, its name exactly as given.
Zun::ResolvedPath ResolveInLocation(const Zun::PString& location, const Zun::FilePath& path) {
  Zun::FilePath full;
  if (!ResolveLocationPath(location, path, full)) return Zun::ResolvedPath();
  return Zun::ResolveExactName(full.c_str());
}

// A description under its conversion name carries its owner: the run that
// renamed it holds a lock on it until its name is back, and the lock goes
// with the process however it ends. An open descriptor of the locked file,
// or -1 when another process holds it (or it cannot be opened).
int LockDescription(const char* osPath) {
  // Never waits: a fifo under the name would hold the open until a writer
  // came; its load refuses it by name.
  const int fd = open(osPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  if (!OSSupport::TryLockFile(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

void Unlock(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool HasConversionExtension(const std::string& name) {
  const std::string extension = std::string(".") + kConversionExtension;
  return name.size() > extension.size() &&
         name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

// What a run that did not end left in a folder on disk: descriptions under
// their conversion names whose run has gone (no process holds their lock)
// get their names back, so they convert with the rest; a save its process
// never finished is removed. A stranded description whose name cannot be
// given back is an error naming it. The lost case of a name is not known:
// a description comes back as "<name>.texture.txt".
bool RestoreStrandedDescriptions(const Zun::FilePath& folder, const Zun::String& osFolder, ResultsLog& log) {
  Zun::File::RemoveSavesOfEndedProcesses(Zun::FilePath(osFolder.c_str()));
  std::vector<std::string> names;
  if (DIR* dir = opendir(osFolder.c_str())) {
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  // The conversion names the descriptions here would take: such a file
  // beside its description is named by that description's job.
  std::set<std::string> taken;
  for (const std::string& name : names)
    if (PathEndsWithTextureTxt(Zun::FilePath(name.c_str()))) taken.insert(ConversionName(Zun::FilePath(name.c_str())).c_str());
  bool ok = true;
  for (const std::string& name : names) {
    if (!HasConversionExtension(name) || taken.count(name)) continue;
    const std::string conversion = std::string(osFolder.c_str()) + "/" + name;
    int fd = LockDescription(conversion.c_str());
    if (fd < 0) continue;
    // Still the file that was locked: its run may have given it back in
    // the meantime.
    struct stat locked, named;
    const bool same = fstat(fd, &locked) == 0 && lstat(conversion.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
                      locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
    if (same) {
      const std::string description =
          name.substr(0, name.size() - std::strlen(kConversionExtension)) + kDescriptionSuffix;
      Zun::FilePath from(folder), to(folder);
      from.AddPath(name.c_str());
      to.AddPath(description.c_str());
      Zun::File::ClearLastFailure();
      if (!Zun::File::Rename(Zun::FilePath(conversion.c_str()),
                             Zun::FilePath((std::string(osFolder.c_str()) + "/" + description).c_str()))) {
        TDBTagHandle parameters;
        parameters.SetString(Zun::PString("file_name"), Zun::PString(to.c_str()));
        parameters.SetString(Zun::PString("conversion_name"), Zun::PString(from.c_str()));
        Zun::String text("Unable to rename file '$(CONVERSION_NAME)' back to '$(FILE_NAME)'");
        if (*Zun::File::LastFailure()) text.AppendFormat(" (%s)", Zun::File::LastFailure());
        PostResultMessage(&log, kResultError, PropertyHandle(), text, parameters);
        ok = false;
      }
    }
    Unlock(fd);
  }
  return ok;
}

}  // namespace

// One description's conversion. The chain is the last member, so it goes
// first: a step still queued is taken out before what it reads is freed.
class KADTextureConvertFileRPC {
 public:
  // conversionTaken: an earlier description of the folder has the same
  // conversion name (their names differ only in case).
  KADTextureConvertFileRPC(const Zun::PString& contentSet, const Zun::FilePath& source, ResultsLog& log,
                           bool conversionTaken)
      : m_contentSet(contentSet), m_source(source), m_log(&m_messages), m_target(&log), m_conversionTaken(conversionTaken), m_foundPath(source) {
    m_options.ProcessRaw(kTextureOptions);
  }
  ~KADTextureConvertFileRPC() {
    // A chain cut short never reached the step that gives the description
    // its name back.
    RestoreName();
  }
  KADTextureConvertFileRPC(const KADTextureConvertFileRPC&) = delete;
  KADTextureConvertFileRPC& operator=(const KADTextureConvertFileRPC&) = delete;

  bool Prepare();
  void Start(ThreadTaskQueue& queue);
  void ConvertTextureStep(uintptr_t);
  void WriteTextureOutputStep(uintptr_t);
  void ReleaseTextureResourceStep(uintptr_t);
  // Waits for the chain; false when it was cut short.
  bool Wait() { return m_chain.WaitUntilDone(); }
  // Once the chain has ended: gives the description its name back (if a
  // step did not) and hands the job's messages on to the command's log.
  // Jobs end in any order, so they are handed on in the order the walk
  // found the descriptions.
  void Settle() {
    RestoreName();
    for (uint32_t i = 0; i < m_messages.CountEntries(); ++i) {
      const ResultsLogEntry entry = m_messages.GetEntry(i);
      m_target->Post(entry.type, entry.property, entry.text);
    }
  }
  bool Ok() const { return m_ok != 0; }
  const Zun::FilePath& FoundPath() const { return m_foundPath; }

 private:
  void Fail(const Zun::String& text, bool withArchive, const Zun::String& reason = Zun::String()) {
    PostConvertMessage(m_log, kResultError, text, m_foundPath, withArchive ? &m_location : nullptr, reason);
    m_ok = 0;
  }
  // A description left under its conversion name would be skipped by the
  // next run, so failing to give it back is an error naming both names.
  void RestoreName() {
    if (!m_moved) return;
    m_moved = 0;
    const bool restored = SignalUndo::Settle(
        m_undo, [&] { return RenameInFolder(m_location, m_conversionPath, m_location, m_relativeFound); });
    m_undo = 0;
    Unlock(m_lock);
    if (restored) return;
    Zun::FilePath conversion(m_foundPath);
    conversion.DelName().AddPath(m_conversionPath.GetFileName());
    TDBTagHandle parameters;
    parameters.SetString(Zun::PString("file_name"), Zun::PString(m_foundPath.c_str()));
    parameters.SetString(Zun::PString("conversion_name"), Zun::PString(conversion.c_str()));
    PostResultMessage(m_log, kResultError, PropertyHandle(),
                      Zun::String("Unable to rename file '$(CONVERSION_NAME)' back to '$(FILE_NAME)'"), parameters);
    m_ok = 0;
  }

  Zun::PString m_contentSet;
  Zun::FilePath m_source;
  // Where the steps post, until Settle hands it on to m_target.
  ResultsLog m_messages;
  ResultsLog* m_log;
  ResultsLog* m_target;
  bool m_conversionTaken;
  uint8_t m_ok = 1;
  std::unique_ptr<TextureConversionResource> m_resource;
  uint8_t m_moved = 0;
  // What gives the description its name back should a signal end the run.
  uint64_t m_undo = 0;
  // The description's lock while it is under its conversion name.
  int m_lock = -1;
  // Relative to m_location (a null location: the paths themselves).
  Zun::PString m_location;
  Zun::FilePath m_relativeFound;
  Zun::FilePath m_conversionPath;
  Zun::FilePath m_foundPath;
  Zun::FilePath m_outputPath;
  Zun::Options m_options;
  CachedArchiveHandle m_archive;
  KorvexWorkerCallChain m_chain;
};

// Runs when the description is about to load, so only the jobs under way
// have their descriptions under conversion names. The old texture stays
// until the new one replaces it.
bool KADTextureConvertFileRPC::Prepare() {
  Zun::FilePath relative(m_source);
  m_location = m_contentSet;
  if (!SplitLocationPath(relative, m_location)) {
    PostConvertMessage(m_log, kResultError, "Unable to determine relative path for '$(FILE_NAME)'", m_source);
    m_ok = 0;
    return false;
  }
  m_relativeFound = relative;
  Zun::FilePath output(relative);
  output.SetExt(nullptr);
  m_outputPath = output;
  const Zun::FilePath conversion = ConversionName(relative);
  bool blocked = false;
  int failure = 0;
  if (!m_conversionTaken) {
    m_undo = SignalUndo::Make([&](SignalUndo::Change& undo) {
      // Locked before it takes its conversion name, so that no other run
      // meets it there unlocked and takes it for stranded.
      m_lock = LockDescription(ResolveInLocation(m_location, relative).osPath.c_str());
      errno = 0;
      if (!RenameInFolder(m_location, relative, m_location, conversion)) {
        failure = errno;
        Unlock(m_lock);
        blocked = ResolveInLocation(m_location, conversion).found;
        return false;
      }
      undo.current = ResolveInLocation(m_location, conversion).osPath.c_str();
      undo.original = ResolveInLocation(m_location, relative).osPath.c_str();
      return true;
    });
  }
  if (!m_undo) {
    // A file under the conversion name that is not this run's: most likely
    // the description itself, stranded by a run that did not end, with a
    // newer one beside it.
    Zun::String reason;
    if (blocked) {
      Zun::FilePath leftover(m_foundPath);
      leftover.DelName().AddPath(conversion.GetFileName());
      reason.Format("remove '%s', which stands in its way", leftover.c_str());
    } else if (failure != 0) {
      reason = std::strerror(failure);
    }
    PostConvertMessage(m_log, kResultError, "Unable to rename file '$(FILE_NAME)' in subst '$(ARCHIVE)'", m_source,
                       &m_location, reason);
    m_ok = 0;
    return false;
  }
  m_conversionPath = conversion;
  m_moved = 1;
  return true;
}

void KADTextureConvertFileRPC::Start(ThreadTaskQueue& queue) {
  using Step = TCXCallbackCPPVoidPtr<KADTextureConvertFileRPC>;
  m_chain.AddStep(new Step(this, &KADTextureConvertFileRPC::ConvertTextureStep), kConvertStepFlags);
  m_chain.AddStep(new Step(this, &KADTextureConvertFileRPC::WriteTextureOutputStep), kWriteStepFlags);
  m_chain.AddStep(new Step(this, &KADTextureConvertFileRPC::ReleaseTextureResourceStep), kReleaseStepFlags);
  m_chain.Start(queue);
}

void KADTextureConvertFileRPC::ConvertTextureStep(uintptr_t) {
  // A job whose preparation fails says so, and has no description under
  // the conversion name to load.
  if (!m_ok || !Prepare()) return;
  if (!m_contentSet.IsEmpty()) {
    m_archive = GetContentSetArchivePath(m_contentSet);
    if (!m_archive.Ok()) {
      Fail("$kadtexture_invalid_subst", true);
      return;
    }
  }
  Zun::String failure, reason;
  // Reasons name the description as the user finds it, in full.
  Zun::FilePath name;
  if (!ResolveLocationPath(m_location, m_relativeFound, name)) name = m_foundPath;
  m_resource.reset(Compressor().Load(m_location, m_conversionPath, name, m_options, failure, reason));
  if (!m_resource) Fail(failure.IsEmpty() ? Zun::String("$kadtexture_open_error") : failure, true, reason);
}

void KADTextureConvertFileRPC::WriteTextureOutputStep(uintptr_t) {
  try {
    Zun::String failure, reason;
    if (m_ok && m_resource && !m_resource->LoadImages(failure, reason)) {
      Fail(failure.IsEmpty() ? Zun::String("$kadtexture_lock_error") : failure, true, reason);
    }
    if (m_ok && m_resource && !m_resource->SizeWarning().IsEmpty())
      PostResultMessage(m_log, kResultWarning, PropertyHandle(), m_resource->SizeWarning());
    if (m_ok && m_resource) {
      const bool answer = KADQueryTextureOutput();
      Zun::FilePath output;
      ResolveLocationPath(m_location, m_outputPath, output);
      Zun::String note;
      if (!m_resource->CompressAndSave(output, !answer, note)) {
        PostConvertMessage(m_log, kResultError, "Unable to write output file '$(FILE_NAME)'", output, nullptr,
                           m_resource->GetLastError());
        m_ok = 0;
      } else if (!note.IsEmpty()) {
        PostResultMessage(m_log, kResultNote, PropertyHandle(), note);
      }
    }
  } catch (const std::exception& e) {
    TDBTagHandle parameters;
    parameters.SetString(Zun::PString("error"), Zun::PString(e.what()));
    parameters.SetString(Zun::PString("file_name"), Zun::PString(m_foundPath.c_str()));
    PostResultMessage(m_log, kResultError, PropertyHandle(),
                      Zun::String("Exception '$(ERROR)' thrown while processing '$(FILE_NAME)'"), parameters);
    m_ok = 0;
  }
  RestoreName();
}

void KADTextureConvertFileRPC::ReleaseTextureResourceStep(uintptr_t) {
  m_resource.reset();
  m_archive.Reset();
}

TextureCompressor* SetTextureCompressor(TextureCompressor* compressor) { return g_compressor.exchange(compressor); }

bool PathEndsWithTextureTxt(const Zun::FilePath& path) {
  const size_t length = path.Length();
  const size_t suffix = std::strlen(kDescriptionSuffix);
  return length >= suffix && strcasecmp(path.c_str() + length - suffix, kDescriptionSuffix) == 0;
}

namespace {

uint32_t ConvertTexturesInFolder(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog& log,
                                 ThreadTaskQueue& queue, bool top) {
  if (contentSet.IsEmpty()) {
    // Only the installation's content converts: a folder apart from all of
    // it is refused before it is walked, and below a folder above the
    // content only the way down to it is walked.
    const ContentPlace place = PlaceOfFolderInContent(folder);
    if (place == ContentPlace::kApart) {
      if (!top) return kTextureConvertDone;
      PostConvertMessage(&log, kResultError, "Unable to determine relative path for '$(FILE_NAME)'", folder);
      return kTextureConvertFailed;
    }
  }
  // A content set's folder is searched where its location word leads; a
  // word only the engine knows is left to the engine.
  Zun::FileFind find;
  Zun::FilePath pattern(folder);
  Zun::FilePath resolved;
  const bool located = !contentSet.IsEmpty() && ResolveLocationPath(contentSet, folder, resolved);
  if (located) pattern = resolved;
  bool success = true;
  // A folder on disk (not one inside an archive) first gets back what a run
  // that did not end left in it.
  if (contentSet.IsEmpty() || located) {
    const Zun::ResolvedPath onDisk = Zun::ResolvePath(pattern.c_str());
    if (onDisk.found && !RestoreStrandedDescriptions(folder, onDisk.osPath, log)) success = false;
  }
  pattern.AddPath("*");
  if (!find.Open(pattern, located ? Zun::PString() : contentSet)) {
    PostConvertMessage(&log, kResultError, "Unable to search path: '$(FILE_NAME)'", folder);
    return kTextureConvertFailed;
  }
  bool aborted = false;
  queue.ReserveWorkers(Compressing());
  std::vector<std::unique_ptr<KADTextureConvertFileRPC>> jobs;
  // The conversion names of this folder's descriptions: names that differ
  // only in case can share one.
  std::set<std::string> conversions;
  size_t settled = 0;
  // Waits for the next job and destroys it, also after one was cut short:
  // the others still post into the caller's log until they end.
  auto settleNext = [&] {
    std::unique_ptr<KADTextureConvertFileRPC>& job = jobs[settled++];
    const bool finished = job->Wait();
    job->Settle();
    if (!job->Ok()) success = false;
    if (!finished && !aborted) {
      aborted = true;
      Zun::String text;
      text.Format("%s (%s)", GetLocalisedText(Zun::PString("$kad_texture_compress_err")).c_str(),
                  job->FoundPath().c_str());
      PostResultMessage(&log, kResultError, PropertyHandle(), text);
    }
    job.reset();
  };
  while (!aborted && find.Next()) {
    Zun::FilePath path(folder);
    path.AddPath(find.Name());
    if (find.IsDirectory()) {
      // A link to a folder is not walked: one leading back up would have
      // the walk go round for ever.
      if (!find.IsLink() && ConvertTexturesInFolder(contentSet, path, log, queue, false) != kTextureConvertDone)
        success = false;
    } else if (PathEndsWithTextureTxt(path)) {
      // A job holds its decoded images from its load until its texture is
      // written, so only so many are under way at once.
      if (jobs.size() - settled >= JobsUnderWay()) settleNext();
      if (aborted) break;
      const bool taken = !conversions.insert(ConversionName(path).c_str()).second;
      jobs.push_back(std::make_unique<KADTextureConvertFileRPC>(contentSet, path, log, taken));
      jobs.back()->Start(queue);
    }
  }
  find.Close();
  while (settled < jobs.size()) settleNext();
  if (aborted) return kTextureConvertAborted;
  return success ? kTextureConvertDone : kTextureConvertFailed;
}

}  // namespace

uint32_t ConvertTexturesInPath(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog& log,
                               ThreadTaskQueue& queue) {
  return ConvertTexturesInFolder(contentSet, folder, log, queue, true);
}

uint32_t ConvertTexturesInPath(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog& log) {
  return ConvertTexturesInPath(contentSet, folder, log, ThreadTaskQueue::Singleton());
}

uint32_t ConvertAssetTextures(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog& log) {
  return ConvertTexturesInPath(contentSet, folder, log);
}
