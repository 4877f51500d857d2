/*
 * Keeps a statement's parameters in order and finds, copies and compares them. A value enters a
 * parameter through SetValue, which infers a data type when none is set, or through SetTyped,
 * which replaces the type; both mark it bound. The list owns its parameters by unique_ptr, so
 * Assign makes new objects while AssignValues fills the existing ones.
 */
#include "platform/db/param.h"

#include "platform/db/database_error.h"
#include "platform/text.h"

namespace halvo {

namespace {

TFieldType TypeOfValue(const Variant& v) {
  switch (v.Type()) {
    case varSmallint:
    case varShortInt:
    case varByte: return ftSmallint;
    case varWord: return ftWord;
    case varInteger:
    case varLongWord: return ftInteger;
    case varInt64: return ftLargeint;
    case varSingle:
    case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varString: return ftString;
    case varOleStr: return ftWideString;
    case varArray | varByte: return ftBlob;
    default: return ftUnknown;
  }
}

}  // namespace

void TParam::Clear() {
  value_ = Variant::Null();
  bound_ = true;
}

void TParam::SetValue(const Variant& value) {
  // A value of a type TypeOfValue doesn't list leaves the type ftUnknown, so a later value can
  // still decide it.
  if (type_ == ftUnknown) type_ = TypeOfValue(value);
  value_ = value;
  bound_ = true;
}

void TParam::SetTyped(const Variant& value, TFieldType type) {
  type_ = type;
  value_ = value;
  bound_ = true;
}

void TParam::Assign(const TParam& source) {
  if (&source == this) return;
  *this = source;
}

// The reference stays valid while the list grows, since the vector holds pointers. Names are not
// checked for duplicates; FindParam returns the first match.
TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  items_.push_back(std::make_unique<TParam>(name, type, paramType));
  return *items_.back();
}

TParam* TParams::FindParam(std::string_view name) const {
  for (const auto& p : items_) {
    if (SameText(p->Name(), name)) return p.get();
  }
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) const {
  TParam* p = FindParam(name);
  if (!p) throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
  return *p;
}

void TParams::Assign(const TParams& source) {
  if (&source == this) return;
  // The copies are built aside, so an exception while copying leaves the old list whole.
  std::vector<std::unique_ptr<TParam>> items;
  for (const auto& p : source.items_) items.push_back(std::make_unique<TParam>(*p));
  items_ = std::move(items);
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& s : source.items_) {
    TParam* p = FindParam(s->Name());
    if (!p) continue;
    // Must come before SetValue, which would otherwise infer the type: an ftDate source holding a
    // varDate value would arrive as ftDateTime.
    if (p->DataType() == ftUnknown) p->SetDataType(s->DataType());
    if (s->Bound()) p->SetValue(s->Value());
    else p->SetBound(false);
  }
}

// Compares position by position, so the same parameters in another order are unequal. Size,
// precision, scale and the bound flag don't count.
bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TParam& a = *items_[i];
    const TParam& b = *other.items_[i];
    if (!SameText(a.Name(), b.Name()) || a.DataType() != b.DataType() || a.ParamType() != b.ParamType() ||
        !(a.Value() == b.Value()))
      return false;
  }
  return true;
}

}  // namespace halvo
