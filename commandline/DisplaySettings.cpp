/*
 * Loads and saves the display settings record and turns it into launch options for the simulator.
 * ForEachField fixes the field order once, and the reader and the writer both walk it, so the two
 * cannot drift apart; a field moved there changes the file layout. Reading first settles the
 * version, then fills a copy that replaces the caller's settings only when each expected field
 * arrived. Writing goes to a temporary file that takes the target's place only after its bytes are
 * flushed and made durable.
 */
#include "commandline/DisplaySettings.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "foundation/files/LogMessage.h"
#include "foundation/files/TFile.h"
#include "platform/os/DurableFiles.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/FilePath.h"

namespace {

constexpr uint32_t kMagic[4] = {0x2B746B3Eu, 0x0A80C2BEu, 0x168401F7u, 0x01D1EE3Cu};
constexpr int kFieldCount = 15;
// Version 0 ends at index 13, physicalScreenRatio, so multisample (index 14) keeps the value the
// caller passed in.
constexpr int kLastVersion0Field = 13;
constexpr int kVersion1ExtraAfter = 7;

// Each field of the record in file order: f receives (index, u32&) or
// (index, float&).
template <typename Settings, typename F>
void ForEachField(Settings& s, F&& f) {
  f(0, s.width);
  f(1, s.colourBits);
  f(2, s.verticalSyncMode);
  f(3, s.refreshRateChoice);
  f(4, s.stencilEnabled);
  f(5, s.renderer);
  f(6, s.noHardwareTransform);
  f(7, s.groundPolygonOffset);
  f(8, s.reserved);
  f(9, s.offsetVerticesEnabled);
  f(10, s.vertexOffset);
  f(11, s.height);
  f(12, s.fullScreen);
  f(13, s.physicalScreenRatio);
  f(14, s.multisample);
}
static_assert(kFieldCount == 15);

Zun::FilePath SettingsFile(const Zun::FilePath& installationFolder) {
  Zun::FilePath path(installationFolder);
  path.AddPath("Korvex.cfg");
  return path;
}

// The overloads let the generic lambdas below pick the 4-byte integer or float form from the
// field's own type.
bool ReadField(TStream& in, uint32_t& value) { return in.ReadU32(value, value); }
bool ReadField(TStream& in, float& value) { return in.ReadF32(value, value); }
void WriteField(TStream& out, uint32_t value) { out.WriteU32(value); }
void WriteField(TStream& out, float value) { out.WriteF32(value); }

}  // namespace

void InitDisplaySettings(DisplaySettings& settings) { settings = DisplaySettings(); }

bool ReadDisplaySettings(const Zun::FilePath& installationFolder, DisplaySettings& settings) {
  TFile file;
  if (!file.Open(SettingsFile(installationFolder), Zun::File::kRead)) return false;
  uint32_t version = 0;
  bool magic = true;
  for (const uint32_t word : kMagic) {
    uint32_t read = 0;
    if (!file.ReadU32(read) || read != word) magic = false;
  }
  if (magic) {
    file.ReadU32(version);
  } else {
    // Without the magic, the words just read were already fields, so reading restarts at byte 0 as
    // version 0. The error is cleared first because a very short file may have failed on those
    // words.
    file.ClearError();
    file.Rewind();
  }
  if (version > kDisplaySettingsVersion) return true;  // a newer layout: nothing of it is understood
  // Read into a copy, so a file cut short changes nothing.
  DisplaySettings read = settings;
  bool whole = true;
  ForEachField(read, [&](int index, auto& value) {
    if (version == 0 && index > kLastVersion0Field) return;
    // The read stands before "&& whole" so it still runs after an earlier failure. Version 0 takes
    // 14 words, version 1 takes 15 plus the unused one after index 7, and versions 2 and 3 take
    // 15.
    whole = ReadField(file, value) && whole;
    if (version == 1 && index == kVersion1ExtraAfter) {
      uint32_t unused = 0;
      whole = file.ReadU32(unused) && whole;
    }
  });
  if (!whole) {
    LogMessage("Display settings file %s is cut short; ignored", SettingsFile(installationFolder).c_str());
    return false;
  }
  // Older layouts stored a multisample setting of another meaning.
  if (version == 1 || version == 2) read.multisample = 4;
  settings = read;
  return true;
}

bool WriteDisplaySettings(const Zun::FilePath& installationFolder, const DisplaySettings& settings) {
  const Zun::FilePath target = SettingsFile(installationFolder);
  const Zun::FilePath temporary = Zun::File::SaveName(target);
  bool written = false;
  {
    TFile file;
    if (!file.Open(temporary, Zun::File::kCreate | Zun::File::kWrite)) return false;
    for (const uint32_t word : kMagic) file.WriteU32(word);
    file.WriteU32(kDisplaySettingsVersion);
    ForEachField(settings, [&](int, const auto& value) { WriteField(file, value); });
    // Flush hands over buffered bytes before the handle is made durable, and the block closes the
    // file before Replace, so the target is never swapped for a half-written one.
    Zun::File* engineFile = file.GetFile();
    written = file.Error() == TStream::kErrorNone && engineFile && engineFile->Flush() &&
              OSSupport::MakeFileDurable(engineFile->Handle());
  }
  if (written && Zun::File::Replace(temporary, target)) return true;
  Zun::File::Unlink(temporary);
  return false;
}

// The default settings give " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4
// -Render=OpenGL -Frequency=60".
std::string BuildSimulatorOptions(const DisplaySettings& s) {
  static const char* const kFrequencies[] = {"60", "70", "72", "75", "80", "85", "100"};
  std::string out;
  // Each formatted option has to fit in 63 characters, as snprintf cuts what is longer.
  char text[64];
  const auto add = [&](const char* format, auto... values) {
    std::snprintf(text, sizeof text, format, values...);
    out += text;
  };
  add(" -Width=%u", s.width);
  add(" -Height=%u", s.height);
  add(" -ColorBits=%u", s.colourBits);
  out += s.fullScreen ? " -fullscreen" : " -windowed";
  if (std::fabs(s.physicalScreenRatio) > 0.01f) add(" -PhysicalScreenRatio=%f", static_cast<double>(s.physicalScreenRatio));
  // Compared as signed, so a stored 0xFFFFFFFF counts as -1 and gives no option, just as 0 does.
  if (static_cast<int32_t>(s.multisample) > 0) add(" -multiSample=%d", static_cast<int>(s.multisample));
  add(" -Render=%s", s.renderer ? "OpenGL" : "DirectX9");
  if (s.stencilEnabled == 0) out += " -DisableStencil";
  if (s.noHardwareTransform) out += " -nohwtnl";
  if (s.groundPolygonOffset) out += " -groundpolyoffset";
  if (s.verticalSyncMode == 1) out += " -Vsync";
  if (s.verticalSyncMode == 2) out += " -Vsync=2";
  // The bound also guards the table index: choice 3 gives 75, while 7 or more adds nothing.
  if (s.refreshRateChoice < 7) out.append(" -Frequency=").append(kFrequencies[s.refreshRateChoice]);
  if (s.offsetVerticesEnabled) add(" -offsetvertices=%.1f", static_cast<double>(s.vertexOffset));
  return out;
}
