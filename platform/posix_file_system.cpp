// The operating system's files. Share modes hold against other processes through open-file-description
// locks on marker bytes far beyond any real data, and against handles of this process through the
// share registry (checked first, so that a conflict in-process is found without a system call).
//
// Marker bytes, each a shared lock held by every handle that has the property:
//   kLockBase + 0: reads      kLockBase + 1: writes
//   kLockBase + 2: denies reading to others   kLockBase + 3: denies writing to others
// A new handle first takes its own markers, then tests the markers its mode conflicts with. Two handles
// opened at the same moment may both see the other and both fail; they never both succeed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "platform/file_share_registry.h"
#include "platform/file_system.h"

namespace halvo {
namespace {

// The base must be the same in each process, or their markers would not meet; it needs a 64-bit
// off_t, and the marker offsets still fit above it.
constexpr off_t kLockBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
enum TMarker { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3 };

std::string SystemText(int error) {
  char buffer[256];
  // This form of strerror_r returns the text, which need not be in buffer, so the returned pointer
  // is what counts.
  return strerror_r(error, buffer, sizeof buffer);
}

[[noreturn]] void Fail(const std::string& operation, const std::string& path, int error) {
  throw EFileError(operation, path, error, SystemText(error));
}

bool LockMarker(int fd, TMarker marker) {
  // The braces also clear l_pid, which open-file-description locks require to be zero. A read lock
  // is shared, so many handles can hold the same marker.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBase + marker;
  lock.l_len = 1;
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when a handle of another open file description holds the marker.
bool MarkerHeldElsewhere(int fd, TMarker marker) {
  struct flock lock {};
  // Asks whether a write lock would be granted: another description's shared lock blocks it, this
  // one's own locks do not. F_UNLCK comes back when nothing is in the way.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBase + marker;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;  // a file system without locks shares freely
  return lock.l_type != F_UNLCK;
}

bool Reads(TFileAccess a) { return a != TFileAccess::faWrite; }
bool Writes(TFileAccess a) { return a != TFileAccess::faRead; }

// Takes the markers of mode and tests the others; false on a conflict with another process.
bool ClaimShareMode(int fd, const TFileOpenMode& mode) {
  // fsExclusive denies both reading and writing; the other modes apart from fsDenyNone deny
  // writing only.
  bool deny_read = mode.share == TFileShare::fsExclusive;
  bool deny_write = mode.share != TFileShare::fsDenyNone;
  // Locks need a readable descriptor; a write-only handle cannot announce itself and only tests.
  bool can_lock = Reads(mode.access);
  if (can_lock) {
    if (Reads(mode.access)) LockMarker(fd, kReads);
    if (Writes(mode.access)) LockMarker(fd, kWrites);
    if (deny_read) LockMarker(fd, kDeniesRead);
    if (deny_write) LockMarker(fd, kDeniesWrite);
  }
  // An exclusive reader holds markers 0, 2 and 3; a second process opening to read finds 2 held
  // and is refused. Markers taken by the refused handle go when the caller closes it.
  if (Reads(mode.access) && MarkerHeldElsewhere(fd, kDeniesRead)) return false;
  if (Writes(mode.access) && MarkerHeldElsewhere(fd, kDeniesWrite)) return false;
  if (deny_read && MarkerHeldElsewhere(fd, kReads)) return false;
  if (deny_write && MarkerHeldElsewhere(fd, kWrites)) return false;
  return true;
}

TFileShareRegistry& Registry() {
  static TFileShareRegistry registry;
  return registry;
}

class TPosixFile : public IFile {
 public:
  // Takes over the descriptor and the registry claim for key that the caller has already obtained.
  TPosixFile(int fd, std::string path, TFileOpenMode mode, std::string key)
      : fd_(fd), path_(std::move(path)), mode_(mode), key_(std::move(key)) {}
  ~TPosixFile() override {
    ::close(fd_);  // releases the share locks with the open file description
    // Released after the close: in the other order a new handle of this process could pass the
    // registry and still meet this one's markers.
    Registry().Release(key_, mode_.access, mode_.share);
  }

  // Returns fewer bytes than count only when the file ends first; a short pread just goes round
  // again.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    if (offset < 0 || count < 0) Fail("read", path_, EINVAL);
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd_, bytes + done, static_cast<size_t>(count - done), offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("read", path_, errno);
      }
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  // Writes all of count or raises; bytes written before a failure stay in the file.
  void WriteAt(int64_t offset, const void* buffer, int64_t count) override {
    if (offset < 0 || count < 0) Fail("write", path_, EINVAL);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
      ssize_t n = ::pwrite(fd_, bytes + done, static_cast<size_t>(count - done), offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("write", path_, errno);
      }
      // Without this a write that makes no progress would loop for ever.
      if (n == 0) Fail("write", path_, EIO);
      done += n;
    }
  }

  int64_t Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail("size", path_, errno);
    return st.st_size;
  }

  void SetSize(int64_t size) override {
    if (size < 0) Fail("set size", path_, EINVAL);
    while (::ftruncate(fd_, size) != 0) {
      if (errno != EINTR) Fail("set size", path_, errno);
    }
  }

  // fdatasync flushes the data and what is needed to read it back, such as the size, but may leave
  // out the times.
  void Sync() override {
    while (::fdatasync(fd_) != 0) {
      if (errno != EINTR) Fail("sync", path_, errno);
    }
  }

  const std::string& Path() const override { return path_; }
  TFileOpenMode Mode() const override { return mode_; }

 private:
  int fd_;
  std::string path_;
  TFileOpenMode mode_;
  std::string key_;
};

class TPosixFileSystem : public IFileSystem {
 public:
  std::unique_ptr<IFile> Open(const std::string& path, const TFileOpenMode& mode) override {
    std::string real = ResolveCase(path);
    int flags = O_CLOEXEC;
    flags |= mode.access == TFileAccess::faRead ? O_RDONLY : mode.access == TFileAccess::faWrite ? O_WRONLY : O_RDWR;
    // Created without O_TRUNC: an existing file is cut only once the share mode is granted.
    if (mode.create) flags |= O_CREAT;
    if (mode.write_through) flags |= O_DSYNC;
    int fd;
    do {
      fd = ::open(real.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) Fail("open", real, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      // Kept first, since close may change errno.
      int error = errno;
      ::close(fd);
      Fail("open", real, error);
    }
    // A folder can be opened for reading, so it has to be turned away here and not by open.
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      Fail("open", real, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    // Device and inode name the file itself, so a hard link, a symbolic link or another spelling
    // of the path meets the same claims.
    std::string key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    if (!Registry().TryAcquire(key, mode.access, mode.share)) {
      ::close(fd);
      Fail("open", real, EBUSY);
    }
    auto file = std::make_unique<TPosixFile>(fd, real, mode, key);
    if (!ClaimShareMode(fd, mode)) Fail("open", real, EBUSY);  // file's destructor closes and releases
    // Cutting needs a descriptor open for writing, so create goes with an access that writes.
    if (mode.create) file->SetSize(0);
    return file;
  }

  bool FileExists(const std::string& path) override {
    struct stat st {};
    return ::stat(ResolveCase(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool FolderExists(const std::string& path) override {
    struct stat st {};
    return ::stat(ResolveCase(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  // Walks the path part by part, keeping each part that exists as spelled and searching its folder
  // only when it does not. With "/data" present but no "new" in it, "/Data/New/x" gives
  // "/data/New/x". Empty parts are dropped, so doubled slashes collapse.
  std::string ResolveCase(const std::string& path) override {
    if (path.empty()) return path;
    std::string result = path[0] == '/' ? "/" : "";
    size_t start = path[0] == '/' ? 1 : 0;
    bool found_all = true;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      std::string part = path.substr(start, end - start);
      start = end + 1;
      if (part.empty()) continue;
      std::string candidate = result + part;
      struct stat st {};
      if (found_all && ::lstat(candidate.c_str(), &st) != 0 && part != "." && part != "..") {
        std::string match = FindIgnoringCase(result.empty() ? "." : result, part);
        if (match.empty()) {
          // Below a missing part nothing can exist, so the rest is kept as given without further
          // lookups.
          found_all = false;
        } else {
          candidate = result + match;
        }
      }
      result = candidate;
      if (end < path.size()) result += "/";
    }
    if (path.size() > 1 && path.back() == '/' && result.back() != '/') result += "/";
    return result;
  }

  std::string RealPath(const std::string& path) override {
    std::string full = ResolveCase(path.empty() ? "." : path);
    if (full[0] != '/') {
      char* cwd = ::getcwd(nullptr, 0);
      if (!cwd) Fail("current folder", full, errno);
      full = JoinPath(cwd, full);
      std::free(cwd);
    }
    // The longest existing head is resolved by the system; the missing rest can hold no link.
    std::string head = full, tail;
    for (;;) {
      if (char* real = ::realpath(head.c_str(), nullptr)) {
        std::string resolved(real);
        std::free(real);
        return NormalizePath(tail.empty() ? resolved : JoinPath(resolved, tail));
      }
      size_t slash = head.find_last_of('/');
      if (slash == std::string::npos || head == "/") return NormalizePath(full);
      // With only "/a" present, "/a/b/c" moves "c" and then "b" to the tail, leaving head "/a" and
      // tail "b/c".
      tail = tail.empty() ? head.substr(slash + 1) : head.substr(slash + 1) + "/" + tail;
      head = slash == 0 ? "/" : head.substr(0, slash);
    }
  }

  void CreateFolder(const std::string& path) override {
    std::string real = ResolveCase(path);
    for (size_t i = 1; i <= real.size(); ++i) {
      // Stops at each slash and at the end, so "/a/b" creates "/a" and then "/a/b"; starting at 1
      // skips the leading slash.
      if (i < real.size() && real[i] != '/') continue;
      std::string prefix = real.substr(0, i);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) Fail("create folder", prefix, errno);
    }
    // EEXIST is also what a plain file in the way gives, so the outcome is checked.
    if (!FolderExists(real)) Fail("create folder", real, ENOTDIR);
  }

  void RemoveFolder(const std::string& path) override {
    std::string real = ResolveCase(path);
    if (::rmdir(real.c_str()) != 0) Fail("remove folder", real, errno);
  }

  void RemoveFile(const std::string& path) override {
    std::string real = ResolveCase(path);
    if (::unlink(real.c_str()) != 0) Fail("remove", real, errno);
  }

  void Rename(const std::string& from, const std::string& to) override {
    std::string real_from = ResolveCase(from);
    std::string real_to = ResolveCase(to);
    // An existing file at the target is replaced in one step; a move to another file system fails.
    if (::rename(real_from.c_str(), real_to.c_str()) != 0) Fail("rename", real_from, errno);
  }

  std::vector<std::string> List(const std::string& folder, const std::string& pattern) override {
    std::string real = ResolveCase(folder);
    DIR* dir = ::opendir(real.empty() ? "." : real.c_str());
    if (!dir) Fail("list", real, errno);
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || !MatchesPattern(name, pattern)) continue;
      struct stat st {};
      // Leaves out folders and entries that vanished since readdir returned them; a link to a
      // regular file is listed.
      if (::stat(JoinPath(real, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Makes created, renamed or removed entries last through a crash; syncing a file does not
  // promise that for its name in the folder.
  void SyncFolder(const std::string& path) override {
    std::string real = ResolveCase(path);
    int fd = ::open(real.empty() ? "." : real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail("sync folder", real, errno);
    int result;
    do {
      result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    int error = errno;
    ::close(fd);
    if (result != 0) Fail("sync folder", real, error);
  }

  int64_t FreeSpace(const std::string& path) override {
    std::string real = ResolveCase(path);
    struct statvfs st {};
    if (::statvfs(real.empty() ? "." : real.c_str(), &st) != 0) Fail("free space", real, errno);
    // f_bavail counts blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // give 4096000 bytes.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  }

  int64_t ModifiedTime(const std::string& path) override {
    std::string real = ResolveCase(path);
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) Fail("stat", real, errno);
    return static_cast<int64_t>(st.st_mtime);
  }

  std::string TempFolder() override {
    const char* dir = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both mean /tmp. Trailing slashes are then cut, except for the
    // root's own.
    std::string result = dir && *dir ? dir : "/tmp";
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
  }

 private:
  // The entry of folder whose name equals part ignoring case, or "" when none does.
  static std::string FindIgnoringCase(const std::string& folder, const std::string& part) {
    DIR* dir = ::opendir(folder.c_str());
    // An unreadable folder counts as no match, which makes ResolveCase keep the spelling it was
    // given.
    if (!dir) return "";
    std::string match;
    while (dirent* entry = ::readdir(dir)) {
      // The first match in readdir order wins when several names differ only in case.
      if (::strcasecmp(entry->d_name, part.c_str()) == 0) {
        match = entry->d_name;
        break;
      }
    }
    ::closedir(dir);
    return match;
  }
};

}  // namespace

// Packs local time with the year since 1980 in the top seven bits, then month, day, hour, minute
// and halved seconds, so stamps compare in order of local time and odd seconds are lost. 10:20:30
// fills the low 16 bits with 0x528F. Gives 0 for years before 1980 or when the conversion fails.
uint32_t PackedFileStamp(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!::localtime_r(&t, &local) || local.tm_year < 80) return 0;
  return static_cast<uint32_t>(local.tm_year - 80) << 25 | static_cast<uint32_t>(local.tm_mon + 1) << 21 |
         static_cast<uint32_t>(local.tm_mday) << 16 | static_cast<uint32_t>(local.tm_hour) << 11 |
         static_cast<uint32_t>(local.tm_min) << 5 | static_cast<uint32_t>(local.tm_sec / 2);
}

IFileSystem& OsFileSystem() {
  static TPosixFileSystem file_system;
  return file_system;
}

}  // namespace halvo
