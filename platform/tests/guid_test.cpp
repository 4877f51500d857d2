/*
 * Checks that a GUID keeps its value across three forms: sixteen raw bytes, the Data1 to Data4
 * fields and the braced text. One fixed byte pattern ties the forms together, a table of near
 * misses pins down what the parser refuses, and fresh GUIDs go through text and bytes and back.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <set>

namespace halvo {
namespace {

TEST(Guid, TextFormPutsTheFirstThreeFieldsAsLittleEndianNumbers) {
  // Bytes 0 to 3 are 33 22 11 00 and read as 0x00112233, least significant byte first; the last
  // eight bytes appear in the text in memory order.
  const uint8_t bytes[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  TGuid guid = TGuid::FromBytes(bytes);
  EXPECT_EQ(guid.Data1, 0x00112233u);
  EXPECT_EQ(guid.Data2, 0x4455);
  EXPECT_EQ(guid.Data3, 0x6677);
  EXPECT_EQ(guid.ToString(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(guid.ToHexDigits(), "00112233445566778899AABBCCDDEEFF");
  auto back = guid.ToBytes();
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes));
}

TEST(Guid, ParsingAcceptsEitherCaseAndRefusesEverythingElse) {
  EXPECT_EQ(TGuid::Parse("{00112233-4455-6677-8899-aabbccddeeff}").ToString(),
            "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  const char* bad[] = {
      "",
      "00112233-4455-6677-8899-AABBCCDDEEFF",     // no braces
      "{00112233-4455-6677-8899-AABBCCDDEEF}",    // one digit short
      "{00112233-4455-6677-8899-AABBCCDDEEFF0}",  // one digit long
      "{00112233+4455-6677-8899-AABBCCDDEEFF}",   // wrong separator
      "{0011223G-4455-6677-8899-AABBCCDDEEFF}",   // not hex
      "{00112233-4455-6677-88 9-AABBCCDDEEFF}",
      "{00112233-4455-6677-8899-AABBCCDDEEFF)",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(TGuid::TryParse(text).has_value()) << text;
    EXPECT_THROW(TGuid::Parse(text), EGuidError) << text;
  }
}

TEST(Guid, CreatedGuidsAreVersion4AndRoundTripThroughText) {
  std::set<TGuid> seen;
  for (int i = 0; i < 64; ++i) {
    TGuid guid = TGuid::Create();
    // The version is the top four bits of Data3, and the variant is the top two bits of Data4[0],
    // which must be 10. In the text, character 0 is the brace and 9 and 14 are hyphens, so the
    // version digit stands at 15.
    EXPECT_EQ(guid.Data3 >> 12, 4);
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    std::string text = guid.ToString();
    EXPECT_EQ(text[15], '4');
    EXPECT_EQ(TGuid::Parse(text), guid);
    auto bytes = guid.ToBytes();
    EXPECT_EQ(TGuid::FromBytes(bytes.data()), guid);
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_FALSE(TGuid::Create().IsNull());
}

TEST(Guid, OrderIsByFieldValue) {
  TGuid a = TGuid::Parse("{00000001-0000-0000-0000-000000000000}");
  TGuid b = TGuid::Parse("{00000000-FFFF-0000-0000-000000000000}");
  TGuid c = TGuid::Parse("{00000001-0000-0000-0000-000000000001}");
  // Data1 decides before Data2, so 0 with FFFF sorts below 1 with 0.
  EXPECT_LT(b, a);
  EXPECT_LT(a, c);
  EXPECT_NE(a, c);
  EXPECT_TRUE(TGuid{}.IsNull());
}

}  // namespace
}  // namespace halvo
