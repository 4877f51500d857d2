// Structural checks of B*-tree indices, for the inspector and the tests: every node readable and of
// its index, all leaves at one depth, entries in order inside each node, separators bounding their
// subtrees, the leaf chain linking the leaves in order both ways, the key and node counts of the index
// header, the fill of every node but the root, and no equal keys in a unique index. For a whole table
// also: every index node block belongs to a tree, and every index agrees with the records (each entry
// points at a live record with that key, each record is in every index that should hold it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/bstar_tree_index_engine.h"
#include "storage/table_check.h"

namespace halvo {

struct ThvIndexTreeReport {
  std::vector<std::string> problems;  // empty when the tree is sound
  uint32_t depth = 0;                 // levels, 0 for an empty index
  uint32_t nodes = 0;
  uint32_t leaves = 0;
  uint64_t entries = 0;
  std::vector<uint32_t> node_blocks;  // every node reached
};

ThvIndexTreeReport CheckIndexTree(const ThvStaticKeyBstarTreeIndexEngine& index, ThvBaseTransaction* transaction);

// The table inspector's part: lists every index of the main table with its entries, checks each tree
// and the agreement of the indices with the records, and adds what it finds.
void CheckTableIndices(ThvBaseFile& file, ThvBufferManager& manager, const ThvDataDictionary& dictionary,
                       ThvTableReport& report);

}  // namespace halvo
