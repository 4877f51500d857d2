/*
 * Maps a 32-bit block number to a block pointer through four levels, one byte per level. Insert
 * creates missing nodes on the way down; removal frees emptied ones on the way back up, guided by
 * each node's count of occupied slots.
 */
#include "storage/block_tree.h"

namespace halvo {

namespace {
// The highest byte comes first: 0x00012345 gives 0x00, 0x01, 0x23, 0x45 for levels 0 to 3.
uint8_t ByteAt(uint32_t block, int level) { return static_cast<uint8_t>(block >> (24 - 8 * level)); }
}  // namespace

ThvReadOnlyBlock* ThvBlockTree::Find(uint32_t block) const {
  const TNode* node = &root_;
  for (int level = 0; level < 3; ++level) {
    node = node->children[ByteAt(block, level)].get();
    if (!node) return nullptr;
  }
  return node->leaves[ByteAt(block, 3)];
}

void ThvBlockTree::Insert(uint32_t block, ThvReadOnlyBlock* value) {
  TNode* node = &root_;
  for (int level = 0; level < 3; ++level) {
    auto& child = node->children[ByteAt(block, level)];
    if (!child) {
      child = std::make_unique<TNode>();
      ++node->used;
    }
    node = child.get();
  }
  ThvReadOnlyBlock*& leaf = node->leaves[ByteAt(block, 3)];
  // Replacing an existing entry must not raise the count, or the node would never look empty.
  if (!leaf) ++node->used;
  leaf = value;
}

void ThvBlockTree::Remove(uint32_t block) { RemoveFrom(root_, 0, block); }

// Returns true when node became empty.
bool ThvBlockTree::RemoveFrom(TNode& node, int level, uint32_t block) {
  uint8_t slot = ByteAt(block, level);
  if (level == 3) {
    if (node.leaves[slot]) {
      node.leaves[slot] = nullptr;
      --node.used;
    }
    return node.used == 0;
  }
  auto& child = node.children[slot];
  if (child && RemoveFrom(*child, level + 1, block)) {
    child.reset();
    --node.used;
  }
  return node.used == 0;
}

}  // namespace halvo
