// Path helpers and the name pattern shared by every file system implementation.
#include <cctype>
#include <vector>

#include "platform/file_system.h"

namespace halvo {

// The base class is built first, so the message is put together from operation, path and
// system_text before the member initialisers move from them.
EFileError::EFileError(std::string operation, std::string path, int error, std::string system_text)
    : Exception(operation + " " + path + ": " + system_text + " (" + std::to_string(error) + ")"),
      operation_(std::move(operation)),
      path_(std::move(path)),
      error_(error),
      system_text_(std::move(system_text)) {}

// Keeps only the latest '*' as the point to return to, since an earlier one never needs to take
// more once a later one is reached. With name "aab" and pattern "*ab", the first 'a' matches but
// the next fails against 'b', so the star takes one character and the match restarts at name[1].
bool MatchesPattern(const std::string& name, const std::string& pattern) {
  // Iterative glob with one backtrack point: linear in practice, no recursion on hostile patterns.
  size_t n = 0, p = 0, star = std::string::npos, resume = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    // A '*' in the pattern is kept out of the literal comparison, so it acts as a wildcard even
    // where the name itself has a '*'.
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Keeps a stack of steps that ".." pops: "/a/../../b" becomes "/b", while "a/../.." becomes "..".
// The result is never empty, which IsPathInside relies on when it reads p[0].
std::string NormalizePath(const std::string& path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> steps;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string step = path.substr(start, end - start);
    start = end + 1;
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      if (!steps.empty() && steps.back() != "..") {
        steps.pop_back();
        continue;
      }
      if (absolute) continue;
    }
    steps.push_back(step);
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < steps.size(); ++i) result += (i ? "/" : "") + steps[i];
  return result.empty() ? "." : result;
}

bool IsPathInside(const std::string& path, const std::string& folder) {
  std::string p = NormalizePath(path), f = NormalizePath(folder.empty() ? "." : folder);
  if (f == ".") return p != ".." && p.rfind("../", 0) != 0 && p[0] != '/';
  if (p == f) return true;
  // The root already ends in '/', so the general test below would look for a second slash and miss
  // "/a".
  if (f == "/") return p[0] == '/';
  // The slash after the prefix is required; without it "/ab" would count as lying inside "/a".
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace halvo
