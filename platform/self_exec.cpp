/*
 * Builds a null-terminated argv that borrows the storage of the argument strings, then calls
 * execv; reaching the return means that call failed.
 */
#include "platform/self_exec.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvo {

std::string ExecSelf(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return std::string("cannot start the program again: ") + std::strerror(errno);
}

}  // namespace halvo
