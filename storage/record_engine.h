// The base of the record engines, which store the record images of one table (or nested table) in the
// blocks of one file and hand out record references.
//
// A record reference is 64 bits: the slot number within its block (from 1) in the low 32 bits, the
// block number in the high 32 bits; 0 means no record. A reference stays valid until its record is
// deleted; slots are reused after that.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/block_access.h"
#include "storage/data_dictionary.h"
#include "storage/engine_error.h"

namespace halvo {

using ThvRecordRef = uint64_t;
constexpr ThvRecordRef MakeRecordRef(uint32_t block, uint32_t slot) {
  return (static_cast<uint64_t>(block) << 32) | slot;
}
constexpr uint32_t RecordRefBlock(ThvRecordRef ref) { return static_cast<uint32_t>(ref >> 32); }
constexpr uint32_t RecordRefSlot(ThvRecordRef ref) { return static_cast<uint32_t>(ref); }

// A record filter of a scan (the cursors' filters implement it).
class IhvRecordFilter {
 public:
  virtual ~IhvRecordFilter() = default;
  // An inactive filter lets every record through.
  virtual bool Active() const { return true; }
  virtual bool Accept(const uint8_t* record) = 0;
};

// What a scan does with each record.
struct ThvRecordScan {
  static constexpr int kStopScan = 1;
  IhvRecordFilter* filter = nullptr;
  // Called for every record the filter accepts; kStopScan ends the scan at that record.
  std::function<int(const uint8_t* record, ThvRecordRef ref)> callback;
  // When given, each image is copied here and the callback sees the copy; otherwise it sees the
  // engine's image, valid only during the call.
  uint8_t* buffer = nullptr;
  // The operation's time-out check, called every 1000 slots and at every block change; it raises to
  // end the scan.
  std::function<void()> check_timeout;
};

// Gives the file of the table's record descriptor at least the smallest block size (4096 to 65536)
// whose usable size in a new file (less the owner field of 2.x files) passes fits; raises 15495
// "Maximum record size has been exceeded" when none does. The table is the dictionary itself or one of
// its nested tables.
void ChooseRecordBlockSize(ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table,
                           const std::function<bool(uint32_t usable_size)>& fits);

class ThvBaseRecordEngine {
 public:
  // The engine of table (the dictionary's main table or a nested one, whose owner access has); it
  // keeps what it needs of both. access must outlive it.
  ThvBaseRecordEngine(ThvBlockAccess& access, const ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table);
  virtual ~ThvBaseRecordEngine() = default;
  ThvBaseRecordEngine(const ThvBaseRecordEngine&) = delete;
  ThvBaseRecordEngine& operator=(const ThvBaseRecordEngine&) = delete;

  // Adds the engine's header section to a new table.
  virtual void Create(ThvBaseTransaction& transaction) = 0;

  // Stores a record image of RecordLength() bytes and returns its reference.
  virtual ThvRecordRef Insert(ThvBaseTransaction& transaction, const uint8_t* record) = 0;
  virtual void Delete(ThvBaseTransaction& transaction, ThvRecordRef ref) = 0;
  // The record after ref (from 0: the first) in the engine's order, its image copied to record when
  // given; 0 after the last.
  virtual ThvRecordRef Next(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record = nullptr) = 0;
  // The record before ref (from 0: the last); 0 before the first.
  virtual ThvRecordRef Prior(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record = nullptr) = 0;
  virtual void Read(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record) = 0;
  // Replaces the image, copying the old one to old_record when given.
  virtual void Update(ThvBaseTransaction& transaction, ThvRecordRef ref, const uint8_t* record,
                      uint8_t* old_record = nullptr) = 0;
  virtual uint32_t RecordCount(ThvBaseTransaction* transaction) = 0;

  // Visit the records after (before) position, 0 meaning from the first (last), in the order of Next
  // (Prior). True when the callback stopped the scan; position then holds that record. False at the
  // end, position then 0.
  virtual bool ScanForward(ThvBaseTransaction* transaction, ThvRecordRef& position, const ThvRecordScan& scan) = 0;
  virtual bool ScanBackward(ThvBaseTransaction* transaction, ThvRecordRef& position, const ThvRecordScan& scan) = 0;
  // Up to count records after (before) position appended to images (RecordLength() bytes each) and,
  // when given, their references to refs; position moves to the last one read. Returns the number read.
  virtual size_t ReadBatch(ThvBaseTransaction* transaction, ThvRecordRef& position, bool forward, size_t count,
                           std::vector<uint8_t>& images, std::vector<ThvRecordRef>* refs = nullptr);

  // The owner ID stamped on the engine's blocks: 0 in 1.x files, which stamp no owners.
  int32_t OwnerId() const;
  // Hands every record found in a raw image of block number (for recovery) to callback; false when the
  // image is not one of the engine's data blocks. Damage inside the image is skipped, never raised.
  using TBlockRecordCallback = std::function<void(const uint8_t* record, ThvRecordRef ref)>;
  virtual bool ScanBlockImage(const uint8_t* image, uint32_t number, const TBlockRecordCallback& callback) = 0;
  // Visits every record in the engine's order with its image in place; with a transaction the images
  // the callback changes are written back. A non-zero callback result raises EhvBaseException with
  // that code.
  using TVisitCallback = std::function<int32_t(uint8_t* record, ThvRecordRef ref)>;
  virtual void VisitRecords(ThvBaseTransaction* transaction, const TVisitCallback& callback) = 0;

  // Forgets cached state: call when a transaction level that changed the table is committed or
  // rolled back.
  virtual void EndTransaction() {}

  int32_t RecordLength() const { return record_length_; }
  ThvBlockAccess& Access() const { return access_; }

 protected:
  // Raises 8708 "Record has been deleted, cannot read/delete/update it [file, ref n]".
  [[noreturn]] void RaiseDeleted(ThvRecordRef ref) const;
  // Raises 15412 "Number is not a valid HalvoDB record reference number [file, ref n]".
  [[noreturn]] void RaiseBadReference(ThvRecordRef ref) const;
  // Raises 8962 for damage found in the engine's structure.
  [[noreturn]] void RaiseCorrupt(const std::string& what, uint32_t block) const;
  // The number of blocks of the file as a transaction may see them.
  uint32_t BlockLimit() const;
  // Calls the scan's time-out check and lets other threads run.
  static void CheckTimeout(const ThvRecordScan& scan);

  ThvBlockAccess& access_;
  int32_t record_length_;
  std::string header_signature_;
};

}  // namespace halvo
