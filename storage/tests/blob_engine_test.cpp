/*
 * Exercises the segmented BLOB engine from its smallest roots up to deep trees, mostly against a
 * model: a byte vector that gets the same writes and truncations and must equal what is read back.
 * A root starts empty and turns short, whole or tree as the data grows, and goes back when it is
 * truncated, under an unchanged BLOB number. Several tests also run the heap check, so that lost
 * items show up even when the bytes read are right. Damage is made by writing into a root item
 * directly. The last test needs no fixture and covers how descriptors choose an engine.
 */
#include "storage/blob_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "storage/blob_segmented_engine.h"
#include "storage/tests/blob_test_support.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using testing_support::TBytes;
using namespace blobroot;

class BlobEngineTest : public testing_support::BlobFixture {};

TEST_F(BlobEngineTest, ShortRootsBecomeWholeAndStayInPlace) {
  ThvBaseTransaction t(*manager_, false);
  ThvBlobNumber n = engine_->CreateBlob(t);
  // An empty root already takes 13 bytes: the kind, 11 bytes for data and, in byte 12, the length.
  // A short BLOB can therefore be filled in without the item growing.
  EXPECT_EQ(RootItem(&t, n), TBytes(13, 0));
  EXPECT_EQ(engine_->GetLength(&t, n), 0u);

  engine_->Write(t, n, 0, 5, "abcde");
  TBytes root = RootItem(&t, n);
  ASSERT_EQ(root.size(), 13u);
  EXPECT_EQ(root[0], kShort);
  EXPECT_EQ(root[12], 5);
  EXPECT_EQ(std::string(root.begin() + 1, root.begin() + 6), "abcde");

  engine_->Write(t, n, 5, 7, "fghijkl");
  root = RootItem(&t, n);
  ASSERT_EQ(root.size(), 13u);
  // 5 + 7 = 12 bytes are one too many for the short form, so the length byte becomes data. The
  // size of the item then gives the length: 13 - 1 = 12.
  EXPECT_EQ(root[0], kWhole);
  EXPECT_EQ(std::string(root.begin() + 1, root.end()), "abcdefghijkl");
  EXPECT_EQ(engine_->GetLength(&t, n), 12u);

  // 20 bytes, then truncated to 11 (kind 3) and to 0 (kind 0); the BLOB number never changes.
  engine_->Write(t, n, 12, 8, "mnopqrst");
  EXPECT_EQ(RootItem(&t, n).size(), 21u);
  engine_->Truncate(t, n, 11);
  root = RootItem(&t, n);
  // A whole root of 11 bytes would make an item of only 12; the short form keeps it at 13, the
  // size it was created with.
  ASSERT_EQ(root.size(), 13u);
  EXPECT_EQ(root[0], kShort);
  EXPECT_EQ(root[12], 11);
  EXPECT_EQ(ReadAll(&t, n), TBytes(root.begin() + 1, root.begin() + 12));
  engine_->Truncate(t, n, 0);
  EXPECT_EQ(RootItem(&t, n), TBytes(13, 0));
  EXPECT_TRUE(engine_->DropBlobIfEmpty(t, n));
  // The BLOB was dropped, so its number no longer leads to an item. Which code is raised is left
  // open.
  EXPECT_NE(CodeOf([&] { engine_->GetLength(&t, n); }), 0);
  manager_->Commit(t, true);
}

TEST_F(BlobEngineTest, OffsetsLengthsAndKindsThatAreRefused) {
  ThvBaseTransaction t(*manager_, false);
  ThvBlobNumber n = engine_->CreateBlob(t);
  engine_->Write(t, n, 0, 3, "abc");
  engine_->Write(t, n, 3, 2, "de");  // at the length: appends
  EXPECT_EQ(ReadAll(&t, n), TBytes({'a', 'b', 'c', 'd', 'e'}));
  std::string message;
  EXPECT_EQ(CodeOf([&] { engine_->Write(t, n, 6, 1, "x"); }, &message), hverr::kBlobOffset);
  EXPECT_NE(message.find("offset 6, length 5"), std::string::npos) << message;
  EXPECT_EQ(CodeOf([&] { engine_->Truncate(t, n, 6); }, &message), hverr::kBlobLength);
  EXPECT_NE(message.find("Truncate length is greater than length of BLOB"), std::string::npos) << message;
  engine_->Write(t, n, 5, 0, nullptr);  // a count of 0 changes nothing
  EXPECT_EQ(engine_->GetLength(&t, n), 5u);
  // 5 + 4294967295 does not fit in 32 bits. The refusal has to come before the source is read,
  // since the buffer holds far fewer bytes.
  EXPECT_EQ(CodeOf([&] { engine_->Write(t, n, 5, 0xFFFFFFFFull, "x"); }), hverr::kBlobSizeExceeded);
  EXPECT_TRUE(ReadRange(&t, n, 9, 4).empty());
  // 2 plus this count would wrap in 64 bits, so the engine has to cut the count to the 3 bytes
  // left instead of adding first.
  EXPECT_EQ(ReadRange(&t, n, 2, UINT64_MAX).size(), 3u);
  EXPECT_FALSE(engine_->DropBlobIfEmpty(t, n));

  fs_.Open("/db/f.dat", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false})->WriteAt(0, "xyz", 3);
  ThvBlobNumber linked = engine_->CreateLinkedBlob(t, {"Other", 1});
  ThvBlobNumber file = engine_->CreateFileBlob(t, "f.dat");
  for (ThvBlobNumber ro : {linked, file}) {
    EXPECT_EQ(CodeOf([&] { engine_->Write(t, ro, 0, 1, "x"); }), hverr::kReadOnlyField);
    EXPECT_EQ(CodeOf([&] { engine_->Truncate(t, ro, 0); }), hverr::kReadOnlyField);
  }

  // An unknown root kind is refused by every operation, not guessed at.
  {
    ThvHeapItem item = engine_->Heap().Write(t, n);
    item.MutableData()[0] = 6;
  }
  for (auto op : std::vector<std::function<void()>>{
           [&] { engine_->Write(t, n, 0, 1, "x"); }, [&] { engine_->Truncate(t, n, 0); },
           [&] { engine_->GetLength(&t, n); }, [&] { ReadAll(&t, n); }, [&] { engine_->DeleteBlob(t, n); }})
    EXPECT_EQ(CodeOf(op), hverr::kGeneralBlob);
  EXPECT_FALSE(engine_->Check(&t, n).problems.empty());
  EXPECT_EQ(CodeOf([&] { engine_->GetLength(&t, 0); }), hverr::kInvalidSegment);
  manager_->Commit(t, true);
}

// Sizes around the short, whole and tree forms, each written in random chunks, then read at random
// offsets and lengths against the model and a sequential read.
TEST_F(BlobEngineTest, SizesReadBackAtAnyOffset) {
  struct Case {
    size_t size;
    uint32_t most_chunk;
    uint8_t kind;  // of the root once written
  };
  // A root grows in place only while its block reports room for it, so the largest whole root of a
  // fresh block holds a little less than one item.
  const Case cases[] = {{4000, 900, kWhole},         {0, 1, kEmpty},       {5, 2, kShort},
                        {12, 5, kWhole},             {kMaxItem - 2, 700, kTree}, {kMaxItem - 1, 4000, kTree},
                        {kMaxItem, 1, kTree},        {4092, 900, kTree},   {4097, 4097, kTree},
                        {3 << 20, 70000, kTree}};
  std::mt19937 random(7);
  ThvBaseTransaction t(*manager_, false);
  std::vector<std::pair<ThvBlobNumber, TBytes>> blobs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TBytes model = Pattern(c.size, static_cast<uint32_t>(c.size));
    ThvBlobNumber n = engine_->CreateBlob(t);
    WriteInChunks(t, n, model, c.most_chunk, random);
    EXPECT_EQ(RootItem(&t, n)[0], c.kind);
    ExpectBlob(&t, n, model);
    if (!model.empty()) {
      ASSERT_EQ(ReadRange(&t, n, model.size() - 1, UINT64_MAX).size(), 1u);
    }
    for (int i = 0; i < 200; ++i) {
      uint64_t offset = model.empty() ? 0 : random() % (model.size() + 1);
      // About a third of the reads take 0 to 9 bytes; the others may ask for up to 99 bytes more
      // than are left, which end below cuts off for the model.
      uint64_t count = random() % 3 == 0 ? random() % 10 : random() % (model.size() - offset + 100);
      uint64_t end = std::min<uint64_t>(model.size(), offset + count);
      ASSERT_TRUE(ReadRange(&t, n, offset, count) == TBytes(model.begin() + offset, model.begin() + end))
          << offset << "+" << count;
    }
    blobs.emplace_back(n, std::move(model));
  }
  EXPECT_GE(Depth(&t, blobs.back().first), 1);
  ExpectHeapConsistent(&t);
  manager_->Commit(t, true);

  // The new engine must find the BLOBs from what was committed, without any state of the old one.
  ReopenEngine();
  ThvBaseTransaction u(*manager_, false);
  for (const auto& [n, model] : blobs) ExpectBlob(&u, n, model);
  for (const auto& [n, model] : blobs) engine_->DeleteBlob(u, n);
  ExpectHeapConsistent(&u);
  // With its last item gone a block leaves the heap's data blocks, so deleting all the BLOBs
  // brings the count to 0.
  EXPECT_EQ(CheckHeap(*access_, engine_->Heap().Handler(), &u).data_blocks, 0u);
  manager_->Commit(u, true);
}

// Random overwrites, appends and truncations of several BLOBs at once, compared with a model after each
// batch; the heap check passes after each batch.
TEST_F(BlobEngineTest, RandomChangesFollowTheModel) {
  std::mt19937 random(11);
  ThvBaseTransaction t(*manager_, false);
  std::vector<std::pair<ThvBlobNumber, TBytes>> blobs;
  for (int i = 0; i < 6; ++i) blobs.emplace_back(engine_->CreateBlob(t), TBytes{});
  for (int batch = 0; batch < 30; ++batch) {
    for (int step = 0; step < 20; ++step) {
      // A reference into the list, because a deleted BLOB is replaced by a newly created one and
      // the entry has to take its number.
      auto& [n, model] = blobs[random() % blobs.size()];
      int what = static_cast<int>(random() % 10);
      if (what < 6) {
        uint64_t offset = model.empty() ? 0 : random() % (model.size() + 1);
        size_t count = random() % 2 ? 1 + random() % 40 : 1 + random() % 30000;
        TBytes data = Pattern(count, random());
        engine_->Write(t, n, offset, count, data.data());
        // The model grows only when the write passes its end: 50 bytes at offset 80 make 100 into
        // 130, while 10 bytes there leave it at 100.
        if (offset + count > model.size()) model.resize(offset + count);
        std::copy(data.begin(), data.end(), model.begin() + static_cast<long>(offset));
      } else if (what < 9) {
        uint64_t length = model.empty() ? 0 : random() % (model.size() + 1);
        // A uniformly chosen length would seldom be small, so about a third of the cuts are held
        // below 20 to reach the short and empty roots.
        if (random() % 3 == 0) length = std::min<uint64_t>(length, random() % 20);
        engine_->Truncate(t, n, length);
        model.resize(length);
      } else {
        engine_->DeleteBlob(t, n);
        n = engine_->CreateBlob(t);
        model.clear();
      }
    }
    for (const auto& [n, model] : blobs) ExpectBlob(&t, n, model);
    ExpectHeapConsistent(&t);
    if (HasFailure()) return;
  }
  manager_->Commit(t, true);
}

// A root whose block is full cannot grow, so the tree gains a level whenever its top fills: deep trees
// from a few MB. Truncating them to many lengths keeps them equal to the model.
TEST_F(BlobEngineTest, DeepTreesTruncateToManyLengths) {
  std::mt19937 random(5);
  ThvBaseTransaction t(*manager_, false);
  ThvBlobNumber n = engine_->CreateBlob(t);
  // Fill the root's block with other small BLOBs.
  std::vector<ThvBlobNumber> neighbours;
  while (engine_->Heap().BlockFreeSpace(&t, n) >= 16) {
    neighbours.push_back(engine_->CreateBlob(t));
    // A neighbour in another block means that the first one has no room left. Its block is the
    // second of the two data blocks that remain at the end of the test.
    if (HeapRefBlock(neighbours.back()) != HeapRefBlock(n)) break;
  }
  TBytes model = Pattern(6 << 20, 3);
  WriteInChunks(t, n, model, 3000, random);
  EXPECT_GE(Depth(&t, n), 3);
  ExpectBlob(&t, n, model);

  std::vector<uint64_t> lengths;
  // Truncate refuses a length above the present one, so the list has to fall. The loop goes from
  // 6291456 to 4404019 and on, pushing each value less a random 0 to 4999. The last one pushed is
  // at least 100001 - 4999 = 95002, above the 90000 that follows.
  for (uint64_t length = model.size(); length > 100000; length = length * 7 / 10) lengths.push_back(length - random() % 5000);
  for (uint64_t length : {uint64_t{90000}, uint64_t{kMaxItem + 5}, uint64_t{kMaxItem - 1}, uint64_t{4000},
                          uint64_t{12}, uint64_t{11}, uint64_t{1}, uint64_t{0}})
    lengths.push_back(length);
  for (uint64_t length : lengths) {
    SCOPED_TRACE(length);
    engine_->Truncate(t, n, length);
    model.resize(length);
    ExpectBlob(&t, n, model);
    ExpectHeapConsistent(&t);
    uint8_t kind = RootItem(&t, n)[0];
    // A whole root is a kind byte and the data, so more than kMaxItem - 1 bytes need a tree. From
    // 12 bytes up to that limit the form depends on the room in the root's block and is not
    // checked.
    if (length > kMaxItem - 1) {
      EXPECT_EQ(kind, kTree);
    } else if (length <= 11) {
      EXPECT_EQ(kind, length ? kShort : kEmpty);
    }
  }
  // The tree is gone: only the blocks of the small BLOBs remain.
  EXPECT_EQ(CheckHeap(*access_, engine_->Heap().Handler(), &t).data_blocks, 2u);
  manager_->Commit(t, true);
}

TEST_F(BlobEngineTest, ATreeOfOneSegmentCollapsesIntoARootWithRoom) {
  ThvBaseTransaction t(*manager_, false);
  ThvBlobNumber n = engine_->CreateBlob(t);
  TBytes data = Pattern(9000, 4);
  engine_->Write(t, n, 0, 3000, data.data());  // a whole root of 3001 bytes
  engine_->Write(t, n, 3000, 6000, data.data() + 3000);
  ASSERT_EQ(RootItem(&t, n)[0], kTree);
  uint32_t first_end = GetU32(RootItem(&t, n).data() + 9);
  // Bytes 9 to 12 hold the end of the first entry. Only if it lies above 900 does the cut below
  // leave one segment.
  ASSERT_GT(first_end, 900u);
  engine_->Truncate(t, n, 900);  // one segment remains, and the root's block has the room it gave up
  TBytes root = RootItem(&t, n);
  EXPECT_EQ(root.size(), 901u);
  EXPECT_EQ(root[0], kWhole);
  ExpectBlob(&t, n, TBytes(data.begin(), data.begin() + 900));
  EXPECT_EQ(CheckHeap(*access_, engine_->Heap().Handler(), &t).live_items, 1u);
  ExpectHeapConsistent(&t);
  manager_->Commit(t, true);
}

TEST_F(BlobEngineTest, NestedLevelsRollBack) {
  TBytes model = Pattern(20000, 1);
  ThvBlobNumber n;
  {
    ThvBaseTransaction t(*manager_, false);
    n = engine_->CreateBlob(t);
    engine_->Write(t, n, 0, model.size(), model.data());
    manager_->Commit(t, true);
  }
  ThvBaseTransaction t(*manager_, false);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    uint64_t items_before = CheckHeap(*access_, engine_->Heap().Handler(), &t).live_items;
    // Each round changes the BLOB in a nested level of one open transaction, so a rollback has to
    // bring back what earlier rounds left, not what was last committed to the file.
    t.StartLevel();
    TBytes changed = model;
    TBytes more = Pattern(15000 + 3000 * round, 100 + round);
    size_t offset = changed.size() / 2;
    engine_->Write(t, n, offset, more.size(), more.data());
    changed.resize(std::max(changed.size(), offset + more.size()));
    std::copy(more.begin(), more.end(), changed.begin() + static_cast<long>(offset));
    ThvBlobNumber extra = engine_->CreateBlob(t);
    engine_->Write(t, extra, 0, more.size(), more.data());
    // Takes off 0, 7000 or 14000 bytes. Round 1 writes 18000 bytes at 10000, which makes 28000,
    // and cuts them to 21000, the length that its commit passes on to round 2.
    size_t cut = changed.size() - 7000 * (round % 3);
    engine_->Truncate(t, n, cut);
    changed.resize(cut);
    ExpectBlob(&t, n, changed);
    if (round % 2 == 0) {
      manager_->Rollback(t);
      engine_->EndTransaction();
      // Covers the extra BLOB too: created in the level, it must vanish with it, though this
      // branch does not delete it.
      EXPECT_EQ(CheckHeap(*access_, engine_->Heap().Handler(), &t).live_items, items_before);
    } else {
      manager_->Commit(t);
      engine_->EndTransaction();
      model = changed;
      engine_->DeleteBlob(t, extra);
    }
    ExpectBlob(&t, n, model);
    ExpectHeapConsistent(&t);
  }
  manager_->Commit(t, true);
  engine_->EndTransaction();
  ReopenEngine();
  ExpectBlob(nullptr, n, model);
}

TEST_F(BlobEngineTest, DamagedTreesAreReportedNotFollowed) {
  TBytes data = Pattern(3 * kMaxItem, 2);
  struct Damage {
    const char* what;
    std::function<void(uint8_t* root, ThvBlobNumber n)> apply;
  };
  // The offsets follow the root's layout: the kind in byte 0, then entries of 12 bytes, an 8-byte
  // reference and a 4-byte end offset. The first entry has its reference at 1 and its end at 9;
  // the second has its end at 13 + 8 = 21.
  const Damage damages[] = {
      {"entry end beyond its segment", [](uint8_t* root, ThvBlobNumber) { PutU32(root + 9, GetU32(root + 9) + 1); }},
      {"ends out of order", [](uint8_t* root, ThvBlobNumber) { PutU32(root + 21, 1); }},
      {"entry pointing at the root", [](uint8_t* root, ThvBlobNumber n) { PutU64(root + 1, n); }},
      {"entry pointing at no item", [](uint8_t* root, ThvBlobNumber) { PutU64(root + 1, MakeHeapRef(9999, 1)); }},
      {"entry pointing at slot 0", [](uint8_t* root, ThvBlobNumber n) { PutU64(root + 1, MakeHeapRef(HeapRefBlock(n), 0)); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    ThvBaseTransaction t(*manager_, false);
    ThvBlobNumber n = engine_->CreateBlob(t);
    // A whole root first, so that the tree's root shrinks to its entries and holds several.
    engine_->Write(t, n, 0, 3900, data.data());
    engine_->Write(t, n, 3900, data.size() - 3900, data.data() + 3900);
    ASSERT_EQ(RootItem(&t, n)[0], kTree);
    // Two entries take 1 + 2 * 12 = 25 bytes. With fewer, the write at 21 would fall outside the
    // item.
    ASSERT_GE(RootItem(&t, n).size(), 25u);
    {
      ThvHeapItem root = engine_->Heap().Write(t, n);
      d.apply(root.MutableData(), n);
    }
    EXPECT_FALSE(engine_->Check(&t, n).problems.empty());
    EXPECT_NE(CodeOf([&] { ReadAll(&t, n); }), 0);
    manager_->Rollback(t);
    engine_->EndTransaction();
  }
}

TEST_F(BlobEngineTest, LinkedBlobsPassReadsToTheTableLayer) {
  // Puts its arguments into the answer: link 7 has length 70, and a read of 4 bytes at 3 gives
  // "Orders@3+4", which shows that the engine hands on offset and count unchanged.
  struct TReader : IhvLinkedBlobReader {
    uint64_t LinkedBlobLength(ThvBaseTransaction*, const ThvLinkedBlob& link) override { return link.number * 10; }
    uint64_t ReadLinkedBlob(ThvBaseTransaction*, const ThvLinkedBlob& link, uint64_t offset, uint64_t count,
                            TStream& target) override {
      std::string text = link.table_name + "@" + std::to_string(offset) + "+" + std::to_string(count);
      target.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
      return text.size();
    }
  } reader;
  ThvBaseTransaction t(*manager_, false);
  ThvBlobNumber n = engine_->CreateLinkedBlob(t, {"Orders", 7});
  EXPECT_EQ(RootItem(&t, n)[0], kLinked);
  EXPECT_GE(RootItem(&t, n).size(), 13u);
  ThvLinkedBlob link = engine_->GetLinkedBlob(&t, n);
  EXPECT_EQ(link.table_name, "Orders");
  EXPECT_EQ(link.number, 7u);
  EXPECT_EQ(CodeOf([&] { engine_->GetLength(&t, n); }), hverr::kNotSupported);
  engine_->SetLinkedBlobReader(&reader);
  EXPECT_EQ(engine_->GetLength(&t, n), 70u);
  TBytes got = ReadRange(&t, n, 3, 4);
  EXPECT_EQ(std::string(got.begin(), got.end()), "Orders@3+4");
  EXPECT_EQ(engine_->GetFileName(&t, n), "");
  engine_->DeleteBlob(t, n);

  for (const char* bad : {"../Orders", "sub/Orders", "sub\\Orders", "..", "", "a..b", "/etc/passwd", "C:Orders"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CodeOf([&] { engine_->CreateLinkedBlob(t, {bad, 1}); }), hverr::kInvalidName);
  }
  // A stored name that is not a plain table name is refused when read, too.
  ThvBlobNumber forged = engine_->CreateLinkedBlob(t, {"Orders", 1});
  {
    ThvHeapItem root = engine_->Heap().Write(t, forged);
    // Bytes 1 to 8 hold the number and the name starts at 9. The four characters replace "Orde",
    // so the stored name now holds a path separator although the item's size is unchanged.
    std::memcpy(root.MutableData() + 9, "../x", 4);
  }
  EXPECT_EQ(CodeOf([&] { engine_->GetLength(&t, forged); }), hverr::kInvalidName);
  manager_->Commit(t, true);
}

TEST(BlobEngineRegistry, DescriptorsAndEngineNames) {
  TFaultFileSystem fs;
  fs.CreateFolder("/db");
  ThvBufferManager manager;
  ThvBaseFile file(&fs, "/db/t.hv1");
  file.Create(testing_support::Factory2x(), 0, "", "hv1xDefault");
  ThvBlockAccess access(file, manager);
  ThvBlobEngineRegistry& registry = ThvBlobEngineRegistry::Global();

  ThvBlobDescriptor base;  // the base class, without a heap
  // Each variant from here on starts from the default descriptor and changes one thing, so the
  // code raised can only come from that.
  ThvBlobDescriptor no_heap = DefaultBlobDescriptor();
  no_heap.heap.reset();
  ThvBlobDescriptor no_block_heap = DefaultBlobDescriptor();
  no_block_heap.heap->block_heap_engine.reset();
  ThvBlobDescriptor unknown = DefaultBlobDescriptor();
  unknown.engine = "hv9xNone";
  ThvBlobDescriptor unknown_heap = DefaultBlobDescriptor();
  unknown_heap.heap->engine = "hv9xHeap";
  ThvBlobDescriptor simple = DefaultBlobDescriptor();
  simple.engine = "hv1xSimple";
  ThvBlobDescriptor upper = DefaultBlobDescriptor();
  upper.engine = "HV1XDEFAULT";
  struct Case {
    const ThvBlobDescriptor* descriptor;
    int32_t code;
    const char* text;
  };
  // A registered engine that cannot be made, hv1xSimple, gives another code than an unknown name.
  // HV1XDEFAULT is accepted with code 0, since engine names are compared without case.
  const Case cases[] = {
      {&base, hverr::kInvalidDescriptor, "Blob descriptor must be a ThvHeapBlobDescriptor is required"},
      {&no_heap, hverr::kInvalidDescriptor, "A HeapDescriptor is required"},
      {&no_block_heap, hverr::kInvalidDescriptor, "A block heap descriptor is required"},
      {&unknown, hverr::kUnknownEngine, "Unknown BLOB engine: \"hv9xNone\""},
      {&unknown_heap, hverr::kUnknownEngine, "Unknown Heap engine"},
      {&simple, hverr::kNotSupported, "hv1xSimple"},
      {&upper, 0, ""},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { registry.Make(access, *c.descriptor); }, &message), c.code) << message;
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
  }
  EXPECT_EQ(CodeOf([&] { ThvSegmentedBlobEngine(access, nullptr); }), hverr::kInvalidDescriptor);
  EXPECT_TRUE(registry.IsRegistered("hv1xSimple"));
  // A new dictionary names the segmented engine with the default heaps.
  EXPECT_TRUE(*ThvDataDictionary().blob == DefaultBlobDescriptor());
  // The manager lets go of the file before it is closed, so no buffered block refers to a closed
  // file.
  manager.ReleaseFile(file);
  file.Close();
}

}  // namespace
}  // namespace halvo
