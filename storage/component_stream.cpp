/*
 * Turns integers, strings, identifiers, booleans and wide strings into a compact tagged byte
 * stream and reads them back. The writer appends to one growing buffer, choosing the shortest tag
 * that fits a number or a string. The reader moves a single position forward through its data, and
 * its bounds check and advance sit in Take, which the typed reads go through. Values carry no
 * names, so the reading calls must follow the order of the writing calls. A wrong tag or a short
 * stream ends in an exception, not in a default value.
 */
#include "storage/component_stream.h"

#include <limits>

#include "platform/byte_order.h"
#include "storage/engine_error.h"

namespace halvo {

// The narrowest signed width wins: 127 takes two bytes with its tag, while 128 needs kInt16 and
// takes three.
void ThvComponentWriter::Integer(int64_t value) {
  uint8_t buffer[8];
  if (value >= -128 && value <= 127) {
    bytes_.push_back(tag::kInt8);
    bytes_.push_back(static_cast<uint8_t>(value));
  } else if (value >= -32768 && value <= 32767) {
    bytes_.push_back(tag::kInt16);
    PutU16(buffer, static_cast<uint16_t>(value));
    Raw(buffer, 2);
  } else if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
    bytes_.push_back(tag::kInt32);
    PutU32(buffer, static_cast<uint32_t>(value));
    Raw(buffer, 4);
  } else {
    bytes_.push_back(tag::kInt64);
    PutU64(buffer, static_cast<uint64_t>(value));
    Raw(buffer, 8);
  }
}

void ThvComponentWriter::String(const std::string& value) {
  if (value.size() <= 255) {
    bytes_.push_back(tag::kString);
    bytes_.push_back(static_cast<uint8_t>(value.size()));
  } else {
    bytes_.push_back(tag::kLString);
    uint8_t length[4];
    PutU32(length, static_cast<uint32_t>(value.size()));
    Raw(length, 4);
  }
  Raw(value.data(), value.size());
}

// These four names shrink to a lone tag with no length or text. The match is case-sensitive, so
// "true" is stored as an ordinary identifier.
void ThvComponentWriter::Ident(const std::string& value) {
  if (value == "False") return bytes_.push_back(tag::kFalse);
  if (value == "True") return bytes_.push_back(tag::kTrue);
  if (value == "Null") return bytes_.push_back(tag::kNull);
  if (value == "nil") return bytes_.push_back(tag::kNil);
  bytes_.push_back(tag::kIdent);
  bytes_.push_back(static_cast<uint8_t>(value.size()));
  Raw(value.data(), value.size());
}

// Shares its tags with Ident, so a stored boolean can also be read as the identifier "True" or
// "False".
void ThvComponentWriter::Boolean(bool value) { bytes_.push_back(value ? tag::kTrue : tag::kFalse); }

void ThvComponentWriter::WideString(const std::u16string& value) {
  bytes_.push_back(tag::kWString);
  uint8_t buffer[4];
  // The count is in 16-bit units, not bytes or characters; a surrogate pair counts as two.
  PutU32(buffer, static_cast<uint32_t>(value.size()));
  Raw(buffer, 4);
  for (char16_t c : value) {
    PutU16(buffer, c);
    Raw(buffer, 2);
  }
}

// Adds neither tag nor length, so the reader must already know the size.
void ThvComponentWriter::Raw(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + size);
}

// Always throws, which is why callers have no return or fallback after it. The position is the one
// reached so far: a wrong tag at byte 10 is reported at byte 11, because Tag has already consumed
// it.
void ThvComponentReader::Incompatible(const std::string& why) const {
  throw EhvDataDictionaryException(hverr::kIncompatibleStream,
                                   Format("Incompatible stream (%s at byte %zu)", why.c_str(), position_));
}

const uint8_t* ThvComponentReader::Take(size_t n) {
  // Comparing with what is left, instead of adding n to the position, keeps a huge length from
  // wrapping past the check.
  if (n > Remaining()) Incompatible("the stream ends early");
  const uint8_t* at = data_ + position_;
  position_ += n;
  return at;
}

uint8_t ThvComponentReader::Tag() { return *Take(1); }

int64_t ThvComponentReader::Integer() {
  switch (Tag()) {
    // The signed cast restores the sign on widening: byte 0xFF comes back as -1, not 255.
    case tag::kInt8: return static_cast<int8_t>(*Take(1));
    case tag::kInt16: return static_cast<int16_t>(GetU16(Take(2)));
    case tag::kInt32: return static_cast<int32_t>(GetU32(Take(4)));
    case tag::kInt64: return static_cast<int64_t>(GetU64(Take(8)));
    default: Incompatible("an integer was expected");
  }
}

// Judges the value, not its tag, so a small number stored as kInt64 is accepted.
int32_t ThvComponentReader::Int32() {
  int64_t value = Integer();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    Incompatible("an integer is out of range");
  return static_cast<int32_t>(value);
}

std::string ThvComponentReader::String() {
  uint8_t t = Tag();
  size_t length;
  if (t == tag::kString) {
    length = *Take(1);
  } else if (t == tag::kLString) {
    length = GetU32(Take(4));
  } else {
    Incompatible("a string was expected");
  }
  const uint8_t* at = Take(length);  // checked against what is left before anything is allocated
  return std::string(reinterpret_cast<const char*>(at), length);
}

std::string ThvComponentReader::Ident() {
  switch (Tag()) {
    case tag::kIdent: {
      size_t length = *Take(1);
      const uint8_t* at = Take(length);
      return std::string(reinterpret_cast<const char*>(at), length);
    }
    case tag::kFalse: return "False";
    case tag::kTrue: return "True";
    case tag::kNull: return "Null";
    case tag::kNil: return "nil";
    default: Incompatible("an identifier was expected");
  }
}

bool ThvComponentReader::Boolean() {
  uint8_t t = Tag();
  if (t != tag::kFalse && t != tag::kTrue) Incompatible("a boolean was expected");
  return t == tag::kTrue;
}

std::u16string ThvComponentReader::WideString() {
  if (Tag() != tag::kWString) Incompatible("a wide string was expected");
  size_t count = GetU32(Take(4));
  // Dividing what is left avoids overflow in count * 2 and rejects a false count before the text
  // is allocated. With 5 bytes left, a count of 2 passes and 3 fails.
  if (count > Remaining() / 2) Incompatible("the stream ends early");
  const uint8_t* at = Take(count * 2);
  std::u16string text(count, u'\0');
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(GetU16(at + 2 * i));
  return text;
}

void ThvComponentReader::ListBegin() {
  if (Tag() != tag::kList) Incompatible("a list was expected");
}

// Peeks without consuming, so ListEnd must still follow. At the end of the data it returns false,
// and the next read then throws. The end mark is the same tag Ident writes for "Null", so an
// element starting with that identifier would read as the end.
bool ThvComponentReader::AtListEnd() const { return Remaining() > 0 && data_[position_] == tag::kNull; }

void ThvComponentReader::ListEnd() {
  if (Tag() != tag::kNull) Incompatible("the end of a list was expected");
}

std::vector<uint8_t> ThvComponentReader::Raw(size_t size) {
  const uint8_t* at = Take(size);
  return std::vector<uint8_t>(at, at + size);
}

void ThvComponentReader::Expect(const std::string& expected) {
  if (Ident() != expected) Incompatible("\"" + expected + "\" was expected");
}

void ThvComponentReader::ExpectInteger(int64_t expected) {
  if (Integer() != expected) Incompatible("version " + std::to_string(expected) + " was expected");
}

}  // namespace halvo
