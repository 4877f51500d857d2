// A child process that talks back through a pipe: the parent starts a program, reads the lines the
// child writes to its descriptor 3, and may kill it at any moment (tests use it to crash a writer).
#pragma once

#include <string>
#include <vector>

namespace halvo {

class TChildProcess {
 public:
  // Starts arguments[0] with arguments (arguments[0] is also the program name) and the parent's
  // environment plus the "NAME=value" entries of environment. Raises Exception when it cannot start.
  TChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment);
  // Kills a child still running and waits for it.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The next line written by the child (without the line end). False when the child closed its end
  // (it ended) or timeout_ms passed without a whole line.
  bool ReadLine(std::string& line, int timeout_ms);
  // Sends SIGKILL; the child gets no chance to do anything more.
  void Kill();
  // Waits for the child to end: its exit status, or 128 + the signal that ended it.
  int Wait();

  // The path of the running program.
  static std::string SelfExecutable();

 private:
  int pid_ = -1;
  int pipe_ = -1;
  std::string buffer_;
  bool ended_ = false;
  int status_ = 0;
};

// The child's side: writes text to descriptor 3 (the parent's pipe) in one write.
void WriteToParentPipe(const std::string& text);

}  // namespace halvo
