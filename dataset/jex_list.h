// A list of pointers kept in blocks, so that inserting into or deleting from a long list moves
// only the entries of one block.
//
// Appending to a full last block of 2000 or more entries starts a new block; a smaller block grows
// by 100 entries while below 1000 and by 1000 while below 10000. An insertion that takes a block
// past 4000 entries splits it. Positions are found through a table of block starts that is rebuilt
// after the block structure changes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace halvo {

template <typename T>
class TjexList {
 public:
  int Count() const { return static_cast<int>(count_); }

  T* operator[](int i) const {
    auto [b, off] = Locate(i);
    return blocks_[b][off];
  }

  void Set(int i, T* item) {
    auto [b, off] = Locate(i);
    blocks_[b][off] = item;
  }

  void Add(T* item) {
    if (blocks_.empty() || (blocks_.back().size() >= kNewBlockAt && blocks_.back().size() == blocks_.back().capacity())) {
      blocks_.emplace_back();
      blocks_.back().reserve(100);
      starts_dirty_ = true;
    }
    std::vector<T*>& last = blocks_.back();
    if (last.size() == last.capacity()) {
      size_t cap = last.capacity();
      last.reserve(cap < 1000 ? cap + 100 : cap + 1000);
    }
    last.push_back(item);
    ++count_;
  }

  void Insert(int i, T* item) {
    if (i >= Count()) return Add(item);
    auto [b, off] = Locate(i);
    std::vector<T*>& block = blocks_[b];
    block.insert(block.begin() + off, item);
    ++count_;
    if (block.size() > kSplitAbove) {
      std::vector<T*> tail(block.begin() + block.size() / 2, block.end());
      block.resize(block.size() / 2);
      blocks_.insert(blocks_.begin() + b + 1, std::move(tail));
    }
    starts_dirty_ = true;
  }

  void Delete(int i) {
    auto [b, off] = Locate(i);
    std::vector<T*>& block = blocks_[b];
    block.erase(block.begin() + off);
    --count_;
    if (block.empty()) blocks_.erase(blocks_.begin() + b);
    starts_dirty_ = true;
  }

  void Clear() {
    blocks_.clear();
    starts_.clear();
    count_ = 0;
    starts_dirty_ = false;
  }

  // Replaces the contents by items, in blocks of 2000.
  void Assign(const std::vector<T*>& items) {
    Clear();
    for (size_t i = 0; i < items.size(); i += kNewBlockAt) {
      size_t n = std::min(kNewBlockAt, items.size() - i);
      blocks_.emplace_back(items.begin() + i, items.begin() + i + n);
    }
    count_ = items.size();
    starts_dirty_ = true;
  }

  std::vector<T*> ToVector() const {
    std::vector<T*> r;
    r.reserve(count_);
    for (const auto& b : blocks_) r.insert(r.end(), b.begin(), b.end());
    return r;
  }

  // Calls f(item) for every entry in order.
  template <typename F>
  void ForEach(F f) const {
    for (const auto& b : blocks_)
      for (T* item : b) f(item);
  }

 private:
  static constexpr size_t kNewBlockAt = 2000;
  static constexpr size_t kSplitAbove = 4000;

  std::pair<size_t, size_t> Locate(int i) const {
    if (starts_dirty_) {
      starts_.resize(blocks_.size());
      size_t s = 0;
      for (size_t b = 0; b < blocks_.size(); ++b) {
        starts_[b] = s;
        s += blocks_[b].size();
      }
      starts_dirty_ = false;
    }
    size_t index = static_cast<size_t>(i);
    // Appends grow only the last block and leave the table of starts valid except for it.
    if (!blocks_.empty() && index >= starts_.back()) return {blocks_.size() - 1, index - starts_.back()};
    size_t b = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
    return {b, index - starts_[b]};
  }

  std::vector<std::vector<T*>> blocks_;
  mutable std::vector<size_t> starts_;
  mutable bool starts_dirty_ = false;
  size_t count_ = 0;
};

}  // namespace halvo
