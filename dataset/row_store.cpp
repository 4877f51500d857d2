/*
 * Keeps table rows as malloc'd blocks in which the TjexRow header and its column data share one
 * allocation, while out-of-line values are separate heap blocks. AllocRow or CopyRow builds a
 * block, StoreRow gives it a slot and serial, and RemoveRow or Clear frees it with its version
 * chain. No method here takes the store's lock, so callers hold it around changes.
 */
#include "dataset/row_store.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <algorithm>

namespace halvo {

TjexCommon::TjexCommon() { NewIdentity(); }

TjexCommon::~TjexCommon() {
  for (TjexRow* r : rows_) {
    if (r) FreeRowAndVersions(r);
  }
}

void TjexCommon::NewIdentity() {
  static thread_local std::mt19937 random{std::random_device{}()};
  uint32_t old = identity_;
  // Drawing again on a match means Clear always changes the identity. The field starts at 0, so a
  // new store never gets 0.
  do {
    identity_ = random() & 0x3FFFFFFF;
  } while (identity_ == old);
}

TjexRow* TjexCommon::AllocRow() const {
  size_t size = sizeof(TjexRow) + static_cast<size_t>(layout_.DataSize());
  void* block = std::malloc(size);
  if (!block) throw std::bad_alloc();
  TjexRow* row = new (block) TjexRow();
  row->DataArea = reinterpret_cast<uint8_t*>(row + 1);
  // Zeroed data makes each out-of-line pointer null, so FreeBlock can run on a row that was never
  // filled.
  std::memset(row->DataArea, 0, layout_.DataSize());
  return row;
}

TjexRow* TjexCommon::CopyRow(const TjexRow* row) const {
  TjexRow* copy = AllocRow();
  uint8_t* data = copy->DataArea;
  *copy = *row;
  // The header assignment overwrote DataArea with the source's pointer; without this line both
  // rows would share one data area.
  copy->DataArea = data;
  copy->OlderVersion = nullptr;
  std::memcpy(data, row->DataArea, layout_.DataSize());
  if (layout_.HasOutOfLine()) {
    for (int i = 1; i <= layout_.SlotCount(); ++i) {
      const TjexFieldSlot& s = layout_.Slot(i);
      if (!s.OutOfLine()) continue;
      uint8_t* src = HeapBlock(row, s);
      // The byte copy above brought over the source's pointers. Each value needs its own block, or
      // freeing both rows would free it twice.
      SetHeapBlock(copy, s, src ? NewHeapBlock(src + 4, HeapLength(src)) : nullptr);
    }
  }
  return copy;
}

void TjexCommon::FreeBlock(TjexRow* row) const {
  if (!row) return;
  if (layout_.HasOutOfLine()) {
    for (int i = 1; i <= layout_.SlotCount(); ++i) {
      const TjexFieldSlot& s = layout_.Slot(i);
      if (s.OutOfLine()) std::free(HeapBlock(row, s));
    }
  }
  row->~TjexRow();
  std::free(row);
}

void TjexCommon::FreeOlderVersions(TjexRow* row) const {
  TjexRow* v = row->OlderVersion;
  row->OlderVersion = nullptr;
  while (v) {
    TjexRow* next = v->OlderVersion;
    FreeBlock(v);
    v = next;
  }
}

void TjexCommon::FreeRowAndVersions(TjexRow* row) const {
  FreeOlderVersions(row);
  FreeBlock(row);
}

bool TjexCommon::StoreRow(TjexRow* row) {
  bool newSlot = free_slots_.empty();
  // Tested before any change, so a refused row leaves the store as it was. The last serial given
  // with a new slot is 2147483598.
  if (newSlot && next_serial_ + 1 > kMaxSerial) return false;
  int32_t slot;
  if (newSlot) {
    slot = next_slot_++;
    rows_.push_back(nullptr);
  } else {
    slot = free_slots_.back();
    free_slots_.pop_back();
  }
  row->RowSlot = slot;
  row->RowSerial = next_serial_++;
  row->RowFlags |= rfStored;
  // Order 0 means not yet placed: the first two such rows of a cleared store get 1024 and 2048.
  if (row->RowOrder == 0) {
    NextOrder += kOrderStep;
    row->RowOrder = NextOrder;
  }
  rows_[slot] = row;
  ++stored_count_;
  return true;
}

void TjexCommon::RemoveRow(TjexRow* row) {
  int32_t slot = row->RowSlot;
  if (row->RowStatus == rowDeleted && deleted_count_ > 0) --deleted_count_;
  rows_.at(slot) = nullptr;
  FreeRowAndVersions(row);
  --stored_count_;
  if (stored_count_ == 0) {
    rows_.clear();
    free_slots_.clear();
    next_slot_ = 0;
    next_serial_ = 0;
  } else {
    free_slots_.push_back(slot);
  }
}

void TjexCommon::Clear() {
  for (TjexRow* r : rows_) {
    if (r) FreeRowAndVersions(r);
  }
  rows_.clear();
  free_slots_.clear();
  next_slot_ = 0;
  next_serial_ = 0;
  stored_count_ = 0;
  deleted_count_ = 0;
  AutoIncHighest = 0;
  NextOrder = 0;
  NewIdentity();
}

uint8_t* TjexCommon::HeapBlock(const TjexRow* row, const TjexFieldSlot& slot) {
  uint8_t* p;
  // The pointer lies one byte into the slot and may be unaligned, hence memcpy.
  std::memcpy(&p, row->DataArea + slot.Offset + 1, sizeof p);
  return p;
}

void TjexCommon::SetHeapBlock(TjexRow* row, const TjexFieldSlot& slot, uint8_t* block) {
  std::memcpy(row->DataArea + slot.Offset + 1, &block, sizeof block);
}

uint8_t* TjexCommon::NewHeapBlock(const void* bytes, uint32_t length) {
  auto* block = static_cast<uint8_t*>(std::malloc(4 + static_cast<size_t>(length)));
  if (!block) throw std::bad_alloc();
  // The length prefix is stored low byte first: 300 becomes 2C 01 00 00, which HeapLength reads
  // back.
  uint8_t le[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                   static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  std::memcpy(block, le, 4);
  if (length) std::memcpy(block + 4, bytes, length);
  return block;
}

uint32_t TjexCommon::HeapLength(const uint8_t* block) {
  return static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
         static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
}

}  // namespace halvo
