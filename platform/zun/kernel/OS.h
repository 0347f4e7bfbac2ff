#pragma once
// The engine's operating-system object (Zun::OS): the application's name and
// its option set, and the choice of renderer the rest of the engine starts
// with. There is no window system here: "-hidewindow" is the only way the
// engine runs, and the renderers this build knows are the headless
// recording one ("-render=OpenGL") and the null one ("-NullRender").

#include <cstdint>

#include "platform/zun/standard/Options.h"
#include "platform/zun/standard/String.h"

namespace Zun {

class OS {
 public:
  // The window arguments stand for the original's instance and window
  // handles; only null is meaningful here.
  OS(const char* applicationName, const char* optionText, void* instance, void* window);
  virtual ~OS();
  OS(const OS&) = delete;
  OS& operator=(const OS&) = delete;

  // The program-wide OS while one exists (the first made).
  static OS* Instance();

  const char* GetApplicationName() const { return m_name.c_str(); }
  Options& GetOptions() { return m_options; }
  const Options& GetOptions() const { return m_options; }

  // Starts the OS layer. Fails when the options ask for a renderer this
  // build does not have, unless "-NullRender" is also given; also fails
  // while a test has faults pending (each failed call uses one up).
  bool Init();
  bool IsInitialised() const { return m_initialised; }
  // Whether the options choose the null renderer.
  bool UsesNullRenderer() const;

  // The next `count` calls of Init fail (tests).
  static void SetInitFaultsForTesting(uint32_t count);

 private:
  String m_name;
  Options m_options;
  bool m_initialised = false;
};

}  // namespace Zun
