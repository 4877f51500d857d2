// The indices of a table: one B*-tree index engine per index descriptor, and the index header block
// that keeps their roots. The "Indices" header section (4 bytes) holds the index header block's
// number, -1 until the block exists. The index header block, little-endian:
//
//   0..15  common block header: signature "HVIH", block number, LSN
//   36  1  0 (no node kind: not a node)
//   40     key length of index i, 2 bytes each          (256 entries)
//   552    number of keys of index i, 4 bytes each
//   1576   root node block of index i, 4 bytes each, -1 when the index is empty
//   2600   number of node blocks of index i, 4 bytes each
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/bstar_tree_index_engine.h"
#include "storage/block_access.h"
#include "storage/data_dictionary.h"

namespace halvo {

namespace ixhdr {
constexpr int kMaxIndices = 256;
constexpr uint32_t kSectionSize = 4;
constexpr uint32_t kKeyLengths = 40;
constexpr uint32_t kKeyCounts = 552;
constexpr uint32_t kRoots = 1576;
constexpr uint32_t kNodeCounts = 2600;
constexpr uint32_t kEnd = 3624;
}  // namespace ixhdr

class ThvSimpleIndicesEngine {
 public:
  // One index engine per index of the table, the main table or a nested one reached through its own
  // access (the descriptor must outlive this). Raises 15425 for more than 256 indices, 15503 for an
  // index engine other than the B*-tree, and what the key engines raise.
  ThvSimpleIndicesEngine(ThvBlockAccess& access, const ThvBaseTableDescriptor& dictionary);
  ~ThvSimpleIndicesEngine();

  ThvBlockAccess& Access() const { return access_; }
  const ThvBaseTableDescriptor& Dictionary() const { return dictionary_; }
  int IndexCount() const { return static_cast<int>(indices_.size()); }
  // 15425 "Index number passed to routine is out of range" for a number outside the table.
  ThvStaticKeyBstarTreeIndexEngine& Index(int number) const;

  // Creates the index header block with every index empty (the table's creation); later writes
  // create it as well when it is missing.
  void Create(ThvBaseTransaction& transaction);
  // Checks every index's stored key length against its key engine's (8961).
  void Open(ThvBaseTransaction* transaction);

  // The index header block's number, kNoBlock while there is none.
  uint32_t HeaderBlockNumber(ThvBaseTransaction* transaction) const;
  // The index header block; an invalid block fails with 15424. Reading a table without one gives an
  // empty handle; writing creates it.
  ThvBlockHandle ReadHeader(ThvBaseTransaction* transaction) const;
  ThvBlockHandle WriteHeader(ThvBaseTransaction& transaction);

  // The record's keys into every index that holds it; a unique index that holds the key already
  // raises 9729 (operation "Insert") with the keys added before taken out again.
  void InsertRecord(ThvBaseTransaction& transaction, const uint8_t* record, ThvRecordRef ref);
  // Takes the record's keys out of every index; a missing key raises 9729 ("Delete").
  void DeleteRecord(ThvBaseTransaction& transaction, const uint8_t* record, ThvRecordRef ref);
  // Moves the record's keys where they changed ("Modify/Delete", "Modify/Insert"); a refused new key
  // puts the old keys back before raising.
  void UpdateRecord(ThvBaseTransaction& transaction, const uint8_t* old_record, const uint8_t* new_record,
                    ThvRecordRef ref);
  // Empties every index.
  void DeleteAll(ThvBaseTransaction& transaction);

 private:
  void InitHeader(uint8_t* block) const;

  ThvBlockAccess& access_;
  const ThvBaseTableDescriptor& dictionary_;
  std::vector<std::unique_ptr<ThvStaticKeyBstarTreeIndexEngine>> indices_;
};

}  // namespace halvo
