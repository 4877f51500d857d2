/*
 * Keeps the ordered lists of column and index definitions and splits the field-name lists that use
 * ";". Column definitions carry a 1-based number that follows their position, so adding, deleting
 * and assigning renumber them. Lookups scan from the front, ignoring case, and give the first
 * match.
 */
#include "platform/db/field_def.h"

#include <cctype>

#include "platform/db/database_error.h"
#include "platform/text.h"

namespace halvo {

std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    // The last piece ends at the end of the text. Left as npos, end + 1 would wrap to 0 and the
    // loop would start over.
    if (end == std::string_view::npos) end = names.size();
    std::string_view piece = names.substr(start, end - start);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    if (!piece.empty()) result.emplace_back(piece);
    start = end + 1;
  }
  return result;
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  items_.push_back(std::make_unique<TFieldDef>(name, type, size, required));
  items_.back()->SetFieldNo(Count());
  // The definition lives on the heap, so this reference survives later Adds.
  return *items_.back();
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(items_[i]->Name(), name)) return i;
  }
  return -1;
}

TFieldDef& TFieldDefs::Find(std::string_view name) {
  int i = IndexOf(name);
  if (i < 0) throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return *items_[i];
}

void TFieldDefs::Delete(int i) {
  items_.erase(items_.begin() + i);
  for (int j = 0; j < Count(); ++j) items_[j]->SetFieldNo(j + 1);
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  // Without this, clear() would empty the source too.
  if (&source == this) return;
  items_.clear();
  for (const auto& d : source.items_) {
    items_.push_back(std::make_unique<TFieldDef>(*d));
    items_.back()->SetFieldNo(Count());
  }
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  items_.push_back(TIndexDef{name, fields, options, {}, {}});
  // Points into the vector itself; a later Add may invalidate it.
  return items_.back();
}

int TIndexDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(items_[i].Name, name)) return i;
  }
  return -1;
}

}  // namespace halvo
