/*
 * Parses short statements and checks the trees they build: copying, comparing, assigning, finding
 * the owner of a node and walking in order. Clone and Assign are tested for content through Equals
 * and for structure through ExpectParentsLeadTo, since a copied node could look right and still
 * point into the tree it came from. The last cases cover which names need quotes.
 */
#include <gtest/gtest.h>

#include "sql/sql_error.h"
#include "sql/sql_tree.h"
#include "sql/sql_writer.h"
#include "sql/tests/sql_test_util.h"

namespace halvo {
namespace {

using sql_test::Narrow;
using sql_test::Parse;

// Nests two subqueries over different tables, and its ORDER BY has no DESC, which the clone test
// relies on.
constexpr const char* kQuery =
    "SELECT a, (SELECT MAX(b) FROM u WHERE u.k = t.k) FROM t WHERE c IN (SELECT c FROM v) AND d = ? ORDER BY a";

// Every node below the root reaches the root through its parents.
void ExpectParentsLeadTo(ThvSqlNode& root) {
  root.ForEachNode([&](ThvSqlNode& node) {
    // A node still linked to its source tree would climb to a different root and fail here.
    const ThvSqlNode* up = &node;
    while (up->Parent()) up = up->Parent();
    EXPECT_EQ(up, &root) << node.ClassName();
  });
}

TEST(Tree, CloneIsEqualAndIndependent) {
  auto parsed = Parse(kQuery);
  ThvSqlRootNode& statement = *parsed->Block->Statements[0];
  // With no parent given, the copy is a root itself, so climbing from its nodes must end at the
  // copy.
  std::unique_ptr<ThvSqlNode> copy = statement.Clone(nullptr);
  EXPECT_TRUE(copy->Equals(statement));
  EXPECT_EQ(copy->GetSQL(), statement.GetSQL());
  ExpectParentsLeadTo(*copy);
  // Changing the copy leaves the original alone.
  copy->ForEachNode([](ThvSqlNode& node) {
    if (auto* order = dynamic_cast<ThvSqlOrderItem*>(&node)) order->Descending = true;
  });
  EXPECT_FALSE(copy->Equals(statement));
  EXPECT_EQ(Narrow(statement.GetSQL()).find("DESC"), std::string::npos);
}

struct TDifferCase {
  const char* A;
  const char* B;
};

// Texts that differ in one detail build trees that are not equal.
const TDifferCase kDiffer[] = {
    {"SELECT a FROM t", "SELECT b FROM t"},
    {"SELECT a FROM t", "SELECT a FROM t x"},
    {"SELECT a FROM t", "SELECT DISTINCT a FROM t"},
    {"SELECT a FROM t WHERE a = 1", "SELECT a FROM t WHERE a <> 1"},
    {"SELECT a FROM t WHERE a = 1", "SELECT a FROM t WHERE a = 1.0"},
    {"SELECT a FROM t WHERE a = 1", "SELECT a FROM t WHERE NOT a = 1"},
    {"SELECT a + b FROM t", "SELECT a - b FROM t"},
    {"SELECT 'x' FROM t", "SELECT N'x' FROM t"},
    {"SELECT a FROM t", "#I- SELECT a FROM t"},
    {"DELETE FROM t", "DELETE FROM t WHERE TRUE"},
    {"CREATE TABLE t (a INT)", "CREATE TABLE t (a INTEGER)"},
    {"CREATE TABLE t (a VARCHAR(5))", "CREATE TABLE t (a VARCHAR(6))"},
};

class TreesDiffer : public testing::TestWithParam<TDifferCase> {};

TEST_P(TreesDiffer, NotEqual) {
  auto a = Parse(GetParam().A);
  auto b = Parse(GetParam().B);
  EXPECT_FALSE(a->Block->Equals(*b->Block));
  // Parsing the same text twice must give equal trees; otherwise an Equals that always returned
  // false would pass.
  EXPECT_TRUE(a->Block->Equals(*Parse(GetParam().A)->Block));
}

INSTANTIATE_TEST_SUITE_P(Texts, TreesDiffer, testing::ValuesIn(kDiffer));

TEST(Tree, AssignCopiesOnlyBetweenNodesOfOneClass) {
  auto a = Parse("DELETE FROM t WHERE a = 1");
  auto b = Parse("DELETE FROM u");
  auto select = Parse("SELECT * FROM t");
  ThvSqlRootNode& target = *b->Block->Statements[0];
  target.Assign(*a->Block->Statements[0]);
  EXPECT_TRUE(target.Equals(*a->Block->Statements[0]));
  // The WHERE nodes that Assign brought in must hang below the target's block, not the source's.
  ExpectParentsLeadTo(*b->Block);
  try {
    target.Assign(*select->Block->Statements[0]);
    FAIL() << "no error";
  } catch (const EhvSqlError& e) {
    // The message names the source class first, then the target's.
    EXPECT_STREQ(e.what(), "ThvSqlTableExp not compatible with ThvSqlDELETE");
  }
}

TEST(Tree, OwnerAndEnclosingSelect) {
  auto parsed = Parse(kQuery);
  // Collects "name:table" for each field reference, with the first FROM table of its enclosing
  // SELECT. ORDER BY a adds no entry, so the expected text ends with d:t.
  std::string seen;
  parsed->Block->ForEachNode([&](ThvSqlNode& node) {
    auto* field = dynamic_cast<ThvSqlFieldRef*>(&node);
    if (!field) return;
    ThvSqlSELECT* select = node.EnclosingSelect();
    // A failure here leaves only the lambda; the walk goes on with the next node.
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(node.Owner(), select);
    std::string name;
    for (const auto& part : field->Names) name += (name.empty() ? "" : ".") + Narrow(part);
    seen += name + ":" + Narrow(select->From[0]->TableName) + " ";
  });
  // The correlated t.k belongs to the subquery it is written in.
  EXPECT_EQ(seen, "a:t b:u u.k:u t.k:u c:t c:v d:t ");
  EXPECT_EQ(parsed->Block->Owner(), nullptr);
  // A statement is its own owner, while the block above it has none.
  EXPECT_EQ(parsed->Block->Statements[0]->Owner(), parsed->Block->Statements[0].get());
}

TEST(Tree, WalkVisitsInTextualOrder) {
  // Each field has its own letter, so the joined names show the visiting order. The table t is not
  // a field reference and does not appear.
  auto parsed = Parse("SELECT a, b FROM t WHERE c = d OR e < f");
  std::string names;
  parsed->Block->ForEachNode([&](ThvSqlNode& node) {
    if (auto* field = dynamic_cast<ThvSqlFieldRef*>(&node)) names += Narrow(field->Names[0]);
  });
  EXPECT_EQ(names, "abcdef");
}

struct TQuoteCase {
  const char16_t* Name;
  bool Quoted;
};

// Digits may follow the first character but not lead, and "@" and accented letters are plain. "$a"
// needs quotes here even though the tokenizer reads such names as identifiers. Reserved words
// match in either case.
const TQuoteCase kQuotes[] = {
    {u"abc", false}, {u"_a1", false}, {u"@x", false},     {u"A_B@9", false}, {u"\u00e9t\u00e9", false},
    {u"1a", true},   {u"a b", true},  {u"a-b", true},     {u"#x", true},     {u"$a", true},
    {u"", true},     {u"select", true}, {u"Select", true}, {u"#I", true},    {u"top", false},
};

class NameQuoting : public testing::TestWithParam<TQuoteCase> {};

TEST_P(NameQuoting, QuotedWhenReservedOrNotAPlainName) {
  EXPECT_EQ(NameNeedsQuotes(GetParam().Name), GetParam().Quoted);
}

INSTANTIATE_TEST_SUITE_P(Names, NameQuoting, testing::ValuesIn(kQuotes));

}  // namespace
}  // namespace halvo
