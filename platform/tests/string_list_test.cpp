/*
 * Tests a string list that also serves as comma text, name=value pairs, a sorted index and a
 * holder of objects. Two parameterised suites cover comma text, one for the form the list writes
 * and must read back, one for loose input it accepts. The remaining tests cover sorted search and
 * duplicates, line splitting, index limits, object ownership by counting live instances, and
 * change notification.
 */
#include "platform/string_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvo {
namespace {

std::vector<std::string> Items(const TStringList& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
  return items;
}

TStringList ListOf(const std::vector<std::string>& items) {
  TStringList list;
  for (const std::string& s : items) list.Add(s);
  return list;
}

struct CommaCase {
  std::string name;
  std::vector<std::string> items;
  std::string text;
};

void PrintTo(const CommaCase& c, std::ostream* os) {
  *os << c.name;
}

class CommaTextRoundTrip : public testing::TestWithParam<CommaCase> {};

TEST_P(CommaTextRoundTrip, WritesTheQuotedFormAndReadsItBack) {
  const CommaCase& c = GetParam();
  EXPECT_EQ(ListOf(c.items).CommaText(), c.text);
  TStringList back;
  back.SetCommaText(c.text);
  EXPECT_EQ(Items(back), c.items);
}

// An item is quoted when it holds a blank, comma, quote or control code, and inner quotes are
// doubled. An empty item among others needs no quotes, since the commas mark it, but a lone empty
// item must be written as two quotes or it would read back as no items. The NulByte strings carry
// explicit lengths, 8 and 10, because the literals would otherwise stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    StringList, CommaTextRoundTrip,
    testing::Values(
        CommaCase{"Empty", {}, ""},
        CommaCase{"ServiceList",
                  {"TOLVA_INVENTORY.Tolva_1.0", "TOLVA_QUERY.Tolva_1.0"},
                  "TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0"},
        CommaCase{"Blank", {"a b"}, "\"a b\""}, CommaCase{"Comma", {"x,y", "z"}, "\"x,y\",z"},
        CommaCase{"Quotes", {"say \"hi\""}, "\"say \"\"hi\"\"\""}, CommaCase{"LoneQuote", {"\""}, "\"\"\"\""},
        CommaCase{"ControlCodes", {"tab\there", "line\r\nbreak"}, "\"tab\there\",\"line\r\nbreak\""},
        CommaCase{"NulByte", {std::string("nul\0byte", 8)}, std::string("\"nul\0byte\"", 10)},
        CommaCase{"EdgeBlanks", {" lead", "trail "}, "\" lead\",\"trail \""},
        // Bytes above 127 are ordinary characters, not control codes.
        CommaCase{"HighBytes", {"\xE9t\xE9", "\xFF"}, "\xE9t\xE9,\xFF"},
        CommaCase{"LoneEmptyItem", {""}, "\"\""}, CommaCase{"EmptyInside", {"a", "", "b"}, "a,,b"},
        CommaCase{"EmptyLast", {"a", ""}, "a,"}, CommaCase{"EmptyFirst", {"", "a"}, ",a"}),
    [](const auto& info) { return info.param.name; });

// Checked in one direction, since writing these items back would give a different text: a b, for
// example, becomes a,b.
struct ReadCase {
  std::string name;
  std::string text;
  std::vector<std::string> items;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class CommaTextRead : public testing::TestWithParam<ReadCase> {};

TEST_P(CommaTextRead, ParsesLooseInput) {
  TStringList list;
  list.SetCommaText(GetParam().text);
  EXPECT_EQ(Items(list), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(
    StringList, CommaTextRead,
    testing::Values(ReadCase{"LooseBlanks", "  a , b  ", {"a", "b"}},
                    ReadCase{"BlankSeparates", "a b", {"a", "b"}},  // unquoted blanks separate too
                    ReadCase{"TextAfterQuote", "\"a\"b", {"a", "b"}},
                    ReadCase{"Unterminated", "\"unterminated", {"unterminated"}},
                    ReadCase{"TwoEmpty", "\"\",\"\"", {"", ""}}, ReadCase{"OnlyBlanks", "   ", {}}),
    [](const auto& info) { return info.param.name; });

TEST(StringList, SortedFindGivesPositionOrInsertionPoint) {
  TStringList list;
  list.SetSorted(true);
  // The literal is split after \xE9 because c is a hex digit and would be taken into the escape.
  for (const char* s : {"pear", "Apple", "fig",
                        "\xE9"
                        "clair",
                        "banana"})
    list.Add(s);
  // Order ignores ASCII case but takes 0xE9 by its byte value, which puts that item after pear.
  EXPECT_EQ(Items(list), (std::vector<std::string>{"Apple", "banana", "fig", "pear",
                                                   "\xE9"
                                                   "clair"}));

  struct {
    const char* value;
    bool found;
    int index;
  } cases[] = {{"apple", true, 0},
               {"FIG", true, 2},
               {"cherry", false, 2},
               {"zz", false, 4},
               {"\xE9"
                "CLAIR",
                true, 4},
               {"\xC9"
                "clair",
                false, 4},
               {"", false, 0}};
  for (const auto& c : cases) {
    // -7 is no possible result, so a Find that left index unset on a miss would show. For a miss
    // the index is where the value would go: cherry belongs at 2, between banana and fig. The 0xC9
    // spelling misses because it is not folded to 0xE9.
    int index = -7;
    EXPECT_EQ(list.Find(c.value, index), c.found) << c.value;
    EXPECT_EQ(index, c.index) << c.value;
  }
  EXPECT_EQ(list.IndexOf("PEAR"), 3);
  // Both are refused while sorted, since a caller's choice of position could break the order that
  // a sorted search depends on.
  EXPECT_THROW(list.Insert(0, "x"), EStringListError);
  EXPECT_THROW(list.SetStrings(0, "x"), EStringListError);

  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("apple"), -1);
  EXPECT_EQ(list.IndexOf("Apple"), 0);
}

TEST(StringList, SortedDuplicatesAreIgnoredAcceptedOrRefused) {
  TStringList list;
  list.SetSorted(true);
  list.Add("b");
  list.Add("a");

  list.SetDuplicates(TDuplicates::dupIgnore);
  // Ignoring a duplicate returns the index of the item already there, and the stored b keeps its
  // case.
  EXPECT_EQ(list.Add("B"), 1);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b"}));

  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(list.Add("A"), EStringListError);
  EXPECT_EQ(list.Count(), 2);

  list.SetDuplicates(TDuplicates::dupAccept);
  // An accepted duplicate goes after its equals: B lands at 2 behind b at 1, and the next b at 3.
  EXPECT_EQ(list.Add("B"), 2);
  EXPECT_EQ(list.Add("b"), 3);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", "B", "b"}));
  int index;
  EXPECT_TRUE(list.Find("b", index));
  EXPECT_EQ(index, 1);  // the first of the equal items
}

TEST(StringList, NameValueAccess) {
  TStringList list;
  list.SetText("Host=127.0.0.1\nPort=3000\nplain\nexpr=a=b\n");
  EXPECT_EQ(list.Values("PORT"), "3000");
  // The first = splits name from value, so the value may contain more of them.
  EXPECT_EQ(list.Values("expr"), "a=b");
  EXPECT_EQ(list.Values("plain"), "");
  EXPECT_EQ(list.Values("missing"), "");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.Names(3), "expr");
  EXPECT_EQ(list.ValueFromIndex(0), "127.0.0.1");
  EXPECT_EQ(list.IndexOfName("host"), 0);
  EXPECT_EQ(list.IndexOfName("plain"), -1);

  // Names match without regard to case, and the stored spelling Port survives. An unknown name is
  // appended, an empty value removes the line, and an empty value for an unknown name does
  // nothing.
  list.SetValues("port", "587");
  list.SetValues("New", "1");
  list.SetValues("Host", "");
  EXPECT_EQ(Items(list), (std::vector<std::string>{"Port=587", "plain", "expr=a=b", "New=1"}));
  list.SetValues("absent", "");
  EXPECT_EQ(list.Count(), 4);

  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOfName("port"), -1);
}

TEST(StringList, TextSplitsEveryLineBreakKind) {
  TStringList list;
  // CR LF counts as one break, while two LFs in a row enclose an empty item.
  list.SetText("one\r\ntwo\nthree\rfour\n\nsix");
  EXPECT_EQ(Items(list), (std::vector<std::string>{"one", "two", "three", "four", "", "six"}));
  EXPECT_EQ(ListOf({"a", "b"}).Text(), "a\r\nb\r\n");
  list.SetLineBreak("\n");
  // The closing break ends x and does not start an empty second item, so the text survives the
  // round trip.
  list.SetText("x\n");
  EXPECT_EQ(list.Text(), "x\n");
}

TEST(StringList, IndexErrors) {
  TStringList list = ListOf({"a"});
  EXPECT_THROW(list.Strings(1), EStringListError);
  EXPECT_THROW(list.Delete(-1), EStringListError);
  EXPECT_THROW(list.Insert(2, "x"), EStringListError);
  // An index equal to Count is allowed and appends; the 2 refused above is one past that.
  list.Insert(1, "b");
  list.Insert(0, "z");
  EXPECT_EQ(Items(list), (std::vector<std::string>{"z", "a", "b"}));
}

class Tracked : public TObject {
 public:
  // The counter is held by reference and must outlive the instance, which is why the tests declare
  // it first.
  explicit Tracked(int& alive) : alive_(alive) { ++alive_; }
  ~Tracked() override { --alive_; }

 private:
  int& alive_;
};

TEST(StringList, OwnedObjectsAreFreedWithTheirItems) {
  int alive = 0;
  {
    TStringList list(true);
    list.AddObject("a", new Tracked(alive));
    list.AddObject("b", new Tracked(alive));
    list.AddObject("c", new Tracked(alive));
    list.AddObject("d", new Tracked(alive));
    list.Delete(0);
    EXPECT_EQ(alive, 3);
    list.SetObjects(0, new Tracked(alive));  // replaces, and frees, b's object
    EXPECT_EQ(alive, 3);
    // Extract hands c's object to the caller and leaves the item with a null object. The
    // unique_ptr now owns it, so the count drops at reset.
    std::unique_ptr<TObject> taken(list.Extract(1));
    EXPECT_EQ(list.Objects(1), nullptr);
    EXPECT_EQ(alive, 3);
    taken.reset();
    EXPECT_EQ(alive, 2);
    // The items move with their objects: three items, two objects. The source must end up empty,
    // or both lists would free the same objects.
    TStringList moved(std::move(list));
    EXPECT_EQ(moved.Count(), 3);
    EXPECT_EQ(list.Count(), 0);
  }
  EXPECT_EQ(alive, 0);
}

TEST(StringList, ObjectsAreNotFreedUnlessOwned) {
  int alive = 0;
  // A local object: a list that tried to free it would delete memory that did not come from new.
  Tracked object(alive);
  {
    TStringList list;
    list.AddObject("a", &object);
    EXPECT_EQ(list.IndexOfObject(&object), 0);
    list.Clear();
  }
  EXPECT_EQ(alive, 1);

  TStringList holder = ListOf({"x"});
  holder.SetObjects(0, &object);
  TStringList owner(true);
  EXPECT_THROW(owner.Assign(holder), EStringListError);  // both would free the same object
  TStringList copy;
  copy.Assign(holder);
  EXPECT_EQ(copy.Objects(0), &object);
}

TEST(StringList, OnChangeFiresOncePerChange) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&] { ++changes; };
  // Three items added by one call count as one change, and the three calls after it bring the
  // total to 4.
  list.SetCommaText("a,b,c");
  EXPECT_EQ(changes, 1);
  list.Add("d");
  list.Delete(0);
  list.SetValues("k", "v");
  EXPECT_EQ(changes, 4);
}

}  // namespace
}  // namespace halvo
