/*
 * Acts as a display that draws nothing: state changes and draws become text lines passed to
 * Record, and some setters also keep the latest value in members. A profile sets the capabilities,
 * the stage count and whether the shader managers exist. Buffers are objects in memory, filled by
 * copy calls that check the size before touching the old contents. Fault bits make creation and
 * copying fail on request. A mutex-guarded set of live displays lets a texture stage state be
 * handed back after its maker has gone.
 */
#include "platform/zun/rendersystem/Display.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/ShaderPrograms.h"
#include "platform/zun/rendersystem/StaticBuffer.h"
#include "platform/zun/rendersystem/VertexType.h"

namespace Zun {

// Values are parted by single spaces and printed with %g, which keeps six significant digits: 1
// and 0.5 give "1 0.5". A zero count gives empty text without reading values.
std::string FormatFloats(const float* values, uint32_t count) {
  std::string text;
  char buffer[32];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(buffer, sizeof buffer, "%s%g", i ? " " : "", static_cast<double>(values[i]));
    text += buffer;
  }
  return text;
}

namespace {

// Displays alive now, for hand-backs that may come after their display.
std::mutex g_liveLock;
std::set<const Display*> g_live;

}  // namespace

Display::Display() {
  // Both shader managers exist from construction, before a profile is chosen.
  SetProgrammable(true);
  std::lock_guard<std::mutex> hold(g_liveLock);
  g_live.insert(this);
}

Display::~Display() {
  // The display leaves the set before its members are destroyed, so a state handed back from then
  // on is deleted directly.
  std::lock_guard<std::mutex> hold(g_liveLock);
  g_live.erase(this);
}

void Display::HandBackTextureStageState(Display* maker, TextureStageState* state) {
  if (!state) return;
  bool alive = false;
  if (maker) {
    std::lock_guard<std::mutex> hold(g_liveLock);
    // The maker is looked up by address only and not dereferenced until it is found, since it may
    // already be destroyed. A live maker must do the release itself to keep its count of live
    // states right.
    alive = g_live.count(maker) != 0;
  }
  if (alive) maker->ReleaseTextureStageState(state);
  else delete state;
}

void Display::UseHardwareProfile() {
  // Replaces the whole set, so capabilities added earlier through SetCapability are dropped.
  m_capabilities = {kCapabilityBumpCombiners, kCapabilityVertexPrograms, kCapabilityHardwareSkinning};
  m_textureStages = 4;
  m_streamBuffering = true;
  SetProgrammable(true);
}

void Display::UseNullProfile() {
  m_capabilities.clear();
  m_textureStages = 1;
  m_streamBuffering = false;
  SetProgrammable(false);
}

// Turning this on twice keeps the existing managers, so pointers to them stay valid. Turning it
// off destroys them, and turning it on again makes new ones.
void Display::SetProgrammable(bool programmable) {
  if (programmable) {
    if (!m_vertexPrograms) m_vertexPrograms = std::make_unique<VertexProgramManager>(this);
    if (!m_combiners) m_combiners = std::make_unique<TextureCombinerManager>(this);
  } else {
    m_vertexPrograms.reset();
    m_combiners.reset();
  }
}

namespace {

// Declared apart from the definition to carry the format attribute, which lets the compiler check
// the arguments against the format string.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Printed(const char* format, ...) {
  // Text beyond 159 characters is cut, so callers build long lines by appending short printed
  // pieces.
  char buffer[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

void Display::RegisterVertexType(const VertexType* type) {
  if (!type) return;
  std::string line = Printed("RegisterVertexType %u streams %u items", type->GetCode(), type->GetNumDeclaredStreams());
  // A negative stream marks an alias: type 5 standing for type 2 adds " 5=2", while type 5 on
  // stream 0 adds " 0:5".
  for (const VertexType::ItemDeclaration& item : type->GetDeclaredItems())
    line += item.stream < 0 ? Printed(" %u=%u", item.type, item.aliasOf) : Printed(" %d:%u", item.stream, item.type);
  Record(std::move(line));
}

void Display::SetAlphaBlend(bool on) {
  m_alphaBlend = on;
  Record(on ? "AlphaBlend on" : "AlphaBlend off");
}

void Display::SetBlendFunction(uint32_t source, uint32_t dest) {
  m_blendSource = source;
  m_blendDest = dest;
  Record(Printed("BlendFunction %u %u", source, dest));
}

void Display::SetAlphaTest(bool on) {
  m_alphaTest = on;
  Record(on ? "AlphaTest on" : "AlphaTest off");
}

void Display::SetDepthWrite(bool on) {
  m_depthWrite = on;
  Record(on ? "DepthWrite on" : "DepthWrite off");
}

void Display::SetFogMode(uint32_t mode) {
  m_fogMode = mode;
  Record(Printed("FogMode %u", mode));
}

void Display::SetTexture(uint32_t stage, const void* texture) {
  // A stage out of range still gets its line in the record but is not stored.
  if (stage < kMaxStages) m_bound[stage] = texture;
  Record(Printed("Texture %u %s", stage, texture ? "set" : "none"));
}

void Display::SetTextureMatrix(uint32_t stage, const float* matrix16) {
  std::string line = Printed("TextureMatrix %u ", stage);
  line.append(matrix16 ? FormatFloats(matrix16, 16) : std::string("none"));
  Record(std::move(line));
}

void Display::SetTextureStageOff(uint32_t stage) { Record(Printed("StageOff %u", stage)); }

void Display::SetTextureStageConstant(uint32_t stage, const float rgba[4]) {
  Record(Printed("StageConstant %u ", stage) + FormatFloats(rgba, 4));
}

void Display::SetTextureCoordGen(uint32_t stage, uint32_t mode, uint32_t index) {
  Record(Printed("TexCoordGen %u %u %u", stage, mode, index));
}

void Display::SetCullMode(uint32_t mode) {
  m_cullMode = mode;
  Record(Printed("CullMode %u", mode));
}

void Display::SetColorMaterialMode(uint32_t mode) {
  m_colorMaterialMode = mode;
  Record(Printed("ColorMaterial %u", mode));
}

void Display::SetAmbientColor(const float rgba[4]) {
  for (int i = 0; i < 4; ++i) m_ambient[i] = rgba[i];
  Record("Ambient " + FormatFloats(rgba, 4));
}

void Display::SetWorldTransform(const float* matrix16) {
  Record(matrix16 ? "WorldTransform " + FormatFloats(matrix16, 16) : std::string("WorldTransform none"));
}

TextureStageState* Display::CreateTextureStageState(uint32_t stage, const TextureArgs& colour,
                                                    const TextureArgs& alpha) {
  // Checked before counting, so a refused creation leaves the live count unchanged.
  if (m_faults & kFailCreateStageState) return nullptr;
  ++m_liveStageStates;
  return new TextureStageState{stage, colour, alpha};
}

// Takes one off the count that CreateTextureStageState raised, so a state must come back to the
// display that made it, and only once.
void Display::ReleaseTextureStageState(TextureStageState* state) {
  if (!state) return;
  --m_liveStageStates;
  delete state;
}

void Display::ApplyTextureStageState(uint32_t stage, const TextureStageState* state) {
  Record(Printed(state ? "ApplyStageState %u" : "ApplyStageState %u none", stage));
}

void Display::ResetTextureStageState(uint32_t stage) { Record(Printed("ResetStageState %u", stage)); }

void Display::DrawChunk(const GeometryChunk* chunk, int pass) {
  Record(Printed("DrawChunk %u pass %d", chunk ? chunk->GetNumIndices() : 0u, pass));
}

void Display::DrawPrimitives(const GeometryChunk*, uint32_t indexCount, const uint16_t* indices,
                             uint32_t primitiveCount, uint32_t primitiveType, int pass) {
  std::string line = Printed("DrawPrimitives type %u count %u indices", primitiveType, primitiveCount);
  // The list length comes from indexCount, while primitiveCount is only printed. Null indices
  // leave the list empty.
  for (uint32_t i = 0; indices && i < indexCount; ++i) line.append(Printed(" %u", unsigned{indices[i]}));
  line.append(Printed(" pass %d", pass));
  Record(std::move(line));
}

void Display::SetCapability(uint32_t capability, bool present) {
  if (present) m_capabilities.insert(capability);
  else m_capabilities.erase(capability);
}

void Display::ConvertColorArray(const uint32_t* source, uint32_t* dest, uint32_t count) const {
  // Colours keep their layout here, so converting is a plain copy. memmove allows the arrays to
  // overlap, and converting in place needs no work.
  if (source && dest && count && source != dest) std::memmove(dest, source, sizeof(uint32_t) * count);
}

StaticVertexBuffer* Display::CreateStaticVertexBuffer(const VertexType* type, uint32_t vertexCount) {
  if ((m_faults & kFailCreateVertexBuffer) || !type) return nullptr;
  ++m_vertexBuffers;
  return new StaticVertexBuffer(type, vertexCount);
}

StaticIndexBuffer* Display::CreateStaticIndexBuffer(uint32_t indexCount) {
  if (m_faults & kFailCreateIndexBuffer) return nullptr;
  ++m_indexBuffers;
  return new StaticIndexBuffer(indexCount);
}

bool Display::CopyVertexData(StaticVertexBuffer* buffer, const void* data, uint32_t bytes) {
  if ((m_faults & kFailCopyVertexData) || !buffer || (bytes && !data)) return false;
  // Multiplied in 64 bits so that a large vertex count cannot wrap round and make the room look
  // small. With 100 vertices of stride 32 the room is 3200 bytes, and 3201 are refused.
  const uint64_t room = uint64_t{buffer->m_vertexCount} * buffer->m_type->GetStride(0);
  if (bytes > room) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The upload replaces everything held before, so a shorter one leaves no old tail. Zero bytes
  // empty the buffer and still count as an upload.
  buffer->m_contents.assign(p, p + bytes);
  ++buffer->m_uploads;
  return true;
}

bool Display::CopyIndexData(StaticIndexBuffer* buffer, const uint16_t* indices, uint32_t count) {
  if ((m_faults & kFailCopyIndexData) || !buffer || (count && !indices)) return false;
  // The limit is in indices, not bytes: a buffer made for 6 refuses 7 and keeps its contents and
  // upload count.
  if (count > buffer->m_indexCount) return false;
  buffer->m_contents.assign(indices, indices + count);
  ++buffer->m_uploads;
  return true;
}

}  // namespace Zun
