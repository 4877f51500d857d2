/*
 * Holds a value whose kind is known only at run time, and converts and compares such values. type_
 * says which member of u_ is alive, and copying, moving and Release branch on it, so payload and
 * type_ must change together. AsType is the centre: the typed accessors, typed array writes and
 * mixed comparisons go through it, and it throws when a value has no form in the target kind.
 * Copies of an array share one ArrayData until OwnArray clones it for a write. Custom kinds get
 * their codes from one registry and do their own copying, casting and ordering.
 */
#include "platform/variant.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/number_text.h"
#include "platform/text.h"

namespace halvo {

// Bounds are inclusive, and an empty array has high == low - 1, as the defaults 0 and -1 do. Only
// one of items and bytes is filled, chosen by element.
struct Variant::ArrayData {
  int32_t low = 0;
  int32_t high = -1;
  TVarType element = varVariant;
  std::vector<Variant> items;  // all element kinds but Byte
  std::vector<uint8_t> bytes;  // element kind Byte
};

namespace {

class CustomTypeRegistry {
 public:
  TVarType Add(std::unique_ptr<TCustomVariantType> type, TVarType& assigned) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new code is kFirstCustomVarType plus the current count, so this limit keeps every assigned
    // code below varTypeMask.
    if (types_.size() >= varTypeMask - kFirstCustomVarType) {
      throw EVariantError("Too many custom variant types");
    }
    assigned = static_cast<TVarType>(kFirstCustomVarType + types_.size());
    types_.push_back(std::move(type));
    return assigned;
  }
  // The returned pointer stays valid after the lock is released: types are never removed, and
  // growth of the vector moves the unique_ptrs, not the objects they own.
  const TCustomVariantType* Find(TVarType code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code < kFirstCustomVarType || static_cast<size_t>(code - kFirstCustomVarType) >= types_.size()) {
      return nullptr;
    }
    return types_[code - kFirstCustomVarType].get();
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<TCustomVariantType>> types_;
};

CustomTypeRegistry& Registry() {
  // Never destroyed: values in static objects may still refer to their types at exit.
  static CustomTypeRegistry* registry = new CustomTypeRegistry;
  return *registry;
}

// Returns null for a code that is not a standard kind. IsStandardScalar relies on that, so a kind
// added here is no longer looked up as a custom type by AsType, which then needs a conversion
// branch for it.
const char* StandardTypeName(TVarType t) {
  switch (t) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
    default: return nullptr;
  }
}

bool IsOrdinalType(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      return true;
    default:
      return false;
  }
}

bool IsStandardScalar(TVarType t) { return StandardTypeName(t) != nullptr; }

// The default covers varInt64 but also any code that is not an integer kind, so callers check
// IsOrdinalType first.
void OrdinalRange(TVarType t, int64_t& lo, int64_t& hi) {
  switch (t) {
    case varSmallint: lo = INT16_MIN, hi = INT16_MAX; break;
    case varInteger: lo = INT32_MIN, hi = INT32_MAX; break;
    case varShortInt: lo = INT8_MIN, hi = INT8_MAX; break;
    case varByte: lo = 0, hi = UINT8_MAX; break;
    case varWord: lo = 0, hi = UINT16_MAX; break;
    case varLongWord: lo = 0, hi = UINT32_MAX; break;
    default: lo = INT64_MIN, hi = INT64_MAX; break;
  }
}

// Round half to even, the platform's rounding of reals to integers; false when out of int64.
bool RoundToInt64(double d, int64_t& out) {
  if (!std::isfinite(d)) return false;
  const double r = std::nearbyint(d);
  // The upper test is >= 2^63 because INT64_MAX itself has no exact double; the nearest one is
  // 2^63, which no longer fits. With the default rounding mode 2.5 gives 2 and 3.5 gives 4. On
  // failure out keeps its old value.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// Rounds half to even in integers only, so no precision is lost through a double. Division
// truncates towards zero and the remainder keeps the sign of units: 2.5 has q = 2, which is even
// and stays 2, 3.5 goes from 3 to 4, and -3.5 goes from -3 to -4. Past the half, as in -2.6, q
// always moves away from zero, here to -3.
int64_t RoundCurrencyToInt(int64_t units) {
  int64_t q = units / kCurrencyScale;
  const int64_t r = units % kCurrencyScale;
  const int64_t twice = 2 * (r < 0 ? -r : r);
  if (twice > kCurrencyScale || (twice == kCurrencyScale && (q % 2 != 0))) q += r < 0 ? -1 : 1;
  return q;
}

// Compares instead of subtracting, so extreme integers cannot overflow. A NaN would come out as 0,
// or equal, which is why CompareNumbers tests for NaN beforehand.
template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

TVariantRelationship FromOrder(int order) {
  return order < 0 ? TVariantRelationship::vrLessThan
                   : (order > 0 ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrEqual);
}

}  // namespace

EVariantTypeCastError::EVariantTypeCastError(TVarType source, TVarType target)
    : EVariantError("Could not convert variant of type (" + VarTypeAsText(source) + ") into type (" +
                    VarTypeAsText(target) + ")") {}

// The base versions of CastTo, CastFrom and Compare throw, so a custom type supports just what it
// overrides. VarCompareValue turns the cast error into vrNotEqual when the kinds differ, but it
// does not catch the error thrown by Compare.
Variant TCustomVariantType::CastTo(const Variant& source, TVarType target) const {
  throw EVariantTypeCastError(source.Type(), target);
}

Variant TCustomVariantType::CastFrom(const Variant& source) const {
  throw EVariantTypeCastError(source.Type(), VarType());
}

int TCustomVariantType::Compare(const Variant&, const Variant&) const { throw EVariantInvalidOpError(); }

TVarType RegisterCustomVariantType(std::unique_ptr<TCustomVariantType> type) {
  // The reference is taken before the pointer moves into the registry. The object itself stays
  // where it is, so its code can still be written to it once Add has assigned one.
  TCustomVariantType& ref = *type;
  TVarType assigned = 0;
  Registry().Add(std::move(type), assigned);
  ref.var_type_ = assigned;
  return assigned;
}

const TCustomVariantType* FindCustomVariantType(TVarType code) { return Registry().Find(code); }

std::string VarTypeAsText(TVarType type) {
  // The mask removes the array flag, so the recursion goes one level deep: an array of varByte
  // reads "Array Byte".
  if (type & varArray) return "Array " + VarTypeAsText(static_cast<TVarType>(type & varTypeMask));
  if (const char* name = StandardTypeName(type)) return name;
  if (const TCustomVariantType* custom = FindCustomVariantType(type)) return custom->Name();
  static const char* kHex = "0123456789ABCDEF";
  std::string text = "$0000";
  // Writes the four hex digits from the right, leaving the $ at index 0; an unknown code 0x0ABC
  // reads "$0ABC".
  for (int i = 4, v = type; i >= 1; --i, v >>= 4) text[static_cast<size_t>(i)] = kHex[v & 15];
  return text;
}

// ---- construction, copy, release ----

Variant::Variant(const TCustomVariantType& type, TCustomVarData data) noexcept : type_(type.VarType()) {
  // The payload is taken over as it is, without a call to the type's Copy. From here on the
  // Variant owns it, and Release passes it to the type's Clear.
  u_.custom = CustomSlot{&type, data};
}

Variant Variant::Null() noexcept {
  Variant v;
  v.type_ = varNull;
  return v;
}

// The argument is already scaled: an amount of 3 is passed as 3 * kCurrencyScale.
Variant Variant::FromCurrency(int64_t units) noexcept {
  Variant v;
  v.type_ = varCurrency;
  v.u_.i64 = units;
  return v;
}

Variant Variant::FromDateTime(TDateTime value) noexcept {
  Variant v;
  v.type_ = varDate;
  v.u_.dbl = value;
  return v;
}

Variant Variant::ArrayCreate(int32_t low, int32_t high, TVarType element) {
  // high may be one less than low, which makes an empty array; anything lower is refused. Elements
  // must be standard scalar kinds or varVariant, so arrays of custom kinds cannot be made here.
  if (high < low - 1 || (element & varArray) ||
      !(IsStandardScalar(element) && element != varEmpty && element != varNull)) {
    throw EVariantArrayCreateError();
  }
  auto data = std::make_shared<ArrayData>();
  data->low = low;
  data->high = high;
  data->element = element;
  // Widened to 64 bits because the distance between two int32_t bounds may not fit in 32. Bounds 5
  // and 9 give 9 - 5 + 1 = 5 elements.
  const size_t count = static_cast<size_t>(static_cast<int64_t>(high) - low + 1);
  if (element == varByte) {
    data->bytes.assign(count, 0);
  } else {
    Variant initial;
    if (element != varVariant) initial = Variant(0).AsType(element);
    data->items.assign(count, initial);
  }
  Variant v;
  v.type_ = static_cast<TVarType>(varArray | element);
  // No shared_ptr lives in u_ yet, so one is constructed in place; assigning to it would treat the
  // raw bytes as an existing owner.
  new (&v.u_.arr) std::shared_ptr<ArrayData>(std::move(data));
  return v;
}

Variant Variant::ByteArray(std::vector<uint8_t> bytes, int32_t low) {
  // The last index must still fit in int32_t. With low = 1, three bytes get the bounds 1 and 3.
  if (static_cast<int64_t>(low) + static_cast<int64_t>(bytes.size()) - 1 > INT32_MAX) {
    throw EVariantArrayCreateError();
  }
  auto data = std::make_shared<ArrayData>();
  data->low = low;
  data->high = static_cast<int32_t>(static_cast<int64_t>(low) + static_cast<int64_t>(bytes.size()) - 1);
  data->element = varByte;
  data->bytes = std::move(bytes);
  Variant v;
  v.type_ = varArray | varByte;
  new (&v.u_.arr) std::shared_ptr<ArrayData>(std::move(data));
  return v;
}

bool Variant::IsCustom() const { return type_ >= kFirstCustomVarType && type_ <= varTypeMask; }

bool Variant::IsOrdinal() const { return IsOrdinalType(type_); }

// Strings and the array pointer sit in a union, so their destructors must be called by hand.
// Ending as varEmpty makes a second call harmless. Since this is noexcept, an exception leaving a
// custom type's Clear would end the program.
void Variant::Release() noexcept {
  if (type_ == varString) {
    u_.str.~basic_string();
  } else if (type_ == varOleStr) {
    u_.wstr.~basic_string();
  } else if (type_ & varArray) {
    u_.arr.~shared_ptr();
  } else if (IsCustom()) {
    u_.custom.type->Clear(u_.custom.data);
  }
  type_ = varEmpty;
  u_.i64 = 0;
}

void Variant::Clear() noexcept { Release(); }

// Expects that this holds no live payload, because it constructs over u_ without destroying
// anything. Arrays are only shared here, whatever their size. type_ is set last, so if a string or
// custom copy throws, this is still varEmpty and owns nothing.
void Variant::CopyFrom(const Variant& other) {
  if (other.type_ == varString) {
    new (&u_.str) std::string(other.u_.str);
  } else if (other.type_ == varOleStr) {
    new (&u_.wstr) std::u16string(other.u_.wstr);
  } else if (other.type_ & varArray) {
    new (&u_.arr) std::shared_ptr<ArrayData>(other.u_.arr);
  } else if (other.IsCustom()) {
    u_.custom.type = other.u_.custom.type;
    u_.custom.data = TCustomVarData{};
    other.u_.custom.type->Copy(u_.custom.data, other.u_.custom.data);
  } else {
    std::memcpy(static_cast<void*>(&u_), &other.u_, sizeof(int64_t));
  }
  type_ = other.type_;
}

// Has the same precondition as CopyFrom, and other must be a different object. The source always
// ends as varEmpty.
void Variant::MoveFrom(Variant& other) noexcept {
  if (other.type_ == varString) {
    new (&u_.str) std::string(std::move(other.u_.str));
  } else if (other.type_ == varOleStr) {
    new (&u_.wstr) std::u16string(std::move(other.u_.wstr));
  } else if (other.type_ & varArray) {
    new (&u_.arr) std::shared_ptr<ArrayData>(std::move(other.u_.arr));
  } else if (other.IsCustom()) {
    // The payload changes hands; the source forgets it without clearing.
    u_.custom = other.u_.custom;
    type_ = other.type_;
    other.type_ = varEmpty;
    other.u_.i64 = 0;
    return;
  } else {
    std::memcpy(static_cast<void*>(&u_), &other.u_, sizeof(int64_t));
  }
  type_ = other.type_;
  // A moved-from string or shared_ptr is still an object that needs its destructor, so the source
  // is released, not just relabelled.
  other.Release();
}

Variant::Variant(const Variant& other) : type_(varEmpty) { CopyFrom(other); }

Variant::Variant(Variant&& other) noexcept : type_(varEmpty) { MoveFrom(other); }

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // The copy is made before the old value goes. If it throws, this is unchanged, and if other is
    // an element of the array held here, its value survives the Release.
    Variant copy(other);
    Release();
    MoveFrom(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    Release();
    MoveFrom(other);
  }
  return *this;
}

// ---- arrays ----

const Variant::ArrayData& Variant::Array() const {
  if (!IsArray()) throw EVariantInvalidOpError();
  return *u_.arr;
}

Variant::ArrayData& Variant::OwnArray() {
  if (!IsArray()) throw EVariantInvalidOpError();
  // This is the copy-on-write step. After b = a both share one ArrayData; the first write through
  // b clones it, and a keeps the old contents. Every change to array contents must therefore go
  // through OwnArray, never through Array.
  if (u_.arr.use_count() > 1) u_.arr = std::make_shared<ArrayData>(*u_.arr);
  return *u_.arr;
}

int32_t Variant::ArrayLowBound() const { return Array().low; }
int32_t Variant::ArrayHighBound() const { return Array().high; }

// Returns a copy, so changing the result does not change the array. Indexes count from low: with
// low = 1, index 3 is read from position 2.
Variant Variant::GetElement(int32_t index) const {
  const ArrayData& a = Array();
  if (index < a.low || index > a.high) throw EVariantBadIndexError();
  const size_t i = static_cast<size_t>(static_cast<int64_t>(index) - a.low);
  if (a.element == varByte) return Variant(a.bytes[i]);
  return a.items[i];
}

void Variant::PutElement(int32_t index, const Variant& value) {
  const ArrayData& peek = Array();
  if (index < peek.low || index > peek.high) throw EVariantBadIndexError();
  const size_t i = static_cast<size_t>(static_cast<int64_t>(index) - peek.low);
  // Convert before taking ownership so a failed conversion leaves the array as it was.
  if (peek.element == varByte) {
    const uint8_t byte = static_cast<uint8_t>(value.AsType(varByte).u_.i64);
    OwnArray().bytes[i] = byte;
  } else if (peek.element == varVariant) {
    // The copy also covers a value that refers to this same array. Storing an array in itself
    // raises the use count, so OwnArray clones and the element keeps the old array instead of
    // forming a cycle of owners.
    Variant copy(value);
    OwnArray().items[i] = std::move(copy);
  } else {
    Variant converted = value.AsType(peek.element);
    OwnArray().items[i] = std::move(converted);
  }
}

void Variant::PutElement(int32_t index, Variant&& value) {
  const ArrayData& peek = Array();
  if (peek.element != varVariant) {
    // The cast to const selects the other overload; without it this call would come back here
    // without end. Only varVariant elements can take the value by move, as the other kinds need a
    // conversion.
    PutElement(index, static_cast<const Variant&>(value));
    return;
  }
  if (index < peek.low || index > peek.high) throw EVariantBadIndexError();
  OwnArray().items[static_cast<size_t>(static_cast<int64_t>(index) - peek.low)] = std::move(value);
}

const std::vector<uint8_t>& Variant::Bytes() const {
  if (!IsByteArray()) throw EVariantInvalidOpError();
  return u_.arr->bytes;
}

// The reference is for changing bytes in place. high is not recalculated, so the length must stay
// the same. A Variant copied while the reference is held shares the data, and later writes through
// it show in both.
std::vector<uint8_t>& Variant::MutableBytes() {
  if (!IsByteArray()) throw EVariantInvalidOpError();
  return OwnArray().bytes;
}

const TCustomVariantType* Variant::CustomType() const { return IsCustom() ? u_.custom.type : nullptr; }

const TCustomVarData& Variant::CustomData() const {
  if (!IsCustom()) throw EVariantInvalidOpError();
  return u_.custom.data;
}

// ---- conversions ----

namespace {

bool TextToBoolean(std::string_view text, bool& out) {
  const std::string_view t = Trim(text);
  // The comma expression stores the value in out and then returns true for success, so "False"
  // also returns true. Other text counts when it is a number: "0" is False and "2" is True.
  if (SameText(t, "True")) return out = true, true;
  if (SameText(t, "False")) return out = false, true;
  double d;
  if (TryStrToFloat(t, d)) return out = d != 0, true;
  return false;
}

}  // namespace

int64_t Variant::AsInt64() const { return AsType(varInt64).u_.i64; }
// AsType has already checked the range of varInteger, so the narrowing cast cannot lose anything.
int32_t Variant::AsInteger() const { return static_cast<int32_t>(AsType(varInteger).u_.i64); }
bool Variant::AsBoolean() const { return AsType(varBoolean).u_.b; }
float Variant::AsSingle() const { return static_cast<float>(AsType(varSingle).u_.dbl); }
double Variant::AsDouble() const { return AsType(varDouble).u_.dbl; }
int64_t Variant::AsCurrency() const { return AsType(varCurrency).u_.i64; }
TDateTime Variant::AsDateTime() const { return AsType(varDate).u_.dbl; }

std::string Variant::AsString() const {
  if (type_ == varString) return u_.str;
  return AsType(varString).u_.str;
}

std::u16string Variant::AsWideString() const {
  if (type_ == varOleStr) return u_.wstr;
  return AsType(varOleStr).u_.wstr;
}

// Returns a new value and leaves this one untouched. The order of the tests matters: a custom
// source decides about its targets first, then a custom target about its sources, which may
// include Null and arrays. After that Null converts to nothing further, while Empty becomes 0,
// False or empty text.
Variant Variant::AsType(TVarType target) const {
  if (target == type_ || target == varVariant) return *this;
  if (target == varEmpty) return Variant();
  if (target == varNull) return Null();
  const bool target_custom = !(target & varArray) && !IsStandardScalar(target);
  if (IsCustom()) return u_.custom.type->CastTo(*this, target);
  if (target_custom) {
    const TCustomVariantType* custom = FindCustomVariantType(target);
    if (custom == nullptr) throw EVariantTypeCastError(type_, target);
    return custom->CastFrom(*this);
  }

  if (target & varArray) {
    if (!IsArray()) throw EVariantTypeCastError(type_, target);
    const ArrayData& a = *u_.arr;
    const TVarType element = static_cast<TVarType>(target & varTypeMask);
    Variant out = ArrayCreate(a.low, a.high, element);
    // The counter is 64 bits wide so that the loop can end when high is INT32_MAX. One element
    // that fails to convert aborts the whole conversion, and the partly filled array is dropped.
    for (int64_t i = a.low; i <= a.high; ++i) {
      out.PutElement(static_cast<int32_t>(i), GetElement(static_cast<int32_t>(i)));
    }
    return out;
  }
  if (IsArray() || type_ == varNull) throw EVariantTypeCastError(type_, target);

  // out gets its kind only once its payload is in place, so a failed conversion destroys nothing.
  Variant out;
  if (IsOrdinalType(target)) {
    int64_t v = 0;
    bool ok = true;
    switch (type_) {
      case varEmpty: break;
      // True becomes -1 in the numeric kinds, so CompareNumbers finds True equal to -1, not to 1.
      case varBoolean: v = u_.b ? -1 : 0; break;
      case varSingle: case varDouble: case varDate: ok = RoundToInt64(u_.dbl, v); break;
      case varCurrency: v = RoundCurrencyToInt(u_.i64); break;
      case varString: case varOleStr: {
        // Owns the converted text for as long as the view below refers to it; a temporary string
        // would be gone before the parsing starts.
        std::string wide_text;
        const std::string_view text =
            type_ == varString ? std::string_view(u_.str) : std::string_view(wide_text = Utf16ToAnsi(u_.wstr));
        // Integer parsing comes first because a double cannot hold every 64-bit integer. Text with
        // a fraction falls back to the real parser and is rounded, so "3.7" gives 4.
        if (!TryStrToInt64(text, v)) {
          double d;
          if (!TryStrToFloat(text, d)) throw EVariantTypeCastError(type_, target);
          ok = RoundToInt64(d, v);
        }
        break;
      }
      default:
        if (!IsOrdinalType(type_)) throw EVariantTypeCastError(type_, target);
        v = u_.i64;
    }
    int64_t lo, hi;
    OrdinalRange(target, lo, hi);
    // Both failures end here: a real that RoundToInt64 refused, and an integer outside the
    // target's range, such as 300 for varByte.
    if (!ok || v < lo || v > hi) throw EVariantOverflowError(type_, target);
    out.u_.i64 = v;
    out.type_ = target;
    return out;
  }

  switch (target) {
    case varSingle:
    case varDouble:
    case varDate: {
      double d = 0;
      switch (type_) {
        case varEmpty: break;
        case varBoolean: d = u_.b ? -1 : 0; break;
        case varSingle: case varDouble: case varDate: d = u_.dbl; break;
        case varCurrency: d = static_cast<double>(u_.i64) / kCurrencyScale; break;
        case varString: case varOleStr: {
          std::string wide_text;
        const std::string_view text =
            type_ == varString ? std::string_view(u_.str) : std::string_view(wide_text = Utf16ToAnsi(u_.wstr));
          // For a date, text that reads as a plain number is taken as the date's numeric value;
          // only other text is parsed as a date.
          if (!TryStrToFloat(text, d) && !(target == varDate && TryStrToDateTime(text, d))) {
            throw EVariantTypeCastError(type_, target);
          }
          break;
        }
        default:
          if (!IsOrdinalType(type_)) throw EVariantTypeCastError(type_, target);
          d = static_cast<double>(u_.i64);
      }
      if (target == varSingle) {
        // Finite values beyond the float range, such as 1e39, are refused, while infinity and NaN
        // pass through. The cast below rounds to float precision although the payload remains a
        // double.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
          throw EVariantOverflowError(type_, target);
        }
        d = static_cast<float>(d);
      }
      out.u_.dbl = d;
      out.type_ = target;
      return out;
    }
    case varCurrency: {
      int64_t units = 0;
      bool ok = true;
      switch (type_) {
        case varEmpty: break;
        case varBoolean: units = u_.b ? -kCurrencyScale : 0; break;
        case varSingle: case varDouble: case varDate: ok = TryFloatToCurr(u_.dbl, units); break;
        case varString: case varOleStr: {
          std::string wide_text;
        const std::string_view text =
            type_ == varString ? std::string_view(u_.str) : std::string_view(wide_text = Utf16ToAnsi(u_.wstr));
          if (!TryStrToCurr(text, units)) {
            double d;
            if (TryStrToFloat(text, d)) {
              ok = false;  // a number, but too large
            } else {
              throw EVariantTypeCastError(type_, target);
            }
          }
          break;
        }
        default:
          if (!IsOrdinalType(type_)) throw EVariantTypeCastError(type_, target);
          // The builtin returns true on overflow, hence the negation. The integer 5 is stored as 5
          // * kCurrencyScale.
          ok = !__builtin_mul_overflow(u_.i64, kCurrencyScale, &units);
      }
      if (!ok) throw EVariantOverflowError(type_, target);
      out.u_.i64 = units;
      out.type_ = target;
      return out;
    }
    case varBoolean: {
      bool b = false;
      switch (type_) {
        case varEmpty: break;
        // NaN differs from 0 and so counts as True.
        case varSingle: case varDouble: case varDate: b = u_.dbl != 0; break;
        case varCurrency: b = u_.i64 != 0; break;
        case varString: case varOleStr: {
          std::string wide_text;
        const std::string_view text =
            type_ == varString ? std::string_view(u_.str) : std::string_view(wide_text = Utf16ToAnsi(u_.wstr));
          if (!TextToBoolean(text, b)) throw EVariantTypeCastError(type_, target);
          break;
        }
        default:
          if (!IsOrdinalType(type_)) throw EVariantTypeCastError(type_, target);
          b = u_.i64 != 0;
      }
      out.u_.b = b;
      out.type_ = target;
      return out;
    }
    case varString:
    case varOleStr: {
      std::string text;
      switch (type_) {
        case varEmpty: break;
        case varBoolean: text = u_.b ? "True" : "False"; break;
        case varSingle: case varDouble: text = FloatToStr(u_.dbl); break;
        case varCurrency: text = CurrToStr(u_.i64); break;
        case varDate: {
          TDecodedDateTime parts;
          // The decoded parts are not used. The call only tests the value, so that a date that
          // cannot be decoded fails as a cast error before DateTimeToStr is asked to format it.
          if (!TryDecodeDateTime(u_.dbl, parts)) throw EVariantTypeCastError(type_, target);
          text = DateTimeToStr(u_.dbl);
          break;
        }
        case varString: text = u_.str; break;
        // Reached only for a varString target, since a varOleStr asked for its own kind returned
        // at the top. Wide text therefore passes through the 8-bit code page only when 8-bit text
        // is wanted.
        case varOleStr: text = Utf16ToAnsi(u_.wstr); break;
        default:
          if (!IsOrdinalType(type_)) throw EVariantTypeCastError(type_, target);
          text = IntToStr(u_.i64);
      }
      if (target == varString) {
        new (&out.u_.str) std::string(std::move(text));
      } else {
        new (&out.u_.wstr) std::u16string(AnsiToUtf16(text));
      }
      out.type_ = target;
      return out;
    }
    default:
      throw EVariantTypeCastError(type_, target);
  }
}

// ---- comparison ----

bool operator==(const Variant& a, const Variant& b) {
  // Equality here is strict: the kinds must match, so Integer 1 and Double 1.0 differ, although
  // VarCompareValue calls them equal. Array bounds must match too, two NaNs count as equal, and
  // custom values are compared by their raw payload without asking their type.
  if (a.type_ != b.type_) return false;
  if (a.type_ == varString) return a.u_.str == b.u_.str;
  if (a.type_ == varOleStr) return a.u_.wstr == b.u_.wstr;
  if (a.IsArray()) {
    const auto& x = *a.u_.arr;
    const auto& y = *b.u_.arr;
    return x.low == y.low && x.high == y.high && x.items == y.items && x.bytes == y.bytes;
  }
  if (a.IsCustom()) {
    return a.u_.custom.type == b.u_.custom.type && a.u_.custom.data.Pointer == b.u_.custom.data.Pointer &&
           a.u_.custom.data.Value == b.u_.custom.data.Value;
  }
  switch (a.type_) {
    case varEmpty: case varNull: return true;
    case varBoolean: return a.u_.b == b.u_.b;
    case varSingle: case varDouble: case varDate:
      return a.u_.dbl == b.u_.dbl || (std::isnan(a.u_.dbl) && std::isnan(b.u_.dbl));
    default: return a.u_.i64 == b.u_.i64;
  }
}

namespace {

// Compares two numbers held as exact integers or doubles; NaN gives vrNotEqual.
TVariantRelationship CompareNumbers(const Variant& a, const Variant& b) {
  const bool a_int = a.IsOrdinal() || a.Type() == varBoolean;
  const bool b_int = b.IsOrdinal() || b.Type() == varBoolean;
  // Compared as integers because doubles merge large neighbours: 9007199254740993 and
  // 9007199254740992 would come out equal.
  if (a_int && b_int) return FromOrder(Sign(a.AsInt64(), b.AsInt64()));
  if (a.Type() == varCurrency && b.Type() == varCurrency) return FromOrder(Sign(a.RawInt(), b.RawInt()));
  if ((a.Type() == varCurrency && b_int) || (a_int && b.Type() == varCurrency)) {
    // The integer is scaled up to currency units. 128 bits are needed because a large int64_t
    // times kCurrencyScale overflows 64 bits.
    const __int128 x = a.Type() == varCurrency ? a.RawInt() : static_cast<__int128>(a.AsInt64()) * kCurrencyScale;
    const __int128 y = b.Type() == varCurrency ? b.RawInt() : static_cast<__int128>(b.AsInt64()) * kCurrencyScale;
    return FromOrder(Sign(x, y));
  }
  const double x = a.AsDouble();
  const double y = b.AsDouble();
  if (std::isnan(x) || std::isnan(y)) return TVariantRelationship::vrNotEqual;
  return FromOrder(Sign(x, y));
}

bool IsNumberLike(TVarType t) {
  return IsOrdinalType(t) || t == varSingle || t == varDouble || t == varCurrency || t == varDate ||
         t == varBoolean;
}

}  // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  const TVarType ta = a.Type();
  const TVarType tb = b.Type();
  if (ta == varNull || tb == varNull) {
    return ta == tb ? TVariantRelationship::vrEqual : TVariantRelationship::vrNotEqual;
  }
  // Must come before the conversions of Empty further down: with Empty on both sides they would
  // convert Empty to Empty and recurse without end.
  if (ta == varEmpty && tb == varEmpty) return TVariantRelationship::vrEqual;
  if (a.IsArray() || b.IsArray()) {
    if (!a.IsArray() || !b.IsArray()) return TVariantRelationship::vrNotEqual;
    if (a.IsByteArray() && b.IsByteArray()) {
      const auto& x = a.Bytes();
      const auto& y = b.Bytes();
      // Bytes are compared from the first position on, whatever the low bounds are, and a shorter
      // array that is a prefix of the other is less.
      return FromOrder(std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end())
                           ? -1
                           : (x == y ? 0 : 1));
    }
    const int64_t na = static_cast<int64_t>(a.ArrayHighBound()) - a.ArrayLowBound() + 1;
    const int64_t nb = static_cast<int64_t>(b.ArrayHighBound()) - b.ArrayLowBound() + 1;
    for (int64_t i = 0; i < std::min(na, nb); ++i) {
      const TVariantRelationship r =
          VarCompareValue(a.GetElement(static_cast<int32_t>(a.ArrayLowBound() + i)),
                          b.GetElement(static_cast<int32_t>(b.ArrayLowBound() + i)));
      // The first pair that is not equal decides, and that can be vrNotEqual, for example when
      // Null meets a number. If all shared positions match, the longer array is greater: 1, 2 is
      // less than 1, 2, 3.
      if (r != TVariantRelationship::vrEqual) return r;
    }
    return FromOrder(Sign(na, nb));
  }
  if (a.IsCustom() || b.IsCustom()) {
    if (a.CustomType() == b.CustomType()) return FromOrder(a.CustomType()->Compare(a, b));
    // A custom value against another kind compares in that kind when it converts to it.
    try {
      return a.IsCustom() ? VarCompareValue(a.AsType(tb), b) : VarCompareValue(a, b.AsType(ta));
    } catch (const EVariantTypeCastError&) {
      return TVariantRelationship::vrNotEqual;
    }
  }
  // Empty takes the default of the other side's kind, so it equals 0, False and empty text.
  if (ta == varEmpty) return VarCompareValue(Variant().AsType(tb), b);
  if (tb == varEmpty) return VarCompareValue(a, Variant().AsType(ta));

  const bool sa = a.IsStr();
  const bool sb = b.IsStr();
  if (sa && sb) {
    if (ta == varString && tb == varString) {
      return FromOrder(Sign(a.RawString().compare(b.RawString()), 0));
    }
    // With mixed widths the 8-bit side is widened; narrowing the other would turn characters
    // outside the code page into '?' and could make different texts equal.
    return FromOrder(Sign(a.AsWideString().compare(b.AsWideString()), 0));
  }
  if (ta == varBoolean && tb == varBoolean) {
    // Compared as 0 and 1, so False is less than True. CompareNumbers would use -1 for True and
    // reverse the order.
    return FromOrder(Sign(static_cast<int>(a.AsBoolean()), static_cast<int>(b.AsBoolean())));
  }
  if (sa || sb) {
    // A string against a number, date or Boolean: in the other side's kind when the text converts.
    const Variant& text = sa ? a : b;
    const TVarType other = sa ? tb : ta;
    try {
      const Variant converted = text.AsType(other == varBoolean ? varBoolean : (other == varDate ? varDate : varDouble));
      // The converted text stays on its own side so that less and greater keep their meaning. "10"
      // against 9 compares 10 with 9 and is greater, while as text it would be less.
      return sa ? VarCompareValue(converted, b) : VarCompareValue(a, converted);
    } catch (const EVariantTypeCastError&) {
      return FromOrder(Sign(a.AsWideString().compare(b.AsWideString()), 0));
    }
  }
  if (IsNumberLike(ta) && IsNumberLike(tb)) return CompareNumbers(a, b);
  return TVariantRelationship::vrNotEqual;
}

}  // namespace halvo
