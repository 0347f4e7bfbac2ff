#pragma once
// Another user of the machine, for tests of what one user can reach of
// another's installation: a forked child that gives up the superuser's
// rights for an id no account needs to have (nobody's), with no groups.

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace e2e {

inline constexpr uid_t kAnotherUser = 65534;

// Whether this process can become another user (only the superuser can).
inline bool CanBecomeAnotherUser() { return geteuid() == 0; }

// Runs task as that user in a forked child and returns the text it gave
// back; "<not another user>" when the child could not change its user,
// "<died>" when it ended without an answer.
inline std::string AsAnotherUser(const std::function<std::string()>& task) {
  int channel[2];
  if (pipe(channel) != 0) return "<no pipe>";
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    signal(SIGPIPE, SIG_IGN);
    std::string answer = "<not another user>";
    if (setgroups(0, nullptr) == 0 && setgid(kAnotherUser) == 0 && setuid(kAnotherUser) == 0 &&
        geteuid() == kAnotherUser)
      answer = task();
    for (size_t done = 0; done < answer.size();) {
      const ssize_t n = write(channel[1], answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string answer;
  char buffer[512];
  ssize_t n;
  while ((n = read(channel[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return child > 0 && !answer.empty() ? answer : "<died>";
}

}  // namespace e2e
