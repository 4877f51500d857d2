// The SQL grammar: a recognising pass decides whether a token list is a valid statement text,
// a building pass turns it into a ThvSqlBlock. Keywords of the non-reserved range stand as names
// wherever a name may stand.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sql/base_parser.h"
#include "sql/sql_tree.h"
#include "sql/token_list.h"

namespace halvo {

class ThvSQLParser : public TBaseParser {
 public:
  explicit ThvSQLParser(const TTokenList& tokens) : TBaseParser(tokens) {}

  // The recognising pass; false on a syntax error, including nesting beyond the backtracking limit.
  bool Parse();
  // The building pass, valid after a successful Parse. Fails with EhvSqlError for errors found
  // while building (a comparison with a literal NULL, an integer out of range).
  std::unique_ptr<ThvSqlBlock> Build();
  // "Syntax error at line %d pos %d: %s expected" for the furthest failure of Parse.
  std::string SyntaxErrorMessage() const;

  // The engine-wide switch that lets "= NULL" through.
  bool AllowNullComparison = false;

 private:
  template <class T>
  using Slot = std::unique_ptr<T>*;

  bool StatementText(ThvSqlBlock* block);
  bool Directive(ThvSqlBlock* block);
  bool SwitchedStatement(ThvSqlBlock* block);
  bool Statement(Slot<ThvSqlRootNode> out);
  bool StatementList(ThvSqlStatementList* list);
  bool StatementInto(ThvSqlStatementList* list);
  bool Compound(Slot<ThvSqlRootNode> out);

  // names and tokens
  bool Name(std::u16string* out);
  bool QName(std::u16string* qualifier, std::u16string* name);
  bool NameList(TSqlNames* out);  // "(" name { "," name } ")"
  bool Alias(std::u16string* out);
  bool String(std::u16string* out);
  bool Integer(int64_t* out);
  bool Sign(int* out);  // "+" gives 1, "-" gives -1

  // queries
  bool QueryExpression(Slot<ThvSqlTableExp> out);
  bool QueryHead(ThvSqlTableExp* node);
  bool QueryTerm(Slot<ThvSqlNonJoinTableExp> out);
  bool QueryPrimary(Slot<ThvSqlNonJoinTablePrimary> out);
  bool Select(Slot<ThvSqlSELECT> out);
  bool Selection(Slot<ThvSqlSelection> out);
  bool FromItem(Slot<ThvSqlTableRef> out);
  bool JoinedTable(Slot<ThvSqlJoinTableExp> out);
  bool Join(Slot<ThvSqlJoinTableExp> out, std::unique_ptr<ThvSqlTableRef>* left);
  bool TableRef(Slot<ThvSqlTableRef> out);
  bool TableNameRef(Slot<ThvSqlTableRef> out);
  bool GroupItem(Slot<ThvSqlGroupColumn> out);
  bool OrderItem(Slot<ThvSqlOrderItem> out);
  bool Collation(Slot<ThvSqlCollation> out);
  bool CollationTail(ThvSqlCollation* node);
  bool OrderTail(bool* ignoreCase, bool* descending, int* nulls);
  bool RoutineArgs(ThvSqlValues* out);  // "(" [ value { "," value } ] ")"

  // conditions and values
  bool Condition(Slot<ThvSqlCondExp> out);
  bool AndCondition(Slot<ThvSqlCondTerm> out);
  bool Predicate(Slot<ThvSqlPredicate> out);
  bool PredicateTail(Slot<ThvSqlPredicate> out, std::unique_ptr<ThvSqlSimpleExpression>* left);
  bool TextTerm(Slot<ThvSqlFullTextSearchTerm> out);
  bool Value(Slot<ThvSqlSimpleExpression> out);
  bool Term(Slot<ThvSqlTerm> out, int op);
  bool Factor(ThvSqlTerm* term, int op);
  bool Primary(Slot<ThvSqlFactor> out);
  bool Aggregate(Slot<ThvSqlAggregate> out);
  bool SpecialFunction(Slot<ThvSqlSpecialFunction> out);
  bool ValueOrNull(Slot<ThvSqlSimpleExpression> out);
  bool Units(int* out);
  bool DateField(int* out);
  bool Literal(Slot<ThvSqlLiteral> out, bool defaultLiteral);
  bool DefaultValue(Slot<ThvSqlDefaultValue> out);

  // data manipulation and control
  bool Insert(Slot<ThvSqlRootNode> out);
  bool Row(Slot<ThvSqlValueList> out);
  bool Update(Slot<ThvSqlRootNode> out);
  bool Delete(Slot<ThvSqlRootNode> out);
  bool LogMessage(Slot<ThvSqlRootNode> out);
  bool AssertTable(Slot<ThvSqlRootNode> out);
  bool StartTransaction(Slot<ThvSqlRootNode> out);
  bool SetPasswords(Slot<ThvSqlRootNode> out);
  bool Declare(Slot<ThvSqlRootNode> out);
  bool Set(Slot<ThvSqlRootNode> out);
  bool Return(Slot<ThvSqlRootNode> out);
  bool ParenthesisedQuery(Slot<ThvSqlTableExp> out);
  bool If(Slot<ThvSqlRootNode> out);
  bool While(Slot<ThvSqlRootNode> out);
  bool Repeat(Slot<ThvSqlRootNode> out);
  bool Call(Slot<ThvSqlRootNode> out);
  bool RoutineCall(Slot<ThvSqlRootNode> out);
  bool Try(Slot<ThvSqlRootNode> out);

  // data definition
  bool Create(Slot<ThvSqlRootNode> out);
  bool CreateFunction(Slot<ThvSqlRootNode> out);
  bool CreateProcedure(Slot<ThvSqlRootNode> out);
  bool Characteristics(ThvSqlCustomCreateRoutine* node);
  bool ExternalName(ThvSqlCustomCreateRoutine* node);
  bool ParenthesisedSelect(Slot<ThvSqlSELECT> out);
  bool CreateIndex(Slot<ThvSqlRootNode> out);
  bool IndexColumn(Slot<ThvSqlIndexElement> out);
  bool CreateTable(Slot<ThvSqlRootNode> out);
  bool TableOptions(ThvSqlCREATETABLE* node);
  bool TableElement(ThvSqlCREATETABLE* node);
  bool ColumnDefinition(Slot<ThvSqlTableElement> out);
  bool TableConstraint(Slot<ThvSqlTableConstraint> out);
  bool RefActions(ThvSqlTableConstraint* node);
  bool CharacterSet(Slot<ThvSqlCharacterSet> out);
  bool CreateTrigger(Slot<ThvSqlRootNode> out);
  bool CreateView(Slot<ThvSqlRootNode> out);
  bool CreateAssembly();
  bool Drop(Slot<ThvSqlRootNode> out);
  bool AlterTable(Slot<ThvSqlRootNode> out);
  bool ColumnChange(ThvSqlALTERTABLE* node);
  bool DataType(Slot<ThvSqlDataType> out);

  [[noreturn]] void NullComparison(int operatorToken) const;

  int paramCount_ = 0;
};

// Tokenizes, parses and builds a statement text; the token list receives the tokens. Fails with
// EhvSqlError carrying the "Invalid token", "Syntax error" or build-time message.
std::unique_ptr<ThvSqlBlock> ParseStatementText(std::u16string_view text, TTokenList& tokens,
                                                bool allowNullComparison = false);

}  // namespace halvo
