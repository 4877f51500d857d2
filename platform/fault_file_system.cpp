/*
 * Simulates a file system in memory that can fail or stop at a chosen write or sync and then lose
 * what was not made durable. Each node holds current and durable bytes, and the names are kept
 * twice as well, in files_ and durable_files_. Sync makes a file's bytes durable and SyncFolder
 * its name, so a new file needs both to survive PowerLoss whole. One mutex guards the state that
 * handles and the file system share. PowerLoss and ProcessCrash raise the generation, which cuts
 * off every handle opened before.
 */
#include "platform/fault_file_system.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace halvo {

namespace {

std::string Normalised(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Never returns, and callers rely on that: after a failed lookup they go on to use the iterator
// without another test.
[[noreturn]] void Fail(const std::string& operation, const std::string& path, int error) {
  throw EFileError(operation, path, error, std::strerror(error));
}

}  // namespace

// An open handle on one node. It shares ownership of the node, so it keeps working after the file
// is removed or renamed, but it refers to the file system, which must outlive it.
class TFaultFile : public IFile {
 public:
  TFaultFile(TFaultFileSystem& fs, std::shared_ptr<TFaultFileSystem::TNode> node, std::string path,
             TFileOpenMode mode, std::string share_key, int64_t generation)
      : fs_(fs), node_(std::move(node)), path_(std::move(path)), mode_(mode),
        share_key_(std::move(share_key)), generation_(generation) {}
  ~TFaultFile() override { fs_.shares_.Release(share_key_, mode_.access, mode_.share); }

  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    std::lock_guard<std::mutex> guard(fs_.mutex_);
    CheckLive("read");
    if (offset < 0 || count < 0) Fail("read", path_, EINVAL);
    if (mode_.access == TFileAccess::faWrite) Fail("read", path_, EBADF);
    int64_t size = static_cast<int64_t>(node_->data.size());
    if (offset >= size) return 0;
    // A read is cut at the end of the data: 10 bytes asked at offset 8 of a 12-byte file give 4.
    // Reading still works after a stop; only changes and syncs are refused.
    int64_t n = std::min(count, size - offset);
    if (n > 0) std::memcpy(buffer, node_->data.data() + offset, static_cast<size_t>(n));
    return n;
  }

  void WriteAt(int64_t offset, const void* buffer, int64_t count) override {
    std::lock_guard<std::mutex> guard(fs_.mutex_);
    CheckLive("write");
    if (offset < 0 || count < 0) Fail("write", path_, EINVAL);
    if (mode_.access == TFileAccess::faRead) Fail("write", path_, EBADF);
    fs_.CheckNotStopped("write", path_);
    // Decided before the counter moves but applied at the end, so the chosen write lands in full
    // and the next one is the first refused.
    bool stop = fs_.stop_write_at_ == fs_.writes_ + 1;
    ++fs_.writes_;
    // The failing write is counted but changes no data. Clearing the mark makes it fail once, so a
    // retry can succeed.
    if (fs_.fail_write_at_ == fs_.writes_) {
      fs_.fail_write_at_ = 0;
      Fail("write", path_, EIO);
    }
    auto end = static_cast<size_t>(offset + count);
    // Writing past the end fills the gap with zeros: 4 bytes at offset 10 of a 6-byte file give 14
    // bytes, with 6 to 9 zero.
    if (end > node_->data.size()) node_->data.resize(end);
    if (count > 0) std::memcpy(node_->data.data() + offset, buffer, static_cast<size_t>(count));
    node_->modified = fs_.clock_;
    // Write-through makes the whole file durable, including earlier writes not yet synced.
    if (mode_.write_through) node_->durable = node_->data;
    if (stop) fs_.stopped_ = true;
  }

  int64_t Size() override {
    std::lock_guard<std::mutex> guard(fs_.mutex_);
    CheckLive("size");
    return static_cast<int64_t>(node_->data.size());
  }

  void SetSize(int64_t size) override {
    std::lock_guard<std::mutex> guard(fs_.mutex_);
    CheckLive("set size");
    if (size < 0) Fail("set size", path_, EINVAL);
    if (mode_.access == TFileAccess::faRead) Fail("set size", path_, EBADF);
    fs_.CheckNotStopped("set size", path_);
    node_->data.resize(static_cast<size_t>(size));
    node_->modified = fs_.clock_;
    if (mode_.write_through) node_->durable = node_->data;
  }

  void Sync() override {
    std::lock_guard<std::mutex> guard(fs_.mutex_);
    CheckLive("sync");
    // Comes first because it throws when the sync must fail, leaving the durable bytes as they
    // were.
    fs_.CountSync();
    node_->durable = node_->data;
    // CountSync left -1 to mark this sync as the last; the stop waits until the bytes above are
    // durable.
    if (fs_.stop_sync_at_ == -1) {
      fs_.stop_sync_at_ = 0;
      fs_.stopped_ = true;
    }
  }

  const std::string& Path() const override { return path_; }
  TFileOpenMode Mode() const override { return mode_; }

 private:
  // Requires: the file system's mutex is held.
  void CheckLive(const char* operation) {
    // A handle from before a crash fails here even though its node may still be in use by newer
    // handles.
    if (generation_ != fs_.generation_) Fail(operation, path_, EIO);
  }

  TFaultFileSystem& fs_;
  std::shared_ptr<TFaultFileSystem::TNode> node_;
  std::string path_;
  TFileOpenMode mode_;
  std::string share_key_;
  int64_t generation_;
};

// The root has to exist from the start: for "/a/b" CreateFolder adds "/a" and "/a/b" but not "/".
TFaultFileSystem::TFaultFileSystem() { folders_["/"] = "/"; }
TFaultFileSystem::~TFaultFileSystem() = default;

// Lookups ignore case and trailing slashes through this key; the spelling to show is kept in the
// entry. The cast to unsigned char is needed because tolower is undefined for negative values.
std::string TFaultFileSystem::Key(const std::string& path) {
  std::string key = Normalised(path);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

void TFaultFileSystem::CheckNotStopped(const std::string& operation, const std::string& path) {
  if (stopped_) Fail(operation, path, EIO);
}

// Requires the mutex to be held. A sync refused after a stop is not counted, while one chosen to
// fail is.
void TFaultFileSystem::CountSync() {
  CheckNotStopped("sync", "");
  ++syncs_;
  if (fail_sync_at_ == syncs_) {
    fail_sync_at_ = 0;
    Fail("sync", "", EIO);
  }
  // The stop takes effect once the caller has made this sync durable: marked by -1.
  if (stop_sync_at_ == syncs_) stop_sync_at_ = -1;
}

// Counts from now: with 5 writes done, FailWrite(1) marks number 6, the very next write. The other
// three setters count the same way.
void TFaultFileSystem::FailWrite(int64_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  fail_write_at_ = writes_ + n;
}

void TFaultFileSystem::FailSync(int64_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  fail_sync_at_ = syncs_ + n;
}

void TFaultFileSystem::StopAfterWrite(int64_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  stop_write_at_ = writes_ + n;
}

void TFaultFileSystem::StopAfterSync(int64_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  stop_sync_at_ = syncs_ + n;
}

// Goes back to the durable names and bytes, then disarms the faults and lifts the stop so recovery
// can run. Folders, modified times and the write and sync counters are not rolled back.
void TFaultFileSystem::PowerLoss() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++generation_;
  // Both maps point to the same nodes, so this restores only the names; the loop below restores
  // the bytes. A file removed without a SyncFolder comes back here.
  files_ = durable_files_;
  for (auto& [key, entry] : files_) entry.node->data = entry.node->durable;
  fail_write_at_ = fail_sync_at_ = stop_write_at_ = stop_sync_at_ = 0;
  stopped_ = false;
}

// Unlike PowerLoss, keeps names and bytes that were not synced, as they outlive the process. They
// are still not durable, so a later PowerLoss can lose them.
void TFaultFileSystem::ProcessCrash() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++generation_;
  fail_write_at_ = fail_sync_at_ = stop_write_at_ = stop_sync_at_ = 0;
  stopped_ = false;
}

void TFaultFileSystem::SetClock(int64_t seconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  clock_ = seconds;
}

void TFaultFileSystem::SetModifiedTime(const std::string& path, int64_t seconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(Key(path));
  if (it == files_.end()) Fail("set time", path, ENOENT);
  it->second.node->modified = seconds;
}

int64_t TFaultFileSystem::ModifiedTime(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(Key(path));
  if (it == files_.end()) Fail("stat", path, ENOENT);
  return it->second.node->modified;
}

bool TFaultFileSystem::Stopped() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stopped_;
}

int64_t TFaultFileSystem::Writes() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return writes_;
}

int64_t TFaultFileSystem::Syncs() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return syncs_;
}

void TFaultFileSystem::SetFreeSpace(int64_t bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  free_space_ = bytes;
}

void TFaultFileSystem::SetReadOnly(const std::string& path, bool read_only) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(Key(path));
  if (it == files_.end()) Fail("set read-only", path, ENOENT);
  it->second.node->read_only = read_only;
}

std::vector<uint8_t> TFaultFileSystem::Contents(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(Key(path));
  if (it == files_.end()) Fail("read", path, ENOENT);
  return it->second.node->data;
}

std::unique_ptr<IFile> TFaultFileSystem::Open(const std::string& path, const TFileOpenMode& mode) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string key = Key(path);
  auto it = files_.find(key);
  if (it == files_.end()) {
    if (folders_.count(key)) Fail("open", path, EISDIR);
    if (!mode.create) Fail("open", path, ENOENT);
    std::string folder = FolderOf(Normalised(path));
    if (!folder.empty() && !folders_.count(Key(folder))) Fail("open", path, ENOENT);
    CheckNotStopped("open", path);
    it = files_.emplace(key, TEntry{Normalised(path), std::make_shared<TNode>()}).first;
    it->second.node->modified = clock_;
  }
  TEntry& entry = it->second;
  if (entry.node->read_only && mode.access != TFileAccess::faRead) Fail("open", entry.path, EACCES);
  char node_id[32];
  std::snprintf(node_id, sizeof node_id, "%p", static_cast<void*>(entry.node.get()));
  // Sharing is tied to the node, not the name, so it follows a rename, and a file recreated under
  // a removed name starts free. The generation keeps handles left from before a crash from
  // blocking new opens.
  std::string share_key = std::to_string(generation_) + ":" + node_id;
  if (!shares_.TryAcquire(share_key, mode.access, mode.share)) Fail("open", entry.path, EBUSY);
  // Truncation waits until the share is granted, so a busy file keeps its data. If the system has
  // stopped, the share just taken must be given back, since no handle exists to release it.
  if (mode.create && !entry.node->data.empty()) {
    if (stopped_) {
      shares_.Release(share_key, mode.access, mode.share);
      Fail("open", entry.path, EIO);
    }
    entry.node->data.clear();
    entry.node->modified = clock_;
  }
  return std::make_unique<TFaultFile>(*this, entry.node, entry.path, mode, share_key, generation_);
}

bool TFaultFileSystem::FileExists(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  return files_.count(Key(path)) > 0;
}

bool TFaultFileSystem::FolderExists(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  return path.empty() || folders_.count(Key(path)) > 0;
}

std::string TFaultFileSystem::ResolveCase(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string key = Key(path);
  if (auto it = files_.find(key); it != files_.end()) return it->second.path;
  if (auto it = folders_.find(key); it != folders_.end()) return it->second;
  // For a path that doesn't exist yet, only the parent's spelling is resolved and the last name
  // stays as given.
  std::string folder = FolderOf(Normalised(path));
  if (auto it = folders_.find(Key(folder)); !folder.empty() && it != folders_.end())
    return JoinPath(it->second, NameOf(Normalised(path)));
  return path;
}

void TFaultFileSystem::CreateFolder(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string real = Normalised(path);
  // Visits each prefix that ends before a slash or at the end, so parents are made first; those
  // already made stay if a later one fails. Existing folders keep their spelling and pass even
  // after a stop.
  for (size_t i = 1; i <= real.size(); ++i) {
    if (i < real.size() && real[i] != '/') continue;
    std::string prefix = real.substr(0, i);
    std::string key = Key(prefix);
    if (files_.count(key)) Fail("create folder", prefix, ENOTDIR);
    if (!folders_.count(key)) {
      CheckNotStopped("create folder", prefix);
      folders_[key] = prefix;
    }
  }
}

void TFaultFileSystem::RemoveFolder(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string key = Key(path);
  if (!folders_.count(key)) Fail("remove folder", path, ENOENT);
  for (const auto& [file, entry] : files_)
    if (Key(FolderOf(file)) == key) Fail("remove folder", path, ENOTEMPTY);
  for (const auto& [folder, real] : folders_)
    if (folder != key && Key(FolderOf(folder)) == key) Fail("remove folder", path, ENOTEMPTY);
  CheckNotStopped("remove folder", path);
  folders_.erase(key);
}

// Drops only the current name. Open handles keep the node, and the durable name stays until
// SyncFolder.
void TFaultFileSystem::RemoveFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(Key(path));
  if (it == files_.end()) Fail("remove", path, ENOENT);
  CheckNotStopped("remove", path);
  files_.erase(it);
}

void TFaultFileSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(Key(from));
  if (it == files_.end()) Fail("rename", from, ENOENT);
  std::string folder = FolderOf(Normalised(to));
  if (!folder.empty() && !folders_.count(Key(folder))) Fail("rename", to, ENOENT);
  CheckNotStopped("rename", from);
  // Copied because the erase destroys the original. Erasing before the lookup of the target also
  // lets a rename that changes only case, "a.txt" to "A.TXT", take the new spelling; replacing
  // another file keeps that file's spelling.
  TEntry entry = it->second;
  files_.erase(it);
  std::string to_key = Key(to);
  auto existing = files_.find(to_key);
  entry.path = existing != files_.end() ? existing->second.path : Normalised(to);
  files_[to_key] = entry;
}

std::vector<std::string> TFaultFileSystem::List(const std::string& folder, const std::string& pattern) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string key = Key(folder);
  if (!folder.empty() && !folders_.count(key)) Fail("list", folder, ENOENT);
  std::vector<std::string> names;
  for (const auto& [file, entry] : files_) {
    if (Key(FolderOf(file)) != key) continue;
    std::string name = NameOf(entry.path);
    if (MatchesPattern(name, pattern)) names.push_back(name);
  }
  // Sorts by stored spelling in byte order, so "B" comes before "a", whatever order the lower-case
  // keys gave.
  std::sort(names.begin(), names.end());
  return names;
}

void TFaultFileSystem::SyncFolder(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string key = Key(path);
  if (!path.empty() && !folders_.count(key)) Fail("sync folder", path, ENOENT);
  CountSync();
  // The folder's durable names are dropped and then rebuilt from the current ones, so removals and
  // renames become durable along with new files. Bytes are not touched: a file never synced or
  // written through comes back empty after PowerLoss.
  for (auto it = durable_files_.begin(); it != durable_files_.end();) {
    if (Key(FolderOf(it->first)) == key)
      it = durable_files_.erase(it);
    else
      ++it;
  }
  for (const auto& [file, entry] : files_)
    if (Key(FolderOf(file)) == key) durable_files_[file] = entry;
  if (stop_sync_at_ == -1) {
    stop_sync_at_ = 0;
    stopped_ = true;
  }
}

// Reports the number given to SetFreeSpace; writes neither lower it nor fail because of it.
int64_t TFaultFileSystem::FreeSpace(const std::string&) {
  std::lock_guard<std::mutex> guard(mutex_);
  return free_space_;
}

}  // namespace halvo
