// The row store shared by a memory table and the tables attached to it: the rows by slot, the free
// slots, the counters, the versioning settings and the lock that guards all of it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dataset/field_layout.h"
#include "dataset/mem_row.h"

namespace halvo {

class TjexCustomMemTable;

enum class TjexVersioningMode { mtvm1SinceCheckPoint, mtvmAllSinceCheckPoint };

class TjexCommon {
 public:
  // The insert that makes the next serial pass this fails: bookmarks carry the serial.
  static constexpr uint32_t kMaxSerial = 2147483599;

  TjexCommon();
  ~TjexCommon();
  TjexCommon(const TjexCommon&) = delete;
  TjexCommon& operator=(const TjexCommon&) = delete;

  std::recursive_mutex& Mutex() { return lock_; }

  // Rows by slot; an entry is the newest version of a row or null.
  int SlotCount() const { return static_cast<int>(rows_.size()); }
  TjexRow* RowAt(int slot) const { return slot >= 0 && slot < SlotCount() ? rows_[slot] : nullptr; }
  void SetRowAt(int slot, TjexRow* row) { rows_.at(slot) = row; }
  // Rows that are stored, deleted ones included.
  int StoredCount() const { return stored_count_; }
  const std::vector<int32_t>& FreeSlots() const { return free_slots_; }
  int32_t NextSlot() const { return next_slot_; }
  uint32_t NextSerial() const { return next_serial_; }
  void SetNextSerial(uint32_t serial) { next_serial_ = serial; }
  int DeletedCount() const { return deleted_count_; }
  void SetDeletedCount(int n) { deleted_count_ = n; }
  uint32_t Identity() const { return identity_; }

  int64_t AutoIncMinValue = 0;
  int64_t AutoIncHighest = 0;
  TjexPerformance Performance = TjexPerformance::mtpfFast;
  bool EnableVersioning = false;
  TjexVersioningMode VersioningMode = TjexVersioningMode::mtvm1SinceCheckPoint;
  int TransactionLevel = 0;
  int AttachMaxCount = 1;
  // Key of the next row appended to the row order; steps of 1024 leave room for inserts between.
  int64_t NextOrder = 0;
  static constexpr int64_t kOrderStep = 1024;

  TjexFieldLayout& Layout() { return layout_; }
  const TjexFieldLayout& Layout() const { return layout_; }

  // Tables that use this store: the owner first, then its attachments.
  std::vector<TjexCustomMemTable*>& Tables() { return tables_; }

  // A fresh row block: every value null, header as for a new row.
  TjexRow* AllocRow() const;
  // A full copy of row (header, data and its own copies of out-of-line values); the version chain
  // is not copied.
  TjexRow* CopyRow(const TjexRow* row) const;
  // Frees one block and its out-of-line values (not its older versions).
  void FreeBlock(TjexRow* row) const;
  // Frees row and all its older versions.
  void FreeRowAndVersions(TjexRow* row) const;
  void FreeOlderVersions(TjexRow* row) const;

  // Gives row the next free slot and serial, and the next row-order key unless it has one, and
  // stores it. Returns false when it took a new slot
  // and the serial counter is then beyond kMaxSerial (the row stays unstored).
  bool StoreRow(TjexRow* row);
  // Takes the row out of its slot, puts the slot on the free list and frees the row's blocks.
  // An emptied store restarts slot and serial numbering at 0.
  void RemoveRow(TjexRow* row);
  // Frees every row, clears the counters and draws a new identity.
  void Clear();

  // Out-of-line value access: null when the slot has no heap block.
  static uint8_t* HeapBlock(const TjexRow* row, const TjexFieldSlot& slot);
  static void SetHeapBlock(TjexRow* row, const TjexFieldSlot& slot, uint8_t* block);
  static uint8_t* NewHeapBlock(const void* bytes, uint32_t length);
  static uint32_t HeapLength(const uint8_t* block);

 private:
  void NewIdentity();

  std::recursive_mutex lock_;
  std::vector<TjexRow*> rows_;
  std::vector<int32_t> free_slots_;
  int32_t next_slot_ = 0;
  uint32_t next_serial_ = 0;
  int stored_count_ = 0;
  int deleted_count_ = 0;
  uint32_t identity_ = 0;
  TjexFieldLayout layout_;
  std::vector<TjexCustomMemTable*> tables_;
};

}  // namespace halvo
