#pragma once
// A temporary installation root with copies of the built programs, for
// running the tool as a user does. The daemon the tool starts in it on
// demand is ended, and its rendezvous removed, when the root goes.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zun/testkit/TempFolder.h"
#include "tests/support/ProcessRunner.h"

class InstallationRoot {
 public:
  // withDaemon: copy KadDaemon too. tool: the program copied as
  // bin/KorvexUtil (the built one when empty).
  // folder: where the root is laid out, an absolute path that does not
  // exist yet (a fresh temporary folder when empty). The caller removes it.
  explicit InstallationRoot(bool withDaemon = true, const std::string& tool = "", const std::string& folder = "");
  ~InstallationRoot();

  std::string Path() const { return m_root; }
  std::string Join(const std::string& relative) const { return m_root + "/" + relative; }
  bool WriteFile(const std::string& relative, const std::string& bytes) const;
  // The file's bytes, or "" when it cannot be read.
  std::string ReadFile(const std::string& relative) const;

  // Runs bin/KorvexUtil (or another program of bin/) with the arguments.
  ProcessResult Run(const std::vector<std::string>& args, const ProcessOptions& options = {},
                    const std::string& program = "KorvexUtil") const;
  // Starts the daemon as the tool would and waits until it serves; its
  // process id, 0 on failure.
  unsigned StartDaemon(const std::string& parameters = "");
  // The process id of the daemon serving this root, 0 when none.
  unsigned DaemonProcess() const;
  // The port the daemon of this root publishes, 0 when none.
  uint16_t DaemonPort() const;
  std::string DatabasePath() const { return Join("UserData/assets.tdx"); }

  // Ends the daemon of this root, if one runs (the destructor does too).
  void EndDaemon() const;

 private:
  ZunTest::ScopedTempFolder m_temp;
  std::string m_root;
};
