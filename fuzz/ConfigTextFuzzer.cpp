// Parses fuzzed bytes as configuration text, reads the tree as a text mesh,
// and checks that a successful parse writes back to text that parses to the
// same canonical text.

#include <cstdint>
#include <string>

#include "platform/zun/render3d/GeometryConfigData.h"
#include "platform/zun/standard/ConfigParser.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Zun::ConfigParser parser;
  const int result = parser.Parse(reinterpret_cast<const char*>(data), size);
  Check(result >= Zun::ConfigParser::kOk && result <= Zun::ConfigParser::kBadVersion);
  if (result != Zun::ConfigParser::kOk) {
    Check(parser.GetRoot() == nullptr);
    return 0;
  }
  const Zun::ConfigData& root = *parser.GetRoot();
  Zun::GeometryConfigData mesh;
  if (mesh.LoadConfigData(root)) {
    for (uint32_t c = 0; c < mesh.GetNumChunks(); ++c) {
      std::string positions(size_t{mesh.GetChunkVertexCount(c)} * 12, '\0');
      mesh.CopyChunkPositions(c, positions.data(), 12);
      std::u16string indices(mesh.GetChunkIndexCount(c), u'\0');
      mesh.CopyChunkIndices(c, reinterpret_cast<uint16_t*>(indices.data()));
      for (uint16_t index : indices) Check(index < mesh.GetChunkVertexCount(c));
    }
  }

  Zun::String text;
  Zun::ConfigParser::Write(root, text);
  // Values holding a line feed cannot come out of a parse, so the canonical
  // text always parses again, to the same text.
  Zun::ConfigParser again;
  Check(again.Parse(text.c_str(), text.Length()) == Zun::ConfigParser::kOk);
  Zun::String second;
  Zun::ConfigParser::Write(*again.GetRoot(), second);
  Check(second.Length() == text.Length() && std::string(second.c_str()) == text.c_str());
  return 0;
}
