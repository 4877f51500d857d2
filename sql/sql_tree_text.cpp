// Statement text of every node class. The text reads back through the parser to an equal tree.
#include <array>

#include "sql/sql_tree.h"
#include "sql/sql_writer.h"

namespace halvo {

namespace {

// The tables here are read by position, with the enum or integer stored in a node as the index, so
// their order must stay in step with the declarations of those values. For instance, an interval
// with StartField 0 and EndField 1 reads YEAR TO MONTH.
constexpr const char* kFieldNames[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
// Entry 0 is empty and the others bring their own leading space, so callers can append the result
// without testing whether units were given. kNulls works the same way.
constexpr const char* kUnits[] = {"", " USING CHARACTERS", " USING OCTETS"};
constexpr const char* kComparisons[] = {"", " = ", " <= ", " < ", " > ", " >= ", " <> ", " % ", " %% "};
constexpr const char* kNulls[] = {"", " NULLS FIRST", " NULLS LAST", " NULLS ONLY", " NO NULLS"};
// Unlike the two tables with leading spaces, these entries are bare words, because RefActions
// writes the space in front of them.
constexpr const char* kRefActions[] = {"", "CASCADE", "RESTRICT", "SET NULL", "SET DEFAULT"};

// N is deduced from the array, so the range check follows the table when entries are added. An
// index of -1 or N gives empty text instead of a read outside the array.
template <size_t N>
const char* Pick(const char* const (&table)[N], int index) {
  return index >= 0 && static_cast<size_t>(index) < N ? table[index] : "";
}

// A null pointer stands for the keyword NULL here, so callers need no separate flag. Where a
// missing clause must differ from a NULL value, as in the ELSE of a CASE, the caller checks its
// own flag first.
void ValueOrNull(TSqlWriter& out, const std::unique_ptr<ThvSqlSimpleExpression>& value) {
  if (value)
    out << *value;
  else
    out << "NULL";
}

// Each statement brings a leading space and a closing semicolon, so callers write the keyword
// before the list without a trailing space and the one after it with a leading space. An empty
// list adds nothing.
void StatementList(TSqlWriter& out, const ThvSqlStatementList& statements) {
  for (const auto& statement : statements) out << " " << *statement << ";";
}

// The flag decides, not the text, so a description that is present but empty is still written and
// survives reading back.
void WriteDescription(TSqlWriter& out, bool has, const std::u16string& text) {
  if (!has) return;
  out << " DESCRIPTION ";
  out.String(text);
}

// Shared by table-level foreign keys and column-level REFERENCES. An action of raNone writes no
// clause at all, which keeps it distinct from an explicitly stated action.
void RefActions(TSqlWriter& out, const ThvSqlTableConstraint& c) {
  if (c.OnUpdate != raNone) out << " ON UPDATE " << Pick(kRefActions, c.OnUpdate);
  if (c.OnDelete != raNone) out << " ON DELETE " << Pick(kRefActions, c.OnDelete);
}

// The trailing space is part of the prefix, so the constraint keyword can follow directly whether
// or not there is a name.
void ConstraintName(TSqlWriter& out, const ThvSqlTableConstraint& c) {
  if (c.Name.empty()) return;
  out << "CONSTRAINT ";
  out.Name(c.Name);
  out << " ";
}

void NameList(TSqlWriter& out, const TSqlNames& names) {
  out << "(";
  out.Names(names);
  out << ")";
}

}  // namespace

// ---- literals ----

void ThvSqlStringLiteral::WriteSQL(TSqlWriter& out) const {
  // The prefix has to touch the literal. With a space between them it could be read as a separate
  // name.
  if (National) out << "N";
  out.String(Value);
}

void ThvSqlUnicodeLiteral::WriteSQL(TSqlWriter& out) const {
  out << "U&";
  out.String(Value);
  // HasEscape is tested rather than the content of Escape, so the clause is kept exactly when the
  // node says it was given.
  if (HasEscape) {
    out << " UESCAPE ";
    out.String(Escape);
  }
}

void ThvSqlIntegerLiteral::WriteSQL(TSqlWriter& out) const { out << Value; }
// The number is kept as text and passed through as is, so no digits are lost to a conversion from
// binary floating point.
void ThvSqlFloatLiteral::WriteSQL(TSqlWriter& out) const { out.Raw(Text); }

void ThvSqlBooleanLiteral::WriteSQL(TSqlWriter& out) const {
  // Every value other than tvTrue and tvFalse comes out as UNKNOWN.
  out << (Value == tvTrue ? "TRUE" : Value == tvFalse ? "FALSE" : "UNKNOWN");
}

void ThvSqlDateLiteral::WriteSQL(TSqlWriter& out) const {
  out << "DATE ";
  out.String(Text);
}

void ThvSqlTimeLiteral::WriteSQL(TSqlWriter& out) const {
  out << "TIME ";
  out.String(Text);
}

void ThvSqlTimestampLiteral::WriteSQL(TSqlWriter& out) const {
  out << "TIMESTAMP ";
  out.String(Text);
}

void ThvSqlIntervalLiteral::WriteSQL(TSqlWriter& out) const {
  // Sign has three states: a positive value writes an explicit plus, a negative one a minus, and
  // zero writes nothing, so a stated plus is not lost.
  out << "INTERVAL " << (Sign > 0 ? "+ " : Sign < 0 ? "- " : "");
  out.String(Text);
  out << " " << Pick(kFieldNames, StartField);
  // A negative EndField marks an interval of a single field. It is tested here because 0 is a
  // valid field, YEAR.
  if (EndField >= 0) out << " TO " << Pick(kFieldNames, EndField);
}

void ThvSqlBlobLiteral::WriteSQL(TSqlWriter& out) const {
  out << "X";
  out.String(Hex);
}

void ThvSqlGuidLiteral::WriteSQL(TSqlWriter& out) const {
  out << "GUID ";
  out.String(Text);
}

void ThvSqlNullLiteral::WriteSQL(TSqlWriter& out) const { out << "NULL"; }

// ---- values ----

void ThvSqlSimpleExpression::WriteSQL(TSqlWriter& out) const {
  // No separator is needed, since each term writes its own leading operator. The first term must
  // therefore carry none of the three operators, or the expression would start with one.
  for (const auto& term : Terms) out << *term;
}

void ThvSqlTerm::WriteSQL(TSqlWriter& out) const {
  out << (Op == aoPlus ? " + " : Op == aoMinus ? " - " : Op == aoConcat ? " || " : "");
  for (const auto& factor : Factors) {
    // Operator and minus are stored in the factor but written here, so the WriteSQL methods of the
    // factor classes give the bare operand. A term with aoMinus and the factors b and c, where c
    // has moMultiply and Minus, becomes " - b * -c".
    out << (factor->Op == moMultiply ? " * " : factor->Op == moDivide ? " / " : "");
    if (factor->Minus) out << "-";
    out << *factor;
  }
}

void ThvSqlFacLit::WriteSQL(TSqlWriter& out) const { out << *Literal; }

void ThvSqlFieldRef::WriteSQL(TSqlWriter& out) const {
  // The parts are passed to Name one by one and the dots are written outside it, so a dot inside a
  // part is not confused with a separator.
  for (size_t i = 0; i < Names.size(); ++i) {
    if (i) out << ".";
    out.Name(Names[i]);
  }
  if (Star) out << ".*";
  // Call is kept apart from Args so that a call without arguments still gets its parentheses and
  // does not turn into a plain column name.
  if (Call) {
    out << "(";
    out.List(Args);
    out << ")";
  }
}

void ThvSqlFacColumn::WriteSQL(TSqlWriter& out) const { out << *Field; }
void ThvSqlFacFunc::WriteSQL(TSqlWriter& out) const { out << *Function; }
void ThvSqlFacAgg::WriteSQL(TSqlWriter& out) const { out << *Aggregate; }
// The parentheses of subqueries and nested conditions are written by these factors, not by the
// select or condition inside. They preserve the grouping when the text is parsed again.
void ThvSqlFacSub::WriteSQL(TSqlWriter& out) const { out << "(" << *Select << ")"; }
void ThvSqlFacCond::WriteSQL(TSqlWriter& out) const { out << "(" << *Condition << ")"; }
void ThvSqlFacParm::WriteSQL(TSqlWriter& out) const { out << "?"; }

void ThvSqlAggregate::WriteSQL(TSqlWriter& out) const {
  static constexpr const char* kNames[] = {"COUNT", "MIN", "MAX", "SUM", "AVG", "MED", "STD", "LIST"};
  out << Pick(kNames, Function) << "(";
  // With Star set, Value and Quantifier are not looked at, so Value may be null. Otherwise Value
  // is required.
  if (Star) {
    out << "*";
  } else {
    out << (Quantifier == sqAll ? "ALL " : Quantifier == sqDistinct ? "DISTINCT " : "") << *Value;
  }
  out << ")";
}

// ---- special functions ----

void ThvSqlSimpleWhenClause::WriteSQL(TSqlWriter& out) const {
  out << "WHEN " << *When << " THEN ";
  ValueOrNull(out, Result);
}

void ThvSqlWhenClause::WriteSQL(TSqlWriter& out) const {
  out << "WHEN " << *When << " THEN ";
  ValueOrNull(out, Result);
}

void ThvSqlsfCase::WriteSQL(TSqlWriter& out) const {
  out << "CASE";
  // An operand makes this the form that compares one value with each WHEN; without it the
  // conditions stand alone. The two kinds of clause live in separate lists, and simple ones are
  // written first.
  if (Operand) out << " " << *Operand;
  for (const auto& when : SimpleWhens) out << " " << *when;
  for (const auto& when : Whens) out << " " << *when;
  // HasElse separates a missing ELSE from ELSE NULL: in the second case the flag is set and the
  // Else pointer is null.
  if (HasElse) {
    out << " ELSE ";
    ValueOrNull(out, Else);
  }
  out << " END";
}

void ThvSqlsfCast::WriteSQL(TSqlWriter& out) const {
  out << "CAST(";
  ValueOrNull(out, Value);
  out << " AS " << *Type << ")";
}

void ThvSqlsfCharLen::WriteSQL(TSqlWriter& out) const {
  out << "CHARACTER_LENGTH(" << *Value << Pick(kUnits, Units) << ")";
}

void ThvSqlsfOctetLen::WriteSQL(TSqlWriter& out) const { out << "OCTET_LENGTH(" << *Value << ")"; }

void ThvSqlsfCoalesce::WriteSQL(TSqlWriter& out) const {
  out << "COALESCE(";
  out.List(Values);
  out << ")";
}

void ThvSqlsfExtract::WriteSQL(TSqlWriter& out) const {
  out << "EXTRACT(" << Pick(kFieldNames, Field) << " FROM " << *Value << ")";
}

void ThvSqlsfNullIf::WriteSQL(TSqlWriter& out) const { out << "NULLIF(" << *First << ", " << *Second << ")"; }

void ThvSqlsfPosition::WriteSQL(TSqlWriter& out) const {
  out << "POSITION(" << *Sought << " IN " << *Source << Pick(kUnits, Units) << ")";
}

void ThvSqlsfSubString::WriteSQL(TSqlWriter& out) const {
  out << "SUBSTRING(" << *Source << " FROM " << *From;
  if (For) out << " FOR " << *For;
  out << Pick(kUnits, Units) << ")";
}

void ThvSqlsfSystemRow::WriteSQL(TSqlWriter& out) const { out << "SYSTEM_ROW#"; }

void ThvSqlsfTrim::WriteSQL(TSqlWriter& out) const {
  static constexpr const char* kWhere[] = {"", "LEADING", "TRAILING", "BOTH"};
  out << "TRIM(" << Pick(kWhere, Where);
  // space records whether something already stands after the opening parenthesis, so the optional
  // parts are separated without a stray blank. Where, Value x and From y give TRIM(BOTH x FROM y)
  // for index 3, while From alone gives TRIM(FROM y).
  bool space = Where != twNone;
  if (Value) {
    if (space) out << " ";
    out << *Value;
    space = true;
  }
  if (From) {
    if (space) out << " ";
    out << "FROM " << *From;
  }
  out << ")";
}

// ---- conditions and predicates ----

void ThvSqlCondFactor::WriteSQL(TSqlWriter& out) const {
  if (Not) out << "NOT ";
  out << *Predicate;
}

// No parentheses are added around factors or terms, so the nesting depends on AND binding tighter
// than OR. An OR below an AND has to sit inside a node that writes parentheses, such as
// ThvSqlFacCond.
void ThvSqlCondTerm::WriteSQL(TSqlWriter& out) const { out.List(Factors, " AND "); }
void ThvSqlCondExp::WriteSQL(TSqlWriter& out) const { out.List(Terms, " OR "); }

void ThvSqlAllOrAnyClause::WriteSQL(TSqlWriter& out) const {
  // Any kind other than qkAll and qkAny is written as SOME.
  out << (Kind == qkAll ? "ALL (" : Kind == qkAny ? "ANY (" : "SOME (") << *Select << ")";
}

void ThvSqlCPSimple::WriteSQL(TSqlWriter& out) const {
  out << *Left;
  // cmNone means that the left value is the whole predicate. Returning here also keeps Right and
  // Quantified from being dereferenced, as neither needs to be set.
  if (Op == cmNone) return;
  out << Pick(kComparisons, Op);
  // A quantified subquery takes the place of the right operand, so Right is needed just when
  // Quantified is null.
  if (Quantified)
    out << *Quantified;
  else
    out << *Right;
}

void ThvSqlCPBetween::WriteSQL(TSqlWriter& out) const {
  out << *Value << (Not ? " NOT BETWEEN " : " BETWEEN ") << *Low << " AND " << *High;
}

void ThvSqlCPLike::WriteSQL(TSqlWriter& out) const {
  out << *Value << (Not ? " NOT LIKE " : " LIKE ") << *Pattern;
  if (Escape) out << " ESCAPE " << *Escape;
  if (IgnoreCase) out << " IGNORE CASE";
}

// Both forms of the IN operand leave out the parentheses, because ThvSqlCPIn writes them around
// whichever one is present.
void ThvSqlInSimple::WriteSQL(TSqlWriter& out) const { out.List(Values); }
void ThvSqlInSub::WriteSQL(TSqlWriter& out) const { out << *Select; }

void ThvSqlCPIn::WriteSQL(TSqlWriter& out) const {
  out << *Value << (Not ? " NOT IN (" : " IN (");
  // List is tried first, and Sub must be set when it is null.
  if (List)
    out << *List;
  else
    out << *Sub;
  out << ")";
}

void ThvSqlCPIs::WriteSQL(TSqlWriter& out) const {
  static constexpr const char* kWhat[] = {"NULL", "TRUE", "FALSE", "UNKNOWN"};
  out << *Value << (Not ? " IS NOT " : " IS ") << Pick(kWhat, What);
}

void ThvSqlCPExists::WriteSQL(TSqlWriter& out) const { out << "EXISTS (" << *Select << ")"; }
void ThvSqlCPUnique::WriteSQL(TSqlWriter& out) const { out << "UNIQUE (" << *Query << ")"; }

void ThvSqlCPMatch::WriteSQL(TSqlWriter& out) const {
  static constexpr const char* kModes[] = {"", " PARTIAL", " FULL", " SIMPLE"};
  out << *Value << " MATCH" << (Unique ? " UNIQUE" : "") << Pick(kModes, Mode) << " (" << *Select << ")";
}

void ThvSqlFullTextSearchFactor::WriteSQL(TSqlWriter& out) const {
  if (Not) out << "NOT ";
  out << *Value;
}

// Full-text conditions follow the same two levels as ordinary ones: ThvSqlCPContains joins terms
// with OR and each term joins its factors with AND.
void ThvSqlFullTextSearchTerm::WriteSQL(TSqlWriter& out) const { out.List(Factors, " AND "); }

void ThvSqlCPContains::WriteSQL(TSqlWriter& out) const {
  out << "CONTAINS(";
  out.Name(Column);
  out << ", ";
  out.List(Terms, " OR ");
  out << ")";
}

// ---- data types ----

const char* TypeNameText(int typeName) {
  // Synonyms such as INT and INTEGER have entries of their own, so the spelling stored in the node
  // is kept. The array has a fixed size: too many entries fail to compile, but too few would leave
  // null pointers at the end, so a new type name needs its text at the matching position.
  static constexpr std::array<const char*, stTypeNameCount> kTexts = {
      "TINYINT", "BYTE", "WORD", "DWORD", "INT", "INTEGER", "SMALLINT", "SHORTINT", "LARGEINT", "BIGINT", "AUTOINC",
      "FLOAT", "REAL", "DOUBLE PRECISION", "EXTENDED", "MONEY", "NUMERIC", "DECIMAL", "DEC",
      "TEXT", "CHARACTER LARGE OBJECT", "CHAR LARGE OBJECT", "CLOB", "SHORTSTRING", "CHAR VARYING", "CHAR",
      "CHARACTER VARYING", "CHARACTER", "VARCHAR", "NULLSTRING", "SINGLECHAR",
      "NATIONAL CHARACTER LARGE OBJECT", "NCHAR LARGE OBJECT", "NCHAR VARYING", "NCHAR", "NVARCHAR",
      "NATIONAL CHARACTER VARYING", "NATIONAL CHARACTER", "NATIONAL CHAR VARYING", "NATIONAL CHAR", "NTEXT", "NCLOB",
      "NSINGLECHAR",
      "DATE", "TIME", "DATETIME", "TIMESTAMP", "BOOL", "BOOLEAN",
      "BLOB", "BINARY LARGE OBJECT", "IMAGE", "BYTEARRAY", "RECREV", "GUID"};
  return typeName >= 0 && typeName < stTypeNameCount ? kTexts[typeName] : "";
}

void ThvSqlCharacterSet::WriteSQL(TSqlWriter& out) const {
  // A code page is a number and a character set a string; IsCodePage tells which of the two fields
  // holds the value.
  if (IsCodePage) {
    out << "CODEPAGE " << CodePage;
  } else {
    out << "CHARACTER SET ";
    out.String(Name);
  }
}

void ThvSqlCollation::WriteSQL(TSqlWriter& out) const {
  if (IsLocale) {
    out << "LOCALE " << Locale;
  } else {
    // The keyword depends on a flag in the node, not on where the node is written, so whoever
    // builds a table-wide default must set TableDefault. The locale form ignores that flag.
    out << (TableDefault ? "COLLATION " : "COLLATE ");
    out.String(Name);
  }
  if (IgnoreKanaType) out << " IGNORE KANA TYPE";
  if (IgnoreNonSpace) out << " IGNORE NONSPACE";
  if (IgnoreSymbols) out << " IGNORE SYMBOLS";
  if (IgnoreWidth) out << " IGNORE WIDTH";
  if (StringSort) out << " USE STRING SORT";
}

void ThvSqlDataType::WriteSQL(TSqlWriter& out) const {
  out << TypeNameText(Type);
  if (HasSize) {
    out << "(" << Size;
    // A scale is considered just inside a size, so HasScale has no effect without HasSize. DECIMAL
    // with Size 10 and Scale 2 gives DECIMAL(10, 2).
    if (HasScale) out << ", " << Scale;
    out << ")";
  }
  if (CharacterSet) out << " " << *CharacterSet;
  if (Collation) out << " " << *Collation;
}

void ThvSqlDefaultValue::WriteSQL(TSqlWriter& out) const {
  static constexpr const char* kKinds[] = {"", "NULL", "EMPTY", "CURRENT_DATE", "CURRENT_TIME", "LOCALTIME",
                                           "CURRENT_TIMESTAMP", "LOCALTIMESTAMP", "NEWGUID", "CURRENT_USER",
                                           "USER", "SESSION_USER"};
  // A literal is the one kind whose text comes from a child node, so it is handled before the
  // table of fixed keywords is consulted.
  if (Kind == dvLiteral)
    out << *Literal;
  else
    out << Pick(kKinds, Kind);
}

// ---- queries ----

void ThvSqlUsingItem::WriteSQL(TSqlWriter& out) const { out.Name(Name); }

void ThvSqlJoinTableExp::WriteSQL(TSqlWriter& out) const {
  // Each entry ends with a space so that the right operand can follow directly. ThvSqlJoinTableExp
  // adds no parentheses around its operands.
  static constexpr const char* kKinds[] = {"JOIN ", "INNER JOIN ", "LEFT JOIN ", "RIGHT JOIN ", "FULL JOIN ",
                                           "CROSS JOIN "};
  out << *Left << " " << (Natural ? "NATURAL " : "") << Pick(kKinds, Kind) << *Right;
  if (On) out << " ON " << *On;
  if (HasUsing) {
    out << " USING (";
    out.List(Using);
    out << ")";
  }
  if (!Alias.empty()) {
    out << " AS ";
    out.Name(Alias);
  }
}

void ThvSqlTableRef::WriteSQL(TSqlWriter& out) const {
  // The three sources are tried in this order, and the alias and column list below apply to each
  // of them. For a routine, DatabaseName is not written.
  if (IsRoutine) {
    out << "TABLE(";
    out.Name(TableName);
    out << "(";
    out.List(RoutineArgs);
    out << "))";
  } else if (Nested) {
    out << "(" << *Nested << ")";
  } else {
    out.QName(DatabaseName, TableName);
  }
  if (!Alias.empty()) {
    out << " AS ";
    out.Name(Alias);
  }
  if (!ColumnNames.empty()) {
    out << " ";
    NameList(out, ColumnNames);
  }
}

void ThvSqlSelection::WriteSQL(TSqlWriter& out) const {
  // A lone star has no expression or alias, so Expression may be null here. A qualified star such
  // as t.* is handled as an expression, through the Star flag of ThvSqlFieldRef.
  if (Star) {
    out << "*";
    return;
  }
  out << *Expression;
  if (!Alias.empty()) {
    out << " AS ";
    out.Name(Alias);
  }
}

void ThvSqlGroupColumn::WriteSQL(TSqlWriter& out) const {
  out.QName(Qualifier, Name);
  if (Collation) out << " " << *Collation;
}

void ThvSqlOrderColumn::WriteSQL(TSqlWriter& out) const {
  // A column can be given by its number in the select list, which must be written as a number and
  // not as a name.
  if (IsPosition)
    out << Position;
  else
    out.QName(Qualifier, Name);
}

void ThvSqlOrderItem::WriteSQL(TSqlWriter& out) const {
  out << *Column;
  if (Collation) out << " " << *Collation;
  if (IgnoreCase) out << " IGNORE CASE";
  // Ascending order is left unstated, being the SQL default, and kNulls brings its own space.
  if (Descending) out << " DESC";
  out << Pick(kNulls, Nulls);
}

void ThvSqlSELECT::WriteSQL(TSqlWriter& out) const {
  out << "SELECT ";
  if (Distinct) out << "DISTINCT ";
  // The start position is considered just together with TOP. Top 10 with TopPercent and TopStart 5
  // gives "TOP 10 PERCENT, 5 ", and the closing space separates it from the select list.
  if (HasTop) {
    out << "TOP " << Top << (TopPercent ? " PERCENT" : "");
    if (HasTopStart) out << ", " << TopStart;
    out << " ";
  }
  out.List(Selections);
  // The table name decides whether there is an INTO clause; IntoDatabase by itself writes nothing.
  if (!IntoTable.empty()) {
    out << " INTO ";
    out.QName(IntoDatabase, IntoTable);
  }
  out << " FROM ";
  out.List(From);
  if (Where) out << " WHERE " << *Where;
  if (!GroupBy.empty()) {
    out << " GROUP BY ";
    out.List(GroupBy);
  }
  if (Having) out << " HAVING " << *Having;
  if (!OrderBy.empty()) {
    out << " ORDER BY ";
    out.List(OrderBy);
  }
}

void ThvSqlNonJoinTablePrimary::WriteSQL(TSqlWriter& out) const {
  // A select stands bare, while a nested term is put in parentheses to keep its grouping. When
  // both pointers are null, the node is taken to be a routine call.
  if (Select) {
    out << *Select;
  } else if (Term) {
    out << "(" << *Term << ")";
  } else {
    out << "TABLE(";
    out.Name(RoutineName);
    out << "(";
    out.List(RoutineArgs);
    out << "))";
  }
}

void ThvSqlNonJoinTableExp::WriteSQL(TSqlWriter& out) const {
  for (size_t i = 0; i < Primaries.size(); ++i) {
    // The ALL flag belongs to the primary on the right of the operator, so the flag of the first
    // primary is not used.
    if (i) out << (Primaries[i]->IntersectAll ? " INTERSECT ALL " : " INTERSECT ");
    out << *Primaries[i];
  }
}

void ThvSqlNonJoinTableTerm::WriteSQL(TSqlWriter& out) const {
  // The set operator is stored with its right-hand operand, which lets ThvSqlTableExp append its
  // Unions with nothing but a space between them.
  out << (Except ? "EXCEPT " : "UNION ") << (All ? "ALL " : "") << *Term;
}

void ThvSqlTableExp::WriteSQL(TSqlWriter& out) const {
  // One of three heads comes first, then the set operations follow whichever was written. The
  // alias is honoured for the nested form alone.
  if (Join) {
    out << *Join;
  } else if (Term) {
    out << *Term;
  } else if (Nested) {
    out << "(" << *Nested << ")";
    if (!Alias.empty()) {
      out << " AS ";
      out.Name(Alias);
    }
  }
  for (const auto& term : Unions) out << " " << *term;
}

// ---- data manipulation ----

void ThvSqlInsertItem::WriteSQL(TSqlWriter& out) const { out.Name(Name); }

void ThvSqlValueItem::WriteSQL(TSqlWriter& out) const {
  // DEFAULT and NULL are told apart by Kind and need no Value; for the remaining kinds Value must
  // be set.
  if (Kind == vkDefault)
    out << "DEFAULT";
  else if (Kind == vkNull)
    out << "NULL";
  else
    out << *Value;
}

void ThvSqlValueList::WriteSQL(TSqlWriter& out) const {
  out << "(";
  out.List(Items);
  out << ")";
}

void ThvSqlINSERT::WriteSQL(TSqlWriter& out) const {
  out << "INSERT INTO ";
  out.QName(DatabaseName, TableName);
  // This form ends the statement, so Columns, Query and Rows are not written even if they are
  // filled.
  if (DefaultValues) {
    out << " DEFAULT VALUES";
    return;
  }
  if (!Columns.empty()) {
    out << " (";
    out.List(Columns);
    out << ")";
  }
  // A query takes precedence over Rows. Each row writes its own parentheses, so two rows read (1,
  // 2), (3, 4).
  if (Query) {
    out << " " << *Query;
  } else {
    out << " VALUES ";
    out.List(Rows);
  }
}

void ThvSqlUpdateItem::WriteSQL(TSqlWriter& out) const {
  out.QName(Qualifier, Name);
  out << " = ";
  if (Kind == vkDefault)
    out << "DEFAULT";
  else if (Kind == vkNull)
    out << "NULL";
  else
    out << *Value;
}

void ThvSqlUPDATE::WriteSQL(TSqlWriter& out) const {
  out << "UPDATE " << *Table << " SET ";
  out.List(Items);
  if (Where) out << " WHERE " << *Where;
}

void ThvSqlDELETE::WriteSQL(TSqlWriter& out) const {
  out << "DELETE FROM " << *Table;
  if (Where) out << " WHERE " << *Where;
}

void ThvSqlLogStatement::WriteSQL(TSqlWriter& out) const {
  out << "LOGMESSAGE(";
  out.List(Values);
  out << ")";
}

void ThvSqlAssertion::WriteSQL(TSqlWriter& out) const {
  out << "ASSERT TABLE ";
  out.Name(Actual);
  out << " = TABLE ";
  out.Name(Expected);
  if (IgnoreOrder) out << " IGNORE ORDER";
}

void ThvSqlBeginTransaction::WriteSQL(TSqlWriter& out) const {
  out << "START TRANSACTION"
      << (Isolation == ilSerializable ? " SERIALIZABLE" : Isolation == ilSnapshot ? " SNAPSHOT" : "");
}

void ThvSqlCommitTransaction::WriteSQL(TSqlWriter& out) const { out << "COMMIT"; }
void ThvSqlRollbackTransaction::WriteSQL(TSqlWriter& out) const { out << "ROLLBACK"; }

void ThvSqlSetPasswords::WriteSQL(TSqlWriter& out) const {
  out << "SET PASSWORDS";
  // An empty list ends the statement after the keyword, whatever Action says, since ADD or REMOVE
  // without a password would be incomplete.
  if (Passwords.empty()) return;
  out << (Action == paAdd ? " ADD " : Action == paRemove ? " REMOVE " : " ");
  for (size_t i = 0; i < Passwords.size(); ++i) {
    if (i) out << ", ";
    // Passwords go through their own writer method instead of String, so their presentation is
    // decided in one place, shared with the table password.
    out.Password(Passwords[i]);
  }
}

// ---- procedural statements ----

void ThvSqlStatementBlock::WriteSQL(TSqlWriter& out) const {
  // Atomic has three states: 1 and 2 state the property or its opposite, and other values leave it
  // out.
  out << "BEGIN" << (Atomic == 1 ? " ATOMIC" : Atomic == 2 ? " NOT ATOMIC" : "");
  StatementList(out, Statements);
  out << " END";
}

void ThvSqlDECLAREStatement::WriteSQL(TSqlWriter& out) const {
  out << "DECLARE ";
  // One type and one default serve all the names in the list.
  out.Names(Names);
  out << " " << *Type;
  if (Default) out << " DEFAULT " << *Default;
}

void ThvSqlSETStatement::WriteSQL(TSqlWriter& out) const {
  out << "SET ";
  out.QName(Qualifier, Name);
  out << " = ";
  if (Kind == skNull)
    out << "NULL";
  else if (Kind == skDefault)
    out << "DEFAULT";
  else
    out << *Value;
}

void ThvSqlBreakStatement::WriteSQL(TSqlWriter& out) const { out << "LEAVE"; }
void ThvSqlContinueStatement::WriteSQL(TSqlWriter& out) const { out << "ITERATE"; }

void ThvSqlElseIfBlock::WriteSQL(TSqlWriter& out) const {
  out << "ELSEIF " << *Condition << " THEN";
  StatementList(out, Statements);
}

void ThvSqlIfStatement::WriteSQL(TSqlWriter& out) const {
  out << "IF " << *Condition << " THEN";
  StatementList(out, Then);
  // The ELSEIF blocks write no ending of their own; the single END IF below closes the whole
  // chain.
  for (const auto& elseIf : ElseIfs) out << " " << *elseIf;
  // HasElse keeps an ELSE branch with no statements, which would be lost if the list were tested
  // for being empty.
  if (HasElse) {
    out << " ELSE";
    StatementList(out, Else);
  }
  out << " END IF";
}

void ThvSqlWHILE::WriteSQL(TSqlWriter& out) const {
  out << "WHILE " << *Condition << " DO";
  StatementList(out, Statements);
  out << " END WHILE";
}

void ThvSqlREPEAT::WriteSQL(TSqlWriter& out) const {
  out << "REPEAT";
  StatementList(out, Statements);
  out << " UNTIL " << *Condition << " END REPEAT";
}

void ThvSqlRETURN::WriteSQL(TSqlWriter& out) const {
  out << "RETURN";
  // With both pointers null this is a bare RETURN. The two are tested independently, so a node
  // should set at most one.
  if (Value) out << " " << *Value;
  if (Query) out << " " << *Query;
}

void ThvSqlExecStatement::WriteSQL(TSqlWriter& out) const {
  // A database qualifier is written just for CALL; the bare form uses the name alone. The
  // parentheses follow in both forms, even without arguments.
  if (IsCall) {
    out << "CALL ";
    out.QName(DatabaseName, Name);
  } else {
    out.Name(Name);
  }
  out << "(";
  out.List(Args);
  out << ")";
}

void ThvSqlCatchBlock::WriteSQL(TSqlWriter& out) const {
  out << "CATCH " << *Condition;
  StatementList(out, Statements);
}

void ThvSqlTRY::WriteSQL(TSqlWriter& out) const {
  out << "TRY";
  StatementList(out, Statements);
  // Handlers sit between the guarded statements and the END, and like ELSEIF blocks they have no
  // ending of their own.
  for (const auto& handler : Catches) out << " " << *handler;
  out << " END";
}

void ThvSqlTHROW::WriteSQL(TSqlWriter& out) const { out << "SIGNAL " << *Value; }

// ---- data definition ----

void ThvSqlTableConstraint::WriteSQL(TSqlWriter& out) const {
  ConstraintName(out, *this);
  switch (Kind) {
    case ckPrimaryKey:
      out << "PRIMARY KEY ";
      NameList(out, Columns);
      break;
    case ckUnique:
      out << "UNIQUE ";
      NameList(out, Columns);
      break;
    case ckForeignKey:
      out << "FOREIGN KEY ";
      NameList(out, Columns);
      out << " REFERENCES ";
      out.Name(RefTable);
      // The referenced columns are optional, and an empty list must not produce an empty pair of
      // parentheses.
      if (!RefColumns.empty()) {
        out << " ";
        NameList(out, RefColumns);
      }
      RefActions(out, *this);
      break;
    // Every kind without a case of its own is written as a check and dereferences Check, so a new
    // kind needs a case here and a branch in the column form in ThvSqlTableElement.
    default:
      out << "CHECK (" << *Check << ")";
  }
}

void ThvSqlTableElement::WriteSQL(TSqlWriter& out) const {
  // A LIKE element has no column definition. Name is written with LikeQualifier in front, and the
  // early return avoids dereferencing Type.
  if (IsLike) {
    out << "LIKE ";
    out.QName(LikeQualifier, Name);
    return;
  }
  out.Name(Name);
  out << " " << *Type;
  if (Default) out << " DEFAULT " << *Default;
  if (NotNull) out << " NOT NULL";
  // Column constraints are written out here instead of through their own WriteSQL, because that
  // form lists columns, while here the column is the one being defined.
  for (const auto& c : Constraints) {
    out << " ";
    ConstraintName(out, *c);
    if (c->Kind == ckPrimaryKey)
      out << "PRIMARY KEY";
    else if (c->Kind == ckUnique)
      out << "UNIQUE";
    else
      out << "CHECK (" << *c->Check << ")";
  }
  // The foreign key of a column is held apart from Constraints and follows them. It leaves out
  // FOREIGN KEY and the column list for the same reason.
  if (References) {
    out << " ";
    ConstraintName(out, *References);
    out << "REFERENCES ";
    out.Name(References->RefTable);
    if (!References->RefColumns.empty()) {
      out << " ";
      NameList(out, References->RefColumns);
    }
    RefActions(out, *References);
  }
  WriteDescription(out, HasDescription, Description);
}

void ThvSqlCREATETABLE::WriteSQL(TSqlWriter& out) const {
  out << "CREATE " << (Temporary == ttGlobal ? "GLOBAL TEMPORARY " : Temporary == ttLocal ? "LOCAL TEMPORARY " : "")
      << "TABLE ";
  out.QName(DatabaseName, TableName);
  // This form takes its columns from the select and returns early, so the description, sizes,
  // storage, encryption and constraints below are not written for it.
  if (AsSelect) {
    if (!AsColumns.empty()) {
      out << " ";
      NameList(out, AsColumns);
    }
    out << " AS (" << *Select << ") WITH " << (WithData ? "DATA" : "NO DATA");
    return;
  }
  WriteDescription(out, HasDescription, Description);
  // Negative sizes mean "not given". Zero counts as a given value and is written.
  if (BlockSize >= 0) out << " BLOCKSIZE " << BlockSize;
  if (InitialSize >= 0) out << " INITIALSIZE " << InitialSize;
  if (GrowSize >= 0) out << " GROWSIZE " << GrowSize;
  if (HasStorage) {
    out << " STORAGE ENGINE ";
    out.String(StorageEngine);
  }
  if (HasEncryption) {
    out << " ENCRYPTION ENGINE ";
    out.String(EncryptionEngine);
    // The password is nested under the encryption engine and is dropped when HasEncryption is
    // false.
    if (HasPassword) {
      out << " ENCRYPT WITH ";
      out.Password(Password);
    }
  }
  if (CharacterSet) out << " DEFAULT " << *CharacterSet;
  // DEFAULT is written here, but the collation chooses between COLLATION and COLLATE by its own
  // TableDefault flag.
  if (Collation) out << " DEFAULT " << *Collation;
  out << " (";
  out.List(Columns);
  // Columns and constraints are two lists within one pair of parentheses. The comma joining them
  // is needed just when both have entries; a table with either list empty would otherwise get a
  // stray comma.
  if (!Columns.empty() && !Constraints.empty()) out << ", ";
  out.List(Constraints);
  out << ")";
}

void ThvSqlIndexElement::WriteSQL(TSqlWriter& out) const {
  out.Name(Name);
  if (Collation) out << " " << *Collation;
  if (IgnoreCase) out << " IGNORE CASE";
  if (Descending) out << " DESC";
  // The modifiers come in the same order as in ThvSqlOrderItem, so a change to one form should be
  // checked against the other.
  out << Pick(kNulls, Nulls);
}

void ThvSqlCREATEINDEX::WriteSQL(TSqlWriter& out) const {
  out << "CREATE " << (Kind == ikUnique ? "UNIQUE " : Kind == ikPrimary ? "PRIMARY " : "") << "INDEX ";
  out.Name(IndexName);
  out << " ON ";
  out.QName(DatabaseName, TableName);
  out << " (";
  out.List(Columns);
  out << ")";
}

void ThvSqlCREATEVIEW::WriteSQL(TSqlWriter& out) const {
  out << "CREATE VIEW ";
  out.QName(DatabaseName, ViewName);
  if (!Columns.empty()) {
    out << " ";
    NameList(out, Columns);
  }
  WriteDescription(out, HasDescription, Description);
  out << " AS " << *Query;
}

void ThvSqlRoutineParam::WriteSQL(TSqlWriter& out) const {
  // A mode that was not stated stays unstated and is not turned into IN.
  out << (Mode == pmIn ? "IN " : Mode == pmOut ? "OUT " : Mode == pmInOut ? "INOUT " : "");
  out.Name(Name);
  out << " " << *Type;
}

// Head and tail are split so that functions can put RETURNS between them and a RETURN body after
// them, while procedures write the two back to back.
void ThvSqlCustomCreateRoutine::WriteHead(TSqlWriter& out, const char* keyword) const {
  out << "CREATE " << keyword << " ";
  out.QName(DatabaseName, Name);
  out << "(";
  out.List(Params);
  out << ")";
}

void ThvSqlCustomCreateRoutine::WriteTail(TSqlWriter& out) const {
  // Each default value means that the clause was not stated, and it is skipped. Any other language
  // than lgSql is written as CLR.
  if (Language != lgDefault) out << (Language == lgSql ? " LANGUAGE SQL" : " LANGUAGE CLR");
  if (Determinism != dtDefault) out << (Determinism == dtDeterministic ? " DETERMINISTIC" : " NOT DETERMINISTIC");
  static constexpr const char* kAccess[] = {"", " NO SQL", " CONTAINS SQL", " READS SQL DATA", " MODIFIES SQL DATA"};
  out << Pick(kAccess, DataAccess);
  if (NullCall != ncDefault)
    out << (NullCall == ncReturnsNullOnNullInput ? " RETURNS NULL ON NULL INPUT" : " CALLED ON NULL INPUT");
  WriteDescription(out, HasDescription, Description);
  // An external routine has no body in the text, so Body is ignored for it. The parts of the
  // external name are joined with dots, like a field reference.
  if (BodyKind == rbExternal) {
    out << " EXTERNAL";
    if (HasExternalName) {
      out << " NAME ";
      for (size_t i = 0; i < ExternalName.size(); ++i) {
        if (i) out << ".";
        out.Name(ExternalName[i]);
      }
    }
  } else if (Body) {
    out << " " << *Body;
  }
}

void ThvSqlCREATEFUNC::WriteSQL(TSqlWriter& out) const {
  WriteHead(out, "FUNCTION");
  out << " RETURNS ";
  // A null Returns means that the function returns a table, which has no data type node.
  if (Returns)
    out << *Returns;
  else
    out << "TABLE";
  WriteTail(out);
  // WriteTail does not know this kind of body, so it is added here, after the routine options.
  // ReturnValue must be set when ReturnSelect is null.
  if (BodyKind == rbReturn) {
    out << " RETURN ";
    if (ReturnSelect)
      out << *ReturnSelect;
    else
      out << *ReturnValue;
  }
}

void ThvSqlCREATEPROC::WriteSQL(TSqlWriter& out) const {
  WriteHead(out, "PROCEDURE");
  WriteTail(out);
}

void ThvSqlTriggerEvent::WriteSQL(TSqlWriter& out) const {
  out << (Kind == teInsert ? "INSERT" : Kind == teUpdate ? "UPDATE" : "DELETE");
  // The column list depends on the list alone, not on Kind, so it should be filled just for events
  // that accept one.
  if (!Columns.empty()) {
    out << " OF ";
    out.Names(Columns);
  }
}

void ThvSqlTriggerTransition::WriteSQL(TSqlWriter& out) const {
  out << (New ? "NEW AS " : "OLD AS ");
  out.Name(Name);
}

void ThvSqlCREATETRIGGER::WriteSQL(TSqlWriter& out) const {
  out << "CREATE TRIGGER ";
  out.QName(DatabaseName, Name);
  out << (After ? " AFTER " : " BEFORE ");
  out.List(Events);
  out << " ON ";
  out.Name(TableName);
  if (!Transitions.empty()) {
    out << " REFERENCING ";
    // The explicit separator puts a space between the transition names, unlike the event list
    // above, which uses the default of List.
    out.List(Transitions, " ");
  }
  WriteDescription(out, HasDescription, Description);
  if (ForEachRow) out << " FOR EACH ROW";
  if (When) out << " WHEN (" << *When << ")";
  out << " " << *Body;
}

void ThvSqlDROPTABLE::WriteSQL(TSqlWriter& out) const {
  out << "DROP TABLE " << (IfExists ? "IF EXISTS " : "");
  out.QName(DatabaseName, TableName);
  if (Restrict) out << " RESTRICT";
}

void ThvSqlDROPINDEX::WriteSQL(TSqlWriter& out) const {
  out << "DROP INDEX " << (IfExists ? "IF EXISTS " : "");
  out.Name(TableName);
  out << ".";
  out.QName(Qualifier, IndexName);
}

void ThvSqlDROPROUTINE::WriteSQL(TSqlWriter& out) const {
  out << (Kind == rkProcedure ? "DROP PROCEDURE " : Kind == rkFunction ? "DROP FUNCTION " : "DROP ROUTINE ")
      << (IfExists ? "IF EXISTS " : "");
  out.QName(DatabaseName, Name);
  // Two flags allow three states: RESTRICT, NORESTRICT, or neither word.
  if (Restrict) out << " RESTRICT";
  if (NoRestrict) out << " NORESTRICT";
}

void ThvSqlDROPTRIGGER::WriteSQL(TSqlWriter& out) const {
  out << "DROP TRIGGER " << (IfExists ? "IF EXISTS " : "");
  out.QName(DatabaseName, Name);
}

void ThvSqlDROPVIEW::WriteSQL(TSqlWriter& out) const {
  out << "DROP VIEW " << (IfExists ? "IF EXISTS " : "");
  out.QName(DatabaseName, Name);
  if (Restrict) out << " RESTRICT";
}

void ThvSqlALTERTABLE::WriteSQL(TSqlWriter& out) const {
  out << "ALTER TABLE ";
  out.QName(DatabaseName, TableName);
  // Casts and renames end in one of these words in every case, so Ignore being false is spelled
  // out as RESTRICT. Drops use the separate Restrict flag and may end without a word.
  const char* ending = Ignore ? " IGNORE" : " RESTRICT";
  switch (Action) {
    case aaAddColumn:
      out << " ADD COLUMN " << *Column;
      break;
    case aaAddConstraint:
      out << " ADD " << *Constraint;
      break;
    case aaAlterColumn:
      out << " ALTER COLUMN ";
      out.Name(Name);
      switch (Change) {
        case ccSetDefault: out << " SET DEFAULT " << *Default; break;
        case ccDropDefault: out << " DROP DEFAULT"; break;
        case ccDropNotNull: out << " DROP CONSTRAINT NOT NULL"; break;
        case ccAddNotNull: out << " ADD CONSTRAINT NOT NULL"; break;
        case ccSetDescription:
          out << " SET DESCRIPTION ";
          out.String(Description);
          break;
        case ccCast: out << " CAST AS " << *Type << ending; break;
        // Changes without a case are written as a column rename, so a new change kind must get its
        // own case.
        default:
          out << " RENAME TO ";
          out.Name(NewName);
          out << ending;
      }
      break;
    case aaDropColumn:
    // Dropping a column and dropping a constraint differ in the keyword alone and share the rest.
    case aaDropConstraint:
      out << (Action == aaDropColumn ? " DROP COLUMN " : " DROP CONSTRAINT ") << (IfExists ? "IF EXISTS " : "");
      out.Name(Name);
      if (Restrict) out << " RESTRICT";
      break;
    case aaSetDescription:
      out << " SET DESCRIPTION ";
      out.String(Description);
      break;
    // As with column changes, the remaining action is a rename, here of the table itself.
    default:
      out << " RENAME TO ";
      out.Name(NewName);
      out << ending;
  }
}

// ---- the statement text ----

void ThvSqlCustomSwitch::WriteSQL(TSqlWriter& out) const {
  out << "#OPT::";
  out.Name(Owner);
  out << "::";
  out.Name(Name);
  // HasValue separates a switch given without a value from one given an empty value.
  if (HasValue) {
    out << " = ";
    out.String(Value);
  }
}

void ThvSqlBlock::WriteSQL(TSqlWriter& out) const {
  bool space = false;
  // Called before each item, this writes a space before all but the first, so the text has no
  // leading blank whichever switches are absent.
  auto separate = [&] {
    if (space) out << " ";
    space = true;
  };
  // Zero means that the switch was not given; the sign of any other value selects on or off.
  // Verbose follows the same rule.
  if (QueryLog) {
    separate();
    out << (QueryLog > 0 ? "#L+" : "#L-");
  }
  if (Verbose) {
    separate();
    out << (Verbose > 0 ? "#V+" : "#V-");
  }
  // A negative timeout means "not given", while 0 is written as a real setting.
  if (Timeout >= 0) {
    separate();
    out << "#T " << Timeout;
  }
  for (const auto& option : Options) {
    separate();
    out << *option;
  }
  for (size_t i = 0; i < Statements.size(); ++i) {
    const ThvSqlRootNode& statement = *Statements[i];
    // The semicolon stands between statements, not after the last, and separate() then adds the
    // space. Timeout 30 with a commit and a rollback, and no statement switches, gives "#T 30
    // COMMIT; ROLLBACK".
    if (i) out << ";";
    separate();
    // Just departures from the defaults are written: blob copying when it is on, optimizing and
    // simplifying when they are off. The switches are repeated for each statement, as each one
    // carries its own three flags.
    if (statement.BlobCopySwitch) out << "#B+ ";
    if (!statement.OptimizeSwitch) out << "#I- ";
    if (!statement.SimplifySwitch) out << "#S- ";
    out << statement;
  }
}

}  // namespace halvo
