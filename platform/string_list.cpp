/*
 * Keeps strings with object pointers in one vector and routes edits through a few shared steps.
 * Additions reach InsertItem by way of AddObject or InsertObject, value lookups go through Find
 * and CompareStrings, and Changed fires OnChange unless a bulk change is running. In a sorted list
 * Find relies on the items being in CompareStrings order, so edits by position are refused and a
 * new case rule sorts again. SetText and SetCommaText clear the list and rebuild it through Add,
 * so sorting and the duplicate rule apply to parsed items too.
 */
#include "platform/string_list.h"

#include <algorithm>

namespace halvo {

// Holds OnChange back during a bulk change and fires it once at the end.
class TStringListUpdate {
 public:
  explicit TStringListUpdate(TStringList& list) : list_(list) { ++list_.update_depth_; }
  ~TStringListUpdate() {
    // Lowered before the call to Changed, which stays silent while the depth is above 0; with
    // nested updates only the outermost one fires. An exception that leaves the bulk change still
    // passes through here.
    --list_.update_depth_;
    list_.Changed();
  }

 private:
  TStringList& list_;
};

namespace {

unsigned char FoldAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

bool NeedsQuotes(std::string_view s) {
  for (char ch : s) {
    // Compared as unsigned, since bytes of 128 and above may be negative as plain char and would
    // then count as 32 or below.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 32 || c == '"' || c == ',') return true;
  }
  return false;
}

bool IsBlank(char ch) {
  return static_cast<unsigned char>(ch) <= 32;
}

}  // namespace

TStringList::~TStringList() {
  if (owns_objects_) {
    for (TItem& item : items_) delete item.object;
  }
}

TStringList::TStringList(TStringList&& other) noexcept
    : items_(std::move(other.items_)),
      sorted_(other.sorted_),
      case_sensitive_(other.case_sensitive_),
      owns_objects_(other.owns_objects_),
      duplicates_(other.duplicates_),
      line_break_(std::move(other.line_break_)) {
  // The source must end up with no pointers, or its destructor would free objects this list now
  // holds.
  other.items_.clear();
}

TStringList& TStringList::operator=(TStringList&& other) noexcept {
  if (this == &other) return *this;
  // This list's own objects go first, under its old ownership flag, before that flag is
  // overwritten below.
  if (owns_objects_) {
    for (TItem& item : items_) delete item.object;
  }
  items_ = std::move(other.items_);
  other.items_.clear();
  sorted_ = other.sorted_;
  case_sensitive_ = other.case_sensitive_;
  owns_objects_ = other.owns_objects_;
  duplicates_ = other.duplicates_;
  line_break_ = other.line_break_;
  Changed();
  return *this;
}

// Compares unsigned bytes and puts the shorter string first when it is a prefix of the other.
// Letters fold to upper case, so "ab" against "ABC" matches on two bytes and gives -1 by length.
// Folding also moves letters relative to other characters: '_' (95) comes after 'B' (66) but
// before 'b' (98).
int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (!case_sensitive_) {
      x = FoldAscii(x);
      y = FoldAscii(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) {
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  }
}

void TStringList::FreeObject(TObject* object) {
  if (owns_objects_) delete object;
}

void TStringList::Changed() {
  if (update_depth_ == 0 && OnChange) OnChange();
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[index].value;
}

void TStringList::SetStrings(int index, std::string value) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index);
  items_[index].value = std::move(value);
  Changed();
}

TObject* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[index].object;
}

void TStringList::SetObjects(int index, TObject* object) {
  CheckIndex(index);
  TObject* old = items_[index].object;
  items_[index].object = object;
  // Freed only after the slot holds the new pointer, and not at all when the same object is set
  // again, which would leave the item pointing at freed memory.
  if (old != object) FreeObject(old);
  Changed();
}

TObject* TStringList::Extract(int index) {
  CheckIndex(index);
  TObject* object = items_[index].object;
  items_[index].object = nullptr;
  return object;
}

// Needs an index in 0..Count() that also fits the order of a sorted list; the callers settle both
// first.
void TStringList::InsertItem(int index, std::string value, TObject* object) {
  items_.insert(items_.begin() + index, TItem{std::move(value), object});
  Changed();
}

int TStringList::AddObject(std::string value, TObject* object) {
  if (!sorted_) {
    InsertItem(Count(), std::move(value), object);
    return Count() - 1;
  }
  int index;
  // A miss in a sorted list also sets index, to the insertion point, so a new string and an
  // accepted duplicate both flow into the insertion below.
  if (Find(value, index)) {
    switch (duplicates_) {
      case TDuplicates::dupIgnore:
        return index;  // the existing item stays; the caller keeps object
      case TDuplicates::dupError:
        throw EStringListError("String list does not allow duplicates");
      case TDuplicates::dupAccept:
        // After the equal items already present, so equal strings keep their order of adding.
        while (index < Count() && CompareStrings(items_[index].value, value) == 0) ++index;
        break;
    }
  }
  InsertItem(index, std::move(value), object);
  return index;
}

void TStringList::AddStrings(const TStringList& other) {
  TStringListUpdate update(*this);
  for (const TItem& item : other.items_) AddObject(item.value, item.object);
}

void TStringList::InsertObject(int index, std::string value, TObject* object) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  if (index < 0 || index > Count()) {
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  InsertItem(index, std::move(value), object);
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  // The item leaves the list before its object is freed, so the object's destructor cannot meet a
  // dangling pointer in the list.
  TObject* object = items_[index].object;
  items_.erase(items_.begin() + index);
  FreeObject(object);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  std::vector<TItem> old;
  old.swap(items_);
  for (TItem& item : old) FreeObject(item.object);
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[index1], items_[index2]);
  Changed();
}

void TStringList::Assign(const TStringList& other) {
  if (this == &other) return;
  // Checked before anything changes, so a refusal leaves this list as it was.
  if (owns_objects_) {
    for (const TItem& item : other.items_) {
      if (item.object != nullptr) {
        throw EStringListError("An owning string list cannot take objects another list holds");
      }
    }
  }
  TStringListUpdate update(*this);
  Clear();
  sorted_ = other.sorted_;
  case_sensitive_ = other.case_sensitive_;
  duplicates_ = other.duplicates_;
  // Copied whole rather than added one by one, as other's order goes with the sort settings just
  // taken over. Ownership, the line break and OnChange stay this list's own.
  items_ = other.items_;
}

int TStringList::IndexOf(std::string_view value) const {
  int index;
  return Find(value, index) ? index : -1;
}

int TStringList::IndexOfObject(const TObject* object) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[i].object == object) return i;
  }
  return -1;
}

bool TStringList::Find(std::string_view value, int& index) const {
  if (!sorted_) {
    for (int i = 0; i < Count(); ++i) {
      if (CompareStrings(items_[i].value, value) == 0) {
        index = i;
        return true;
      }
    }
    index = -1;
    return false;
  }
  // Finds the first item not less than value. With "a", "c", "c" in the list, "c" gives index 1
  // and true, while "b" gives index 1 and false.
  auto it = std::lower_bound(
      items_.begin(), items_.end(), value,
      [this](const TItem& item, std::string_view v) { return CompareStrings(item.value, v) < 0; });
  index = static_cast<int>(it - items_.begin());
  return it != items_.end() && CompareStrings(it->value, value) == 0;
}

void TStringList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  // Equal strings survive the sort, since the duplicate rule acts only on later additions. Turning
  // sorting off leaves the order as it is.
  if (sorted) Sort();
  sorted_ = sorted;
}

void TStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const TItem& a, const TItem& b) { return CompareStrings(a.value, b.value) < 0; });
  Changed();
}

void TStringList::SetCaseSensitive(bool case_sensitive) {
  if (case_sensitive == case_sensitive_) return;
  case_sensitive_ = case_sensitive;
  if (sorted_) Sort();
}

std::string TStringList::Names(int index) const {
  const std::string& s = Strings(index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Strings(index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

void TStringList::SetValueFromIndex(int index, std::string_view value) {
  std::string name = Names(index);
  if (value.empty()) {
    Delete(index);
    return;
  }
  std::string item = name + "=" + std::string(value);
  if (sorted_) {
    // The item's name is unchanged, so its place in the order is too.
    items_[index].value = std::move(item);
    Changed();
  } else {
    SetStrings(index, std::move(item));
  }
}

// Scans from the start even in a sorted list and returns the first match by the list's own
// comparison. Items without '=' are passed over, whereas "=x" matches an empty name.
int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[i].value;
    size_t eq = s.find('=');
    if (eq != std::string::npos && CompareStrings(std::string_view(s).substr(0, eq), name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
  int index = IndexOfName(name);
  if (index >= 0) {
    SetValueFromIndex(index, value);
  } else if (!value.empty()) {
    Add(std::string(name) + "=" + std::string(value));
  }
}

std::string TStringList::Text() const {
  std::string text;
  for (const TItem& item : items_) {
    text += item.value;
    text += line_break_;
  }
  return text;
}

// Each line ending closes one item, so a final one adds no empty item: "a\n\nb\n" gives "a", ""
// and "b".
void TStringList::SetText(std::string_view text) {
  TStringListUpdate update(*this);
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      Add(std::string(text.substr(start)));
      break;
    }
    Add(std::string(text.substr(start, end - start)));
    // Steps over CR LF as one ending; taken singly, its LF would add an empty item.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
}

std::string TStringList::CommaText() const {
  // A lone empty item is written as "" so that it is not read back as an empty list.
  if (Count() == 1 && items_[0].value.empty()) return "\"\"";
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) text += ',';
    const std::string& s = items_[i].value;
    if (!NeedsQuotes(s)) {
      text += s;
      continue;
    }
    // Inner quotes are doubled: the items a b, c"d and e come out as "a b","c""d",e.
    text += '"';
    for (char c : s) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

// Outside quotes, blanks separate items just as commas do: a b,c gives three items. An opening
// quote without a closing one takes in the rest of the text.
void TStringList::SetCommaText(std::string_view text) {
  TStringListUpdate update(*this);
  Clear();
  size_t p = 0;
  const size_t n = text.size();
  while (p < n && IsBlank(text[p])) ++p;
  while (p < n) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          // A doubled quote stands for one quote character in the item; a single one ends it.
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      // Starting at a comma yields an empty item, so a,,b gives "a", "" and "b".
      size_t start = p;
      while (p < n && !IsBlank(text[p]) && text[p] != ',') ++p;
      item.assign(text.substr(start, p - start));
    }
    Add(std::move(item));
    while (p < n && IsBlank(text[p])) ++p;
    if (p < n && text[p] == ',') {
      if (p + 1 == n) Add(std::string());  // a trailing comma ends with an empty item
      ++p;
      while (p < n && IsBlank(text[p])) ++p;
    }
  }
}

}  // namespace halvo
