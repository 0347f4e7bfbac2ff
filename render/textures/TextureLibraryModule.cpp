// The module that links the texture library: one run of it over one image,
// reported through the job's callbacks (see TextureLibrary.h).

#include <nvtt/nvtt.h>

#include "render/textures/TextureLibrary.h"

namespace {

// Forwards nvtt's virtual calls to the job's plain function pointers, passing sink back so that
// the receiver finds its own state.
class Output : public nvtt::OutputHandler {
 public:
  explicit Output(const KorvexTextureLibraryJob& job) : m_job(job) {}
  void beginImage(int size, int width, int height, int depth, int face, int mipLevel) override {
    m_job.beginImage(m_job.sink, size, width, height, depth, face, mipLevel);
  }
  bool writeData(const void* data, int size) override { return m_job.writeData(m_job.sink, data, size); }

 private:
  // Held by reference: the job must outlive the handler, which it does because handlers exist only
  // during one run.
  const KorvexTextureLibraryJob& m_job;
};

class Errors : public nvtt::ErrorHandler {
 public:
  explicit Errors(const KorvexTextureLibraryJob& job) : m_job(job) {}
  void error(nvtt::Error e) override { m_job.error(m_job.sink, static_cast<int>(e)); }

 private:
  const KorvexTextureLibraryJob& m_job;
};

}  // namespace

// C linkage keeps the name unmangled and the visibility exports it, so that it can be looked up by
// name. The levels arrive through the callbacks while process runs, before this returns.
extern "C" __attribute__((visibility("default"))) bool KorvexTextureLibraryRun(const KorvexTextureLibraryJob* job) {
  nvtt::Compressor compressor;
  nvtt::InputOptions input;
  nvtt::OutputOptions output;
  nvtt::CompressionOptions compression;
  Output handler(*job);
  Errors errors(*job);
  // The -1 sets no limit on the number of levels.
  input.setMipmapGeneration(job->mips != 0, -1);
  if (job->normalMap) input.setNormalMap(true);
  input.setWrapMode(job->wrap ? nvtt::WrapMode_Repeat : nvtt::WrapMode_Clamp);
  compressor.enableCudaAcceleration(job->accelerate != 0);
  compression.setFormat(static_cast<nvtt::Format>(job->format));
  compression.setQuality(nvtt::Quality_Production);
  input.setTextureLayout(nvtt::TextureType_2D, job->width, job->height, 1);
  // The layout must be set before the pixels, as it fixes the dimensions that face 0, level 0 is
  // stored under.
  input.setMipmapData(job->pixels, job->width, job->height, 1, 0, 0);
  input.setMipmapFilter(static_cast<nvtt::MipmapFilter>(job->mipFilter));
  output.setOutputHandler(&handler);
  output.setErrorHandler(&errors);
  // With a header, its bytes would also come through writeData, where the receiver expects level
  // bytes alone.
  output.setOutputHeader(false);
  return compressor.process(input, compression, output);
}

extern "C" __attribute__((visibility("default"))) const char* KorvexTextureLibraryErrorText(int code) {
  return nvtt::errorString(static_cast<nvtt::Error>(code));
}
