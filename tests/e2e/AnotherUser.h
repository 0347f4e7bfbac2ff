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

// In a forked child: gives up the superuser's rights for that user's.
inline bool BecomeAnotherUser() {
  return setgroups(0, nullptr) == 0 && setgid(kAnotherUser) == 0 && setuid(kAnotherUser) == 0 &&
         geteuid() == kAnotherUser;
}

inline void WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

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
    if (BecomeAnotherUser()) answer = task();
    WriteAll(channel[1], answer);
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

// Another user's work that goes on while the test does its own: task runs
// as that user in a forked child, tells the test it is ready by a line on
// ready (a port, say), and goes on until stop becomes readable (the test
// has called Finish); what it returns is Finish's answer.
class AnotherUserAtWork {
 public:
  explicit AnotherUserAtWork(const std::function<std::string(int ready, int stop)>& task) {
    int answer[2], stop[2];
    if (pipe(answer) != 0 || pipe(stop) != 0) return;
    m_child = fork();
    if (m_child == 0) {
      close(answer[0]);
      close(stop[1]);
      signal(SIGPIPE, SIG_IGN);
      WriteAll(answer[1], BecomeAnotherUser() ? task(answer[1], stop[0]) : "<not another user>\n");
      _exit(0);
    }
    close(answer[1]);
    close(stop[0]);
    m_answer = answer[0];
    m_stop = stop[1];
  }
  ~AnotherUserAtWork() { Finish(); }
  AnotherUserAtWork(const AnotherUserAtWork&) = delete;
  AnotherUserAtWork& operator=(const AnotherUserAtWork&) = delete;

  // The task's ready line (without its end), "" when it ended first.
  std::string Ready() {
    std::string line;
    char c;
    while (m_answer >= 0 && read(m_answer, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Tells the task to stop and returns what it answered.
  std::string Finish() {
    if (m_stop >= 0) close(m_stop);
    m_stop = -1;
    std::string text;
    char buffer[512];
    ssize_t n;
    while (m_answer >= 0 && (n = read(m_answer, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    if (m_answer >= 0) close(m_answer);
    m_answer = -1;
    if (m_child > 0) {
      int status = 0;
      waitpid(m_child, &status, 0);
    }
    m_child = -1;
    return text;
  }
  pid_t Process() const { return m_child; }

 private:
  pid_t m_child = -1;
  int m_answer = -1;
  int m_stop = -1;
};

}  // namespace e2e
