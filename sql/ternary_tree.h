// A ternary search tree from words to small integer values, used for the keyword lookup. Words
// are inserted as given; lookup compares with ASCII letters upper-cased, so inserted words must
// be in capitals for lookups to ignore case.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace halvo {

class TTernaryTree {
 public:
  void Insert(std::string_view word, int value);
  // The value stored for the word, or 0 when the word is absent.
  int Find(std::u16string_view word) const;

 private:
  struct TNode {
    int32_t Left = -1;
    int32_t Middle = -1;
    int32_t Right = -1;
    int32_t Value = 0;
    char16_t Char = 0;
  };
  std::vector<TNode> nodes_;  // nodes_[0] is the root once anything was inserted
};

}  // namespace halvo
