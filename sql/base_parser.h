// The machinery of a backtracking recursive-descent parser that runs in two passes over one
// token list. The recognising pass tries alternatives in order (the first that succeeds wins),
// builds nothing, and writes every choice it makes into the decision list. The building pass
// replays those decisions, so it never backtracks and a grammar routine written once serves both
// passes: it creates nodes only while Building().
//
// Decision list entries: a choice writes the number of the alternative taken, an optional part
// 1 or 0, a repetition 1 before each element and 0 after the last.
#pragma once

#include <string>
#include <vector>

#include "sql/sql_error.h"
#include "sql/token_list.h"

namespace halvo {

class TBaseParser {
 public:
  static constexpr int kMaxBacktrack = 350;
  static constexpr size_t kMaxExpected = 312;

  // The furthest token index at which a token match failed, and the kinds expected there.
  int FurthestIndex() const { return max_; }
  const std::vector<int>& Expected() const { return expected_; }
  // The expected kinds as a message: names sorted, one-character names in quotes, the last two
  // joined by " or ".
  std::string ExpectedText() const;

 protected:
  explicit TBaseParser(const TTokenList& tokens) : tokens_(tokens) {}

  void BeginPass(bool building);
  bool Building() const { return building_; }
  int Pos() const { return pos_; }
  int CurrentKind() const { return pos_ < tokens_.Count() ? tokens_.Kind(pos_) : -1; }

  bool Match(int kind);
  void Expect(int kind);

  template <class F>
  bool Seq(F&& body) {
    if (building_) {
      if (!body()) Diverged();
      return true;
    }
    Push();
    const int pos = pos_;
    const size_t decision = decision_;
    const bool ok = body();
    if (!ok) {
      pos_ = pos;
      decision_ = decision;
    }
    Pop();
    return ok;
  }

  template <class F>
  bool Opt(F&& body) {
    if (building_) {
      if (Read() && !body()) Diverged();
      return true;
    }
    Push();
    const int pos = pos_;
    const size_t slot = Write(1);
    if (!body()) {
      pos_ = pos;
      decision_ = slot + 1;
      decisions_[slot] = 0;
    }
    Pop();
    return true;
  }

  // Tries alternatives 0 .. count-1 in order; alternative(i) reports success.
  template <class F>
  bool Choice(int count, F&& alternative) {
    if (building_) {
      if (!alternative(Read())) Diverged();
      return true;
    }
    Push();
    const int pos = pos_;
    const size_t slot = Write(0);
    for (int i = 0; i < count; ++i) {
      decisions_[slot] = i;
      if (alternative(i)) {
        Pop();
        return true;
      }
      pos_ = pos;
      decision_ = slot + 1;
    }
    decision_ = slot;
    Pop();
    return false;
  }

  template <class F>
  void Many(F&& body) {
    if (building_) {
      while (Read())
        if (!body()) Diverged();
      return;
    }
    Push();
    for (;;) {
      const int pos = pos_;
      const size_t slot = Write(1);
      if (!body()) {
        pos_ = pos;
        decision_ = slot + 1;
        decisions_[slot] = 0;
        break;
      }
    }
    Pop();
  }

  // Counts one more level against the backtracking limit until the matching Pop, for
  // constructs that nest the tree without nesting the grammar.
  void Push();
  void Pop() { --depth_; }

  const TTokenList& tokens_;

 private:
  size_t Write(int value);
  int Read();
  [[noreturn]] void Diverged() const;

  bool building_ = false;
  int pos_ = 0;
  std::vector<int> decisions_;
  size_t decision_ = 0;
  int depth_ = 0;
  int max_ = -1;
  std::vector<int> expected_;
};

}  // namespace halvo
