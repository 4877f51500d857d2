/*
 * Keeps one table file's handle, geometry and pending writes, and turns file-system errors into
 * engine exceptions. Open or Create has to succeed first, because they set the factory and header
 * from which block offsets are computed. In a commit, AddWaitingBlock collects images by block
 * number, ExtendForWaitingBlocks grows the file, and WriteWaitingBlocks verifies and writes them,
 * then syncs at once or queues the file for the flush thread. Sync, Close, the destructor and
 * FlushFromThread share lock_, so Close cannot drop the handle in the middle of a sync. In-memory
 * files skip the disk work and serve only block 0 from here.
 */
#include "storage/table_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "storage/block_format.h"
#include "storage/engine_error.h"
#include "storage/engine_version.h"
#include "storage/flush_thread.h"

namespace halvo {

namespace {
// Equal to the smallest block size, so one read covers the whole header block of such a file and
// the start of it in a file with larger blocks.
constexpr size_t kFirstRead = 4096;
}  // namespace

// Inverse of BlockSizeOfIndex: 4096 gives 0 and 8192 gives 1. The parameter is 64 bits wide so
// that an oversized value such as 4294971392 is refused instead of wrapping to 4096.
uint8_t BlockSizeIndexOf(int64_t block_size) {
  for (uint8_t i = 0; i < kBlockSizeIndexCount; ++i)
    if (BlockSizeOfIndex(i) == block_size) return i;
  throw EhvBaseException(hverr::kInvalidDescriptor, Format("%lld is not a valid BlockSize", static_cast<long long>(block_size)));
}

ThvBaseFile::ThvBaseFile(IFileSystem* file_system, std::string full_name)
    : file_system_(file_system), full_name_(std::move(full_name)) {}

ThvBaseFile::~ThvBaseFile() {
  // Leaves the flush queue before taking lock_, since FlushFromThread needs the same mutex; taking
  // the lock afterwards waits out a flush that holds it.
  ThvFlushThread::Instance().Remove(this);
  // A flush still due is done now: the data was committed.
  std::lock_guard<std::mutex> guard(lock_);
  if (handle_ && Writable()) {
    try {
      handle_->Sync();
    } catch (const EFileError&) {
      // Nothing can be reported from a destructor; the commit itself already succeeded.
    }
  }
}

std::string ThvBaseFile::ExpandFileName(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return JoinPath(folder, name);
}

std::string ThvBaseFile::Folder() const {
  std::string folder = FolderOf(full_name_);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool ThvBaseFile::IsOpen() const { return InMemory() ? memory_open_ : handle_ != nullptr; }

// Asks the open handle, not the caller's request, so a file that Open fell back to reading gives
// false. A closed disk file gives false too.
bool ThvBaseFile::Writable() const {
  if (InMemory()) return true;
  return handle_ && handle_->Mode().access != TFileAccess::faRead;
}

const ThvBaseFileHeaderAccessFactory& ThvBaseFile::Factory() const {
  if (!factory_) throw EhvFileException(hverr::kInvalidFileData);
  return *factory_;
}

// Puts the system error number both in the text and in a named OSError value. It never returns,
// and callers count on that: ReadBlock would otherwise go on with a read that failed.
void ThvBaseFile::RaiseFileError(int32_t code, const char* what, const EFileError& e) const {
  throw EhvFileException(code, Format("INTERNAL: %s [%s, error %d, %s]", what, full_name_.c_str(), e.ErrorCode(),
                                      e.SystemText().c_str()) +
                                   NamedValue("OSError", std::to_string(e.ErrorCode())));
}

// An in-memory file never has a handle, so callers test InMemory first. After a failed Open the
// remembered system error is raised again here, so a later access still tells why the file is
// unavailable.
IFile& ThvBaseFile::Handle() {
  if (!handle_) {
    if (open_error_ != 0)
      throw EhvFileException(hverr::kCannotAccessFile,
                             Format("INTERNAL: File could not be opened [%s, error %d, %s]", full_name_.c_str(),
                                    open_error_, open_error_text_.c_str()));
    throw EhvFileException(hverr::kInvalidFileData);
  }
  return *handle_;
}

void ThvBaseFile::Open(const TFileOpenMode& requested, const ThvHeaderFactoryRegistry& factories) {
  if (IsOpen()) throw EhvFileException(hverr::kInvalidFileData);
  if (InMemory()) throw EhvFileException(hverr::kCannotOpenFile);  // an in-memory file is only ever created
  TFileOpenMode mode = requested;
  // A missing file must fail here rather than be created empty.
  mode.create = false;
  try {
    try {
      handle_ = file_system_->Open(full_name_, mode);
    } catch (const EFileError& e) {
      // Only a refused permission on a request for writing is retried. Other errors, and a failure
      // of the second attempt, reach the outer handler, which records them for Handle.
      if (e.ErrorCode() != EACCES || mode.access == TFileAccess::faRead) throw;
      mode.access = TFileAccess::faRead;  // a read-only file is opened for reading
      handle_ = file_system_->Open(full_name_, mode);
    }
  } catch (const EFileError& e) {
    open_error_ = e.ErrorCode();
    open_error_text_ = e.SystemText();
    RaiseFileError(hverr::kCannotAccessFile, "File could not be opened", e);
  }
  open_error_ = 0;
  full_name_ = handle_->Path();
  mode_ = mode;
  // From here on a failure must drop the handle again, or IsOpen would report a file whose header
  // was never accepted.
  try {
    std::vector<uint8_t> first(kFirstRead, 0);
    int64_t got = 0;
    try {
      got = handle_->ReadAt(0, first.data(), static_cast<int64_t>(first.size()));
    } catch (const EFileError& e) {
      RaiseFileError(hverr::kReadFailure, "Error when reading from file", e);
    }
    if (factories.Empty()) throw EhvFileException(hverr::kNoHeaderFactories);
    // The first four bytes are the signature that selects the factory. A file shorter than that
    // gets the same error as an unknown signature.
    const ThvBaseFileHeaderAccessFactory* factory =
        got >= 4 ? factories.Find(std::string(reinterpret_cast<char*>(first.data()), 4)) : nullptr;
    std::string corrupt =
        Format("\"%s\" is not a HalvoDB formatted file, or its file header is corrupt", full_name_.c_str());
    if (!factory) throw EhvFileException(hverr::kCannotOpenFile, corrupt);
    ThvFileHeaderInfo info = factory->ReadHeader(first.data(), static_cast<size_t>(got), full_name_);
    uint32_t block_size = BlockSizeOfIndex(info.block_size_index);
    // The first pass serves to learn the block size. With 16384-byte blocks, the 4096 bytes read
    // so far are only a quarter of the header block, so it is read whole and parsed again.
    if (block_size != kFirstRead) {
      std::vector<uint8_t> full(block_size, 0);
      if (handle_->ReadAt(0, full.data(), block_size) != block_size) throw EhvFileException(hverr::kCannotOpenFile, corrupt);
      info = factory->ReadHeader(full.data(), full.size(), full_name_);
    } else if (got < static_cast<int64_t>(block_size)) {
      throw EhvFileException(hverr::kCannotOpenFile, corrupt);
    }
    // Versions are integers scaled by 10000: 10500 is shown as 1.0500.
    if (info.version > kEngineVersion)
      throw EhvFileException(
          hverr::kNewerVersion,
          Format("Table \"%s\" was created with version %5.4f of HalvoDB, which is newer than this server's version "
                 "(%5.4f).",
                 full_name_.c_str(), info.version / 10000.0, kEngineVersion / 10000.0));
    // No encryption engine is registered in this process: blocks of a file that names one cannot be
    // read, and plain writes would corrupt it.
    if (!info.encryption_engine.empty())
      throw EhvFileException(hverr::kUnknownEngine,
                             Format("Unknown %s engine: \"%s\" [%s]", "encryption", info.encryption_engine.c_str(),
                                    full_name_.c_str()));
    // The header is written last, after the file grew: a header counting more blocks than the file
    // holds was not written by this engine.
    if (static_cast<uint64_t>(info.block_count) << BlockShiftOfIndex(info.block_size_index) >
        static_cast<uint64_t>(handle_->Size()))
      throw EhvFileException(hverr::kCannotOpenFile, corrupt);
    // Geometry is taken over only after all checks have passed. Both block counts start equal
    // because no transaction has changed the file yet.
    factory_ = factory;
    header_ = info;
    committed_blocks_ = transaction_blocks_ = info.block_count;
  } catch (...) {
    handle_.reset();
    factory_ = nullptr;
    throw;
  }
}

void ThvBaseFile::Create(const ThvBaseFileHeaderAccessFactory& factory, uint8_t block_size_index,
                         const std::string& encryption_engine, const std::string& stream_engine,
                         uint32_t initial_size, uint32_t grow_size, const TFileOpenMode& requested) {
  if (IsOpen()) throw EhvFileException(hverr::kInvalidFileData);
  // No block size equals -1, so this call always throws; it is used for its error.
  if (block_size_index >= kBlockSizeIndexCount) BlockSizeIndexOf(-1);
  ThvFileHeaderInfo info;
  info.block_size_index = block_size_index;
  info.encryption_engine = encryption_engine;
  info.stream_engine = stream_engine;
  // A plain file has no encryption trailer; the factory's own trailer is taken off the block.
  info.usable_size = BlockSizeOfIndex(block_size_index) - factory.TrailerSize();
  std::vector<uint8_t> block0(BlockSizeOfIndex(block_size_index), 0);
  factory.InitHeader(block0.data(), info);
  if (!InMemory()) {
    TFileOpenMode mode = requested;
    mode.create = true;
    try {
      handle_ = file_system_->Open(full_name_, mode);
      full_name_ = handle_->Path();
      handle_->WriteAt(0, block0.data(), static_cast<int64_t>(block0.size()));
    } catch (const EFileError& e) {
      // Dropped before raising, so that IsOpen is false after a failed creation.
      handle_.reset();
      RaiseFileError(hverr::kCannotAccessFile, "File could not be opened", e);
    }
    mode_ = mode;
    try {
      // The new file's name must survive a crash like its contents.
      file_system_->SyncFolder(FolderOf(full_name_));
    } catch (const EFileError& e) {
      handle_.reset();
      RaiseFileError(hverr::kWriteFailure, "Error when flushing file", e);
    }
  } else {
    // Kept because ReadBlock has no disk to fetch block 0 from.
    memory_block0_ = block0;
    memory_open_ = true;
  }
  factory_ = &factory;
  // Parsed back from the image just built, so header_ holds what the factory really laid out,
  // including fields it filled in itself.
  header_ = factory.ReadHeader(block0.data(), block0.size(), full_name_);
  committed_blocks_ = transaction_blocks_ = header_.block_count;
  SetGrowth(initial_size, grow_size);
}

void ThvBaseFile::SetGrowth(uint32_t initial_size, uint32_t grow_size) {
  initial_size_ = initial_size;
  // A grow size of 1 makes ExtendForWaitingBlocks grow exactly as far as needed, and 0 is treated
  // the same way.
  grow_size_ = grow_size == 0 ? 1 : grow_size;
}

void ThvBaseFile::Close() {
  if (!IsOpen()) return;
  if (HasWaitingBlocks()) throw EhvFileException(hverr::kInvalidFileData, "File has blocks waiting to be written");
  // Must be asked before Remove, which takes the file off the queue and with it the knowledge that
  // a sync is still owed.
  bool was_queued = ThvFlushThread::Instance().IsQueued(this);
  ThvFlushThread::Instance().Remove(this);
  std::lock_guard<std::mutex> guard(lock_);
  if (handle_ && was_queued && Writable()) {
    try {
      handle_->Sync();
    } catch (const EFileError& e) {
      // The file ends up closed even when the last sync fails.
      handle_.reset();
      RaiseFileError(hverr::kWriteFailure, "Error when flushing file", e);
    }
  }
  handle_.reset();
  memory_open_ = false;
}

void ThvBaseFile::ReadBlock(uint32_t number, uint8_t* image) {
  uint32_t size = BlockSize();
  if (InMemory()) {
    // Only block 0 of an in-memory file has an image outside the buffer manager.
    if (number != 0 || memory_block0_.empty()) RaiseBadBlockNumber(*this, number);
    std::memcpy(image, memory_block0_.data(), size);
    return;
  }
  int64_t got = 0;
  try {
    got = Handle().ReadAt(static_cast<int64_t>(number) << BlockShift(), image, size);
  } catch (const EFileError& e) {
    RaiseFileError(hverr::kReadFailure, "Error when reading from file", e);
  }
  // A short read, which includes reading past the end of the file, is an error; the number is not
  // compared with the block counts here.
  if (got != size)
    throw EhvFileException(hverr::kReadFailure,
                           Format("INTERNAL: Could not read exact number of bytes from file [%s, %u bytes]",
                                  full_name_.c_str(), size));
  Factory().VerifyBlock(image, number, *this);
}

// Keeps only the pointer; adding the same number again replaces the earlier image.
void ThvBaseFile::AddWaitingBlock(uint32_t number, const uint8_t* image) { waiting_[number] = image; }

void ThvBaseFile::ForgetWaitingBlocks() { waiting_.clear(); }

// Each group is in ascending order because the map is sorted. If the file now holds 10 blocks and
// 0, 5, 12 and 14 wait, the order is 12, 14, 5, 0.
std::vector<uint32_t> ThvBaseFile::WriteOrder() const {
  int64_t size = handle_ ? handle_->Size() : 0;
  uint64_t end_blocks = static_cast<uint64_t>(size) >> BlockShift();
  std::vector<uint32_t> beyond, inside, first;
  for (const auto& [number, image] : waiting_) {
    if (number <= 2)
      first.push_back(number);
    else if (number >= end_blocks)
      beyond.push_back(number);
    else
      inside.push_back(number);
  }
  beyond.insert(beyond.end(), inside.begin(), inside.end());
  beyond.insert(beyond.end(), first.begin(), first.end());
  return beyond;
}

void ThvBaseFile::ExtendForWaitingBlocks() {
  if (InMemory() || waiting_.empty()) return;
  IFile& handle = Handle();
  uint64_t highest = waiting_.rbegin()->first;
  // The highest block number the file must hold; the 3 guarantees at least four blocks.
  uint64_t d = std::max<uint64_t>({3, initial_size_, highest});
  try {
    uint64_t blocks = static_cast<uint64_t>(handle.Size()) >> BlockShift();
    if (d < blocks) return;
    // Turns a block number into a length in blocks. With a grow size of 8, an initial size of 4
    // and highest block 10, the length is (10 / 8 + 1) * 8 = 16; with a grow size of 1 it is 11.
    uint64_t length = (grow_size_ > 1 && initial_size_ < d) ? ((d / grow_size_) + 1) * grow_size_ : d + 1;
    handle.SetSize(static_cast<int64_t>(length << BlockShift()));
  } catch (const EFileError& e) {
    RaiseFileError(hverr::kWriteFailure, "Error when setting end-of-file", e);
  }
}

void ThvBaseFile::WriteWaitingBlocks(bool flush_now) {
  if (InMemory()) {
    waiting_.clear();
    return;
  }
  IFile& handle = Handle();
  uint32_t size = BlockSize();
  try {
    for (uint32_t number : WriteOrder()) {
      const uint8_t* image = waiting_[number];
      // Checked before the write, so an image that fails verification does not overwrite the block
      // on disk.
      Factory().VerifyBlock(image, number, *this);
      try {
        handle.WriteAt(static_cast<int64_t>(number) << BlockShift(), image, size);
      } catch (const EFileError& e) {
        RaiseFileError(hverr::kWriteFailure, "Error when writing to file", e);
      }
      ++blocks_written_;
    }
  } catch (...) {
    // The images belong to the caller and may not outlive the failure, so no pointer is kept.
    // Blocks written before it stay written.
    waiting_.clear();
    throw;
  }
  waiting_.clear();
  if (flush_now) {
    Sync();
  } else {
    ThvFlushThread::Instance().Enqueue(this);
  }
}

void ThvBaseFile::Sync() {
  if (InMemory()) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (deferred_flush_error_ != 0) {
    // Cleared as it is read, so one failed background flush is reported once.
    int error = std::exchange(deferred_flush_error_, 0);
    throw EhvFileException(hverr::kWriteFailure, Format("INTERNAL: Error when flushing file [%s, error %d, %s]",
                                                        full_name_.c_str(), error, deferred_flush_text_.c_str()));
  }
  try {
    Handle().Sync();
  } catch (const EFileError& e) {
    RaiseFileError(hverr::kWriteFailure, "Error when flushing file", e);
  }
}

void ThvBaseFile::FlushFromThread() {
  std::lock_guard<std::mutex> guard(lock_);
  // Close may have won the lock first, and then nothing is left to sync.
  if (!handle_) return;
  try {
    handle_->Sync();
  } catch (const EFileError& e) {
    // The flush thread has no caller to tell: the next Sync on this file reports it.
    deferred_flush_error_ = e.ErrorCode();
    deferred_flush_text_ = e.SystemText();
  }
}

void RaiseBadBlockNumber(const ThvBaseFile& file, uint32_t number) {
  throw EhvFileException(hverr::kBadBlockNumber,
                         Format("Block number is either < 0, or >= number of blocks in file [%s, block %u]",
                                file.FullName().c_str(), number));
}

void RaiseNotBlockOfKind(const ThvBaseFile& file, int32_t code, const char* kind, uint32_t number) {
  throw EhvFileException(code, Format("Block just read from file is not a valid %s block [%s, block %u]",
                                      kind, file.FullName().c_str(), number));
}

}  // namespace halvo
