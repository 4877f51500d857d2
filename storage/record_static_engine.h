// The static record engine ("hv1xDefault"): fixed-size records in the slots of data blocks.
//
// Its header section (default name "Record", 20 bytes, little-endian):
//   0   4  number of records in the table
//   4   4  first data block (0 for none)
//   8   4  last data block (0 for none)
//   12  4  number of free slots in all data blocks (0 exactly when no block has one)
//   16  4  first data block that has a free slot (0 for none)
//
// A data block ("HVDH"), u the usable size, r the record length:
//   0   16     common block header
//   16  4      next data block (0 ends)
//   20  4      previous data block (0 ends)
//   24  4      next data block with a free slot (0 ends)
//   28  2      first free slot of this block (0 for none)
//   30  2      number of records in this block
//   32  b      slot bitmap: bit s-1 set when slot s holds a record
//   d   n * z  the slots; a free slot holds in its first 4 bytes the next free slot of the block (0 ends)
// with n = ((u - 32) * 8) div (r * 8 + 1) slots, b = (n + 7) div 8, and the slot size z = (u - b - 32)
// div n with its low bits cleared one at a time from bit 0 upward while it stays at least r; the slots
// start at d = u - n * z, so they end exactly at the usable size.
#pragma once

#include <cstdint>
#include <string>

#include "storage/file_header_access.h"
#include "storage/record_engine.h"

namespace halvo {

namespace recsec {
constexpr uint32_t kCount = 0;
constexpr uint32_t kFirst = 4;
constexpr uint32_t kLast = 8;
constexpr uint32_t kFreeSlots = 12;
constexpr uint32_t kFirstFree = 16;
constexpr uint32_t kSize = 20;
}  // namespace recsec

namespace recblock {
constexpr uint32_t kNext = 16;
constexpr uint32_t kPrior = 20;
constexpr uint32_t kNextFree = 24;
constexpr uint32_t kFirstFreeSlot = 28;
constexpr uint32_t kCount = 30;
constexpr uint32_t kBitmap = 32;
}  // namespace recblock

struct ThvStaticRecordGeometry {
  uint32_t slots = 0;       // n; 0 when not one record fits
  uint32_t bitmap = 0;      // b
  uint32_t slot_size = 0;   // z
  uint32_t first_slot = 0;  // d
};
ThvStaticRecordGeometry StaticRecordGeometry(uint32_t usable_size, uint32_t record_length);

class ThvStaticRecordEngine : public ThvBaseRecordEngine {
 public:
  // The engine of table (see ThvBaseRecordEngine); raises 15495 when the file's blocks cannot hold
  // one record.
  ThvStaticRecordEngine(ThvBlockAccess& access, const ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table);
  ThvStaticRecordEngine(ThvBlockAccess& access, const ThvDataDictionary& dictionary)
      : ThvStaticRecordEngine(access, dictionary, dictionary) {}

  // Gives the file of the table's record descriptor at least the smallest block size that holds one
  // record; raises 15495 "Maximum record size has been exceeded" when none does.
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

  const ThvStaticRecordGeometry& Geometry() const { return geometry_; }
  const std::string& SectionName() const { return section_name_; }

 private:
  // The block and slot of a reference, checked against the file and the geometry (15409, 15412).
  void CheckReference(ThvRecordRef ref) const;
  // A data block, checked to be one (15409, 15413).
  ThvBlockHandle FetchData(ThvBaseTransaction* transaction, uint32_t number, bool for_writing);
  // The offset of the engine's section in the header block.
  uint32_t SectionOffset(ThvBaseFileHeaderAccess& header) const;
  ThvBlockHandle NewDataBlock(ThvBaseTransaction& transaction, ThvBaseFileHeaderAccess& header);
  // The next (prior) slot holding a record after (before) slot in a block image; 0 for none.
  uint32_t NextUsed(const uint8_t* block, uint32_t slot) const;
  uint32_t PriorUsed(const uint8_t* block, uint32_t slot) const;
  uint8_t* Slot(uint8_t* block, uint32_t slot) const { return block + geometry_.first_slot + (slot - 1) * geometry_.slot_size; }
  const uint8_t* Slot(const uint8_t* block, uint32_t slot) const {
    return block + geometry_.first_slot + (slot - 1) * geometry_.slot_size;
  }
  bool Used(const uint8_t* block, uint32_t slot) const {
    return (block[recblock::kBitmap + (slot - 1) / 8] >> ((slot - 1) % 8)) & 1;
  }
  // Walks the chain in one direction; shared by Next, Prior and the scans.
  bool Walk(ThvBaseTransaction* transaction, ThvRecordRef& position, bool forward, const ThvRecordScan* scan,
            uint8_t* record);

  std::string section_name_;
  ThvStaticRecordGeometry geometry_;
};

}  // namespace halvo
