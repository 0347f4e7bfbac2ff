/*
 * Starts a child with posix_spawn, after turning the options into file actions and attribute
 * flags. The first step that fails leaves its number in error, which keeps the later steps and the
 * spawn itself from running. Both posix_spawn objects are destroyed before the result is returned.
 */
#include "platform/os/SpawnProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace OSSupport {

int SpawnProcess(const std::string& program, char* const argv[], const SpawnOptions& options, pid_t& pid) {
  pid = 0;
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions)) return error;
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  int error = 0;
  // File actions run in the child before the program is loaded, so a relative program path is
  // looked up from this folder.
  if (!options.workingFolder.empty())
    error = posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
  for (int fd = 0; fd <= 2 && !error && options.quietStandardStreams; ++fd)
    error = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  short flags = 0;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  if (options.resetSignals && !error) {
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    if (options.signalsToDefault.empty()) {
      sigfillset(&defaults);
    } else {
      sigemptyset(&defaults);
      for (const int signal : options.signalsToDefault) sigaddset(&defaults, signal);
    }
    // A blocked or ignored signal would otherwise stay so in the new program, since both survive
    // exec.
    error = posix_spawnattr_setsigmask(&attributes, &none);
    if (!error) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  }
  // posix_spawn ignores the mask, the default set and the session request unless their flags are
  // set here.
  if (!error && flags) error = posix_spawnattr_setflags(&attributes, flags);
  pid_t child = 0;
  if (!error)
    error = posix_spawn(&child, program.c_str(), &actions, &attributes, argv,
                        options.environment ? options.environment : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!error) pid = child;
  return error;
}

}  // namespace OSSupport
