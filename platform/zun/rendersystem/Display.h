#pragma once
// The display (Zun::Display). Nothing is drawn on this system: the display
// answers the queries the program makes, keeps the buffers made on it and
// counts the calls, and a test may make any of its buffer operations fail.
//
// Drawing is recorded: every state change, texture bound per stage, stage
// state applied, program bound or constant set, and every draw is one line
// of text in the call log, in call order, so a test can read what a
// material or a cache did. The states themselves are kept too, so code
// that saves and restores them reads back what it set.
//
// Two profiles (UseHardwareProfile / UseNullProfile): the headless display
// answers as a hardware display would (programmable stages, four texture
// stages, the capabilities the program asks for); the null display answers
// no to every capability, has one texture stage and no program managers.
// A display made directly answers no to every capability until told (or
// given a profile), with four stages and program managers.
//
// Vertex colours are kept as 0xAARRGGBB, so ConvertColorArray copies.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/zun/rendersystem/TextureArgs.h"

namespace Zun {

class GeometryChunk;
class StaticIndexBuffer;
class StaticVertexBuffer;
class TextureCombinerManager;
class VertexProgramManager;
class VertexType;
class ViewPort;

// "x y z w" with each float printed as %g: the call log's form of a vector.
std::string FormatFloats(const float* values, uint32_t count);

// A texture-stage state made by the display from two stage argument sets.
struct TextureStageState {
  uint32_t stage;
  TextureArgs colour;
  TextureArgs alpha;
};

class Display {
 public:
  // Operations a test can make fail.
  enum Fault : uint32_t {
    kFailCreateVertexBuffer = 1,
    kFailCreateIndexBuffer = 2,
    kFailCopyVertexData = 4,
    kFailCopyIndexData = 8,
    kFailCreateStageState = 16,
  };

  // Stages whose bound texture the display keeps.
  static constexpr uint32_t kMaxStages = 8;

  // Capabilities the program asks a display about.
  static constexpr uint32_t kCapabilityBumpCombiners = 17;
  static constexpr uint32_t kCapabilityVertexPrograms = 21;
  static constexpr uint32_t kCapabilityHardwareSkinning = 29;

  Display();
  virtual ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Capability query: the answers are set, all false until then.
  bool GetCapability(uint32_t capability) const { return m_capabilities.count(capability) != 0; }
  void SetCapability(uint32_t capability, bool present);

  // The frame being drawn; advanced by whoever drives the display.
  uint32_t GetCurrentFrame() const { return m_frame; }
  void SetCurrentFrame(uint32_t frame) { m_frame = frame; }

  // File colours (0xAARRGGBB) into the display's vertex colours.
  void ConvertColorArray(const uint32_t* source, uint32_t* dest, uint32_t count) const;

  // New buffers with one reference for the caller; null on an injected fault.
  StaticVertexBuffer* CreateStaticVertexBuffer(const VertexType* type, uint32_t vertexCount);
  StaticIndexBuffer* CreateStaticIndexBuffer(uint32_t indexCount);
  // Device copies into a buffer; false on an injected fault or when the
  // data is larger than the buffer (nothing is copied then).
  bool CopyVertexData(StaticVertexBuffer* buffer, const void* data, uint32_t bytes);
  bool CopyIndexData(StaticIndexBuffer* buffer, const uint16_t* indices, uint32_t count);

  // Makes a view port the target of the next draws; recorded.
  void PrepareViewPort(ViewPort* viewPort) {
    m_viewPort = viewPort;
    ++m_viewPortPreparations;
  }
  ViewPort* GetPreparedViewPort() const { return m_viewPort; }
  uint32_t ViewPortPreparations() const { return m_viewPortPreparations; }

  // --- profiles ---
  void UseHardwareProfile();
  void UseNullProfile();

  uint32_t GetNumTextureStages() const { return m_textureStages; }
  // A material's own vertex layout, declared to the display before its
  // chunks are drawn; recorded with its streams and items.
  void RegisterVertexType(const VertexType* type);
  // Whether the display keeps a chunk's second vertex stream in a buffer of
  // its own (the hardware profile does).
  bool GetStreamBuffering() const { return m_streamBuffering; }
  void SetStreamBuffering(bool on) { m_streamBuffering = on; }
  void SetNumTextureStages(uint32_t count) { m_textureStages = count; }
  // Null on a display without programmable stages.
  VertexProgramManager* GetVertexProgramManager() const { return m_vertexPrograms.get(); }
  TextureCombinerManager* GetTextureCombinerManager() const { return m_combiners.get(); }
  void SetProgrammable(bool programmable);

  // --- recorded states ---
  void SetAlphaBlend(bool on);
  bool GetAlphaBlend() const { return m_alphaBlend; }
  void SetBlendFunction(uint32_t source, uint32_t dest);
  void GetBlendFunction(uint32_t& source, uint32_t& dest) const { source = m_blendSource, dest = m_blendDest; }
  void SetAlphaTest(bool on);
  bool GetAlphaTest() const { return m_alphaTest; }
  void SetDepthWrite(bool on);
  bool GetDepthWrite() const { return m_depthWrite; }
  void SetFogMode(uint32_t mode);
  uint32_t GetFogMode() const { return m_fogMode; }
  // Binds a texture (any object standing for one; null: none) to a stage.
  void SetTexture(uint32_t stage, const void* texture);
  // What a stage was last bound to (null when none or out of range).
  const void* GetBoundTexture(uint32_t stage) const { return stage < kMaxStages ? m_bound[stage] : nullptr; }
  void SetTextureMatrix(uint32_t stage, const float* matrix16);
  void SetTextureStageOff(uint32_t stage);
  // Constant colour of a stage's combining arguments.
  void SetTextureStageConstant(uint32_t stage, const float rgba[4]);
  void SetTextureCoordGen(uint32_t stage, uint32_t mode, uint32_t index);
  void SetCullMode(uint32_t mode);
  uint32_t GetCullMode() const { return m_cullMode; }
  void SetColorMaterialMode(uint32_t mode);
  uint32_t GetColorMaterialMode() const { return m_colorMaterialMode; }
  // The ambient colour of the current lighting state (RGBA).
  void SetAmbientColor(const float rgba[4]);
  const float* GetAmbientColor() const { return m_ambient; }
  // The object-to-world transform of the next draws (16 floats, row-major).
  void SetWorldTransform(const float* matrix16);

  // Stage states: made from two argument sets, applied and reset by the
  // materials that own them, handed back with Release.
  // Null on an injected fault.
  TextureStageState* CreateTextureStageState(uint32_t stage, const TextureArgs& colour, const TextureArgs& alpha);
  void ReleaseTextureStageState(TextureStageState* state);
  // Hands a state back to the display that made it, or just frees it when
  // that display is gone (plug-ins may outlive the kernel's display).
  static void HandBackTextureStageState(Display* maker, TextureStageState* state);
  void ApplyTextureStageState(uint32_t stage, const TextureStageState* state);
  void ResetTextureStageState(uint32_t stage);
  uint32_t LiveTextureStageStates() const { return m_liveStageStates; }

  // --- recorded draws ---
  void DrawChunk(const GeometryChunk* chunk, int pass);
  void DrawPrimitives(const GeometryChunk* chunk, uint32_t indexCount, const uint16_t* indices,
                      uint32_t primitiveCount, uint32_t primitiveType, int pass);

  // --- the call log ---
  void Record(std::string line) { m_calls.push_back(std::move(line)); }
  const std::vector<std::string>& Calls() const { return m_calls; }
  void ClearCalls() { m_calls.clear(); }

  void SetFaults(uint32_t faults) { m_faults = faults; }
  uint32_t VertexBuffersCreated() const { return m_vertexBuffers; }
  uint32_t IndexBuffersCreated() const { return m_indexBuffers; }

 private:
  std::set<uint32_t> m_capabilities;
  uint32_t m_frame = 0;
  uint32_t m_faults = 0;
  uint32_t m_vertexBuffers = 0;
  uint32_t m_indexBuffers = 0;
  ViewPort* m_viewPort = nullptr;
  uint32_t m_viewPortPreparations = 0;
  bool m_streamBuffering = false;
  uint32_t m_textureStages = 4;
  std::unique_ptr<VertexProgramManager> m_vertexPrograms;
  std::unique_ptr<TextureCombinerManager> m_combiners;
  bool m_alphaBlend = false;
  uint32_t m_blendSource = 1;
  uint32_t m_blendDest = 0;
  bool m_alphaTest = false;
  bool m_depthWrite = true;
  uint32_t m_fogMode = 0;
  uint32_t m_cullMode = 1;
  uint32_t m_colorMaterialMode = 0;
  float m_ambient[4] = {0, 0, 0, 1};
  const void* m_bound[kMaxStages] = {};
  uint32_t m_liveStageStates = 0;
  std::vector<std::string> m_calls;
};

}  // namespace Zun
