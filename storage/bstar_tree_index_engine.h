// The B*-tree index engine: one index of a table, a balanced tree of fixed-size keys in index node
// blocks (bstar_tree_node.h) whose leaves are chained both ways. Its root, key count and node count
// lie in the indices engine's index header block.
//
// Entries are ordered by key and, where leaves carry references and duplicates are allowed, by
// record reference after the key, so equal keys are visited in reference order. Every separator k_i
// of an inner node bounds its children: entries of child i are below k_i, those of child i + 1 are
// at or above it. Leaves other than the root hold at least (leaf capacity + 1) div 2 entries, inner
// nodes other than the root at least inner capacity div 2 keys.
//
// Every operation pins the blocks it touches until it ends and fetches each node for writing once,
// so a node's change counter grows by 1 per changing operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/bstar_tree_index_path.h"
#include "storage/bstar_tree_node.h"
#include "storage/buffer_manager.h"
#include "storage/data_dictionary.h"
#include "storage/key_engine.h"

namespace halvo {

class ThvSimpleIndicesEngine;
class TBstarTreeOperation;

class ThvStaticKeyBstarTreeIndexEngine {
 public:
  // Raises 15494 "Maximum key size has been exceeded. Index: #%d %s" when fewer than three entries
  // fit a node.
  ThvStaticKeyBstarTreeIndexEngine(ThvSimpleIndicesEngine& indices, int number, const ThvIndexDescriptor& descriptor,
                                   std::unique_ptr<ThvBaseKeyEngine> key_engine);
  ~ThvStaticKeyBstarTreeIndexEngine();

  int Number() const { return number_; }
  const ThvIndexDescriptor& Descriptor() const { return descriptor_; }
  const ThvBaseKeyEngine& KeyEngine() const { return *key_; }
  ThvBaseKeyEngine& KeyEngine() { return *key_; }
  const btnode::TGeometry& Geometry() const { return geometry_; }
  bool Unique() const { return descriptor_.duplicates == 0; }
  uint32_t KeyLength() const { return key_->KeyLength(); }

  // Lowers the node capacities (at least 3) so that small trees have many levels; for tests.
  void LimitCapacities(uint32_t leaf, uint32_t inner);

  // ---- from the index header block
  uint32_t KeyCount(ThvBaseTransaction* transaction) const;
  uint32_t NodeCount(ThvBaseTransaction* transaction) const;
  uint32_t Root(ThvBaseTransaction* transaction) const;  // kNoBlock when empty

  // ---- changes
  // Adds (key, ref); false, with nothing changed, when a unique index holds the key already or the
  // entry is there already. A path given stands on the new entry afterwards.
  bool AddKey(ThvBaseTransaction& transaction, ThvRecordRef ref, const uint8_t* key,
              ThvStaticKeyBstarTreeIndexPath* path = nullptr);
  // Removes (key, ref); false, with nothing changed, when the entry is missing. A path given stands
  // where the entry was (before the entry that followed it).
  bool DeleteKey(ThvBaseTransaction& transaction, ThvRecordRef ref, const uint8_t* key,
                 ThvStaticKeyBstarTreeIndexPath* path = nullptr);
  // Frees every node; the index is empty afterwards.
  void DeleteAll(ThvBaseTransaction& transaction);

  // ---- navigation; a path of another index is not allowed
  std::unique_ptr<ThvStaticKeyBstarTreeIndexPath> NewPath() const;
  // Positions the path at (key, ref): on it when present, else before the entry that would follow it.
  void SetPath(ThvBaseTransaction* transaction, ThvStaticKeyBstarTreeIndexPath& path, const uint8_t* key,
               ThvRecordRef ref) const;
  // Finds the first (or, with last, the last) entry whose key equals key in its first field_count
  // fields and partial_chars characters of the next; true and on it when one exists, else false with
  // the path between the entries where it would lie.
  bool Find(ThvBaseTransaction* transaction, ThvStaticKeyBstarTreeIndexPath& path, const uint8_t* key,
            int field_count = kAllKeyFields, int partial_chars = -1, bool last = false) const;
  // Re-establishes a path whose leaf may have changed since it was taken.
  void Revalidate(ThvBaseTransaction* transaction, ThvStaticKeyBstarTreeIndexPath& path) const;
  bool First(ThvBaseTransaction* transaction, ThvStaticKeyBstarTreeIndexPath& path) const;
  bool Last(ThvBaseTransaction* transaction, ThvStaticKeyBstarTreeIndexPath& path) const;
  void SetToBegin(ThvStaticKeyBstarTreeIndexPath& path) const;
  void SetToEnd(ThvStaticKeyBstarTreeIndexPath& path) const;
  // Move to the following (preceding) entry; false, at the end (beginning), when there is none.
  bool Next(ThvBaseTransaction* transaction, ThvStaticKeyBstarTreeIndexPath& path) const;
  bool Prior(ThvBaseTransaction* transaction, ThvStaticKeyBstarTreeIndexPath& path) const;

  // Calls visit for every entry from low to high (both compared on field_count fields and
  // partial_chars characters, both included; nullptr for no bound), in order, until it returns false.
  using TVisit = std::function<bool(const uint8_t* key, ThvRecordRef ref)>;
  void Scan(ThvBaseTransaction* transaction, const uint8_t* low, const uint8_t* high, const TVisit& visit,
            int field_count = kAllKeyFields, int partial_chars = -1) const;

  // Orders two entries (leaf entries or inner keys, each with or without its reference) as the tree
  // orders them: by key, then by reference where inner keys carry references.
  int CompareEntries(const uint8_t* a, bool a_has_ref, const uint8_t* b, bool b_has_ref) const;
  // The record reference of a leaf entry.
  ThvRecordRef EntryRef(const uint8_t* entry) const;

  // Reads node number (verifying that it is a node of this index) for checks and listings.
  ThvBlockHandle ReadNode(ThvBaseTransaction* transaction, uint32_t number) const;

 private:
  friend class TBstarTreeOperation;
  struct TTarget;

  int CompareEntry(const TTarget& target, const uint8_t* entry, bool entry_has_ref) const;
  uint32_t LowerBound(const TTarget& target, const uint8_t* leaf) const;
  uint32_t UpperBound(const TTarget& target, const uint8_t* leaf) const;
  uint32_t ChildFor(const TTarget& target, const uint8_t* inner, bool upper) const;
  void VerifyNode(const uint8_t* node, uint32_t number) const;
  bool IsOurLeaf(const uint8_t* node, uint32_t number) const;
  [[noreturn]] void NotIndexBlock(uint32_t number) const;
  // The leaf a target leads to from the root (without one: the leftmost or rightmost leaf); an empty
  // handle for an empty index.
  ThvBlockHandle DescendTo(ThvBaseTransaction* transaction, const TTarget* target, bool upper, bool rightmost) const;
  // Moves (leaf, i) to the first entry at or after it (Forward) or the last entry before it (Backward)
  // along the leaf chain; false when there is none.
  bool Forward(ThvBaseTransaction* transaction, ThvBlockHandle& leaf, uint32_t& i) const;
  bool Backward(ThvBaseTransaction* transaction, ThvBlockHandle& leaf, uint32_t& i) const;
  // Checks a step along the leaf chain from one leaf to its neighbour.
  void CheckStep(const ThvBlockHandle& from, const ThvBlockHandle& to, bool forward) const;
  void Place(ThvStaticKeyBstarTreeIndexPath& path, const ThvBlockHandle& leaf, uint32_t i,
             ThvIndexPathState state) const;
  // SetPath that leaves the path in found_state when the entry is there.
  void SetPathState(ThvBaseTransaction* transaction, ThvStaticKeyBstarTreeIndexPath& path, const uint8_t* key,
                    ThvRecordRef ref, ThvIndexPathState found_state) const;
  // Restores the fill of an underfull node (the last one on stack's path) from its neighbour.
  void Rebalance(TBstarTreeOperation& op, std::vector<std::pair<uint32_t, uint32_t>>& stack, uint32_t number);

  ThvSimpleIndicesEngine& indices_;
  int number_;
  const ThvIndexDescriptor& descriptor_;
  std::unique_ptr<ThvBaseKeyEngine> key_;
  btnode::TGeometry geometry_;
  uint32_t max_leaf_slots_ = 0;  // the capacities of the block size, whatever the limits
  uint32_t max_inner_keys_ = 0;
};

}  // namespace halvo
