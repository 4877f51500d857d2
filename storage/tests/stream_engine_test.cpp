/*
 * Checks how a table file keeps its dictionary and its named streams as byte streams in chains of
 * blocks. Each stream is written in a transaction, usually read back through a newly opened file,
 * and compared byte for byte or as a dictionary. The later tests rewrite streams to a shorter
 * length, delete them, and damage the chain on disk to see which code each kind of damage gives.
 * The buffer manager outlives the file objects, so a file's blocks are released from it before
 * that file is closed or replaced.
 */
#include "storage/stream_engine.h"

#include <gtest/gtest.h>

#include "storage/dictionary_format.h"
#include "storage/file_header_format.h"
#include "storage/table_dictionary.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;

class TableDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override { fs_.CreateFolder("/db"); }
  // A test may have given up its file already, in which case there is nothing left to release.
  void TearDown() override {
    if (file_) manager_.ReleaseFile(*file_);
  }

  void CreateTable(ThvDataDictionary& dictionary) {
    file_ = std::make_unique<ThvBaseFile>(&fs_, "/db/customer.hv1");
    CreateTableFile(*file_, manager_, dictionary);
  }
  // Opens the file under a name in other case, so it also depends on the file system ignoring
  // case. Dropping the buffers first makes later reads come from the disk.
  void Reopen() {
    manager_.ReleaseFile(*file_);
    file_->Close();
    file_ = std::make_unique<ThvBaseFile>(&fs_, "/db/CUSTOMER.HV1");
    file_->Open({TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
  }

  // Members are destroyed in reverse order, so the file goes before the manager and the file
  // system it uses.
  TFaultFileSystem fs_;
  ThvBufferManager manager_;
  std::unique_ptr<ThvBaseFile> file_;
};

TEST_F(TableDictionaryTest, ATableFileKeepsItsDictionary) {
  ThvDataDictionary dictionary;
  dictionary.AddField("Id", "", ThvFieldType::hvtAutoInc);
  dictionary.AddField("Name", "", ThvFieldType::hvtWideString, 30, 0, true);
  CreateTable(dictionary);
  Reopen();
  EXPECT_EQ(file_->StreamEngine(), "hv1xDefault");
  EXPECT_TRUE(ReadTableDictionary(*file_, manager_) == dictionary);
  // The "Stream" section comes first, and its first root is the DICT stream's first block.
  ThvBlockAccess access(*file_, manager_);
  auto header = access.Header(nullptr, false);
  uint32_t offset = header->Section("Stream", 8, true, false);
  // Section data is placed downwards from 4091, so the first section, 8 bytes long, starts at
  // 4083.
  EXPECT_EQ(offset, 4083u);
  uint32_t dict = GetU32(header->Data() + offset);
  ThvBlockHandle block = manager_.ReadBlock(*file_, dict, nullptr);
  EXPECT_EQ(BlockSignature(block.Data()), "HVSH");
  // A stream block has its tag at 20 and the length of the whole stream at 24. The number at 28
  // is, in this first block, the block's own.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.Data()) + 20, 4), "DICT");
  EXPECT_EQ(GetU32(block.Data() + 24), WriteDictionary(dictionary).size());
  EXPECT_EQ(GetU32(block.Data() + 28), dict);
}

TEST_F(TableDictionaryTest, LargeStreamsSpanBlocksAndShrinkBack) {
  ThvDataDictionary dictionary;
  // The descriptions alone come to 6000 characters, more than one 4096-byte block can take, so the
  // stream has to be chained.
  for (int i = 0; i < 300; ++i) dictionary.AddField("Field_" + std::to_string(i), std::string(20, 'd'), ThvFieldType::hvtInt32);
  CreateTable(dictionary);
  uint32_t grown = file_->CommittedBlocks();
  EXPECT_GT(grown, 4u);
  Reopen();
  EXPECT_TRUE(ReadTableDictionary(*file_, manager_) == dictionary);

  ThvBlockAccess access(*file_, manager_);
  ThvStreamEngine streams(access);
  {
    ThvBaseTransaction transaction(manager_, false);
    // The inner call turns an empty dictionary into bytes, and the engine's method of the same
    // name stores them over the long stream.
    streams.WriteDictionary(transaction, WriteDictionary(ThvDataDictionary{}));
    manager_.Commit(transaction, true);
  }
  // The blocks the shorter stream no longer needs were freed.
  ThvBlockHandle header = manager_.ReadBlock(*file_, 0, nullptr);
  // Freed blocks may be listed in the header or in a map block, so either one is accepted as
  // proof.
  EXPECT_EQ(GetU32(header.Data() + hdr::kFreeCount) > 0 || GetU32(header.Data() + hdr::kFreeHead) != kNoBlock, true);
  header.Release();
  std::vector<uint8_t> small = streams.ReadDictionary(nullptr);
  EXPECT_EQ(small, WriteDictionary(ThvDataDictionary{}));
}

TEST_F(TableDictionaryTest, NamedStreams) {
  ThvDataDictionary dictionary;
  dictionary.AddField("A", "", ThvFieldType::hvtInt32);
  CreateTable(dictionary);
  ThvBlockAccess access(*file_, manager_);
  ThvStreamEngine streams(access);
  // 10000 bytes are more than two whole blocks of 4096, so this stream takes at least three.
  std::vector<uint8_t> big(10000, 0x42);
  {
    ThvBaseTransaction transaction(manager_, false);
    streams.WriteNamed(transaction, "Layout", {1, 2, 3});
    streams.WriteNamed(transaction, "Big", big);
    streams.WriteNamed(transaction, "LAYOUT", {4, 5});  // the same stream, rewritten
    manager_.Commit(transaction, true);
  }
  Reopen();
  ThvBlockAccess again(*file_, manager_);
  ThvStreamEngine reopened(again);
  // Names come in the order of creation and keep their first spelling. Writing "LAYOUT" replaced
  // the content but neither renamed the stream nor added one.
  EXPECT_EQ(reopened.Names(nullptr), (std::vector<std::string>{"Layout", "Big"}));
  EXPECT_EQ(reopened.ReadNamed(nullptr, "layout"), (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(reopened.ReadNamed(nullptr, "big"), big);
  ThvBaseTransaction transaction(manager_, false);
  reopened.DeleteNamed(transaction, "Big");
  // The second delete runs before the commit and must already see the first, as must a read in the
  // same transaction.
  EXPECT_EQ(CodeOf([&] { reopened.DeleteNamed(transaction, "Big"); }), hverr::kObjectNotFound);
  EXPECT_EQ(CodeOf([&] { reopened.ReadNamed(&transaction, "Big"); }), hverr::kObjectNotFound);
  manager_.Commit(transaction, true);
  EXPECT_TRUE(ReadTableDictionary(*file_, manager_) == dictionary);
}

TEST_F(TableDictionaryTest, DamagedStreamChainsAreRefused) {
  ThvDataDictionary dictionary;
  for (int i = 0; i < 200; ++i) dictionary.AddField("F" + std::to_string(i), std::string(30, 'x'), ThvFieldType::hvtInt32);
  CreateTable(dictionary);
  uint32_t dict;
  {
    ThvBlockAccess access(*file_, manager_);
    auto header = access.Header(nullptr, false);
    dict = GetU32(header->Data() + header->Section("Stream", 8, true, false));
  }
  manager_.ReleaseFile(*file_);
  file_->Close();
  std::vector<uint8_t> good = fs_.Contents("/db/customer.hv1");
  // Writes the whole good image back before the damage, so each case has exactly one fault.
  auto poke = [&](int64_t offset, std::vector<uint8_t> bytes) {
    auto raw = fs_.Open("/db/customer.hv1", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
    raw->WriteAt(0, good.data(), static_cast<int64_t>(good.size()));
    raw->WriteAt(offset, bytes.data(), static_cast<int64_t>(bytes.size()));
  };
  struct Case {
    const char* name;
    int64_t offset;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // Within the first block the next block number is at 16, the tag at 20, the length at 24 and the
  // data from 32.
  const int64_t first = static_cast<int64_t>(dict) * 4096;
  // The bytes F0 00 00 00 give block 240, which the file does not have. All FF is the end mark, so
  // the chain stops before the stated length is reached. The length 7FFFFFFF is more than the
  // chain holds. Altered data leaves the chain whole, so that fault is found only when the
  // dictionary is decoded.
  const Case cases[] = {
      {"not a stream block", first, {'X', 'X', 'X', 'X'}, hverr::kNotStreamBlock},
      {"next beyond the file", first + 16, {0xF0, 0, 0, 0}, hverr::kBadBlockNumber},
      {"chain ends early", first + 16, {0xFF, 0xFF, 0xFF, 0xFF}, hverr::kCorruptFile},
      {"huge length", first + 24, {0xFF, 0xFF, 0xFF, 0x7F}, hverr::kCorruptFile},
      {"wrong tag", first + 20, {'U', 'S', 'E', 'R'}, hverr::kCorruptFile},
      {"dictionary bytes", first + 32, {0xEE}, hverr::kIncompatibleStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    poke(c.offset, c.bytes);
    file_ = std::make_unique<ThvBaseFile>(&fs_, "/db/customer.hv1");
    file_->Open({TFileAccess::faRead, TFileShare::fsDenyNone, false, false});
    std::string message;
    EXPECT_EQ(CodeOf([&] { ReadTableDictionary(*file_, manager_); }, &message), c.code) << message;
    manager_.ReleaseFile(*file_);
    // With the pointer empty, TearDown does not release the same file a second time.
    file_.reset();
  }
}

}  // namespace
}  // namespace halvo
