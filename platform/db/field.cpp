/*
 * Converts a dataset column's value between its native buffer and the types callers ask for. A
 * getter has the dataset fill a FieldBuffer through GetData, loads the raw value from it and
 * converts; a setter builds such a buffer and hands it to SetData, while blob values travel as
 * whole byte strings. Setters that receive a type foreign to the field pass it on to the setter
 * that fits, so the range and validity checks sit beside the final store. The Variant accessors
 * and CopyFieldValue sit on top of these and choose a route from the types involved.
 */
#include "platform/db/field.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/db/database_error.h"
#include "platform/date_time.h"
#include "platform/db/dataset.h"
#include "platform/number_text.h"
#include "platform/text.h"

namespace halvo {

namespace {

// Held as a double so that dividing int32 milliseconds by it gives a fraction of a day: 43200000
// becomes 0.5, where integer division would give 0.
constexpr double kMsPerDay = kMSecsPerDay;

// A value buffer on the stack for the common small sizes; field access happens per row and field.
class FieldBuffer {
 public:
  // A size of 0 is raised to 1, so data() has a byte to point at even for types without a buffer.
  // Up to 64 bytes stay in small_; a String of Size 64 needs 65 and goes to the heap.
  explicit FieldBuffer(size_t size, uint8_t fill = 0) : size_(std::max<size_t>(size, 1)) {
    if (size_ > sizeof small_) heap_.assign(size_, fill);
    else std::memset(small_, fill, size_);
  }
  // Picks the storage on each call instead of keeping a pointer, so a copied buffer refers to its
  // own bytes and not to those of the original.
  uint8_t* data() { return heap_.empty() ? small_ : heap_.data(); }
  const uint8_t* data() const { return heap_.empty() ? small_ : heap_.data(); }
  size_t size() const { return size_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }

 private:
  size_t size_;
  uint8_t small_[64];
  std::vector<uint8_t> heap_;
};

// Copies the bytes out because the buffer has no alignment guarantee for T. The buffer must hold
// at least sizeof(T) bytes, which the type switches in the callers ensure.
template <typename T>
T Load(const FieldBuffer& b) {
  T v;
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}

// The size must be at least sizeof(T). Callers write SetData(Store(...).data()); the temporary
// buffer lives until the end of that full expression, so the pointer stays valid during the call
// but must not be kept beyond it.
template <typename T>
FieldBuffer Store(T v, int size) {
  FieldBuffer b(size);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Raises on text that is no integer. Callers deal with empty text first: the setters clear the
// field, the getters answer 0.
int64_t ParseInteger(std::string_view text) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) throw EDatabaseError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

double ParseFloat(std::string_view text) {
  double v = 0;
  // Infinity and NaN are refused even when the text parses, so a number read from text is finite.
  if (!TryStrToFloat(text, v) || !std::isfinite(v))
    throw EDatabaseError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

double ParseDateTime(std::string_view text) {
  TDateTime v = 0;
  if (!TryStrToDateTime(text, v)) throw EDatabaseError("'" + std::string(text) + "' is not a valid date and time");
  return v;
}

}  // namespace

// Getters allocate by this size and the dataset fills that many bytes, so it must agree with what
// Load and the setters assume. A String of Size 10 takes 11 bytes, a WideString of Size 10 takes
// 24 and a VarBytes of Size 10 takes 12. Blobs and unlisted types give 0.
int FieldDataSize(TFieldType type, int size) {
  switch (type) {
    case ftString:
    case ftFixedChar:
      return size + 1;
    case ftGuid:
      return 39;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBCD:
    case ftFMTBcd:
      return 34;
    case ftBytes:
      return size;
    case ftVarBytes:
      return size + 2;
    case ftWideString:
      return size * 2 + 4;
    case ftTimeStamp:
      return 16;
    default:
      return 0;
  }
}

TField::TField(TDataSet* dataSet, std::string name, TFieldType type, int size, TFieldKind kind)
    : data_set_(dataSet), name_(std::move(name)), type_(type), size_(size), kind_(kind) {
  // A Guid ignores the size passed in: 38 characters plus the terminator match the fixed 39-byte
  // buffer, and SetAsString clips to this size.
  if (type_ == ftGuid) size_ = 38;
}

int TField::DataSize() const { return FieldDataSize(type_, size_); }

int TField::DisplayWidth() const {
  // A negative width means none was set; 0 is an explicit width and is returned as it is.
  if (display_width_ >= 0) return display_width_;
  return IsStringFieldType(type_) ? size_ : 10;
}

bool TField::GetData(void* buffer) const { return data_set_->GetFieldData(*this, buffer); }

void TField::SetData(const void* buffer) { data_set_->SetFieldData(*this, buffer); }

// There is no separate null flag to ask: the test fetches the value and throws it away. For a blob
// that means the whole content, so avoid calling it repeatedly on large ones.
bool TField::IsNull() const {
  if (IsBlob()) {
    std::string bytes;
    return !data_set_->GetBlobData(*this, bytes);
  }
  FieldBuffer b(std::max(DataSize(), 1));
  return !GetData(b.data());
}

void TField::Clear() {
  if (IsBlob()) data_set_->SetBlobData(*this, nullptr);
  else SetData(nullptr);
}

// Never returns, which is why the switches below can end in it without a return value after it.
void TField::ConversionError(std::string_view to) const {
  throw EDatabaseError("Field '" + name_ + "' cannot be accessed as type " + std::string(to));
}

std::string TField::AsString() const {
  if (IsBlob()) {
    std::string bytes;
    data_set_->GetBlobData(*this, bytes);
    return bytes;
  }
  FieldBuffer b(std::max(DataSize(), 1));
  if (!GetData(b.data())) return {};
  switch (type_) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      // The scan for the terminator is bounded by the buffer, so a value without a zero byte
      // cannot run past its end.
      return std::string(reinterpret_cast<const char*>(b.data()),
                         strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
    case ftSmallint: return std::to_string(Load<int16_t>(b));
    case ftWord: return std::to_string(Load<uint16_t>(b));
    case ftBoolean: return Load<int16_t>(b) ? "True" : "False";
    case ftInteger:
    case ftAutoInc: return std::to_string(Load<int32_t>(b));
    case ftLargeint: return std::to_string(Load<int64_t>(b));
    case ftFloat: return FloatToStr(Load<double>(b));
    case ftCurrency: return BcdToStr(CurrencyToBcd(Load<int64_t>(b)));
    case ftBCD:
    case ftFMTBcd: return BcdToStr(Load<TBcd>(b));
    case ftDate: return DateToStr(Load<int32_t>(b));
    // The stored milliseconds become a day fraction: 21600000 gives 0.25, which is 06:00.
    case ftTime: return TimeToStr(Load<int32_t>(b) / kMsPerDay);
    case ftDateTime: return DateTimeToStr(Load<double>(b));
    case ftTimeStamp: return SQLTimeStampToStr(Load<TSQLTimeStamp>(b));
    // Gives Size bytes, including any zero padding SetAsBytes added to a shorter value.
    case ftBytes: return std::string(b.begin(), b.begin() + size_);
    case ftVarBytes: {
      // The stored length is capped at Size, so a larger prefix cannot make the copy read beyond
      // the buffer.
      uint16_t n = std::min<uint16_t>(Load<uint16_t>(b), static_cast<uint16_t>(size_));
      return std::string(b.begin() + 2, b.begin() + 2 + n);
    }
    case ftWideString: return Utf16ToAnsi(AsWideString());
    default: return {};
  }
}

// Parses the text according to the field's type and leaves the store to the matching setter. Empty
// text clears number, boolean, date and time fields, but in String, FixedChar and Guid fields it
// is stored as an empty value, not as null.
void TField::SetAsString(std::string_view text) {
  if (IsBlob()) {
    std::string bytes(text);
    data_set_->SetBlobData(*this, &bytes);
    return;
  }
  switch (type_) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
      FieldBuffer b(DataSize(), 0);
      // Longer text is cut without an error. With Size 5, "abcdefg" is stored as "abcde", and the
      // sixth byte keeps the zero fill that terminates it.
      std::memcpy(b.data(), text.data(), std::min<size_t>(text.size(), size_));
      SetData(b.data());
      return;
    }
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
      if (text.empty()) return Clear();
      return SetAsLargeInt(ParseInteger(text));
    case ftBoolean: {
      if (text.empty()) return Clear();
      std::string_view t = text;
      if (SameText(t, "True") || t == "1" || SameText(t, "T") || SameText(t, "Y")) return SetAsBoolean(true);
      if (SameText(t, "False") || t == "0" || SameText(t, "F") || SameText(t, "N")) return SetAsBoolean(false);
      throw EDatabaseError("'" + std::string(text) + "' is not a valid boolean value for field '" + name_ + "'");
    }
    case ftFloat:
      if (text.empty()) return Clear();
      return SetAsFloat(ParseFloat(text));
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      if (text.empty()) return Clear();
      // Decimal text is parsed as BCD and not as a double, since a fraction such as 0.1 has no
      // exact binary form.
      return SetAsBcd(StrToBcd(text));
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (text.empty()) return Clear();
      return SetAsDateTime(ParseDateTime(text));
    case ftTimeStamp:
      if (text.empty()) return Clear();
      return SetAsSQLTimeStamp(StrToSQLTimeStamp(std::string(text)));
    case ftBytes:
    case ftVarBytes:
      // SetAsBytes stores these two types itself and sends other types back here, so the two
      // methods do not call each other endlessly. SetAsWideString below follows the same pattern.
      return SetAsBytes(text);
    case ftWideString:
      return SetAsWideString(AnsiToUtf16(text));
    default:
      ConversionError("String");
  }
}

// Reads any type with a numeric meaning as a 64-bit integer; null and empty text give 0. A Date
// gives its day number and a Time its milliseconds.
int64_t TField::AsLargeInt() const {
  FieldBuffer b(std::max(DataSize(), 1));
  switch (type_) {
    case ftSmallint: return GetData(b.data()) ? Load<int16_t>(b) : 0;
    case ftWord: return GetData(b.data()) ? Load<uint16_t>(b) : 0;
    case ftBoolean: return GetData(b.data()) ? (Load<int16_t>(b) != 0) : 0;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return GetData(b.data()) ? Load<int32_t>(b) : 0;
    case ftLargeint: return GetData(b.data()) ? Load<int64_t>(b) : 0;
    // Integer division drops the fraction: 12.3456 is held as 123456 and gives 12.
    case ftCurrency: return GetData(b.data()) ? Load<int64_t>(b) / 10000 : 0;
    case ftFloat:
    case ftDateTime:
    case ftBCD:
    case ftFMTBcd: {
      if (IsNull()) return 0;
      double v = AsFloat();
      // Written as a negated comparison so that NaN fails too. The limit lies just below 2^63,
      // beyond which llround has no defined result.
      if (!(std::fabs(v) < 9.2e18)) ConversionError("LargeInt");
      // Rounds to the nearest integer with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
      return std::llround(v);
    }
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo: {
      std::string s = AsString();
      return s.empty() ? 0 : ParseInteger(s);
    }
    default: ConversionError("LargeInt");
  }
}

void TField::SetAsLargeInt(int64_t v) {
  // Has to run before the narrowing casts below. Without it, 70000 in a Smallint field would be
  // stored as 4464 instead of raising.
  auto range = [&](int64_t lo, int64_t hi) {
    if (v < lo || v > hi)
      throw EDatabaseError(std::to_string(v) + " is not a valid value for field '" + name_ +
                           "'. The allowed range is " + std::to_string(lo) + " to " + std::to_string(hi));
  };
  switch (type_) {
    case ftSmallint: range(INT16_MIN, INT16_MAX); return SetData(Store(static_cast<int16_t>(v), 2).data());
    case ftWord: range(0, UINT16_MAX); return SetData(Store(static_cast<uint16_t>(v), 2).data());
    case ftInteger:
    case ftAutoInc: range(INT32_MIN, INT32_MAX); return SetData(Store(static_cast<int32_t>(v), 4).data());
    case ftLargeint: return SetData(Store(v, 8).data());
    case ftBoolean: return SetAsBoolean(v != 0);
    case ftCurrency:
      // Dividing the limits first keeps the multiplication by 10000 from overflowing; the largest
      // whole amount accepted is 922337203685477.
      range(INT64_MIN / 10000, INT64_MAX / 10000);
      return SetData(Store(v * 10000, 8).data());
    case ftBCD:
    // Goes through decimal text because a double cannot hold every integer above 2^53 exactly.
    case ftFMTBcd: return SetAsBcd(StrToBcd(std::to_string(v)));
    case ftFloat:
    case ftDateTime:
    case ftDate:
    case ftTime: return SetAsFloat(static_cast<double>(v));
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo: return SetAsString(std::to_string(v));
    default: ConversionError("LargeInt");
  }
}

// Raises when the value does not fit into 32 bits, so a large LargeInt or Currency value is not
// silently cut.
int32_t TField::AsInteger() const {
  int64_t v = AsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) ConversionError("Integer");
  return static_cast<int32_t>(v);
}

void TField::SetAsInteger(int32_t value) { SetAsLargeInt(value); }

// Null and empty text give 0. Date and time types come back as days with the time as a fraction,
// the form SetAsDateTime takes.
double TField::AsFloat() const {
  FieldBuffer b(std::max(DataSize(), 1));
  switch (type_) {
    case ftFloat:
    case ftDateTime: return GetData(b.data()) ? Load<double>(b) : 0;
    case ftCurrency: return GetData(b.data()) ? Load<int64_t>(b) / 10000.0 : 0;
    case ftBCD:
    case ftFMTBcd: return GetData(b.data()) ? BcdToDouble(Load<TBcd>(b)) : 0;
    case ftDate: return GetData(b.data()) ? Load<int32_t>(b) : 0;
    case ftTime: return GetData(b.data()) ? Load<int32_t>(b) / kMsPerDay : 0;
    case ftTimeStamp: return GetData(b.data()) ? SQLTimeStampToDateTime(Load<TSQLTimeStamp>(b)) : 0;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
    // LargeInt values beyond 2^53 may be rounded here; use AsLargeInt or AsBcd where each digit
    // counts.
    case ftBoolean: return static_cast<double>(AsLargeInt());
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo: {
      std::string s = AsString();
      return s.empty() ? 0 : ParseFloat(s);
    }
    default: ConversionError("Float");
  }
}

void TField::SetAsFloat(double v) {
  switch (type_) {
    case ftFloat: return SetData(Store(v, 8).data());
    case ftDateTime:
    case ftDate:
    case ftTime:
    case ftTimeStamp: return SetAsDateTime(v);
    case ftCurrency: {
      // Scales first and rounds afterwards, keeping four decimals: 1.23456 becomes 12345.6, then
      // 12346, which stands for 1.2346. The check that follows protects the cast and also catches
      // NaN.
      double scaled = std::round(v * 10000.0);
      if (!(std::fabs(scaled) < 9.2e18)) ConversionError("Currency");
      return SetData(Store(static_cast<int64_t>(scaled), 8).data());
    }
    case ftBCD:
    case ftFMTBcd: return SetAsBcd(DoubleToBcd(v));
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
      if (!(std::fabs(v) < 9.2e18)) ConversionError("Integer");
      // Rounds halves away from zero, then SetAsLargeInt applies the range of the actual type.
      return SetAsLargeInt(std::llround(v));
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo: return SetAsString(FloatToStr(v));
    default: ConversionError("Float");
  }
}

bool TField::AsBoolean() const {
  switch (type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      std::string s = AsString();
      // Accepts the same true words as SetAsString, but other text, empty included, reads as false
      // and does not raise.
      return SameText(s, "True") || s == "1" || SameText(s, "T") || SameText(s, "Y");
    }
    default: return AsLargeInt() != 0;
  }
}

// SetAsLargeInt sends Boolean fields here, so that type must be stored directly; passing it on to
// SetAsLargeInt would recurse without end.
void TField::SetAsBoolean(bool v) {
  if (type_ == ftBoolean) return SetData(Store(static_cast<int16_t>(v ? 1 : 0), 2).data());
  if (IsStringFieldType(type_)) return SetAsString(v ? "True" : "False");
  SetAsLargeInt(v ? 1 : 0);
}

// Currency, decimal and text fields are converted without a double in this method, to keep decimal
// digits exact. Remaining types go through AsFloat: an Integer 5 gives 50000.
int64_t TField::AsCurrency() const {
  FieldBuffer b(std::max(DataSize(), 1));
  switch (type_) {
    case ftCurrency: return GetData(b.data()) ? Load<int64_t>(b) : 0;
    case ftBCD:
    case ftFMTBcd: return GetData(b.data()) ? BcdToCurrency(Load<TBcd>(b)) : 0;
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      std::string s = AsString();
      return s.empty() ? 0 : BcdToCurrency(StrToBcd(s));
    }
    default: {
      double v = AsFloat() * 10000.0;
      if (!(std::fabs(v) < 9.2e18)) ConversionError("Currency");
      return std::llround(v);
    }
  }
}

void TField::SetAsCurrency(int64_t v) {
  switch (type_) {
    case ftCurrency: return SetData(Store(v, 8).data());
    case ftBCD:
    case ftFMTBcd: return SetAsBcd(CurrencyToBcd(v));
    case ftString:
    case ftFixedChar:
    case ftWideString: return SetAsString(BcdToStr(CurrencyToBcd(v)));
    default: return SetAsFloat(v / 10000.0);
  }
}

double TField::AsDateTime() const {
  switch (type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      std::string s = AsString();
      return s.empty() ? 0 : ParseDateTime(s);
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
    case ftFloat: return AsFloat();
    // Integer, Currency and BCD fields are not taken as day counts here and raise, although Float
    // fields are.
    default: ConversionError("DateTime");
  }
}

void TField::SetAsDateTime(double v) {
  // Must come first: the casts to int32 below are undefined for NaN and infinity.
  if (!std::isfinite(v)) ConversionError("DateTime");
  switch (type_) {
    case ftDateTime:
    case ftFloat: return SetData(Store(v, 8).data());
    case ftDate: {
      // Cuts the time of day off towards zero: 45000.75 is stored as day 45000. The bound below
      // keeps the cast well inside int32.
      double days = std::trunc(v);
      if (std::fabs(days) > 3e6) ConversionError("Date");
      return SetData(Store(static_cast<int32_t>(days), 4).data());
    }
    case ftTime: {
      // The fraction counts as time of day whatever the sign of the date, so 1.25 and -1.25 both
      // mean 06:00, or 21600000 ms.
      double frac = std::fabs(v - std::trunc(v));
      int32_t ms = static_cast<int32_t>(std::llround(frac * kMsPerDay));
      // Rounding can reach a full day: 0.999999999 gives 86399999.9136 ms, which rounds to
      // 86400000. That wraps to midnight, keeping the stored value below one day.
      if (ms >= kMsPerDay) ms = 0;
      return SetData(Store(ms, 4).data());
    }
    case ftTimeStamp: return SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(v));
    case ftString:
    case ftFixedChar:
    case ftWideString: return SetAsString(DateTimeToStr(v));
    default: ConversionError("DateTime");
  }
}

TBcd TField::AsBcd() const {
  FieldBuffer b(std::max(DataSize(), 1));
  switch (type_) {
    case ftBCD:
    case ftFMTBcd: return GetData(b.data()) ? Load<TBcd>(b) : TBcd{};
    case ftCurrency: return CurrencyToBcd(AsCurrency());
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    // Integers pass through text so that large ones keep their digits, as in SetAsLargeInt. A null
    // gives a BCD zero by way of "0".
    case ftLargeint: return StrToBcd(std::to_string(AsLargeInt()));
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      std::string s = AsString();
      return s.empty() ? TBcd{} : StrToBcd(s);
    }
    default: return DoubleToBcd(AsFloat());
  }
}

void TField::SetAsBcd(const TBcd& v) {
  switch (type_) {
    case ftBCD:
    case ftFMTBcd: {
      // Checked before the store, because the bytes are copied raw and later reads hand them to
      // the BCD functions without another check.
      if (!BcdIsValid(v)) ConversionError("BCD");
      FieldBuffer b(34);
      std::memcpy(b.data(), &v, 34);
      return SetData(b.data());
    }
    case ftCurrency: return SetData(Store(BcdToCurrency(v), 8).data());
    case ftString:
    case ftFixedChar:
    case ftWideString: return SetAsString(BcdToStr(v));
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: return SetAsLargeInt(std::llround(BcdToDouble(v)));
    default: return SetAsFloat(BcdToDouble(v));
  }
}

TSQLTimeStamp TField::AsSQLTimeStamp() const {
  if (type_ == ftTimeStamp) {
    FieldBuffer b(16);
    return GetData(b.data()) ? Load<TSQLTimeStamp>(b) : TSQLTimeStamp{};
  }
  // Null has to be caught here: AsDateTime answers 0 for it, which would turn into the date
  // 1899-12-30 instead of an empty time stamp.
  if (IsNull()) return {};
  return DateTimeToSQLTimeStamp(AsDateTime());
}

void TField::SetAsSQLTimeStamp(const TSQLTimeStamp& v) {
  // Other types go through the day-count form. SetAsDateTime sends only TimeStamp fields back to
  // this method, and those are stored below.
  if (type_ != ftTimeStamp) return SetAsDateTime(SQLTimeStampToDateTime(v));
  if (!SQLTimeStampIsValid(v)) ConversionError("SQLTimeStamp");
  FieldBuffer b(16);
  std::memcpy(b.data(), &v, 16);
  SetData(b.data());
}

std::u16string TField::AsWideString() const {
  if (type_ != ftWideString) return AnsiToUtf16(AsString());
  FieldBuffer b(DataSize());
  if (!GetData(b.data())) return {};
  // The prefix counts bytes, not units, and is capped at what Size allows: with Size 10, a prefix
  // of 50 is read as 20 bytes, or 10 units. The text starts after the 4 prefix bytes.
  uint32_t bytes = std::min<uint32_t>(Load<uint32_t>(b), static_cast<uint32_t>(size_) * 2);
  std::u16string r(bytes / 2, u'\0');
  std::memcpy(r.data(), b.data() + 4, r.size() * 2);
  return r;
}

void TField::SetAsWideString(std::u16string_view v) {
  if (type_ != ftWideString) return SetAsString(Utf16ToAnsi(v));
  FieldBuffer b(DataSize(), 0);
  // Cuts to Size units before the byte length is computed, so prefix and content agree: 12 units
  // into Size 10 store a prefix of 20. The rest of the buffer stays zero.
  uint32_t units = static_cast<uint32_t>(std::min<size_t>(v.size(), size_));
  uint32_t bytes = units * 2;
  std::memcpy(b.data(), &bytes, 4);
  std::memcpy(b.data() + 4, v.data(), bytes);
  SetData(b.data());
}

std::string TField::AsBytes() const {
  if (type_ == ftWideString) {
    std::u16string w = AsWideString();
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  }
  return AsString();
}

void TField::SetAsBytes(std::string_view bytes) {
  switch (type_) {
    case ftBytes: {
      FieldBuffer b(DataSize(), 0);
      // A fixed-length value: longer input is cut and shorter input is padded with zero bytes up
      // to Size.
      std::memcpy(b.data(), bytes.data(), std::min<size_t>(bytes.size(), size_));
      return SetData(b.data());
    }
    case ftVarBytes: {
      FieldBuffer b(DataSize(), 0);
      // Unlike Bytes, the real length is kept: 3 bytes into Size 8 give a 10-byte buffer with the
      // prefix 3, the data and 5 unused zero bytes.
      uint16_t n = static_cast<uint16_t>(std::min<size_t>(bytes.size(), size_));
      std::memcpy(b.data(), &n, 2);
      std::memcpy(b.data() + 2, bytes.data(), n);
      return SetData(b.data());
    }
    default: return SetAsString(bytes);
  }
}

}  // namespace halvo

namespace halvo {

namespace {

bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

bool IsNumericType(TFieldType t) {
  return IsIntegerType(t) || t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd;
}

}  // namespace

// The order of the tests matters: null first, since the typed getters would turn it into 0 or
// empty text, then exact routes before those through double, and text last.
void CopyFieldValue(const TField& source, TField& target) {
  if (source.IsNull()) return target.Clear();
  TFieldType s = source.DataType(), t = target.DataType();
  // The sizes must match as well, because the buffer length depends on them: a String of Size 10
  // fills 11 bytes, while one of Size 5 expects 6.
  if (s == t && source.Size() == target.Size() && !source.IsBlob()) {
    FieldBuffer b(std::max(source.DataSize(), 1));
    source.GetData(b.data());
    return target.SetData(b.data());
  }
  // Reached when the sizes differ; the setter cuts the text to the target's Size and no code page
  // conversion takes place.
  if (s == ftWideString && t == ftWideString) return target.SetAsWideString(source.AsWideString());
  if (source.IsBlob() || s == ftBytes || s == ftVarBytes) return target.SetAsBytes(source.AsBytes());
  // Avoids the detour through double, and SetAsLargeInt raises if the value does not fit a
  // narrower target.
  if (IsIntegerType(s) && IsIntegerType(t)) return target.SetAsLargeInt(source.AsLargeInt());
  // Must precede the general numeric route below, which would pass decimals through a double.
  if ((s == ftCurrency || s == ftBCD || s == ftFMTBcd) && (t == ftCurrency || t == ftBCD || t == ftFMTBcd))
    return target.SetAsBcd(source.AsBcd());
  if (IsNumericType(s) && IsNumericType(t)) return target.SetAsFloat(source.AsFloat());
  if ((s == ftDate || s == ftTime || s == ftDateTime || s == ftTimeStamp) &&
      (t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp))
    return target.SetAsDateTime(source.AsDateTime());
  if (s == ftBoolean && t == ftBoolean) return target.SetAsBoolean(source.AsBoolean());
  // The target parses the text by its own rules, so an empty string clears an Integer target and
  // unreadable text raises.
  target.SetAsString(source.AsString());
}

}  // namespace halvo

namespace halvo {

Variant TField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  switch (type_) {
    case ftSmallint: return Variant(static_cast<int16_t>(AsLargeInt()));
    case ftWord: return Variant(static_cast<uint16_t>(AsLargeInt()));
    case ftInteger:
    case ftAutoInc: return Variant(static_cast<int32_t>(AsLargeInt()));
    case ftLargeint: return Variant(static_cast<long long>(AsLargeInt()));
    case ftBoolean: return Variant(AsBoolean());
    case ftFloat: return Variant(AsFloat());
    case ftCurrency:
    // BCD is delivered as Currency with four decimals; FMTBcd falls to the default below and is
    // delivered as text.
    case ftBCD: return Variant::FromCurrency(AsCurrency());
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return Variant::FromDateTime(AsDateTime());
    case ftWideString: return Variant(AsWideString());
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftHugeBlob: {
      std::string b = AsBytes();
      return Variant::ByteArray(std::vector<uint8_t>(b.begin(), b.end()));
    }
    default: return Variant(AsString());
  }
}

void TField::SetAsVariant(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return Clear();
  // Tested before the field type, so a byte array bypasses the conversions below. For fields other
  // than Bytes and VarBytes, SetAsBytes treats the bytes as text.
  if (v.IsByteArray()) {
    const std::vector<uint8_t>& b = v.Bytes();
    return SetAsBytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  switch (type_) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
      // Text goes through SetAsString so that an empty string clears the field and bad text raises
      // the field's own error.
      if (v.IsStr()) return SetAsString(v.AsString());
      return SetAsLargeInt(v.AsInt64());
    case ftBoolean: return SetAsBoolean(v.AsBoolean());
    case ftFloat: return SetAsFloat(v.AsDouble());
    case ftCurrency: return SetAsCurrency(v.AsCurrency());
    case ftBCD:
    case ftFMTBcd:
      // The kind of the variant decides the route: text, currency and ordinals reach BCD without a
      // double, and the rest are converted from one.
      if (v.IsStr()) return SetAsBcd(StrToBcd(v.AsString()));
      if (v.Type() == varCurrency) return SetAsBcd(CurrencyToBcd(v.AsCurrency()));
      if (v.IsOrdinal()) return SetAsBcd(StrToBcd(std::to_string(v.AsInt64())));
      return SetAsBcd(DoubleToBcd(v.AsDouble()));
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      if (v.IsStr()) return SetAsString(v.AsString());
      return SetAsDateTime(v.AsDateTime());
    case ftWideString: return SetAsWideString(v.AsWideString());
    default: return SetAsString(v.AsString());
  }
}

}  // namespace halvo
