/*
 * Checks the external merge sort engine: Put collects records, full buffers go out as sorted runs
 * to a run store, and Get, Scan or ScanGroup hands everything back in key order. SortFixture
 * supplies the record layout, the record makers and a memory store, while the text tests build a
 * small layout of their own. Results are compared with std::stable_sort or with lists written out
 * by hand. A wrapping store that throws after a set number of appends or reads drives the error
 * paths. Engines work on a store owned by the test, so the store is created first and outlives
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/process.h"
#include "storage/engine_error.h"
#include "storage/merge_sort_engine.h"
#include "storage/sort_run_store_file.h"
#include "storage/sort_run_store_memory.h"

namespace halvo {
namespace {

using T = ThvFieldType;
using Record = std::vector<uint8_t>;

// Records of an Int32 key (nullable), a second Int32 and padding: 4 + 4 + 88 data bytes and one
// null word, so the record length is 100 and the slot size 112.
class SortFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.AddField("K", "", T::hvtInt32);
    d_.AddField("L", "", T::hvtInt32);
    d_.AddField("Pad", "", T::hvtByteArray, 88);
    // The default key is K ascending with nulls first. ModelBelow encodes the same order, so the
    // two have to change together.
    index_ = KeyOn({{0, true, "nbTop"}});
  }

  // One key part in short form: the field's index in d_, its direction and the name of its null
  // behaviour.
  struct KeyField {
    int field;
    bool ascending;
    const char* nulls;
  };
  // The order of the list is the order of significance: a later field decides only between records
  // that tie on the earlier ones.
  ThvIndexDescriptor KeyOn(std::vector<KeyField> fields) {
    ThvIndexDescriptor index;
    index.name = "Sort";
    index.key.class_name = "ThvCompKeyDescriptor";
    for (const KeyField& f : fields) {
      ThvKeyFieldDescriptor kf;
      kf.field = f.field;
      kf.ascending = f.ascending;
      kf.null_behaviour = f.nulls;
      index.key.fields.push_back(kf);
    }
    return index;
  }

  // Starts from zero bytes, so equal arguments give identical images and whole records can be
  // compared byte by byte. The padding repeats the low byte of second, so a record mixed up with
  // another one shows in its padding too.
  Record Make(std::optional<int32_t> key, int32_t second = 0) {
    Record r(static_cast<size_t>(d_.RecordLength()), 0);
    if (key) d_.SetValue(r.data(), 0, &*key);
    else d_.SetNull(r.data(), 0, true);
    d_.SetValue(r.data(), 1, &second);
    uint8_t pad[88];
    std::memset(pad, second & 0xFF, sizeof pad);
    d_.SetValue(r.data(), 2, pad);
    return r;
  }
  // GetValue returns false for a null field and v is then not read, so an empty optional stands
  // for null.
  std::optional<int32_t> Key(const Record& r, int field = 0) {
    int32_t v;
    if (!d_.GetValue(r.data(), field, &v)) return std::nullopt;
    return v;
  }

  // Feeds records into an engine and reads everything back with Get.
  std::vector<Record> SortAll(ThvBaseSortEngine& engine, const std::vector<Record>& input) {
    // EXPECT rather than ASSERT, because the fatal googletest macros work only in functions that
    // return void.
    for (const Record& r : input) EXPECT_EQ(engine.Put(r.data()), 0);
    std::vector<Record> out;
    Record r(static_cast<size_t>(d_.RecordLength()));
    int32_t code;
    while ((code = engine.Get(r.data())) == 0) out.push_back(r);
    EXPECT_EQ(code, ThvBaseSortEngine::kAtEnd);
    // The second call after the end checks that the engine keeps reporting the end instead of
    // starting over or failing.
    EXPECT_EQ(engine.Get(r.data()), ThvBaseSortEngine::kAtEnd);
    return out;
  }

  // Draws k from 0 to distinct_keys, where the top value means null and the others are centred on
  // zero. With 3 distinct keys, k = 0, 1, 2 gives -1, 0, 1 and k = 3 gives null. The running
  // number i goes into the second field, which makes each record unique even when keys repeat.
  std::vector<Record> RandomRecords(int n, int distinct_keys, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Record> records;
    for (int i = 0; i < n; ++i) {
      int k = static_cast<int>(random() % static_cast<unsigned>(distinct_keys + 1));
      records.push_back(Make(k == distinct_keys ? std::nullopt : std::optional<int32_t>(k - distinct_keys / 2), i));
    }
    return records;
  }

  ThvDataDictionary d_;
  ThvIndexDescriptor index_;
  // A member of the fixture, so it outlives the engines that the test bodies create on it.
  TMemorySortRunStore memory_;
};

// The model: nulls first, then keys ascending, by decoded values rather than the engine's comparer.
bool ModelBelow(const std::optional<int32_t>& a, const std::optional<int32_t>& b) {
  // A null is below a value, a value is not below a null, and two nulls are equal. Returning false
  // for two nulls keeps this a strict weak ordering, which std::stable_sort requires.
  if (!a || !b) return !a && b;
  return *a < *b;
}

// One size to sort. The number of runs follows from records and buffer_bytes at 112 bytes per
// slot: 60 records in a buffer of 112 * 10 bytes make six runs.
struct SortCase {
  const char* name;
  int records;
  int distinct_keys;
  int32_t buffer_bytes;
  bool file_store;
};

// Runs the same comparison with the model for each SortCase, on the memory store or on files.
class MergeSortCases : public SortFixture, public ::testing::WithParamInterface<SortCase> {};

TEST_P(MergeSortCases, MatchesStableSortOfTheSameRecords) {
  const SortCase& c = GetParam();
  IFileSystem& fs = OsFileSystem();
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  std::string folder = JoinPath(fs.TempFolder(), "halvo_sort_test_" + std::to_string(CurrentProcessId()));
  fs.CreateFolder(folder);
  TFileSortRunStore files(fs, folder);
  // The cast gives both branches a common type; the two store classes do not convert to each
  // other.
  ISortRunStore& store = c.file_store ? static_cast<ISortRunStore&>(files) : memory_;
  std::vector<Record> input = RandomRecords(c.records, c.distinct_keys, static_cast<unsigned>(c.records * 31 + 7));
  std::vector<Record> out;
  {
    // The engine lives in its own block because its destruction is part of the test: the folder
    // has to be empty afterwards.
    ThvMergeSortEngine engine(store, index_, d_, c.buffer_bytes);
    for (const Record& r : input) ASSERT_EQ(engine.Put(r.data()), 0);
    // Checked between the last Put and the first Get. Once there are more records than fit the
    // buffer, at least one run has been written by then.
    if (c.file_store && c.records > engine.Capacity()) {
      EXPECT_FALSE(fs.List(folder, "hvSort_*").empty()) << "runs should live in the folder";
    }
    // The records are already in the engine, so SortAll gets an empty list and only reads back.
    out = SortAll(engine, {});
  }
  EXPECT_TRUE(fs.List(folder, "*").empty()) << "run files are removed with the engine";
  fs.RemoveFolder(folder);

  std::vector<Record> model = input;
  std::stable_sort(model.begin(), model.end(), [&](const Record& a, const Record& b) { return ModelBelow(Key(a), Key(b)); });
  ASSERT_EQ(out.size(), model.size());
  // Keys are compared in output order here, before the sorts below destroy that order.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(Key(out[i]), Key(model[i])) << "at " << i;
  // Equal keys may come out in any order, but every record comes out exactly once, unchanged.
  std::sort(out.begin(), out.end());
  std::sort(model.begin(), model.end());
  EXPECT_EQ(out, model);
}

// The sizes sit on the edges of the algorithm. With 112-byte slots the default buffer holds 9362
// records, so 9363 is the smallest input that makes two runs. AllEqual has 0 distinct keys, so
// each draw is 0 and each key is null. A buffer of 1 byte is smaller than a slot, and the engine
// still has to take one record at a time. The 20000 records of the last case make runs of 9362,
// 9362 and 1276.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MergeSortCases,
    ::testing::Values(SortCase{"Empty", 0, 10, ThvMergeSortEngine::kBufferBytes, false},
                      SortCase{"One", 1, 10, ThvMergeSortEngine::kBufferBytes, false},
                      SortCase{"BelowMedianOfThree", 15, 1000, ThvMergeSortEngine::kBufferBytes, false},
                      SortCase{"MedianOfThree", 16, 1000, ThvMergeSortEngine::kBufferBytes, false},
                      SortCase{"AllEqual", 500, 0, ThvMergeSortEngine::kBufferBytes, false},
                      SortCase{"ManyDuplicates", 5000, 3, ThvMergeSortEngine::kBufferBytes, false},
                      SortCase{"InMemoryOnly", 9000, 100000, ThvMergeSortEngine::kBufferBytes, false},
                      SortCase{"TwoRuns", 9363, 100000, ThvMergeSortEngine::kBufferBytes, false},
                      SortCase{"FiveRunsOneMergeRead", 50, 20, 112 * 10, false},
                      SortCase{"SixRuns", 60, 20, 112 * 10, false},
                      SortCase{"TwoMergePasses", 3000, 500, 112 * 100, false},
                      SortCase{"OneRecordPerRun", 40, 7, 1, false},
                      SortCase{"FileRuns", 3000, 500, 112 * 100, true},
                      SortCase{"FileRunsLargerThanIoBuffer", 20000, 100000, ThvMergeSortEngine::kBufferBytes, true}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

TEST_F(SortFixture, SlotSizeCapacityAndRunCounts) {
  {
    // Without a buffer argument the engine uses its default size: 9362 slots of 112 bytes take
    // 1,048,544 bytes.
    ThvMergeSortEngine engine(memory_, index_, d_);
    EXPECT_EQ(engine.RecordLength(), 100);
    EXPECT_EQ(engine.SlotSize(), 112);
    EXPECT_EQ(engine.Capacity(), 9362);
    std::vector<Record> input = RandomRecords(9362, 50, 1);
    for (const Record& r : input) ASSERT_EQ(engine.Put(r.data()), 0);
    EXPECT_EQ(memory_.RunsCreated(), 0) << "a full buffer is written only when one more record comes";
    Record extra = Make(5);
    ASSERT_EQ(engine.Put(extra.data()), 0);
    EXPECT_EQ(memory_.RunsCreated(), 1);
    // Get accepts a null pointer when only the result code matters. The first Get also ends the
    // input phase, which is why the second run appears here.
    ASSERT_EQ(engine.Get(nullptr), 0);
    EXPECT_EQ(memory_.RunsCreated(), 2) << "finishing writes the rest as the second run";
  }
  // The engine's block has ended, so both runs must have been released.
  EXPECT_EQ(memory_.RunsAlive(), 0);

  // Six full buffers: runs 1 to 5 merge into a seventh; reading then merges runs 6 and 7.
  TMemorySortRunStore six;
  ThvMergeSortEngine engine(six, index_, d_, 112 * 10);
  std::vector<Record> input = RandomRecords(60, 20, 2);
  // Puts 11, 21, 31, 41 and 51 each find a full buffer and write a run. The sixth buffer stays in
  // memory until the first Get.
  for (const Record& r : input) ASSERT_EQ(engine.Put(r.data()), 0);
  Record first(100);
  ASSERT_EQ(engine.Get(first.data()), 0);
  EXPECT_EQ(six.RunsCreated(), 7);
  // Runs 1 to 5 are released once they are merged, leaving run 6 and the merged run 7.
  EXPECT_EQ(six.RunsAlive(), 2);
}

struct NullCase {
  const char* nulls;
  bool ascending;
  std::vector<std::optional<int32_t>> expected;
};

// Sorts the same five records under each null rule and direction and compares only the keys, since
// the two null records are interchangeable.
class NullOrder : public SortFixture, public ::testing::WithParamInterface<NullCase> {};

TEST_P(NullOrder, PlacesNullsByBehaviourAndDirection) {
  const NullCase& c = GetParam();
  ThvMergeSortEngine engine(memory_, KeyOn({{0, c.ascending, c.nulls}}), d_);
  std::vector<Record> out = SortAll(engine, {Make(1), Make(std::nullopt), Make(2), Make(std::nullopt), Make(-3)});
  std::vector<std::optional<int32_t>> keys;
  for (const Record& r : out) keys.push_back(Key(r));
  EXPECT_EQ(keys, c.expected);
}

// nbTop and nbBottom fix the place of nulls whatever the direction. nbAsAscend treats null as the
// smallest value, so it comes first ascending and last descending. nbFilterNull drops nothing in a
// sort: both nulls come out, at the top.
INSTANTIATE_TEST_SUITE_P(
    Rules, NullOrder,
    ::testing::Values(NullCase{"nbTop", true, {std::nullopt, std::nullopt, -3, 1, 2}},
                      NullCase{"nbTop", false, {std::nullopt, std::nullopt, 2, 1, -3}},
                      NullCase{"nbBottom", true, {-3, 1, 2, std::nullopt, std::nullopt}},
                      NullCase{"nbBottom", false, {2, 1, -3, std::nullopt, std::nullopt}},
                      NullCase{"nbAsAscend", true, {std::nullopt, std::nullopt, -3, 1, 2}},
                      NullCase{"nbAsAscend", false, {2, 1, -3, std::nullopt, std::nullopt}},
                      NullCase{"nbFilterNull", true, {std::nullopt, std::nullopt, -3, 1, 2}}));

TEST_F(SortFixture, CompositeKeyBreaksTiesByLaterFieldsInTheirOwnDirection) {
  // K runs descending and L ascending, so the records with K = 2 come first, and within them L = 5
  // precedes 7. Applying the first field's direction to the whole key would give 7 before 5.
  ThvMergeSortEngine engine(memory_, KeyOn({{0, false, "nbTop"}, {1, true, "nbTop"}}), d_);
  std::vector<Record> out = SortAll(engine, {Make(1, 9), Make(2, 5), Make(1, 3), Make(2, 7), Make(1, 6)});
  std::vector<std::pair<int32_t, int32_t>> keys;
  for (const Record& r : out) keys.push_back({*Key(r, 0), *Key(r, 1)});
  std::vector<std::pair<int32_t, int32_t>> expected{{2, 5}, {2, 7}, {1, 3}, {1, 6}, {1, 9}};
  EXPECT_EQ(keys, expected);
}

struct TextCase {
  const char* name;
  bool ignore_case;
  int32_t locale_id;  // 0: no locale
  std::vector<std::string> input, expected;
};

// Uses a one-field text layout instead of SortFixture, so that key options such as case and locale
// can vary per case.
class TextOrder : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextOrder, ComparesTextByKeyFieldRules) {
  const TextCase& c = GetParam();
  ThvDataDictionary d;
  d.AddField("S", "", T::hvtNullString, 12);
  ThvIndexDescriptor index;
  ThvKeyFieldDescriptor kf;
  // The locale is held in a descriptor of a different class, so class name and ext_locale have to
  // be set together.
  kf.class_name = c.locale_id ? "ThvExtTextKeyFieldDescriptor" : "ThvTextKeyFieldDescriptor";
  kf.ignore_case = c.ignore_case;
  if (c.locale_id) {
    kf.ext_locale = ThvLocaleDescriptor{};
    kf.ext_locale->locale_id = c.locale_id;
  }
  index.key.class_name = "ThvCompKeyDescriptor";
  index.key.fields.push_back(kf);
  TMemorySortRunStore store;
  ThvMergeSortEngine engine(store, index, d);
  for (const std::string& s : c.input) {
    Record r(static_cast<size_t>(d.RecordLength()), 0);
    // Twelve characters plus an end marker. The zero fill supplies the marker, so inputs must not
    // exceed 12 characters.
    char value[13] = {};
    std::memcpy(value, s.data(), s.size());
    d.SetValue(r.data(), 0, value);
    ASSERT_EQ(engine.Put(r.data()), 0);
  }
  std::vector<std::string> out;
  Record r(static_cast<size_t>(d.RecordLength()));
  while (engine.Get(r.data()) == 0) out.emplace_back(reinterpret_cast<const char*>(d.FieldData(r.data(), 0)));
  EXPECT_EQ(out, c.expected);
}

// Byte order puts 'A' (0x41) and 'B' (0x42) before 'a' (0x61). Ignoring case, "a" precedes "Ab" as
// its prefix. The byte 0xE4 would follow 'b' in byte order, but German rules place it between 'a'
// and 'b'.
INSTANTIATE_TEST_SUITE_P(
    Rules, TextOrder,
    ::testing::Values(TextCase{"ByteWise", false, 0, {"b", "B", "a", "A"}, {"A", "B", "a", "b"}},
                      TextCase{"IgnoringCase", true, 0, {"b", "a", "C", "Ab"}, {"a", "Ab", "b", "C"}},
                      TextCase{"GermanLocale", false, 0x0407, {"b", "\xE4", "a"}, {"a", "\xE4", "b"}},
                      TextCase{"PrefixBeforeLonger", false, 0, {"abc", "ab", "a"}, {"a", "ab", "abc"}}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST_F(SortFixture, ScanMarksGroupsAndStopsOnRequest) {
  for (bool with_buffer : {false, true}) {
    TMemorySortRunStore store;
    // A small buffer, so the scan reads through a merge of runs.
    ThvMergeSortEngine engine(store, index_, d_, 112 * 2);
    // With two records per buffer, these seven make runs of 2, 2, 2 and 1. Each temporary record
    // is gone after its statement, so the engine cannot rely on the pointer it was given.
    for (int32_t k : {3, 1, 3, 2, 1, 1, 2}) ASSERT_EQ(engine.Put(Make(k).data()), 0);
    Record buffer(100);
    bool group = false;
    std::vector<std::pair<int32_t, bool>> seen;
    // Scan sets group before it calls back: true on the first record of each key, false on the
    // repeats. Given a buffer, it must hand over that very buffer.
    bool result = engine.Scan(with_buffer ? buffer.data() : nullptr, &group, [&](const uint8_t* record) {
      if (with_buffer) {
        EXPECT_EQ(record, buffer.data());
      }
      int32_t k;
      d_.GetValue(record, 0, &k);
      seen.push_back({k, group});
      // Stops at the first of the two records with key 3, so six of the seven are seen.
      return k == 3 ? ThvBaseSortEngine::kStopScan : 0;
    });
    EXPECT_FALSE(result) << "the callback stopped the scan";
    std::vector<std::pair<int32_t, bool>> expected{{1, true}, {1, false}, {1, false}, {2, true}, {2, false}, {3, true}};
    EXPECT_EQ(seen, expected);
    Record last(100);
    // The record passed to the stopping callback counts as consumed, so the next Get returns the
    // second 3 and not the first again.
    ASSERT_EQ(engine.Get(last.data()), 0);
    EXPECT_EQ(Key(last), 3);
    EXPECT_EQ(engine.Get(nullptr), ThvBaseSortEngine::kAtEnd);
    EXPECT_FALSE(engine.Scan(nullptr, nullptr, [](const uint8_t*) { return 0; })) << "nothing left to hand over";
  }
}

TEST_F(SortFixture, ScanGroupEndsBeforeTheNextKey) {
  ThvMergeSortEngine engine(memory_, index_, d_, 112 * 2);
  for (int32_t k : {2, 1, 2, 1, 2, 3}) ASSERT_EQ(engine.Put(Make(k).data()), 0);
  std::vector<std::vector<int32_t>> groups;
  // ScanGroup hands over one key's records per call and returns false once nothing is left. To
  // notice that the 1s are over, the engine has to read the first 2, and the next call must still
  // deliver it.
  for (;;) {
    std::vector<int32_t> group;
    bool any = engine.ScanGroup(nullptr, [&](const uint8_t* record) {
      int32_t k;
      d_.GetValue(record, 0, &k);
      group.push_back(k);
      return 0;
    });
    if (!any) break;
    groups.push_back(group);
  }
  std::vector<std::vector<int32_t>> expected{{1, 1}, {2, 2, 2}, {3}};
  EXPECT_EQ(groups, expected);
}

TEST_F(SortFixture, PutAfterReadingIsRefusedAndChangesNothing) {
  ThvMergeSortEngine engine(memory_, index_, d_);
  ASSERT_EQ(engine.Put(Make(2).data()), 0);
  ASSERT_EQ(engine.Put(Make(1).data()), 0);
  Record r(100);
  ASSERT_EQ(engine.Get(r.data()), 0);
  EXPECT_EQ(Key(r), 1);
  // Key 0 would sort before the rest if it were accepted. The next Get must still return 2.
  EXPECT_EQ(engine.Put(Make(0).data()), hverr::kInternal);
  ASSERT_EQ(engine.Get(r.data()), 0);
  EXPECT_EQ(Key(r), 2);
  EXPECT_EQ(engine.Get(r.data()), ThvBaseSortEngine::kAtEnd);
}

// A memory store whose runs fail: appends after a number of records, or reads after a number.
class FailingStore : public ISortRunStore {
 public:
  // The first append_limit appends succeed and the next one throws; reads work alike. The counters
  // belong to the store, so the limits apply to all runs together and not to each run.
  FailingStore(int append_limit, int read_limit) : append_limit_(append_limit), read_limit_(read_limit) {}
  std::unique_ptr<ISortRun> CreateRun(const ThvDataDictionary& dictionary) override {
    class Run : public ISortRun {
     public:
      Run(FailingStore& store, std::unique_ptr<ISortRun> inner) : store_(store), inner_(std::move(inner)) {}
      void Append(const uint8_t* record) override {
        // The counter moves on even when the call fails, so later appends keep failing.
        if (store_.appends_++ >= store_.append_limit_) throw EhvBaseException(hverr::kWriteFailure);
        inner_->Append(record);
      }
      void Rewind() override { inner_->Rewind(); }
      bool Read(uint8_t* record) override {
        if (store_.reads_++ >= store_.read_limit_) throw EhvBaseException(hverr::kReadFailure);
        return inner_->Read(record);
      }

     private:
      // Each run refers back to its store for the counters, so the store must outlive the runs it
      // created.
      FailingStore& store_;
      std::unique_ptr<ISortRun> inner_;
    };
    return std::make_unique<Run>(*this, memory_.CreateRun(dictionary));
  }

 private:
  TMemorySortRunStore memory_;
  int append_limit_, read_limit_;
  int appends_ = 0, reads_ = 0;
};

TEST_F(SortFixture, RunWriteFailureIsPutsResultAndLosesNothing) {
  FailingStore store(5, 1 << 30);
  ThvMergeSortEngine engine(store, index_, d_, 112 * 10);
  std::vector<Record> input = RandomRecords(11, 5, 3);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(engine.Put(input[static_cast<size_t>(i)].data()), 0);
  // The eleventh Put finds the buffer full and writes it out; the sixth append throws. Put turns
  // the exception into its result code.
  EXPECT_EQ(engine.Put(input[10].data()), hverr::kWriteFailure);
  EXPECT_EQ(engine.TotalAdded(), 10) << "the refused record was not counted";
}

TEST_F(SortFixture, MergeReadFailureIsReportedByEveryLaterGet) {
  // Reads fail during the merge of runs 1 to 5 (seven runs of 10 would be needed otherwise).
  FailingStore store(1 << 30, 20);
  ThvMergeSortEngine engine(store, index_, d_, 112 * 10);
  // The puts succeed because writing runs does not read them. The first Get starts merging and
  // fails on read 21.
  for (const Record& r : RandomRecords(60, 20, 4)) ASSERT_EQ(engine.Put(r.data()), 0);
  EXPECT_EQ(engine.Get(nullptr), hverr::kReadFailure);
  EXPECT_EQ(engine.Get(nullptr), hverr::kReadFailure) << "a broken sort must not look exhausted";
  // Scan returns a bool, which has no room for an error code, so it reports the broken sort by
  // throwing.
  EXPECT_THROW(engine.Scan(nullptr, nullptr, [](const uint8_t*) { return 0; }), EhvMergeSortEngineException);
}

TEST_F(SortFixture, TimeOutEndsALongSort) {
  // The default buffer sorts thousands of records at once, the small one makes thousands of runs.
  // The time-out has to be noticed in both.
  for (int32_t buffer : {ThvMergeSortEngine::kBufferBytes, 112 * 10}) {
    TMemorySortRunStore store;
    ThvMergeSortEngine engine(store, index_, d_, buffer);
    int checks = 0;
    engine.SetTimeoutCheck([&] {
      // Calls 1 to 3 pass and the fourth throws, which shows that the engine asks repeatedly
      // during a sort.
      if (++checks > 3) throw EhvBaseException(ThvBaseSortEngine::kTimedOut);
    });
    int32_t code = 0;
    for (const Record& r : RandomRecords(20000, 100000, 5))
      if ((code = engine.Put(r.data())) != 0) break;
    // The time-out may strike in a Put or only when the first Get finishes the sort; either is
    // accepted.
    if (code == 0) code = engine.Get(nullptr);
    EXPECT_EQ(code, ThvBaseSortEngine::kTimedOut) << "buffer " << buffer;
  }
}

TEST(SortEngineClass, IsTheMergeEngineAndCreatesWorkingEngines) {
  EXPECT_EQ(SortEngineClass(), &ThvMergeSortEngine::Create);
  ThvDataDictionary d;
  d.AddField("K", "", T::hvtInt32);
  ThvIndexDescriptor index;
  index.key.class_name = "ThvCompKeyDescriptor";
  // The key field keeps its defaults, which have to mean the first field in ascending order for
  // the output to match.
  index.key.fields.emplace_back();
  TMemorySortRunStore store;
  std::unique_ptr<ThvBaseSortEngine> engine = CreateSortEngine(store, index, d);
  Record r(static_cast<size_t>(d.RecordLength()), 0);
  for (int32_t k : {7, -1, 3}) {
    d.SetValue(r.data(), 0, &k);
    ASSERT_EQ(engine->Put(r.data()), 0);
  }
  std::vector<int32_t> out;
  while (engine->Get(r.data()) == 0) {
    int32_t k;
    d.GetValue(r.data(), 0, &k);
    out.push_back(k);
  }
  EXPECT_EQ(out, (std::vector<int32_t>{-1, 3, 7}));

  // The dictionary has a single field, so index 5 is out of range. The mistake must show at
  // creation, before any record is put in.
  index.key.fields[0].field = 5;
  EXPECT_THROW(CreateSortEngine(store, index, d), EhvBaseException) << "a key field naming no field";
}

}  // namespace
}  // namespace halvo
