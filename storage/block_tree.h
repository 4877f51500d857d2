// The cached blocks of one file, found by a fixed four-step radix walk over the bytes of the block
// number, most significant first; each node has 256 slots and counts the slots in use so that empty
// nodes can be freed. Block 0 is kept apart by the file itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace halvo {

class ThvReadOnlyBlock;

class ThvBlockTree {
 public:
  ThvReadOnlyBlock* Find(uint32_t block) const;
  void Insert(uint32_t block, ThvReadOnlyBlock* value);
  void Remove(uint32_t block);
  bool Empty() const { return root_.used == 0; }
  // Calls visit(block) for every block held, in ascending order; visit may not change the tree.
  template <typename F>
  void ForEach(F&& visit) const {
    Walk(root_, 0, 0, visit);
  }

 private:
  struct TNode {
    std::array<std::unique_ptr<TNode>, 256> children;  // levels 0..2
    std::array<ThvReadOnlyBlock*, 256> leaves{};       // level 3
    int used = 0;
  };
  template <typename F>
  static void Walk(const TNode& node, int level, uint32_t prefix, F& visit) {
    for (uint32_t i = 0; i < 256; ++i) {
      if (level == 3) {
        if (node.leaves[i]) visit(node.leaves[i]);
      } else if (node.children[i]) {
        Walk(*node.children[i], level + 1, (prefix << 8) | i, visit);
      }
    }
  }
  static bool RemoveFrom(TNode& node, int level, uint32_t block);
  TNode root_;
};

}  // namespace halvo
