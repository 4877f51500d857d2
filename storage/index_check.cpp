/*
 * Walks index trees from their roots and gathers what is wrong as text, going on after a problem
 * where it can. The tree walk runs depth first and left to right, so leaves arrive in key order,
 * and the leaf chain and header counts are compared once it is over. For a table, a tree without
 * problems is then scanned, listed and matched with keys rebuilt from the records. The node blocks
 * reached are pooled per owner, which shows blocks shared by two trees or reached by none. Nested
 * tables repeat all this under their own owner.
 */
#include "storage/index_check.h"

#include <map>
#include <memory>
#include <set>

#include "storage/block_format.h"
#include "storage/engine_error.h"
#include "storage/indices_engine.h"
#include "storage/record_engine_registry.h"

namespace halvo {

namespace {

using namespace btnode;

// Bounds the recursion over damaged child links: level 40 is still visited, level 41 is reported
// and not read.
constexpr uint32_t kMaxDepth = 40;

// The members gather state across the whole recursion, so an object serves one Run only.
class TTreeWalk {
 public:
  TTreeWalk(const ThvStaticKeyBstarTreeIndexEngine& index, ThvBaseTransaction* transaction, ThvIndexTreeReport& report)
      : index_(index), g_(index.Geometry()), transaction_(transaction), report_(report) {}

  // A node that cannot be read is missing from the counts and from the leaf list, so one bad node
  // can also bring count and link problems after it.
  void Run() {
    uint32_t root = index_.Root(transaction_);
    uint32_t keys = index_.KeyCount(transaction_), nodes = index_.NodeCount(transaction_);
    if (root == kNoBlock) {
      // Without a root there is nothing to walk, so both header counts must be zero.
      if (keys != 0 || nodes != 0) Problem(Format("empty index with %u keys and %u nodes counted", keys, nodes));
      return;
    }
    root_ = root;
    // The root is level 1 and has no bound on either side.
    Walk(root, 1, nullptr, nullptr);
    report_.depth = leaf_depth_;
    // The list holds the leaves as the parents order them, and the chain must agree. For leaves 5,
    // 9, 7 in that order, leaf 9 must link back to 5 and on to 7, while 5 has no prior and 7 no
    // next.
    for (size_t i = 0; i < leaves_.size(); ++i) {
      uint32_t prior = i == 0 ? kNoBlock : leaves_[i - 1].number;
      uint32_t next = i + 1 == leaves_.size() ? kNoBlock : leaves_[i + 1].number;
      if (leaves_[i].prior != prior)
        Problem(Format("leaf %u links back to %d instead of %d", leaves_[i].number, static_cast<int>(leaves_[i].prior),
                       static_cast<int>(prior)));
      if (leaves_[i].next != next)
        Problem(Format("leaf %u links on to %d instead of %d", leaves_[i].number, static_cast<int>(leaves_[i].next),
                       static_cast<int>(next)));
    }
    if (report_.entries != keys)
      Problem(Format("%llu entries, the header counts %u", static_cast<unsigned long long>(report_.entries), keys));
    if (report_.nodes != nodes) Problem(Format("%u nodes, the header counts %u", report_.nodes, nodes));
  }

 private:
  struct TLeaf {
    uint32_t number, prior, next;
  };

  void Problem(const std::string& text) {
    report_.problems.push_back("index #" + std::to_string(index_.Number()) + " " + index_.Descriptor().name + ": " +
                               text);
  }

  // Checks the subtree at number, whose entries must lie at or above low and below high; a null
  // bound means no limit on that side. The bounds point into key copies held by the calling
  // frames, so they stay valid during the descent.
  void Walk(uint32_t number, uint32_t depth, const uint8_t* low, const uint8_t* high) {
    if (depth > kMaxDepth) return Problem(Format("deeper than %u levels at block %u", kMaxDepth, number));
    // Stops loops in the child links and keeps a shared node from being counted twice.
    if (!seen_.insert(number).second) return Problem(Format("block %u is reached twice", number));
    ThvBlockHandle handle;
    try {
      handle = index_.ReadNode(transaction_, number);
    } catch (const EhvBaseException& e) {
      // A failed read costs only this subtree; the caller goes on with the siblings.
      return Problem(e.what());
    }
    const uint8_t* node = handle.Data();
    ++report_.nodes;
    report_.node_blocks.push_back(number);
    uint32_t count = Count(node);
    bool root = number == root_;
    if (node[kKind] == kLeaf) {
      // Depths start at 1, so 0 can mean that no leaf has been seen. The first leaf sets the depth
      // that the others must match.
      if (leaf_depth_ == 0) leaf_depth_ = depth;
      else if (leaf_depth_ != depth) Problem(Format("leaf %u at depth %u, others at %u", number, depth, leaf_depth_));
      // A root leaf may fall below the usual minimum but not to zero, since an empty index has no
      // root at all.
      if (root ? count == 0 : count < g_.LeafMinimum())
        Problem(Format("leaf %u holds %u entries, fewer than %u", number, count, root ? 1 : g_.LeafMinimum()));
      if (count > g_.leaf_capacity) Problem(Format("leaf %u holds %u entries, more than %u", number, count,
                                                   g_.leaf_capacity));
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = g_.LeafEntry(node, i);
        // The first entry of a leaf is compared with the last entry of the leaf before it, so
        // order is checked across leaf borders too.
        const uint8_t* before = i > 0 ? g_.LeafEntry(node, i - 1) : (last_entry_.empty() ? nullptr : last_entry_.data());
        if (before) {
          int order = index_.CompareEntries(before, g_.leaf_has_ref, entry, g_.leaf_has_ref);
          // Equal neighbours are named duplicates only in a unique index; in other indices they
          // fall to the next test and count as out of order.
          if (order == 0 && index_.Unique()) Problem(Format("duplicate key in leaf %u, entry %u", number, i));
          else if (order >= 0) Problem(Format("entry %u of leaf %u is out of order", i, number));
        }
        // The low bound is inclusive and the high bound exclusive: between separators 10 and 20,
        // an entry equal to 10 passes and one equal to 20 is reported.
        if (low && index_.CompareEntries(low, g_.inner_has_ref, entry, g_.leaf_has_ref) > 0)
          Problem(Format("entry %u of leaf %u lies below its separator", i, number));
        if (high && index_.CompareEntries(entry, g_.leaf_has_ref, high, g_.inner_has_ref) >= 0)
          Problem(Format("entry %u of leaf %u lies at or above the next separator", i, number));
      }
      // Copied because the node's handle ends with this call. An empty leaf keeps the older entry,
      // so the order check reaches across it.
      if (count > 0) last_entry_.assign(g_.LeafEntry(node, count - 1), g_.LeafEntry(node, count - 1) + g_.leaf_entry);
      report_.entries += count;
      ++report_.leaves;
      leaves_.push_back({number, PrevLeaf(node), NextLeaf(node)});
      return;
    }
    // The root is exempt from the minimum fill.
    if (!root && count < g_.InnerMinimum())
      Problem(Format("inner node %u holds %u keys, fewer than %u", number, count, g_.InnerMinimum()));
    if (count > g_.inner_capacity)
      Problem(Format("inner node %u holds %u keys, more than %u", number, count, g_.inner_capacity));
    // Keys and child numbers are copied out so that the node can be released before the descent;
    // the key copies also serve as the children's bounds.
    std::vector<std::vector<uint8_t>> keys;
    std::vector<uint32_t> children;
    for (uint32_t i = 0; i < count; ++i) {
      keys.emplace_back(g_.InnerKey(node, i), g_.InnerKey(node, i) + g_.inner_key);
      if (i > 0 && index_.CompareEntries(keys[i - 1].data(), g_.inner_has_ref, keys[i].data(), g_.inner_has_ref) >= 0)
        Problem(Format("key %u of inner node %u is out of order", i, number));
    }
    // A node with count keys has count + 1 children.
    for (uint32_t i = 0; i <= count; ++i) children.push_back(g_.Child(node, i));
    // Released before recursing, so a deep walk does not keep a node pinned for each level.
    handle.Release();
    // With keys 10 and 20 under bounds 5 and 30, the three children get 5 to 10, 10 to 20 and 20
    // to 30.
    for (uint32_t i = 0; i <= count; ++i)
      Walk(children[i], depth + 1, i == 0 ? low : keys[i - 1].data(), i == count ? high : keys[i].data());
  }

  const ThvStaticKeyBstarTreeIndexEngine& index_;
  const TGeometry& g_;
  ThvBaseTransaction* transaction_;
  ThvIndexTreeReport& report_;
  uint32_t root_ = kNoBlock;
  uint32_t leaf_depth_ = 0;
  std::set<uint32_t> seen_;
  std::vector<TLeaf> leaves_;
  std::vector<uint8_t> last_entry_;
};

}  // namespace

// The report lives outside the try block, so findings made before an exception are still returned,
// with the exception's text added.
ThvIndexTreeReport CheckIndexTree(const ThvStaticKeyBstarTreeIndexEngine& index, ThvBaseTransaction* transaction) {
  ThvIndexTreeReport report;
  try {
    TTreeWalk(index, transaction, report).Run();
  } catch (const EhvBaseException& e) {
    report.problems.push_back(e.what());
  }
  return report;
}

namespace {

// The high half comes first: 0x0000000500000002 gives "5:2".
std::string RefText(ThvRecordRef ref) {
  return Format("%u:%u", static_cast<uint32_t>(ref >> 32), static_cast<uint32_t>(ref));
}

// The records of the table by reference, read through the record engine; false (with a line saying
// why) when the table has no records to compare with.
bool ReadRecords(ThvBlockAccess& access, const ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table,
                 ThvTableReport& report, std::map<ThvRecordRef, std::vector<uint8_t>>& records) {
  // Noted as a line, not a problem, since nothing is known to be wrong.
  if (table.record && table.record->file_number != 0) {
    report.lines.push_back("indices not compared with records: the records lie in another file");
    return false;
  }
  try {
    std::unique_ptr<ThvBaseRecordEngine> engine = CreateRecordEngine(access, dictionary, &table);
    size_t length = static_cast<size_t>(engine->RecordLength());
    engine->VisitRecords(nullptr, [&](uint8_t* record, ThvRecordRef ref) {
      // The bytes are copied because the map outlives the engine.
      records.emplace(ref, std::vector<uint8_t>(record, record + length));
      return 0;
    });
  } catch (const EhvBaseException& e) {
    report.problems.push_back(std::string("indices not compared with records: ") + e.what());
    // The map may be partly filled here; the false result keeps the caller from using it.
    return false;
  }
  return true;
}

// Compares both ways: each scanned entry against the records, then each expected key against the
// entries found. The caller passes only indices whose tree check found no problem.
void CompareWithRecords(const ThvStaticKeyBstarTreeIndexEngine& index, const std::string& table,
                        const std::map<ThvRecordRef, std::vector<uint8_t>>& records, ThvTableReport& report) {
  const ThvBaseKeyEngine& keys = index.KeyEngine();
  std::string name = table + "index #" + std::to_string(index.Number()) + " " + index.Descriptor().name + ": ";
  // The key each record should have in this index.
  std::map<ThvRecordRef, std::vector<uint8_t>> expected;
  try {
    for (const auto& [ref, record] : records) {
      std::vector<uint8_t> key(keys.KeyLength());
      // A false result means that the index leaves this record out, so no key is expected for it.
      if (keys.BuildKey(record.data(), ref, key.data())) expected.emplace(ref, std::move(key));
    }
  } catch (const EhvBaseException& e) {
    report.lines.push_back(name + "not compared with records: " + e.what());
    return;
  }
  std::set<ThvRecordRef> found;
  index.Scan(nullptr, nullptr, nullptr, [&](const uint8_t* key, ThvRecordRef ref) {
    auto it = expected.find(ref);
    if (records.count(ref) == 0) {
      report.problems.push_back(name + "entry " + keys.KeyText(key) + " points at no live record " + RefText(ref));
    } else if (it == expected.end()) {
      report.problems.push_back(name + "entry " + keys.KeyText(key) + " for record " + RefText(ref) +
                                ", which this index leaves out");
    } else if (keys.CompareKeys(key, it->second.data()) != 0) {
      // An entry with the wrong key is not added to found, so its record is also reported as
      // missing unless a right entry exists as well.
      report.problems.push_back(name + "entry " + keys.KeyText(key) + " for record " + RefText(ref) +
                                ", whose key is " + keys.KeyText(it->second.data()));
    } else if (!found.insert(ref).second) {
      report.problems.push_back(name + "record " + RefText(ref) + " has two entries");
    }
    return true;
  });
  for (const auto& [ref, key] : expected)
    if (!found.count(ref))
      report.problems.push_back(name + "record " + RefText(ref) + " with key " + keys.KeyText(key.data()) +
                                " is missing");
}

// The indices of one table (its blocks those of access's owner), then those of its nested tables.
void CheckIndicesOf(ThvBlockAccess& access, const ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table,
                    const std::string& prefix, ThvTableReport& report) {
  ThvBaseFile& file = access.File();
  ThvBufferManager& manager = access.Manager();
  auto problem = [&](const std::string& text) { report.problems.push_back(prefix + text); };
  auto line = [&](const std::string& text) { report.lines.push_back(prefix + text); };
  std::unique_ptr<ThvSimpleIndicesEngine> indices;
  uint32_t header = kNoBlock;
  try {
    indices = std::make_unique<ThvSimpleIndicesEngine>(access, table);
    indices->Open(nullptr);
    header = indices->HeaderBlockNumber(nullptr);
    indices->ReadHeader(nullptr);
  } catch (const EhvBaseException& e) {
    problem(std::string("indices: ") + e.what());
    // Skips the index checks for this table but still lets its nested tables be checked.
    indices.reset();
  }
  if (indices) {
    line(header == kNoBlock ? std::string("no index header block") : Format("index header block %u", header));
    std::set<uint32_t> reached;
    // Counted as reached so that the search for stray index blocks below does not report it.
    if (header != kNoBlock) reached.insert(header);
    // Without an index header block the indices were never written: a table whose records were stored
    // without index maintenance (as the storage tests do) is not compared.
    std::map<ThvRecordRef, std::vector<uint8_t>> records;
    bool have_records = header != kNoBlock && ReadRecords(access, dictionary, table, report, records);
    if (header == kNoBlock) line("indices not compared with records: the indices were never written");
    for (int i = 0; i < indices->IndexCount(); ++i) {
      const ThvStaticKeyBstarTreeIndexEngine& index = indices->Index(i);
      ThvIndexTreeReport tree = CheckIndexTree(index, nullptr);
      line(Format("index #%d %s: %llu entries, depth %u, %u nodes (%u leaves)", i, index.Descriptor().name.c_str(),
                  static_cast<unsigned long long>(tree.entries), tree.depth, tree.nodes, tree.leaves));
      // Runs before damaged trees are skipped, so the nodes they did reach are not reported as
      // strays.
      for (uint32_t block : tree.node_blocks)
        if (!reached.insert(block).second) problem(Format("index node block %u is in two trees", block));
      for (const std::string& text : tree.problems) problem(text);
      if (!tree.problems.empty()) continue;  // entries of a damaged tree are not walked
      index.Scan(nullptr, nullptr, nullptr, [&](const uint8_t* key, ThvRecordRef ref) {
        line("    " + index.KeyEngine().KeyText(key) + " -> " + RefText(ref));
        return true;
      });
      if (have_records) CompareWithRecords(index, prefix, records, report);
    }
    // Index blocks of this owner that no tree reaches are lost to the table.
    uint32_t blocks = file.CommittedBlocks();
    for (uint32_t b = 1; b < blocks; ++b) {
      try {
        ThvBlockHandle block = manager.ReadBlock(file, b, nullptr);
        const uint8_t* data = block.Data();
        // The owner test leaves out blocks of other tables, such as nested ones. Nodes below a
        // broken link were not reached, so they are reported here as well.
        if (HasSignature(data, btnode::kSignature) && file.Factory().OwnerOf(data, file) == access.Owner() &&
            !reached.count(b))
          problem(Format("index block %u belongs to no index", b));
      } catch (const EhvBaseException&) {
        // The block checks of the table inspector report unreadable blocks.
      }
    }
  }
  if (!table.tables) return;
  for (const ThvNestedTableDescriptor& nested : table.tables->tables) {
    // The nested table's own owner id makes the stray block search look at its blocks only.
    ThvBlockAccess owner(file, manager, nested.OwnerId(), &access.Main());
    CheckIndicesOf(owner, dictionary, nested, prefix + "nested table " + nested.name + ": ", report);
  }
}

}  // namespace

void CheckTableIndices(ThvBaseFile& file, ThvBufferManager& manager, const ThvDataDictionary& dictionary,
                       ThvTableReport& report) {
  ThvBlockAccess access(file, manager);
  // The dictionary is passed twice because it also serves as the main table's descriptor.
  CheckIndicesOf(access, dictionary, dictionary, "", report);
}

}  // namespace halvo
