/*
 * Turns a text description of Key=value lines into a decoded image with its sampling settings, and
 * writes the result as a chunked texture body. LoadTxt reads the file, LoadDescriptionText parses
 * it and hands option keys to ApplyOption, and LoadImages decodes the Primary image and merges the
 * Alpha image into it, at once or later when images are deferred. The size, mip and save methods
 * work from m_images, so the images have to be decoded first. A failing load leaves its reason in
 * m_loadError.
 */
#include "platform/zun/resource/AsciiTextureResource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/zun/standard/BitmapFile.h"
#include "platform/zun/standard/ConfigData.h"
#include "platform/zun/standard/File.h"

namespace Zun {

namespace {

constexpr int64_t kMaxDescriptionBytes = 64 * 1024;

struct Word {
  const char* text;
  uint32_t value;
};

// The value of text among words (case ignored); false when it is none of them.
bool Lookup(const String& text, const Word* words, size_t count, uint32_t& out) {
  for (size_t i = 0; i < count; ++i)
    if (text.CompareNoCase(words[i].text) == 0) {
      out = words[i].value;
      return true;
    }
  return false;
}

template <size_t N>
bool Lookup(const String& text, const Word (&words)[N], uint32_t& out) {
  return Lookup(text, words, N, out);
}

const Word kAlphaHints[] = {{"opaque", 0}, {"semitransparent", 1}, {"masked", 2}, {"0", 0}, {"1", 1}, {"2", 2}};
const Word kSwitches[] = {{"none", 0}, {"no", 0},   {"false", 0}, {"0", 0},
                          {"yes", 1},  {"auto", 1}, {"true", 1},  {"1", 1}};
// Bit 1 stands for s and bit 2 for t, so "st" and "ts" are both 3; ApplyOption turns the bits into
// wrap codes.
const Word kTiles[] = {{"none", 0}, {"s", 1}, {"t", 2}, {"st", 3}, {"ts", 3}};
const Word kFilters[] = {{"none", 0}, {"point", 1}, {"linear", 2}, {"anisotropic", 3}};
// Word values are unsigned, so "auto" is held as 0xFF and becomes -1 when LoadDescriptionText
// stores it.
const Word kCompressions[] = {{"auto", 0xFF}, {"uncompressed", 0}, {"dxt1", 1}, {"dxt3", 2}, {"dxt5", 3}};

// The carriage return is dropped at the end only, which takes care of lines ending in CR LF.
// Blanks inside the text stay, so file names may contain them.
String Trimmed(const char* begin, const char* end) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
  return String(begin, static_cast<size_t>(end - begin));
}

// The alpha hint the pixels call for: 0 when every alpha byte is 255, 2 when
// each is 0 or 255, else 1.
int8_t AlphaHintOf(const Bitmap& image) {
  // Without the alpha format the top byte has no say: the image counts as opaque whatever it
  // holds.
  if (image.GetFormat() != Bitmap::kFormatAlpha) return 0;
  bool partial = false, transparent = false;
  for (uint32_t y = 0; y < image.Height(); ++y) {
    const uint32_t* row = image.Row(y);
    for (uint32_t x = 0; x < image.Width(); ++x) {
      const uint8_t a = ColourAlpha(row[x]);
      if (a == 0)
        transparent = true;
      else if (a != 255)
        partial = true;
    }
  }
  return partial ? 1 : transparent ? 2 : 0;
}

}  // namespace

// Halves the larger side until it reaches 1: 256x64 goes 256, 128, ... 1 and gives 9 levels. A
// size of 0x0 gives 1.
uint32_t AsciiTextureResource::DisplayMipLevels(uint32_t width, uint32_t height) {
  uint32_t side = std::max(width, height), levels = 1;
  while (side > 1) {
    side >>= 1;
    ++levels;
  }
  return levels;
}

// A key that matches no branch leaves ok true, so unknown options are passed over; only a bad
// value for a known key fails, and the setting then keeps what it had.
bool AsciiTextureResource::ApplyOption(const String& key, const String& value) {
  uint32_t code = 0;
  bool ok = true;
  if (key.CompareNoCase("Hint") == 0) {
    // A list of words; words this reader does not know are left alone.
    m_normalMap = 0;
    m_modifyMap = 0;
    size_t start = 0;
    // The last word has no comma, so its end is the value's length and start then passes it.
    // "normalmap,modifymap" has 19 characters: start goes 0, 10, 20 and the loop stops.
    while (start <= value.Length()) {
      int comma = value.Find(',', start);
      const size_t end = comma < 0 ? value.Length() : static_cast<size_t>(comma);
      const String word = Trimmed(value.c_str() + start, value.c_str() + end);
      if (word.CompareNoCase("normalmap") == 0) m_normalMap = 1;
      if (word.CompareNoCase("modifymap") == 0) m_modifyMap = 1;
      start = end + 1;
    }
  } else if (key.CompareNoCase("AlphaHint") == 0) {
    if ((ok = Lookup(value, kAlphaHints, code))) {
      m_alphaHint = static_cast<int8_t>(code);
      m_alphaHintGiven = true;
    }
  } else if (key.CompareNoCase("Anisotropy") == 0) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(value.c_str(), &end, 10);
    // The whole value has to be a number: "8x" stops at the x and is refused. An empty value needs
    // its own test because there *end is already the terminator. A negative number wraps to a huge
    // one and falls to the upper limit.
    ok = !value.IsEmpty() && *end == '\0' && n >= 1 && n <= 16;
    if (ok) m_anisotropy = static_cast<uint32_t>(n);
  } else if (key.CompareNoCase("AutoMip") == 0) {
    if ((ok = Lookup(value, kSwitches, code))) m_autoMip = code != 0;
  } else if (key.CompareNoCase("MagFilter") == 0) {
    if ((ok = Lookup(value, kFilters, code))) m_magFilter = code;
  } else if (key.CompareNoCase("MinFilter") == 0) {
    if ((ok = Lookup(value, kFilters, code))) m_minFilter = code;
  } else if (key.CompareNoCase("MipFilter") == 0) {
    if ((ok = Lookup(value, kFilters, code))) m_mipFilter = code;
  } else if (key.CompareNoCase("Tile") == 0) {
    if ((ok = Lookup(value, kTiles, code))) {
      // A set bit means repeat (2), a clear one clamp (1): "s" gives m_wrapS 2 and m_wrapT 1.
      m_wrapS = (code & 1) ? 2 : 1;
      m_wrapT = (code & 2) ? 2 : 1;
    }
  }
  if (!ok) m_loadError.Format("bad value '%s' for %s", value.c_str(), key.c_str());
  return ok;
}

// Stops at the first bad value, with the options before it already applied. Primary, Alpha and
// Compression are not known to ApplyOption and so have no effect here. To decide the alpha hint in
// place of the pixels, an AlphaHint has to be applied before LoadImages runs.
bool AsciiTextureResource::LoadTextureOptions(const ConfigData& config) {
  for (uint32_t i = 0; i < config.NumChildren(); ++i) {
    const ConfigData& item = config.Child(i);
    if (item.NumValues() > 0 && !ApplyOption(item.Name(), item.Value(0))) return false;
  }
  return true;
}

void AsciiTextureResource::LoadTxt(int& result, const FilePath& path) {
  result = ReadDescription(path) ? kLoaded : kFailed;
}

bool AsciiTextureResource::ReadDescription(const FilePath& path) {
  File file;
  // Clearing first keeps an older failure's reason out of the message below.
  File::ClearLastFailure();
  if (!file.Open(path, File::kRead)) {
    const char* reason = File::LastFailure();
    m_loadError.Format("cannot open '%s'%s%s", MessageName(path), *reason ? ": " : "", reason);
    return false;
  }
  const int64_t length = file.Length();
  // Tested before the buffer is sized: a negative length cast to size_t would ask for an enormous
  // one.
  if (length < 0 || length > kMaxDescriptionBytes) {
    m_loadError.Format("'%s' is too large for a texture description", MessageName(path));
    return false;
  }
  std::vector<char> bytes(static_cast<size_t>(length));
  if (file.Read(bytes.data(), bytes.size()) != bytes.size()) {
    m_loadError.Format("cannot read '%s'", MessageName(path));
    return false;
  }
  file.Close();
  return LoadDescriptionText(bytes.data(), bytes.size(), path);
}

// Options take effect line by line, so a failure further down leaves the earlier ones set. The
// image paths are stored only after the whole text and both names have passed. When Primary or
// Alpha is repeated, the last value counts.
bool AsciiTextureResource::LoadDescriptionText(const char* text, size_t size, const FilePath& path) {
  String primary, alpha;
  const char* p = text;
  const char* const end = p + size;
  // Editors that save UTF-8 may begin the file with a byte-order mark: the
  // description is the text after it.
  if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  // Skipped blank and comment lines are counted as well, so the number in a message matches the
  // line in the file.
  for (uint32_t line = 1; p < end; ++line) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    const String content = Trimmed(p, eol);
    // The last line may lack a newline; p then stops at end instead of stepping beyond it.
    p = eol + (eol < end ? 1 : 0);
    if (content.IsEmpty() || content[0] == ';' || content[0] == '#' ||
        (content[0] == '/' && content.Length() > 1 && content[1] == '/'))
      continue;
    const int eq = content.Find('=');
    // Refuses a line without '=' and also one that starts with it, which would have an empty key.
    if (eq <= 0) {
      m_loadError.Format("'%s' line %u: expected Key=value", MessageName(path), line);
      return false;
    }
    const String key = Trimmed(content.c_str(), content.c_str() + eq);
    const String value = Trimmed(content.c_str() + eq + 1, content.c_str() + content.Length());
    if (key.CompareNoCase("Primary") == 0) {
      primary = value;
    } else if (key.CompareNoCase("Alpha") == 0) {
      alpha = value;
    } else if (key.CompareNoCase("Compression") == 0) {
      uint32_t code = 0;
      if (!Lookup(value, kCompressions, code)) {
        m_loadError.Format("'%s' line %u: bad value '%s' for Compression", MessageName(path), line, value.c_str());
        return false;
      }
      m_compression = static_cast<int8_t>(code == 0xFF ? -1 : static_cast<int>(code));
    } else if (!ApplyOption(key, value)) {
      // The reason is copied first because Format writes into the very string it would be reading
      // from.
      String reason(m_loadError);
      m_loadError.Format("'%s' line %u: %s", MessageName(path), line, reason.c_str());
      return false;
    }
  }
  if (primary.IsEmpty()) {
    m_loadError.Format("'%s' names no Primary image", MessageName(path));
    return false;
  }
  // A description may arrive in a package: its images are files of its own
  // folder, never another asset's or the machine's. Refused by the name
  // alone, so the answer says nothing of what lies outside.
  const struct {
    const char* key;
    const String& value;
  } images[] = {{"Primary", primary}, {"Alpha", alpha}};
  for (const auto& image : images) {
    if (!JoinedNameStaysInFolder(image.value.c_str())) {
      m_loadError.Format("'%s': the %s image '%s' is not a file of the description's folder", MessageName(path),
                         image.key, image.value.c_str());
      return false;
    }
  }

  FilePath folder(path);
  folder.DelName();
  m_descriptionPath = path;
  m_primaryPath = folder;
  m_primaryPath.AddPath(FilePath(primary).ReplaceBackSlashes());
  // Reset even when no Alpha is named; otherwise the alpha image noted by an earlier description
  // would be merged into this one.
  m_alphaPath = FilePath();
  if (!alpha.IsEmpty()) {
    m_alphaPath = folder;
    m_alphaPath.AddPath(FilePath(alpha).ReplaceBackSlashes());
  }
  // With deferred images, true means only that the text was read: a missing or damaged image shows
  // up later, in LoadImages.
  return m_imagesDeferred || LoadImages();
}

bool AsciiTextureResource::LoadImages() {
  // An empty primary path means either that nothing was read or that the images are already
  // decoded; m_images tells which. A repeated call therefore succeeds without decoding again.
  if (m_primaryPath.IsEmpty()) {
    if (m_images.empty()) m_loadError = "no texture description was read";
    return !m_images.empty();
  }
  const FilePath path(m_descriptionPath);
  Bitmap image;
  if (!BitmapFile::Load(m_primaryPath, image, m_loadError)) return false;
  if (!m_alphaPath.IsEmpty()) {
    // The alpha image's grey level (its red byte) becomes the alpha byte.
    Bitmap mask;
    if (!BitmapFile::Load(m_alphaPath, mask, m_loadError)) return false;
    if (mask.Width() != image.Width() || mask.Height() != image.Height()) {
      m_loadError.Format("'%s': the Alpha image is %ux%u, the Primary image %ux%u", MessageName(path), mask.Width(),
                         mask.Height(), image.Width(), image.Height());
      return false;
    }
    // The mask replaces the alpha byte and leaves the colour alone: pixel 0xFF204060 with a grey
    // of 0x80 becomes 0x80204060. The sizes were compared above, so both rows have the same
    // length.
    for (uint32_t y = 0; y < image.Height(); ++y) {
      uint32_t* row = image.Row(y);
      const uint32_t* from = mask.Row(y);
      for (uint32_t x = 0; x < image.Width(); ++x)
        row[x] = (row[x] & 0x00FFFFFFu) | static_cast<uint32_t>(ColourRed(from[x])) << 24;
    }
    // Has to come before AlphaHintOf, which answers 0 for an image not in the alpha format.
    image.SetFormat(Bitmap::kFormatAlpha);
  }
  // The options a reader applies after the description may give the hint
  // too; only with none given anywhere do the pixels decide it.
  if (!m_alphaHintGiven) m_alphaHint = AlphaHintOf(image);
  // Older images are replaced only now that decoding has succeeded. The paths are cleared last, so
  // after a failure they are still there and LoadImages can be called again.
  m_images.clear();
  m_images.push_back(std::move(image));
  m_primaryPath = FilePath();
  m_alphaPath = FilePath();
  return true;
}

void AsciiTextureResource::GetSize(uint32_t& width, uint32_t& height) const {
  width = m_images.empty() ? 0 : m_images[0].Width();
  height = m_images.empty() ? 0 : m_images[0].Height();
}

uint32_t AsciiTextureResource::GetNumMipLevels() const {
  uint32_t width = 0, height = 0;
  // Named with its class, the call is not virtual: the level count follows the size of m_images
  // even if a derived class overrides GetSize.
  AsciiTextureResource::GetSize(width, height);
  return m_autoMip ? DisplayMipLevels(width, height) : 1;
}

// Format 1 goes with every hint but 0, including the unknown -1, in step with GetStoredAlpha.
uint32_t AsciiTextureResource::GetStoredFormatId() { return m_alphaHint == 0 ? 3 : 1; }

// The result is always a separate bitmap, a plain copy when the size matches and a scaled one
// otherwise, so the caller can change or delete it without touching m_images.
Bitmap* AsciiTextureResource::GetMip(uint32_t level, uint32_t slice, uint32_t width, uint32_t height) {
  if (level != 0 || slice >= m_images.size()) return nullptr;
  const Bitmap& image = m_images[slice];
  if (width == image.Width() && height == image.Height()) return new Bitmap(image);
  Bitmap scaled = image.Scale(width, height);
  return scaled.IsEmpty() ? nullptr : new Bitmap(std::move(scaled));
}

// A lock is only a count: each success needs its own GetMipUnlock, which refuses at 0 so that the
// count cannot wrap around.
bool AsciiTextureResource::GetMipLock() {
  if (m_images.empty()) return false;
  ++m_locks;
  return true;
}

bool AsciiTextureResource::GetMipUnlock() {
  if (m_locks == 0) return false;
  --m_locks;
  return true;
}

bool AsciiTextureResource::SaveLockedInternal(File& file, void*) {
  uint32_t width = 0, height = 0;
  GetSize(width, height);
  const uint32_t depth = GetDepth(), levels = GetNumMipLevels(), format = GetStoredFormatId();
  // One bit per property: repeat both ways with mipmaps, no alpha and no normal map gives 4 + 8 +
  // 16 = 28.
  const uint32_t flags = (GetStoredAlpha() ? 1u : 0u) | (GetNormalMapHint() ? 2u : 0u) | (GetWrapS() == 2 ? 4u : 0u) |
                         (GetWrapT() == 2 ? 8u : 0u) | (UseMipMaps() ? 16u : 0u);
  const uint32_t info[] = {kFileVersion, width,        height,      depth,       levels,     format,
                           flags,        m_anisotropy, m_magFilter, m_minFilter, m_mipFilter};
  // The length after the tag covers the payload alone, here 11 values of 4 bytes, 44 in all. After
  // a failed write, ok keeps the later ones from running.
  bool ok = file.Write(uint32_t{0x4F464E49}) && file.Write(static_cast<uint32_t>(sizeof info));  // "INFO"
  for (uint32_t value : info) ok = ok && file.Write(value);
  for (uint32_t slice = 0; ok && slice < depth; ++slice) {
    for (uint32_t level = 0; ok && level < levels; ++level) {
      // Each level halves both sides but never goes below 1: 256x64 at level 7 is 2x1.
      const uint32_t w = std::max(width >> level, 1u), h = std::max(height >> level, 1u);
      std::unique_ptr<Bitmap> mip(GetMip(level, slice, w, h));
      // The 24 bytes are the six 32-bit fields between the chunk length and the pixels; the limit
      // keeps 24 + bytes from overflowing the 32-bit length. Returning here leaves the chunks
      // already written in the file.
      if (!mip || mip->DataSize() > UINT32_MAX - 24) return false;
      const uint32_t bytes = static_cast<uint32_t>(mip->DataSize());
      ok = file.Write(uint32_t{0x2050494D}) && file.Write(24 + bytes) && file.Write(slice) && file.Write(level) &&
           file.Write(mip->Width()) && file.Write(mip->Height()) && file.Write(uint32_t{mip->GetFormat()}) &&
           file.Write(bytes) && file.Write(mip->Data(), bytes) == bytes;
    }
  }
  return ok;
}

}  // namespace Zun
