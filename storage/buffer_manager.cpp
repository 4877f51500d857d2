/*
 * Keeps blocks of files in memory and gives transactions private copies to change. Reads look for
 * the transaction's own topmost copy, then an image kept for its snapshot, then the committed
 * image; writes go through Modify, which copies a block once per transaction level. A nested
 * commit folds copies into the level below, while the outermost commit writes them to the files
 * and only then makes them the committed images. Rolling back a level drops its copies. Images are
 * counted in units of 4096 bytes on two usage lists, from which Evict takes the least recently
 * used while the budget is exceeded. One non-recursive mutex guards all this, so the private
 * helpers expect it to be held.
 */
#include "storage/buffer_manager.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/system_info.h"
#include "storage/block_format.h"
#include "storage/engine_error.h"

namespace halvo {

namespace {

// An unforced Evict, as run by reads, does nothing when the last check was less than this long
// ago, so that a run of reads does not pay for a walk each time.
constexpr auto kCheckInterval = std::chrono::milliseconds(1000);
// Bounds how long a single read can be held up by eviction; forced walks have no such limit.
constexpr auto kUnforcedWalk = std::chrono::milliseconds(150);
constexpr size_t kHeaderBlockCount = 32;  // block count field of block 0, both generations

ThvImage NewImage(uint32_t size) {
  ThvImage image(new uint8_t[size]);
  std::memset(image.get(), 0, size);
  return image;
}

ThvImage CopyImage(const uint8_t* from, uint32_t size) {
  ThvImage image(new uint8_t[size]);
  std::memcpy(image.get(), from, size);
  return image;
}

[[noreturn]] void Internal(const std::string& text) { throw EhvBaseException(hverr::kInternal, text); }

}  // namespace

// ---- handles

ThvBlockHandle::ThvBlockHandle(ThvReadOnlyBlock* block, ThvImage image, bool writable)
    : block_(block), image_(std::move(image)), writable_(writable) {
  // Pins are added only here, and handles are built while the manager's mutex is held. A pin count
  // of 0 seen under the mutex therefore cannot rise before the mutex is released, which is what
  // eviction and destruction rely on.
  block_->pins.fetch_add(1);
}

// The pin travels with the block pointer, so the count stays as it is; the emptied source has no
// block and its Release does nothing to the count.
ThvBlockHandle::ThvBlockHandle(ThvBlockHandle&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), image_(std::move(other.image_)), writable_(other.writable_) {}

ThvBlockHandle& ThvBlockHandle::operator=(ThvBlockHandle&& other) noexcept {
  // Without this test a self-assignment would release its own pin and image before moving them.
  if (this != &other) {
    Release();
    block_ = std::exchange(other.block_, nullptr);
    image_ = std::move(other.image_);
    writable_ = other.writable_;
  }
  return *this;
}

uint8_t* ThvBlockHandle::MutableData() const {
  // A read handle shares the committed image or a kept snapshot image with other readers, so a
  // change through it would show up outside any transaction.
  if (!writable_) Internal("Block was fetched for reading and cannot be changed");
  return image_.get();
}

uint32_t ThvBlockHandle::Number() const { return block_ ? block_->number : kNoBlock; }

void ThvBlockHandle::Release() {
  // The block may be evicted or deleted by another thread once its last pin is gone, so nothing
  // here touches it afterwards.
  if (block_) block_->pins.fetch_sub(1);  // atomic: no padlock needed to unpin
  block_ = nullptr;
  image_.reset();
}

// ---- transactions

ThvBaseTransaction::ThvBaseTransaction(ThvBufferManager& manager, bool snapshot)
    : manager_(manager), snapshot_(snapshot) {
  std::lock_guard<std::mutex> guard(manager_.mutex_);
  // Starting a transaction draws the next LSN, even for a snapshot. Modify stamps this number on
  // the blocks the transaction changes.
  lsn_ = ++manager_.lsn_;
  if (snapshot_) manager_.RegisterSnapshot(*this);
  levels_.push_back(std::make_unique<ThvBaseTransactionLevel>(*this, 0));
}

ThvBaseTransaction::~ThvBaseTransaction() {
  try {
    // RollbackAll locks the mutex itself, so it has to run before the guard below is taken; the
    // other order would deadlock.
    if (Active()) manager_.RollbackAll(*this);
  } catch (const Exception&) {
    // A destructor cannot report; the rollback only drops private copies and cannot lose committed data.
  }
  std::lock_guard<std::mutex> guard(manager_.mutex_);
  if (snapshot_) manager_.ReleaseSnapshot(*this);
}

ThvBaseTransactionLevel& ThvBaseTransaction::StartLevel() {
  ThvBaseTransactionLevel* current = CurrentLevel();
  if (!current) Internal("The transaction has ended");
  // On such a level a further start is only counted, and each Commit or Rollback first counts it
  // down. With two further starts nesting_count is 2: the next two ends merely lower it to 0, and
  // the third ends the real level.
  if (current->no_further_nesting) {
    ++current->nesting_count;
    return *current;
  }
  levels_.push_back(std::make_unique<ThvBaseTransactionLevel>(*this, current->Number() + 1));
  return *levels_.back();
}

void ThvBaseTransaction::MarkCurrentLevelCorrupted() {
  // Only the current level is marked, so rolling that level back also removes the mark and the
  // outer levels can go on. Commit refuses a marked level, hence the mark never has to be passed
  // down.
  if (CurrentLevel()) CurrentLevel()->corrupted = true;
}

void ThvBaseTransaction::MarkDeadlocked() {
  // A deadlock marks all open levels: rolling back the innermost one is not enough, and an outer
  // level cannot commit either.
  for (auto& level : levels_) level->deadlocked = true;
}

void ThvBaseTransaction::AddLock() {
  if (CurrentLevel()) ++CurrentLevel()->lock_count;
}

void ThvBaseTransaction::ReleaseLock() {
  if (CurrentLevel() && CurrentLevel()->lock_count > 0) --CurrentLevel()->lock_count;
}

int32_t ThvBaseTransaction::ResultCode() const {
  // The failed mark belongs to the transaction rather than to a level, so it outlasts rollbacks of
  // single levels. It is tested first, then deadlock before corruption, so a level with both marks
  // reports the deadlock.
  if (failed_) return hverr::kTransactionCorrupt;
  ThvBaseTransactionLevel* level = CurrentLevel();
  if (level && level->deadlocked) return hverr::kDeadlock;
  if (level && level->corrupted) return hverr::kTransactionCorrupt;
  return 0;
}

// ---- the manager

ThvBufferManager::ThvBufferManager(IFileSystem* temp_file_system, std::string temp_folder)
    : temp_file_system_(temp_file_system), temp_folder_(std::move(temp_folder)) {
  if (temp_file_system_ && temp_folder_.empty()) temp_folder_ = temp_file_system_->TempFolder();
  // The size is in megabytes, the same argument that SetTempStoreSize passes.
  temp_store_ = std::make_unique<ThvTempStore>(temp_file_system_, temp_folder_, 64);
}

ThvBufferManager::~ThvBufferManager() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (ThvBaseFile* file : std::vector<ThvBaseFile*>(files_.begin(), files_.end())) {
    // The blocks are gathered first because Destroy removes each from file.blocks, which must not
    // change while ForEach walks it.
    std::vector<ThvReadOnlyBlock*> blocks;
    if (file->block0) blocks.push_back(file->block0);
    file->blocks.ForEach([&](ThvReadOnlyBlock* b) { blocks.push_back(b); });
    for (ThvReadOnlyBlock* b : blocks) Destroy(*b);
  }
}

// Counts the images held in memory and scales them by block size; images in the temporary store
// cost nothing. With size index 1, a committed image and one copy make 2 << 1 = 4 units, or 16384
// bytes.
int64_t ThvBufferManager::UnitsOf(const ThvReadOnlyBlock& block) const {
  int64_t images = block.image ? 1 : 0;
  for (const auto& copy : block.copies) images += copy.image ? 1 : 0;
  for (const auto& snap : block.snapshots) images += snap.image ? 1 : 0;
  return images << block.file.BlockSizeIndex();
}

// Has to follow every change to a block's images, or the totals that Evict works with drift. Only
// the difference from the last accounting is booked: a block that went from 2 units to 3 adds 1.
// List numbers are 1 for recently and 2 for frequently used, one above their index in lists_ and
// used_units_; 0 means on no list.
void ThvBufferManager::Reaccount(ThvReadOnlyBlock& block) {
  int64_t units = UnitsOf(block);
  if (block.list == 0 && units > 0) {
    block.list = 1;
    block.position = lists_[0].insert(lists_[0].end(), &block);
  }
  // Comes before the removal below, because the list number is still needed to take the last units
  // off the right total.
  if (block.list != 0) used_units_[block.list - 1] += units - block.accounted_units;
  block.accounted_units = units;
  if (units == 0 && block.list != 0) {
    lists_[block.list - 1].erase(block.position);
    block.list = 0;
  }
}

// Moves a block to the most recently used end of its list. A block just loaded stays on list 1;
// the next use finds its image present and promotes it to list 2, taking its units along. A block
// read once therefore never displaces frequently used ones by moving to their list.
void ThvBufferManager::Touch(ThvReadOnlyBlock& block, bool loaded_now) {
  if (block.list == 0) return;  // Reaccount puts it on a list once it holds an image
  int target = (block.list == 1 && !loaded_now) ? 2 : block.list;
  lists_[block.list - 1].erase(block.position);
  if (target != block.list) {
    used_units_[block.list - 1] -= block.accounted_units;
    used_units_[target - 1] += block.accounted_units;
    block.list = target;
  }
  block.position = lists_[target - 1].insert(lists_[target - 1].end(), &block);
}

ThvReadOnlyBlock* ThvBufferManager::FindOrCreate(ThvBaseFile& file, uint32_t number) {
  // Registers the file so that the destructor finds its blocks; ReleaseFile takes it out again.
  files_.insert(&file);
  // Block 0 has its own pointer in the file and is left out of both file.blocks and cached_blocks,
  // so code that walks a file's blocks must handle it separately.
  if (number == 0) {
    if (!file.block0) file.block0 = new ThvReadOnlyBlock(file, 0);  // owned by the file's cache, freed by Destroy
    return file.block0;
  }
  ThvReadOnlyBlock* block = file.blocks.Find(number);
  if (!block) {
    block = new ThvReadOnlyBlock(file, number);  // owned by the file's cache, freed by Destroy
    file.blocks.Insert(number, block);
    ++file.cached_blocks;
  }
  return block;
}

// Deletes the block and gives back its list place, units and temporary slots. Transactions and
// snapshots hold plain pointers to blocks, so outside the manager's own destructor those pointers
// must be gone first.
void ThvBufferManager::Destroy(ThvReadOnlyBlock& block) {
  if (block.list != 0) {
    used_units_[block.list - 1] -= block.accounted_units;
    lists_[block.list - 1].erase(block.position);
  }
  if (block.temp_slot >= 0) temp_store_->Free(block.temp_slot);
  for (auto& copy : block.copies)
    if (copy.temp_slot >= 0) temp_store_->Free(copy.temp_slot);
  ThvBaseFile& file = block.file;
  if (block.number == 0) {
    file.block0 = nullptr;
  } else {
    file.blocks.Remove(block.number);
    --file.cached_blocks;
  }
  delete &block;
}

void ThvBufferManager::DestroyIfUnused(ThvReadOnlyBlock& block) {
  // Each condition stands for something that would be lost or left dangling: contents in memory or
  // in the temporary store, a handle, a transaction or a snapshot. Callers must not use the block
  // after this call.
  if (!block.image && block.temp_slot < 0 && block.pins.load() == 0 && !block.changing && block.copies.empty() &&
      block.snapshots.empty())
    Destroy(block);
}

// Decides how many blocks of the file the reader may see. If 10 blocks are committed and a
// transaction has grown the file to 12, that transaction can read block 11, while for others
// numbers from 10 on raise an error.
void ThvBufferManager::CheckBlockNumber(ThvBaseFile& file, uint32_t number, ThvBaseTransaction* transaction) {
  uint32_t limit = file.CommittedBlocks();
  if (transaction && transaction->IsSnapshot()) {
    // The first access to a file fixes the snapshot's view of its length: emplace leaves an
    // existing entry alone, so later growth stays invisible. The entry also tells
    // PreserveForSnapshots that this snapshot needs old images of the file.
    auto link = transaction->file_links_.emplace(&file, file.CommittedBlocks()).first;
    limit = link->second;
  } else if (transaction) {
    for (const auto& entry : transaction->files_)
      if (entry.file == &file) limit = std::max(limit, file.TransactionBlocks());
  }
  if (number >= limit) RaiseBadBlockNumber(file, number);
}

// Fetches the committed contents from the temporary store if they were moved there, otherwise from
// the file. A block with nothing stored yet, such as one created by the running transaction, comes
// out as zeros. The image is attached last, so a failed read leaves the block without one instead
// of with a half-filled one.
void ThvBufferManager::LoadCommitted(ThvReadOnlyBlock& block) {
  if (block.image) return;
  uint32_t size = block.file.BlockSize();
  ThvImage image = NewImage(size);
  if (block.temp_slot >= 0) {
    temp_store_->Get(block.temp_slot, image.get(), size);
    temp_store_->Free(block.temp_slot);
    block.temp_slot = -1;
  } else if (!block.created && (!block.file.InMemory() || block.number == 0)) {
    CheckNotBroken(block.file);
    block.file.ReadBlock(block.number, image.get());
    ++stats_.blocks_read;
  }
  block.image = std::move(image);
}

// A transaction's copy is never looked up in the file, since uncommitted contents reach it only
// through the outermost commit.
void ThvBufferManager::LoadCopy(ThvReadOnlyBlock& block, ThvReadOnlyBlock::TCopy& copy) {
  if (copy.image) return;
  uint32_t size = block.file.BlockSize();
  copy.image = NewImage(size);
  if (copy.temp_slot >= 0) {
    temp_store_->Get(copy.temp_slot, copy.image.get(), size);
    temp_store_->Free(copy.temp_slot);
    copy.temp_slot = -1;
  }
}

ThvBlockHandle ThvBufferManager::ReadBlock(ThvBaseFile& file, uint32_t number, ThvBaseTransaction* transaction) {
  TLock guard(mutex_);
  CheckBlockNumber(file, number, transaction);
  ThvReadOnlyBlock* block = FindOrCreate(file, number);
  try {
    // The changing transaction sees its own latest copy. Any other reader falls through to the
    // committed image, so readers never wait for a writer or see its unfinished work.
    if (transaction && block->changing == transaction && !block->copies.empty()) {
      auto& top = block->copies.back();
      LoadCopy(*block, top);
      Reaccount(*block);
      return ThvBlockHandle(block, top.image, false);
    }
    // An image kept for this snapshot is older than the committed one and takes precedence. When
    // none is kept, the block has not been replaced since the snapshot first touched the file, and
    // the committed image is right.
    if (transaction && transaction->IsSnapshot()) {
      for (const auto& snap : block->snapshots)
        if (std::find(snap.numbers.begin(), snap.numbers.end(), transaction->snapshot_number_) != snap.numbers.end())
          return ThvBlockHandle(block, snap.image, false);
    }
    bool loaded_now = !block->image;
    // Taken before Touch can promote the block, so that the hit or miss is booked on the list
    // where the block was found.
    int list = block->list == 2 ? 1 : 0;
    LoadCommitted(*block);
    if (loaded_now) {
      ++stats_.misses[list];
    } else {
      ++stats_.hits[list];
    }
    Reaccount(*block);
    Touch(*block, loaded_now);
    // The handle must exist before Evict runs: its pin keeps this very image from being given up
    // again.
    ThvBlockHandle handle(block, block->image, false);
    Evict(false);
    return handle;
  } catch (...) {
    // FindOrCreate may have added an empty block for a number that could not be read; it is
    // removed, while a block with any contents or users stays.
    DestroyIfUnused(*block);
    throw;
  }
}

void ThvBufferManager::JoinFile(ThvBaseTransaction& transaction, ThvBaseFile& file, int level) {
  for (auto& entry : transaction.files_)
    if (entry.file == &file) {
      // The entry remembers the deepest level that changed the file, which CommitNested lowers and
      // RollbackLevel works out anew.
      entry.level = std::max(entry.level, level);
      return;
    }
  transaction.files_.push_back({&file, level});
}

// Gives the current level a private copy of the block and a writable handle to it. With read the
// copy starts from the present contents, without it from zeros. If level 0 has changed block 7 and
// level 1 fetches it, the block gets a second copy made from the first; rolling back level 1 pops
// it and level 0's contents are on top again.
ThvBlockHandle ThvBufferManager::Modify(ThvBaseFile& file, uint32_t number, ThvBaseTransaction* transaction, bool read) {
  if (!transaction) Internal("Must have a transaction in order to modify a Block.");
  if (transaction->IsSnapshot()) Internal("A snapshot transaction cannot modify a block");
  ThvBaseTransactionLevel* level = transaction->CurrentLevel();
  if (!level) Internal("The transaction has ended");
  if (!file.Writable()) throw EhvFileException(hverr::kWriteFailure, "File \"" + file.FullName() + "\" is read only");
  CheckNotBroken(file);
  // The transaction's own count is included so that blocks it has just added at the end of the
  // file can be fetched.
  uint32_t limit = std::max(file.CommittedBlocks(), file.TransactionBlocks());
  if (number >= limit) RaiseBadBlockNumber(file, number);
  ThvReadOnlyBlock* block = FindOrCreate(file, number);
  // One transaction at a time may change a block. A second one gets an error at once instead of
  // waiting, so callers have to arrange their locking before they come here.
  if (block->changing && block->changing != transaction) {
    DestroyIfUnused(*block);
    Internal(Format("Block %u of \"%s\" is being changed by another transaction", number, file.FullName().c_str()));
  }
  uint32_t size = file.BlockSize();
  try {
    if (block->copies.empty()) {
      ThvImage image;
      // A number at or beyond the committed count has no committed contents to copy, so even a
      // fetch with read starts from zeros there.
      if (read && number < file.CommittedBlocks()) {
        LoadCommitted(*block);
        image = CopyImage(block->image.get(), size);
      } else {
        image = NewImage(size);
        // Marks a block that exists only within this transaction. It has no before image for the
        // journal, nothing to preserve for snapshots, and is forgotten entirely on rollback.
        block->created = number >= file.CommittedBlocks();
      }
      PutU64(image.get() + blockhdr::kLsn, transaction->Lsn());
      block->copies.push_back({level->Number(), std::move(image)});
      block->changing = transaction;
      transaction->blocks_.push_back(block);
      level->modified.push_back(block);
    } else if (block->copies.back().level < level->Number()) {
      auto& below = block->copies.back();
      ThvImage image;
      // A block freed at the level below has no contents worth carrying over, so the new copy
      // begins as zeros with a fresh LSN.
      if (read && !below.discarded) {
        LoadCopy(*block, below);
        image = CopyImage(below.image.get(), size);
      } else {
        image = NewImage(size);
        PutU64(image.get() + blockhdr::kLsn, transaction->Lsn());
      }
      block->copies.push_back({level->Number(), std::move(image)});
      level->modified.push_back(block);
    } else {
      // The level already owns the top copy, so it is changed in place; handles taken earlier at
      // this level share the image and see the change.
      auto& top = block->copies.back();
      LoadCopy(*block, top);
      if (!read) {
        std::memset(top.image.get(), 0, size);
        PutU64(top.image.get() + blockhdr::kLsn, transaction->Lsn());
      }
    }
  } catch (...) {
    DestroyIfUnused(*block);
    throw;
  }
  JoinFile(*transaction, file, level->Number());
  auto& top = block->copies.back();
  // Fetching a freed block for writing puts it back into use.
  top.discarded = false;
  // Reaccount goes first because it puts a new block on a list; Touch ignores blocks that are on
  // none.
  Reaccount(*block);
  Touch(*block, false);
  return ThvBlockHandle(block, top.image, true);
}

ThvBlockHandle ThvBufferManager::WriteBlock(ThvBaseFile& file, uint32_t number, ThvBaseTransaction* transaction) {
  TLock guard(mutex_);
  return Modify(file, number, transaction, true);
}

ThvBlockHandle ThvBufferManager::NewBlock(ThvBaseFile& file, uint32_t number, ThvBaseTransaction* transaction) {
  TLock guard(mutex_);
  return Modify(file, number, transaction, false);
}

// Each call below locks the mutex for itself, so this must not be called with it held. Raising the
// LSN to the one in the header keeps numbers drawn afterwards above those of commits already
// stored in the file.
ThvBlockHandle ThvBufferManager::HeaderBlock(ThvBaseFile& file, ThvBaseTransaction* transaction, bool for_writing) {
  ThvBlockHandle handle = for_writing ? WriteBlock(file, 0, transaction) : ReadBlock(file, 0, transaction);
  RaiseLsn(BlockLsnOf(handle.Data()));
  return handle;
}

void ThvBufferManager::MarkFreed(ThvBaseFile& file, uint32_t number, ThvBaseTransaction& transaction) {
  TLock guard(mutex_);
  ThvReadOnlyBlock* block = number == 0 ? file.block0 : file.blocks.Find(number);
  ThvBaseTransactionLevel* level = transaction.CurrentLevel();
  // The freed mark lives on the current level's copy, so it disappears when that level is rolled
  // back and moves down when it commits. A copy belonging to a shallower level is refused because
  // the mark would survive the rollback.
  if (!block || block->changing != &transaction || block->copies.empty() || !level ||
      block->copies.back().level != level->Number())
    Internal(Format("Block %u must be changed in the transaction before it is freed", number));
  block->copies.back().discarded = true;
}

uint64_t ThvBufferManager::NextLsn() {
  TLock guard(mutex_);
  // Only looks ahead; nothing is reserved, and a transaction started in between takes this number.
  return lsn_ + 1;
}

uint64_t ThvBufferManager::CurrentLsn() const {
  TLock guard(mutex_);
  return lsn_;
}

void ThvBufferManager::RaiseLsn(uint64_t lsn) {
  TLock guard(mutex_);
  lsn_ = std::max(lsn_, lsn);
}

// ---- commit and rollback

void ThvBufferManager::SetReplicationLog(IhvReplicationLog* log) {
  TLock guard(mutex_);
  replication_log_ = log;
}

void ThvBufferManager::Commit(ThvBaseTransaction& transaction, bool flush_now) {
  TLock guard(mutex_);
  ThvBaseTransactionLevel* level = transaction.CurrentLevel();
  if (!level) Internal("The transaction has ended");
  // Refusing leaves the level open with its copies, so the caller still has to roll it back.
  if (int32_t code = transaction.ResultCode(); code != 0) throw EhvBaseException(code);
  if (level->nesting_count > 0) {
    --level->nesting_count;
    ++stats_.commits_nested;
    return;
  }
  if (transaction.LevelCount() > 1) {
    CommitNested(transaction);
  } else {
    CommitOutermost(transaction, flush_now);
  }
  Evict(true);
}

// Hands the level's changes to the one below without touching a file. With copies at levels 0 and
// 1, committing level 1 replaces level 0's image and leaves one copy. With copies at 0 and 2,
// committing level 2 finds none at level 1, so the top copy is merely renumbered to 1 and the
// block joins that level's list of changes.
void ThvBufferManager::CommitNested(ThvBaseTransaction& transaction) {
  ThvBaseTransactionLevel& level = *transaction.levels_.back();
  ThvBaseTransactionLevel& previous = *transaction.levels_[transaction.levels_.size() - 2];
  for (ThvReadOnlyBlock* block : level.modified) {
    auto& copies = block->copies;
    if (copies.size() >= 2 && copies[copies.size() - 2].level == previous.Number()) {
      auto& top = copies.back();
      auto& below = copies[copies.size() - 2];
      LoadCopy(*block, top);
      if (below.temp_slot >= 0) temp_store_->Free(below.temp_slot);
      below.temp_slot = -1;
      below.image = std::move(top.image);
      // The freed mark follows the newer contents, in both directions: freed below and reused
      // above ends as in use.
      below.discarded = top.discarded;
      copies.pop_back();
    } else {
      copies.back().level = previous.Number();
      previous.modified.push_back(block);
    }
    Reaccount(*block);
  }
  for (auto& entry : transaction.files_)
    if (entry.level == level.Number()) entry.level = previous.Number();
  transaction.levels_.pop_back();
  ++stats_.commits_nested;
}

void ThvBufferManager::CommitOutermost(ThvBaseTransaction& transaction, bool flush_now) {
  ++stats_.commits;
  // Every changed file's header joins the commit, so its LSN becomes the transaction's.
  for (const auto& entry : std::vector<ThvBaseTransaction::TFileEntry>(transaction.files_))
    Modify(*entry.file, 0, &transaction, true);
  IhvCommitJournal* journal = transaction.journal_.get();
  std::vector<ThvBaseFile*> files;
  for (const auto& entry : transaction.files_) files.push_back(entry.file);
  if (journal) {
    try {
      journal->Begin();
      for (ThvReadOnlyBlock* block : transaction.blocks_) {
        if (block->file.InMemory()) continue;
        auto& top = block->copies.back();
        LoadCopy(*block, top);
        const uint8_t* before = nullptr;
        // A created block is journalled with no before image. For the others the committed image
        // is loaded, since it may have been evicted or, after NewBlock, never read.
        if (!block->created) {
          LoadCommitted(*block);
          before = block->image.get();
        }
        journal->AddBlock(block->file, block->number, before, top.image.get());
      }
      journal->Finish();
    } catch (...) {
      // No table file was touched; the caller must roll back. The journal goes now: its flag may have
      // reached the disk, and a complete journal left behind would be replayed over later commits.
      // When it cannot be removed, its files take no later commit until recovery has dealt with it.
      transaction.MarkFailed();
      try {
        journal->Drop();
      } catch (const Exception&) {
        for (ThvBaseFile* file : files)
          if (!file->InMemory()) broken_.insert(file);
      }
      transaction.journal_.reset();
      throw;
    }
  }
  // The files are written from the transaction's own copies, and the commit becomes visible in memory
  // only once they are on disk (and synced, for a fail-safe commit) and the journal is gone: a failure
  // on the way leaves memory as before the commit, so nobody ever reads what a crash could undo.
  try {
    for (ThvReadOnlyBlock* block : transaction.blocks_) {
      if (block->file.InMemory()) continue;
      auto& top = block->copies.back();
      LoadCopy(*block, top);
      block->file.AddWaitingBlock(block->number, top.image.get());
    }
    // All files are extended before any waiting block is written, so failing to grow one of them
    // comes before the first write.
    for (ThvBaseFile* file : files) file->ExtendForWaitingBlocks();
    if (replication_log_) replication_log_->CommitBegin(transaction.Lsn());
    for (ThvBaseFile* file : files) {
      // BlocksWritten is a running total of the file, so only its growth is added to the
      // statistics.
      uint64_t before = file->BlocksWritten();
      // With a journal the write is always flushed: the journal is dropped next, and the files
      // must be able to stand on their own by then.
      file->WriteWaitingBlocks(flush_now || journal);
      stats_.blocks_written += file->BlocksWritten() - before;
    }
    if (journal) journal->Drop();
  } catch (...) {
    for (ThvBaseFile* file : files) file->ForgetWaitingBlocks();
    RestoreAfterFailedWrite(transaction, files);
    transaction.MarkFailed();
    throw;
  }
  transaction.journal_.reset();
  // Must precede the preserving loop, which keeps images only for snapshots already linked to a
  // file, and must precede the new block counts, because the links record the old ones.
  if (!snapshots_.empty() && transaction.files_.size() > 1) LinkSnapshotsAcrossFiles(transaction);
  // Old images are preserved for snapshot readers before the new ones replace them.
  for (ThvReadOnlyBlock* block : transaction.blocks_) PreserveForSnapshots(*block);
  for (ThvReadOnlyBlock* block : transaction.blocks_) {
    auto& top = block->copies.back();
    LoadCopy(*block, top);
    if (block->temp_slot >= 0) temp_store_->Free(block->temp_slot);
    block->temp_slot = -1;
    block->image = std::move(top.image);  // pinned readers keep the old image alive
    block->copies.clear();
    block->changing = nullptr;
    block->created = false;
    // The header's count becomes the committed length here, which is the moment appended blocks
    // become visible to other readers.
    if (block->number == 0) block->file.SetCommittedBlocks(GetU32(block->image.get() + kHeaderBlockCount));
    Reaccount(*block);
  }
  for (ThvBaseFile* file : files) file->SetTransactionBlocks(file->CommittedBlocks());
  transaction.blocks_.clear();
  transaction.files_.clear();
  // Without levels the transaction counts as ended: CurrentLevel gives nothing, and further
  // commits, rollbacks and changes are refused.
  transaction.levels_.clear();
  if (replication_log_) replication_log_->CommitEnd(transaction.Lsn());
}

void ThvBufferManager::RestoreAfterFailedWrite(ThvBaseTransaction& transaction, const std::vector<ThvBaseFile*>& files) {
  // The files may hold part of the commit. Writing the committed images back makes them whole again
  // (blocks the commit appended lie beyond the restored header's count); a journal left by a fail-safe
  // commit then only repeats that state and is removed. When that fails too, the files are closed to
  // further reading and writing until their folder is opened again, and the journal, which still
  // holds the way back to a whole state, is kept for recovery.
  IhvCommitJournal* journal = transaction.journal_.get();
  try {
    for (ThvReadOnlyBlock* block : transaction.blocks_)
      if (!block->file.InMemory() && !block->created && block->image)
        block->file.AddWaitingBlock(block->number, block->image.get());
    for (ThvBaseFile* file : files) file->WriteWaitingBlocks(true);
    if (journal) journal->Drop();
  } catch (const Exception&) {
    for (ThvBaseFile* file : files) {
      file->ForgetWaitingBlocks();
      if (!file->InMemory()) broken_.insert(file);
    }
  }
  transaction.journal_.reset();  // a journal still on disk is complete: its destructor keeps it
}

// Called before a block is read from disk and before one is changed. Images already in memory can
// still be read, and ReleaseFile lifts the mark.
void ThvBufferManager::CheckNotBroken(ThvBaseFile& file) const {
  if (broken_.count(&file))
    throw EhvFileException(hverr::kCannotAccessFile,
                           Format("%s The file \"%s\" was left unfinished by a failed commit; open its folder again "
                                  "to recover it",
                                  kOrgMessage, file.FullName().c_str()));
}

// Keeps the committed image for snapshots that may still read it. If snapshots 0 and 1 are linked
// to the file, the first commit that changes block 5 keeps one image for both. A second commit
// finds that they have one and keeps no more, because the older image is the state they must see.
void ThvBufferManager::PreserveForSnapshots(ThvReadOnlyBlock& block) {
  if (snapshots_.empty() || block.created) return;
  std::vector<ThvBaseTransaction*> needers;
  for (ThvBaseTransaction* snapshot : snapshots_) {
    auto link = snapshot->file_links_.find(&block.file);
    // A snapshot that has not touched the file needs nothing kept, and a block beyond its recorded
    // length is one it cannot read.
    if (link == snapshot->file_links_.end() || block.number >= link->second) continue;
    bool has = false;
    for (const auto& snap : block.snapshots)
      has = has || std::find(snap.numbers.begin(), snap.numbers.end(), snapshot->snapshot_number_) != snap.numbers.end();
    if (!has) needers.push_back(snapshot);
  }
  if (needers.empty()) return;
  LoadCommitted(block);
  ThvReadOnlyBlock::TSnapShot snap{block.image, {}};
  for (ThvBaseTransaction* snapshot : needers) {
    snap.numbers.push_back(snapshot->snapshot_number_);
    snapshot->snapshot_blocks_.push_back(&block);
  }
  block.snapshots.push_back(std::move(snap));
  Reaccount(block);
}

// A snapshot that has read one file of a commit must not see the others in their new state.
// Linking it to all of them now makes its view of the whole commit the earlier one, even for files
// it has yet to open.
void ThvBufferManager::LinkSnapshotsAcrossFiles(ThvBaseTransaction& transaction) {
  for (ThvBaseTransaction* snapshot : snapshots_) {
    bool sees_one = false;
    for (const auto& entry : transaction.files_) sees_one = sees_one || snapshot->file_links_.count(entry.file);
    if (!sees_one) continue;
    for (const auto& entry : transaction.files_)
      snapshot->file_links_.emplace(entry.file, entry.file->CommittedBlocks());
  }
}

void ThvBufferManager::Rollback(ThvBaseTransaction& transaction) {
  TLock guard(mutex_);
  if (!transaction.CurrentLevel()) Internal("The transaction has ended");
  RollbackLevel(transaction);
  Evict(true);
}

void ThvBufferManager::RollbackAll(ThvBaseTransaction& transaction) {
  TLock guard(mutex_);
  while (transaction.CurrentLevel()) {
    // Clears the merely counted starts, so that each pass really removes a level and the loop
    // comes to an end.
    transaction.CurrentLevel()->nesting_count = 0;
    RollbackLevel(transaction);
  }
  Evict(true);
}

void ThvBufferManager::DropFromTransactionLists(ThvBaseTransaction& transaction, ThvReadOnlyBlock& block) {
  auto& blocks = transaction.blocks_;
  blocks.erase(std::remove(blocks.begin(), blocks.end(), &block), blocks.end());
}

// Called once a block's last copy is gone, which makes it free for other transactions to change.
void ThvBufferManager::ReleaseFromTransaction(ThvReadOnlyBlock& block) {
  ThvBaseTransaction* transaction = block.changing;
  block.changing = nullptr;
  if (transaction) DropFromTransactionLists(*transaction, block);
  if (block.created) {
    block.created = false;
    block.image.reset();  // never on disk: nothing to keep
  }
}

// Brings the file's working length back in line after a rollback. With 10 committed blocks, 12 at
// level 0 and 15 at level 1, rolling back level 1 finds 12 in the remaining header copy; rolling
// back level 0 leaves no copy and gives 10.
void ThvBufferManager::SyncTransactionBlockCount(ThvBaseTransaction& transaction, ThvBaseFile& file) {
  ThvReadOnlyBlock* header = file.block0;
  uint32_t count = file.CommittedBlocks();
  if (header && header->changing == &transaction && !header->copies.empty()) {
    LoadCopy(*header, header->copies.back());
    count = GetU32(header->copies.back().image.get() + kHeaderBlockCount);
  }
  file.SetTransactionBlocks(count);
}

// Undoes the innermost level by popping its copies, then rebuilds the file list from the blocks
// that still have one. Blocks left empty are deleted at the very end, after the last step that may
// look at them, including the header lookup for the block count.
void ThvBufferManager::RollbackLevel(ThvBaseTransaction& transaction) {
  ThvBaseTransactionLevel& level = *transaction.levels_.back();
  // A start that was only counted has no copies of its own, so ending it changes no block.
  if (level.nesting_count > 0) {
    --level.nesting_count;
    ++stats_.rollbacks_nested;
    return;
  }
  bool outermost = transaction.levels_.size() == 1;
  for (ThvReadOnlyBlock* block : level.modified) {
    if (block->copies.empty() || block->copies.back().level != level.Number()) continue;
    if (block->copies.back().temp_slot >= 0) temp_store_->Free(block->copies.back().temp_slot);
    block->copies.pop_back();
    if (block->copies.empty()) ReleaseFromTransaction(*block);
    Reaccount(*block);
  }
  // Moved out because the level itself is destroyed before these blocks are dealt with.
  std::vector<ThvReadOnlyBlock*> dropped = std::move(level.modified);
  // A file stays in the transaction while any of its blocks keeps a copy; its level is the deepest
  // such copy's.
  std::vector<ThvBaseTransaction::TFileEntry> files = std::move(transaction.files_);
  transaction.files_.clear();
  for (ThvReadOnlyBlock* block : transaction.blocks_) JoinFile(transaction, block->file, block->copies.back().level);
  // Walks the old list, since files that have just left the transaction also need their count
  // reset.
  for (const auto& entry : files) SyncTransactionBlockCount(transaction, *entry.file);
  if (outermost && transaction.journal_) {
    try {
      transaction.journal_->Drop();
    } catch (const Exception&) {
      // The journal was never completed (a complete one is dropped or kept by the commit itself), and
      // recovery removes an incomplete journal without touching a table.
    }
    transaction.journal_.reset();
  }
  transaction.levels_.pop_back();
  if (outermost) {
    ++stats_.rollbacks;
  } else {
    ++stats_.rollbacks_nested;
  }
  // Duplicates are removed because DestroyIfUnused may delete a block, and a second visit would
  // then use freed memory.
  std::sort(dropped.begin(), dropped.end());
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
  for (ThvReadOnlyBlock* block : dropped) DestroyIfUnused(*block);
}

// ---- snapshots

void ThvBufferManager::RegisterSnapshot(ThvBaseTransaction& transaction) {
  // Takes the lowest free number. Kept images name their snapshots by it, so no two live snapshots
  // may share one.
  size_t number = 0;
  while (number < snapshot_numbers_.size() && snapshot_numbers_[number]) ++number;
  if (number == snapshot_numbers_.size()) snapshot_numbers_.push_back(false);
  snapshot_numbers_[number] = true;
  transaction.snapshot_number_ = static_cast<int>(number);
  snapshots_.push_back(&transaction);
}

void ThvBufferManager::ReleaseSnapshot(ThvBaseTransaction& transaction) {
  snapshots_.erase(std::remove(snapshots_.begin(), snapshots_.end(), &transaction), snapshots_.end());
  // Only blocks recorded for this snapshot are visited. An image kept for several snapshots goes
  // when the last number is removed from it.
  std::vector<ThvReadOnlyBlock*> blocks = std::move(transaction.snapshot_blocks_);
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  for (ThvReadOnlyBlock* block : blocks) {
    for (auto& snap : block->snapshots)
      snap.numbers.erase(std::remove(snap.numbers.begin(), snap.numbers.end(), transaction.snapshot_number_),
                         snap.numbers.end());
    block->snapshots.erase(std::remove_if(block->snapshots.begin(), block->snapshots.end(),
                                          [](const auto& snap) { return snap.numbers.empty(); }),
                           block->snapshots.end());
    Reaccount(*block);
    DestroyIfUnused(*block);
  }
  // The number is given back only after it has been erased from the kept images; otherwise the
  // next snapshot to receive it would read images that were kept for this one.
  if (transaction.snapshot_number_ >= 0) snapshot_numbers_[transaction.snapshot_number_] = false;
  while (!snapshot_numbers_.empty() && !snapshot_numbers_.back()) snapshot_numbers_.pop_back();
  transaction.snapshot_number_ = -1;
}

// ---- files, budget, eviction

void ThvBufferManager::ReleaseFile(ThvBaseFile& file) {
  TLock guard(mutex_);
  std::vector<ThvReadOnlyBlock*> blocks;
  if (file.block0) blocks.push_back(file.block0);
  file.blocks.ForEach([&](ThvReadOnlyBlock* b) { blocks.push_back(b); });
  // All blocks are tested before any is destroyed, so a refusal leaves the file's cache as it was.
  for (ThvReadOnlyBlock* block : blocks)
    if (block->pins.load() > 0 || block->changing) Internal("A block of \"" + file.FullName() + "\" is still in use");
  // Snapshots may outlive the file, so their pointers to its blocks and to the file itself are
  // removed before those blocks are deleted.
  for (ThvBaseTransaction* snapshot : snapshots_) {
    auto& list = snapshot->snapshot_blocks_;
    list.erase(std::remove_if(list.begin(), list.end(), [&](ThvReadOnlyBlock* b) { return &b->file == &file; }),
               list.end());
    snapshot->file_links_.erase(&file);
  }
  for (ThvReadOnlyBlock* block : blocks) Destroy(*block);
  files_.erase(&file);
  // The mark is keyed by the file's address, which a file opened later may receive again.
  broken_.erase(&file);
}

void ThvBufferManager::SetMaxRam(int64_t megabytes) {
  TLock guard(mutex_);
  int64_t physical_mb = PhysicalMemory() >> 20;
  // Zero or less asks for half the physical memory, or 10 MB when its size is unknown. The result
  // is held to 80 percent of physical memory and to 1 to 1536 MB. Asking for 1000 on a machine
  // with 1024 MB gives 1024 * 8 / 10 = 819 MB, which is 819 * 256 = 209664 units.
  if (megabytes <= 0) megabytes = physical_mb > 0 ? physical_mb / 2 : 10;
  if (physical_mb > 0) megabytes = std::min(megabytes, physical_mb * 8 / 10);
  megabytes = std::max<int64_t>(1, std::min<int64_t>(megabytes, 1536));
  budget_units_ = megabytes * 256;
  Evict(true);
}

int64_t ThvBufferManager::MaxRamUnits() const {
  TLock guard(mutex_);
  return budget_units_;
}

void ThvBufferManager::SetTempStoreSize(int64_t megabytes) {
  TLock guard(mutex_);
  // Slots held by blocks are valid only in the store that issued them, so it can be replaced only
  // while empty.
  if (temp_store_->BytesInUse() > 0) Internal("The temporary store is in use");
  temp_store_ = std::make_unique<ThvTempStore>(temp_file_system_, temp_folder_, megabytes);
}

void ThvBufferManager::CheckBudget() {
  TLock guard(mutex_);
  Evict(true);
}

bool ThvBufferManager::GiveUpImage(ThvReadOnlyBlock& block) {
  // A pin also protects the transaction's copies: if a copy were moved out while a writable handle
  // was open, later writes would go to the old image and be missing from the one loaded back.
  if (block.pins.load() > 0 || block.file.IsWaiting(block.number)) return false;
  bool gave = false;
  uint32_t size = block.file.BlockSize();
  if (block.image) {
    if (!block.file.InMemory() && !block.created) {
      block.image.reset();  // on disk: it can be read again
      gave = true;
    } else if (!block.created) {
      try {
        block.temp_slot = temp_store_->Put(block.image.get(), size);
        block.image.reset();
        gave = true;
      } catch (const EhvBaseException&) {
        // A full temporary store keeps the image in memory; the budget is exceeded rather than data lost.
      }
    }
  }
  // Uncommitted copies exist nowhere else and are stored likewise. Images kept for snapshots are
  // not given up, so a block holding them keeps its units and its place on the list.
  for (auto& copy : block.copies) {
    if (!copy.image) continue;
    try {
      copy.temp_slot = temp_store_->Put(copy.image.get(), size);
      copy.image.reset();
      gave = true;
    } catch (const EhvBaseException&) {
      // As above: kept in memory.
    }
  }
  // Booked before Reaccount, which may take the block off its list and so lose which one it was
  // on.
  if (gave) ++stats_.evictions[block.list == 2 ? 1 : 0];
  Reaccount(block);
  // The block may be gone after this, so callers must not use it any more.
  DestroyIfUnused(block);
  return gave;
}

void ThvBufferManager::Evict(bool forced) {
  auto now = std::chrono::steady_clock::now();
  if (!forced && now - last_check_ < kCheckInterval) return;
  last_check_ = now;
  auto total = [&] { return used_units_[0] + used_units_[1]; };
  if (total() <= budget_units_) return;
  auto deadline = forced ? std::chrono::steady_clock::time_point::max() : now + kUnforcedWalk;
  // Goes from the least recently used end and skips what cannot be given up. With keep_half the
  // walk stops once the list is down to half the budget.
  auto walk = [&](int list, bool keep_half) {
    for (auto it = lists_[list].begin(); it != lists_[list].end() && total() > budget_units_;) {
      if (keep_half && used_units_[list] <= budget_units_ / 2) return;
      if (std::chrono::steady_clock::now() > deadline) return;
      ThvReadOnlyBlock* block = *it++;  // advanced first: giving up may take the block off the list
      GiveUpImage(*block);
    }
  };
  // With a budget of 1000 units, 700 recent and 600 frequent, the first walk takes the recent list
  // to about 500 and the second frees about 100 from the frequent one. The last walk goes below
  // the recent half only if the frequent list could not give enough, for instance because its
  // blocks are pinned.
  walk(0, true);
  walk(1, false);
  walk(0, false);
}

ThvBufferStatistics ThvBufferManager::Statistics() const {
  TLock guard(mutex_);
  ThvBufferStatistics stats = stats_;
  stats.budget_units[0] = budget_units_ / 2;
  // The remainder rather than a second halving, so the two parts add up to the budget even when it
  // is odd.
  stats.budget_units[1] = budget_units_ - budget_units_ / 2;
  stats.used_units[0] = used_units_[0];
  stats.used_units[1] = used_units_[1];
  stats.temp_bytes = temp_store_->BytesInUse();
  return stats;
}

std::vector<std::pair<std::string, std::string>> ThvBufferManager::StatisticsText() const {
  // Works on a copy taken under the mutex, so the formatting below runs without holding it.
  ThvBufferStatistics s = Statistics();
  auto kb = [](const int64_t units[2]) {
    // A unit is 4 kbyte, so 256 units are shown as 1024.
    return Format("%lld ( %lld / %lld ) kbyte", static_cast<long long>((units[0] + units[1]) * 4),
                  static_cast<long long>(units[0] * 4), static_cast<long long>(units[1] * 4));
  };
  auto n = [](uint64_t v) { return std::to_string(v); };
  return {
      {"Block Cache", ""},
      {"Available (Recently / Frequently)", kb(s.budget_units)},
      {"Used (Recently / Frequently)", kb(s.used_units)},
      {"Tracked (Recently / Frequently)", kb(s.used_units)},
      {"Block Cache Miss Recently Used", n(s.misses[0])},
      {"Block Cache Miss Frequently Used", n(s.misses[1])},
      {"Block Cache Hit", n(s.hits[0] + s.hits[1])},
      {"Block Cache Hit Allocated Recently Used", n(s.hits[0])},
      {"Block Cache Hit Allocated Frequently Used", n(s.hits[1])},
      {"Block Cache Eviction", n(s.evictions[0] + s.evictions[1])},
      {"Block Cache Eviction Allocated Recently Used", n(s.evictions[0])},
      {"Block Cache Eviction Allocated Frequently Used", n(s.evictions[1])},
      {"Transaction Commit", n(s.commits)},
      {"Transaction Commit Nested", n(s.commits_nested)},
      {"Transaction Rollback", n(s.rollbacks)},
      {"Transaction Rollback Nested", n(s.rollbacks_nested)},
      {"Blocks Read", n(s.blocks_read)},
      {"Blocks Written", n(s.blocks_written)},
      {"Temporary Storage in use", Format("%lld kbyte", static_cast<long long>(s.temp_bytes / 1024))},
  };
}

int64_t ThvBufferManager::ScratchMemoryAvailable() const {
  int64_t available = AvailablePhysicalMemory();
  if (available <= 0) return 0;
  TLock guard(mutex_);
  int64_t budget = budget_units_ * 4096;
  int64_t held = (used_units_[0] + used_units_[1]) * 4096;
  // A 64-bit address space is never the limit here, so only the physical side counts.
  int64_t b = available - (budget - held) - 33554432;
  return std::max<int64_t>(0, b);
}

}  // namespace halvo
