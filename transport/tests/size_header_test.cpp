#include "transport/size_header.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo {
namespace {

std::string Text(const std::array<uint8_t, kCheckedSizeHeaderLength>& header) {
  return std::string(header.begin(), header.end());
}

struct CheckedCase {
  uint32_t size;
  const char* header;
};

class CheckedSizeHeader : public ::testing::TestWithParam<CheckedCase> {};

TEST_P(CheckedSizeHeader, EncodesAndDecodes) {
  const CheckedCase& c = GetParam();
  EXPECT_EQ(Text(EncodeCheckedSizeHeader(c.size)), c.header);
  EXPECT_EQ(DecodeCheckedSizeHeader(reinterpret_cast<const uint8_t*>(c.header)), c.size);
}

// The first two are the framing of the inventory LIST request and its response.
INSTANTIATE_TEST_SUITE_P(Vectors, CheckedSizeHeader,
                         ::testing::Values(CheckedCase{101, "TOLVA X00000065 X1B\n\r"},
                                           CheckedCase{123, "TOLVA X0000007B X6D\n\r"},
                                           CheckedCase{0, "TOLVA X00000000 X18\n\r"},
                                           CheckedCase{0xFFFFFFFF, "TOLVA X" "FFFFFFFF X18\n\r"},
                                           CheckedCase{0x00ABCDEF, "TOLVA X00ABCDEF X1F\n\r"}));

TEST(CheckedSizeHeader, LowerCaseDigitsAreAccepted) {
  // The checksum covers the bytes as sent, so it is the XOR of the lower-case text.
  std::string header = "TOLVA X00abcdef ";
  uint8_t sum = 0;
  for (char c : header) sum ^= static_cast<uint8_t>(c);
  char digits[3];
  std::snprintf(digits, sizeof(digits), "%02x", sum);
  header += std::string("X") + digits + "\n\r";
  EXPECT_EQ(DecodeCheckedSizeHeader(reinterpret_cast<const uint8_t*>(header.data())), 0x00ABCDEFu);
}

class BadCheckedSizeHeader : public ::testing::TestWithParam<const char*> {};

TEST_P(BadCheckedSizeHeader, IsInvalidData) {
  try {
    DecodeCheckedSizeHeader(reinterpret_cast<const uint8_t*>(GetParam()));
    FAIL() << "accepted " << GetParam();
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), kInvalidSizeHeader);
    EXPECT_STREQ(e.what(), "Invalid data");
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, BadCheckedSizeHeader,
                         ::testing::Values("TOLVA X00000065 X1C\n\r",   // checksum off by one
                                           "TOLVA X0000006G X1B\n\r",   // not a digit in the size
                                           "TOLVA Y00000065 X1B\n\r",   // size group without its X
                                           "TOLVA X00000065 Y1B\n\r",   // checksum group without its X
                                           "TOLVA X00000065 X1Z\n\r",   // not a digit in the checksum
                                           "TOLVB X00000065 X1B\n\r",   // a changed byte the sum covers
                                           "TOLVA X 0000065 X1B\n\r"));  // a space among the digits

TEST(PlainSizeHeader, IsLittleEndian) {
  const auto header = EncodePlainSizeHeader(0x01020304);
  EXPECT_EQ(header[0], 0x04);
  EXPECT_EQ(header[3], 0x01);
  EXPECT_EQ(DecodePlainSizeHeader(header.data()), 0x01020304);
  const uint8_t minusOne[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(DecodePlainSizeHeader(minusOne), -1);
}

}  // namespace
}  // namespace halvo
