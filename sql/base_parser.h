// The machinery of a backtracking recursive-descent parser that runs in two passes over one
// token list. The recognising pass tries alternatives in order (the first that succeeds wins),
// builds nothing, and writes every choice it makes into the decision list. The building pass
// replays those decisions, so it never backtracks and a grammar routine written once serves both
// passes: it creates nodes only while Building().
//
// Decision list entries: a choice writes the number of the alternative taken, an optional part
// 1 or 0, a repetition 1 before each element and 0 after the last.
//
// Ordered choice over nested alternatives would try the same rule at the same token again and
// again, exponentially in the nesting (a few dozen opening parentheses would hang the server).
// The recognising pass therefore remembers the outcome of each memoised rule at each token: a
// failure fails again at once, a success replays its decisions and jumps to where it ended.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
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

  // Runs a grammar rule, remembering its outcome at this token for the recognising pass. The
  // rule number (with its argument) must identify what the rule recognises.
  template <class F>
  bool Memo(int rule, F&& body) {
    if (building_) return body();
    const uint64_t key = (uint64_t(uint32_t(pos_)) << 16) | uint32_t(rule);
    if (auto found = memo_.find(key); found != memo_.end()) return Replay(found->second);
    const size_t firstDecision = decision_;
    const int outerPeak = peak_;
    peak_ = depth_;
    const bool ok = body();
    TMemo entry{ok, pos_, peak_ - depth_, 0, 0};
    peak_ = std::max(outerPeak, peak_);
    if (ok) {
      entry.First = pool_.size();
      entry.Count = decision_ - firstDecision;
      pool_.insert(pool_.end(), decisions_.begin() + firstDecision, decisions_.begin() + decision_);
    }
    memo_.emplace(key, entry);
    return ok;
  }

  // Counts one more level against the backtracking limit until the matching Pop, for
  // constructs that nest the tree without nesting the grammar.
  void Push();
  void Pop() { --depth_; }

  const TTokenList& tokens_;

 private:
  struct TMemo {
    bool Ok;
    int End;
    int Depth;  // backtrack levels the rule used below where it started
    size_t First;  // its decisions, in pool_
    size_t Count;
  };
  bool Replay(const TMemo& entry);

  size_t Write(int value);
  int Read();
  [[noreturn]] void Diverged() const;

  bool building_ = false;
  int pos_ = 0;
  std::vector<int> decisions_;
  size_t decision_ = 0;
  int depth_ = 0;
  int peak_ = 0;
  int max_ = -1;
  std::unordered_map<uint64_t, TMemo> memo_;
  std::vector<int> pool_;
  std::vector<int> expected_;
};

}  // namespace halvo
