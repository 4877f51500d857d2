// The server's accounts, kept in a file of one line per account:
//
//   <user name>:<password hash>
//
// The hash is made by crypt(3) with yescrypt and a fresh random salt ("$y$..."). Empty lines and
// lines starting with "#" are ignored. A user name is 1 to 64 printable characters without ":"
// or spaces. Passwords themselves are never stored, logged or shown.
#pragma once

#include <map>
#include <string>

#include "platform/exception.h"

namespace halvo {

class EAccountError : public Exception {
 public:
  using Exception::Exception;
};

class TAccountFile {
 public:
  explicit TAccountFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  // Reads the file; a missing file holds no account. Raises EAccountError for a line that is not
  // an account, naming the file and the line number.
  void Load();
  bool Empty() const { return hashes_.empty(); }
  int Count() const { return static_cast<int>(hashes_.size()); }

  // True when user has an account and password is its password.
  bool Verify(const std::string& user, const std::string& password) const;
  // Gives user (new or not) a fresh hash of password and rewrites the file, readable by its owner
  // only. Raises EAccountError for a bad user name or when hashing or writing fails.
  void SetPassword(const std::string& user, const std::string& password);

  static bool ValidUserName(const std::string& user);

 private:
  void Save() const;

  std::string path_;
  std::map<std::string, std::string> hashes_;
};

}  // namespace halvo
