// One file of a table: a sequence of fixed-size blocks behind the file interface, or, for in-memory
// tables, no file at all (its blocks live only in the buffer manager and its temporary store).
//
// The file keeps the geometry read from its header, the set of blocks waiting to be written during a
// commit, and the cache bookkeeping that the buffer manager hangs on it. Blocks reach the disk only
// through WriteWaitingBlocks: new blocks first, then changed ones, blocks 0 to 2 last, so a header
// never points at blocks that are not yet on disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "storage/block_tree.h"
#include "storage/file_header_factory.h"

namespace halvo {

class ThvReadOnlyBlock;

class ThvBaseFile {
 public:
  // A file on disk reached through file_system; with file_system nullptr the file lives in memory.
  ThvBaseFile(IFileSystem* file_system, std::string full_name);
  ~ThvBaseFile();
  ThvBaseFile(const ThvBaseFile&) = delete;
  ThvBaseFile& operator=(const ThvBaseFile&) = delete;

  // A name starting with '/' is kept; any other is made relative to folder.
  static std::string ExpandFileName(const std::string& folder, const std::string& name);

  const std::string& FullName() const { return full_name_; }
  std::string Folder() const;  // with a trailing '/'
  bool InMemory() const { return file_system_ == nullptr; }
  // The file system the file lives on (nullptr for an in-memory file).
  IFileSystem* FileSystem() const { return file_system_; }
  bool IsOpen() const;

  // Opens an existing table file and takes its geometry from block 0. A file without write permission
  // is opened for reading whatever was asked.
  void Open(const TFileOpenMode& mode, const ThvHeaderFactoryRegistry& factories = ThvHeaderFactoryRegistry::Global());
  // Creates the file (cutting an existing one) and writes block 0 as the factory lays it out.
  void Create(const ThvBaseFileHeaderAccessFactory& factory, uint8_t block_size_index,
              const std::string& encryption_engine, const std::string& stream_engine, uint32_t initial_size = 4,
              uint32_t grow_size = 1, const TFileOpenMode& mode = {TFileAccess::faReadWrite, TFileShare::fsExclusive,
                                                                  true, false});
  // Waits for a flush in progress; refuses while blocks wait to be written.
  void Close();

  const ThvBaseFileHeaderAccessFactory& Factory() const;
  uint8_t BlockSizeIndex() const { return header_.block_size_index; }
  uint32_t BlockSize() const { return kMinBlockSizeBytes << header_.block_size_index; }
  int BlockShift() const { return 12 + header_.block_size_index; }
  uint32_t UsableSize() const { return header_.usable_size; }
  uint32_t Version() const { return header_.version; }
  uint64_t HeaderLsn() const { return header_.lsn; }
  const std::string& EncryptionEngine() const { return header_.encryption_engine; }
  const std::string& StreamEngine() const { return header_.stream_engine; }
  bool Writable() const;

  // The next block number may not reach this (4294967295 by default).
  uint32_t MaxBlocks() const { return max_blocks_; }
  void SetMaxBlocks(uint32_t max_blocks) { max_blocks_ = max_blocks; }
  // Blocks as committed, and as seen inside the transaction that is changing the file.
  // Atomic: readers of other sessions check block numbers while the changing one allocates.
  uint32_t CommittedBlocks() const { return committed_blocks_.load(); }
  void SetCommittedBlocks(uint32_t count) { committed_blocks_.store(count); }
  uint32_t TransactionBlocks() const { return transaction_blocks_.load(); }
  void SetTransactionBlocks(uint32_t count) { transaction_blocks_.store(count); }
  uint32_t InitialSize() const { return initial_size_; }
  uint32_t GrowSize() const { return grow_size_; }
  void SetGrowth(uint32_t initial_size, uint32_t grow_size);
  // Owner IDs above this are refused when blocks are verified (no limit by default).
  int32_t HighestOwner() const { return highest_owner_; }
  void SetHighestOwner(int32_t owner) { highest_owner_ = owner; }

  // Reads block number from disk into image (BlockSize() bytes) and verifies it.
  void ReadBlock(uint32_t number, uint8_t* image);
  // The image must stay valid until WriteWaitingBlocks or ForgetWaitingBlocks.
  void AddWaitingBlock(uint32_t number, const uint8_t* image);
  void ForgetWaitingBlocks();
  bool HasWaitingBlocks() const { return !waiting_.empty(); }
  bool IsWaiting(uint32_t number) const { return waiting_.count(number) > 0; }
  // Grows the file to cover the waiting blocks (by the initial and grow sizes).
  void ExtendForWaitingBlocks();
  // Writes the waiting blocks in crash-safe order and forgets them; then syncs now or through the
  // flush thread.
  void WriteWaitingBlocks(bool flush_now);
  // Makes everything written durable now.
  void Sync();
  // Blocks written since the file was opened (for statistics).
  uint64_t BlocksWritten() const { return blocks_written_; }

  // Cache bookkeeping of the buffer manager. Requires: the buffer manager's padlock is held.
  ThvReadOnlyBlock* block0 = nullptr;
  ThvBlockTree blocks;
  uint64_t cached_blocks = 0;

 private:
  friend class ThvFlushThread;
  static constexpr uint32_t kMinBlockSizeBytes = 4096;

  IFile& Handle();
  // The write order: beyond the end of file, then inside it, then blocks 0, 1 and 2.
  std::vector<uint32_t> WriteOrder() const;
  void FlushFromThread();
  [[noreturn]] void RaiseFileError(int32_t code, const char* what, const EFileError& e) const;

  IFileSystem* file_system_;
  std::string full_name_;
  std::unique_ptr<IFile> handle_;
  TFileOpenMode mode_{};
  int open_error_ = 0;
  std::string open_error_text_;
  const ThvBaseFileHeaderAccessFactory* factory_ = nullptr;
  ThvFileHeaderInfo header_;
  std::vector<uint8_t> memory_block0_;  // an in-memory file's first image of block 0
  bool memory_open_ = false;
  uint32_t max_blocks_ = 0xFFFFFFFF;
  std::atomic<uint32_t> committed_blocks_{0};
  std::atomic<uint32_t> transaction_blocks_{0};
  uint32_t initial_size_ = 4;
  uint32_t grow_size_ = 1;
  int32_t highest_owner_ = 0x7FFFFFFD;
  std::map<uint32_t, const uint8_t*> waiting_;
  uint64_t blocks_written_ = 0;

  // Guards handle_ against the flush thread; flushing_ is the event the closer waits on.
  std::mutex lock_;
  std::condition_variable flushed_;
  bool flushing_ = false;
  // A failure of the flush thread's sync, reported by the next Sync.
  int deferred_flush_error_ = 0;
  std::string deferred_flush_text_;
};

// Raises 15409 "Block number is either < 0, or >= number of blocks in file [file, block n]".
[[noreturn]] void RaiseBadBlockNumber(const ThvBaseFile& file, uint32_t number);
// Raises code with "Block just read from file is not a valid <kind> block [file, block n]": a block an
// engine fetched is not one of its own kind.
[[noreturn]] void RaiseNotBlockOfKind(const ThvBaseFile& file, int32_t code, const char* kind,
                                      uint32_t number);

}  // namespace halvo
