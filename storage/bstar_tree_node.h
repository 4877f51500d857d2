// Index node blocks of the B*-tree, little-endian:
//
//   0..15  common block header: signature "HVIH", block number, LSN
//   16  8  change counter: at allocation 0 in bits 0-31, the low 16 bits of the allocating
//          transaction's LSN in bits 32-47 and a random number 0..65534 in bits 48-63; it grows by
//          1 each time an operation fetches the node for writing
//   24  4  leaf: previous leaf, -1 for none
//   28  4  leaf: next leaf, -1 for none
//   32  2  leaf: slot of the first used entry
//   34  2  number of entries (keys)
//   36  1  node kind: 1 inner, 2 leaf
//   37  1  number of the index that owns the node
//   40     leaf: entry slots of the leaf entry size; the used ones are first .. first + count - 1
//   40  4  inner: child 0
//   44     inner: key i at 44 + i * inner entry size (its reference right after the key when inner
//          keys carry one), child i + 1 at 40 + (i + 1) * inner entry size
//
// With k the key length (rounded up to a multiple of 4 above 32): a leaf entry is the key and, unless
// the key is the record reference itself, the 8-byte reference; an inner key is the key and, in an
// index that allows duplicates (and whose key is not the reference), the reference; an inner entry is
// the inner key and a 4-byte child. Child i holds the entries below key i, child i + 1 those from
// key i on.
#pragma once

#include <cstdint>

#include "platform/byte_order.h"

namespace halvo::btnode {

constexpr uint32_t kChangeCounter = 16;
constexpr uint32_t kPrevLeaf = 24;
constexpr uint32_t kNextLeaf = 28;
constexpr uint32_t kFirstSlot = 32;
constexpr uint32_t kCount = 34;
constexpr uint32_t kKind = 36;
constexpr uint32_t kIndexNumber = 37;
constexpr uint32_t kEntries = 40;
constexpr uint32_t kInnerKeys = 44;

constexpr uint8_t kInner = 1;
constexpr uint8_t kLeaf = 2;

constexpr const char* kSignature = "HVIH";

inline uint16_t Count(const uint8_t* node) { return GetU16(node + kCount); }
inline void SetCount(uint8_t* node, uint32_t count) { PutU16(node + kCount, static_cast<uint16_t>(count)); }
inline uint16_t FirstSlot(const uint8_t* node) { return GetU16(node + kFirstSlot); }
inline void SetFirstSlot(uint8_t* node, uint32_t slot) { PutU16(node + kFirstSlot, static_cast<uint16_t>(slot)); }
inline uint32_t PrevLeaf(const uint8_t* node) { return GetU32(node + kPrevLeaf); }
inline uint32_t NextLeaf(const uint8_t* node) { return GetU32(node + kNextLeaf); }
inline uint64_t ChangeCounter(const uint8_t* node) { return GetU64(node + kChangeCounter); }

// The sizes an index's nodes are cut into.
struct TGeometry {
  uint32_t key_length = 0;   // k as the key engine gives it
  uint32_t key_space = 0;    // k as stored: rounded up to a multiple of 4 above 32
  bool leaf_has_ref = true;
  bool inner_has_ref = false;
  uint32_t leaf_entry = 0;
  uint32_t inner_key = 0;
  uint32_t inner_entry = 0;
  uint32_t leaf_capacity = 0;
  uint32_t inner_capacity = 0;

  // usable: the file's usable block size.
  static TGeometry Of(uint32_t key_length, bool reference_key, bool duplicates, uint32_t usable) {
    TGeometry g;
    g.key_length = key_length;
    g.key_space = key_length > 32 ? (key_length + 3) & ~3u : key_length;
    g.leaf_has_ref = !reference_key;
    g.inner_has_ref = duplicates && !reference_key;
    g.leaf_entry = g.key_space + (g.leaf_has_ref ? 8 : 0);
    g.inner_key = g.key_space + (g.inner_has_ref ? 8 : 0);
    g.inner_entry = g.inner_key + 4;
    g.leaf_capacity = usable > kEntries ? (usable - kEntries) / g.leaf_entry : 0;
    g.inner_capacity = usable > kInnerKeys ? (usable - kInnerKeys) / g.inner_entry : 0;
    return g;
  }

  uint8_t* LeafSlot(uint8_t* node, uint32_t slot) const { return node + kEntries + slot * leaf_entry; }
  const uint8_t* LeafSlot(const uint8_t* node, uint32_t slot) const { return node + kEntries + slot * leaf_entry; }
  // Entry i of the used window.
  const uint8_t* LeafEntry(const uint8_t* node, uint32_t i) const { return LeafSlot(node, FirstSlot(node) + i); }
  uint8_t* InnerKey(uint8_t* node, uint32_t i) const { return node + kInnerKeys + i * inner_entry; }
  const uint8_t* InnerKey(const uint8_t* node, uint32_t i) const { return node + kInnerKeys + i * inner_entry; }
  uint32_t Child(const uint8_t* node, uint32_t i) const { return GetU32(node + kEntries + i * inner_entry); }
  void SetChild(uint8_t* node, uint32_t i, uint32_t child) const { PutU32(node + kEntries + i * inner_entry, child); }
  // The least number of entries of a node that is not the root.
  uint32_t LeafMinimum() const { return (leaf_capacity + 1) / 2; }
  uint32_t InnerMinimum() const { return inner_capacity / 2; }
};

}  // namespace halvo::btnode
