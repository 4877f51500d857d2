/*
 * Checks the table file format down to single bytes: the header block, its named sections, the
 * lists of freed blocks, child headers for nested owners, and the older 1.x header. Most tests
 * change the file through transactions on the fixture's table and then compare the bytes on disk
 * or in the buffers with offsets worked out by hand. The others write damage straight into the
 * closed file and expect an exact error code on opening or first use. A file has to be reopened
 * after such a change, or reads could be answered from buffers. Header objects are let go before
 * the transaction they belong to is committed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "storage/block_format.h"
#include "storage/file_header_format.h"
#include "storage/header_access_generations.h"
#include "storage/section_directory.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using testing_support::Factory2x;
using testing_support::TableFixture;

// Block 0 of a new 4096-byte table, written by hand from the header layout.
std::vector<uint8_t> ExpectedNewBlock0() {
  // The whole block is compared with this one, so the bytes left at zero are expectations too.
  // Numbers are stored lowest byte first: FC 0F is 0x0FFC, or 4092.
  std::vector<uint8_t> b(4096, 0);
  std::memcpy(b.data(), "HV!2", 4);
  // 4: block 0, 8: LSN 0, 16: size index 0, 17: no encryption area
  b[20] = 0xFC, b[21] = 0x0F;                              // usable size 4092
  b[24] = b[25] = b[26] = b[27] = 0xFF;                    // no free block map
  b[32] = 1;                                               // one block
  b[36] = 0x20, b[37] = 0x4E;                              // version 20000
  b[72] = 11;
  std::memcpy(b.data() + 73, "hv1xDefault", 11);           // stream engine name
  // The data of sections grows down from this mark, while the directory of their names grows up
  // from 258. The mark itself stays at 4091 when sections are added.
  b[256] = 0xFB, b[257] = 0x0F;                            // sections start below 4091
  return b;
}

TEST_F(TableFixture, NewFileHasTheDocumentedBlock0) {
  EXPECT_EQ(Disk(), ExpectedNewBlock0());
  EXPECT_EQ(file_->UsableSize(), 4092u);
  EXPECT_EQ(file_->CommittedBlocks(), 1u);
}

TEST_F(TableFixture, SectionsAreAddedToTheDirectoryAsDocumented) {
  ThvBaseTransaction transaction(*manager_, false);
  auto header = access_->Header(&transaction, false);
  // Each section is placed directly below the one before: 4091 - 8 = 4083, then 4083 - 20 = 4063.
  EXPECT_EQ(header->Section("Stream", 8, false, true), 4083u);
  EXPECT_EQ(header->Section("Record", 20, false, true), 4063u);
  EXPECT_EQ(header->Section("STREAM", 8, true, false), 4083u);  // names ignore case
  header.reset();
  manager_->Commit(transaction, true);

  std::vector<uint8_t> expected = ExpectedNewBlock0();
  // An entry is the length of the name, the name, and the data offset in two bytes. F3 0F is 4083
  // and DF 0F is 4063. The zero after the last entry ends the directory.
  const uint8_t directory[] = {6, 'S', 't', 'r', 'e', 'a', 'm', 0xF3, 0x0F,
                               6, 'R', 'e', 'c', 'o', 'r', 'd', 0xDF, 0x0F, 0};
  std::memcpy(expected.data() + 258, directory, sizeof directory);
  PutU64(expected.data() + 8, transaction.Lsn());  // the commit stamps the header with its LSN
  std::vector<uint8_t> disk = Disk();
  // A 1-block file with an initial size of 4 grows to max(3, 4) + 1 blocks before the first write.
  EXPECT_EQ(disk.size(), 5u * 4096);
  EXPECT_EQ(std::vector<uint8_t>(disk.begin(), disk.begin() + 4096), expected);
}

TEST_F(TableFixture, SectionRulesGiveTheirCodes) {
  ThvBaseTransaction transaction(*manager_, false);
  auto header = access_->Header(&transaction, true);
  // The last argument lets a missing section be made. When it is set, the one before it decides
  // whether an existing section is accepted or refused as a duplicate. An existing section must
  // also have the size asked for, whatever the flags.
  header->Section("AutoInc", 4, false, true);
  EXPECT_EQ(CodeOf([&] { header->Section("AutoInc", 8, true, true); }), hverr::kCorruptHeader);
  EXPECT_EQ(CodeOf([&] { header->Section("autoinc", 4, false, true); }), hverr::kNameNotUnique);
  EXPECT_EQ(CodeOf([&] { header->Section("Blob", 4, true, false); }), hverr::kObjectNotFound);
  EXPECT_EQ(header->Section("AutoInc", 4, true, true), 4087u);
  // 4091 - 258 bytes are free; a section must leave room for its entry and a new end byte.
  std::string message;
  // Data starts at 4087, the directory ends after its end byte at 268: a section of s bytes named n
  // needs s + n + 3 of the 3818 between them.
  EXPECT_EQ(CodeOf([&] { header->Section("Huge", 3812, false, true); }, &message), hverr::kInsufficientMemory);
  EXPECT_NE(message.find("File header is full"), std::string::npos);
  // 3811 + 4 + 3 is exactly 3818, so this section takes the last free byte. The 3812 bytes asked
  // for above were one too many.
  EXPECT_EQ(header->Section("Fits", 3811, false, true), 4087u - 3811);
  // Even a section without data needs its directory entry, and there is no room left for that.
  EXPECT_EQ(CodeOf([&] { header->Section("x", 0, false, true); }), hverr::kInsufficientMemory);
  header.reset();
  manager_->RollbackAll(transaction);
}

struct BadHeaderCase {
  const char* name;
  size_t offset;
  std::vector<uint8_t> bytes;
  int32_t code;
};

TEST_F(TableFixture, DamagedHeadersAreRefusedWithTheirCodes) {
  // Several values sit just past a limit: the free list has 20 places and is given 21, usable size
  // 4093 is one over 4092, and section top 0x0FFF is 4095 where 4091 is the start. The size index
  // may be 0 to 4. Block 9 cannot be a free map in a file of one block. Engine names are stored
  // with their length first, as in 3 and "AES".
  const BadHeaderCase cases[] = {
      {"wrong signature", 0, {'X', 'Y', 'Z', '!'}, hverr::kCannotOpenFile},
      {"block number", 4, {1}, hverr::kCannotOpenFile},
      {"block size index", 16, {7}, hverr::kCannotOpenFile},
      {"usable size beyond the block", 20, {0xFD, 0x0F}, hverr::kCannotOpenFile},
      {"free list count", 28, {21}, hverr::kCannotOpenFile},
      {"no blocks", 32, {0}, hverr::kCannotOpenFile},
      {"free map outside", 24, {9, 0, 0, 0}, hverr::kCannotOpenFile},
      {"engine name length", 72, {40}, hverr::kCannotOpenFile},
      {"section top", 256, {0xFF, 0x0F}, hverr::kCannotOpenFile},
      {"newer version", 36, {0x63, 0x51}, hverr::kNewerVersion},  // 20835
      {"an encryption engine", 40, {3, 'A', 'E', 'S'}, hverr::kUnknownEngine},
  };
  CloseTable();
  std::vector<uint8_t> good = fs_.Contents(kPath);
  for (const BadHeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The good bytes go back first, so that the damage of one case does not reach the next.
    Poke(0, good);
    Poke(static_cast<int64_t>(c.offset), c.bytes);
    ThvBaseFile file(&fs_, kPath);
    std::string message;
    EXPECT_EQ(CodeOf([&] { file.Open({TFileAccess::faReadWrite, TFileShare::fsExclusive, false, false}); }, &message),
              c.code);
    EXPECT_NE(message.find(kPath), std::string::npos) << message;
    // A failed open must leave the object closed and not half open.
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST_F(TableFixture, VersionLimitIsTheEngineVersion) {
  CloseTable();
  // 20706 is the highest version that opens and 20707 the first that does not. A much lower number
  // under the same signature is accepted.
  for (auto [version, opens] : {std::pair<uint32_t, bool>{20706, true}, {20707, false}, {10000, true}}) {
    std::vector<uint8_t> v(4);
    PutU32(v.data(), version);
    Poke(36, v);
    ThvBaseFile file(&fs_, kPath);
    std::string message;
    int32_t code = CodeOf([&] { file.Open({TFileAccess::faRead, TFileShare::fsDenyNone, false, false}); }, &message);
    EXPECT_EQ(code, opens ? 0 : hverr::kNewerVersion) << version;
    if (!opens) {
      // The message shows the number as a main version and four digits, 20707 as 2.0707.
      EXPECT_NE(message.find("version 2.0707 of HalvoDB"), std::string::npos) << message;
    }
  }
}

TEST_F(TableFixture, TruncatedOrEmptyFilesAreNotTables) {
  CloseTable();
  // The longest of these is one byte short of the smallest block, so none of them holds a complete
  // header.
  for (size_t length : {0, 3, 100, 4095}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> bytes = fs_.Contents(kPath);
    auto raw = fs_.Open(kPath, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
    raw->SetSize(static_cast<int64_t>(length));
    // The raw handle is closed before the file is opened as a table.
    raw.reset();
    ThvBaseFile file(&fs_, kPath);
    EXPECT_EQ(CodeOf([&] { file.Open({TFileAccess::faRead, TFileShare::fsDenyNone, false, false}); }),
              hverr::kCannotOpenFile);
    Poke(0, bytes);
  }
  // A file that cannot be reached has a code of its own, apart from that of a file which opens but
  // is not a table.
  ThvBaseFile missing(&fs_, "/db/none.hv1");
  std::string message;
  EXPECT_EQ(CodeOf([&] { missing.Open({TFileAccess::faRead, TFileShare::fsDenyNone, false, false}); }, &message),
            hverr::kCannotAccessFile);
  EXPECT_NE(message.find("INTERNAL: File could not be opened [/db/none.hv1, error 2"), std::string::npos) << message;
  // The next operation on the failed file names the same failure.
  EXPECT_EQ(CodeOf([&] { missing.Sync(); }), hverr::kCannotAccessFile);
}

TEST_F(TableFixture, NoRegisteredFactoriesIsItsOwnError) {
  CloseTable();
  // The registry is passed to Open in place of the global one, so the outcome does not depend on
  // what has been registered elsewhere.
  ThvHeaderFactoryRegistry empty;
  ThvBaseFile file(&fs_, kPath);
  EXPECT_EQ(CodeOf([&] { file.Open({TFileAccess::faRead, TFileShare::fsDenyNone, false, false}, empty); }),
            hverr::kNoHeaderFactories);
  ThvHeaderFactoryRegistry registry;
  registry.Register(Make2xHeaderFactory());
  EXPECT_EQ(CodeOf([&] { registry.Register(Make2xHeaderFactory()); }), hverr::kNameNotUnique);
}

TEST_F(TableFixture, ABlockWithAnotherNumberIsRefusedOnRead) {
  std::vector<uint32_t> blocks = Allocate(2);
  // Drops the buffered blocks. Without this the read below could be answered from memory and miss
  // the change on disk.
  Reopen();
  std::vector<uint8_t> wrong(4);
  PutU32(wrong.data(), 7);
  // Each block carries its own number at offset 4, and a read compares it with the number asked
  // for.
  Poke(static_cast<int64_t>(blocks[1]) * 4096 + 4, wrong);
  std::string message;
  EXPECT_EQ(CodeOf([&] { manager_->ReadBlock(*file_, blocks[1], nullptr); }, &message), hverr::kCorruptFile);
  EXPECT_NE(message.find("Block 2 is identified as block 7 in the block header in file \"/db/t.hv1\""),
            std::string::npos)
      << message;
  // A number past the end of the file is a different error, since there is no block to compare.
  EXPECT_EQ(CodeOf([&] { manager_->ReadBlock(*file_, 99, nullptr); }), hverr::kBadBlockNumber);
}

TEST_F(TableFixture, OwnerIdsAreVerified) {
  std::vector<uint32_t> blocks = Allocate(3);
  Reopen();
  // The owner is kept in the last four bytes of a block, which is why 4092 of the 4096 bytes are
  // usable.
  auto owner = [&](uint32_t block, int32_t id) {
    std::vector<uint8_t> bytes(4);
    PutI32(bytes.data(), id);
    Poke(static_cast<int64_t>(block) * 4096 + 4092, bytes);
  };
  // The IDs reserved for map and overflow blocks are valid only with the matching signature, and
  // these blocks are signed "TEST". A negative ID that is not reserved is refused in itself.
  owner(blocks[0], kFreeBlockMapOwner);
  owner(blocks[1], kChildHeaderOverflowOwner);
  owner(blocks[2], -5);
  std::string message;
  EXPECT_EQ(CodeOf([&] { manager_->ReadBlock(*file_, blocks[0], nullptr); }, &message), hverr::kCorruptFile);
  EXPECT_NE(message.find("has the BlockOwnerID of the free block map but has a signature of \"TEST\""),
            std::string::npos)
      << message;
  EXPECT_EQ(CodeOf([&] { manager_->ReadBlock(*file_, blocks[1], nullptr); }, &message), hverr::kCorruptFile);
  EXPECT_NE(message.find("child header overflow block"), std::string::npos) << message;
  EXPECT_EQ(CodeOf([&] { manager_->ReadBlock(*file_, blocks[2], nullptr); }, &message), hverr::kCorruptFile);
  EXPECT_NE(message.find("but found -5"), std::string::npos) << message;
  // Reading through a nested access adds a check that the block belongs to that owner.
  ThvBlockAccess nested(*file_, *manager_, 12, access_.get());
  // Block 0 of the vector was read before, with an error. That the message below reports 11 shows
  // the refused block was not kept in the buffers.
  owner(blocks[0], 11);
  EXPECT_EQ(CodeOf([&] { nested.Read(blocks[0], nullptr); }, &message), hverr::kCorruptFile);
  EXPECT_NE(message.find("Expected BlockOwnerID 12 but found 11"), std::string::npos) << message;
}

TEST_F(TableFixture, FreeListSpillsIntoAnExistingMapBlockAndRefillsFromIt) {
  // A first spill creates the map block; 15 of the next frees fill the header again.
  std::vector<uint32_t> blocks = Allocate(60);
  Free(std::vector<uint32_t>(blocks.begin(), blocks.begin() + 21));  // 20 in the list, then a map
  EXPECT_EQ(HeaderU32(hdr::kFreeCount), 5u);
  uint32_t map = HeaderU32(hdr::kFreeHead);
  EXPECT_EQ(map, blocks[20]);
  // Five entries stayed in the header after the spill, so these 15 fill its 20 places exactly.
  Free(std::vector<uint32_t>(blocks.begin() + 21, blocks.begin() + 36));
  ASSERT_EQ(HeaderU32(hdr::kFreeCount), 20u);
  Free({blocks[36]});  // the map has room: 15 move there, 5 stay, plus the freed block
  EXPECT_EQ(HeaderU32(hdr::kFreeCount), 6u);
  EXPECT_EQ(HeaderU32(hdr::kFreeHead), map);
  {
    ThvBlockHandle m = manager_->ReadBlock(*file_, map, nullptr);
    EXPECT_EQ(BlockSignature(m.Data()), "FBMH");
    EXPECT_EQ(GetU32(m.Data() + hdr::fbm::kCount), 30u);
    // The entries start after 28 bytes and take four bytes each, which gives 4064 / 4 = 1016
    // places.
    EXPECT_EQ(GetU32(m.Data() + hdr::fbm::kCapacity), (4092u - 28) / 4);
    EXPECT_EQ(GetI32(m.Data() + 4092), kFreeBlockMapOwner);
  }
  // Takes all six entries of the header's list and leaves the map untouched, so that the next
  // allocation has to refill.
  std::vector<uint32_t> again = Allocate(6);
  EXPECT_EQ(again.front(), blocks[36]);  // last in, first out
  EXPECT_EQ(HeaderU32(hdr::kFreeCount), 0u);
  Allocate(1);  // the seventh refills 15 from the map, which keeps 15, and takes one of them
  EXPECT_EQ(HeaderU32(hdr::kFreeCount), 14u);
  // At this point 14 blocks are in the list and 15 in the map. With the map block itself that
  // makes 30, so the next call uses up everything free without growing the file.
  uint32_t count_before = HeaderU32(hdr::kBlockCount);
  Allocate(30);  // 14 from the list, the emptied map block after its last 15 refill the list, those 15
  EXPECT_EQ(HeaderU32(hdr::kFreeHead), kNoBlock);
  EXPECT_EQ(HeaderU32(hdr::kBlockCount), count_before);
  // Blocks are numbered from 0, so the old block count is the number of the first block added at
  // the end.
  EXPECT_EQ(Allocate(1).front(), count_before);  // nothing free: the file grows
}

TEST_F(TableFixture, AFullListWithoutAMapTurnsTheFreedBlockIntoTheMap) {
  std::vector<uint32_t> blocks = Allocate(21);
  Free(std::vector<uint32_t>(blocks.begin(), blocks.begin() + 20));
  Free({blocks[20]});
  EXPECT_EQ(HeaderU32(hdr::kFreeCount), 5u);
  EXPECT_EQ(HeaderU32(hdr::kFreeHead), blocks[20]);
  ThvBlockHandle map = manager_->ReadBlock(*file_, blocks[20], nullptr);
  EXPECT_EQ(GetU32(map.Data() + hdr::fbm::kCount), 15u);
  EXPECT_EQ(GetU32(map.Data() + hdr::fbm::kNext), kNoBlock);
  // The block that became the map must not be listed as free too, or it could be handed out while
  // it still holds entries.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_NE(HeaderU32(hdr::kFreeList + 4 * i), blocks[20]);
  // The handle is given back before Reopen closes the file it belongs to.
  map.Release();
  Reopen();  // and it all survives on disk
  EXPECT_EQ(HeaderU32(hdr::kFreeCount), 5u);
  EXPECT_EQ(BlockSignature(manager_->ReadBlock(*file_, blocks[20], nullptr).Data()), "FBMH");
  // A freed block that is not a map is marked with its own signature on disk.
  EXPECT_EQ(BlockSignature(manager_->ReadBlock(*file_, blocks[0], nullptr).Data()), "DEAD");
  // Empties the five places left in the header, so that the next request has to go to the map.
  Allocate(5);
  // The sixth allocation refills 15 from the map, which is then empty and is itself handed out.
  EXPECT_EQ(Allocate(1).front(), blocks[20]);
  // All 15 refilled entries are still there, because the request was met with the map block and
  // not from the list.
  EXPECT_EQ(HeaderU32(hdr::kFreeCount), 15u);
  EXPECT_EQ(HeaderU32(hdr::kFreeHead), kNoBlock);
}

TEST_F(TableFixture, AllocationStopsAtTheMaximumNumberOfBlocks) {
  // The limit counts the header, so block 0 and three more fill the file.
  file_->SetMaxBlocks(4);
  Allocate(3);
  std::string message;
  EXPECT_EQ(CodeOf([&] { Allocate(1); }, &message), hverr::kTableFull);
  EXPECT_NE(message.find("Table is full."), std::string::npos);
  // The table is full here as well, yet the code is that of a failed write: a header taken without
  // write access is refused before the limit matters.
  ThvBaseTransaction reader(*manager_, false);
  EXPECT_EQ(CodeOf([&] { access_->Header(&reader, false)->AllocateBlock(); }), hverr::kWriteFailure);
}

TEST_F(TableFixture, NestedOwnersGetChildHeadersAndOverflowBlocks) {
  constexpr int kOwners = 40;
  {
    ThvBaseTransaction transaction(*manager_, false);
    // Owners arrive out of order so the section and the overflow chain must both keep sorted.
    for (int i = 0; i < kOwners; ++i) {
      // 17 and 40 have no common factor, so each owner from 1 to 40 comes exactly once, in the
      // order 1, 18, 35, 12 and so on.
      int32_t owner = 1 + (i * 17) % kOwners;
      ThvBlockAccess nested(*file_, *manager_, owner, access_.get());
      auto header = nested.Header(&transaction, true);
      uint32_t offset = header->Section("Record", 20, true, true);
      // A value that depends on the owner shows later whether each one gets its own child header
      // back and not a neighbour's.
      PutI32(header->MutableData() + offset, owner * 100);
      ThvBlockHandle block = header->AllocateBlock();
      EXPECT_EQ(GetI32(block.Data() + 4092), owner);
    }
    manager_->Commit(transaction, true);
  }
  Reopen();
  ThvBaseTransaction transaction(*manager_, false);
  for (int32_t owner = 1; owner <= kOwners; ++owner) {
    SCOPED_TRACE(owner);
    ThvBlockAccess nested(*file_, *manager_, owner, access_.get());
    auto header = nested.Header(&transaction, false);
    // Both flags are off, so a section that is missing would give an error and not be made anew.
    uint32_t offset = header->Section("Record", 20, false, false);
    EXPECT_EQ(GetI32(header->Data() + offset), owner * 100);
  }
  auto main = access_->Header(&transaction, false);
  // Of the 253 bytes, the last is the count and the four before it hold the overflow block. The
  // 248 that remain are 31 entries of 8 bytes.
  uint32_t sub = main->Section("SubHeaders", 253, true, false);
  EXPECT_EQ(main->Data()[sub + 252], 31);
  uint32_t overflow = GetU32(main->Data() + sub + 248);
  // Zero means no overflow block. The test stops here in that case, since the reads below need
  // one.
  ASSERT_NE(overflow, 0u);
  ThvBlockHandle o = manager_->ReadBlock(*file_, overflow, nullptr);
  EXPECT_EQ(BlockSignature(o.Data()), "CHOF");
  // Nine of the 40 owners are left for the overflow block. Its count is at 22 and its entries
  // start at 24.
  EXPECT_EQ(GetU16(o.Data() + 22), kOwners - 31);
  EXPECT_EQ(GetI32(o.Data() + 24), 32);  // the overflow holds the largest IDs, in order
  // Without a write transaction an unknown owner cannot get a child header.
  ThvBlockAccess unknown(*file_, *manager_, 77, access_.get());
  // Owner 77 was never given a child header, and asking without write access must not make one.
  EXPECT_EQ(CodeOf([&] { unknown.Header(&transaction, false); }), hverr::kCorruptHeader);
}

TEST_F(TableFixture, ADirectoryThatOverlapsItselfIsCorrupt) {
  {
    ThvBaseTransaction transaction(*manager_, false);
    // The entry starts at 258 with the length 6 and the name, so its two-byte offset is at 265.
    // The cases below overwrite these places.
    access_->Header(&transaction, true)->Section("Stream", 8, false, true);
    manager_->Commit(transaction, true);
  }
  struct Case {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // The offset FF 0F is 4095, above the section top of 4091, and 02 01 is 258, the start of the
  // directory itself. In the last case a second entry takes bytes 267 to 270 and gives its data
  // offset as 268, which lies inside that same entry.
  const Case cases[] = {
      {"name runs into the data", 258, {250}},
      {"offset above the top", 265, {0xFF, 0x0F}},
      {"data below the directory", 265, {0x02, 0x01}},
      {"no end byte", 258, {6, 'S', 't', 'r', 'e', 'a', 'm', 0xF3, 0x0F, 1, 'x', 0x0C, 0x01}},
  };
  CloseTable();
  std::vector<uint8_t> good = fs_.Contents(kPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Poke(0, good);
    Poke(static_cast<int64_t>(c.offset), c.bytes);
    // Opening still succeeds, since the entries are not checked until a section is looked up.
    Reopen();
    ThvBaseTransaction transaction(*manager_, false);
    EXPECT_EQ(CodeOf([&] { access_->Header(&transaction, false)->Section("Stream", 8, true, false); }),
              hverr::kCorruptHeader);
    CloseTable();
  }
  Poke(0, good);
}

TEST_F(TableFixture, AReadOnlyFileOpensForReading) {
  CloseTable();
  fs_.SetReadOnly(kPath, true);
  ThvBaseFile file(&fs_, kPath);
  // Asking for write access to a read-only file is no error here. The file opens for reading, and
  // the refusal comes with the first attempt to write a block.
  file.Open({TFileAccess::faReadWrite, TFileShare::fsExclusive, false, false});
  EXPECT_FALSE(file.Writable());
  ThvBaseTransaction transaction(*manager_, false);
  EXPECT_EQ(CodeOf([&] { manager_->WriteBlock(file, 0, &transaction); }), hverr::kWriteFailure);
  manager_->ReleaseFile(file);
}

// A 1.x file, made by hand: fixed sections and a chain of freed blocks.
TEST(Header1x, FixedSectionsAndTheFreedChain) {
  TFaultFileSystem fs;
  fs.CreateFolder("/db");
  // Three blocks: the header, a block in use and a freed one.
  std::vector<uint8_t> bytes(3 * 4096, 0);
  std::memcpy(bytes.data(), "HV!1", 4);
  // In this format blocks have no owner at their end, so the full 4096 bytes are usable.
  PutU32(bytes.data() + 20, 4096);
  PutU32(bytes.data() + 24, 2);  // freed chain: block 2, then none
  PutU32(bytes.data() + 28, 1);
  PutU32(bytes.data() + 32, 3);
  PutU32(bytes.data() + 36, 10500);
  std::memcpy(bytes.data() + 2 * 4096, "DEAD", 4);
  PutU32(bytes.data() + 2 * 4096 + 4, 2);
  // A freed block keeps the number of the next one at 16. The header holds the first at 24 and how
  // many there are at 28.
  PutU32(bytes.data() + 2 * 4096 + 16, kNoBlock);
  // Block 1 is freed later in the test, and a block needs its right number to be accepted when it
  // is read.
  PutU32(bytes.data() + 4096 + 4, 1);
  fs.Open("/db/old.hv1", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false})
      ->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  ThvBufferManager manager;
  ThvBaseFile file(&fs, "/db/old.hv1");
  file.Open({TFileAccess::faReadWrite, TFileShare::fsExclusive, false, false});
  EXPECT_EQ(file.UsableSize(), 4096u);
  {
    ThvBlockAccess access(file, manager);
    ThvBaseTransaction transaction(manager, false);
    auto header = access.Header(&transaction, true);
    // Sections of a 1.x header have fixed places and need no directory. Names ignore case here
    // too.
    EXPECT_EQ(header->Section("Record", 20, true, false), 1024u);
    EXPECT_EQ(header->Section("indices", 4, true, false), 1536u);
    std::string message;
    // A name without a fixed place is refused, even though the call allows the section to be made.
    EXPECT_EQ(CodeOf([&] { header->Section("SubHeaders", 253, true, true); }, &message), hverr::kNotSupported);
    EXPECT_NE(message.find("Custom HeaderSections are not supported in a v1 header"), std::string::npos);
    EXPECT_EQ(header->AllocateBlock().Number(), 2u);  // from the freed chain
    // The only block of the chain is taken, so the head gets the end mark that stood in that
    // block.
    EXPECT_EQ(GetU32(header->Data() + 24), kNoBlock);
    EXPECT_EQ(header->AllocateBlock().Number(), 3u);  // appended
    header->FreeBlock(1);
    // The freed block becomes the new head, and its own link takes over the old head, here the end
    // mark.
    EXPECT_EQ(GetU32(header->Data() + 24), 1u);
    EXPECT_EQ(GetU32(header->Data() + 28), 1u);
    header.reset();
    manager.Commit(transaction, true);
  }
  manager.ReleaseFile(file);
  std::vector<uint8_t> disk = fs.Contents("/db/old.hv1");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(disk.data()) + 4096, 4), "DEAD");
  EXPECT_EQ(GetU32(disk.data() + 4096 + 16), kNoBlock);  // linked in front of the empty chain
  // Files in the 1.x format can be opened and changed, but new ones cannot be made.
  ThvBaseFile fresh(&fs, "/db/new.hv1");
  EXPECT_EQ(CodeOf([&] { fresh.Create(*ThvHeaderFactoryRegistry::Global().Find("HV!1"), 0, "", ""); }),
            hverr::kNotSupported);
}

TEST(BlockSize, OnlyTheFiveSizesAreValid) {
  // The sizes are 4096 doubled up to four times, so the last index, 4, stands for 65536.
  for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(BlockSizeIndexOf(4096 << i), i);
  // The bad values cover zero, half the smallest size, one byte over it and twice the largest.
  for (int64_t bad : {0, 2048, 4097, 131072}) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { BlockSizeIndexOf(bad); }, &message), hverr::kInvalidDescriptor);
    EXPECT_NE(message.find(std::to_string(bad) + " is not a valid BlockSize"), std::string::npos);
  }
}

}  // namespace
}  // namespace halvo
