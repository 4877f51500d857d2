// The file interface: every file and folder access of the system goes through IFileSystem and IFile,
// so that tests can swap in a fault-injecting implementation (platform/fault_file_system.h) and the
// rest of the code never calls the operating system itself.
//
// Paths use '/' as separator. Names are found without regard to case: opening or creating "a/Tab.hv1"
// uses the file "a/TAB.HV1" when that is what lies on disk, so one name never ends up as two files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace halvo {

// An operating-system failure: the operation, the path, the system error number and its text.
class EFileError : public Exception {
 public:
  EFileError(std::string operation, std::string path, int error, std::string system_text);
  const std::string& Operation() const { return operation_; }
  const std::string& Path() const { return path_; }
  int ErrorCode() const { return error_; }
  const std::string& SystemText() const { return system_text_; }

 private:
  std::string operation_;
  std::string path_;
  int error_;
  std::string system_text_;
};

// Path helpers for '/'-separated paths.
// Removes "." steps, empty steps and each ".." with the step before it, without asking the disk; ".."
// above the root of an absolute path stays at the root, leading ".." of a relative path are kept.
std::string NormalizePath(const std::string& path);
// True when path is folder itself or lies below it (both normalised first; an empty folder is ".").
bool IsPathInside(const std::string& path, const std::string& folder);
std::string JoinPath(const std::string& folder, const std::string& name);
std::string FolderOf(const std::string& path);  // "" for a bare name
std::string NameOf(const std::string& path);

// What the opener does with the file.
enum class TFileAccess { faRead, faWrite, faReadWrite };
// What the opener lets other handles (of this process or of another) do meanwhile.
enum class TFileShare { fsExclusive, fsDenyWrite, fsDenyNone };

struct TFileOpenMode {
  TFileAccess access = TFileAccess::faReadWrite;
  TFileShare share = TFileShare::fsDenyNone;
  bool create = false;         // create the file, or cut an existing one to length 0
  bool write_through = false;  // every write reaches the device before it returns
};

// An open file. Reads and writes are positioned; there is no shared file position.
class IFile {
 public:
  virtual ~IFile() = default;
  // Reads up to count bytes at offset; returns the count read, less than count only at the end.
  virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t count) = 0;
  // Writes all count bytes at offset or raises EFileError.
  virtual void WriteAt(int64_t offset, const void* buffer, int64_t count) = 0;
  virtual int64_t Size() = 0;
  // Cuts or extends (with zeros) the file to size bytes.
  virtual void SetSize(int64_t size) = 0;
  // Makes written data durable (fdatasync).
  virtual void Sync() = 0;
  // The path as found on disk (its real case).
  virtual const std::string& Path() const = 0;
  virtual TFileOpenMode Mode() const = 0;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // Opens path. Without mode.create the file must exist. Raises EFileError: ENOENT when it does not,
  // EACCES for a read-only file opened for writing, EBUSY when the share mode of a handle open
  // elsewhere (in this process or another) conflicts with this one.
  virtual std::unique_ptr<IFile> Open(const std::string& path, const TFileOpenMode& mode) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool FolderExists(const std::string& path) = 0;
  // Returns path with every existing component in the case found on disk; missing components stay.
  virtual std::string ResolveCase(const std::string& path) = 0;
  // Creates the folder and any missing parents; an existing folder is not an error.
  virtual void CreateFolder(const std::string& path) = 0;
  // Removes an empty folder.
  virtual void RemoveFolder(const std::string& path) = 0;
  virtual void RemoveFile(const std::string& path) = 0;
  // Renames a file, replacing the target if it exists.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  // Names (not paths) of the files in folder that match pattern ('*' any run, '?' one character,
  // case ignored), sorted.
  virtual std::vector<std::string> List(const std::string& folder, const std::string& pattern) = 0;
  // Makes the folder's entries durable: call after creating, renaming or removing a file in it.
  virtual void SyncFolder(const std::string& path) = 0;
  // Bytes free for this user on the volume that holds path.
  virtual int64_t FreeSpace(const std::string& path) = 0;
  // When the file's contents last changed, in seconds since 1970-01-01 UTC.
  virtual int64_t ModifiedTime(const std::string& path) = 0;
  // The folder for temporary files, without a trailing '/'.
  virtual std::string TempFolder() = 0;
  // The path as the system finds it, for checking where it really leads: absolute, with the symbolic
  // links of its existing part resolved and "." and ".." steps removed. The default only normalises.
  virtual std::string RealPath(const std::string& path) { return NormalizePath(path); }
};

// The operating system's file system; one object serves the whole process.
IFileSystem& OsFileSystem();

// A modification time as the packed local date and time of the old directory entries: bits 25..31
// the year - 1980, 21..24 the month, 16..20 the day, 11..15 the hour, 5..10 the minute, 0..4 the
// second / 2; 0 for a time before 1980.
uint32_t PackedFileStamp(int64_t seconds);

// True when name matches pattern: '*' any run of characters, '?' one character, case ignored (ASCII).
bool MatchesPattern(const std::string& name, const std::string& pattern);



}  // namespace halvo
