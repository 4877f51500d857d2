// An ordered list of 8-bit strings, each with an object pointer beside it.
//
// Optionally sorted (Find is a binary search; duplicates are ignored, accepted or refused) and
// optionally case-sensitive (otherwise ASCII letters compare without regard to case). Objects are
// owned only when OwnsObjects is set; an owned object is freed when its item is deleted, replaced
// or the list cleared or destroyed.
//
// Name=value items: the name is the text before the first "=", the value the text after it.
// Comma text: items joined by ","; an item holding a byte of code 32 or below, a double quote or
// a comma is written in double quotes with inner double quotes doubled.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"
#include "platform/object.h"

namespace halvo {

class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
 public:
  TStringList() = default;
  explicit TStringList(bool owns_objects) : owns_objects_(owns_objects) {}
  ~TStringList();
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  TStringList(TStringList&& other) noexcept;
  TStringList& operator=(TStringList&& other) noexcept;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const;
  void SetStrings(int index, std::string value);
  TObject* Objects(int index) const;
  void SetObjects(int index, TObject* object);
  const std::string& operator[](int index) const { return Strings(index); }

  // Appends (or, when sorted, inserts in order) and returns the item's index. An ignored duplicate
  // returns the index of the item already there and does not take object; a refused one raises
  // EStringListError.
  int Add(std::string value) { return AddObject(std::move(value), nullptr); }
  int AddObject(std::string value, TObject* object);
  void AddStrings(const TStringList& other);
  // Inserting at a position is refused in a sorted list.
  void Insert(int index, std::string value) { InsertObject(index, std::move(value), nullptr); }
  void InsertObject(int index, std::string value, TObject* object);
  void Delete(int index);
  void Clear();
  void Exchange(int index1, int index2);
  // Replaces the content with other's strings and objects. Refused when this list owns objects
  // and other holds some, as both lists would then free them.
  void Assign(const TStringList& other);
  // Takes the object of an item out of the list's care: the item keeps a null object.
  TObject* Extract(int index);

  int IndexOf(std::string_view value) const;
  int IndexOfObject(const TObject* object) const;
  // In a sorted list: whether value is present, and in index its first position or the position
  // where it would be inserted. In an unsorted list a linear search (index -1 when absent).
  bool Find(std::string_view value, int& index) const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  void Sort();
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool case_sensitive);
  bool OwnsObjects() const { return owns_objects_; }
  void SetOwnsObjects(bool owns) { owns_objects_ = owns; }

  // Name=value access. Values(name) is empty when the name is absent; SetValues with an empty
  // value deletes the item, otherwise it replaces the value or appends "name=value".
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, std::string_view value);
  int IndexOfName(std::string_view name) const;
  std::string Values(std::string_view name) const;
  void SetValues(std::string_view name, std::string_view value);

  // Lines joined (and ended) by LineBreak; reading splits at CR LF, LF or CR.
  std::string Text() const;
  void SetText(std::string_view text);
  const std::string& LineBreak() const { return line_break_; }
  void SetLineBreak(std::string line_break) { line_break_ = std::move(line_break); }

  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  // Called after every change of the content.
  std::function<void()> OnChange;

  // -1, 0 or 1: the list's own comparison (bytes, ASCII letters folded unless case-sensitive).
  int CompareStrings(std::string_view a, std::string_view b) const;

 private:
  struct TItem {
    std::string value;
    TObject* object = nullptr;
  };

  void CheckIndex(int index) const;
  void FreeObject(TObject* object);
  void Changed();
  void InsertItem(int index, std::string value, TObject* object);

  std::vector<TItem> items_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
  bool owns_objects_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  std::string line_break_ = "\r\n";
  int update_depth_ = 0;  // suppresses OnChange while a bulk change runs

  friend class TStringListUpdate;
};

}  // namespace halvo
