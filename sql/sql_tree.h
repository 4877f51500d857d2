// The statement tree: one class per construct of the SQL dialect. The parser builds it; later
// stages (binding, simplification, execution) read and rewrite it. Fields are public data; every
// class lists them in Fields() so that clone, equality and walking need no code of their own.
// Expressions whose text was the keyword NULL in a place that allows "NULL | value" hold no
// expression node.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sql/sql_node.h"

namespace halvo {

// The classes refer to each other in a circle: an expression can hold a SELECT, a SELECT holds
// conditions, and the predicates of a condition hold expressions again. A unique_ptr member may
// name a class that is only declared so far, which these lines make possible; deleting the object
// still needs the full definition.
class ThvSqlSimpleExpression;
class ThvSqlCondExp;
class ThvSqlSELECT;
class ThvSqlTableExp;
class ThvSqlDataType;
class ThvSqlCollation;

using TSqlNames = std::vector<std::u16string>;

// ---- statements: the shared base ----

// Adds a reference count, guarded by its own padlock, for results shared between users.
class ThvSqlLockNode : public ThvSqlNode {
 public:
  // A new node counts no references, so a user takes one with AddRef before sharing the node and
  // gives it back with one Release.
  void AddRef() {
    std::lock_guard lock(padlock_);
    ++references_;
  }
  // True when the last reference went.
  bool Release() {
    // The count is lowered and tested under the same lock, so of two users releasing at the same
    // moment one gets true. After two AddRef calls, Release gives 1 and false, then 0 and true.
    // Nothing is deleted here; that is left to the caller. A Release without an AddRef reaches -1
    // and answers true as well.
    std::lock_guard lock(padlock_);
    return --references_ <= 0;
  }

 private:
  // A mutex can be neither copied nor moved, so the statement classes below have no usable copy
  // constructor and are duplicated field by field. The lock and the count are not in Fields(), so
  // code that works from Fields() passes over them.
  std::mutex padlock_;
  int references_ = 0;
};

// Base of what can stand as a statement, and also of the query nodes ThvSqlSELECT and
// ThvSqlTableExp, which can sit deep inside an expression. A subquery therefore has switches of
// its own, and they follow the outer statement only once PropagateSwitches has run.
class ThvSqlRootNode : public ThvSqlLockNode {
 public:
  bool OptimizeSwitch = true;   // #I: join and index optimisation
  bool SimplifySwitch = true;   // #S: simplification
  bool BlobCopySwitch = false;  // #B: copy BLOB data into result rows
  // Derived statement classes put this list before their own with tuple_cat. A class that left it
  // out would hide its switches from cloning and comparison.
  static auto Fields() {
    return std::tuple(&ThvSqlRootNode::OptimizeSwitch, &ThvSqlRootNode::SimplifySwitch,
                      &ThvSqlRootNode::BlobCopySwitch);
  }
  // Gives the switches of this statement to every statement nested in it.
  void PropagateSwitches();

 protected:
  bool IsRoot() const override { return true; }
};

using ThvSqlStatementList = ThvSqlNodeList<ThvSqlRootNode>;

// ---- literals ----

class ThvSqlLiteral : public ThvSqlNode {};

// The text 'it''s' ' ok' gives the Value it's ok: one pair of quotes becomes a single quote, and
// the two literals are joined with nothing between them.
class ThvSqlStringLiteral : public TSqlNodeOf<ThvSqlStringLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlStringLiteral);
  std::u16string Value;  // adjacent literals joined, quotes undoubled
  // Keeps N'x' apart from 'x', whose Value is the same.
  bool National = false;
  static auto Fields() { return std::tuple(&ThvSqlStringLiteral::Value, &ThvSqlStringLiteral::National); }
};

// Value is still raw, so it has to be read together with Escape: the same characters mean
// something else under another escape character. Decoding it twice would corrupt text that
// contains the escape character itself.
class ThvSqlUnicodeLiteral : public TSqlNodeOf<ThvSqlUnicodeLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlUnicodeLiteral);
  std::u16string Value;  // escapes not yet decoded
  bool HasEscape = false;
  std::u16string Escape;
  static auto Fields() {
    return std::tuple(&ThvSqlUnicodeLiteral::Value, &ThvSqlUnicodeLiteral::HasEscape, &ThvSqlUnicodeLiteral::Escape);
  }
};

// Holds the number after conversion, so leading zeros are gone: 007 and 7 give equal nodes. A
// minus before a literal in a term is kept in ThvSqlFactor::Minus.
class ThvSqlIntegerLiteral : public TSqlNodeOf<ThvSqlIntegerLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlIntegerLiteral);
  int64_t Value = 0;
  static auto Fields() { return std::tuple(&ThvSqlIntegerLiteral::Value); }
};

// Keeping the characters avoids rounding before the target type is known. Equality compares text
// as well, so 1.0 and 1.00 are different nodes although their numbers are equal.
class ThvSqlFloatLiteral : public TSqlNodeOf<ThvSqlFloatLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlFloatLiteral);
  std::u16string Text;  // as written
  static auto Fields() { return std::tuple(&ThvSqlFloatLiteral::Text); }
};

enum TSqlTruth { tvFalse, tvTrue, tvUnknown };

// An int and not a bool, because UNKNOWN is a third state. Compare Value with the TSqlTruth names:
// a plain test for non-zero would take tvUnknown, which is 2, for true.
class ThvSqlBooleanLiteral : public TSqlNodeOf<ThvSqlBooleanLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlBooleanLiteral);
  int Value = tvFalse;
  static auto Fields() { return std::tuple(&ThvSqlBooleanLiteral::Value); }
};

// Text is a plain string and not a converted date, so the node by itself does not promise that it
// names a real day. The time and timestamp literals below work the same way.
class ThvSqlDateLiteral : public TSqlNodeOf<ThvSqlDateLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlDateLiteral);
  std::u16string Text;
  static auto Fields() { return std::tuple(&ThvSqlDateLiteral::Text); }
};

class ThvSqlTimeLiteral : public TSqlNodeOf<ThvSqlTimeLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlTimeLiteral);
  std::u16string Text;
  static auto Fields() { return std::tuple(&ThvSqlTimeLiteral::Text); }
};

class ThvSqlTimestampLiteral : public TSqlNodeOf<ThvSqlTimestampLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlTimestampLiteral);
  std::u16string Text;
  static auto Fields() { return std::tuple(&ThvSqlTimestampLiteral::Text); }
};

// Ordered from the coarsest field to the finest, 0 to 5. Interval literals and EXTRACT share these
// numbers.
enum TSqlDateField { dfYear, dfMonth, dfDay, dfHour, dfMinute, dfSecond };

class ThvSqlIntervalLiteral : public TSqlNodeOf<ThvSqlIntervalLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlIntervalLiteral);
  // Three states, so that a written plus is not lost. The sign stands outside the quoted text, and
  // the value is the two taken together.
  int Sign = 0;  // 0 none written, 1 "+", -1 "-"
  std::u16string Text;
  int StartField = dfDay;
  // INTERVAL '1 12' DAY TO HOUR gives StartField 2 and EndField 3. Zero cannot mean "absent" here
  // because it is dfYear.
  int EndField = -1;  // -1: no "TO field"
  static auto Fields() {
    return std::tuple(&ThvSqlIntervalLiteral::Sign, &ThvSqlIntervalLiteral::Text, &ThvSqlIntervalLiteral::StartField,
                      &ThvSqlIntervalLiteral::EndField);
  }
};

// The scanner accepts digits in pairs only, so two digits make one byte: [0A1B] gives 0A1B, two
// bytes. Joining literals keeps the number of digits even.
class ThvSqlBlobLiteral : public TSqlNodeOf<ThvSqlBlobLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlBlobLiteral);
  std::u16string Hex;  // the hexadecimal digits, joined
  static auto Fields() { return std::tuple(&ThvSqlBlobLiteral::Hex); }
};

class ThvSqlGuidLiteral : public TSqlNodeOf<ThvSqlGuidLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlGuidLiteral);
  std::u16string Text;
  static auto Fields() { return std::tuple(&ThvSqlGuidLiteral::Text); }
};

// Has no data; the class is the whole value. Where the grammar allows "NULL | value" a null
// pointer is used instead, so code that looks for NULL has to know both forms.
class ThvSqlNullLiteral : public TSqlNodeOf<ThvSqlNullLiteral, ThvSqlLiteral> {
 public:
  HV_SQL_NODE(ThvSqlNullLiteral);
};

// ---- values ----

enum TSqlMultiplicative { moNone, moMultiply, moDivide };
// Concatenation stands on the same level as plus and minus, so a || b + c is one flat list of
// three terms. Precedence is expressed by nesting: multiplication and division are found inside a
// term.
enum TSqlAdditive { aoNone, aoPlus, aoMinus, aoConcat };

// A primary in a term, with the operator before it and its own sign.
class ThvSqlFactor : public ThvSqlNode {
 public:
  // The first factor of a term has moNone. Op and Minus are independent: in a * -b the second
  // factor has moMultiply and Minus.
  int Op = moNone;
  bool Minus = false;
  // The concrete factor classes begin their own lists with this one. Without it a clone of a / 2
  // would lose the division.
  static auto Fields() { return std::tuple(&ThvSqlFactor::Op, &ThvSqlFactor::Minus); }
};

// For a - b * 2 the first term has aoNone and the factor a; the second has aoMinus and the factors
// b and 2, the latter with moMultiply. Moving a term to the front of an expression means dealing
// with its Op as well.
class ThvSqlTerm : public TSqlNodeOf<ThvSqlTerm, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlTerm);
  int Op = aoNone;  // the operator before this term
  ThvSqlNodeList<ThvSqlFactor> Factors;
  static auto Fields() { return std::tuple(&ThvSqlTerm::Op, &ThvSqlTerm::Factors); }
};

// Even the number 5 is wrapped in full: an expression with one term, holding one ThvSqlFacLit,
// holding the literal. Code that looks for a constant has to check that both lists have one entry
// and that Minus is off.
class ThvSqlSimpleExpression : public TSqlNodeOf<ThvSqlSimpleExpression, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlSimpleExpression);
  ThvSqlNodeList<ThvSqlTerm> Terms;
  static auto Fields() { return std::tuple(&ThvSqlSimpleExpression::Terms); }
};

using ThvSqlValues = ThvSqlNodeList<ThvSqlSimpleExpression>;

// Puts a literal in the place of a factor. The operator and the sign belong to the factor, so the
// literal itself can also be used in default values, which have neither.
class ThvSqlFacLit : public TSqlNodeOf<ThvSqlFacLit, ThvSqlFactor> {
 public:
  HV_SQL_NODE(ThvSqlFacLit);
  std::unique_ptr<ThvSqlLiteral> Literal;
  static auto Fields() { return std::tuple_cat(ThvSqlFactor::Fields(), std::tuple(&ThvSqlFacLit::Literal)); }
};

// A column reference (name, qualified name, "name.*") or a routine call with its arguments.
class ThvSqlFieldRef : public TSqlNodeOf<ThvSqlFieldRef, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlFieldRef);
  // In textual order, so the last part is the column or routine and the parts before it qualify
  // it. With Star set the list holds just the qualifiers: t.* gives one name, t.
  TSqlNames Names;  // one to three parts
  bool Star = false;
  // Needed because Args may be empty: without this flag a call f() would look the same as a column
  // f.
  bool Call = false;
  ThvSqlValues Args;
  static auto Fields() {
    return std::tuple(&ThvSqlFieldRef::Names, &ThvSqlFieldRef::Star, &ThvSqlFieldRef::Call, &ThvSqlFieldRef::Args);
  }
};

// Despite the class name this also carries routine calls, so test Field->Call before treating it
// as a column.
class ThvSqlFacColumn : public TSqlNodeOf<ThvSqlFacColumn, ThvSqlFactor> {
 public:
  HV_SQL_NODE(ThvSqlFacColumn);
  std::unique_ptr<ThvSqlFieldRef> Field;
  static auto Fields() { return std::tuple_cat(ThvSqlFactor::Fields(), std::tuple(&ThvSqlFacColumn::Field)); }
};

// Base of the functions with a syntax of their own, such as CAST(x AS type). Calls with an
// ordinary argument list are ThvSqlFieldRef nodes instead.
class ThvSqlSpecialFunction : public ThvSqlNode {};

class ThvSqlFacFunc : public TSqlNodeOf<ThvSqlFacFunc, ThvSqlFactor> {
 public:
  HV_SQL_NODE(ThvSqlFacFunc);
  std::unique_ptr<ThvSqlSpecialFunction> Function;
  static auto Fields() { return std::tuple_cat(ThvSqlFactor::Fields(), std::tuple(&ThvSqlFacFunc::Function)); }
};

// The aggregates have a node of their own, apart from the special functions, so that a walk can
// tell a grouped query by finding a ThvSqlAggregate.
enum TSqlAggregateFunction { afCount, afMin, afMax, afSum, afAvg, afMed, afStd, afList };
// ALL is what SQL assumes when nothing is written, yet sqNone and sqAll stay distinct, so the tree
// shows whether the word was there.
enum TSqlQuantifier { sqNone, sqAll, sqDistinct };

class ThvSqlAggregate : public TSqlNodeOf<ThvSqlAggregate, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlAggregate);
  int Function = afCount;
  bool Star = false;  // COUNT(*)
  int Quantifier = sqNone;
  // Stays null for COUNT(*), so test Star before following this pointer.
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  static auto Fields() {
    return std::tuple(&ThvSqlAggregate::Function, &ThvSqlAggregate::Star, &ThvSqlAggregate::Quantifier,
                      &ThvSqlAggregate::Value);
  }
};

// Being a factor, an aggregate can be part of a larger calculation: SUM(x) / 2 is one term with
// this node and a ThvSqlFacLit.
class ThvSqlFacAgg : public TSqlNodeOf<ThvSqlFacAgg, ThvSqlFactor> {
 public:
  HV_SQL_NODE(ThvSqlFacAgg);
  std::unique_ptr<ThvSqlAggregate> Aggregate;
  static auto Fields() { return std::tuple_cat(ThvSqlFactor::Fields(), std::tuple(&ThvSqlFacAgg::Aggregate)); }
};

// The member is a ThvSqlSELECT and not a ThvSqlTableExp, so there is no place for a UNION directly
// in a subquery used as a value.
class ThvSqlFacSub : public TSqlNodeOf<ThvSqlFacSub, ThvSqlFactor> {
 public:
  HV_SQL_NODE(ThvSqlFacSub);
  std::unique_ptr<ThvSqlSELECT> Select;
  static auto Fields() { return std::tuple_cat(ThvSqlFactor::Fields(), std::tuple(&ThvSqlFacSub::Select)); }
};

// Lets a whole condition stand where a value is expected. A plain value fits too: it is a
// condition with one term, one factor and a ThvSqlCPSimple whose Op is cmNone. Code that unwraps
// such a value has to check each of these levels, including the Not flag.
class ThvSqlFacCond : public TSqlNodeOf<ThvSqlFacCond, ThvSqlFactor> {
 public:
  HV_SQL_NODE(ThvSqlFacCond);
  std::unique_ptr<ThvSqlCondExp> Condition;
  static auto Fields() { return std::tuple_cat(ThvSqlFactor::Fields(), std::tuple(&ThvSqlFacCond::Condition)); }
};

// "?" or ":name"; numbered 0, 1, 2 ... in textual order over the whole statement text.
class ThvSqlFacParm : public TSqlNodeOf<ThvSqlFacParm, ThvSqlFactor> {
 public:
  HV_SQL_NODE(ThvSqlFacParm);
  int Index = 0;
  static auto Fields() { return std::tuple_cat(ThvSqlFactor::Fields(), std::tuple(&ThvSqlFacParm::Index)); }
};

// ---- special functions ----

class ThvSqlSimpleWhenClause : public TSqlNodeOf<ThvSqlSimpleWhenClause, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlSimpleWhenClause);
  // Compared with the Operand of the enclosing CASE, so it has no meaning without that node.
  std::unique_ptr<ThvSqlSimpleExpression> When;
  std::unique_ptr<ThvSqlSimpleExpression> Result;  // none: NULL
  static auto Fields() { return std::tuple(&ThvSqlSimpleWhenClause::When, &ThvSqlSimpleWhenClause::Result); }
};
using ThvSqlSimpleWhenClauseList = ThvSqlNodeList<ThvSqlSimpleWhenClause>;

// The searched form: When is a full condition and needs no operand from outside.
class ThvSqlWhenClause : public TSqlNodeOf<ThvSqlWhenClause, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlWhenClause);
  std::unique_ptr<ThvSqlCondExp> When;
  std::unique_ptr<ThvSqlSimpleExpression> Result;  // none: NULL
  static auto Fields() { return std::tuple(&ThvSqlWhenClause::When, &ThvSqlWhenClause::Result); }
};
using ThvSqlWhenClauseList = ThvSqlNodeList<ThvSqlWhenClause>;

// One node serves both forms. CASE x WHEN 1 THEN 'a' END sets Operand and fills SimpleWhens; CASE
// WHEN x = 1 THEN 'a' END leaves Operand null and fills Whens. The clauses keep their written
// order, which matters because the first match decides.
class ThvSqlsfCase : public TSqlNodeOf<ThvSqlsfCase, ThvSqlSpecialFunction> {
 public:
  HV_SQL_NODE(ThvSqlsfCase);
  std::unique_ptr<ThvSqlSimpleExpression> Operand;  // set for the simple form
  ThvSqlSimpleWhenClauseList SimpleWhens;
  ThvSqlWhenClauseList Whens;
  // In SQL a CASE without ELSE gives NULL when nothing matches, so both forms yield the same
  // value; the flag records which one was written.
  bool HasElse = false;
  std::unique_ptr<ThvSqlSimpleExpression> Else;  // none with HasElse: ELSE NULL
  static auto Fields() {
    return std::tuple(&ThvSqlsfCase::Operand, &ThvSqlsfCase::SimpleWhens, &ThvSqlsfCase::Whens,
                      &ThvSqlsfCase::HasElse, &ThvSqlsfCase::Else);
  }
};

// A missing Value is a normal case and must be tested before use. Type then still decides what
// type the NULL has.
class ThvSqlsfCast : public TSqlNodeOf<ThvSqlsfCast, ThvSqlSpecialFunction> {
 public:
  HV_SQL_NODE(ThvSqlsfCast);
  std::unique_ptr<ThvSqlSimpleExpression> Value;  // none: CAST(NULL AS ...)
  std::unique_ptr<ThvSqlDataType> Type;
  static auto Fields() { return std::tuple(&ThvSqlsfCast::Value, &ThvSqlsfCast::Type); }
};

// unNone means that no unit was written. It is kept apart from unCharacters, so the choice of a
// default is left to the reader of the tree.
enum TSqlUnits { unNone, unCharacters, unOctets };

class ThvSqlsfCharLen : public TSqlNodeOf<ThvSqlsfCharLen, ThvSqlSpecialFunction> {
 public:
  HV_SQL_NODE(ThvSqlsfCharLen);
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  int Units = unNone;
  static auto Fields() { return std::tuple(&ThvSqlsfCharLen::Value, &ThvSqlsfCharLen::Units); }
};

// Has no Units, unlike the character length above, as the function itself fixes the unit.
class ThvSqlsfOctetLen : public TSqlNodeOf<ThvSqlsfOctetLen, ThvSqlSpecialFunction> {
 public:
  HV_SQL_NODE(ThvSqlsfOctetLen);
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  static auto Fields() { return std::tuple(&ThvSqlsfOctetLen::Value); }
};

// The order is significant: the result is the first value that is not NULL, so the list must not
// be sorted or rearranged.
class ThvSqlsfCoalesce : public TSqlNodeOf<ThvSqlsfCoalesce, ThvSqlSpecialFunction> {
 public:
  HV_SQL_NODE(ThvSqlsfCoalesce);
  ThvSqlValues Values;
  static auto Fields() { return std::tuple(&ThvSqlsfCoalesce::Values); }
};

// EXTRACT(MONTH FROM d) gives Field dfMonth, which is 1, and d as Value. The number is a position
// in TSqlDateField and not a calendar number.
class ThvSqlsfExtract : public TSqlNodeOf<ThvSqlsfExtract, ThvSqlSpecialFunction> {
 public:
  HV_SQL_NODE(ThvSqlsfExtract);
  int Field = dfYear;
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  static auto Fields() { return std::tuple(&ThvSqlsfExtract::Field, &ThvSqlsfExtract::Value); }
};

// The operands are not interchangeable: the result is First, or NULL when both are equal.
// NULLIF(a, 0) gives a, NULLIF(0, a) gives 0.
class ThvSqlsfNullIf : public TSqlNodeOf<ThvSqlsfNullIf, ThvSqlSpecialFunction> {
 public:
  HV_SQL_NODE(ThvSqlsfNullIf);
  std::unique_ptr<ThvSqlSimpleExpression> First;
  std::unique_ptr<ThvSqlSimpleExpression> Second;
  static auto Fields() { return std::tuple(&ThvSqlsfNullIf::First, &ThvSqlsfNullIf::Second); }
};

// POSITION(Sought IN Source): the text looked for comes first, the reverse of SUBSTRING, where
// Source leads.
class ThvSqlsfPosition : public TSqlNodeOf<ThvSqlsfPosition, ThvSqlSpecialFunction> {
 public:
  HV_SQL_NODE(ThvSqlsfPosition);
  std::unique_ptr<ThvSqlSimpleExpression> Sought;
  std::unique_ptr<ThvSqlSimpleExpression> Source;
  int Units = unNone;
  static auto Fields() {
    return std::tuple(&ThvSqlsfPosition::Sought, &ThvSqlsfPosition::Source, &ThvSqlsfPosition::Units);
  }
};

// Positions count from 1 in SQL: SUBSTRING('abcdef' FROM 3 FOR 2) is cd. With For null the result
// runs to the end of the source, here cdef.
class ThvSqlsfSubString : public TSqlNodeOf<ThvSqlsfSubString, ThvSqlSpecialFunction> {
 public:
  HV_SQL_NODE(ThvSqlsfSubString);
  std::unique_ptr<ThvSqlSimpleExpression> Source;
  std::unique_ptr<ThvSqlSimpleExpression> From;
  std::unique_ptr<ThvSqlSimpleExpression> For;  // optional
  int Units = unNone;
  static auto Fields() {
    return std::tuple(&ThvSqlsfSubString::Source, &ThvSqlsfSubString::From, &ThvSqlsfSubString::For,
                      &ThvSqlsfSubString::Units);
  }
};

// Takes no operands, so two nodes of this class carry no data that could differ.
class ThvSqlsfSystemRow : public TSqlNodeOf<ThvSqlsfSystemRow, ThvSqlSpecialFunction> {
 public:
  HV_SQL_NODE(ThvSqlsfSystemRow);
};

enum TSqlTrimWhere { twNone, twLeading, twTrailing, twBoth };

// The text to be trimmed moves between two fields. TRIM(s) puts s into Value and leaves From null;
// TRIM(LEADING 'x' FROM s) puts 'x' into Value and s into From. So take From when it is set and
// Value otherwise. With From set and Value null, no trim character was written.
class ThvSqlsfTrim : public TSqlNodeOf<ThvSqlsfTrim, ThvSqlSpecialFunction> {
 public:
  HV_SQL_NODE(ThvSqlsfTrim);
  int Where = twNone;
  std::unique_ptr<ThvSqlSimpleExpression> Value;  // optional: before FROM, or alone
  std::unique_ptr<ThvSqlSimpleExpression> From;   // optional
  static auto Fields() { return std::tuple(&ThvSqlsfTrim::Where, &ThvSqlsfTrim::Value, &ThvSqlsfTrim::From); }
};

// ---- conditions and predicates ----

class ThvSqlPredicate : public ThvSqlNode {};

// This Not is the one written before the predicate. BETWEEN, LIKE, IN and IS have another inside,
// so NOT x NOT IN (1) sets both flags and the two cancel out.
class ThvSqlCondFactor : public TSqlNodeOf<ThvSqlCondFactor, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlCondFactor);
  bool Not = false;
  std::unique_ptr<ThvSqlPredicate> Predicate;
  static auto Fields() { return std::tuple(&ThvSqlCondFactor::Not, &ThvSqlCondFactor::Predicate); }
};

// A condition without AND still has this level, with a single factor in it.
class ThvSqlCondTerm : public TSqlNodeOf<ThvSqlCondTerm, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlCondTerm);
  ThvSqlNodeList<ThvSqlCondFactor> Factors;  // joined by AND
  static auto Fields() { return std::tuple(&ThvSqlCondTerm::Factors); }
};

// OR is the outer level and AND the inner one, which gives AND its higher precedence. a = 1 OR b =
// 2 AND NOT c = 3 has two terms: the first with one factor, the second with two, the last of which
// has Not set.
class ThvSqlCondExp : public TSqlNodeOf<ThvSqlCondExp, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlCondExp);
  ThvSqlNodeList<ThvSqlCondTerm> Terms;  // joined by OR
  static auto Fields() { return std::tuple(&ThvSqlCondExp::Terms); }
};

// Comparison operators, numbered as the engine numbers them.
enum TSqlComparison { cmNone, cmEqual, cmLessEqual, cmLess, cmGreater, cmGreaterEqual, cmNotEqual, cmPercent, cmPercentPercent };
// ANY and SOME mean the same in SQL; they have separate values so that the written word is kept.
// Code that decides on the meaning has to treat both alike.
enum TSqlQuantifiedKind { qkAll, qkAny, qkSome };

// Takes the place of the right operand in a comparison such as x > ALL (SELECT ...). The operator
// stays in the ThvSqlCPSimple that owns this node.
class ThvSqlAllOrAnyClause : public TSqlNodeOf<ThvSqlAllOrAnyClause, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlAllOrAnyClause);
  int Kind = qkAll;
  std::unique_ptr<ThvSqlSELECT> Select;
  static auto Fields() { return std::tuple(&ThvSqlAllOrAnyClause::Kind, &ThvSqlAllOrAnyClause::Select); }
};

// A comparison, or a bare value used as a truth value (no operator).
class ThvSqlCPSimple : public TSqlNodeOf<ThvSqlCPSimple, ThvSqlPredicate> {
 public:
  HV_SQL_NODE(ThvSqlCPSimple);
  std::unique_ptr<ThvSqlSimpleExpression> Left;
  // With cmNone there is no right side, and Left alone is the truth value. Otherwise one of Right
  // and Quantified holds the other operand.
  int Op = cmNone;
  std::unique_ptr<ThvSqlSimpleExpression> Right;
  std::unique_ptr<ThvSqlAllOrAnyClause> Quantified;  // instead of Right
  static auto Fields() {
    return std::tuple(&ThvSqlCPSimple::Left, &ThvSqlCPSimple::Op, &ThvSqlCPSimple::Right, &ThvSqlCPSimple::Quantified);
  }
};

// The AND between the limits belongs to this predicate and never makes a new factor in
// ThvSqlCondTerm. Both limits are included: x BETWEEN 1 AND 5 is true for 1 and for 5. Low must
// not exceed High for a match, so exchanging the two changes the result.
class ThvSqlCPBetween : public TSqlNodeOf<ThvSqlCPBetween, ThvSqlPredicate> {
 public:
  HV_SQL_NODE(ThvSqlCPBetween);
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  bool Not = false;
  std::unique_ptr<ThvSqlSimpleExpression> Low;
  std::unique_ptr<ThvSqlSimpleExpression> High;
  static auto Fields() {
    return std::tuple(&ThvSqlCPBetween::Value, &ThvSqlCPBetween::Not, &ThvSqlCPBetween::Low, &ThvSqlCPBetween::High);
  }
};

// Pattern and Escape are full expressions, so the pattern may be a column or a parameter known
// only when the statement runs.
class ThvSqlCPLike : public TSqlNodeOf<ThvSqlCPLike, ThvSqlPredicate> {
 public:
  HV_SQL_NODE(ThvSqlCPLike);
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  bool Not = false;
  std::unique_ptr<ThvSqlSimpleExpression> Pattern;
  std::unique_ptr<ThvSqlSimpleExpression> Escape;  // optional
  bool IgnoreCase = false;
  static auto Fields() {
    return std::tuple(&ThvSqlCPLike::Value, &ThvSqlCPLike::Not, &ThvSqlCPLike::Pattern, &ThvSqlCPLike::Escape,
                      &ThvSqlCPLike::IgnoreCase);
  }
};

// The values in parentheses after IN, such as 1, 2 and a + 3. They are expressions and need not be
// constants.
class ThvSqlInSimple : public TSqlNodeOf<ThvSqlInSimple, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlInSimple);
  ThvSqlValues Values;
  static auto Fields() { return std::tuple(&ThvSqlInSimple::Values); }
};

// A wrapper around the SELECT, which gives the subquery form a node class that can be told from
// the value list.
class ThvSqlInSub : public TSqlNodeOf<ThvSqlInSub, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlInSub);
  std::unique_ptr<ThvSqlSELECT> Select;
  static auto Fields() { return std::tuple(&ThvSqlInSub::Select); }
};

// x IN (1, 2) fills List, x IN (SELECT ...) fills Sub. The Not here stands for NOT IN, which in
// SQL is not true when x is NULL, or when a NULL among the values leaves the answer open.
class ThvSqlCPIn : public TSqlNodeOf<ThvSqlCPIn, ThvSqlPredicate> {
 public:
  HV_SQL_NODE(ThvSqlCPIn);
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  bool Not = false;
  std::unique_ptr<ThvSqlInSimple> List;  // one of List and Sub
  std::unique_ptr<ThvSqlInSub> Sub;
  static auto Fields() { return std::tuple(&ThvSqlCPIn::Value, &ThvSqlCPIn::Not, &ThvSqlCPIn::List, &ThvSqlCPIn::Sub); }
};

enum TSqlIsWhat { isNull, isTrue, isFalse, isUnknown };

// An IS test answers true or false and never unknown, which sets it apart from a comparison. IS
// NOT NULL is What isNull with Not set. For a NULL value, x IS NOT TRUE is true, while NOT (x =
// TRUE) is unknown.
class ThvSqlCPIs : public TSqlNodeOf<ThvSqlCPIs, ThvSqlPredicate> {
 public:
  HV_SQL_NODE(ThvSqlCPIs);
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  bool Not = false;
  int What = isNull;
  static auto Fields() { return std::tuple(&ThvSqlCPIs::Value, &ThvSqlCPIs::Not, &ThvSqlCPIs::What); }
};

// Has no Not field: NOT EXISTS is expressed by the Not of the enclosing ThvSqlCondFactor.
class ThvSqlCPExists : public TSqlNodeOf<ThvSqlCPExists, ThvSqlPredicate> {
 public:
  HV_SQL_NODE(ThvSqlCPExists);
  std::unique_ptr<ThvSqlSELECT> Select;
  static auto Fields() { return std::tuple(&ThvSqlCPExists::Select); }
};

class ThvSqlCPUnique : public TSqlNodeOf<ThvSqlCPUnique, ThvSqlPredicate> {
 public:
  HV_SQL_NODE(ThvSqlCPUnique);
  // A whole query expression, so a UNION is possible here, in contrast to EXISTS, IN and MATCH,
  // which hold a single SELECT.
  std::unique_ptr<ThvSqlTableExp> Query;
  static auto Fields() { return std::tuple(&ThvSqlCPUnique::Query); }
};

enum TSqlMatchMode { mmNone, mmPartial, mmFull, mmSimple };

// Value is looked for among the rows of Select. mmNone means that no mode was written, which is
// kept apart from a written SIMPLE.
class ThvSqlCPMatch : public TSqlNodeOf<ThvSqlCPMatch, ThvSqlPredicate> {
 public:
  HV_SQL_NODE(ThvSqlCPMatch);
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  bool Unique = false;
  int Mode = mmNone;
  std::unique_ptr<ThvSqlSELECT> Select;
  static auto Fields() {
    return std::tuple(&ThvSqlCPMatch::Value, &ThvSqlCPMatch::Unique, &ThvSqlCPMatch::Mode, &ThvSqlCPMatch::Select);
  }
};

// Value is what is searched for, and Not excludes it. It is a separate class from ThvSqlCondFactor
// because its operand is a value and not a predicate.
class ThvSqlFullTextSearchFactor : public TSqlNodeOf<ThvSqlFullTextSearchFactor, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlFullTextSearchFactor);
  bool Not = false;
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  static auto Fields() { return std::tuple(&ThvSqlFullTextSearchFactor::Not, &ThvSqlFullTextSearchFactor::Value); }
};

// The same two levels as in a condition: AND inside a term, OR between terms. For 'a' AND NOT 'b'
// OR 'c' the predicate has two terms, and the first has two factors.
class ThvSqlFullTextSearchTerm : public TSqlNodeOf<ThvSqlFullTextSearchTerm, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlFullTextSearchTerm);
  ThvSqlNodeList<ThvSqlFullTextSearchFactor> Factors;  // joined by AND
  static auto Fields() { return std::tuple(&ThvSqlFullTextSearchTerm::Factors); }
};

class ThvSqlCPContains : public TSqlNodeOf<ThvSqlCPContains, ThvSqlPredicate> {
 public:
  HV_SQL_NODE(ThvSqlCPContains);
  // A single name without a qualifier, unlike the column references in expressions.
  std::u16string Column;
  ThvSqlNodeList<ThvSqlFullTextSearchTerm> Terms;  // joined by OR
  static auto Fields() { return std::tuple(&ThvSqlCPContains::Column, &ThvSqlCPContains::Terms); }
};

// ---- data types, character sets, collations ----

class ThvSqlCharacterSet : public TSqlNodeOf<ThvSqlCharacterSet, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlCharacterSet);
  // Decides which field counts: CodePage when set, Name otherwise. Checking for an empty Name or a
  // zero CodePage is no substitute.
  bool IsCodePage = false;
  std::u16string Name;  // CHARACTER SET 'name'
  int64_t CodePage = 0;
  static auto Fields() {
    return std::tuple(&ThvSqlCharacterSet::IsCodePage, &ThvSqlCharacterSet::Name, &ThvSqlCharacterSet::CodePage);
  }
};

class ThvSqlCollation : public TSqlNodeOf<ThvSqlCollation, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlCollation);
  // Chooses between Locale and Name in the same way as IsCodePage above.
  bool IsLocale = false;
  std::u16string Name;  // COLLATE 'name'
  int64_t Locale = 0;
  // These flags refine the comparison and default to off. Letter case is missing here on purpose
  // of reading: IgnoreCase is a field of the nodes that own a collation, such as ThvSqlOrderItem
  // and ThvSqlIndexElement.
  bool IgnoreKanaType = false;
  bool IgnoreNonSpace = false;
  bool IgnoreSymbols = false;
  bool IgnoreWidth = false;
  bool StringSort = false;
  bool TableDefault = false;  // a table's DEFAULT COLLATION, written with that word
  static auto Fields() {
    return std::tuple(&ThvSqlCollation::IsLocale, &ThvSqlCollation::Name, &ThvSqlCollation::Locale,
                      &ThvSqlCollation::IgnoreKanaType, &ThvSqlCollation::IgnoreNonSpace,
                      &ThvSqlCollation::IgnoreSymbols, &ThvSqlCollation::IgnoreWidth, &ThvSqlCollation::StringSort,
                      &ThvSqlCollation::TableDefault);
  }
};

// The written forms of the data types; how they map to column types is decided by data definition.
enum TSqlTypeName {
  // Synonyms such as stInt and stInteger have separate values, so the spelling survives in the
  // tree. Two columns with the same storage can therefore hold unequal type nodes; compare the
  // mapped types when the meaning counts.
  stTinyInt, stByte, stWord, stDWord, stInt, stInteger, stSmallInt, stShortInt, stLargeInt, stBigInt, stAutoInc,
  stFloat, stReal, stDoublePrecision, stExtended, stMoney, stNumeric, stDecimal, stDec,
  stText, stCharacterLargeObject, stCharLargeObject, stClob, stShortString, stCharVarying, stChar,
  stCharacterVarying, stCharacter, stVarChar, stNullString, stSingleChar,
  stNationalCharacterLargeObject, stNCharLargeObject, stNCharVarying, stNChar, stNVarChar,
  stNationalCharacterVarying, stNationalCharacter, stNationalCharVarying, stNationalChar, stNText, stNClob,
  stNSingleChar,
  stDate, stTime, stDateTime, stTimestamp, stBool, stBoolean,
  stBlob, stBinaryLargeObject, stImage, stByteArray, stRecRev, stGuid,
  // Counts the forms because it stands last; a new form goes before it and also needs its words in
  // TypeNameText.
  stTypeNameCount
};

// The keywords of a type name as written, e.g. "DOUBLE PRECISION".
const char* TypeNameText(int typeName);

// DECIMAL(10, 2) gives Size 10 and Scale 2 with both flags set; DECIMAL alone leaves both flags
// off. The flags are needed because the zeros in Size and Scale could also have been written.
class ThvSqlDataType : public TSqlNodeOf<ThvSqlDataType, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlDataType);
  int Type = stInteger;
  bool HasSize = false;
  int64_t Size = 0;
  bool HasScale = false;
  int64_t Scale = 0;
  std::unique_ptr<ThvSqlCharacterSet> CharacterSet;
  std::unique_ptr<ThvSqlCollation> Collation;
  static auto Fields() {
    return std::tuple(&ThvSqlDataType::Type, &ThvSqlDataType::HasSize, &ThvSqlDataType::Size,
                      &ThvSqlDataType::HasScale, &ThvSqlDataType::Scale, &ThvSqlDataType::CharacterSet,
                      &ThvSqlDataType::Collation);
  }
};

// Current date, time, user and new GUID are kept as kinds and not as values, since they have to be
// worked out when the default is applied. dvNull is a written DEFAULT NULL; where no default was
// written there is no ThvSqlDefaultValue at all.
enum TSqlDefaultKind {
  dvLiteral, dvNull, dvEmpty, dvCurrentDate, dvCurrentTime, dvLocalTime, dvCurrentTimestamp, dvLocalTimestamp,
  dvNewGuid, dvCurrentUser, dvUser, dvSessionUser
};

class ThvSqlDefaultValue : public TSqlNodeOf<ThvSqlDefaultValue, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlDefaultValue);
  int Kind = dvNull;
  std::unique_ptr<ThvSqlLiteral> Literal;  // for dvLiteral
  static auto Fields() { return std::tuple(&ThvSqlDefaultValue::Kind, &ThvSqlDefaultValue::Literal); }
};

// ---- queries ----

class ThvSqlTableRef;

// A name wrapped in a node, so that USING columns can live in a ThvSqlNodeList and be reached by a
// tree walk. ThvSqlInsertItem does the same for INSERT columns.
class ThvSqlUsingItem : public TSqlNodeOf<ThvSqlUsingItem, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlUsingItem);
  std::u16string Name;
  static auto Fields() { return std::tuple(&ThvSqlUsingItem::Name); }
};
using ThvSqlUsingList = ThvSqlNodeList<ThvSqlUsingItem>;

// A bare JOIN and INNER JOIN mean the same in SQL but are kept apart as written. Natural is a
// separate flag, as it can be combined with a kind.
enum TSqlJoinKind { jkPlain, jkInner, jkLeft, jkRight, jkFull, jkCross };

// One join; a chain of joins nests to the left: the left side of a later join is a table
// reference holding the earlier join.
class ThvSqlJoinTableExp : public TSqlNodeOf<ThvSqlJoinTableExp, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlJoinTableExp);
  // For a JOIN b JOIN c this node is the second join: Right is c, and the Nested expression of
  // Left has a Join with a and b. Walking down the left side visits the joins from last to first.
  std::unique_ptr<ThvSqlTableRef> Left;
  int Kind = jkPlain;
  bool Natural = false;
  std::unique_ptr<ThvSqlTableRef> Right;
  // Null when no ON was written, as with NATURAL, CROSS or USING joins, so test it before use.
  std::unique_ptr<ThvSqlCondExp> On;
  bool HasUsing = false;
  ThvSqlUsingList Using;
  std::u16string Alias;
  static auto Fields() {
    return std::tuple(&ThvSqlJoinTableExp::Left, &ThvSqlJoinTableExp::Kind, &ThvSqlJoinTableExp::Natural,
                      &ThvSqlJoinTableExp::Right, &ThvSqlJoinTableExp::On, &ThvSqlJoinTableExp::HasUsing,
                      &ThvSqlJoinTableExp::Using, &ThvSqlJoinTableExp::Alias);
  }
};

// A table by name, a nested query expression, or a table-valued routine; with an optional alias
// and column name list.
class ThvSqlTableRef : public TSqlNodeOf<ThvSqlTableRef, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlTableRef);
  std::u16string DatabaseName;
  std::u16string TableName;  // or the routine's name
  std::u16string Alias;
  // Look at Nested and IsRoutine before TableName: a nested query has no table to look up, and for
  // a routine TableName is the routine.
  std::unique_ptr<ThvSqlTableExp> Nested;
  bool IsRoutine = false;
  ThvSqlValues RoutineArgs;
  // New names for the columns of the source, matched by position: in t (a, b) the first column
  // becomes a. Empty when no list was written.
  TSqlNames ColumnNames;
  static auto Fields() {
    return std::tuple(&ThvSqlTableRef::DatabaseName, &ThvSqlTableRef::TableName, &ThvSqlTableRef::Alias,
                      &ThvSqlTableRef::Nested, &ThvSqlTableRef::IsRoutine, &ThvSqlTableRef::RoutineArgs,
                      &ThvSqlTableRef::ColumnNames);
  }
};
using ThvSqlTableRefList = ThvSqlNodeList<ThvSqlTableRef>;

class ThvSqlSelection : public TSqlNodeOf<ThvSqlSelection, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlSelection);
  // Stands for a bare "*", which has no expression. The form t.* is different: it is an Expression
  // that leads down to a ThvSqlFieldRef with its own Star set.
  bool Star = false;
  // A condition and not just a value, so that SELECT a > b is possible. An ordinary column is
  // found below several levels with one entry each.
  std::unique_ptr<ThvSqlCondExp> Expression;
  std::u16string Alias;
  static auto Fields() { return std::tuple(&ThvSqlSelection::Star, &ThvSqlSelection::Expression, &ThvSqlSelection::Alias); }
};
using ThvSqlSelectionList = ThvSqlNodeList<ThvSqlSelection>;

// Grouping is by column name; there is no field for an expression or a position, in contrast to
// ORDER BY positions below.
class ThvSqlGroupColumn : public TSqlNodeOf<ThvSqlGroupColumn, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlGroupColumn);
  std::u16string Qualifier;
  std::u16string Name;
  std::unique_ptr<ThvSqlCollation> Collation;
  static auto Fields() {
    return std::tuple(&ThvSqlGroupColumn::Qualifier, &ThvSqlGroupColumn::Name, &ThvSqlGroupColumn::Collation);
  }
};
using ThvSqlGroupColumnList = ThvSqlNodeList<ThvSqlGroupColumn>;

class ThvSqlOrderColumn : public TSqlNodeOf<ThvSqlOrderColumn, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlOrderColumn);
  std::u16string Qualifier;
  std::u16string Name;
  // Positions count the selected columns from 1, so ORDER BY 2 means the second one. A bare
  // integer is a position here and not a constant to sort by.
  bool IsPosition = false;  // ORDER BY 2
  int64_t Position = 0;
  static auto Fields() {
    return std::tuple(&ThvSqlOrderColumn::Qualifier, &ThvSqlOrderColumn::Name, &ThvSqlOrderColumn::IsPosition,
                      &ThvSqlOrderColumn::Position);
  }
};

// Shared by ORDER BY items and index columns. nlDefault means that nothing was written about
// NULLs.
enum TSqlNulls { nlDefault, nlFirst, nlLast, nlOnly, nlNone };

// The order of the items in the list is their rank: a later item decides only between rows that
// are equal in the ones before it.
class ThvSqlOrderItem : public TSqlNodeOf<ThvSqlOrderItem, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlOrderItem);
  std::unique_ptr<ThvSqlOrderColumn> Column;
  std::unique_ptr<ThvSqlCollation> Collation;
  bool IgnoreCase = false;
  bool Descending = false;
  int Nulls = nlDefault;
  static auto Fields() {
    return std::tuple(&ThvSqlOrderItem::Column, &ThvSqlOrderItem::Collation, &ThvSqlOrderItem::IgnoreCase,
                      &ThvSqlOrderItem::Descending, &ThvSqlOrderItem::Nulls);
  }
};
using ThvSqlOrderList = ThvSqlNodeList<ThvSqlOrderItem>;

class ThvSqlSELECT : public TSqlNodeOf<ThvSqlSELECT, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlSELECT);
  bool Distinct = false;
  // The flag is needed because TOP 0 is a limit of its own and differs from having no limit.
  bool HasTop = false;
  int64_t Top = 0;
  // Top is then a share of the result and not a number of rows: 10 of 200 rows gives 20.
  bool TopPercent = false;
  // Likewise separate from the number, so a written 0 is not taken for a missing start.
  bool HasTopStart = false;
  int64_t TopStart = 0;
  ThvSqlSelectionList Selections;
  std::u16string IntoDatabase;
  std::u16string IntoTable;  // empty: no INTO
  ThvSqlTableRefList From;
  // Where filters rows before grouping, Having filters the groups afterwards. Both are null when
  // not written, so moving a condition from one to the other changes the result unless it depends
  // on grouping columns alone.
  std::unique_ptr<ThvSqlCondExp> Where;
  ThvSqlGroupColumnList GroupBy;
  std::unique_ptr<ThvSqlCondExp> Having;
  // The ordering belongs to the SELECT. ThvSqlTableExp has no order list, so code that handles a
  // UNION has to look into its members for one.
  ThvSqlOrderList OrderBy;
  static auto Fields() {
    return std::tuple_cat(
        ThvSqlRootNode::Fields(),
        std::tuple(&ThvSqlSELECT::Distinct, &ThvSqlSELECT::HasTop, &ThvSqlSELECT::Top, &ThvSqlSELECT::TopPercent,
                   &ThvSqlSELECT::HasTopStart, &ThvSqlSELECT::TopStart, &ThvSqlSELECT::Selections,
                   &ThvSqlSELECT::IntoDatabase, &ThvSqlSELECT::IntoTable, &ThvSqlSELECT::From, &ThvSqlSELECT::Where,
                   &ThvSqlSELECT::GroupBy, &ThvSqlSELECT::Having, &ThvSqlSELECT::OrderBy));
  }
};

// A query term holds primaries, and a primary in parentheses holds a query term, so one of the two
// must be declared ahead.
class ThvSqlNonJoinTableExp;

// A SELECT, a parenthesised query term, or TABLE(routine(...)); IntersectAll belongs to the
// INTERSECT written before it.
class ThvSqlNonJoinTablePrimary : public TSqlNodeOf<ThvSqlNonJoinTablePrimary, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlNonJoinTablePrimary);
  bool IntersectAll = false;
  // One of three contents: Select, Term for a query in parentheses, or a routine when IsRoutine is
  // set. Term keeps the parentheses in the tree and with them the order of evaluation.
  std::unique_ptr<ThvSqlSELECT> Select;
  std::unique_ptr<ThvSqlNonJoinTableExp> Term;
  bool IsRoutine = false;
  std::u16string RoutineName;
  ThvSqlValues RoutineArgs;
  static auto Fields() {
    return std::tuple(&ThvSqlNonJoinTablePrimary::IntersectAll, &ThvSqlNonJoinTablePrimary::Select,
                      &ThvSqlNonJoinTablePrimary::Term, &ThvSqlNonJoinTablePrimary::IsRoutine,
                      &ThvSqlNonJoinTablePrimary::RoutineName, &ThvSqlNonJoinTablePrimary::RoutineArgs);
  }
};

// A query term: primaries joined by INTERSECT.
class ThvSqlNonJoinTableExp : public TSqlNodeOf<ThvSqlNonJoinTableExp, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlNonJoinTableExp);
  // In textual order. A lone SELECT is a list with one entry; a later entry carries the ALL of the
  // INTERSECT before it, and the first entry has none to carry.
  ThvSqlNodeList<ThvSqlNonJoinTablePrimary> Primaries;
  static auto Fields() { return std::tuple(&ThvSqlNonJoinTableExp::Primaries); }
};

// A query term after UNION or EXCEPT.
class ThvSqlNonJoinTableTerm : public TSqlNodeOf<ThvSqlNonJoinTableTerm, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlNonJoinTableTerm);
  // False means UNION. The word and its ALL stand in the node of the right-hand operand, as
  // operators do in terms and factors.
  bool Except = false;
  bool All = false;
  std::unique_ptr<ThvSqlNonJoinTableExp> Term;
  static auto Fields() {
    return std::tuple(&ThvSqlNonJoinTableTerm::Except, &ThvSqlNonJoinTableTerm::All, &ThvSqlNonJoinTableTerm::Term);
  }
};

// A query expression: its head is a joined table, a query term, or a parenthesised query
// expression with an optional alias; then UNION and EXCEPT terms.
class ThvSqlTableExp : public TSqlNodeOf<ThvSqlTableExp, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlTableExp);
  // The head is one of Join, Term and Nested, so test them in turn. Join and Term cannot be
  // swapped for one another: a join yields combined rows, a term yields the rows of its primaries.
  std::unique_ptr<ThvSqlJoinTableExp> Join;
  std::unique_ptr<ThvSqlNonJoinTableExp> Term;
  std::unique_ptr<ThvSqlTableExp> Nested;
  std::u16string Alias;  // of Nested
  // INTERSECT binds more tightly because it is one level deeper. For A UNION B INTERSECT C the
  // head Term holds A, and the single entry here holds B and C. The entries apply from left to
  // right, which matters as soon as EXCEPT is among them.
  ThvSqlNodeList<ThvSqlNonJoinTableTerm> Unions;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlTableExp::Join, &ThvSqlTableExp::Term, &ThvSqlTableExp::Nested,
                                     &ThvSqlTableExp::Alias, &ThvSqlTableExp::Unions));
  }
};

// ---- data manipulation ----

class ThvSqlInsertItem : public TSqlNodeOf<ThvSqlInsertItem, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlInsertItem);
  std::u16string Name;
  static auto Fields() { return std::tuple(&ThvSqlInsertItem::Name); }
};

// Shared by inserted rows and UPDATE items. Value is used for vkValue; NULL and DEFAULT are
// keywords in these places and have no expression node.
enum TSqlValueKind { vkValue, vkNull, vkDefault };

class ThvSqlValueItem : public TSqlNodeOf<ThvSqlValueItem, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlValueItem);
  int Kind = vkValue;
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  static auto Fields() { return std::tuple(&ThvSqlValueItem::Kind, &ThvSqlValueItem::Value); }
};

// One row of an INSERT. Its items are matched with the column list by position, so adding or
// removing a column means changing each row too.
class ThvSqlValueList : public TSqlNodeOf<ThvSqlValueList, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlValueList);
  ThvSqlNodeList<ThvSqlValueItem> Items;
  static auto Fields() { return std::tuple(&ThvSqlValueList::Items); }
};
using ThvSqlValueListList = ThvSqlNodeList<ThvSqlValueList>;

class ThvSqlINSERT : public TSqlNodeOf<ThvSqlINSERT, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlINSERT);
  std::u16string DatabaseName;
  std::u16string TableName;
  // The source of the rows is one of three: DEFAULT VALUES, the lists in Rows, or the result of
  // Query. An empty Columns list means that none was written, not that no column is filled.
  bool DefaultValues = false;
  ThvSqlNodeList<ThvSqlInsertItem> Columns;
  ThvSqlValueListList Rows;
  std::unique_ptr<ThvSqlTableExp> Query;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlINSERT::DatabaseName, &ThvSqlINSERT::TableName, &ThvSqlINSERT::DefaultValues,
                                     &ThvSqlINSERT::Columns, &ThvSqlINSERT::Rows, &ThvSqlINSERT::Query));
  }
};

// One assignment. For SET a = DEFAULT, Kind is vkDefault and Value stays null, so look at Kind
// first.
class ThvSqlUpdateItem : public TSqlNodeOf<ThvSqlUpdateItem, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlUpdateItem);
  std::u16string Qualifier;
  std::u16string Name;
  int Kind = vkValue;
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  static auto Fields() {
    return std::tuple(&ThvSqlUpdateItem::Qualifier, &ThvSqlUpdateItem::Name, &ThvSqlUpdateItem::Kind,
                      &ThvSqlUpdateItem::Value);
  }
};
using ThvSqlUpdateList = ThvSqlNodeList<ThvSqlUpdateItem>;

class ThvSqlUPDATE : public TSqlNodeOf<ThvSqlUPDATE, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlUPDATE);
  // A table reference and not a bare name, which leaves room for an alias that the items and the
  // condition can use.
  std::unique_ptr<ThvSqlTableRef> Table;
  ThvSqlUpdateList Items;
  // Null when there is no WHERE, and then the update covers the whole table. A rewrite that drops
  // the condition by mistake widens the statement.
  std::unique_ptr<ThvSqlCondExp> Where;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlUPDATE::Table, &ThvSqlUPDATE::Items, &ThvSqlUPDATE::Where));
  }
};

class ThvSqlDELETE : public TSqlNodeOf<ThvSqlDELETE, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlDELETE);
  std::unique_ptr<ThvSqlTableRef> Table;
  // As with UPDATE, null means that the rows are not restricted.
  std::unique_ptr<ThvSqlCondExp> Where;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(), std::tuple(&ThvSqlDELETE::Table, &ThvSqlDELETE::Where));
  }
};

class ThvSqlLogStatement : public TSqlNodeOf<ThvSqlLogStatement, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlLogStatement);
  ThvSqlValues Values;
  static auto Fields() { return std::tuple_cat(ThvSqlRootNode::Fields(), std::tuple(&ThvSqlLogStatement::Values)); }
};

// The two sides are kept as text, so the node owns no query and a walk finds nothing below it.
class ThvSqlAssertion : public TSqlNodeOf<ThvSqlAssertion, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlAssertion);
  std::u16string Actual;
  std::u16string Expected;
  bool IgnoreOrder = false;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlAssertion::Actual, &ThvSqlAssertion::Expected, &ThvSqlAssertion::IgnoreOrder));
  }
};

// ilDefault records that no level was written and leaves the choice to the code that starts the
// transaction.
enum TSqlIsolation { ilDefault, ilSerializable, ilSnapshot };

class ThvSqlBeginTransaction : public TSqlNodeOf<ThvSqlBeginTransaction, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlBeginTransaction);
  int Isolation = ilDefault;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(), std::tuple(&ThvSqlBeginTransaction::Isolation));
  }
};

// Adds nothing to the switches of ThvSqlRootNode, so it declares no field list.
// ThvSqlRollbackTransaction is the same.
class ThvSqlCommitTransaction : public TSqlNodeOf<ThvSqlCommitTransaction, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlCommitTransaction);
};

class ThvSqlRollbackTransaction : public TSqlNodeOf<ThvSqlRollbackTransaction, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlRollbackTransaction);
};

enum TSqlPasswordAction { paSet, paAdd, paRemove };

class ThvSqlSetPasswords : public TSqlNodeOf<ThvSqlSetPasswords, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlSetPasswords);
  int Action = paSet;
  // TSqlNames serves as a plain list of strings here; the entries are not identifiers and must be
  // kept exactly as given.
  TSqlNames Passwords;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlSetPasswords::Action, &ThvSqlSetPasswords::Passwords));
  }
};

// ---- procedural statements ----

class ThvSqlStatementBlock : public TSqlNodeOf<ThvSqlStatementBlock, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlStatementBlock);
  int Atomic = 0;  // 0 not written, 1 ATOMIC, 2 NOT ATOMIC
  // Executed in list order. A nested compound statement is one entry and has a list of its own.
  ThvSqlStatementList Statements;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlStatementBlock::Atomic, &ThvSqlStatementBlock::Statements));
  }
};

// One statement can declare several variables: DECLARE a, b INTEGER DEFAULT 0 gives two names that
// share one Type and one Default. Default is null when none was written.
class ThvSqlDECLAREStatement : public TSqlNodeOf<ThvSqlDECLAREStatement, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlDECLAREStatement);
  TSqlNames Names;
  std::unique_ptr<ThvSqlDataType> Type;
  std::unique_ptr<ThvSqlDefaultValue> Default;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlDECLAREStatement::Names, &ThvSqlDECLAREStatement::Type,
                                     &ThvSqlDECLAREStatement::Default));
  }
};

// NULL and DEFAULT are kinds of their own, so for them Value stays null. The third kind takes a
// whole condition, which allows SET b = x > 3.
enum TSqlSetKind { skCondition, skNull, skDefault };

class ThvSqlSETStatement : public TSqlNodeOf<ThvSqlSETStatement, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlSETStatement);
  std::u16string Qualifier;
  std::u16string Name;
  int Kind = skCondition;
  std::unique_ptr<ThvSqlCondExp> Value;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlSETStatement::Qualifier, &ThvSqlSETStatement::Name,
                                     &ThvSqlSETStatement::Kind, &ThvSqlSETStatement::Value));
  }
};

// No label is stored, so the loop that is left follows from where the statement stands; moving it
// into another loop changes its target. The same holds for ThvSqlContinueStatement.
class ThvSqlBreakStatement : public TSqlNodeOf<ThvSqlBreakStatement, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlBreakStatement);
};

class ThvSqlContinueStatement : public TSqlNodeOf<ThvSqlContinueStatement, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlContinueStatement);
};

// A part of an IF and not a statement, so it derives from ThvSqlNode and has no switches. The
// statements inside it have theirs.
class ThvSqlElseIfBlock : public TSqlNodeOf<ThvSqlElseIfBlock, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlElseIfBlock);
  std::unique_ptr<ThvSqlCondExp> Condition;
  ThvSqlStatementList Statements;
  static auto Fields() { return std::tuple(&ThvSqlElseIfBlock::Condition, &ThvSqlElseIfBlock::Statements); }
};

class ThvSqlIfStatement : public TSqlNodeOf<ThvSqlIfStatement, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlIfStatement);
  std::unique_ptr<ThvSqlCondExp> Condition;
  ThvSqlStatementList Then;
  // In textual order, which is the order of testing: a branch is reached only when the conditions
  // before it were not true.
  ThvSqlNodeList<ThvSqlElseIfBlock> ElseIfs;
  // Tells an ELSE without statements from a missing one, since the list is empty in both cases.
  bool HasElse = false;
  ThvSqlStatementList Else;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlIfStatement::Condition, &ThvSqlIfStatement::Then,
                                     &ThvSqlIfStatement::ElseIfs, &ThvSqlIfStatement::HasElse, &ThvSqlIfStatement::Else));
  }
};

// The condition comes first, in the fields as in the text, so the body may run not even once.
class ThvSqlWHILE : public TSqlNodeOf<ThvSqlWHILE, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlWHILE);
  std::unique_ptr<ThvSqlCondExp> Condition;
  ThvSqlStatementList Statements;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(), std::tuple(&ThvSqlWHILE::Condition, &ThvSqlWHILE::Statements));
  }
};

// The body comes before the condition, so it runs at least once. In SQL the loop ends when the
// UNTIL condition is true, the opposite of WHILE, so turning one into the other needs a negation.
class ThvSqlREPEAT : public TSqlNodeOf<ThvSqlREPEAT, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlREPEAT);
  ThvSqlStatementList Statements;
  std::unique_ptr<ThvSqlCondExp> Condition;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(), std::tuple(&ThvSqlREPEAT::Statements, &ThvSqlREPEAT::Condition));
  }
};

// Value is a condition so that a function can return a comparison; Query returns rows. Both are
// null for a plain RETURN.
class ThvSqlRETURN : public TSqlNodeOf<ThvSqlRETURN, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlRETURN);
  std::unique_ptr<ThvSqlCondExp> Value;   // one of Value and Query, or neither
  std::unique_ptr<ThvSqlTableExp> Query;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(), std::tuple(&ThvSqlRETURN::Value, &ThvSqlRETURN::Query));
  }
};

// CALL name(...) or a routine called as a statement.
class ThvSqlExecStatement : public TSqlNodeOf<ThvSqlExecStatement, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlExecStatement);
  // Records whether the word CALL was written; the name and the arguments are stored the same way
  // in both forms.
  bool IsCall = false;
  std::u16string DatabaseName;
  std::u16string Name;
  ThvSqlValues Args;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlExecStatement::IsCall, &ThvSqlExecStatement::DatabaseName,
                                     &ThvSqlExecStatement::Name, &ThvSqlExecStatement::Args));
  }
};

// A part of a TRY, without switches of its own, built like ThvSqlElseIfBlock.
class ThvSqlCatchBlock : public TSqlNodeOf<ThvSqlCatchBlock, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlCatchBlock);
  std::unique_ptr<ThvSqlCondExp> Condition;
  ThvSqlStatementList Statements;
  static auto Fields() { return std::tuple(&ThvSqlCatchBlock::Condition, &ThvSqlCatchBlock::Statements); }
};

class ThvSqlTRY : public TSqlNodeOf<ThvSqlTRY, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlTRY);
  ThvSqlStatementList Statements;
  // Kept in textual order and apart from the protected Statements, so a walk can tell the code
  // that may fail from the code that handles it.
  ThvSqlNodeList<ThvSqlCatchBlock> Catches;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(), std::tuple(&ThvSqlTRY::Statements, &ThvSqlTRY::Catches));
  }
};

// Value is a plain expression, so a comparison can stand here only inside a ThvSqlFacCond.
class ThvSqlTHROW : public TSqlNodeOf<ThvSqlTHROW, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlTHROW);
  std::unique_ptr<ThvSqlSimpleExpression> Value;
  static auto Fields() { return std::tuple_cat(ThvSqlRootNode::Fields(), std::tuple(&ThvSqlTHROW::Value)); }
};

// ---- data definition ----

enum TSqlConstraintKind { ckPrimaryKey, ckUnique, ckForeignKey, ckCheck };
// raNone means that no action was written, which is not the same as a written RESTRICT.
enum TSqlRefAction { raNone, raCascade, raRestrict, raSetNull, raSetDefault };

// A table constraint, or one written on a column (then Columns is empty and a foreign key names
// at most one referenced column).
class ThvSqlTableConstraint : public TSqlNodeOf<ThvSqlTableConstraint, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlTableConstraint);
  std::u16string Name;
  // Decides which of the other fields apply: Check for ckCheck, the Ref fields and the two actions
  // for ckForeignKey, Columns for the keys.
  int Kind = ckPrimaryKey;
  TSqlNames Columns;
  std::u16string RefTable;
  // Matched with Columns by position: FOREIGN KEY (a, b) REFERENCES t (x, y) pairs a with x and b
  // with y. Reordering one list alone changes the key.
  TSqlNames RefColumns;
  int OnUpdate = raNone;
  int OnDelete = raNone;
  std::unique_ptr<ThvSqlCondExp> Check;
  static auto Fields() {
    return std::tuple(&ThvSqlTableConstraint::Name, &ThvSqlTableConstraint::Kind, &ThvSqlTableConstraint::Columns,
                      &ThvSqlTableConstraint::RefTable, &ThvSqlTableConstraint::RefColumns,
                      &ThvSqlTableConstraint::OnUpdate, &ThvSqlTableConstraint::OnDelete,
                      &ThvSqlTableConstraint::Check);
  }
};

// A column definition, or LIKE another table's columns.
class ThvSqlTableElement : public TSqlNodeOf<ThvSqlTableElement, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlTableElement);
  // For LIKE the element stands for the columns of another table, so Type is null. Code that goes
  // through the columns of a CREATE TABLE has to check this first.
  bool IsLike = false;
  std::u16string LikeQualifier;
  std::u16string Name;  // the column, or the table after LIKE
  std::unique_ptr<ThvSqlDataType> Type;
  std::unique_ptr<ThvSqlDefaultValue> Default;
  bool NotNull = false;
  // Constraints written on the column. A foreign key on the column is kept in References instead,
  // so code that collects constraints has to look at both.
  ThvSqlNodeList<ThvSqlTableConstraint> Constraints;
  std::unique_ptr<ThvSqlTableConstraint> References;
  bool HasDescription = false;
  std::u16string Description;
  static auto Fields() {
    return std::tuple(&ThvSqlTableElement::IsLike, &ThvSqlTableElement::LikeQualifier, &ThvSqlTableElement::Name,
                      &ThvSqlTableElement::Type, &ThvSqlTableElement::Default, &ThvSqlTableElement::NotNull,
                      &ThvSqlTableElement::Constraints, &ThvSqlTableElement::References,
                      &ThvSqlTableElement::HasDescription, &ThvSqlTableElement::Description);
  }
};

// GLOBAL and LOCAL are two kinds of temporary table; ttNone is an ordinary one.
enum TSqlTemporary { ttNone, ttGlobal, ttLocal };

class ThvSqlCREATETABLE : public TSqlNodeOf<ThvSqlCREATETABLE, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlCREATETABLE);
  int Temporary = ttNone;
  std::u16string DatabaseName;
  std::u16string TableName;
  // CREATE TABLE ... AS (SELECT ...) WITH [NO] DATA
  bool AsSelect = false;
  // Names for the columns that the SELECT delivers, matched by position; empty when they keep
  // their own names. In this form the structure comes from Select and not from Columns.
  TSqlNames AsColumns;
  std::unique_ptr<ThvSqlSELECT> Select;
  bool WithData = false;
  // table options
  bool HasDescription = false;
  // Several options come with a flag, because an empty string may have been written and differs
  // from a missing option.
  std::u16string Description;
  int64_t BlockSize = -1;  // -1: not given
  int64_t InitialSize = -1;
  int64_t GrowSize = -1;
  bool HasStorage = false;
  std::u16string StorageEngine;
  bool HasEncryption = false;
  std::u16string EncryptionEngine;
  bool HasPassword = false;
  std::u16string Password;
  std::unique_ptr<ThvSqlCharacterSet> CharacterSet;
  std::unique_ptr<ThvSqlCollation> Collation;
  // Columns and table constraints go into separate lists, so their order relative to each other in
  // the text is not kept; the order within each list is.
  ThvSqlNodeList<ThvSqlTableElement> Columns;
  ThvSqlNodeList<ThvSqlTableConstraint> Constraints;
  static auto Fields() {
    return std::tuple_cat(
        ThvSqlRootNode::Fields(),
        std::tuple(&ThvSqlCREATETABLE::Temporary, &ThvSqlCREATETABLE::DatabaseName, &ThvSqlCREATETABLE::TableName,
                   &ThvSqlCREATETABLE::AsSelect, &ThvSqlCREATETABLE::AsColumns, &ThvSqlCREATETABLE::Select,
                   &ThvSqlCREATETABLE::WithData, &ThvSqlCREATETABLE::HasDescription, &ThvSqlCREATETABLE::Description,
                   &ThvSqlCREATETABLE::BlockSize, &ThvSqlCREATETABLE::InitialSize, &ThvSqlCREATETABLE::GrowSize,
                   &ThvSqlCREATETABLE::HasStorage, &ThvSqlCREATETABLE::StorageEngine,
                   &ThvSqlCREATETABLE::HasEncryption, &ThvSqlCREATETABLE::EncryptionEngine,
                   &ThvSqlCREATETABLE::HasPassword, &ThvSqlCREATETABLE::Password, &ThvSqlCREATETABLE::CharacterSet,
                   &ThvSqlCREATETABLE::Collation, &ThvSqlCREATETABLE::Columns, &ThvSqlCREATETABLE::Constraints));
  }
};

// Resembles ThvSqlOrderItem but holds a bare name: there is no field for a qualifier or a
// position, as the table is given by the statement.
class ThvSqlIndexElement : public TSqlNodeOf<ThvSqlIndexElement, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlIndexElement);
  std::u16string Name;
  std::unique_ptr<ThvSqlCollation> Collation;
  bool IgnoreCase = false;
  bool Descending = false;
  int Nulls = nlDefault;
  static auto Fields() {
    return std::tuple(&ThvSqlIndexElement::Name, &ThvSqlIndexElement::Collation, &ThvSqlIndexElement::IgnoreCase,
                      &ThvSqlIndexElement::Descending, &ThvSqlIndexElement::Nulls);
  }
};

// One value and not two flags, so an index cannot be marked as primary and unique at once.
enum TSqlIndexKind { ikPlain, ikUnique, ikPrimary };

class ThvSqlCREATEINDEX : public TSqlNodeOf<ThvSqlCREATEINDEX, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlCREATEINDEX);
  int Kind = ikPlain;
  std::u16string IndexName;
  std::u16string DatabaseName;
  std::u16string TableName;
  // The order matters: an index on (a, b) sorts by a first and cannot replace one on (b, a).
  ThvSqlNodeList<ThvSqlIndexElement> Columns;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlCREATEINDEX::Kind, &ThvSqlCREATEINDEX::IndexName,
                                     &ThvSqlCREATEINDEX::DatabaseName, &ThvSqlCREATEINDEX::TableName,
                                     &ThvSqlCREATEINDEX::Columns));
  }
};

class ThvSqlCREATEVIEW : public TSqlNodeOf<ThvSqlCREATEVIEW, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlCREATEVIEW);
  std::u16string DatabaseName;
  std::u16string ViewName;
  // New names for the columns of Query, matched by position; empty when the view takes over the
  // names of the query.
  TSqlNames Columns;
  bool HasDescription = false;
  std::u16string Description;
  // A query expression, so a view may be built on a UNION or a join.
  std::unique_ptr<ThvSqlTableExp> Query;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlCREATEVIEW::DatabaseName, &ThvSqlCREATEVIEW::ViewName,
                                     &ThvSqlCREATEVIEW::Columns, &ThvSqlCREATEVIEW::HasDescription,
                                     &ThvSqlCREATEVIEW::Description, &ThvSqlCREATEVIEW::Query));
  }
};

// pmDefault means that no mode was written and is distinct from a written IN.
enum TSqlParamMode { pmDefault, pmIn, pmOut, pmInOut };

class ThvSqlRoutineParam : public TSqlNodeOf<ThvSqlRoutineParam, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlRoutineParam);
  int Mode = pmDefault;
  std::u16string Name;
  std::unique_ptr<ThvSqlDataType> Type;
  static auto Fields() {
    return std::tuple(&ThvSqlRoutineParam::Mode, &ThvSqlRoutineParam::Name, &ThvSqlRoutineParam::Type);
  }
};

// Here and in the next three enumerations the first value means that the clause was not written,
// so a default can be told from a choice.
enum TSqlLanguage { lgDefault, lgSql, lgClr };
enum TSqlDeterminism { dtDefault, dtDeterministic, dtNotDeterministic };
enum TSqlDataAccess { daDefault, daNoSql, daContainsSql, daReadsSqlData, daModifiesSqlData };
enum TSqlNullCall { ncDefault, ncReturnsNullOnNullInput, ncCalledOnNullInput };
// Tells where the body is found: in Body for a compound or a single statement, in the return
// fields of ThvSqlCREATEFUNC for rbReturn, and outside the database for rbExternal.
enum TSqlRoutineBody { rbCompound, rbStatement, rbReturn, rbExternal };

// What CREATE FUNCTION and CREATE PROCEDURE share.
class ThvSqlCustomCreateRoutine : public ThvSqlRootNode {
 public:
  std::u16string DatabaseName;
  std::u16string Name;
  // In declaration order, by which the arguments of a call are matched.
  ThvSqlNodeList<ThvSqlRoutineParam> Params;
  int Language = lgDefault;
  int Determinism = dtDefault;
  int DataAccess = daDefault;
  int NullCall = ncDefault;
  bool HasDescription = false;
  std::u16string Description;
  int BodyKind = rbCompound;
  std::unique_ptr<ThvSqlRootNode> Body;  // the compound or statement
  // An external body may come without a name; the flag tells that from a name list that was
  // filled.
  bool HasExternalName = false;
  TSqlNames ExternalName;
  static auto Fields() {
    return std::tuple_cat(
        ThvSqlRootNode::Fields(),
        std::tuple(&ThvSqlCustomCreateRoutine::DatabaseName, &ThvSqlCustomCreateRoutine::Name,
                   &ThvSqlCustomCreateRoutine::Params, &ThvSqlCustomCreateRoutine::Language,
                   &ThvSqlCustomCreateRoutine::Determinism, &ThvSqlCustomCreateRoutine::DataAccess,
                   &ThvSqlCustomCreateRoutine::NullCall, &ThvSqlCustomCreateRoutine::HasDescription,
                   &ThvSqlCustomCreateRoutine::Description, &ThvSqlCustomCreateRoutine::BodyKind,
                   &ThvSqlCustomCreateRoutine::Body, &ThvSqlCustomCreateRoutine::HasExternalName,
                   &ThvSqlCustomCreateRoutine::ExternalName));
  }

 protected:
  // Write the parts common to both kinds of routine. The keyword is passed in, and a function can
  // put its RETURNS clause between the two calls.
  void WriteHead(TSqlWriter& out, const char* keyword) const;
  void WriteTail(TSqlWriter& out) const;
};

class ThvSqlCREATEFUNC : public TSqlNodeOf<ThvSqlCREATEFUNC, ThvSqlCustomCreateRoutine> {
 public:
  HV_SQL_NODE(ThvSqlCREATEFUNC);
  // A null pointer has a meaning here: the function returns a table. So it must not be treated as
  // a missing type.
  std::unique_ptr<ThvSqlDataType> Returns;  // none: RETURNS TABLE
  std::unique_ptr<ThvSqlSELECT> ReturnSelect;  // for rbReturn: one of these
  std::unique_ptr<ThvSqlCondExp> ReturnValue;
  static auto Fields() {
    return std::tuple_cat(ThvSqlCustomCreateRoutine::Fields(),
                          std::tuple(&ThvSqlCREATEFUNC::Returns, &ThvSqlCREATEFUNC::ReturnSelect,
                                     &ThvSqlCREATEFUNC::ReturnValue));
  }
};

// Adds no fields: a procedure returns nothing, so what it shares with functions is enough.
class ThvSqlCREATEPROC : public TSqlNodeOf<ThvSqlCREATEPROC, ThvSqlCustomCreateRoutine> {
 public:
  HV_SQL_NODE(ThvSqlCREATEPROC);
};

enum TSqlTriggerEventKind { teInsert, teUpdate, teDelete };

class ThvSqlTriggerEvent : public TSqlNodeOf<ThvSqlTriggerEvent, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlTriggerEvent);
  int Kind = teInsert;
  // Filled only for an UPDATE limited to certain columns; an empty list there means an update of
  // whichever column.
  TSqlNames Columns;  // UPDATE OF ...
  static auto Fields() { return std::tuple(&ThvSqlTriggerEvent::Kind, &ThvSqlTriggerEvent::Columns); }
};

// Gives a name to the old or the new state of the rows, so that the trigger body can refer to it.
// New tells which of the two is meant.
class ThvSqlTriggerTransition : public TSqlNodeOf<ThvSqlTriggerTransition, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlTriggerTransition);
  bool New = false;
  std::u16string Name;
  static auto Fields() { return std::tuple(&ThvSqlTriggerTransition::New, &ThvSqlTriggerTransition::Name); }
};

class ThvSqlCREATETRIGGER : public TSqlNodeOf<ThvSqlCREATETRIGGER, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlCREATETRIGGER);
  std::u16string DatabaseName;
  std::u16string Name;
  bool After = false;
  // A list, as one trigger can react to several events; an UPDATE among them has its own column
  // list.
  ThvSqlNodeList<ThvSqlTriggerEvent> Events;
  // Has no qualifier of its own; the statement has one DatabaseName.
  std::u16string TableName;
  ThvSqlNodeList<ThvSqlTriggerTransition> Transitions;
  bool HasDescription = false;
  std::u16string Description;
  bool ForEachRow = false;
  // Null when no condition was written, and then the body runs for each firing.
  std::unique_ptr<ThvSqlCondExp> When;
  std::unique_ptr<ThvSqlRootNode> Body;
  static auto Fields() {
    return std::tuple_cat(
        ThvSqlRootNode::Fields(),
        std::tuple(&ThvSqlCREATETRIGGER::DatabaseName, &ThvSqlCREATETRIGGER::Name, &ThvSqlCREATETRIGGER::After,
                   &ThvSqlCREATETRIGGER::Events, &ThvSqlCREATETRIGGER::TableName, &ThvSqlCREATETRIGGER::Transitions,
                   &ThvSqlCREATETRIGGER::HasDescription, &ThvSqlCREATETRIGGER::Description,
                   &ThvSqlCREATETRIGGER::ForEachRow, &ThvSqlCREATETRIGGER::When, &ThvSqlCREATETRIGGER::Body));
  }
};

class ThvSqlDROPTABLE : public TSqlNodeOf<ThvSqlDROPTABLE, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlDROPTABLE);
  // With IF EXISTS a missing table is no error. The flag has the same role in the other DROP
  // statements.
  bool IfExists = false;
  std::u16string DatabaseName;
  std::u16string TableName;
  bool Restrict = false;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlDROPTABLE::IfExists, &ThvSqlDROPTABLE::DatabaseName,
                                     &ThvSqlDROPTABLE::TableName, &ThvSqlDROPTABLE::Restrict));
  }
};

// DROP INDEX table.index, or table.database.index as the qualified second part allows.
class ThvSqlDROPINDEX : public TSqlNodeOf<ThvSqlDROPINDEX, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlDROPINDEX);
  bool IfExists = false;
  std::u16string TableName;
  // Empty for the two-part form: t.i gives TableName t and IndexName i. With t.d.i the middle part
  // d is stored here.
  std::u16string Qualifier;
  std::u16string IndexName;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlDROPINDEX::IfExists, &ThvSqlDROPINDEX::TableName,
                                     &ThvSqlDROPINDEX::Qualifier, &ThvSqlDROPINDEX::IndexName));
  }
};

// rkRoutine stands for DROP ROUTINE, which does not say whether a procedure or a function is
// meant.
enum TSqlRoutineKind { rkRoutine, rkProcedure, rkFunction };

class ThvSqlDROPROUTINE : public TSqlNodeOf<ThvSqlDROPROUTINE, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlDROPROUTINE);
  int Kind = rkRoutine;
  bool IfExists = false;
  std::u16string DatabaseName;
  std::u16string Name;
  // Two flags because there are three cases: neither word was written, or one of the two. Both set
  // at once would have no meaning.
  bool Restrict = false;
  bool NoRestrict = false;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlDROPROUTINE::Kind, &ThvSqlDROPROUTINE::IfExists,
                                     &ThvSqlDROPROUTINE::DatabaseName, &ThvSqlDROPROUTINE::Name,
                                     &ThvSqlDROPROUTINE::Restrict, &ThvSqlDROPROUTINE::NoRestrict));
  }
};

// Has no Restrict field, unlike the statements that drop tables, routines and views.
class ThvSqlDROPTRIGGER : public TSqlNodeOf<ThvSqlDROPTRIGGER, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlDROPTRIGGER);
  bool IfExists = false;
  std::u16string DatabaseName;
  std::u16string Name;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlDROPTRIGGER::IfExists, &ThvSqlDROPTRIGGER::DatabaseName,
                                     &ThvSqlDROPTRIGGER::Name));
  }
};

class ThvSqlDROPVIEW : public TSqlNodeOf<ThvSqlDROPVIEW, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlDROPVIEW);
  bool IfExists = false;
  std::u16string DatabaseName;
  std::u16string Name;
  bool Restrict = false;
  static auto Fields() {
    return std::tuple_cat(ThvSqlRootNode::Fields(),
                          std::tuple(&ThvSqlDROPVIEW::IfExists, &ThvSqlDROPVIEW::DatabaseName, &ThvSqlDROPVIEW::Name,
                                     &ThvSqlDROPVIEW::Restrict));
  }
};

// The action decides which fields of ThvSqlALTERTABLE are filled; TSqlColumnChange refines
// aaAlterColumn and has no meaning for the others.
enum TSqlAlterAction { aaAddColumn, aaAddConstraint, aaAlterColumn, aaDropColumn, aaDropConstraint, aaSetDescription, aaRename };
enum TSqlColumnChange { ccSetDefault, ccDropDefault, ccDropNotNull, ccAddNotNull, ccSetDescription, ccCast, ccRename };

// One node for all forms, so most fields are unused in a given statement. ALTER COLUMN c SET
// DEFAULT 5 has Action aaAlterColumn, Name c, Change ccSetDefault and a Default holding 5. Read
// Action first, then Change, and only then the fields they select, since the rest keep their
// initial values.
class ThvSqlALTERTABLE : public TSqlNodeOf<ThvSqlALTERTABLE, ThvSqlRootNode> {
 public:
  HV_SQL_NODE(ThvSqlALTERTABLE);
  std::u16string DatabaseName;
  std::u16string TableName;
  int Action = aaAddColumn;
  std::unique_ptr<ThvSqlTableElement> Column;          // ADD [COLUMN]
  std::unique_ptr<ThvSqlTableConstraint> Constraint;   // ADD constraint
  std::u16string Name;                                 // the column or constraint altered or dropped
  bool IfExists = false;
  bool Restrict = false;  // DROP ... RESTRICT
  // Its initial value is a real change, ccSetDefault, so it must not be read unless Action is
  // aaAlterColumn.
  int Change = ccSetDefault;
  std::unique_ptr<ThvSqlDefaultValue> Default;
  std::u16string Description;
  std::unique_ptr<ThvSqlDataType> Type;
  // Used by both renames: of the table for aaRename, of the column in Name for ccRename.
  std::u16string NewName;
  bool Ignore = false;  // CAST and RENAME end with IGNORE or RESTRICT
  static auto Fields() {
    return std::tuple_cat(
        ThvSqlRootNode::Fields(),
        std::tuple(&ThvSqlALTERTABLE::DatabaseName, &ThvSqlALTERTABLE::TableName, &ThvSqlALTERTABLE::Action,
                   &ThvSqlALTERTABLE::Column, &ThvSqlALTERTABLE::Constraint, &ThvSqlALTERTABLE::Name,
                   &ThvSqlALTERTABLE::IfExists, &ThvSqlALTERTABLE::Restrict, &ThvSqlALTERTABLE::Change,
                   &ThvSqlALTERTABLE::Default, &ThvSqlALTERTABLE::Description, &ThvSqlALTERTABLE::Type,
                   &ThvSqlALTERTABLE::NewName, &ThvSqlALTERTABLE::Ignore));
  }
};

// ---- the statement text ----

// An "#OPT" directive: "#OPT ::owner::name [= 'value']".
class ThvSqlCustomSwitch : public TSqlNodeOf<ThvSqlCustomSwitch, ThvSqlNode> {
 public:
  HV_SQL_NODE(ThvSqlCustomSwitch);
  // For #OPT ::own::mode = 'x' the Owner is own, Name is mode and Value is x. HasValue tells a
  // directive without a value from one with an empty string.
  std::u16string Owner;
  std::u16string Name;
  bool HasValue = false;
  std::u16string Value;
  static auto Fields() {
    return std::tuple(&ThvSqlCustomSwitch::Owner, &ThvSqlCustomSwitch::Name, &ThvSqlCustomSwitch::HasValue,
                      &ThvSqlCustomSwitch::Value);
  }
};

// The result of parsing one statement text: its directives and its statements.
class ThvSqlBlock : public TSqlNodeOf<ThvSqlBlock, ThvSqlStatementBlock> {
 public:
  HV_SQL_NODE(ThvSqlBlock);
  // Three states, so that a text can switch logging off explicitly or leave the setting alone.
  // Testing for non-zero would take -1 for on.
  int QueryLog = 0;  // #L: 0 not given, 1 on, -1 off
  int Verbose = 0;   // #V, likewise
  // A negative start value leaves 0 free as a timeout that was really written.
  int64_t Timeout = -1;  // #T; -1: not given
  ThvSqlNodeList<ThvSqlCustomSwitch> Options;
  // With three parameters in the text the count is 3 and ThvSqlFacParm::Index runs from 0 to 2.
  int ParamCount = 0;
  static auto Fields() {
    return std::tuple_cat(ThvSqlStatementBlock::Fields(),
                          std::tuple(&ThvSqlBlock::QueryLog, &ThvSqlBlock::Verbose, &ThvSqlBlock::Timeout,
                                     &ThvSqlBlock::Options, &ThvSqlBlock::ParamCount));
  }

 protected:
  // The block derives from a statement class to reuse its list and fields, but it is the container
  // of the text and not a statement in it, so it takes back the answer given by ThvSqlRootNode.
  bool IsRoot() const override { return false; }
};

}  // namespace halvo
