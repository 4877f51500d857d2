/*
 * Tests the AutoInc engine over commits, rollbacks and a reopened table. Create builds a table and
 * its engine, Next takes a value in a transaction of its own, and Stored reads the counter from
 * the file header without the engine, so that a test can compare what is given out with what is
 * kept. The stored number is the last value given out, which is why a new table holds the first
 * value less one step.
 */
#include "storage/auto_inc_engine.h"

#include <gtest/gtest.h>

#include "record_fixture.h"
#include "storage/file_header_access.h"

namespace halvo {
namespace {

using testing_support::CodeOf;

class AutoIncEngineTest : public testing_support::RecordTableFixture {
 protected:
  // A table with an AutoInc field, whose descriptor is made advanced when step is not 0.
  void Create(int32_t initial, int32_t step) {
    ThvDataDictionary d;
    d.AddField("Id", "", ThvFieldType::hvtAutoInc);
    if (step != 0) {
      d.auto_inc->class_name = "ThvAdvAutoIncDescriptor";
      d.auto_inc->initial_value = initial;
      d.auto_inc->step = step;
    }
    CreateTable(d);
    auto_inc_ = CreateAutoIncEngine(*access_, dictionary_);
  }
  uint32_t Next() {
    ThvBaseTransaction transaction(manager_, false);
    uint32_t value = auto_inc_->NextValue(transaction);
    manager_.Commit(transaction, true);
    return value;
  }
  uint32_t Stored() {
    auto header = access_->Header(nullptr, false);
    return GetU32(header->Data() + header->Section("AutoInc", 4, true, false));
  }

  std::unique_ptr<ThvBaseAutoIncEngine> auto_inc_;
};

TEST_F(AutoIncEngineTest, AnyOtherDescriptorCountsFromOneByOne) {
  Create(0, 0);
  EXPECT_EQ(Stored(), 0u);
  EXPECT_EQ(Next(), 1u);
  EXPECT_EQ(Next(), 2u);
  EXPECT_EQ(auto_inc_->Value(nullptr), 2u);
  EXPECT_EQ(auto_inc_->Value(nullptr), 2u);  // reading leaves it
}

TEST_F(AutoIncEngineTest, AnAdvancedDescriptorGivesTheFirstValueAndTheStep) {
  Create(1000, 10);
  EXPECT_EQ(Stored(), 990u);  // initial value - step
  EXPECT_EQ(Next(), 1000u);
  EXPECT_EQ(Next(), 1010u);
  // After reopening, a new engine has no value in memory, so 1020 can only come from the stored
  // 1010.
  Reopen();
  auto_inc_ = CreateAutoIncEngine(*access_, dictionary_);
  EXPECT_EQ(Next(), 1020u);
}

TEST_F(AutoIncEngineTest, TheLastValuesBeforeTheLimitAndThenTheError) {
  Create(0, 10);
  ThvBaseTransaction transaction(manager_, false);
  // This is 20 below 4294967295, the largest 32-bit value, so a step of 10 fits exactly twice and
  // a third one would overflow.
  auto_inc_->SetValue(transaction, 4294967275u);
  manager_.Commit(transaction, true);
  EXPECT_EQ(auto_inc_->Value(nullptr), 4294967275u);  // stored unchanged
  EXPECT_EQ(Next(), 4294967285u);
  EXPECT_EQ(Next(), 4294967295u);
  std::string message;
  ThvBaseTransaction failing(manager_, false);
  EXPECT_EQ(CodeOf([&] { auto_inc_->NextValue(failing); }, &message), hverr::kMaxValidity);
  EXPECT_NE(message.find("Maximum AutoInc value has been reached"), std::string::npos) << message;
  manager_.RollbackAll(failing);
  EXPECT_EQ(Stored(), 4294967295u);
}

TEST_F(AutoIncEngineTest, ARolledBackValueIsGivenOutAgain) {
  Create(5, 1);
  ThvBaseTransaction transaction(manager_, false);
  EXPECT_EQ(auto_inc_->NextValue(transaction), 5u);
  // The counter is part of the transaction: it goes back to 5 - 1 = 4, and the next value is 5
  // again.
  manager_.RollbackAll(transaction);
  EXPECT_EQ(Next(), 5u);
}

TEST_F(AutoIncEngineTest, AnUnknownEngineNameIsRefused) {
  Create(0, 0);
  ThvDataDictionary d = dictionary_;
  d.auto_inc->engine = "Clever";
  std::string message;
  EXPECT_EQ(CodeOf([&] { CreateAutoIncEngine(*access_, d); }, &message), hverr::kUnknownEngine);
  EXPECT_NE(message.find("Unknown AutoInc engine: \"Clever\""), std::string::npos) << message;
  // Without a descriptor there is no engine at all: the result is null, not an exception.
  d.auto_inc.reset();
  EXPECT_EQ(CreateAutoIncEngine(*access_, d), nullptr);
}

}  // namespace
}  // namespace halvo
