// The variable record engine ("Variable"): records of varying length, passed through a record
// compression engine and kept as items of a heap (heap_engine.h). A record's reference is its heap
// item's reference and stays valid for the record's life, also when the record grows out of its block.
//
// Its header section (default name "Record", 24 bytes, little-endian):
//   0   4   number of records
//   4   4   the heap's first map block (0 for none)
//   8   16  not used
//
// A heap item of the engine: a flag byte, then
//   flags 0          the stored record (the compression engine's bytes)
//   kForward         the 8-byte reference of the item that holds the record now
//   kMoved           the stored record of a forward item; walks reach it only through that item
//   | kPadded        the stored record was shorter than 8 bytes: zeros follow it up to 9 bytes and the
//                    last byte holds its length
// Every item is at least 9 bytes long, so that any record can become a forward item in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/heap_engine.h"
#include "storage/record_compression.h"
#include "storage/record_engine.h"

namespace halvo {

namespace recitem {
constexpr uint8_t kPadded = 1;
constexpr uint8_t kForward = 2;
constexpr uint8_t kMoved = 4;
constexpr uint32_t kMinLength = 9;
constexpr uint32_t kSectionSize = 24;
}  // namespace recitem

class ThvVariableRecordEngine : public ThvBaseRecordEngine {
 public:
  // Raises 10004 "Record descriptor must be a ThvHeapRecordDescriptor is required" or "A HeapDescriptor
  // is required" for a descriptor without a heap, 15503 for unknown heap or compression engines, 15495
  // when the file's blocks cannot hold the largest stored record.
  ThvVariableRecordEngine(ThvBlockAccess& access, const ThvDataDictionary& dictionary,
                          const ThvBaseTableDescriptor& table);
  ThvVariableRecordEngine(ThvBlockAccess& access, const ThvDataDictionary& dictionary)
      : ThvVariableRecordEngine(access, dictionary, dictionary) {}

  // Checks the descriptor as the constructor does and gives the table's file at least the smallest
  // block size whose heap holds the largest stored record.
  static void PrepareDictionary(ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table);

  void Create(ThvBaseTransaction& transaction) override;
  ThvRecordRef Insert(ThvBaseTransaction& transaction, const uint8_t* record) override;
  void Delete(ThvBaseTransaction& transaction, ThvRecordRef ref) override;
  ThvRecordRef Next(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record = nullptr) override;
  ThvRecordRef Prior(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record = nullptr) override;
  void Read(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record) override;
  void Update(ThvBaseTransaction& transaction, ThvRecordRef ref, const uint8_t* record,
              uint8_t* old_record = nullptr) override;
  uint32_t RecordCount(ThvBaseTransaction* transaction) override;
  bool ScanForward(ThvBaseTransaction* transaction, ThvRecordRef& position, const ThvRecordScan& scan) override;
  bool ScanBackward(ThvBaseTransaction* transaction, ThvRecordRef& position, const ThvRecordScan& scan) override;
  bool ScanBlockImage(const uint8_t* image, uint32_t number, const TBlockRecordCallback& callback) override;
  void VisitRecords(ThvBaseTransaction* transaction, const TVisitCallback& callback) override;
  void EndTransaction() override { heap_->EndTransaction(); }

  ThvCachedHeapEngine& Heap() const { return *heap_; }
  const ThvBaseRecordCompressionEngine& Compression() const { return *compression_; }

 private:
  // The item that holds a record: the record's own or, for a forward item, its target.
  struct TStored {
    ThvHeapRef holder = 0;  // the item with the stored record
    ThvHeapRef target = 0;  // a forward item's target (holder then), 0 for a record in place
  };
  // The item bytes for record with the given flags.
  std::vector<uint8_t> ItemOf(const uint8_t* record, uint8_t flags) const;
  // The stored record inside an item; raises 8962 for an item that is not a record of the engine.
  void Decode(const uint8_t* item, uint32_t length, uint8_t* record, ThvHeapRef ref) const;
  // Where the record of ref lives: 15412 for slot 0 and for an item that is no record's own, 8708 for a
  // deleted record.
  TStored Locate(ThvBaseTransaction* transaction, ThvRecordRef ref);
  ThvHeapItem ReadItem(ThvBaseTransaction* transaction, ThvRecordRef ref);
  void ReadStored(ThvBaseTransaction* transaction, const TStored& stored, uint8_t* record, ThvRecordRef ref);
  // Writes bytes into item ref, resized to their length in place; false when its block cannot hold them.
  bool Rewrite(ThvBaseTransaction& transaction, ThvHeapRef ref, const std::vector<uint8_t>& bytes);
  void AddToCount(ThvBaseTransaction& transaction, int delta);
  // The record after (before) ref in heap order, skipping moved items; 0 at the end. Its item stays
  // pinned in *item.
  ThvRecordRef Step(ThvBaseTransaction* transaction, ThvRecordRef ref, bool forward, ThvHeapItem* item);
  // The image of the record whose item was just stepped to.
  void ReadStepped(ThvBaseTransaction* transaction, ThvRecordRef ref, const ThvHeapItem& item, uint8_t* record);
  bool Scan(ThvBaseTransaction* transaction, ThvRecordRef& position, bool forward, const ThvRecordScan& scan);

  std::string section_name_;
  std::unique_ptr<ThvBaseRecordCompressionEngine> compression_;
  std::unique_ptr<ThvCachedHeapEngine> heap_;
};

}  // namespace halvo
