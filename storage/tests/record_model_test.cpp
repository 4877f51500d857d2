// Random inserts, updates, deletes, walks and scans of each record engine against a std::map model,
// inside nested transaction levels that are committed or rolled back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "record_fixture.h"
#include "storage/field_converter.h"
#include "storage/heap_check.h"
#include "storage/heap_header_handler.h"
#include "storage/record_variable_engine.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using TModel = std::map<ThvRecordRef, std::vector<uint8_t>>;

struct TEngineCase {
  const char* name;
  const char* engine;       // record engine name
  const char* compression;  // for the variable engine
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of its pointers.
void PrintTo(const TEngineCase& c, std::ostream* os) { *os << c.name; }

// A table whose records vary in length when compressed: strings of any length, nulls anywhere.
ThvDataDictionary ModelDictionary(const TEngineCase& c) {
  ThvDataDictionary d;
  // RandomImage addresses these fields by index, 0 to 4, and keeps its texts within the lengths
  // given here, so the two must change together.
  d.AddField("Id", "", ThvFieldType::hvtInt32);
  d.AddField("Name", "", ThvFieldType::hvtNullString, 120);
  d.AddField("Code", "", ThvFieldType::hvtShortString, 12);
  d.AddField("Wide", "", ThvFieldType::hvtWideString, 40);
  d.AddField("Amount", "", ThvFieldType::hvtDouble);
  d.record->engine = c.engine;
  // Compared as a std::string, since == between two const char pointers would compare addresses.
  if (std::string(c.engine) == "Variable") {
    testing_support::UseVariableRecords(*d.record, c.compression);
    // Must follow UseVariableRecords, which assigns a fresh heap descriptor and would discard an
    // engine name set earlier.
    d.record->heap->engine = "hv1xDefault";
  }
  return d;
}

// Adds to the table fixture random record images, a random choice among live records and the
// comparison of the engine with the model.
class RecordModelTest : public testing_support::RecordTableFixture,
                        public ::testing::WithParamInterface<TEngineCase> {
 protected:
  // The buffer starts zeroed and is filled field by field through PutFieldValue; one value in
  // five, on average, is replaced by null.
  std::vector<uint8_t> RandomImage() {
    std::vector<uint8_t> image(static_cast<size_t>(dictionary_.RecordLength()), 0);
    auto maybe = [&](int field, Variant value) {
      PutFieldValue(dictionary_, image.data(), field, rng_() % 5 == 0 ? Variant::Null() : std::move(value));
    };
    auto text = [&](size_t most) {
      std::string s(rng_() % (most + 1), 'a');
      for (char& ch : s) ch = static_cast<char>('a' + rng_() % 26);
      return s;
    };
    maybe(0, static_cast<int32_t>(rng_()));
    maybe(1, text(120));
    maybe(2, text(12));
    std::string wide = text(40);
    // The iterator constructor widens char by char, which is right only because text yields
    // nothing but the letters a to z.
    maybe(3, std::u16string(wide.begin(), wide.end()));
    maybe(4, static_cast<double>(rng_() % 100000) / 7.0);
    return image;
  }

  // The map must not be empty, as the remainder by its size would divide by zero; the test inserts
  // whenever the model is empty.
  ThvRecordRef Pick(const TModel& map) {
    auto it = map.begin();
    std::advance(it, static_cast<long>(rng_() % map.size()));
    return it->first;
  }

  // Walks forward and backward and scans must all give exactly the model.
  void CheckWalks(ThvBaseTransaction* transaction, const TModel& model) {
    // Each reference must be in the model with the same bytes; with no duplicates and an equal
    // count, that proves the walk gave the whole model, neither more nor less.
    std::vector<ThvRecordRef> forward;
    std::vector<uint8_t> image(static_cast<size_t>(dictionary_.RecordLength()));
    for (ThvRecordRef ref = engine_->Next(transaction, 0, image.data()); ref != 0;
         ref = engine_->Next(transaction, ref, image.data())) {
      ASSERT_TRUE(model.count(ref)) << ref;
      ASSERT_EQ(image, model.at(ref)) << ref;
      forward.push_back(ref);
      ASSERT_LE(forward.size(), model.size());
    }
    std::vector<ThvRecordRef> sorted = forward;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    ASSERT_EQ(forward.size(), model.size());
    std::vector<ThvRecordRef> backward;
    for (ThvRecordRef ref = engine_->Prior(transaction, 0); ref != 0; ref = engine_->Prior(transaction, ref)) {
      backward.push_back(ref);
      ASSERT_LE(backward.size(), model.size());
    }
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, forward);
    std::vector<ThvRecordRef> scanned;
    ThvRecordScan scan;
    scan.callback = [&](const uint8_t* record, ThvRecordRef ref) {
      // EXPECT here, not ASSERT, because a fatal assertion returns void and this lambda returns an
      // int.
      EXPECT_TRUE(std::equal(record, record + image.size(), model.at(ref).begin()));
      scanned.push_back(ref);
      return 0;
    };
    ThvRecordRef position = 0;
    // False means the scan ran to its end rather than being stopped by the callback.
    ASSERT_FALSE(engine_->ScanForward(transaction, position, scan));
    ASSERT_EQ(scanned, forward);
    ASSERT_EQ(engine_->RecordCount(transaction), model.size());
  }

  // The fixed seed makes a failure repeatable and gives each engine case the same number sequence.
  std::mt19937 rng_{20261218};
};

TEST_P(RecordModelTest, RandomChangesInNestedLevelsAgreeWithTheModel) {
  CreateTable(ModelDictionary(GetParam()));
  TModel committed;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(::testing::Message() << "transaction " << round);
    ThvBaseTransaction transaction(manager_, false);
    std::vector<TModel> levels{committed};  // the model as each open level sees it, one per level
    for (int step = 0; step < 400; ++step) {
      // Fetched anew in each step, since pushing or popping a level can invalidate a reference
      // into the vector.
      TModel& model = levels.back();
      uint32_t op = rng_() % 100;
      if (op < 40 || model.empty()) {
        std::vector<uint8_t> image = RandomImage();
        ThvRecordRef ref = engine_->Insert(transaction, image.data());
        ASSERT_EQ(model.count(ref), 0u) << "a live reference handed out again: " << ref;
        model[ref] = image;
      } else if (op < 60) {
        ThvRecordRef ref = Pick(model);
        std::vector<uint8_t> image = RandomImage();
        std::vector<uint8_t> old(image.size());
        engine_->Update(transaction, ref, image.data(), old.data());
        ASSERT_EQ(old, model[ref]);
        model[ref] = image;
      } else if (op < 80) {
        ThvRecordRef ref = Pick(model);
        engine_->Delete(transaction, ref);
        model.erase(ref);
        std::vector<uint8_t> image(static_cast<size_t>(dictionary_.RecordLength()));
        ASSERT_EQ(CodeOf([&] { engine_->Read(&transaction, ref, image.data()); }), hverr::kRecordDeleted);
      } else if (op < 88) {
        ThvRecordRef ref = Pick(model);
        ASSERT_EQ(ReadImage(ref, &transaction), model[ref]);
      } else if (op < 91) {
        ASSERT_NO_FATAL_FAILURE(CheckWalks(&transaction, model));
      } else if (op < 95) {
        // The outermost level stays open until the round ends, so only nested ones are committed
        // here.
        if (levels.size() > 1) {
          manager_.Commit(transaction);  // a nested level: its changes join the level below
          // The upper level began as a copy of the one below and holds the later changes too, so
          // it replaces it whole.
          levels[levels.size() - 2] = levels.back();
          levels.pop_back();
          engine_->EndTransaction();
        }
      } else if (op < 98) {
        transaction.StartLevel();
        levels.push_back(levels.back());
      } else if (levels.size() > 1) {
        manager_.Rollback(transaction);
        levels.pop_back();
        engine_->EndTransaction();
        ASSERT_NO_FATAL_FAILURE(CheckWalks(&transaction, levels.back()));
      }
    }
    ASSERT_NO_FATAL_FAILURE(CheckWalks(&transaction, levels.back()));
    if (round % 3 == 2) {
      // Rounds 2, 5, 8 and 11 are undone with all their open levels, so committed keeps its value;
      // the last round is one of them, and the reopened table must show the state after round 10.
      manager_.RollbackAll(transaction);
    } else {
      while (transaction.LevelCount() > 1) manager_.Commit(transaction);
      manager_.Commit(transaction, true);
      // The newest level already includes the changes of the levels beneath it, and all of them
      // are committed by now.
      committed = levels.back();
    }
    engine_->EndTransaction();
    ASSERT_NO_FATAL_FAILURE(CheckWalks(nullptr, committed));
  }
  Reopen();
  ASSERT_NO_FATAL_FAILURE(CheckWalks(nullptr, committed));
  if (dynamic_cast<ThvVariableRecordEngine*>(engine_.get())) {
    ThvVariableRecordHeapHeaderHandler handler(dictionary_.record->section_name);
    ThvHeapCheckReport report = CheckHeap(*access_, handler);
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
    EXPECT_GE(report.live_items, committed.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, RecordModelTest,
                         ::testing::Values(TEngineCase{"Static", "hv1xDefault", ""},
                                           TEngineCase{"Variable", "Variable", ""},
                                           TEngineCase{"VariableSmart", "Variable", "Smart"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvo
