#pragma once
// Texture-stage arguments (Zun::TexArg, Zun::TextureArgs): what one texture
// stage combines and how. The numbers are the engine's own enumeration
// values; the stand-in keeps them exactly as given and only compares them.

#include <cstdint>

namespace Zun {

using ModeType = uint32_t;
using DTexFuncType = uint32_t;

struct TexArg {
  uint8_t flag = 0;
  uint32_t first = 0;
  uint32_t second = 0;
  bool operator==(const TexArg&) const = default;
};

struct TextureArgs {
  int32_t stage = 0;
  uint32_t count = 0;
  ModeType mode = 0;
  DTexFuncType function = 0;
  TexArg args[4];

  TextureArgs() = default;
  TextureArgs(int32_t stageValue, uint32_t countValue, ModeType modeValue, DTexFuncType functionValue,
              const TexArg& a1, const TexArg& a2, const TexArg& a3, const TexArg& a4)
      : stage(stageValue), count(countValue), mode(modeValue), function(functionValue), args{a1, a2, a3, a4} {}
  bool operator==(const TextureArgs&) const = default;
};

}  // namespace Zun
