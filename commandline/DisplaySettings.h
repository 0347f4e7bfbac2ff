#pragma once
// The simulator's display settings and their file "Korvex.cfg" in the
// installation folder, and the launch options they give.
//
// File (little-endian): u32 magic 0x2B746B3E 0x0A80C2BE 0x168401F7
// 0x01D1EE3C | u32 version (written 3) | the 15 fields of DisplaySettings
// in order, 4 bytes each (f32 for vertexOffset and physicalScreenRatio).
// Older files: no magic at all is version 0, which stops after
// physicalScreenRatio; version 1 has one further u32 after
// groundPolygonOffset; versions 1 and 2 store a multisample that is not used
// (4 is taken instead).

#include <cstdint>
#include <string>

namespace Zun {
class FilePath;
}

struct DisplaySettings {
  uint32_t width = 1024;
  uint32_t colourBits = 32;
  uint32_t verticalSyncMode = 0;   // 1 on, 2 every second frame, else off
  uint32_t refreshRateChoice = 0;  // 0..6: 60, 70, 72, 75, 80, 85, 100 Hz; above: the display's own
  uint32_t stencilEnabled = 1;
  uint32_t renderer = 1;  // 0 DirectX9, else OpenGL
  uint32_t noHardwareTransform = 0;
  uint32_t groundPolygonOffset = 0;
  uint32_t reserved = 0;  // stored, never read for an option
  uint32_t offsetVerticesEnabled = 0;
  float vertexOffset = 0.5f;
  uint32_t height = 768;
  uint32_t fullScreen = 1;
  float physicalScreenRatio = 0.0f;
  uint32_t multisample = 4;
};

constexpr uint32_t kDisplaySettingsVersion = 3;

void InitDisplaySettings(DisplaySettings& settings);
// Reads installationFolder/"Korvex.cfg" over settings. False, with settings
// unchanged, when the file cannot be opened or is cut short; a version of 4
// or more is not understood: settings stay as they are, and the result is
// true.
bool ReadDisplaySettings(const Zun::FilePath& installationFolder, DisplaySettings& settings);
// Writes version 3 with every field (through a temporary file, so the old
// file stays whole when writing fails).
bool WriteDisplaySettings(const Zun::FilePath& installationFolder, const DisplaySettings& settings);
// The simulator's command-line options, each with its leading blank, in the
// order width, height, colour bits, screen mode, screen ratio, multisample,
// renderer, stencil, hardware transform, ground offset, vertical sync,
// refresh rate, vertex offset.
std::string BuildSimulatorOptions(const DisplaySettings& settings);
