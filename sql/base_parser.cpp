/*
 * Keeps the state that both passes of the parser share: the token position, the decision list, the
 * memo with its pool, and the furthest failure. Match moves through the tokens and Expect notes
 * what would have fitted; Write records a choice while recognising and Read hands it back while
 * building. BeginPass opens each pass, the recognising one first, because the building pass reads
 * the decisions it left.
 */
#include "sql/base_parser.h"

#include <algorithm>

#include "sql/token_kind.h"

namespace halvo {

void TBaseParser::BeginPass(bool building) {
  building_ = building;
  pos_ = 0;
  decision_ = 0;
  depth_ = 0;
  peak_ = 0;
  // The memo's entries index into pool_, so the two are cleared together.
  memo_.clear();
  pool_.clear();
  if (!building) {
    decisions_.clear();
    max_ = -1;
    expected_.clear();
  }
}

bool TBaseParser::Match(int kind) {
  if (CurrentKind() == kind) {
    ++pos_;
    return true;
  }
  if (building_) Diverged();
  Expect(kind);
  return false;
}

void TBaseParser::Expect(int kind) {
  // A failure further on makes the earlier expectations useless, so the list starts afresh.
  if (pos_ > max_) {
    max_ = pos_;
    expected_.clear();
  }
  if (pos_ == max_ && expected_.size() < kMaxExpected) expected_.push_back(kind);
}

void TBaseParser::Push() {
  if (++depth_ > kMaxBacktrack) throw EhvSqlError("Parse stack overflow");
  peak_ = std::max(peak_, depth_);
}

bool TBaseParser::Replay(const TMemo& entry) {
  if (!entry.Ok) return false;
  // A rule remembered at a shallower level still counts its own nesting here.
  if (depth_ + entry.Depth > kMaxBacktrack) throw EhvSqlError("Parse stack overflow");
  peak_ = std::max(peak_, depth_ + entry.Depth);
  // Writing the pooled decisions again puts them at the current place in the list, where the
  // building pass will look for them.
  for (size_t i = 0; i < entry.Count; ++i) Write(pool_[entry.First + i]);
  pos_ = entry.End;
  return true;
}

size_t TBaseParser::Write(int value) {
  if (decision_ < decisions_.size())
    decisions_[decision_] = value;
  else
    decisions_.push_back(value);
  return decision_++;
}

int TBaseParser::Read() {
  if (decision_ >= decisions_.size()) Diverged();
  return decisions_[decision_++];
}

void TBaseParser::Diverged() const { throw EhvSqlError("Internal parser error: the building pass left the recorded path"); }

std::string TBaseParser::ExpectedText() const {
  std::vector<std::string> names;
  for (int kind : expected_) {
    std::string name(TokenKindName(kind));
    if (name.size() == 1) name = name == "'" ? "\"'\"" : "'" + name + "'";
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace halvo
