// Structural checks of B*-tree indices, for the inspector and the tests: every node readable and of
// its index, all leaves at one depth, entries in order inside each node, separators bounding their
// subtrees, the leaf chain linking the leaves in order both ways, the key and node counts of the index
// header, the fill of every node but the root, and no equal keys in a unique index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/bstar_tree_index_engine.h"

namespace halvo {

struct ThvIndexTreeReport {
  std::vector<std::string> problems;  // empty when the tree is sound
  uint32_t depth = 0;                 // levels, 0 for an empty index
  uint32_t nodes = 0;
  uint32_t leaves = 0;
  uint64_t entries = 0;
};

ThvIndexTreeReport CheckIndexTree(const ThvStaticKeyBstarTreeIndexEngine& index, ThvBaseTransaction* transaction);

}  // namespace halvo
