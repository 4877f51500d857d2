/*
 * Checks that a stream over a file keeps its position through reads, writes, seeks and size
 * changes, and that it can copy from another stream. The in-memory file system stands underneath,
 * so the resulting bytes are compared directly.
 */
#include "platform/file_stream.h"

#include <gtest/gtest.h>

#include "platform/fault_file_system.h"

namespace halvo {
namespace {

TEST(FileStream, ReadsWritesAndSeeksLikeAStream) {
  TFaultFileSystem fs;
  TFileStream stream(fs, "/s.bin", {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, false});
  stream.WriteBuffer("hello world", 11);
  EXPECT_EQ(stream.Position(), 11);
  EXPECT_EQ(stream.Size(), 11);
  EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soEnd), 6);
  char buf[16] = {};
  EXPECT_EQ(stream.Read(buf, 16), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(stream.Read(buf, 16), 0);
  stream.SetPosition(2);
  // Nine bytes remain after position 2, one too few for ReadBuffer, which must deliver all or
  // throw.
  EXPECT_THROW(stream.ReadBuffer(buf, 10), EReadError);
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  stream.SetSize(4);
  EXPECT_EQ(stream.Position(), 4);
  // Moves to 6, past the end at 4; the write then fills bytes 4 and 5 with zeros.
  stream.Seek(2, TSeekOrigin::soCurrent);
  stream.WriteBuffer("!", 1);
  std::vector<uint8_t> bytes = fs.Contents("/s.bin");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("hell\0\0!", 7));
}

TEST(FileStream, CopiesFromAMemoryStream) {
  TFaultFileSystem fs;
  TMemoryStream source(std::vector<uint8_t>(200000, 7));
  TFileStream stream(fs, "/c.bin", {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, false});
  // A count of 0 copies the whole source.
  EXPECT_EQ(stream.CopyFrom(source, 0), 200000);
  EXPECT_EQ(fs.Contents("/c.bin"), source.Bytes());
}

}  // namespace
}  // namespace halvo
