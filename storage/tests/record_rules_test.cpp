/*
 * Checks the rules applied to the values of a single record in memory, without a table or a file.
 * Field comparison is tried on pairs of raw values in both directions. For defaults and
 * validations, a shared dictionary and an all-null record image are set up, descriptors are
 * attached to the dictionary, and a handler built from it works on the image. A descriptor is in
 * place before its handler is built, and changed descriptors get a new handler. Failures are
 * compared by error code and by part of the message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/date_time.h"
#include "storage/default_values.h"
#include "storage/engine_error.h"
#include "storage/field_compare.h"
#include "storage/field_values.h"
#include "storage/validations.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using T = ThvFieldType;

std::vector<uint8_t> I32(int32_t v) {
  std::vector<uint8_t> b(4);
  PutI32(b.data(), v);
  return b;
}

TEST(FieldCompare, OrdersByTheTypesValues) {
  struct Case {
    T type;
    int32_t length;
    std::vector<uint8_t> a, b;
    int order;
    bool ignore_case;
  };
  // Pads with zero bytes up to the field length; s must not be longer than length, or the copy
  // would overrun the buffer.
  auto text = [](const std::string& s, size_t length) {
    std::vector<uint8_t> b(length, 0);
    std::memcpy(b.data(), s.data(), s.size());
    return b;
  };
  auto dbl = [](double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  // The BCD pairs are chosen so that digit order and value order differ: 10.5 is above 9.99 though
  // 1 comes before 9, and -10.5 is below -9.99. In the short string pair the first byte is the
  // length, so the two q's after "zz" are leftovers; counting them would set q against a and turn
  // the order round.
  const Case cases[] = {
      {T::hvtInt32, 4, I32(-5), I32(3), -1, false},
      {T::hvtWord32, 4, I32(-5), I32(3), 1, false},  // unsigned: 0xFFFFFFFB is large
      {T::hvtInt8, 1, {0x80}, {0x7F}, -1, false},
      {T::hvtDouble, 8, dbl(2.5), dbl(-1.0), 1, false},
      {T::hvtNullString, 6, text("abc", 6), text("abd", 6), -1, false},
      {T::hvtNullString, 6, text("ab", 6), text("abc", 6), -1, false},
      {T::hvtNullString, 6, text("ABC", 6), text("abc", 6), 0, true},
      {T::hvtNullString, 6, text("ABC", 6), text("abc", 6), -1, false},
      {T::hvtShortString, 5, {2, 'z', 'z', 'q', 'q'}, {3, 'z', 'z', 'a', 0}, -1, false},
      {T::hvtFmtBCD, 4, PackFmtBcd("-3.5", 4, 2), PackFmtBcd("1.25", 4, 2), -1, false},
      {T::hvtFmtBCD, 4, PackFmtBcd("10.5", 4, 2), PackFmtBcd("9.99", 4, 2), 1, false},
      {T::hvtFmtBCD, 4, PackFmtBcd("-10.5", 4, 2), PackFmtBcd("-9.99", 4, 2), -1, false},
      {T::hvtByteArray, 3, {1, 2, 3}, {1, 2, 3}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << FieldTypeInfo(c.type).stored_name << " case " << (&c - cases));
    EXPECT_EQ(CompareFieldValues(c.type, c.length, c.a.data(), c.b.data(), c.ignore_case), c.order);
    // Swapping the sides must negate the result exactly, so the comparison has to return -1, 0 or
    // 1 and not just a value of the right sign.
    EXPECT_EQ(CompareFieldValues(c.type, c.length, c.b.data(), c.a.data(), c.ignore_case), -c.order);
  }
}

// Provides a dictionary of six fields and one record image. The tests address the fields by index,
// from 0 for Id to 5 for Count, so their order matters.
class RecordRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument makes Id required, which CheckInsert enforces without a validation
    // descriptor for it.
    d_.AddField("Id", "", T::hvtInt32, 0, 0, true);
    d_.AddField("Name", "", T::hvtNullString, 10);
    d_.AddField("Made", "", T::hvtDate);
    d_.AddField("Owner", "", T::hvtWideString, 8);
    d_.AddField("Key", "", T::hvtGUID);
    d_.AddField("Count", "", T::hvtInt32);
    record_.assign(static_cast<size_t>(d_.RecordLength()), 0);
    for (int i = 0; i < d_.FieldCount(); ++i) d_.SetNull(record_.data(), i, true);
  }
  ThvDefaultValueDescriptor Default(const char* class_name, bool overwrite = false) {
    ThvDefaultValueDescriptor d;
    d.class_name = class_name;
    d.overwrite_non_null = overwrite;
    return d;
  }
  int32_t IntAt(int field) { return GetI32(record_.data() + d_.Field(field).offset); }

  ThvDataDictionary d_;
  std::vector<uint8_t> record_;
};

TEST_F(RecordRulesTest, DefaultsFillNullFieldsAndOverwritersWinLast) {
  d_.fields[1].default_value = Default("ThvConstDefaultValueDescriptor");
  d_.fields[1].default_value->constant = {'d', 'e', 'f', 0, 0, 0, 0, 0, 0, 0, 0};
  d_.fields[2].default_value = Default("ThvCurrentDateTimeDefaultValueDescriptor");
  d_.fields[3].default_value = Default("ThvCurrentUserDefaultValueDescriptor");
  d_.fields[4].default_value = Default("ThvAutoGuidDefaultValueDescriptor");
  // Unlike the other defaults, this one may replace a value: the 5 stored below becomes 77, while
  // Name keeps its own text.
  d_.fields[5].default_value = Default("ThvConstDefaultValueDescriptor", true);
  d_.fields[5].default_value->constant = I32(77);
  d_.fields[0].default_value = Default("ThvEmptyDefaultValueDescriptor");
  d_.fields[0].default_value->apply_at_server = false;  // for the client only
  // The user name is longer than Owner's 8 characters and has a non-ASCII letter in second place,
  // which tests both the cut and the conversion to UTF-16.
  ThvDefaultValueHandler handler(d_, "j\u00f6rg-is-long-name");

  std::memcpy(record_.data() + d_.Field(1).offset, "own", 4);
  d_.SetNull(record_.data(), 1, false);  // a value of its own: kept
  PutI32(record_.data() + d_.Field(5).offset, 5);
  d_.SetNull(record_.data(), 5, false);  // overwritten
  // Read before the defaults run; if midnight passes in between, Made gets the next day, hence the
  // range up to today + 1.
  int32_t today = DateToDayNumber(Date());
  handler.ApplyInsert(record_.data());
  EXPECT_TRUE(d_.IsNull(record_.data(), 0));
  EXPECT_STREQ(reinterpret_cast<const char*>(record_.data() + d_.Field(1).offset), "own");
  EXPECT_GE(IntAt(2), today);
  EXPECT_LE(IntAt(2), today + 1);
  const uint8_t* owner = record_.data() + d_.Field(3).offset;
  EXPECT_EQ(GetU16(owner), u'j');
  EXPECT_EQ(GetU16(owner + 2), u'\u00f6');
  EXPECT_EQ(GetU16(owner + 14), u'-');  // cut at the field's 8 characters, the terminator kept
  EXPECT_EQ(GetU16(owner + 16), 0);
  EXPECT_FALSE(d_.IsNull(record_.data(), 4));
  EXPECT_EQ(IntAt(5), 77);
  // Modify applies only the modify defaults: none here.
  for (int i = 0; i < d_.FieldCount(); ++i) d_.SetNull(record_.data(), i, true);
  // The fields were all set to null again, so a default wrongly applied on modify would show as a
  // non-null field.
  handler.ApplyModify(record_.data());
  for (int i = 0; i < d_.FieldCount(); ++i) EXPECT_TRUE(d_.IsNull(record_.data(), i));

  d_.fields[2].default_value->class_name = "ThvStrangeDefaultValueDescriptor";
  std::string message;
  // An unknown class is refused when the handler is built, before a record is touched; the message
  // names it with Engine in place of Descriptor.
  EXPECT_EQ(CodeOf([&] { ThvDefaultValueHandler(d_, ""); }, &message), hverr::kUnknownEngine);
  EXPECT_NE(message.find("Unknown DefaultValue engine: \"ThvStrangeDefaultValueEngine\""), std::string::npos);
}

// Fails each condition and keeps its text, so a test can tell that the stored condition reached
// the evaluator unchanged.
class TRejectAll : public IhvCheckEvaluator {
 public:
  bool Evaluate(const std::u16string& condition, const ThvDataDictionary&, const uint8_t*) override {
    seen = condition;
    return false;
  }
  std::u16string seen;
};

TEST_F(RecordRulesTest, ValidationsRaiseTheirCodes) {
  ThvValidationDescriptor range;
  range.class_name = "ThvMinMaxValidationDescriptor";
  range.name = "Range";
  range.minimum = I32(10);
  range.maximum = I32(20);
  d_.fields[5].validations = ThvValidationsDescriptor{};
  d_.fields[5].validations->validations.push_back(range);
  ThvValidationDescriptor frozen;
  frozen.class_name = "ThvNoChangeValidationDescriptor";
  frozen.name = "Frozen";
  d_.fields[2].validations = ThvValidationsDescriptor{};
  d_.fields[2].validations->validations.push_back(frozen);
  ThvValidationsHandler handler(d_);
  // Clearing the null flag matters as much as writing the value, since a null Count skips its
  // range check.
  auto set = [&](std::vector<uint8_t>& r, int field, int32_t v) {
    PutI32(r.data() + d_.Field(field).offset, v);
    d_.SetNull(r.data(), field, false);
  };
  std::string message;
  EXPECT_EQ(CodeOf([&] { handler.CheckInsert(record_.data()); }, &message), hverr::kFieldRequired);
  EXPECT_NE(message.find("Field validation \"$required\" for field \"Id\" failed: Field value required."),
            std::string::npos)
      << message;
  set(record_, 0, 1);
  EXPECT_EQ(CodeOf([&] { handler.CheckInsert(record_.data()); }), 0);  // a null Count is not checked
  struct Case {
    int32_t count;
    int32_t code;
  };
  for (Case c : {Case{9, hverr::kMinValidity}, Case{10, 0}, Case{20, 0}, Case{21, hverr::kMaxValidity}}) {
    set(record_, 5, c.count);
    EXPECT_EQ(CodeOf([&] { handler.CheckInsert(record_.data()); }, &message), c.code) << c.count;
  }
  // The message is still that of the loop's last case, 21, so that case has to stay last.
  EXPECT_NE(message.find("Field validation \"Range\" for field \"Count\" failed: Maximum validity check failed."),
            std::string::npos);
  set(record_, 5, 15);
  std::vector<uint8_t> old_record = record_;
  EXPECT_EQ(CodeOf([&] { handler.CheckModify(old_record.data(), record_.data()); }), 0);  // old Made is null
  set(old_record, 2, 700000);
  // Made is null in the new image, so clearing a value counts as a change too.
  EXPECT_EQ(CodeOf([&] { handler.CheckModify(old_record.data(), record_.data()); }), hverr::kReadOnlyField);
  set(record_, 2, 700000);
  EXPECT_EQ(CodeOf([&] { handler.CheckModify(old_record.data(), record_.data()); }), 0);
  set(record_, 2, 700001);
  EXPECT_EQ(CodeOf([&] { handler.CheckModify(old_record.data(), record_.data()); }), hverr::kReadOnlyField);
  EXPECT_EQ(CodeOf([&] { handler.CheckInsert(record_.data()); }), 0);  // no-change is for modify only
}

TEST_F(RecordRulesTest, SqlChecksNeedAnSqlEngine) {
  ThvValidationDescriptor check;
  check.class_name = "ThvSqlCheckValidationDescriptor";
  check.name = "Sane";
  check.condition = u"Count > 0";
  d_.table_validations = ThvValidationsDescriptor{};
  d_.table_validations->validations.push_back(check);
  // Id gets a value so that the required check passes and the table validation decides the result.
  PutI32(record_.data(), 1);
  d_.SetNull(record_.data(), 0, false);
  std::string message;
  ThvValidationsHandler without(d_);
  // Building the handler without an evaluator succeeds; only running the check raises.
  EXPECT_EQ(CodeOf([&] { without.CheckInsert(record_.data()); }, &message), hverr::kNotSupported);
  EXPECT_NE(message.find("Evaluation of CHECK constraint requires an SQL engine"), std::string::npos);
  TRejectAll evaluator;
  ThvValidationsHandler with(d_, &evaluator);
  EXPECT_EQ(CodeOf([&] { with.CheckInsert(record_.data()); }, &message), hverr::kExpressionValidity);
  EXPECT_EQ(evaluator.seen, u"Count > 0");
  EXPECT_NE(message.find("Fields validation \"Sane\" failed: Expression validity check failed."), std::string::npos)
      << message;
  d_.table_validations->validations[0].error_message = "Count must be positive";
  ThvValidationsHandler own(d_, &evaluator);
  EXPECT_EQ(CodeOf([&] { own.CheckInsert(record_.data()); }, &message), hverr::kExpressionValidity);
  EXPECT_NE(message.find("failed: Count must be positive ["), std::string::npos) << message;
  // A validation applied only at the client does not run here.
  d_.table_validations->validations[0].at_server = false;
  ThvValidationsHandler client_only(d_);
  // There is no evaluator, so a check that ran would raise kNotSupported; 0 shows that it was
  // skipped.
  EXPECT_EQ(CodeOf([&] { client_only.CheckInsert(record_.data()); }), 0);
}

}  // namespace
}  // namespace halvo
