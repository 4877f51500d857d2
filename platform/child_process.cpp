/*
 * Starts a program with posix_spawn and reads lines of text from it through a one-way pipe. The
 * constructor makes the pipe and hands its write end to the child as descriptor 3, where
 * WriteToParentPipe writes; ReadLine gathers the bytes in buffer_ and cuts lines from them. Wait
 * reaps the child once and records that in ended_ and status_, which Kill and the destructor rely
 * on.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/exception.h"

extern char** environ;

namespace halvo {

namespace {
constexpr int kChildPipe = 3;
}

TChildProcess::TChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  if (arguments.empty()) throw Exception("no program to start");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Exception(std::string("pipe: ") + std::strerror(errno));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> argv, envp;
  // The pointers in argv and envp refer to the strings of arguments and env, so neither vector may
  // change before posix_spawn returns.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so the child keeps its end as descriptor 3.
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildPipe);
  pid_t pid = 0;
  int error = ::posix_spawn(&pid, arguments[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (error != 0) {
    ::close(fds[0]);
    throw Exception("cannot start " + arguments[0] + ": " + std::strerror(error));
  }
  pid_ = pid;
  pipe_ = fds[0];
}

TChildProcess::~TChildProcess() {
  if (!ended_) {
    Kill();
    Wait();
  }
  if (pipe_ >= 0) ::close(pipe_);
}

bool TChildProcess::ReadLine(std::string& line, int timeout_ms) {
  // Fixed once, so that interrupted calls and partial lines do not stretch the total wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Lines already received are served first, even after the pipe has closed. A tail without a
    // line end stays in the buffer and is not returned.
    if (size_t end = buffer_.find('\n'); end != std::string::npos) {
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    if (pipe_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{pipe_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(pipe_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(pipe_);
      pipe_ = -1;
      continue;  // a last line may still be in the buffer
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void TChildProcess::Kill() {
  // Once Wait has reaped the child, the system may give its pid to another process, which must not
  // get the signal.
  if (!ended_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

int TChildProcess::Wait() {
  if (ended_) return status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      ended_ = true;
      status_ = -1;
      return status_;
    }
  }
  ended_ = true;
  // An exit with status 3 gives 3; a child ended by SIGKILL, signal 9, gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return status_;
}

std::string TChildProcess::SelfExecutable() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw Exception(std::string("cannot find the running program: ") + std::strerror(errno));
  return std::string(path, static_cast<size_t>(n));
}

void WriteToParentPipe(const std::string& text) {
  size_t done = 0;
  // A write may accept just part of the text, so the loop goes on from the first unsent byte.
  while (done < text.size()) {
    ssize_t n = ::write(kChildPipe, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Exception(std::string("cannot write to the parent: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

}  // namespace halvo
