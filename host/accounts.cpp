/*
 * Keeps the accounts in memory as a map from user name to hash and checks a password by hashing it
 * again. Load fills the map; SetPassword changes one entry and writes the whole map back through
 * Save, so accounts not loaded beforehand would be lost from the file. A failed hash travels as an
 * empty string, which never counts as a match.
 */
#include "host/accounts.h"

#include <crypt.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace halvo {

namespace {

// Compares without stopping at the first difference, so the time taken tells nothing.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// crypt(3) of password with setting (a salt or a whole stored hash); empty on failure.
std::string Crypt(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (!hash || hash[0] == '*') return "";
  return hash;
}

// A valid yescrypt hash, checked against when the user is unknown so that an unknown name costs
// as much time as a wrong password.
const std::string& DummyHash() {
  static const std::string hash = [] {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof(salt))) return std::string();
    return Crypt("unused", salt);
  }();
  return hash;
}

}  // namespace

bool TAccountFile::ValidUserName(const std::string& user) {
  if (user.empty() || user.size() > 64) return false;
  for (unsigned char c : user) {
    // c is unsigned, so bytes from 128 up, as in UTF-8 names, pass; the limit of 64 counts bytes.
    if (c <= 32 || c == 127 || c == ':') return false;
  }
  return true;
}

void TAccountFile::Load() {
  hashes_.clear();
  std::ifstream in(path_);
  if (!in) {
    // A file that exists but cannot be opened must not pass for an empty one: with no accounts,
    // AuthenticateClient lets loopback clients execute without a password.
    if (!std::filesystem::exists(path_)) return;
    throw EAccountError("cannot read the account file " + path_);
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // getline removes only the line feed; a carriage return left from a CRLF file would become
    // part of the hash, and no password would match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    const std::string user = colon == std::string::npos ? "" : line.substr(0, colon);
    const std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!ValidUserName(user) || hash.size() < 2 || hash[0] != '$') {
      throw EAccountError("the account file " + path_ + " has no account on line " + std::to_string(number));
    }
    // A name listed twice keeps its last hash.
    hashes_[user] = hash;
  }
}

bool TAccountFile::Verify(const std::string& user, const std::string& password) const {
  const auto it = hashes_.find(user);
  if (it == hashes_.end()) {
    Crypt(password, DummyHash());
    return false;
  }
  // The stored hash serves as the setting because it carries the method, cost and salt, so the
  // right password reproduces it exactly.
  const std::string hash = Crypt(password, it->second);
  return !hash.empty() && SameText(hash, it->second);
}

void TAccountFile::SetPassword(const std::string& user, const std::string& password) {
  if (!ValidUserName(user)) {
    throw EAccountError("a user name is 1 to 64 printable characters without spaces or \":\"");
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // Null random bytes of length 0 make libcrypt take them from the system; cost 0 means its
  // default.
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof(salt))) throw EAccountError("cannot make a salt");
  const std::string hash = Crypt(password, salt);
  if (hash.empty()) throw EAccountError("cannot hash the password");
  hashes_[user] = hash;
  Save();
}

void TAccountFile::Save() const {
  namespace fs = std::filesystem;
  const std::string temporary = path_ + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) throw EAccountError("cannot write the account file " + temporary);
    std::error_code ignored;
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ignored);
    for (const auto& [user, hash] : hashes_) out << user << ':' << hash << '\n';
    // Buffered write errors, such as a full disk, may show up only now; raising here leaves the
    // old file in place.
    out.flush();
    if (!out) throw EAccountError("cannot write the account file " + temporary);
  }
  std::error_code error;
  // The stream is closed by now and the new file lies in the same directory, so the rename swaps
  // it in as one step.
  fs::rename(temporary, path_, error);
  if (error) throw EAccountError("cannot replace the account file " + path_ + ": " + error.message());
}

}  // namespace halvo
