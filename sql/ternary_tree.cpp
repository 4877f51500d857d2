/*
 * Keeps words as nodes in one vector, linked by index and holding one character each: Left and
 * Right lead to other characters for the same position, Middle to the next position. Insert and
 * Find both walk from node 0 by the same comparisons.
 */
#include "sql/ternary_tree.h"

namespace halvo {

void TTernaryTree::Insert(std::string_view word, int value) {
  if (word.empty()) return;
  // The parent is remembered by index and branch, because adding a node may move the vector.
  int32_t parent = -1;
  int32_t TNode::*branch = nullptr;
  int32_t index = nodes_.empty() ? -1 : 0;
  size_t at = 0;
  for (;;) {
    const char16_t c = static_cast<unsigned char>(word[at]);
    if (index < 0) {
      nodes_.push_back(TNode{});
      index = static_cast<int32_t>(nodes_.size() - 1);
      nodes_[index].Char = c;
      if (parent >= 0) nodes_[parent].*branch = index;
    }
    TNode& node = nodes_[index];
    parent = index;
    if (c < node.Char) {
      branch = &TNode::Left;
    } else if (c > node.Char) {
      branch = &TNode::Right;
    } else if (at + 1 == word.size()) {
      // Inserting a word again replaces its value.
      node.Value = value;
      return;
    } else {
      ++at;
      branch = &TNode::Middle;
    }
    index = node.*branch;
  }
}

int TTernaryTree::Find(std::u16string_view word) const {
  if (word.empty() || nodes_.empty()) return 0;
  int32_t index = 0;
  size_t at = 0;
  char16_t c = word[0];
  if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  while (index >= 0) {
    const TNode& node = nodes_[index];
    if (c < node.Char) {
      index = node.Left;
    } else if (c > node.Char) {
      index = node.Right;
    } else {
      // A word that is only the start of inserted ones ends on a node whose Value is still 0, so
      // it reads as absent.
      if (++at == word.size()) return node.Value;
      c = word[at];
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      index = node.Middle;
    }
  }
  return 0;
}

}  // namespace halvo
