#pragma once
// The seam between the texture conversion task and the texture resources
// that do the compression. The resources sit above the task's library and
// implement these two classes; start-up plugs them in (SetTextureCompressor
// in tasks/TextureConvertTask.h). Header only, so the texture layer needs
// nothing of the tool's top library to implement it.

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

namespace Zun {
class Options;
}

// A loaded texture description, ready to decode its images and compress. Each conversion has its
// own, and one may compress on a worker while others compress on other
// workers.
class TextureConversionResource {
 public:
  virtual ~TextureConversionResource() = default;
  // Decodes the images the description names, on the worker that then
  // compresses them, so the images of a conversion exist only while it
  // compresses. false with failure and reason as for Load.
  virtual bool LoadImages(Zun::String& failure, Zun::String& reason) {
    (void)failure;
    (void)reason;
    return true;
  }
  // After LoadImages: a warning about the images to report (a size the
  // validator refuses), or empty.
  virtual Zun::String SizeWarning() const { return Zun::String(); }
  // Compresses the texture and writes it to output, once. flag: the negated
  // answer of request 181. note may receive a text to report as a note.
  virtual bool CompressAndSave(const Zun::FilePath& output, bool flag, Zun::String& note) = 0;
  // Why the last CompressAndSave failed (empty when it did not say): this
  // conversion's own text, never another's.
  virtual Zun::String GetLastError() const { return Zun::String(); }
};

class TextureCompressor {
 public:
  virtual ~TextureCompressor() = default;
  // Loads the description at path (relative to location; a null location:
  // path as it is) with the options, which the compressor copies if it keeps
  // them. name: the description's own name, which the reasons give (path is
  // its conversion name, gone again when the user reads them). On failure
  // null; failure holds the message (an interface-text key "$kadtexture_…"
  // or a text, either of which may use $(FILE_NAME) and $(ARCHIVE)), and
  // reason what went wrong underneath, when known.
  virtual TextureConversionResource* Load(const Zun::PString& location, const Zun::FilePath& path,
                                          const Zun::FilePath& name, const Zun::Options& options,
                                          Zun::String& failure, Zun::String& reason) = 0;
};
