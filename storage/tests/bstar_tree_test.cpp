/*
 * Tests an index tree by building it over a small table, changing it inside committed transactions
 * and reading it back in the committed state, by passing a null transaction. Build declares the
 * index and opens the engines, InTransaction wraps changes, and Forward, Backward and ExpectSound
 * check order and structure afterwards. Some tests shrink the node capacities so that a few dozen
 * keys already give several levels, and others overwrite bytes on disk through Damage to see that
 * bad blocks are refused. The parameterised tests at the end run random changes on the tree and on
 * a std::multimap side by side and compare the two.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "storage/bstar_tree_index_engine.h"
#include "storage/engine_error.h"
#include "storage/index_check.h"
#include "storage/indices_engine.h"
#include "storage/table_dictionary.h"
#include "storage/tests/table_fixture.h"

namespace halvo {
namespace {

using T = ThvFieldType;
using testing_support::CodeOf;
using Bytes = std::vector<uint8_t>;

// A table of one nullable Int32 "N" and a ByteArray "Pad", with the "Sequential Access Index" (0) and
// one index on N (1) built by each test.
class BstarTreeTest : public testing_support::TableFixture {
 protected:
  // Only the fields are declared here, because each test picks its own index. The order counts: N
  // is field 0 in Record and in Build, Pad is field 1, and a field that a test adds later becomes
  // field 2.
  void SetUp() override {
    TableFixture::SetUp();
    d_.AddField("N", "", T::hvtInt32);
    d_.AddField("Pad", "", T::hvtByteArray, 40);
  }
  // The engine was built on *access_, so it goes before the base fixture takes the table apart.
  void TearDown() override {
    indices_.reset();
    TableFixture::TearDown();
  }

  // Tests fill this by position, so the order of the members matters: {false, true, "nbTop", 4, 3}
  // means duplicates allowed, ascending, nulls on top, leaves of 4 and inner nodes of 3.
  struct TIndexKind {
    bool unique = false;
    bool ascending = true;
    const char* nulls = "nbTop";
    uint32_t leaf_capacity = 0;  // 0: what the block size gives
    // Takes effect only together with a leaf_capacity other than 0, since OpenIndices looks at
    // that one to decide whether to set limits.
    uint32_t inner_capacity = 0;
  };

  // Adds the index to d_ and opens the engines on it. A second call on the same dictionary would
  // add a second "ByN", so a test that builds repeatedly starts from a new dictionary. The
  // returned reference is good until indices_ is next replaced.
  ThvStaticKeyBstarTreeIndexEngine& Build(const TIndexKind& kind) {
    // Stored before OpenIndices runs, which takes the capacities from it.
    kind_ = kind;
    ThvIndexDescriptor& index = d_.AddIndex("ByN", "", 0);
    index.duplicates = kind.unique ? 0 : 2;
    ThvKeyFieldDescriptor kf;
    kf.field = 0;
    kf.ascending = kind.ascending;
    kf.null_behaviour = kind.nulls;
    index.key.fields.push_back(kf);
    OpenIndices();
    return Tree();
  }
  // The limits are set on the engine object and not taken from the file, so they have to be
  // applied again each time the engine is rebuilt. Damage depends on this.
  void OpenIndices() {
    indices_ = std::make_unique<ThvSimpleIndicesEngine>(*access_, d_);
    if (kind_.leaf_capacity) Tree().LimitCapacities(kind_.leaf_capacity, kind_.inner_capacity);
  }
  ThvStaticKeyBstarTreeIndexEngine& Tree() { return indices_->Index(1); }
  // Changes bytes of the closed file on disk and opens the table again.
  void Damage(int64_t offset, const Bytes& bytes) {
    // The engine goes before the table it was built on is closed, and a new one is made after the
    // reopening. A tree reference or path taken earlier no longer works after this, which is why
    // callers go back to Tree().
    indices_.reset();
    CloseTable();
    Poke(offset, bytes);
    Reopen();
    OpenIndices();
  }

  // Starts from zero bytes and fills in N or its null mark. The length comes from d_, so this also
  // works for a dictionary without Pad.
  Bytes Record(std::optional<int32_t> n) {
    Bytes r(static_cast<size_t>(d_.RecordLength()), 0);
    if (n) d_.SetValue(r.data(), 0, &*n);
    else d_.SetNull(r.data(), 0, true);
    return r;
  }
  // Builds the key from a whole record with the tree's own key engine, so its bytes follow the
  // index's null and direction rules. The reference number 0 is just a filler here; AddKey and
  // DeleteKey get the real one as a separate argument.
  Bytes Key(std::optional<int32_t> n) {
    Bytes key(Tree().KeyLength());
    EXPECT_TRUE(Tree().KeyEngine().BuildKey(Record(n).data(), 0, key.data()));
    return key;
  }
  // Reads a key back: bit 0 of the first byte marks a null, and otherwise the number stands in the
  // four bytes after it. That makes a key on N 5 bytes long.
  static std::optional<int32_t> ValueOf(const uint8_t* key) {
    if (key[0] & 1) return std::nullopt;
    return GetI32(key + 1);
  }

  // Runs f in one transaction and commits it.
  template <typename F>
  void InTransaction(F&& f) {
    ThvBaseTransaction transaction(*manager_, false);
    // A failed ASSERT inside f returns from f alone, so the commit below still runs and the test
    // goes on after it.
    f(transaction);
    manager_->Commit(transaction, false);
  }

  // Reports each problem as a separate non-fatal failure, with the stage of the test in front, so
  // one broken tree shows its whole list.
  void ExpectSound(const char* when) {
    ThvIndexTreeReport report = CheckIndexTree(Tree(), nullptr);
    for (const std::string& problem : report.problems) ADD_FAILURE() << when << ": " << problem;
  }

  // A new path stands on no entry yet, so the first Next moves to the first entry. The loop ends
  // when Next returns false behind the last one.
  std::vector<std::pair<std::optional<int32_t>, uint64_t>> Forward() {
    std::vector<std::pair<std::optional<int32_t>, uint64_t>> seen;
    auto path = Tree().NewPath();
    while (Tree().Next(nullptr, *path)) seen.emplace_back(ValueOf(path->Key().data()), path->Ref());
    return seen;
  }
  // The mirror of Forward: on a new path the first Prior moves to the last entry.
  std::vector<std::pair<std::optional<int32_t>, uint64_t>> Backward() {
    std::vector<std::pair<std::optional<int32_t>, uint64_t>> seen;
    auto path = Tree().NewPath();
    while (Tree().Prior(nullptr, *path)) seen.emplace_back(ValueOf(path->Key().data()), path->Ref());
    return seen;
  }

  ThvDataDictionary d_;
  // Kept from Build so that OpenIndices can set the same capacities after Damage has reopened the
  // table.
  TIndexKind kind_;
  std::unique_ptr<ThvSimpleIndicesEngine> indices_;
};

// The loop includes i == capacity, so it adds one key more than a leaf holds and forces exactly
// one split.
TEST_F(BstarTreeTest, CapacityPlusOneAscendingKeysGiveARootOverTwoHalfFullLeaves) {
  ThvStaticKeyBstarTreeIndexEngine& tree = Build({});
  uint32_t capacity = tree.Geometry().leaf_capacity;
  // With a key of 5 bytes, 13 leaves 8 for the 64-bit reference, and 17 leaves another 4 for a
  // 32-bit child block number.
  ASSERT_EQ(tree.Geometry().leaf_entry, 13u);
  ASSERT_EQ(tree.Geometry().inner_entry, 17u);
  InTransaction([&](ThvBaseTransaction& t) {
    for (uint32_t i = 0; i <= capacity; ++i) ASSERT_TRUE(tree.AddKey(t, i + 1, Key(static_cast<int32_t>(i)).data()));
  });
  uint32_t root = tree.Root(nullptr);
  ThvBlockHandle node = tree.ReadNode(nullptr, root);
  ASSERT_EQ(node.Data()[btnode::kKind], btnode::kInner);
  // An inner node has one child more than its count, so a count of 1 goes with children 0 and 1.
  ASSERT_EQ(btnode::Count(node.Data()), 1u);
  for (uint32_t child = 0; child < 2; ++child) {
    ThvBlockHandle leaf = tree.ReadNode(nullptr, tree.Geometry().Child(node.Data(), child));
    // The division rounds down to allow an odd total. With a capacity of 4, the 5 keys may lie as
    // 2 and 3, and the bound is 2.
    EXPECT_GE(btnode::Count(leaf.Data()), (capacity + 1) / 2);
  }
  // The root and its two leaves.
  EXPECT_EQ(tree.NodeCount(nullptr), 3u);
  EXPECT_EQ(tree.KeyCount(nullptr), capacity + 1);
  ExpectSound("after the split");
}

// Grows a tree of several levels and takes it apart in random order, so that nodes run low at many
// places and not just at one end.
TEST_F(BstarTreeTest, DeletingEveryKeyOneByOneEmptiesTheIndex) {
  ThvStaticKeyBstarTreeIndexEngine& tree = Build({false, true, "nbTop", 4, 3});
  std::vector<int32_t> values(200);
  for (int32_t i = 0; i < 200; ++i) values[static_cast<size_t>(i)] = i;
  InTransaction([&](ThvBaseTransaction& t) {
    for (int32_t v : values) ASSERT_TRUE(tree.AddKey(t, static_cast<uint64_t>(v) + 1, Key(v).data()));
  });
  // Leaves of at most 4 keys mean at least 50 leaves for 200 keys. The check makes sure that the
  // deletions below really have to shrink several levels.
  ASSERT_GT(CheckIndexTree(tree, nullptr).depth, 3u);
  // A fixed seed, so that a failure can be repeated.
  std::mt19937 random(7);
  std::shuffle(values.begin(), values.end(), random);
  InTransaction([&](ThvBaseTransaction& t) {
    for (int32_t v : values) ASSERT_TRUE(tree.DeleteKey(t, static_cast<uint64_t>(v) + 1, Key(v).data()));
    // Value 0 went in with reference 1 and is gone by now. Deleting a missing entry returns false
    // and does not throw.
    EXPECT_FALSE(tree.DeleteKey(t, 1, Key(0).data()));
  });
  // An empty index has no root block at all; it does not keep an empty leaf.
  EXPECT_EQ(tree.Root(nullptr), kNoBlock);
  EXPECT_EQ(tree.NodeCount(nullptr), 0u);
  EXPECT_EQ(tree.KeyCount(nullptr), 0u);
}

// Entries with equal keys are ordered by their whole 64-bit reference, whatever the order in which
// they were added.
TEST_F(BstarTreeTest, EqualKeysAreVisitedInReferenceOrder) {
  ThvStaticKeyBstarTreeIndexEngine& tree = Build({false, true, "nbTop", 3, 3});
  std::vector<uint64_t> refs;
  // The low half runs against the high half in places: r = 6 gives a low part of 7, and r = 7
  // gives 1. Ordering by the low half alone would therefore fail.
  for (uint64_t r = 1; r <= 40; ++r) refs.push_back((r << 32) | (r % 7 + 1));
  std::mt19937 random(3);
  std::shuffle(refs.begin(), refs.end(), random);
  InTransaction([&](ThvBaseTransaction& t) {
    for (uint64_t ref : refs) ASSERT_TRUE(tree.AddKey(t, ref, Key(5).data()));
    // Duplicate keys are allowed here, but the pair of key and reference may be there once only.
    EXPECT_FALSE(tree.AddKey(t, refs[0], Key(5).data()));  // the same entry twice
  });
  std::sort(refs.begin(), refs.end());
  auto seen = Forward();
  ASSERT_EQ(seen.size(), refs.size());
  for (size_t i = 0; i < refs.size(); ++i) EXPECT_EQ(seen[i].second, refs[i]);
  ExpectSound("equal keys");
}

// Works through the indices engine, which keeps both indexes in step, and not through the tree
// alone. Each refusal is caught by CodeOf inside the transaction, which stays usable and commits
// the changes that succeeded.
TEST_F(BstarTreeTest, UniqueIndexRefusesTheSecondEqualKeyWithAKeyViolation) {
  Build({true});
  std::string message;
  InTransaction([&](ThvBaseTransaction& t) {
    indices_->InsertRecord(t, Record(7).data(), 1);
    EXPECT_EQ(CodeOf([&] { indices_->InsertRecord(t, Record(7).data(), 2); }, &message), hverr::kKeyViolation);
  });
  EXPECT_NE(message.find("Key violation.\nOperation: Insert\nFile: \"/db/t.hv1\"\nIndex: \"ByN\"\nKey: 7\nRefNr: 2"),
            std::string::npos)
      << message;
  // The refused record left no key behind in the index before the unique one.
  EXPECT_EQ(indices_->Index(0).KeyCount(nullptr), 1u);
  EXPECT_EQ(Tree().KeyCount(nullptr), 1u);
  InTransaction([&](ThvBaseTransaction& t) {
    // Record 1 holds 7, so there is no key 8 to delete for it. A missing key on deletion is
    // reported with the same code as a duplicate on insertion; the operation in the message tells
    // them apart.
    EXPECT_EQ(CodeOf([&] { indices_->DeleteRecord(t, Record(8).data(), 1); }, &message), hverr::kKeyViolation);
    EXPECT_NE(message.find("Operation: Delete"), std::string::npos);
    // Moving record 1 from 7 to 9 frees 7 for record 3. The next update wants to take record 1
    // back to 7 and now collides with record 3. It fails in the inserting half, after the old key
    // 9 has already been taken out.
    indices_->UpdateRecord(t, Record(7).data(), Record(9).data(), 1);
    indices_->InsertRecord(t, Record(7).data(), 3);
    EXPECT_EQ(CodeOf([&] { indices_->UpdateRecord(t, Record(9).data(), Record(7).data(), 1); }, &message),
              hverr::kKeyViolation);
    EXPECT_NE(message.find("Operation: Modify/Insert"), std::string::npos);
  });
  // The refused update put the old key back.
  auto path = Tree().NewPath();
  EXPECT_TRUE(Tree().Find(nullptr, *path, Key(9).data()));
  EXPECT_EQ(path->Ref(), 1u);
  ExpectSound("after the refusals");
}

// Each case stores 1, null and 3 and reads them back in index order. With nbAsAscend a null counts
// as the lowest value, so it comes last in a descending index. nbTop and nbBottom fix its place
// whatever the direction, and nbFilterNull leaves the record out of the index.
TEST_F(BstarTreeTest, NullRulesPlaceOrFilterNullKeys) {
  struct Case {
    bool ascending;
    const char* nulls;
    std::vector<std::optional<int32_t>> order;
  } cases[] = {
      {false, "nbAsAscend", {3, 1, std::nullopt}},
      {false, "nbTop", {std::nullopt, 3, 1}},
      {true, "nbBottom", {1, 3, std::nullopt}},
      {true, "nbFilterNull", {1, 3}},
  };
  for (const Case& c : cases) {
    // A fresh dictionary for each case, because Build adds an index to the one that is there.
    d_ = ThvDataDictionary();
    d_.AddField("N", "", T::hvtInt32);
    Build({false, c.ascending, c.nulls});
    InTransaction([&](ThvBaseTransaction& t) {
      indices_->InsertRecord(t, Record(1).data(), 1);
      indices_->InsertRecord(t, Record(std::nullopt).data(), 2);
      indices_->InsertRecord(t, Record(3).data(), 3);
    });
    std::vector<std::optional<int32_t>> seen;
    for (auto& entry : Forward()) seen.push_back(entry.first);
    EXPECT_EQ(seen, c.order) << c.nulls;
    // The cases share one table file, so the entries have to go before the next case reads its
    // own.
    InTransaction([&](ThvBaseTransaction& t) { indices_->DeleteAll(t); });
  }
}

// Sixty keys in steps of ten, each held by two records, so there are gaps to miss in and pairs to
// tell apart.
TEST_F(BstarTreeTest, FindAndScanWorkOnRangesOfKeys) {
  ThvStaticKeyBstarTreeIndexEngine& tree = Build({false, true, "nbTop", 3, 3});
  InTransaction([&](ThvBaseTransaction& t) {
    for (int32_t v = 0; v < 60; ++v)
      for (uint64_t copy = 0; copy < 2; ++copy)
        ASSERT_TRUE(tree.AddKey(t, static_cast<uint64_t>(v) * 2 + copy + 1, Key(v * 10).data()));
  });
  auto path = tree.NewPath();
  // Key 200 comes from v = 20, whose two references are 20 * 2 + 1 = 41 and 42. Without further
  // arguments Find stops on the first of the equal entries; the last argument asks for the last
  // one.
  EXPECT_TRUE(tree.Find(nullptr, *path, Key(200).data()));
  EXPECT_EQ(path->Ref(), 41u);  // the first of the two
  EXPECT_TRUE(tree.Find(nullptr, *path, Key(200).data(), kAllKeyFields, -1, true));
  EXPECT_EQ(path->Ref(), 42u);  // the last of them
  // A search that misses still leaves the path between the neighbours, so Next gives 210 whichever
  // end was asked for.
  EXPECT_FALSE(tree.Find(nullptr, *path, Key(205).data()));
  ASSERT_TRUE(tree.Next(nullptr, *path));
  EXPECT_EQ(ValueOf(path->Key().data()), 210);
  EXPECT_FALSE(tree.Find(nullptr, *path, Key(205).data(), kAllKeyFields, -1, true));
  ASSERT_TRUE(tree.Next(nullptr, *path));
  EXPECT_EQ(ValueOf(path->Key().data()), 210);
  // Past the highest key, 590, the path stands after the last entry, and Prior steps back onto it.
  EXPECT_FALSE(tree.Find(nullptr, *path, Key(1000).data()));
  EXPECT_EQ(path->State(), ThvIndexPathState::psAfterLast);
  ASSERT_TRUE(tree.Prior(nullptr, *path));
  EXPECT_EQ(ValueOf(path->Key().data()), 590);

  std::vector<int32_t> scanned;
  // The low bound lies between two keys and the high bound is itself a key. The result starts at
  // 100 and includes both entries of 130, so the upper bound is inclusive.
  Bytes low = Key(95), high = Key(130);
  tree.Scan(nullptr, low.data(), high.data(), [&](const uint8_t* key, uint64_t) {
    scanned.push_back(*ValueOf(key));
    // Returning true lets the scan go on.
    return true;
  });
  EXPECT_EQ(scanned, (std::vector<int32_t>{100, 100, 110, 110, 120, 120, 130, 130}));
}

// Damages first the header and then the root on disk, and expects a definite error code each time.
TEST_F(BstarTreeTest, DamagedIndexBlocksAndHeadersAreRefused) {
  ThvStaticKeyBstarTreeIndexEngine& tree = Build({false, true, "nbTop", 3, 3});
  InTransaction([&](ThvBaseTransaction& t) {
    for (int32_t v = 0; v < 30; ++v) ASSERT_TRUE(tree.AddKey(t, static_cast<uint64_t>(v) + 1, Key(v).data()));
  });
  // Both block numbers are read while the file is still intact. Damage needs them to work out byte
  // offsets, as block number times 4096 plus the place within the block.
  uint32_t root = tree.Root(nullptr);
  uint32_t header = indices_->HeaderBlockNumber(nullptr);
  // The table has indexes 0 and 1.
  EXPECT_EQ(CodeOf([&] { indices_->Index(2); }), hverr::kIndexNumberOutOfRange);

  // A key length that no longer matches the key engine's.
  Damage(static_cast<int64_t>(header) * 4096 + ixhdr::kKeyLengths + 2, {9, 0});
  std::string message;
  EXPECT_EQ(CodeOf([&] { indices_->Open(nullptr); }, &message), hverr::kCorruptHeader) << message;
  // Puts the real length back, stored in two bytes with the low one first; the entry of index 1
  // lies 2 bytes into the array. The header has to open again so that the next step fails at the
  // root and not here.
  Damage(static_cast<int64_t>(header) * 4096 + ixhdr::kKeyLengths + 2, {5, 0});
  indices_->Open(nullptr);

  // A root that is not a node of this index.
  Damage(static_cast<int64_t>(root) * 4096 + btnode::kIndexNumber, {0});
  // The root's index number now says 0 while this tree is index 1. The path comes from Tree(),
  // because Damage has replaced the engine that tree refers to.
  auto path = Tree().NewPath();
  EXPECT_EQ(CodeOf([&] { Tree().First(nullptr, *path); }, &message), hverr::kNotIndexBlock);
  EXPECT_NE(message.find("not a valid index block [/db/t.hv1, block " + std::to_string(root) + "]"),
            std::string::npos)
      << message;
  // The checker lists what it finds in its report, where the path operation throws.
  EXPECT_FALSE(CheckIndexTree(Tree(), nullptr).problems.empty());
}

TEST_F(BstarTreeTest, ALeafChainThatLoopsIsRefusedInsteadOfFollowed) {
  ThvStaticKeyBstarTreeIndexEngine& tree = Build({false, true, "nbTop", 3, 3});
  InTransaction([&](ThvBaseTransaction& t) {
    for (int32_t v = 0; v < 30; ++v) ASSERT_TRUE(tree.AddKey(t, static_cast<uint64_t>(v) + 1, Key(v).data()));
  });
  auto path = tree.NewPath();
  // One path is moved to either end just to learn the block numbers of the outer leaves.
  ASSERT_TRUE(tree.Last(nullptr, *path));
  uint32_t last = path->Leaf();
  ASSERT_TRUE(tree.First(nullptr, *path));
  uint32_t first = path->Leaf();
  // The last leaf leads back to the first, whose back link it matches.
  Damage(static_cast<int64_t>(last) * 4096 + btnode::kNextLeaf, {static_cast<uint8_t>(first), 0, 0, 0});
  // With both links changed, each agrees with the other, so comparing a leaf's back link with the
  // leaf before it finds nothing wrong. The loop has to be noticed in another way. Writing a
  // single byte of the number is enough because a tree of 30 keys stays below block 256.
  Damage(static_cast<int64_t>(first) * 4096 + btnode::kPrevLeaf, {static_cast<uint8_t>(last), 0, 0, 0});
  EXPECT_EQ(CodeOf([&] {
              auto p = Tree().NewPath();
              // The tree has 30 entries, so 100 steps are more than a sound chain can give. The
              // limit ends the test even if the loop were followed, and the missing error then
              // fails it.
              for (int i = 0; i < 100 && Tree().Next(nullptr, *p); ++i) {
              }
            }),
            hverr::kNotIndexBlock);
  EXPECT_FALSE(CheckIndexTree(Tree(), nullptr).problems.empty());
}

// Three keys of 1400 bytes take 4200 bytes, more than a block of 4096. The limit is checked when
// the engine is constructed and when a table is created, before a key is stored.
TEST_F(BstarTreeTest, KeysTooLongForThreeEntriesANodeAreRefused) {
  d_.AddField("Big", "", T::hvtByteArray, 1400);
  ThvIndexDescriptor& index = d_.AddIndex("ByBig", "", 0);
  ThvKeyFieldDescriptor kf;
  // Big comes after N and Pad from SetUp.
  kf.field = 2;
  index.key.fields.push_back(kf);
  std::string message;
  EXPECT_EQ(CodeOf([&] { ThvSimpleIndicesEngine(*access_, d_); }, &message), hverr::kMaxKeySize);
  EXPECT_NE(message.find("Maximum key size has been exceeded. Index: #1 ByBig"), std::string::npos) << message;
  // A table with such an index is not created.
  ThvBaseFile file(&fs_, "/db/big.hv1");
  EXPECT_EQ(CodeOf([&] { CreateTableFile(file, *manager_, d_); }), hverr::kMaxKeySize);
  // The file is a local object, so the manager lets go of it before it is destroyed.
  manager_->ReleaseFile(file);
}

// ---- the model: random inserts and deletes against a std::multimap

struct TModelCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  bool unique;
  bool ascending;
  const char* nulls;
  uint32_t leaf_capacity, inner_capacity;
};

// Found by GoogleTest through the argument's type; failures then show the case's name instead of
// its raw bytes.
void PrintTo(const TModelCase& c, std::ostream* out) { *out << c.name; }

// Adds a model that works out the index order from the case's settings alone, without the key
// engine, so that a mistake there cannot hide in both sides of the comparison.
class BstarTreeModelTest : public BstarTreeTest, public ::testing::WithParamInterface<TModelCase> {
 protected:
  // The position of a value in the index's order; nullopt for a record the index leaves out.
  std::optional<int64_t> Rank(std::optional<int32_t> value) const {
    const TModelCase& c = GetParam();
    std::string nulls = c.nulls;
    if (!value) {
      if (nulls == "nbFilterNull") return std::nullopt;
      // For nbAsAscend the direction decides: a descending index gets first = false and the null
      // ranks 1000000, behind the values. The tests use values from -30 to 1969, well inside the
      // two limits.
      bool first = nulls == "nbBottom" ? false : (nulls == "nbAsAscend" ? c.ascending : true);
      return first ? -1000000 : 1000000;
    }
    // Negating turns the order round: 3 becomes -3 and comes before -1. The value is widened first
    // because the lowest int32_t has no positive counterpart in 32 bits.
    return c.ascending ? *value : -static_cast<int64_t>(*value);
  }

  // Model entries in index order: equal ranks keep insertion order, which is reference order here.
  using TModel = std::multimap<int64_t, std::pair<std::optional<int32_t>, uint64_t>>;
  std::vector<std::pair<std::optional<int32_t>, uint64_t>> Expected(const TModel& model) const {
    std::vector<std::pair<std::optional<int32_t>, uint64_t>> out;
    for (const auto& [rank, entry] : model) out.push_back(entry);
    return out;
  }
};

// Twelve batches of 150 random steps, each batch a transaction of its own. After each one the
// structure, the key counts and the order in both directions are compared with the model.
TEST_P(BstarTreeModelTest, RandomChangesKeepTheTreeEqualToTheModel) {
  const TModelCase& c = GetParam();
  Build({c.unique, c.ascending, c.nulls, c.leaf_capacity, c.inner_capacity});
  TModel model;
  std::mt19937 random(11);
  uint64_t next_ref = 1;
  uint32_t records = 0;  // in the "Sequential Access Index", which holds every record
  std::vector<std::pair<std::optional<int32_t>, uint64_t>> unindexed;  // records that ByN leaves out
  // About one value in ten is null. Sixty different values give long runs of equal keys, while
  // 2000 make clashes in a unique index occasional. Subtracting 30 brings in negative numbers,
  // whose sign the key order has to respect.
  auto pick_value = [&]() -> std::optional<int32_t> {
    if (random() % 10 == 0) return std::nullopt;
    return static_cast<int32_t>(random() % (c.unique ? 2000 : 60)) - 30;
  };
  for (int batch = 0; batch < 12; ++batch) {
    // Batches 3, 7 and 11 mostly delete, so nodes also have to merge. The others insert in about
    // three steps of four.
    bool growing = batch % 4 != 3;
    InTransaction([&](ThvBaseTransaction& t) {
      for (int step = 0; step < 150; ++step) {
        if (growing ? random() % 4 != 0 : random() % 4 == 0) {
          std::optional<int32_t> value = pick_value();
          // The number rises even when the insert is refused, so later records always have higher
          // references and the multimap's insertion order matches the tree's order among equal
          // keys.
          uint64_t ref = (next_ref << 32) | 1;
          ++next_ref;
          Bytes record = Record(value);
          std::optional<int64_t> rank = Rank(value);
          // Nulls count too: their shared rank makes a second null in a unique index a violation.
          // A record that the index leaves out has no rank and is not refused.
          bool refused = rank && c.unique && model.count(*rank) > 0;
          int32_t code = CodeOf([&] { indices_->InsertRecord(t, record.data(), ref); });
          EXPECT_EQ(code, refused ? hverr::kKeyViolation : 0);
          if (!refused) {
            ++records;
            if (rank) model.emplace(*rank, std::make_pair(value, ref));
            else unindexed.emplace_back(value, ref);
          }
        } else if (!unindexed.empty() && random() % 8 == 0) {
          // Such a record has an entry in index 0 but none in ByN, and deleting it must not be
          // reported as a missing key.
          indices_->DeleteRecord(t, Record(unindexed.back().first).data(), unindexed.back().second);
          unindexed.pop_back();
          --records;
        } else if (!model.empty()) {
          --records;
          auto it = model.begin();
          std::advance(it, static_cast<long>(random() % model.size()));
          // The reference picks the right one among entries with equal keys.
          indices_->DeleteRecord(t, Record(it->second.first).data(), it->second.second);
          model.erase(it);
        }
      }
    });
    ExpectSound(("batch " + std::to_string(batch)).c_str());
    ASSERT_EQ(Tree().KeyCount(nullptr), model.size());
    ASSERT_EQ(indices_->Index(0).KeyCount(nullptr), records);
    auto expected = Expected(model);
    ASSERT_EQ(Forward(), expected) << "batch " << batch;
    std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(Backward(), expected) << "batch " << batch;
  }
  ExpectSound("the end");
  ThvIndexTreeReport report = CheckIndexTree(Tree(), nullptr);
  // With the block's own capacities this many records need not reach three levels, so the depth is
  // checked for the limited cases only.
  if (c.leaf_capacity) {
    EXPECT_GE(report.depth, 3u);
  }
}

// A path taken before a transaction has to find its place again after the tree was changed around
// it, even when its own entry was deleted. The model tells which neighbours it should then reach.
TEST_P(BstarTreeModelTest, PathsFollowTheirEntriesThroughChanges) {
  const TModelCase& c = GetParam();
  Build({c.unique, c.ascending, c.nulls, c.leaf_capacity, c.inner_capacity});
  TModel model;
  std::mt19937 random(5);
  uint64_t next_ref = 1;
  // Adds to the tree directly, without the indices engine. When AddKey returns false for a value a
  // unique index already holds, the model is left unchanged as well.
  auto insert = [&](ThvBaseTransaction& t, int32_t value) {
    uint64_t ref = next_ref++;
    if (Tree().AddKey(t, ref, Key(value).data())) model.emplace(*Rank(value), std::make_pair(value, ref));
  };
  InTransaction([&](ThvBaseTransaction& t) {
    for (int i = 0; i < 300; ++i) insert(t, static_cast<int32_t>(random() % 1000));
  });
  for (int round = 0; round < 20; ++round) {
    // Take a path on a random entry, change the tree around it (and sometimes delete the entry), use it.
    auto it = model.begin();
    std::advance(it, static_cast<long>(random() % model.size()));
    auto path = Tree().NewPath();
    Tree().SetPath(nullptr, *path, Key(*it->second.first).data(), it->second.second);
    ASSERT_EQ(path->State(), ThvIndexPathState::psOnEntry);
    bool drop = round % 3 == 0;
    // A copy, because the model's own node may be erased below.
    auto target = *it;
    InTransaction([&](ThvBaseTransaction& t) {
      for (int i = 0; i < 60; ++i) insert(t, static_cast<int32_t>(random() % 1000));
      // Leaves at least two entries in the model. A draw that hits the target is skipped and still
      // uses up one of the 60 tries.
      for (int i = 0; i < 60 && model.size() > 2; ++i) {
        auto victim = model.begin();
        std::advance(victim, static_cast<long>(random() % model.size()));
        if (victim->second.second == target.second.second) continue;
        ASSERT_TRUE(Tree().DeleteKey(t, victim->second.second, Key(*victim->second.first).data()));
        model.erase(victim);
      }
      if (drop) {
        ASSERT_TRUE(Tree().DeleteKey(t, target.second.second, Key(*target.second.first).data()));
        for (auto m = model.begin(); m != model.end(); ++m)
          if (m->second.second == target.second.second) {
            model.erase(m);
            break;
          }
      }
    });
    // Where the entry is, or was: its successor and predecessor in the model.
    auto after = model.upper_bound(target.first);
    // upper_bound passes over all equal ranks, so this walks back to the first entry with a higher
    // reference than the target. With references 1, 4 and 9 under one rank and target 4, it starts
    // behind 9 and stops on 9.
    while (after != model.begin() && std::prev(after)->first == target.first &&
           std::prev(after)->second.second > target.second.second)
      --after;
    // Steps back to see that the entry itself is still there, then returns to its successor.
    if (!drop) {
      ASSERT_TRUE(after != model.begin());
      --after;
      ASSERT_EQ(after->second.second, target.second.second);
      ++after;
    }
    auto before = after;
    // Sets before so that std::prev gives the predecessor. In the example it moves from 9 to 4,
    // whose predecessor is 1. If 4 was deleted, the entry before 9 is already 1.
    if (!drop) --before;
    // Next and Prior each start from the same outdated path, so one of them works on a copy.
    auto forward = std::make_unique<ThvStaticKeyBstarTreeIndexPath>(*path);
    bool has_next = Tree().Next(nullptr, *forward);
    ASSERT_EQ(has_next, after != model.end()) << "round " << round;
    if (has_next) {
      EXPECT_EQ(forward->Ref(), after->second.second) << "round " << round;
    }
    bool has_prior = Tree().Prior(nullptr, *path);
    ASSERT_EQ(has_prior, before != model.begin()) << "round " << round;
    if (has_prior) {
      EXPECT_EQ(path->Ref(), std::prev(before)->second.second) << "round " << round;
    }
  }
  ExpectSound("after the paths");
}

// Small capacities make nodes split and merge after a handful of changes, and the numbers in the
// names are those of leaf and inner nodes. The last case uses what the block size gives.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BstarTreeModelTest,
    ::testing::Values(TModelCase{"Duplicates_3_3", false, true, "nbTop", 3, 3},
                      TModelCase{"Duplicates_4_4", false, true, "nbTop", 4, 4},
                      TModelCase{"Unique_5_3", true, true, "nbTop", 5, 3},
                      TModelCase{"Unique_6_5", true, true, "nbBottom", 6, 5},
                      TModelCase{"Descending_5_4", false, false, "nbAsAscend", 5, 4},
                      TModelCase{"FilterNull_4_5", false, true, "nbFilterNull", 4, 5},
                      TModelCase{"DescendingUnique_7_3", true, false, "nbTop", 7, 3},
                      TModelCase{"Duplicates_Block", false, true, "nbTop", 0, 0}),
    [](const ::testing::TestParamInfo<TModelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvo
