// The tagged value encoding of component streaming, in which the data dictionary is stored. Each value
// is one tag byte and its data, little-endian:
//    0 end of list    1 list begins    2 int8    3 int16    4 int32    6 string (1-byte length)
//    7 identifier (1-byte length)    8 false    9 true    12 long string (4-byte length)
//   13 nil    18 wide string (4-byte count of UTF-16 units)    19 int64
// An integer takes the smallest of tags 2, 3, 4 (19 beyond 32 bits); a string of more than 255
// characters takes tag 12; the identifiers False, True, Null and nil are tags 8, 9, 0 and 13.
// Raw bytes go without a tag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

namespace tag {
constexpr uint8_t kNull = 0, kList = 1, kInt8 = 2, kInt16 = 3, kInt32 = 4, kString = 6, kIdent = 7, kFalse = 8,
                  kTrue = 9, kLString = 12, kNil = 13, kWString = 18, kInt64 = 19;
}

class ThvComponentWriter {
 public:
  void Integer(int64_t value);
  void String(const std::string& value);
  void Ident(const std::string& value);
  void Boolean(bool value);
  void WideString(const std::u16string& value);
  void ListBegin() { bytes_.push_back(tag::kList); }
  void ListEnd() { bytes_.push_back(tag::kNull); }
  void Raw(const void* data, size_t size);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads what ThvComponentWriter writes. Every read checks its tag and its length against the bytes
// left; anything else raises EhvDataDictionaryException 15498 "Incompatible stream".
class ThvComponentReader {
 public:
  ThvComponentReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Integer();
  int32_t Int32();  // an integer that must fit 32 bits
  std::string String();
  std::string Ident();
  bool Boolean();
  std::u16string WideString();
  void ListBegin();
  bool AtListEnd() const;  // the next tag ends a list
  void ListEnd();
  std::vector<uint8_t> Raw(size_t size);
  // Reads an identifier and requires it to be expected.
  void Expect(const std::string& expected);
  void ExpectInteger(int64_t expected);
  size_t Remaining() const { return size_ - position_; }
  size_t Position() const { return position_; }

  [[noreturn]] void Incompatible(const std::string& why) const;

 private:
  uint8_t Tag();
  const uint8_t* Take(size_t n);
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace halvo
