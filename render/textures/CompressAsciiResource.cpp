/*
 * Turns a texture description and an option set into compressed mip lists and writes them as one
 * file. LoadTxt merges the two sources, GetSize and ChooseCompressionFormat derive the stored size
 * and format, and CompressSlices fills m_images with one list per slice. SaveToFile wraps the
 * write in GetMipLock and GetMipUnlock, while CompressAndSave compresses without the lock; both
 * end in WriteTextureFile. The options must be set before LoadTxt, which fails without them.
 * Failure texts gather in m_lastError, which each compression clears first.
 */
#include "render/textures/CompressAsciiResource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/files/SignalUndo.h"

#include "platform/zun/standard/ConfigData.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/Options.h"
#include "platform/zun/standard/ZURFWriteHeader.h"

namespace Zun {

namespace {

const char* const kTextureKeys[] = {"Hint",      "AlphaHint", "Anisotropy", "AutoMip",
                                    "MagFilter", "MinFilter", "MipFilter",  "Tile"};

struct Slot {
  uint32_t format;
  bool alpha;
};

// The three (format, alpha) slots of the "Compression" option, for alpha
// hints 0, 2 and 1 in that order.
void ParseCompressionTokens(Options& options, Slot (&slots)[3]) {
  // Slots that get no token, or one not known below, keep this uncompressed format with alpha.
  for (Slot& slot : slots) slot = {1, true};
  options.SetSeparator("Compression", ',');
  String token;
  for (int i = 0; i < 3; ++i) {
    // The first token comes from Get and the later ones from GetNext, which continues from it.
    // "dxt1,dxt5" fills slots 0 and 1 and stops, leaving slot 2 at its default.
    if (!(i == 0 ? options.Get("Compression", token) : options.GetNext("Compression", token))) break;
    token.ToLower();
    if (token == "auto") {
      // "auto" fills all three slots, but only as the first token; later it leaves its own slot at
      // the default.
      if (i != 0) continue;
      slots[0] = {10, false};
      slots[1] = {10, true};
      slots[2] = {12, true};
      break;
    }
    if (token == "dxt1")
      slots[i] = {10, false};
    else if (token == "dxt1a")
      slots[i] = {10, true};
    else if (token == "dxt3")
      slots[i] = {11, true};
    else if (token == "dxt5")
      slots[i] = {12, true};
    else if (token == "none")
      slots[i] = {1, true};
  }
}

}  // namespace

Resource* CompressAsciiResource::Create(const PString& name, ResourceSystem* system) {
  return new CompressAsciiResource(name, system);
}

void CompressAsciiResource::LoadTxt(int& result, const FilePath& path) {
  // Set before anything else, so each early return below reports failure.
  result = kFailed;
  if (!m_options) return;
  m_forceOptions = m_options->Get("forceOptions");
  m_options->SetSeparator("MaxTextureSize", ',');
  uint32_t size = m_maxWidth;
  // A zero limit would leave a texture with no width or height; it is
  // ignored like a missing one.
  if (m_options->Get("MaxTextureSize", size) && size != 0) {
    m_maxWidth = size;
    // The height is looked for only after a usable width. "1024" alone gives 1024 by 2048, as the
    // height keeps its default.
    if (m_options->GetNext("MaxTextureSize", size) && size != 0) m_maxHeight = size;
  }
  int base = kFailed;
  // Order decides who wins, since the later source overwrites the earlier. With forceOptions the
  // description is read first and the options go over it; otherwise the options go in first and
  // the description is read at the end.
  if (m_forceOptions) {
    AsciiTextureResource::LoadTxt(base, path);
    if (base != kLoaded) return;
  }
  ConfigData config;
  for (const char* key : kTextureKeys) {
    String text;
    if (m_options->Get(key, text)) config.New(key) << text;
  }
  if (!LoadTextureOptions(config)) return;
  if (m_forceOptions) {
    result = kLoaded;
    return;
  }
  AsciiTextureResource::LoadTxt(base, path);
  result = base == kLoaded ? kLoaded : kFailed;
}

void CompressAsciiResource::GetSize(uint32_t& width, uint32_t& height) const {
  AsciiTextureResource::GetSize(width, height);
  // Each limit scales the other side to keep the proportions, and never below 1. With limits of
  // 2048, 4096x1024 becomes 2048x512.
  if (width > m_maxWidth) {
    height = std::max(1u, static_cast<uint32_t>(static_cast<double>(height) / width * m_maxWidth));
    width = m_maxWidth;
  }
  // Works on the size the width limit has already reduced: under "2048,1024", 4096x4096 is first
  // 2048x2048 and then 1024x1024.
  if (height > m_maxHeight) {
    width = std::max(1u, static_cast<uint32_t>(static_cast<double>(width) / height * m_maxHeight));
    height = m_maxHeight;
  }
}

uint32_t CompressAsciiResource::ChooseCompressionFormat() {
  uint32_t format = 1;
  Slot saved = {1, false};
  m_alphaFlag = true;
  if (!m_options || GetAlphaHint() == -1) return 1;
  if (m_options->Get("Compression")) {
    // This changes the resource's own hint, so the slot choice and the tests further down see 1
    // instead of 2.
    if (GetNormalMapHint() != 0 && GetAlphaHint() == 2) SetAlphaHint(1);
    Slot slots[3];
    ParseCompressionTokens(*m_options, slots);
    const int8_t hint = GetAlphaHint();
    // The slots are in the option's order of hints 0, 2, 1, so hint 2 reads slot 1 and hint 1
    // reads slot 2.
    if (hint == 0 || hint == 1 || hint == 2) saved = slots[hint == 0 ? 0 : hint == 2 ? 1 : 2];
    m_alphaFlag = saved.alpha;
  }
  uint32_t width = 0, height = 0;
  GetSize(width, height);
  int setting = GetCompressionSetting();
  // Small or thin textures go uncompressed unless the options are forced: 32x32 fails the first
  // test, 256x4 the second.
  if (std::max(width, height) < 64 || std::min(width, height) < 8) setting = 0;
  switch (setting) {
    case 0:
      format = GetAlphaHint() == 0 ? 3 : 1;
      m_alphaFlag = GetAlphaHint() != 0;
      break;
    case 1:
      format = 10;
      m_alphaFlag = GetAlphaHint() != 0;
      break;
    case 2:
      format = 11;
      m_alphaFlag = true;
      break;
    case 3:
      format = 12;
      m_alphaFlag = true;
      break;
    default:
      format = saved.format;
      break;
  }
  if (m_forceOptions) {
    format = saved.format;
    m_alphaFlag = saved.alpha;
  }
  // Comes last so that it overrules even forced options. The DXT formats store blocks of 4x4
  // pixels, so a size such as 30x64 falls back to an uncompressed format, 1 with alpha or 3
  // without.
  if (width % 4 != 0 || height % 4 != 0) return m_alphaFlag ? 1 : 3;
  return format;
}

uint32_t CompressAsciiResource::GetNumMipLevels() const {
  uint32_t width = 0, height = 0;
  GetSize(width, height);
  // The size limits may have shrunk the texture, so it can have fewer levels than the description
  // gives.
  return std::min(DisplayMipLevels(width, height), AsciiTextureResource::GetNumMipLevels());
}

bool CompressAsciiResource::CompressSlices(bool accelerate) {
  m_images.clear();
  m_lastError.Clear();
  for (uint32_t slice = 0; slice < GetDepth(); ++slice) {
    uint32_t width = 0, height = 0;
    GetSize(width, height);
    // The stored size straight from the source, which a large image is
    // scaled from without a copy of its own.
    std::unique_ptr<Bitmap> image(AsciiTextureResource::GetMip(0, slice, width, height));
    if (!image) return false;
    // Inverts bits 8 to 15 of each pixel that is not wholly zero: 0xFF80407F becomes 0xFF80BF7F,
    // as 255 - 0x40 is 0xBF.
    if (GetModifyMap() == 1 && image->GetFormat() != Bitmap::kFormatNoAlpha) {
      for (uint32_t y = 0; y < image->Height(); ++y) {
        uint32_t* row = image->Row(y);
        for (uint32_t x = 0; x < image->Width(); ++x)
          if (row[x] != 0) row[x] = (row[x] & 0xFFFF00FFu) | (255u - ((row[x] >> 8) & 0xFF)) << 8;
      }
    }
    const bool wrap = GetWrapS() == 2 || GetWrapT() == 2;
    const bool normal = GetNormalMapHint() != 0;
    const bool mips = UseMipMaps();
    // Must run before CompressImage, because it also sets the m_alphaFlag passed there.
    const uint32_t format = ChooseCompressionFormat();
    auto list = std::make_unique<TextureCompress>();
    if (!CompressImage(*image, *list, format, m_alphaFlag, wrap, normal, mips, accelerate, &m_lastError)) return false;
    m_images.push_back(std::move(list));
  }
  return true;
}

bool CompressAsciiResource::GetMipLock() {
  if (!AsciiTextureResource::GetMipLock()) return false;
  if (CompressSlices(true)) return true;
  // A failed compression gives the base class's lock back, so the caller unlocks only after true.
  GetMipUnlock();
  return false;
}

Bitmap* CompressAsciiResource::GetMip(uint32_t level, uint32_t slice, uint32_t, uint32_t) {
  if (slice >= m_images.size() || !m_images[slice]) return nullptr;
  const Bitmap* stored = m_images[slice]->Level(level);
  // The caller gets a copy of its own, which outlasts the clearing of m_images.
  return stored ? new Bitmap(*stored) : nullptr;
}

bool CompressAsciiResource::GetMipUnlock() {
  if (!AsciiTextureResource::GetMipUnlock()) return false;
  m_images.clear();
  return true;
}

bool CompressAsciiResource::WriteTextureFile(const FilePath& path, void* display) {
  // The file appears under its name only once it is whole, replacing the
  // texture made before in one step. Each write has its own temporary:
  // textures whose names differ only in case compress side by side, and
  // opening finds a file in any case. A signal that ends the run takes the
  // temporary away.
  const FilePath temporary = File::SaveName(path);
  if (temporary.IsEmpty()) {
    // Nothing a texture may take the place of (a folder, a device).
    m_lastError.Format("cannot write '%s': %s", path.c_str(), File::LastFailure());
    return false;
  }
  File file;
  int reason = 0;
  const uint64_t undo = SignalUndo::Make([&](SignalUndo::Change& change) {
    // Cleared first, so that a reason left by some earlier call is not reported for this one.
    errno = 0;
    if (!file.Open(temporary, File::kCreate | File::kWrite)) {
      reason = errno;
      return false;
    }
    change.current = file.OsPath();
    return true;
  });
  if (!undo) {
    m_lastError.Format("cannot create '%s'", path.c_str());
    if (reason != 0) m_lastError.AppendFormat(": %s", std::strerror(reason));
    return false;
  }
  bool ok;
  {
    ZURFWriteHeader header(file, kFormCode);
    ok = SaveLockedInternal(file, display);
    // Finish stands before the && so that it runs even when the body failed; Close below does the
    // same.
    ok = header.Finish() && ok;
  }
  ok = file.Close() && ok;
  reason = file.WriteError();
  // The texture takes the description's name exactly, never a file whose
  // name differs from it only in case (another description's texture).
  SignalUndo::Settle(undo, [&] {
    if (ok) {
      errno = 0;
      ok = File::ReplaceExact(temporary, path);
      if (!ok) reason = errno;
    }
    if (!ok) File::Unlink(temporary);
    return ok;
  });
  // A text set during the save says more than this general one, so it is kept.
  if (!ok && m_lastError.IsEmpty()) {
    m_lastError.Format("cannot write '%s'", path.c_str());
    if (reason != 0) m_lastError.AppendFormat(": %s", std::strerror(reason));
  }
  return ok;
}

bool CompressAsciiResource::SaveToFile(const FilePath& path, void* display) {
  if (!GetMipLock()) return false;
  const bool ok = WriteTextureFile(path, display);
  GetMipUnlock();
  return ok;
}

bool CompressAsciiResource::CompressAndSave(const PString& folder, const char* name, bool accelerate) {
  if (!CompressSlices(accelerate)) return false;
  FilePath path;
  if (!File::ResolveLocation(folder, FilePath(name), path)) {
    m_lastError.Format("cannot create '%s'", name);
    return false;
  }
  return WriteTextureFile(path, nullptr);
}

}  // namespace Zun
