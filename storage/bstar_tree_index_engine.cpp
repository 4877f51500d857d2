/*
 * Keeps one index of a file as a tree of blocks: entries lie in doubly linked leaves, inner nodes
 * above hold separator keys and child numbers, and the root number and counts lie in the index
 * header block. Changes run inside a TBstarTreeOperation, which pins and numbers the nodes, while
 * TNodeEdit moves the bytes within them. AddKey and DeleteKey note the way down on a stack and go
 * back up it to split, share or merge nodes. Searches go down with DescendTo and then along the
 * leaf chain with Forward and Backward. A path remembers its entry together with the leaf's change
 * counter and LSN, from which Revalidate tells whether it still holds.
 */
#include "storage/bstar_tree_index_engine.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "storage/block_format.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"
#include "storage/indices_engine.h"

namespace halvo {

using namespace btnode;

namespace {

// Deeper than any tree of 2^32 blocks with at least two children per inner node: a cycle.
constexpr int kMaxDepth = 40;

// Gives the top 16 bits of a new node's change counter. The generator is shared by all threads and
// has state, hence the lock. 65535 is never drawn.
uint16_t RandomCounterTag() {
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> guard(lock);
  return static_cast<uint16_t>(std::uniform_int_distribution<uint32_t>(0, 65534)(generator));
}

}  // namespace

// What a search looks for: a key (compared on field_count fields and partial_chars characters) and,
// when use_ref, the reference after equal keys.
struct ThvStaticKeyBstarTreeIndexEngine::TTarget {
  // Borrowed, not copied: the key bytes must outlive the search.
  const uint8_t* key;
  ThvRecordRef ref = 0;
  // Searches for a whole entry set this from inner_has_ref. Where it is false, entries with equal
  // keys compare as equal whatever their references, so AddKey refuses a second one.
  bool use_ref = false;
  int field_count = kAllKeyFields;
  int partial_chars = -1;
};

// One changing operation: the index header block and every node it touched stay pinned until it
// ends; each node is fetched for writing (and its change counter grown) once.
class TBstarTreeOperation {
 public:
  // The index header is fetched for writing at once, so even an AddKey or DeleteKey that returns
  // false has taken it.
  TBstarTreeOperation(ThvStaticKeyBstarTreeIndexEngine& engine, ThvBaseTransaction& transaction)
      : engine_(engine), transaction_(transaction), access_(engine.indices_.Access()) {
    header_ = engine.indices_.WriteHeader(transaction);
  }

  uint32_t Root() const { return GetU32(header_.Data() + Slot(ixhdr::kRoots)); }
  void SetRoot(uint32_t root) { PutU32(header_.MutableData() + Slot(ixhdr::kRoots), root); }
  void AddKeys(int delta) { Add(ixhdr::kKeyCounts, delta); }
  void AddNodes(int delta) { Add(ixhdr::kNodeCounts, delta); }
  // Sets both counts outright. It has to follow the FreeNode calls of the same operation, since
  // each of those takes one off the node count.
  void SetCounts(uint32_t keys, uint32_t nodes) {
    PutU32(header_.MutableData() + Slot(ixhdr::kKeyCounts), keys);
    PutU32(header_.MutableData() + Slot(ixhdr::kNodeCounts), nodes);
  }

  // A node is verified when first fetched and then served from its pin, with any changes this
  // operation has made. Write replaces the pinned handle, so callers finish with a pointer from
  // here before they call Write for the same number.
  const uint8_t* Read(uint32_t number) {
    auto it = pinned_.find(number);
    if (it != pinned_.end()) return it->second.handle.Data();
    ThvBlockHandle handle = access_.Read(number, &transaction_);
    engine_.VerifyNode(handle.Data(), number);
    const uint8_t* data = handle.Data();
    pinned_.emplace(number, TPinned{std::move(handle), false});
    return data;
  }

  // The first call for a node grows its counter and later calls return the same pinned node, so a
  // node at counter 5 that is written three times in one operation ends at 6. Paths rely on this
  // growth to notice that their leaf has changed.
  uint8_t* Write(uint32_t number) {
    auto it = pinned_.find(number);
    if (it != pinned_.end() && it->second.writable) return it->second.handle.MutableData();
    ThvBlockHandle handle = access_.Write(number, &transaction_);
    engine_.VerifyNode(handle.Data(), number);
    uint8_t* data = handle.MutableData();
    PutU64(data + kChangeCounter, ChangeCounter(data) + 1);
    pinned_[number] = TPinned{std::move(handle), true};
    return data;
  }

  // The node is pinned as writable, so a later Write returns it without growing its counter. A new
  // inner node has no keys and would fail VerifyNode as it stands; the caller must give it at
  // least one key and its children.
  uint8_t* NewNode(uint8_t kind, uint32_t* number) {
    ThvBlockHandle handle = FileHeader().AllocateBlock();
    uint8_t* data = handle.MutableData();
    *number = handle.Number();
    SetBlockSignature(data, kSignature);
    // The low 32 bits start at 0 and count changes; the high 32 mark this life of the block. With
    // LSN 0x12345 and tag 7 the counter starts at 0x0007234500000000. A block freed and used again
    // thus most likely gets another high half, which Revalidate checks.
    uint64_t counter = (static_cast<uint64_t>(transaction_.Lsn() & 0xFFFF) << 32) |
                       (static_cast<uint64_t>(RandomCounterTag()) << 48);
    PutU64(data + kChangeCounter, counter);
    PutU32(data + kPrevLeaf, kNoBlock);
    PutU32(data + kNextLeaf, kNoBlock);
    SetFirstSlot(data, 0);
    SetCount(data, 0);
    data[kKind] = kind;
    data[kIndexNumber] = static_cast<uint8_t>(engine_.number_);
    pinned_[*number] = TPinned{std::move(handle), true};
    AddNodes(1);
    return data;
  }

  // The pin goes before the block is freed, so pointers from Read or Write into this node end
  // here. Whatever is still needed from the node must be read first.
  void FreeNode(uint32_t number) {
    pinned_.erase(number);
    FileHeader().FreeBlock(number);
    AddNodes(-1);
  }

 private:
  // When writable is false the handle came from a plain read, and Write has to fetch the block
  // again.
  struct TPinned {
    ThvBlockHandle handle;
    bool writable;
  };

  // Each array in the header has four bytes per index: array is the byte offset of its start, so
  // index 3 is found 12 bytes further on.
  uint32_t Slot(uint32_t array) const { return array + 4 * static_cast<uint32_t>(engine_.number_); }
  // A negative delta works by unsigned wraparound: -1 becomes 0xFFFFFFFF, and 5 plus that is 4
  // modulo 2^32.
  void Add(uint32_t array, int delta) {
    uint8_t* p = header_.MutableData() + Slot(array);
    PutU32(p, GetU32(p) + static_cast<uint32_t>(delta));
  }
  // Fetched at the first allocation or release and held until the operation ends, so changes that
  // neither add nor free a node do not take the file header.
  ThvBaseFileHeaderAccess& FileHeader() {
    if (!file_header_) file_header_ = access_.Header(&transaction_, true);
    return *file_header_;
  }

  ThvStaticKeyBstarTreeIndexEngine& engine_;
  ThvBaseTransaction& transaction_;
  ThvBlockAccess& access_;
  ThvBlockHandle header_;
  std::unique_ptr<ThvBaseFileHeaderAccess> file_header_;
  std::map<uint32_t, TPinned> pinned_;
};

namespace {

// Leaf windows and inner entries, changed in place.
struct TNodeEdit {
  // Held by reference, so an edit must not outlive the engine whose geometry it uses.
  const TGeometry& g;

  // Inserts entry at window position pos of a leaf with room, shifting the smaller side.
  void LeafInsert(uint8_t* node, uint32_t pos, const uint8_t* entry, uint32_t capacity) const {
    // The entries fill one run of slots from first on, with free slots possible at both ends. The
    // caller makes sure that count is below capacity, so at least one side has room.
    uint32_t first = FirstSlot(node), count = Count(node);
    bool can_left = first > 0, can_right = first + count < capacity;
    // Going left moves pos entries, going right count - pos, and a tie goes left. With first 2,
    // count 5 and pos 1, one entry moves from slot 2 to slot 1, first becomes 1 and the new entry
    // lands in slot 2.
    if (can_left && (!can_right || pos <= count - pos)) {
      std::memmove(g.LeafSlot(node, first - 1), g.LeafSlot(node, first), static_cast<size_t>(pos) * g.leaf_entry);
      --first;
      SetFirstSlot(node, first);
    } else {
      std::memmove(g.LeafSlot(node, first + pos + 1), g.LeafSlot(node, first + pos),
                   static_cast<size_t>(count - pos) * g.leaf_entry);
    }
    // After a left shift first is already one lower, so first + pos names the freed slot in both
    // cases.
    std::memcpy(g.LeafSlot(node, first + pos), entry, g.leaf_entry);
    SetCount(node, count + 1);
  }

  // Removes window position pos of a leaf, shifting the smaller side.
  void LeafRemove(uint8_t* node, uint32_t pos) const {
    // pos must be below count; on an empty leaf count - 1 would wrap. With first 0, count 5 and
    // pos 1, entry 0 moves to slot 1, slot 0 is cleared and first becomes 1.
    uint32_t first = FirstSlot(node), count = Count(node);
    if (pos < count - 1 - pos) {
      std::memmove(g.LeafSlot(node, first + 1), g.LeafSlot(node, first), static_cast<size_t>(pos) * g.leaf_entry);
      std::memset(g.LeafSlot(node, first), 0, g.leaf_entry);
      ++first;
    } else {
      std::memmove(g.LeafSlot(node, first + pos), g.LeafSlot(node, first + pos + 1),
                   static_cast<size_t>(count - 1 - pos) * g.leaf_entry);
      std::memset(g.LeafSlot(node, first + count - 1), 0, g.leaf_entry);
    }
    --count;
    SetCount(node, count);
    // An emptied leaf starts again at slot 0, so that all its room lies to the right.
    SetFirstSlot(node, count == 0 ? 0 : first);
  }

  // The used entries of a leaf, in order.
  std::vector<uint8_t> LeafEntries(const uint8_t* node) const {
    // A copy, because callers rewrite the leaf with SetLeafEntries afterwards, which clears the
    // slots first.
    const uint8_t* from = g.LeafEntry(node, 0);
    return std::vector<uint8_t>(from, from + static_cast<size_t>(Count(node)) * g.leaf_entry);
  }
  void SetLeafEntries(uint8_t* node, const uint8_t* entries, uint32_t count, uint32_t capacity) const {
    // Because the slots are cleared before the copy, entries must not point into this node. The
    // run then starts at slot 0, and AddKey and Rebalance count on that when they take a separator
    // from the start of the right leaf.
    std::memset(g.LeafSlot(node, 0), 0, static_cast<size_t>(capacity) * g.leaf_entry);
    std::memcpy(g.LeafSlot(node, 0), entries, static_cast<size_t>(count) * g.leaf_entry);
    SetFirstSlot(node, 0);
    SetCount(node, count);
  }

  // Inserts key at position pos of an inner node with room, its right child after it.
  void InnerInsert(uint8_t* node, uint32_t pos, const uint8_t* key, uint32_t right) const {
    // A key and the child to its right are moved as one unit; child 0 stands before them alone.
    // Inserting B at position 1 between keys A and C moves C with child 2 to the next place, and
    // the new right child becomes child 2.
    uint32_t count = Count(node);
    std::memmove(g.InnerKey(node, pos + 1), g.InnerKey(node, pos), static_cast<size_t>(count - pos) * g.inner_entry);
    std::memcpy(g.InnerKey(node, pos), key, g.inner_key);
    g.SetChild(node, pos + 1, right);
    SetCount(node, count + 1);
  }
  // Removes key pos and, with it, child pos + 1 (or child pos when left_child).
  void InnerRemove(uint8_t* node, uint32_t pos, bool left_child) const {
    uint32_t count = Count(node);
    // The move below overwrites child pos + 1, so it is saved into place pos first. Removing key 0
    // this way from children a, b, c leaves b, c.
    if (left_child) g.SetChild(node, pos, g.Child(node, pos + 1));
    std::memmove(g.InnerKey(node, pos), g.InnerKey(node, pos + 1),
                 static_cast<size_t>(count - 1 - pos) * g.inner_entry);
    std::memset(g.InnerKey(node, count - 1), 0, g.inner_entry);
    SetCount(node, count - 1);
  }

  // There is always one child more than there are keys, and child i lies before key i.
  struct TInner {
    std::vector<uint8_t> keys;  // count * inner_key
    std::vector<uint32_t> children;
  };
  // Working on a copy lets a split or merge assemble more keys than a node can hold before they
  // are dealt out.
  TInner InnerContent(const uint8_t* node) const {
    TInner content;
    uint32_t count = Count(node);
    for (uint32_t i = 0; i < count; ++i) {
      content.keys.insert(content.keys.end(), g.InnerKey(node, i), g.InnerKey(node, i) + g.inner_key);
      content.children.push_back(g.Child(node, i));
    }
    content.children.push_back(g.Child(node, count));
    return content;
  }
  // Writes keys [from, from + count) and children [from, from + count] of content.
  void SetInner(uint8_t* node, const TInner& content, uint32_t from, uint32_t count) const {
    // The key at from + count is not written. When a node is divided, that is the key that goes up
    // to the parent.
    g.SetChild(node, 0, content.children[from]);
    for (uint32_t i = 0; i < count; ++i) {
      std::memcpy(g.InnerKey(node, i), content.keys.data() + static_cast<size_t>(from + i) * g.inner_key, g.inner_key);
      g.SetChild(node, i + 1, content.children[from + i + 1]);
    }
    SetCount(node, count);
  }
};

}  // namespace

// ---- construction

ThvStaticKeyBstarTreeIndexEngine::ThvStaticKeyBstarTreeIndexEngine(ThvSimpleIndicesEngine& indices, int number,
                                                                   const ThvIndexDescriptor& descriptor,
                                                                   std::unique_ptr<ThvBaseKeyEngine> key_engine)
    : indices_(indices), number_(number), descriptor_(descriptor), key_(std::move(key_engine)) {
  geometry_ = TGeometry::Of(key_->KeyLength(), key_->IsReferenceKey(), descriptor.duplicates != 0,
                            indices.Access().File().UsableSize());
  // Three is the least that lets both halves of a split keep something: a full inner node of 3
  // keys plus the new one gives 2 to the left, 1 upwards and 1 to the right.
  if (geometry_.leaf_capacity < 3 || geometry_.inner_capacity < 3 || geometry_.key_length > 0xFFFF)
    throw EhvBaseException(hverr::kMaxKeySize, Format("Maximum key size has been exceeded. Index: #%d %s", number,
                                                      descriptor.name.c_str()));
  // The true capacities of a block are kept apart because LimitCapacities may lower those in
  // geometry_. VerifyNode checks against these, so nodes filled before a lowering still pass.
  max_leaf_slots_ = geometry_.leaf_capacity;
  max_inner_keys_ = geometry_.inner_capacity;
}

ThvStaticKeyBstarTreeIndexEngine::~ThvStaticKeyBstarTreeIndexEngine() = default;

// Values out of range are pulled in, not refused: 1 becomes 3, and more than a block holds becomes
// what it holds. The constructor has made sure that the upper limits are not below 3.
void ThvStaticKeyBstarTreeIndexEngine::LimitCapacities(uint32_t leaf, uint32_t inner) {
  geometry_.leaf_capacity = std::clamp<uint32_t>(leaf, 3, max_leaf_slots_);
  geometry_.inner_capacity = std::clamp<uint32_t>(inner, 3, max_inner_keys_);
}

// ---- the index header block

namespace {
// An invalid handle stands for an index header that does not exist yet; such an index reads as
// empty, with zero counts and kNoBlock as its root.
uint32_t HeaderValue(const ThvBlockHandle& header, uint32_t array, int number, uint32_t empty) {
  return header ? GetU32(header.Data() + array + 4 * static_cast<uint32_t>(number)) : empty;
}
}  // namespace

// Read from the header, where each adding or deleting operation keeps it current; the tree is not
// walked.
uint32_t ThvStaticKeyBstarTreeIndexEngine::KeyCount(ThvBaseTransaction* transaction) const {
  return HeaderValue(indices_.ReadHeader(transaction), ixhdr::kKeyCounts, number_, 0);
}

uint32_t ThvStaticKeyBstarTreeIndexEngine::NodeCount(ThvBaseTransaction* transaction) const {
  return HeaderValue(indices_.ReadHeader(transaction), ixhdr::kNodeCounts, number_, 0);
}

uint32_t ThvStaticKeyBstarTreeIndexEngine::Root(ThvBaseTransaction* transaction) const {
  return HeaderValue(indices_.ReadHeader(transaction), ixhdr::kRoots, number_, kNoBlock);
}

// ---- comparing and searching

int ThvStaticKeyBstarTreeIndexEngine::CompareEntry(const TTarget& target, const uint8_t* entry,
                                                   bool entry_has_ref) const {
  // The sign tells where the target stands: positive means after the entry. The references are
  // compared, not subtracted, as a 64-bit difference would not fit the int.
  int order = key_->CompareKeys(target.key, entry, target.field_count, target.partial_chars);
  if (order == 0 && target.use_ref && entry_has_ref) {
    uint64_t ref = GetU64(entry + geometry_.key_space);
    order = target.ref < ref ? -1 : (target.ref > ref ? 1 : 0);
  }
  return order;
}

// The first position whose entry is not before the target, or Count when all are before it. In a
// leaf 10 20 20 30, 20 gives 1 and 35 gives 4.
uint32_t ThvStaticKeyBstarTreeIndexEngine::LowerBound(const TTarget& target, const uint8_t* leaf) const {
  uint32_t low = 0, high = Count(leaf);
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (CompareEntry(target, geometry_.LeafEntry(leaf, mid), geometry_.leaf_has_ref) > 0) low = mid + 1;
    else high = mid;
  }
  return low;
}

// The first position whose entry is after the target: in a leaf 10 20 20 30, 20 gives 3.
uint32_t ThvStaticKeyBstarTreeIndexEngine::UpperBound(const TTarget& target, const uint8_t* leaf) const {
  uint32_t low = 0, high = Count(leaf);
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (CompareEntry(target, geometry_.LeafEntry(leaf, mid), geometry_.leaf_has_ref) >= 0) low = mid + 1;
    else high = mid;
  }
  return low;
}

// A target equal to a separator goes right of it when upper is set and left otherwise: with
// separators 20 and 40, 20 gives child 1 or child 0. The left way is needed to find the first of
// several equal keys, which may begin in the leaf before. A separator can outlive the entry it was
// copied from, so it is a boundary and no proof that the key exists.
uint32_t ThvStaticKeyBstarTreeIndexEngine::ChildFor(const TTarget& target, const uint8_t* inner, bool upper) const {
  uint32_t low = 0, high = Count(inner);
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    int order = CompareEntry(target, geometry_.InnerKey(inner, mid), geometry_.inner_has_ref);
    if (order > 0 || (upper && order == 0)) low = mid + 1;
    else high = mid;
  }
  return low;
}

// Each side may be a leaf or an inner entry; the references decide only when both sides carry one
// and the inner nodes of this index do too.
int ThvStaticKeyBstarTreeIndexEngine::CompareEntries(const uint8_t* a, bool a_has_ref, const uint8_t* b,
                                                     bool b_has_ref) const {
  TTarget target{a, a_has_ref ? GetU64(a + geometry_.key_space) : 0, a_has_ref && geometry_.inner_has_ref};
  return CompareEntry(target, b, b_has_ref);
}

// For leaf entries. Without a separate reference field the first eight bytes of the key are the
// reference.
ThvRecordRef ThvStaticKeyBstarTreeIndexEngine::EntryRef(const uint8_t* entry) const {
  return GetU64(entry + (geometry_.leaf_has_ref ? geometry_.key_space : 0));
}

// Always throws, which is why DescendTo can end with this call and return nothing after it.
void ThvStaticKeyBstarTreeIndexEngine::NotIndexBlock(uint32_t number) const {
  throw EhvBaseException(hverr::kNotIndexBlock,
                         Format("Block just read from file is not a valid index block [%s, block %u]",
                                indices_.Access().File().FullName().c_str(), number));
}

// The stored block number and index number must match too, so a sound node of another index is
// refused. A leaf may be empty, but an inner node needs a key, and so at least two children.
void ThvStaticKeyBstarTreeIndexEngine::VerifyNode(const uint8_t* node, uint32_t number) const {
  bool valid = HasSignature(node, kSignature) && BlockNumberOf(node) == number &&
               node[kIndexNumber] == static_cast<uint8_t>(number_);
  if (valid && node[kKind] == kLeaf) valid = FirstSlot(node) + Count(node) <= max_leaf_slots_;
  else if (valid && node[kKind] == kInner) valid = Count(node) >= 1 && Count(node) <= max_inner_keys_;
  else valid = false;
  if (!valid) NotIndexBlock(number);
}

// The same tests as VerifyNode for a leaf, but answering false instead of throwing: a path's old
// leaf may have been freed or reused in the ordinary way.
bool ThvStaticKeyBstarTreeIndexEngine::IsOurLeaf(const uint8_t* node, uint32_t number) const {
  return HasSignature(node, kSignature) && BlockNumberOf(node) == number && node[kKind] == kLeaf &&
         node[kIndexNumber] == static_cast<uint8_t>(number_) && FirstSlot(node) + Count(node) <= max_leaf_slots_;
}

ThvBlockHandle ThvStaticKeyBstarTreeIndexEngine::ReadNode(ThvBaseTransaction* transaction, uint32_t number) const {
  ThvBlockHandle handle = indices_.Access().Read(number, transaction);
  VerifyNode(handle.Data(), number);
  return handle;
}

// Without a target it goes to the leftmost or rightmost leaf. An empty tree gives an invalid
// handle, which callers must test. Each node is let go before its child is read, so one node is
// pinned at a time.
ThvBlockHandle ThvStaticKeyBstarTreeIndexEngine::DescendTo(ThvBaseTransaction* transaction, const TTarget* target,
                                                           bool upper, bool rightmost) const {
  uint32_t number = Root(transaction);
  if (number == kNoBlock) return {};
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    ThvBlockHandle node = ReadNode(transaction, number);
    if (node.Data()[kKind] == kLeaf) return node;
    uint32_t child = target ? ChildFor(*target, node.Data(), upper) : (rightmost ? Count(node.Data()) : 0);
    number = geometry_.Child(node.Data(), child);
  }
  NotIndexBlock(number);
}

void ThvStaticKeyBstarTreeIndexEngine::CheckStep(const ThvBlockHandle& from, const ThvBlockHandle& to,
                                                 bool forward) const {
  // A neighbour must link back, hold entries, and continue the order: a damaged chain (a cycle
  // included) fails here instead of being followed for ever.
  const uint8_t* f = from.Data();
  const uint8_t* t = to.Data();
  uint32_t back = forward ? PrevLeaf(t) : NextLeaf(t);
  if (t[kKind] != kLeaf || back != from.Number() || Count(t) == 0) NotIndexBlock(to.Number());
  // An empty starting leaf has no entry to compare, so only its links can be checked.
  if (Count(f) == 0) return;
  const uint8_t* before = forward ? geometry_.LeafEntry(f, Count(f) - 1u) : geometry_.LeafEntry(t, Count(t) - 1u);
  const uint8_t* after = forward ? geometry_.LeafEntry(t, 0) : geometry_.LeafEntry(f, 0);
  // With references in the order, equal keys may run on into the next leaf: key 20 with reference
  // 5 followed by key 20 with reference 9 passes. The same entry twice does not.
  TTarget target{before, EntryRef(before), geometry_.inner_has_ref};
  if (CompareEntry(target, after, geometry_.leaf_has_ref) >= 0) NotIndexBlock(to.Number());
}

// Makes i name an existing entry and leaves it alone if it already does; position 4 in a leaf of 4
// becomes position 0 of the next leaf. At the end of the chain it returns false with leaf
// unchanged. CheckStep refuses empty neighbours, so one step is enough.
bool ThvStaticKeyBstarTreeIndexEngine::Forward(ThvBaseTransaction* transaction, ThvBlockHandle& leaf,
                                               uint32_t& i) const {
  while (i >= Count(leaf.Data())) {
    uint32_t next = NextLeaf(leaf.Data());
    if (next == kNoBlock) return false;
    ThvBlockHandle to = ReadNode(transaction, next);
    CheckStep(leaf, to, true);
    leaf = std::move(to);
    i = 0;
  }
  return true;
}

// Takes i as one past the wanted entry: 3 becomes 2, and 0 becomes the last entry of the leaf
// before. At the start of the chain it returns false and i stays 0.
bool ThvStaticKeyBstarTreeIndexEngine::Backward(ThvBaseTransaction* transaction, ThvBlockHandle& leaf,
                                                uint32_t& i) const {
  while (i == 0) {
    uint32_t prior = PrevLeaf(leaf.Data());
    if (prior == kNoBlock) return false;
    ThvBlockHandle to = ReadNode(transaction, prior);
    CheckStep(leaf, to, false);
    leaf = std::move(to);
    i = Count(leaf.Data());
  }
  --i;
  return true;
}

// i must name an existing entry. Key and reference are copied so that the path can be found again
// after the leaf is released; counter and LSN record which version of the leaf the position
// belongs to.
void ThvStaticKeyBstarTreeIndexEngine::Place(ThvStaticKeyBstarTreeIndexPath& path, const ThvBlockHandle& leaf,
                                             uint32_t i, ThvIndexPathState state) const {
  const uint8_t* entry = geometry_.LeafEntry(leaf.Data(), i);
  path.state_ = state;
  path.leaf_ = leaf.Number();
  path.entry_ = i;
  path.key_.assign(entry, entry + geometry_.key_length);
  path.ref_ = EntryRef(entry);
  path.counter_ = ChangeCounter(leaf.Data());
  path.lsn_ = BlockLsnOf(leaf.Data());
}

// ---- adding

bool ThvStaticKeyBstarTreeIndexEngine::AddKey(ThvBaseTransaction& transaction, ThvRecordRef ref, const uint8_t* key,
                                              ThvStaticKeyBstarTreeIndexPath* path) {
  const TGeometry& g = geometry_;
  const TNodeEdit edit{g};
  TTarget target{key, ref, g.inner_has_ref};
  // Zero filled, so that any bytes between the key and the reference are stored as zeros.
  std::vector<uint8_t> entry(g.leaf_entry, 0);
  std::memcpy(entry.data(), key, g.key_length);
  if (g.leaf_has_ref) PutU64(entry.data() + g.key_space, ref);
  {
    // The inner scope ends the operation, and with it the pins, before SetPath goes down the
    // changed tree.
    TBstarTreeOperation op(*this, transaction);
    std::vector<std::pair<uint32_t, uint32_t>> stack;  // (inner node, child taken)
    uint32_t leaf = op.Root();
    if (leaf == kNoBlock) {
      op.NewNode(kLeaf, &leaf);
      op.SetRoot(leaf);
    } else {
      for (;;) {
        if (stack.size() >= kMaxDepth) NotIndexBlock(leaf);
        const uint8_t* node = op.Read(leaf);
        if (node[kKind] == kLeaf) break;
        // Equal goes right, because a separator is a copy of the first entry of the leaf to its
        // right. DeleteKey and SetPathState go down in the same way and so reach the same leaf.
        uint32_t child = ChildFor(target, node, true);
        // The child number is also the position at which the parent takes the separator if this
        // child splits.
        stack.emplace_back(leaf, child);
        leaf = g.Child(node, child);
      }
    }
    const uint8_t* read = op.Read(leaf);
    uint32_t count = Count(read);
    uint32_t pos = LowerBound(target, read);
    // Tested before any node is fetched for writing, so a refused key leaves all nodes as they
    // were.
    if (pos < count && CompareEntry(target, g.LeafEntry(read, pos), g.leaf_has_ref) == 0) return false;

    if (count < g.leaf_capacity) {
      edit.LeafInsert(op.Write(leaf), pos, entry.data(), g.leaf_capacity);
    } else {
      // Split: the entries with the new one shared evenly, the upper half in a new leaf after this one.
      std::vector<uint8_t> all = edit.LeafEntries(read);
      all.insert(all.begin() + static_cast<ptrdiff_t>(pos) * g.leaf_entry, entry.begin(), entry.end());
      // The left leaf gets the odd entry: 5 entries are shared as 3 and 2.
      uint32_t total = count + 1, right_count = total / 2, left_count = total - right_count;
      uint8_t* left = op.Write(leaf);
      uint32_t right_number;
      uint8_t* right = op.NewNode(kLeaf, &right_number);
      edit.SetLeafEntries(left, all.data(), left_count, g.leaf_capacity);
      edit.SetLeafEntries(right, all.data() + static_cast<size_t>(left_count) * g.leaf_entry, right_count,
                          g.leaf_capacity);
      // The old successor must be read before the left leaf's link is changed. It then gets the
      // new leaf as its predecessor, or a later walk would fail in CheckStep.
      uint32_t next = NextLeaf(left);
      PutU32(right + kPrevLeaf, leaf);
      PutU32(right + kNextLeaf, next);
      PutU32(left + kNextLeaf, right_number);
      if (next != kNoBlock) PutU32(op.Write(next) + kPrevLeaf, right_number);
      // The right leaf has just been written from slot 0, so its first entry starts at kEntries.
      // The entry itself stays in the leaf; only a copy goes up.
      std::vector<uint8_t> separator(right + kEntries, right + kEntries + g.inner_key);
      uint32_t left_number = leaf;
      // Up the tree: each full parent splits in turn; a split root gets a new root above it.
      for (;;) {
        // No parent is left, so the node just split was the root. This is the one place where the
        // tree grows by a level beyond its first leaf.
        if (stack.empty()) {
          uint32_t root;
          uint8_t* node = op.NewNode(kInner, &root);
          g.SetChild(node, 0, left_number);
          std::memcpy(g.InnerKey(node, 0), separator.data(), g.inner_key);
          g.SetChild(node, 1, right_number);
          SetCount(node, 1);
          op.SetRoot(root);
          break;
        }
        auto [parent, child] = stack.back();
        stack.pop_back();
        uint8_t* node = op.Write(parent);
        uint32_t keys = Count(node);
        if (keys < g.inner_capacity) {
          // The left half keeps its number and its place as child; the new node goes in right
          // after it.
          edit.InnerInsert(node, child, separator.data(), right_number);
          break;
        }
        TNodeEdit::TInner content = edit.InnerContent(node);
        content.keys.insert(content.keys.begin() + static_cast<ptrdiff_t>(child) * g.inner_key, separator.begin(),
                            separator.end());
        content.children.insert(content.children.begin() + child + 1, right_number);
        uint32_t remaining = keys;  // keys + 1 less the one that goes up
        // With 5 keys in the full node and the new one added, the left node keeps keys 0 to 2, key
        // 3 goes up, and the right node gets keys 4 and 5. The 7 children are shared as 4 and 3.
        uint32_t left_keys = remaining - remaining / 2;
        uint32_t new_number;
        uint8_t* sibling = op.NewNode(kInner, &new_number);
        node = op.Write(parent);
        edit.SetInner(node, content, 0, left_keys);
        edit.SetInner(sibling, content, left_keys + 1, remaining - left_keys);
        // Unlike in a leaf split, this key is in neither half: it moves up, and the children on
        // both sides of it become the outer ones of the two nodes.
        separator.assign(content.keys.begin() + static_cast<ptrdiff_t>(left_keys) * g.inner_key,
                         content.keys.begin() + static_cast<ptrdiff_t>(left_keys + 1) * g.inner_key);
        left_number = parent;
        right_number = new_number;
      }
    }
    op.AddKeys(1);
  }
  if (path) SetPath(&transaction, *path, key, ref);
  return true;
}

// ---- deleting

bool ThvStaticKeyBstarTreeIndexEngine::DeleteKey(ThvBaseTransaction& transaction, ThvRecordRef ref,
                                                 const uint8_t* key, ThvStaticKeyBstarTreeIndexPath* path) {
  // Returns false, with no node changed, when the tree is empty or does not hold this key with
  // this reference.
  const TGeometry& g = geometry_;
  const TNodeEdit edit{g};
  TTarget target{key, ref, g.inner_has_ref};
  {
    TBstarTreeOperation op(*this, transaction);
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    uint32_t number = op.Root();
    if (number == kNoBlock) return false;
    for (;;) {
      if (stack.size() >= kMaxDepth) NotIndexBlock(number);
      const uint8_t* node = op.Read(number);
      if (node[kKind] == kLeaf) break;
      uint32_t child = ChildFor(target, node, true);
      stack.emplace_back(number, child);
      number = g.Child(node, child);
    }
    const uint8_t* read = op.Read(number);
    uint32_t pos = LowerBound(target, read);
    // There is no need to look in the next leaf: equal separators led right, so the entry can only
    // be in this one.
    if (pos >= Count(read)) return false;
    const uint8_t* found = g.LeafEntry(read, pos);
    // Where the order ignores references, the comparison finds a key that may belong to another
    // record; the second test keeps that entry from being deleted.
    if (CompareEntry(target, found, g.leaf_has_ref) != 0 || EntryRef(found) != ref) return false;
    uint8_t* leaf = op.Write(number);
    edit.LeafRemove(leaf, pos);
    op.AddKeys(-1);
    // A root leaf has no minimum and goes only when its last entry does. The tree is then back to
    // having no root.
    if (stack.empty()) {
      if (Count(leaf) == 0) {
        op.FreeNode(number);
        op.SetRoot(kNoBlock);
        op.SetCounts(0, 0);
      }
    } else if (Count(leaf) < g.LeafMinimum()) {
      Rebalance(op, stack, number);
    }
  }
  // The entry is gone by now, so the path ends up before the following entry, or after the last if
  // there is none, and Next goes on from there.
  if (path) SetPath(&transaction, *path, key, ref);
  return true;
}

void ThvStaticKeyBstarTreeIndexEngine::Rebalance(TBstarTreeOperation& op,
                                                 std::vector<std::pair<uint32_t, uint32_t>>& stack,
                                                 uint32_t number) {
  // Each round takes a node that fell below its minimum and its parent from the stack. Sharing
  // with the neighbour ends the work; merging takes a key from the parent, which may then be the
  // next node to treat.
  const TGeometry& g = geometry_;
  const TNodeEdit edit{g};
  bool is_leaf = true;
  while (!stack.empty()) {
    auto [parent, child] = stack.back();
    stack.pop_back();
    uint8_t* p = op.Write(parent);
    // The neighbour under the same parent: the right one for the leftmost child, else the left one.
    bool node_is_left = child == 0;
    // The key between the two nodes: for child 0 it is key 0 with child 1 as neighbour, for child
    // 3 it is key 2 with child 2. An inner node has at least one key, so there is a neighbour.
    uint32_t separator = node_is_left ? 0 : child - 1;
    uint32_t neighbour = g.Child(p, node_is_left ? 1 : child - 1);
    uint32_t left_number = node_is_left ? number : neighbour, right_number = node_is_left ? neighbour : number;
    uint8_t* left = op.Write(left_number);
    uint8_t* right = op.Write(right_number);
    uint8_t kind = is_leaf ? kLeaf : kInner;
    // Each node has passed its own verification, but only here is it seen whether both are of the
    // kind this level needs.
    if (left[kKind] != kind) NotIndexBlock(left_number);
    if (right[kKind] != kind) NotIndexBlock(right_number);
    uint32_t left_count = Count(left), right_count = Count(right);
    if (is_leaf) {
      std::vector<uint8_t> all = edit.LeafEntries(left);
      std::vector<uint8_t> upper = edit.LeafEntries(right);
      all.insert(all.end(), upper.begin(), upper.end());
      uint32_t total = left_count + right_count;
      if (total <= g.leaf_capacity) {
        // Merge into the neighbour; the node's block goes.
        uint8_t* survivor = node_is_left ? right : left;
        edit.SetLeafEntries(survivor, all.data(), total, g.leaf_capacity);
        if (node_is_left) {
          // The leaf before belongs to another parent or does not exist. Its link must skip the
          // node that is about to be freed.
          uint32_t prior = PrevLeaf(left);
          PutU32(right + kPrevLeaf, prior);
          if (prior != kNoBlock) PutU32(op.Write(prior) + kNextLeaf, right_number);
        } else {
          uint32_t next = NextLeaf(right);
          PutU32(left + kNextLeaf, next);
          if (next != kNoBlock) PutU32(op.Write(next) + kPrevLeaf, left_number);
        }
      } else {
        // Share the entries evenly, the node taking (neighbour + node) div 2.
        uint32_t in_left = node_is_left ? total / 2 : total - total / 2;
        // Of 11 entries the node ends up with 5 on either side: in_left is 5 when it is the left
        // one and 6 when it is the right one.
        edit.SetLeafEntries(left, all.data(), in_left, g.leaf_capacity);
        edit.SetLeafEntries(right, all.data() + static_cast<size_t>(in_left) * g.leaf_entry, total - in_left,
                            g.leaf_capacity);
        // The border has moved, so the parent needs the right leaf's new first entry as separator.
        // The parent's key count stays the same, so nothing above has to change.
        std::memcpy(g.InnerKey(p, separator), right + kEntries, g.inner_key);
        return;
      }
    } else {
      TNodeEdit::TInner all = edit.InnerContent(left);
      // The parent's separator comes down between the two key lists, since two nodes together have
      // two children more than keys. With 1 and 4 keys this makes 6 keys for 7 children.
      all.keys.insert(all.keys.end(), g.InnerKey(p, separator), g.InnerKey(p, separator) + g.inner_key);
      TNodeEdit::TInner upper = edit.InnerContent(right);
      all.keys.insert(all.keys.end(), upper.keys.begin(), upper.keys.end());
      all.children.insert(all.children.end(), upper.children.begin(), upper.children.end());
      uint32_t total = left_count + right_count + 1;
      if (total <= g.inner_capacity) {
        edit.SetInner(node_is_left ? right : left, all, 0, total);
      } else {
        // One key goes back up as the new separator. Of 8 keys 7 remain, so a node on the left
        // takes 3, key 3 goes up and the neighbour gets 4.
        uint32_t rest = total - 1;
        uint32_t in_left = node_is_left ? rest / 2 : rest - rest / 2;
        edit.SetInner(left, all, 0, in_left);
        edit.SetInner(right, all, in_left + 1, rest - in_left);
        std::memcpy(g.InnerKey(p, separator), all.keys.data() + static_cast<size_t>(in_left) * g.inner_key,
                    g.inner_key);
        return;
      }
    }
    // Merged: the separator and the node's child link leave the parent.
    edit.InnerRemove(p, separator, node_is_left);
    // Its contents are in the neighbour and no link leads to it any more. From here on the node's
    // own pointer, left or right, must not be used.
    op.FreeNode(number);
    if (stack.empty()) {
      // The root without keys: its only child becomes the root.
      if (Count(p) == 0) {
        // InnerRemove has left the surviving child in place 0 in both cases. Its number is read
        // before the old root is freed.
        op.SetRoot(g.Child(p, 0));
        op.FreeNode(parent);
      }
      return;
    }
    // The root is exempt, having been dealt with above; another parent that is still full enough
    // ends the work.
    if (Count(p) >= g.InnerMinimum()) return;
    number = parent;
    is_leaf = false;
  }
}

void ThvStaticKeyBstarTreeIndexEngine::DeleteAll(ThvBaseTransaction& transaction) {
  TBstarTreeOperation op(*this, transaction);
  uint32_t root = op.Root();
  if (root != kNoBlock) {
    // Children before their parent; a block met twice means a damaged tree.
    std::set<uint32_t> seen;
    std::vector<std::pair<uint32_t, int>> pending{{root, 0}};
    std::vector<uint32_t> order;
    while (!pending.empty()) {
      auto [number, depth] = pending.back();
      pending.pop_back();
      // The whole tree is read before the first block is freed, so this error comes before
      // anything has been given back. Until then all its nodes stay pinned.
      if (depth >= kMaxDepth || !seen.insert(number).second) NotIndexBlock(number);
      const uint8_t* node = op.Read(number);
      order.push_back(number);
      if (node[kKind] == kInner)
        for (uint32_t i = 0; i <= Count(node); ++i) pending.emplace_back(geometry_.Child(node, i), depth + 1);
    }
    // order lists each parent before its children, so going through it backwards frees the
    // children first.
    for (auto it = order.rbegin(); it != order.rend(); ++it) op.FreeNode(*it);
  }
  op.SetRoot(kNoBlock);
  op.SetCounts(0, 0);
}

// ---- paths and navigation

std::unique_ptr<ThvStaticKeyBstarTreeIndexPath> ThvStaticKeyBstarTreeIndexEngine::NewPath() const {
  return std::make_unique<ThvStaticKeyBstarTreeIndexPath>();
}

// Only the state changes; nothing is read, and the old entry data in the path no longer counts.
// The following Next starts at the first entry.
void ThvStaticKeyBstarTreeIndexEngine::SetToBegin(ThvStaticKeyBstarTreeIndexPath& path) const {
  path.state_ = ThvIndexPathState::psBeforeFirst;
}

void ThvStaticKeyBstarTreeIndexEngine::SetToEnd(ThvStaticKeyBstarTreeIndexPath& path) const {
  path.state_ = ThvIndexPathState::psAfterLast;
}

void ThvStaticKeyBstarTreeIndexEngine::SetPath(ThvBaseTransaction* transaction, ThvStaticKeyBstarTreeIndexPath& path,
                                               const uint8_t* key, ThvRecordRef ref) const {
  SetPathState(transaction, path, key, ref, ThvIndexPathState::psOnEntry);
}

// found_state is used only when the exact entry is found. It lets Revalidate keep a path before or
// after its entry, where SetPath puts it on the entry.
void ThvStaticKeyBstarTreeIndexEngine::SetPathState(ThvBaseTransaction* transaction,
                                                    ThvStaticKeyBstarTreeIndexPath& path, const uint8_t* key,
                                                    ThvRecordRef ref, ThvIndexPathState found_state) const {
  TTarget target{key, ref, geometry_.inner_has_ref};
  ThvBlockHandle leaf = DescendTo(transaction, &target, true, false);
  if (!leaf) {
    path.state_ = ThvIndexPathState::psAfterLast;
    return;
  }
  uint32_t i = LowerBound(target, leaf.Data());
  if (i < Count(leaf.Data())) {
    const uint8_t* entry = geometry_.LeafEntry(leaf.Data(), i);
    if (CompareEntry(target, entry, geometry_.leaf_has_ref) == 0 && EntryRef(entry) == ref) {
      Place(path, leaf, i, found_state);
      return;
    }
  }
  // The lower bound may be one past the end of this leaf; the following entry is then the first of
  // the next leaf.
  if (!Forward(transaction, leaf, i)) {
    path.state_ = ThvIndexPathState::psAfterLast;
    return;
  }
  // With entries 10 and 30, looking for 20 puts the path before 30: Next then gives 30 and Prior
  // gives 10.
  Place(path, leaf, i, ThvIndexPathState::psBeforeEntry);
}

bool ThvStaticKeyBstarTreeIndexEngine::Find(ThvBaseTransaction* transaction, ThvStaticKeyBstarTreeIndexPath& path,
                                            const uint8_t* key, int field_count, int partial_chars,
                                            bool last) const {
  // The reference is left out, so all entries that match the given part of the key are equal here;
  // last chooses which end of that run is wanted.
  TTarget target{key, 0, false, field_count, partial_chars};
  ThvBlockHandle leaf = DescendTo(transaction, &target, last, false);
  if (!leaf) {
    path.state_ = last ? ThvIndexPathState::psBeforeFirst : ThvIndexPathState::psAfterLast;
    return false;
  }
  if (!last) {
    // Going left of an equal separator can end in a leaf where all entries are smaller. The
    // position is then Count, and Forward goes on to the first match in the next leaf.
    uint32_t i = LowerBound(target, leaf.Data());
    if (!Forward(transaction, leaf, i)) {
      path.state_ = ThvIndexPathState::psAfterLast;
      return false;
    }
    bool equal = CompareEntry(target, geometry_.LeafEntry(leaf.Data(), i), false) == 0;
    Place(path, leaf, i, equal ? ThvIndexPathState::psOnEntry : ThvIndexPathState::psBeforeEntry);
    return equal;
  }
  // One past the last match, which Backward turns into the match itself. In a leaf 10 20 20 30, 20
  // gives position 2; 25 gives position 2 as well, but with the path after that entry, so that
  // Next gives 30.
  uint32_t i = UpperBound(target, leaf.Data());
  if (!Backward(transaction, leaf, i)) {
    path.state_ = ThvIndexPathState::psBeforeFirst;
    return false;
  }
  bool equal = CompareEntry(target, geometry_.LeafEntry(leaf.Data(), i), false) == 0;
  Place(path, leaf, i, equal ? ThvIndexPathState::psOnEntry : ThvIndexPathState::psAfterEntry);
  return equal;
}

void ThvStaticKeyBstarTreeIndexEngine::Revalidate(ThvBaseTransaction* transaction,
                                                  ThvStaticKeyBstarTreeIndexPath& path) const {
  if (!path.NamesEntry()) return;
  // A key of another length cannot be compared in this index, so the path is dropped instead of
  // being searched for.
  if (path.key_.size() != geometry_.key_length) {
    path.state_ = ThvIndexPathState::psNotSet;
    return;
  }
  TTarget target{path.key_.data(), path.ref_, geometry_.inner_has_ref};
  ThvBlockHandle leaf;
  try {
    leaf = indices_.Access().Read(path.leaf_, transaction);
  } catch (const EhvBaseException&) {
    leaf = ThvBlockHandle();  // gone or no longer ours: found again from the root
  }
  if (leaf && IsOurLeaf(leaf.Data(), path.leaf_)) {
    uint64_t counter = ChangeCounter(leaf.Data());
    // Same counter and same LSN: the leaf is as the path left it, and the stored position holds
    // without a search.
    if (counter == path.counter_ && BlockLsnOf(leaf.Data()) == path.lsn_) return;
    // The same high half with a grown low half means the same node, changed since, so searching
    // this leaf may be enough. All other cases, a smaller counter included, go to the root.
    if ((counter >> 32) == (path.counter_ >> 32) && counter > path.counter_) {
      uint32_t count = Count(leaf.Data());
      uint32_t i = LowerBound(target, leaf.Data());
      if (i < count) {
        const uint8_t* entry = geometry_.LeafEntry(leaf.Data(), i);
        if (CompareEntry(target, entry, geometry_.leaf_has_ref) == 0 && EntryRef(entry) == path.ref_) {
          Place(path, leaf, i, path.state_);
          return;
        }
      }
      // At either end of the leaf the wanted place could lie in a neighbour, for example after a
      // split, so only a search from the root can settle it.
      if (i > 0 && i < count) {
        // The entry is gone, and where it stood lies inside this leaf.
        Place(path, leaf, i, ThvIndexPathState::psBeforeEntry);
        return;
      }
    }
  }
  // A copy, because Place overwrites path.key_ while the search still has a pointer to the key it
  // was given.
  std::vector<uint8_t> key = path.key_;
  SetPathState(transaction, path, key.data(), path.ref_, path.state_);
}

bool ThvStaticKeyBstarTreeIndexEngine::First(ThvBaseTransaction* transaction,
                                             ThvStaticKeyBstarTreeIndexPath& path) const {
  ThvBlockHandle leaf = DescendTo(transaction, nullptr, false, false);
  uint32_t i = 0;
  // With no entries at all the path ends after the last, so a following Next returns false.
  if (!leaf || !Forward(transaction, leaf, i)) {
    path.state_ = ThvIndexPathState::psAfterLast;
    return false;
  }
  Place(path, leaf, i, ThvIndexPathState::psOnEntry);
  return true;
}

bool ThvStaticKeyBstarTreeIndexEngine::Last(ThvBaseTransaction* transaction,
                                            ThvStaticKeyBstarTreeIndexPath& path) const {
  ThvBlockHandle leaf = DescendTo(transaction, nullptr, false, true);
  // Count is one past the last entry, which is the form Backward expects.
  uint32_t i = leaf ? Count(leaf.Data()) : 0;
  if (!leaf || !Backward(transaction, leaf, i)) {
    path.state_ = ThvIndexPathState::psBeforeFirst;
    return false;
  }
  Place(path, leaf, i, ThvIndexPathState::psOnEntry);
  return true;
}

bool ThvStaticKeyBstarTreeIndexEngine::Next(ThvBaseTransaction* transaction,
                                            ThvStaticKeyBstarTreeIndexPath& path) const {
  using S = ThvIndexPathState;
  if (path.state_ == S::psNotSet || path.state_ == S::psBeforeFirst) return First(transaction, path);
  // If the entry was deleted meanwhile, this may move the path to the following entry or past the
  // end, so the state has to be looked at again afterwards.
  Revalidate(transaction, path);
  if (path.state_ == S::psAfterLast) return false;
  ThvBlockHandle leaf = ReadNode(transaction, path.leaf_);
  // A path before its entry has not delivered it yet. If entry 3 was deleted under the path, the
  // entry now at 3 comes next and none is skipped.
  uint32_t i = path.state_ == S::psBeforeEntry ? path.entry_ : path.entry_ + 1;
  if (!Forward(transaction, leaf, i)) {
    path.state_ = S::psAfterLast;
    return false;
  }
  Place(path, leaf, i, S::psOnEntry);
  return true;
}

bool ThvStaticKeyBstarTreeIndexEngine::Prior(ThvBaseTransaction* transaction,
                                             ThvStaticKeyBstarTreeIndexPath& path) const {
  using S = ThvIndexPathState;
  if (path.state_ == S::psNotSet || path.state_ == S::psAfterLast) return Last(transaction, path);
  if (path.state_ == S::psBeforeFirst) return false;
  Revalidate(transaction, path);
  // The path's entry and all after it are gone, so the last remaining entry is the one before.
  // With 30 deleted from 10 20 30, this gives 20.
  if (path.state_ == S::psAfterLast) return Last(transaction, path);
  ThvBlockHandle leaf = ReadNode(transaction, path.leaf_);
  // Backward wants one past the target: a path after its entry gives that entry, the other states
  // give the one before it.
  uint32_t i = path.state_ == S::psAfterEntry ? path.entry_ + 1 : path.entry_;
  if (!Backward(transaction, leaf, i)) {
    path.state_ = S::psBeforeFirst;
    return false;
  }
  Place(path, leaf, i, S::psOnEntry);
  return true;
}

void ThvStaticKeyBstarTreeIndexEngine::Scan(ThvBaseTransaction* transaction, const uint8_t* low, const uint8_t* high,
                                            const TVisit& visit, int field_count, int partial_chars) const {
  // Both bounds are inclusive and compared on the same fields and characters. A null low starts at
  // the first entry, a null high runs to the last.
  TTarget from{low, 0, false, field_count, partial_chars};
  ThvBlockHandle leaf = DescendTo(transaction, low ? &from : nullptr, false, false);
  if (!leaf) return;
  uint32_t i = low ? LowerBound(from, leaf.Data()) : 0;
  // A damaged chain whose leaves are out of order inside could loop; no walk visits more leaves than
  // the file has blocks.
  ThvBaseFile& file = indices_.Access().File();
  uint64_t steps = 0, limit = std::max(file.CommittedBlocks(), file.TransactionBlocks());
  uint32_t current = leaf.Number();
  // Forward also does the step to the next leaf when the last round has counted i past the end.
  while (Forward(transaction, leaf, i)) {
    if (leaf.Number() != current) {
      current = leaf.Number();
      if (++steps > limit) NotIndexBlock(current);
    }
    const uint8_t* entry = geometry_.LeafEntry(leaf.Data(), i);
    // Here the entry is the first operand, so a positive result means it lies after high. The
    // entries ascend, so no later one can match.
    if (high && key_->CompareKeys(entry, high, field_count, partial_chars) > 0) return;
    // The visitor gets a pointer into the pinned leaf, good only until the scan moves on;
    // returning false ends the scan.
    if (!visit(entry, EntryRef(entry))) return;
    ++i;
  }
}

}  // namespace halvo
