// Builds expected wire bytes by hand in tests: little-endian integers, length-prefixed strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::test {

class Bytes {
 public:
  // Appends the lowest byte first, so 258 becomes 02 01 00 00. The cast to unsigned makes -1 come
  // out as four FF bytes.
  Bytes& Int(int32_t v) {
    for (int i = 0; i < 4; ++i) data_.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Bytes& Byte(uint8_t b) {
    data_.push_back(b);
    return *this;
  }
  Bytes& Raw(std::string_view s) {
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
  }
  // The length counts bytes and no terminator follows: "ab" becomes 02 00 00 00 61 62.
  Bytes& Str(std::string_view s) { return Int(static_cast<int32_t>(s.size())).Raw(s); }
  Bytes& Append(const Bytes& other) {
    data_.insert(data_.end(), other.data_.begin(), other.data_.end());
    return *this;
  }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

}  // namespace halvo::test
