/*
 * Covers how a memory stream treats its position and size at the edges. Read returns what is left,
 * while ReadBuffer insists on the full count. A position may lie past the end, and the data grows
 * once something is written there.
 */
#include "platform/stream.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

TEST(MemoryStream, ReadPastTheEndReturnsWhatIsThere) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "bc");
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetPosition(1);
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
}

TEST(MemoryStream, SeekBeyondTheSizeThenWriteFillsWithZeros) {
  TMemoryStream s;
  s.WriteBuffer("ab", 2);
  EXPECT_EQ(s.Seek(5, TSeekOrigin::soBeginning), 5);
  EXPECT_EQ(s.Size(), 2);
  EXPECT_EQ(s.Remaining(), 0);
  char buf[1];
  EXPECT_EQ(s.Read(buf, 1), 0);
  s.WriteBuffer("z", 1);
  // Positions 2 to 4 are the filled gap; the explicit length 6 keeps the literal from ending at
  // the first zero.
  EXPECT_EQ(s.ToString(), std::string("ab\0\0\0z", 6));
}

TEST(MemoryStream, NegativePositionIsRefused) {
  TMemoryStream s;
  s.WriteBuffer("ab", 2);
  // 2 - 3 would be -1, and the refused seek leaves the position at 2.
  EXPECT_THROW(s.Seek(-3, TSeekOrigin::soCurrent), EStreamError);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soEnd), 1);
}

TEST(MemoryStream, SetSizeKeepsPositionWithinTheData) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  s.SetSize(3);
  // Writing left the position at 6, so shrinking to 3 has to pull it back.
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.ToString(), "abc");
  s.SetSize(5);
  EXPECT_EQ(s.ToString(), std::string("abc\0\0", 5));
}

TEST(MemoryStream, CopyFromWholeSourceOrPart) {
  TMemoryStream src(std::vector<uint8_t>{'1', '2', '3', '4'});
  src.SetPosition(3);
  TMemoryStream all;
  EXPECT_EQ(all.CopyFrom(src, 0), 4);  // 0: the whole source from its start
  EXPECT_EQ(all.ToString(), "1234");

  src.SetPosition(1);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(src, 2), 2);
  EXPECT_EQ(part.ToString(), "23");
  // The last copy left src at 3, so one byte remains of the five asked for.
  EXPECT_THROW(part.CopyFrom(src, 5), EReadError);
}

}  // namespace
}  // namespace halvo
