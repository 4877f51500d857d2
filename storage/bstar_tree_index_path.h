// The position of a cursor in a B*-tree index. A path remembers the entry it stands at (or next to)
// and the leaf's change counter and LSN when the position was taken, so that it can be used again
// after the tree changed: the engine re-establishes it from the remembered key and reference.
#pragma once

#include <cstdint>
#include <vector>

namespace halvo {

enum class ThvIndexPathState : uint8_t {
  psNotSet = 0,
  psBeforeFirst = 1,
  psBeforeEntry = 2,  // just before the entry it names
  psAfterEntry = 3,   // just after the entry it names
  psOnEntry = 4,
  psAfterLast = 5,
};

class ThvStaticKeyBstarTreeIndexPath {
 public:
  ThvIndexPathState State() const { return state_; }
  // The key and reference of the named entry (states 2 to 4).
  const std::vector<uint8_t>& Key() const { return key_; }
  uint64_t Ref() const { return ref_; }
  uint32_t Leaf() const { return leaf_; }
  uint32_t Entry() const { return entry_; }
  bool NamesEntry() const {
    return state_ == ThvIndexPathState::psBeforeEntry || state_ == ThvIndexPathState::psAfterEntry ||
           state_ == ThvIndexPathState::psOnEntry;
  }
  void Clear() { state_ = ThvIndexPathState::psNotSet; }

 private:
  friend class ThvStaticKeyBstarTreeIndexEngine;
  ThvIndexPathState state_ = ThvIndexPathState::psNotSet;
  uint32_t leaf_ = 0xFFFFFFFF;
  uint32_t entry_ = 0;  // index within the leaf's used window
  std::vector<uint8_t> key_;
  uint64_t ref_ = 0;
  uint64_t counter_ = 0;
  uint64_t lsn_ = 0;
};

}  // namespace halvo
