#pragma once
// Starting and ending other processes of the installation: the daemon and
// copies of this tool.

#include <cstdint>
#include <string>

enum : uint32_t {
  kLaunchMinimised = 1,  // minimised without activation: a plain start here (no windows)
  kLaunchHidden = 2,     // hidden: a new session, stdio on /dev/null
};

// Starts program with parameters (split as a batch line is: blanks
// separate, double quotes group; slashes stay as they are, since paths here
// use '/') in workingFolder (empty: the current one).
// Hidden starts get a session of their own, so the child outlives this
// process and gets no terminal signals. Returns the child's process id, 0
// on failure (also for an empty program).
uint32_t LaunchProcess(const std::string& program, const std::string& parameters, const std::string& workingFolder,
                       uint32_t showFlags);

// Ends every other process whose executable is executablePath (compared
// normalised and ignoring case). Each match gets up to waitMilliseconds
// (polled every 200 ms; any value, the last step may be shorter) to end by
// itself; one that is still running then is logged ("Terminating process
// with ID %d") and ended: asked with SIGTERM, killed when it has not gone
// within a second. A wait of 0 ends nothing.
void KillProcessesByExecutable(const std::string& executablePath, uint32_t waitMilliseconds);

// Operations of the launcher family that no command uses.

// Registering the product's URL protocol is a Windows registry feature with
// no counterpart here: always false.
bool RegisterUrlProtocol(const std::string& programPath);
// This process at the lowest scheduling priority (nice 19).
void SetIdlePriority();
// Starts bin/Ledgerwick (the content manager) of the installation; false
// when it cannot be started.
bool LaunchLedgerwick(const std::string& installationFolder);
// Starts bin/korvex (the simulator) of the installation with the options
// of its display settings (defaults, then "Korvex.cfg" when readable).
void LaunchSimulator(const std::string& installationFolder);
