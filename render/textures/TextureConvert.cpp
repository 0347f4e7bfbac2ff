/*
 * Finds the texture descriptions under a folder and turns each into an engine texture file, one
 * batch at a time. Walk first collects a job per description. Each batch is then renamed and
 * decoded on the calling thread, compressed and written on one thread per job, and finished on the
 * calling thread, which releases the images and posts the kept messages. A job's ok flag carries a
 * failure through the later steps, which skip their work but still try to restore the
 * description's name.
 */
#include "render/textures/TextureConvert.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "assetdb/KADInstallationPaths.h"
#include "foundation/FolderOperations.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/FileFind.h"
#include "platform/zun/standard/Options.h"
#include "render/textures/CompressAsciiResource.h"
#include "soup/ArchiveCache.h"
#include "soup/InterfaceTextDB.h"
#include "tool/ResultsLog.h"

namespace {

constexpr const char* kConvertOptions = "-Automip=none -Compression=auto";

// Kept in the job until the worker threads are joined, then posted by the calling thread.
struct Message {
  uint32_t type;
  Zun::String text;
};

struct TextureConvertJob {
  Zun::PString contentSet;
  Zun::FilePath found;
  Zun::FilePath conversion;
  Zun::FilePath output;
  // Set while the description bears its conversion name; the write step clears it once the old
  // name is back.
  bool moved = false;
  bool ok = true;
  Zun::Options options;
  Zun::CompressAsciiResource* resource = nullptr;
  CachedArchiveHandle archive;
  std::vector<Message> messages;

  // This body runs before the members are destroyed, so options, whose address the resource was
  // given, still exists when the reference is dropped.
  ~TextureConvertJob() { Release(); }
  // Lets go of the resource and the content set.
  void Release() {
    if (resource) resource->ReleaseReference();
    resource = nullptr;
    archive.Reset();
  }
  void Fail(const Zun::String& text) {
    messages.push_back({kResultError, text});
    ok = false;
  }
};

// Replaces "$(name)" in text (name matched without regard to case).
Zun::String Fill(Zun::String text, const char* name, const char* value) {
  Zun::String field;
  field.Format("$(%s)", name);
  Zun::String lower(text);
  lower.ToLower();
  field.ToLower();
  // The lower-cased copy is searched and the position applied to the original: in "Unable to
  // search path: '$(FILE_NAME)'" the field is found at 24 and its 12 characters give way to the
  // value. Only the first occurrence is replaced.
  const int at = lower.Find(field.c_str());
  if (at < 0) return text;
  text.Erase(static_cast<size_t>(at), field.Length());
  text.Insert(static_cast<size_t>(at), value);
  return text;
}

Zun::String KeyText(const char* key, const TextureConvertJob& job) {
  Zun::String text = GetLocalisedText(Zun::PString(key));
  text = Fill(text, "file_name", job.found.c_str());
  return Fill(text, "archive", job.contentSet.c_str());
}

void PrepareTextureConvertJob(TextureConvertJob& job) {
  // Only descriptions inside the installation's content are converted.
  Zun::FilePath relative(job.found);
  Zun::PString location(job.contentSet);
  if (!SplitLocationPath(relative, location)) {
    job.Fail(Fill("Unable to determine relative path for '$(FILE_NAME)'", "file_name", job.found.c_str()));
    return;
  }
  job.output = job.found;
  job.output.SetExt(nullptr);
  Zun::FilePath output;
  // An earlier output is deleted before the description is read, so that a failed conversion does
  // not leave an old result looking like a new one.
  if (Zun::File::ResolveLocation(job.contentSet, job.output, output) && Zun::File::Exists(output))
    Zun::File::Unlink(output);
  Zun::FilePath conversion(job.output);
  conversion.SetExt("convert-tex.txt");
  if (RenameInFolder(job.contentSet, job.found, job.contentSet, conversion)) {
    job.conversion = conversion;
    job.moved = true;
    return;
  }
  Zun::String text = Fill("Unable to rename file '$(FILE_NAME)' in subst '$(ARCHIVE)'", "file_name", job.found.c_str());
  job.Fail(Fill(text, "archive", job.contentSet.c_str()));
}

// On the calling thread: the description is read and its images decoded.
void ConvertTextureStep(TextureConvertJob& job) {
  if (!job.ok) return;
  if (!job.contentSet.IsEmpty()) job.archive = GetContentSetArchivePath(job.contentSet);
  Zun::FilePath path;
  if ((!job.contentSet.IsEmpty() && !job.archive.Ok()) ||
      !Zun::File::ResolveLocation(job.contentSet, job.conversion, path)) {
    job.Fail(KeyText("$kadtexture_invalid_subst", job));
    return;
  }
  job.resource = static_cast<Zun::CompressAsciiResource*>(
      Zun::CompressAsciiResource::Create(Zun::PString(job.conversion.c_str()), nullptr));
  job.options.ProcessRaw(kConvertOptions);
  job.resource->SetOptions(&job.options);
  // Starts as a failure, so a LoadTxt that leaves it untouched is not taken for a success.
  int result = Zun::Resource::kFailed;
  job.resource->LoadTxt(result, path);
  if (result != Zun::Resource::kLoaded) {
    Zun::String text = KeyText("$kadtexture_load_error", job);
    if (!job.resource->GetLoadError().IsEmpty()) text.AppendFormat(" (%s)", job.resource->GetLoadError().c_str());
    job.Fail(text);
    return;
  }
  // The images must be there; the compression itself runs once, in the
  // write step, not here as well.
  if (!job.resource->AsciiTextureResource::GetMipLock()) {
    job.Fail(KeyText("$kadtexture_lock_error", job));
    return;
  }
  // Pairs with the lock just tested. Like it, the qualified name calls the AsciiTextureResource
  // version directly, without virtual dispatch to an override.
  job.resource->AsciiTextureResource::GetMipUnlock();
}

// On a worker thread.
void WriteTextureOutputStep(TextureConvertJob& job) {
  // ok is tested first because a job that failed earlier may have no resource to call.
  if (job.ok && !job.resource->CompressAndSave(job.contentSet, job.output.c_str(), false)) {
    Zun::String text = Fill("Unable to write output file '$(FILE_NAME)'", "file_name", job.output.c_str());
    if (!job.resource->GetLastError().IsEmpty()) text.AppendFormat(" (%s)", job.resource->GetLastError().c_str());
    job.Fail(text);
  }
  // Runs for failed jobs too, since a failure after the rename must not cost the description its
  // name.
  if (job.moved && RenameInFolder(job.contentSet, job.conversion, job.contentSet, job.found)) job.moved = false;
}

bool Walk(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog* log,
          std::vector<std::unique_ptr<TextureConvertJob>>& jobs) {
  Zun::FilePath pattern(folder);
  pattern.AddPath("*");
  Zun::File::Find find;
  if (!find.Open(pattern, contentSet)) {
    PostResultMessage(log, kResultError, PropertyHandle(),
                      Fill("Unable to search path: '$(FILE_NAME)'", "file_name", folder.c_str()));
    return false;
  }
  bool ok = true;
  while (find.Next()) {
    Zun::FilePath path(folder);
    path.AddPath(find.Name());
    if (find.IsDirectory()) {
      // The recursive call stands first, so a failure in one folder does not stop the search of
      // the next.
      ok = Walk(contentSet, path, log, jobs) && ok;
    } else if (PathEndsWithTextureTxt(path.c_str())) {
      auto job = std::make_unique<TextureConvertJob>();
      job->contentSet = contentSet;
      job->found = path;
      jobs.push_back(std::move(job));
    }
  }
  return ok;
}

}  // namespace

bool PathEndsWithTextureTxt(const char* path) {
  static const char kSuffix[] = "texture.txt";
  const size_t length = path ? std::strlen(path) : 0, suffix = sizeof kSuffix - 1;
  // "Wood.Texture.TXT" has 16 characters and the suffix 11, so the comparison starts at offset 5,
  // at "Texture.TXT". The length test keeps that offset from going below zero, and a null path
  // counts as length 0.
  return length >= suffix && Zun::String(path + length - suffix).CompareNoCase(kSuffix) == 0;
}

int ConvertTexturesInPath(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog* log) {
  std::vector<std::unique_ptr<TextureConvertJob>> jobs;
  bool ok = Walk(contentSet, folder, log, jobs);
  // Jobs go in batches of one per worker: the descriptions of a batch are
  // read here, compressed side by side (each job keeps its own error text),
  // then let go, so only one batch of images is held at a time.
  const size_t workers = std::max(1u, std::thread::hardware_concurrency());
  // The worker count is at least 1 even where the system reports 0, so first always advances. Ten
  // jobs on four workers go as 4, 4 and 2.
  for (size_t first = 0; first < jobs.size(); first += workers) {
    const size_t last = std::min(jobs.size(), first + workers);
    for (size_t j = first; j < last; ++j) {
      PrepareTextureConvertJob(*jobs[j]);
      ConvertTextureStep(*jobs[j]);
    }
    std::vector<std::thread> threads;
    for (size_t j = first; j < last; ++j) threads.emplace_back(WriteTextureOutputStep, std::ref(*jobs[j]));
    for (std::thread& thread : threads) thread.join();
    for (size_t j = first; j < last; ++j) {
      TextureConvertJob& job = *jobs[j];
      job.Release();
      for (const Message& message : job.messages) PostResultMessage(log, message.type, PropertyHandle(), message.text);
      ok = ok && job.ok;
    }
  }
  return ok ? 2 : 0;
}

int ConvertAssetTextures(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog* log) {
  return ConvertTexturesInPath(contentSet, folder, log);
}
