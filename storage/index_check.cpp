#include "storage/index_check.h"

#include <set>

#include "storage/block_format.h"
#include "storage/engine_error.h"

namespace halvo {

namespace {

using namespace btnode;

constexpr uint32_t kMaxDepth = 40;

class TTreeWalk {
 public:
  TTreeWalk(const ThvStaticKeyBstarTreeIndexEngine& index, ThvBaseTransaction* transaction, ThvIndexTreeReport& report)
      : index_(index), g_(index.Geometry()), transaction_(transaction), report_(report) {}

  void Run() {
    uint32_t root = index_.Root(transaction_);
    uint32_t keys = index_.KeyCount(transaction_), nodes = index_.NodeCount(transaction_);
    if (root == kNoBlock) {
      if (keys != 0 || nodes != 0) Problem(Format("empty index with %u keys and %u nodes counted", keys, nodes));
      return;
    }
    root_ = root;
    Walk(root, 1, nullptr, nullptr);
    report_.depth = leaf_depth_;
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

  void Walk(uint32_t number, uint32_t depth, const uint8_t* low, const uint8_t* high) {
    if (depth > kMaxDepth) return Problem(Format("deeper than %u levels at block %u", kMaxDepth, number));
    if (!seen_.insert(number).second) return Problem(Format("block %u is reached twice", number));
    ThvBlockHandle handle;
    try {
      handle = index_.ReadNode(transaction_, number);
    } catch (const EhvBaseException& e) {
      return Problem(e.what());
    }
    const uint8_t* node = handle.Data();
    ++report_.nodes;
    uint32_t count = Count(node);
    bool root = number == root_;
    if (node[kKind] == kLeaf) {
      if (leaf_depth_ == 0) leaf_depth_ = depth;
      else if (leaf_depth_ != depth) Problem(Format("leaf %u at depth %u, others at %u", number, depth, leaf_depth_));
      if (root ? count == 0 : count < g_.LeafMinimum())
        Problem(Format("leaf %u holds %u entries, fewer than %u", number, count, root ? 1 : g_.LeafMinimum()));
      if (count > g_.leaf_capacity) Problem(Format("leaf %u holds %u entries, more than %u", number, count,
                                                   g_.leaf_capacity));
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = g_.LeafEntry(node, i);
        const uint8_t* before = i > 0 ? g_.LeafEntry(node, i - 1) : (last_entry_.empty() ? nullptr : last_entry_.data());
        if (before) {
          int order = index_.CompareEntries(before, g_.leaf_has_ref, entry, g_.leaf_has_ref);
          if (order == 0 && index_.Unique()) Problem(Format("duplicate key in leaf %u, entry %u", number, i));
          else if (order >= 0) Problem(Format("entry %u of leaf %u is out of order", i, number));
        }
        if (low && index_.CompareEntries(low, g_.inner_has_ref, entry, g_.leaf_has_ref) > 0)
          Problem(Format("entry %u of leaf %u lies below its separator", i, number));
        if (high && index_.CompareEntries(entry, g_.leaf_has_ref, high, g_.inner_has_ref) >= 0)
          Problem(Format("entry %u of leaf %u lies at or above the next separator", i, number));
      }
      if (count > 0) last_entry_.assign(g_.LeafEntry(node, count - 1), g_.LeafEntry(node, count - 1) + g_.leaf_entry);
      report_.entries += count;
      ++report_.leaves;
      leaves_.push_back({number, PrevLeaf(node), NextLeaf(node)});
      return;
    }
    if (!root && count < g_.InnerMinimum())
      Problem(Format("inner node %u holds %u keys, fewer than %u", number, count, g_.InnerMinimum()));
    if (count > g_.inner_capacity)
      Problem(Format("inner node %u holds %u keys, more than %u", number, count, g_.inner_capacity));
    std::vector<std::vector<uint8_t>> keys;
    std::vector<uint32_t> children;
    for (uint32_t i = 0; i < count; ++i) {
      keys.emplace_back(g_.InnerKey(node, i), g_.InnerKey(node, i) + g_.inner_key);
      if (i > 0 && index_.CompareEntries(keys[i - 1].data(), g_.inner_has_ref, keys[i].data(), g_.inner_has_ref) >= 0)
        Problem(Format("key %u of inner node %u is out of order", i, number));
    }
    for (uint32_t i = 0; i <= count; ++i) children.push_back(g_.Child(node, i));
    handle.Release();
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

ThvIndexTreeReport CheckIndexTree(const ThvStaticKeyBstarTreeIndexEngine& index, ThvBaseTransaction* transaction) {
  ThvIndexTreeReport report;
  try {
    TTreeWalk(index, transaction, report).Run();
  } catch (const EhvBaseException& e) {
    report.problems.push_back(e.what());
  }
  return report;
}

}  // namespace halvo
