/*
 * Checks that SQL text turns into the right tree, that a tree turns back into the right text, and
 * that bad text gives the right message. Three tables of cases drive the parameterized tests:
 * texts that must survive a round trip, texts that must fail, and texts that use keywords as
 * names. The single tests after them look into the built tree, by visiting its nodes or casting a
 * statement to its class. Parse hands back an object whose Block holds the statements, while
 * ParseError gives the error message, or an empty string when the text parses.
 */
#include <gtest/gtest.h>

#include "sql/sql_parser.h"
#include "sql/sql_tree.h"
#include "sql/tests/sql_test_util.h"

namespace halvo {
namespace {

using sql_test::Narrow;
using sql_test::Parse;
using sql_test::ParseError;

// Only the class of the first statement is checked by name. Whatever follows it in a text is
// covered by comparing the two trees.
struct TRoundTripCase {
  const char* Text;
  const char* FirstClass;  // class of the first statement
};

// Every statement kind of the grammar, and the forms inside them that build different trees.
const TRoundTripCase kRoundTrip[] = {
    // queries
    {"SELECT * FROM t", "ThvSqlTableExp"},
    {"select distinct top 10 percent, 5 a, t.b AS bb, t.* from db.t x where a = 1", "ThvSqlTableExp"},
    {"SELECT ALL a FROM t WHERE a <= 1 AND b < 2 OR c > 3 AND NOT d >= 4 OR e <> 5 OR f % 'x' OR g %% 'y'",
     "ThvSqlTableExp"},
    {"SELECT a INTO db.r FROM t, u WHERE t.id = u.id GROUP BY t.a COLLATE 'de' IGNORE KANA TYPE, b HAVING COUNT(*) > 1",
     "ThvSqlTableExp"},
    {"SELECT a FROM t ORDER BY a COLLATE 'x' IGNORE NONSPACE IGNORE SYMBOLS IGNORE WIDTH USE STRING SORT IGNORE CASE "
     "DESC NULLS FIRST, 2 ASC NULLS LAST, t.c NULLS ONLY, d NO NULLS, e LOCALE 1031",
     "ThvSqlTableExp"},
    {"SELECT a FROM t UNION SELECT a FROM u EXCEPT ALL SELECT a FROM v UNION DISTINCT SELECT a FROM w",
     "ThvSqlTableExp"},
    {"SELECT a FROM t INTERSECT SELECT a FROM u INTERSECT ALL (SELECT a FROM v)", "ThvSqlTableExp"},
    {"(SELECT a FROM t UNION SELECT a FROM u) q", "ThvSqlTableExp"},
    {"TABLE(split('a,b', ','))", "ThvSqlTableExp"},
    {"SELECT * FROM a JOIN b ON a.x = b.x LEFT OUTER JOIN c USING (y, z) CROSS JOIN d", "ThvSqlTableExp"},
    {"SELECT * FROM a NATURAL INNER JOIN b RIGHT JOIN c ON TRUE FULL OUTER JOIN d ON d.k = c.k", "ThvSqlTableExp"},
    {"SELECT * FROM (a JOIN b ON a.x = b.x) j, (SELECT * FROM c) AS cc (p, q), TABLE(f(1, 2)) AS ff", "ThvSqlTableExp"},
    {"a JOIN b ON a.x = b.x", "ThvSqlTableExp"},
    {"SELECT * FROM t WHERE a BETWEEN 1 AND 2 AND b NOT BETWEEN -1 AND 2 * -a", "ThvSqlTableExp"},
    {"SELECT * FROM t WHERE a LIKE 'x%' ESCAPE '\\' IGNORE CASE AND b NOT LIKE 'y'", "ThvSqlTableExp"},
    {"SELECT * FROM t WHERE a IN (1, 2, 3) AND b NOT IN (SELECT b FROM u)", "ThvSqlTableExp"},
    {"SELECT * FROM t WHERE a IS NULL AND b IS NOT TRUE AND c IS FALSE AND d IS NOT UNKNOWN", "ThvSqlTableExp"},
    {"SELECT * FROM t WHERE EXISTS (SELECT * FROM u) AND UNIQUE (SELECT a FROM u UNION SELECT a FROM v)",
     "ThvSqlTableExp"},
    {"SELECT * FROM t WHERE a MATCH UNIQUE PARTIAL (SELECT a FROM u) AND b MATCH (SELECT b FROM u)",
     "ThvSqlTableExp"},
    {"SELECT * FROM t WHERE CONTAINS(body, 'a' AND NOT 'b' OR 'c') AND CONTAINS(body, )", "ThvSqlTableExp"},
    {"SELECT * FROM t WHERE a = ALL (SELECT a FROM u) OR a < ANY (SELECT a FROM u) OR a > SOME (SELECT a FROM u)",
     "ThvSqlTableExp"},
    {"SELECT -a * b / -c + d - e || f, (a + b) * c, (SELECT MAX(a) FROM u), ? , :p FROM t", "ThvSqlTableExp"},
    {"SELECT COUNT(*), COUNT(DISTINCT a), COUNT(ALL a), MIN(a), MAX(a), SUM(DISTINCT a), AVG(a), MED(a), STD(a), "
     "LIST(a) FROM t",
     "ThvSqlTableExp"},
    {"SELECT f(), db.g(1, a), x.y.z FROM t", "ThvSqlTableExp"},
    {"SELECT CASE a WHEN 1 THEN 'one' WHEN 2 THEN NULL ELSE 'many' END, CASE WHEN a > 1 THEN 1 ELSE NULL END FROM t",
     "ThvSqlTableExp"},
    {"SELECT CAST(a AS VARCHAR(20)), CAST(NULL AS INTEGER), CHARACTER_LENGTH(a), CHAR_LENGTH(a USING OCTETS), "
     "OCTET_LENGTH(a), COALESCE(a, b, 0) FROM t",
     "ThvSqlTableExp"},
    {"SELECT EXTRACT(YEAR FROM d), NULLIF(a, 0), POSITION('x' IN a USING CHARACTERS), SUBSTRING(a FROM 2 FOR 3), "
     "SUBSTRING(a FROM 2 USING OCTETS), SYSTEM_ROW#, TRIM(a), TRIM(LEADING 'x' FROM a), TRIM(BOTH FROM a), "
     "TRIM(FROM a), TRIM(TRAILING) FROM t",
     "ThvSqlTableExp"},
    {"SELECT 'it''s' 'joined', N'wide', N'a' 'b', 12, 1.5, .5e3, 2E10, TRUE, FALSE, UNKNOWN, NULL FROM t",
     "ThvSqlTableExp"},
    {"SELECT DATE '2020-01-02', TIME '10:11', TIMESTAMP '2020-01-02 10:11', INTERVAL '3' DAY, "
     "INTERVAL - '1:2' HOUR TO MINUTE, INTERVAL + '5' MONTH FROM t",
     "ThvSqlTableExp"},
    {"SELECT X'00ff' 'AB', [0aFF], GUID '{00000000-0000-0000-0000-000000000000}', U&'\\0041' 'x' UESCAPE '!' FROM t",
     "ThvSqlTableExp"},
    // data manipulation
    {"INSERT INTO t DEFAULT VALUES", "ThvSqlINSERT"},
    {"INSERT INTO db.t (a, b) VALUES (1, DEFAULT), (NULL, 'x' || 'y')", "ThvSqlINSERT"},
    {"INSERT INTO t SELECT * FROM u", "ThvSqlINSERT"},
    {"INSERT INTO t (a) (SELECT a FROM u)", "ThvSqlINSERT"},
    {"UPDATE t x SET a = 1, x.b = NULL, c = DEFAULT WHERE d = 2", "ThvSqlUPDATE"},
    {"UPDATE TABLE(f(1)) z SET a = a + 1", "ThvSqlUPDATE"},
    {"DELETE FROM t", "ThvSqlDELETE"},
    {"DELETE FROM db.t AS x WHERE x.a IN (1, 2)", "ThvSqlDELETE"},
    {"LOGMESSAGE('done', 1 + 2)", "ThvSqlLogStatement"},
    {"LOGMESSAGE()", "ThvSqlLogStatement"},
    {"ASSERT TABLE a = TABLE b IGNORE ORDER", "ThvSqlAssertion"},
    {"START TRANSACTION", "ThvSqlBeginTransaction"},
    {"START TRANSACTION SNAPSHOT", "ThvSqlBeginTransaction"},
    {"COMMIT WORK", "ThvSqlCommitTransaction"},
    {"ROLLBACK", "ThvSqlRollbackTransaction"},
    {"SET PASSWORDS", "ThvSqlSetPasswords"},
    {"SET PASSWORDS REMOVE 'a', 'b'", "ThvSqlSetPasswords"},
    // procedural
    {"DECLARE a, b INTEGER DEFAULT -5", "ThvSqlDECLAREStatement"},
    {"DECLARE s NVARCHAR(10) COLLATE 'x' DEFAULT CURRENT_USER", "ThvSqlDECLAREStatement"},
    {"SET a = 1 + 2 > 3", "ThvSqlSETStatement"},
    {"SET x.a = NULL", "ThvSqlSETStatement"},
    {"SET a = DEFAULT", "ThvSqlSETStatement"},
    {"LEAVE", "ThvSqlBreakStatement"},
    {"ITERATE", "ThvSqlContinueStatement"},
    {"IF a = 1 THEN SET b = 1; ELSEIF a = 2 THEN SET b = 2; LEAVE; ELSE SET b = 3; END IF", "ThvSqlIfStatement"},
    {"WHILE a < 10 DO SET a = a + 1; END WHILE", "ThvSqlWHILE"},
    {"REPEAT SET a = a + 1; ITERATE; UNTIL a > 10 END REPEAT", "ThvSqlREPEAT"},
    {"RETURN", "ThvSqlRETURN"},
    {"RETURN a + 1", "ThvSqlRETURN"},
    {"RETURN SELECT a FROM t UNION SELECT b FROM u", "ThvSqlRETURN"},
    {"CALL db.proc(1, 'x')", "ThvSqlExecStatement"},
    {"myproc()", "ThvSqlExecStatement"},
    {"TRY DELETE FROM t; CATCH a = 1 SET b = 1; CATCH TRUE END", "ThvSqlTRY"},
    {"SIGNAL 'failed: ' || a", "ThvSqlTHROW"},
    {"BEGIN SELECT * FROM t; BEGIN NOT ATOMIC LEAVE; END; END", "ThvSqlStatementBlock"},
    {"BEGIN ATOMIC COMMIT; END", "ThvSqlStatementBlock"},
    // data definition
    {"CREATE TABLE t (id AUTOINC(1, 1) NOT NULL PRIMARY KEY, name VARCHAR(40) CHARACTER SET 'utf8' COLLATE 'x' "
     "DEFAULT 'n' CONSTRAINT u1 UNIQUE CHECK (name <> '') DESCRIPTION 'the name', "
     "parent INTEGER CONSTRAINT fk REFERENCES t (id) ON DELETE CASCADE ON UPDATE SET NULL, "
     "LIKE other.x, CONSTRAINT pk PRIMARY KEY (id), UNIQUE (name, parent), "
     "FOREIGN KEY (parent) REFERENCES t (id) ON UPDATE RESTRICT ON DELETE SET DEFAULT, CHECK (id > 0))",
     "ThvSqlCREATETABLE"},
    {"CREATE GLOBAL TEMPORARY TABLE db.t DESCRIPTION 'd' BLOCK SIZE 4096 INITIAL 10 GROWSIZE 5 STORAGE ENGINE 'mem' "
     "ENCRYPTION 'aes' ENCRYPT WITH 'secret' DEFAULT CODEPAGE 1252 DEFAULT COLLATION 'de' IGNORE WIDTH (a INT)",
     "ThvSqlCREATETABLE"},
    {"CREATE LOCAL TEMPORARY TABLE t DEFAULT LOCALE 1033 USE STRING SORT (a BIGINT DEFAULT NULL)",
     "ThvSqlCREATETABLE"},
    {"CREATE TABLE t (a, b) AS (SELECT a, b FROM u) WITH NO DATA", "ThvSqlCREATETABLE"},
    {"CREATE TABLE t AS (SELECT * FROM u) WITH DATA", "ThvSqlCREATETABLE"},
    {"CREATE TABLE types (a TINYINT, b BYTE, c WORD, d DWORD, e INT, f SMALLINT, g SHORTINT, h LARGEINT, "
     "i FLOAT(8), j REAL, k DOUBLE PRECISION, l EXTENDED, m MONEY, n NUMERIC(10, 2), o DECIMAL(5), p DEC, "
     "q TEXT(100), r CHARACTER LARGE OBJECT, s CHAR LARGE OBJECT(10), t CLOB, u SHORTSTRING(5), v CHAR VARYING(3), "
     "w CHAR(2) CODEPAGE 1252, x CHARACTER VARYING(9), y CHARACTER, z NULLSTRING(4), aa SINGLECHAR, "
     "ab NATIONAL CHARACTER LARGE OBJECT, ac NCHAR LARGE OBJECT(100), ad NCHAR VARYING(5), ae NCHAR(5), "
     "af NATIONAL CHARACTER VARYING(5), ag NATIONAL CHAR(3), ah NATIONAL CHAR VARYING, ai NTEXT, aj NCLOB(10), "
     "ak NSINGLECHAR, al DATE, am TIME, an DATETIME, ao TIMESTAMP DEFAULT CURRENT_TIMESTAMP, ap BOOL, "
     "aq BOOLEAN DEFAULT TRUE, ar BLOB(10), as1 BINARY LARGE OBJECT, at1 IMAGE, au BYTEARRAY(16), av RECREV, "
     "aw GUID DEFAULT NEWGUID, ax DATE DEFAULT CURRENT_DATE, ay TIME DEFAULT LOCALTIME, az INT DEFAULT EMPTY)",
     "ThvSqlCREATETABLE"},
    {"CREATE UNIQUE INDEX ix ON db.t (a COLLATE 'x' IGNORE CASE DESC NULLS LAST, b)", "ThvSqlCREATEINDEX"},
    {"CREATE PRIMARY INDEX pk ON t (a)", "ThvSqlCREATEINDEX"},
    {"CREATE VIEW v (a, b) DESCRIPTION 'view' AS SELECT a, b FROM t", "ThvSqlCREATEVIEW"},
    {"CREATE FUNCTION db.f(a INTEGER, b AS VARCHAR(10)) RETURNS INTEGER LANGUAGE SQL DETERMINISTIC CONTAINS SQL "
     "RETURNS NULL ON NULL INPUT DESCRIPTION 'f' AS BEGIN RETURN a + 1; END",
     "ThvSqlCREATEFUNC"},
    {"CREATE FUNCTION f() RETURNS TABLE NOT DETERMINISTIC READS SQL DATA RETURN (SELECT * FROM t)",
     "ThvSqlCREATEFUNC"},
    {"CREATE FUNCTION f(x INT) RETURNS BOOLEAN NO SQL RETURN x > 1", "ThvSqlCREATEFUNC"},
    {"CREATE FUNCTION f() RETURNS INT LANGUAGE CLR EXTERNAL NAME asm.cls.meth", "ThvSqlCREATEFUNC"},
    {"CREATE PROCEDURE p(IN a INT, OUT b INT, INOUT c INT, d INT) MODIFIES SQL DATA CALLED ON NULL INPUT "
     "BEGIN SET b = a; END",
     "ThvSqlCREATEPROC"},
    {"CREATE PROCEDURE p() AS DELETE FROM t", "ThvSqlCREATEPROC"},
    {"CREATE PROCEDURE p() EXTERNAL", "ThvSqlCREATEPROC"},
    {"CREATE TRIGGER tr BEFORE INSERT, UPDATE OF a, b, DELETE ON t REFERENCING OLD ROW AS o NEW n "
     "DESCRIPTION 'tr' FOR EACH ROW WHEN (n.a > 0) BEGIN SET n.a = 1; END",
     "ThvSqlCREATETRIGGER"},
    {"CREATE TRIGGER db.tr AFTER DELETE ON t DELETE FROM u", "ThvSqlCREATETRIGGER"},
    {"DROP TABLE IF EXISTS db.t RESTRICT", "ThvSqlDROPTABLE"},
    {"DROP INDEX IF EXISTS t.db.ix", "ThvSqlDROPINDEX"},
    {"DROP INDEX t.ix", "ThvSqlDROPINDEX"},
    {"DROP ROUTINE IF EXISTS r RESTRICT NORESTRICT", "ThvSqlDROPROUTINE"},
    {"DROP PROCEDURE p", "ThvSqlDROPROUTINE"},
    {"DROP FUNCTION db.f", "ThvSqlDROPROUTINE"},
    {"DROP TRIGGER IF EXISTS tr", "ThvSqlDROPTRIGGER"},
    {"DROP VIEW v RESTRICT", "ThvSqlDROPVIEW"},
    {"ALTER TABLE t ADD COLUMN a INT NOT NULL", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t ADD b VARCHAR(5) DEFAULT 'x'", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t ADD CONSTRAINT c CHECK (a > 0)", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t ALTER COLUMN a SET DEFAULT 5", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t ALTER a DROP DEFAULT", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t ALTER a DROP CONSTRAINT NOT NULL", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t ALTER a ADD CONSTRAINT NOT NULL", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t ALTER a SET DESCRIPTION 'd'", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t ALTER a CAST BIGINT IGNORE", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t ALTER a RENAME b RESTRICT", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t DROP a", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t DROP COLUMN IF EXISTS a RESTRICT", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t DROP CONSTRAINT IF EXISTS c", "ThvSqlALTERTABLE"},
    {"ALTER TABLE db.t SET DESCRIPTION 'table'", "ThvSqlALTERTABLE"},
    {"ALTER TABLE t RENAME TO u IGNORE", "ThvSqlALTERTABLE"},
    // directives and switches
    {"#L+ #V- #T 500 #OPT::statement::AUTOCOMMITONDDL = '1' #OPT::session::X #I- #S- #B+ SELECT * FROM t; COMMIT",
     "ThvSqlTableExp"},
};

class RoundTrip : public testing::TestWithParam<TRoundTripCase> {};

// The text generated from a tree parses back to an equal tree, and generating again gives the
// same text.
TEST_P(RoundTrip, ParsesBackToAnEqualTree) {
  const TRoundTripCase& c = GetParam();
  std::unique_ptr<sql_test::TParsed> first;
  // The pointer is declared outside the macro so that the tree outlives the statement that is
  // checked for exceptions.
  ASSERT_NO_THROW(first = Parse(c.Text));
  // Guards the index 0 below. A text whose statements build no node, such as CREATE ASSEMBLY,
  // would stop here, so it cannot be a row of this table.
  ASSERT_FALSE(first->Block->Statements.empty());
  // Directives and switches in front are not statements: the last row begins with #L+ and still
  // has ThvSqlTableExp as its first class.
  EXPECT_STREQ(first->Block->Statements[0]->ClassName(), c.FirstClass);
  // The text must be the exact one. Log text writes passwords as '***', so the rows with SET
  // PASSWORDS REMOVE or ENCRYPT WITH would read back with other values and the trees would differ.
  const std::u16string text = first->Block->GetSQL(TSqlTextMode::Exact);
  std::unique_ptr<sql_test::TParsed> second;
  ASSERT_NO_THROW(second = Parse(Narrow(text))) << Narrow(text);
  EXPECT_TRUE(first->Block->Equals(*second->Block)) << Narrow(text);
  // Comparing the texts as well catches a difference that shows in the generated text but that
  // Equals does not look at.
  EXPECT_EQ(Narrow(second->Block->GetSQL(TSqlTextMode::Exact)), Narrow(text));
}

// Each row becomes a test of its own, so a new statement form is covered by adding a row to the
// table.
INSTANTIATE_TEST_SUITE_P(Statements, RoundTrip, testing::ValuesIn(kRoundTrip));

struct TErrorCase {
  const char* Text;
  // Must not be empty, because the test looks at its last character to choose between a whole and
  // a prefix comparison.
  const char* Message;
};

// Lines and columns count from 1, and an error at the end of the text is placed one past it: DROP
// TABLE has 10 characters and is reported at 11. A NULL comparison is placed at its operator, an
// integer out of range at its first digit. An invalid token is placed at the blank before the bad
// character, 9 for the bar in column 10 of "SELECT a | b", or at 1 when nothing precedes it. The
// last row expects a line comment without a line end to fail at its first dash.
const TErrorCase kErrors[] = {
    {"DROP TABLE", "Syntax error at line 1 pos 11: <identifier>, <quoted_name>, <quoted_temp_name> or IF expected"},
    {"COMMIT WORK WORK", "Syntax error at line 1 pos 13: ';' or <eof> expected"},
    {"INSERT INTO t VALUES (1", "Syntax error at line 1 pos 24: ')', '*', '+', ',', '-', '/' or || expected"},
    {"SELECT *\nFROM t\n  WHERE", "Syntax error at line 3 pos 8: "},
    {"SELECT * FROM a SELECT * FROM b", "Syntax error at line 1 pos 17: "},
    {"BEGIN LEAVE END", "Syntax error at line 1 pos 13: ';' expected"},
    {"SELECT * FROM t WHERE a = NULL",
     "Comparing against literal NULL is not allowed ( at line 1, pos 25). Use an IS NULL test instead"},
    {"UPDATE t SET a = 1 WHERE\n b <> NULL",
     "Comparing against literal NULL is not allowed ( at line 2, pos 4). Use an IS NULL test instead"},
    {"SELECT * FROM t WHERE a = 'x", "Invalid token: error at line 1 pos 26"},
    {"\x01", "Invalid token: error at line 1 pos 1"},
    {"SELECT \"a,b\" FROM t", "Invalid token: error at line 1 pos 7"},
    {"SELECT a FROM t\nWHERE b = [xy]", "Invalid token: error at line 2 pos 10"},
    {"SELECT a | b FROM t", "Invalid token: error at line 1 pos 9"},
    {"SELECT 99999999999999999999 FROM t", "Integer literal out of range at line 1, pos 8"},
    {"SELECT 9223372036854775808 FROM t", "Integer literal out of range at line 1, pos 8"},
    {"SELECT select FROM t", "Syntax error at line 1 pos 8: "},
    {"SELECT * FROM t -- no line end after this comment", "Syntax error at line 1 pos 17: "},
};

class ParseErrors : public testing::TestWithParam<TErrorCase> {};

// The message, with its position; a message given only up to its position is compared as a prefix.
TEST_P(ParseErrors, ReportTheMessageAndPosition) {
  const TErrorCase& c = GetParam();
  const std::string message = ParseError(c.Text);
  const std::string expected = c.Message;
  if (expected.back() == ' ')
    EXPECT_EQ(message.substr(0, expected.size()), expected);
  else
    EXPECT_EQ(message, expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseErrors, testing::ValuesIn(kErrors));

// Checks the contents of the expected list without fixing its full wording or order, so that the
// grammar can gain alternatives without breaking this test.
TEST(ParseErrors, MissingSelectionNamesFromAndWhatMayBeginASelection) {
  const std::string message = ParseError("SELECT FROM t");
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means that
  // the message starts with this text. The tests below use the same idiom.
  EXPECT_EQ(message.rfind("Syntax error at line 1 pos 8: ", 0), 0u) << message;
  for (const char* expected : {"'*'", "'('", "'-'", "'?'", "':'", "<identifier>", "<integer_literal>", "DISTINCT",
                               "TOP", "CASE", "COUNT", "EXISTS", "NOT", "NULL"})
    EXPECT_NE(message.find(expected), std::string::npos) << expected << " missing in " << message;
  // The first and the last occurrence coincide when FROM is in the message once, or not at all,
  // where both searches give npos. A second mention would fail.
  EXPECT_EQ(message.find("FROM"), message.rfind("FROM")) << "FROM is not expected where it stands";
}

// Apart from their depth these texts are well formed, so the error can only come from the limit.
// The limit has to lie between the two sizes tried here: 20 nested parentheses must parse, 400
// must not. Reaching it must give an ordinary syntax error, not exhaust the stack.
TEST(ParseErrors, NestingBeyondTheBacktrackLimitIsASyntaxError) {
  const std::string deep = "SELECT " + std::string(400, '(') + "1" + std::string(400, ')') + " FROM t";
  EXPECT_EQ(ParseError(deep).rfind("Syntax error at line 1 pos ", 0), 0u);
  std::string joins = "SELECT * FROM t0";
  // Builds 399 joins in a row, t1 to t399. No parenthesis is involved, which shows that a long
  // chain meets the limit as well as deep nesting does.
  for (int i = 1; i < 400; ++i) joins += " JOIN t" + std::to_string(i) + " ON TRUE";
  EXPECT_EQ(ParseError(joins).rfind("Syntax error at line 1 pos ", 0), 0u);
  const std::string shallow = "SELECT " + std::string(20, '(') + "1" + std::string(20, ')') + " FROM t";
  EXPECT_EQ(ParseError(shallow), "");
}

// Ordered choice retries nested alternatives; without remembering outcomes these texts took
// time exponential in the nesting.
TEST(ParseErrors, NestedAlternativesAreNotRetriedExponentially) {
  // Nothing here measures time; a regression shows as a test that does not finish. If two
  // alternatives were tried again at each of the 26 levels, that would make 2^26, about 67
  // million, attempts.
  const std::string unbalanced = std::string(26, '(') + "INSERT INTO (INSERT INTO FROM u)";
  EXPECT_EQ(ParseError(unbalanced).rfind("Syntax error at line 1 pos ", 0), 0u);
  // None of the 30 parentheses is closed, so the failure comes only at the end of the text, after
  // all levels have been entered. That is the costliest place to start going back.
  const std::string open = "SELECT * FROM " + std::string(30, '(') + "SELECT * FROM t";
  EXPECT_EQ(ParseError(open).rfind("Syntax error at line 1 pos ", 0), 0u);
  // The balanced counterpart makes sure that remembered outcomes do not spoil a successful parse:
  // eight levels must still give a tree that survives the round trip.
  const std::string nested = "SELECT * FROM " + std::string(8, '(') + "SELECT * FROM t" + std::string(8, ')');
  auto parsed = Parse(nested);
  // The second parse result is a temporary. It lives until the whole expression has been
  // evaluated, so its Block is still there while Equals reads it.
  EXPECT_TRUE(parsed->Block->Equals(*Parse(Narrow(parsed->Block->GetSQL(TSqlTextMode::Exact)))->Block));
}

TEST(ParseErrors, NullComparisonPassesWhenTheEngineAllowsIt) {
  // The second argument allows the comparison. Without it the same text is an error, as the table
  // of error cases expects.
  auto parsed = Parse("SELECT * FROM t WHERE a = NULL", true);
  EXPECT_EQ(parsed->Block->Statements.size(), 1u);
  EXPECT_NO_THROW(Parse("SELECT * FROM t WHERE a IS NULL"));
}

// A block without statements is a valid result, not an error, so code that uses a parsed block
// must be ready for an empty list. The line comment here ends in a line feed, which it needs in
// order to be read as a comment.
TEST(StatementText, EmptyTextsHoldNoStatements) {
  for (const char* text : {"", ";", "  -- comment\n", "/* only a comment */", "#L+"}) {
    auto parsed = Parse(text);
    EXPECT_TRUE(parsed->Block->Statements.empty()) << text;
  }
}

// Neither the empty place between two semicolons nor the semicolon at the end adds a statement,
// and the text of a single statement comes without its semicolon.
TEST(StatementText, StatementsSeparatedBySemicolons) {
  auto parsed = Parse("DELETE FROM a; ; DELETE FROM b;");
  ASSERT_EQ(parsed->Block->Statements.size(), 2u);
  EXPECT_EQ(Narrow(parsed->Block->Statements[1]->GetSQL()), "DELETE FROM b");
}

// The grammar accepts these statements but leaves no trace of them in the tree. Three statements
// in the text give one in the list, so positions in the list need not match positions in the text.
TEST(StatementText, AssemblyStatementsBuildNoNode) {
  auto parsed = Parse("CREATE ASSEMBLY a AUTHORIZATION dbo FROM 'lib.so'; DROP ASSEMBLY IF EXISTS a; COMMIT");
  ASSERT_EQ(parsed->Block->Statements.size(), 1u);
  EXPECT_STREQ(parsed->Block->Statements[0]->ClassName(), "ThvSqlCommitTransaction");
}

TEST(StatementText, DirectivesAndSwitches) {
  auto parsed = Parse("#L+ #T 250 #OPT::database::Opt1 = 'v' #I- #B+ SELECT * FROM t WHERE EXISTS (SELECT * FROM u)");
  const ThvSqlBlock& block = *parsed->Block;
  EXPECT_EQ(block.QueryLog, 1);
  // The text has no #V directive, so this is the value a block has without one.
  EXPECT_EQ(block.Verbose, 0);
  EXPECT_EQ(block.Timeout, 250);
  ASSERT_EQ(block.Options.size(), 1u);
  // The option name is split at the double colons: "#OPT::database::Opt1" gives the owner
  // "database" and the name "Opt1", with its letter case kept.
  EXPECT_EQ(Narrow(block.Options[0]->Owner), "database");
  EXPECT_EQ(Narrow(block.Options[0]->Name), "Opt1");
  EXPECT_TRUE(block.Options[0]->HasValue);
  EXPECT_EQ(Narrow(block.Options[0]->Value), "v");
  // The switches reach every statement nested in the switched one.
  int roots = 0;
  const_cast<ThvSqlBlock&>(block).Statements[0]->ForEachNode([&](ThvSqlNode& node) {
    if (auto* root = dynamic_cast<ThvSqlRootNode*>(&node)) {
      ++roots;
      EXPECT_FALSE(root->OptimizeSwitch) << node.ClassName();
      EXPECT_TRUE(root->SimplifySwitch) << node.ClassName();
      EXPECT_TRUE(root->BlobCopySwitch) << node.ClassName();
    }
  });
  // Without this count the test could pass for nothing: if the visit missed the nested SELECT, the
  // checks in the callback would simply not run for it.
  EXPECT_EQ(roots, 3);  // the query expression, its SELECT and the nested SELECT
}

// The index belongs to the place in the text, not to the name. The three uses of :p get 0, 1 and
// 5, the question marks 2 and 4, and :q gets 3. Counting runs on into the second statement, so
// values must be supplied for the whole text, once for each place.
TEST(Parameters, NumberedInTextualOrderEvenWhenNamesRepeat) {
  auto parsed = Parse("SELECT :p FROM t WHERE a = :p AND b = ? OR c IN (:q, ?); DELETE FROM t WHERE d = :p");
  std::vector<int> indexes;
  parsed->Block->ForEachNode([&](ThvSqlNode& node) {
    if (auto* parm = dynamic_cast<ThvSqlFacParm*>(&node)) indexes.push_back(parm->Index);
  });
  // The nodes are collected in visiting order, so this also requires the visit to follow the order
  // of the text.
  EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(parsed->Block->ParamCount, 6);
}

struct TNameCase {
  const char* Text;
  bool Parses;
};

// Keywords of the non-reserved range stand as names; reserved words only when quoted.
const TNameCase kNames[] = {
    {"SELECT top, key, n, x, u, name FROM top", true},
    {"SELECT t.key FROM data t WHERE value = 1 ORDER BY first", true},
    {"CREATE TABLE key (top INT, size VARCHAR(5), type INT)", true},
    {"INSERT INTO user (name, data) VALUES (1, 2)", true},
    {"SELECT \"select\", \"from\" FROM \"table\"", true},
    {"SELECT \"<temp>\".a FROM \"<temp>\"", true},
    {"SELECT a FROM select", false},
    {"SELECT from FROM t", false},
    {"CREATE TABLE t (order INT)", false},
    {"DELETE FROM t WHERE count = 1", false},
};

class KeywordsAsNames : public testing::TestWithParam<TNameCase> {};

TEST_P(KeywordsAsNames, AcceptedExactlyWhenNotReserved) {
  const TNameCase& c = GetParam();
  // Only the presence of an error is compared. A row marked false passes with whatever message the
  // parser gives.
  EXPECT_EQ(ParseError(c.Text).empty(), c.Parses) << ParseError(c.Text);
}

INSTANTIATE_TEST_SUITE_P(Texts, KeywordsAsNames, testing::ValuesIn(kNames));

// Each name shows one reason for the choice NameNeedsQuotes makes: "select" is reserved, "a b"
// holds a blank, "1x" starts with a digit, and top is a keyword that may stand bare. For "<tmp>"
// the writer sets the outer angle brackets aside before checking the characters, since elsewhere
// in a name they rule out quoting.
TEST(KeywordsAsNames, ReservedNamesAreQuotedWhenWritten) {
  auto parsed = Parse("SELECT \"select\", \"a b\", top, \"1x\" FROM \"<tmp>\"");
  EXPECT_EQ(Narrow(parsed->Block->GetSQL()), "SELECT \"select\", \"a b\", top, \"1x\" FROM \"<tmp>\"");
}

TEST(Passwords, MaskedInLogTextKeptInExactText) {
  auto passwords = Parse("SET PASSWORDS ADD 'secret', 'other'");
  // GetSQL without an argument gives the log text. The exact text, with its passwords, has to be
  // asked for by name.
  EXPECT_EQ(Narrow(passwords->Block->GetSQL()), "SET PASSWORDS ADD '***', '***'");
  EXPECT_EQ(Narrow(passwords->Block->GetSQL(TSqlTextMode::Exact)), "SET PASSWORDS ADD 'secret', 'other'");
  auto table = Parse("CREATE TABLE t ENCRYPTION 'aes' ENCRYPT WITH 'k3y' (a INT)");
  const std::string log = Narrow(table->Block->GetSQL());
  EXPECT_EQ(log.find("k3y"), std::string::npos) << log;
  // Finding the masked clause shows that the password was replaced. The check above alone would
  // also pass if the whole clause were missing.
  EXPECT_NE(log.find("ENCRYPT WITH '***'"), std::string::npos) << log;
  // A password inside a routine body is masked too.
  auto routine = Parse("CREATE PROCEDURE p() BEGIN SET PASSWORDS 'inner'; END");
  EXPECT_EQ(Narrow(routine->Block->GetSQL()).find("inner"), std::string::npos);
}

// A comment that ran on past the line feed would swallow the WHERE, and what remained would still
// be a valid DELETE, one that removes all rows. That is why the test looks at the Where node and
// not just for the absence of an error.
TEST(Faults, LineCommentEndsAtABareLineFeed) {
  auto parsed = Parse("DELETE FROM t -- remove the one row\nWHERE id = 1");
  // Casting to a reference throws when the statement has another class, so a wrong kind fails the
  // test here instead of going on with a null pointer.
  const auto& del = dynamic_cast<const ThvSqlDELETE&>(*parsed->Block->Statements[0]);
  ASSERT_NE(del.Where, nullptr);
  EXPECT_EQ(Narrow(del.GetSQL()), "DELETE FROM t WHERE id = 1");
  // Two slashes start a line comment too, and a carriage return before the line feed must not
  // change where it ends.
  auto crlf = Parse("DELETE FROM t // note\r\nWHERE id = 2");
  EXPECT_NE(dynamic_cast<const ThvSqlDELETE&>(*crlf->Block->Statements[0]).Where, nullptr);
}

// NCHAR alone is a type and also the first word of a longer one. Where the first matching
// alternative wins, the longer form has to be tried first or it is never chosen; the third column
// checks that the short form still works.
TEST(Faults, WideLargeObjectTypesAreReachable) {
  auto parsed = Parse("CREATE TABLE t (a NCHAR LARGE OBJECT(10), b NATIONAL CHARACTER LARGE OBJECT, c NCHAR(3))");
  const auto& table = dynamic_cast<const ThvSqlCREATETABLE&>(*parsed->Block->Statements[0]);
  ASSERT_EQ(table.Columns.size(), 3u);
  EXPECT_EQ(table.Columns[0]->Type->Type, stNCharLargeObject);
  EXPECT_EQ(table.Columns[0]->Type->Size, 10);
  EXPECT_EQ(table.Columns[1]->Type->Type, stNationalCharacterLargeObject);
  EXPECT_EQ(table.Columns[2]->Type->Type, stNChar);
}

// Once NULL has been accepted as the value, the parser does not come back to try the longer
// condition. The error is therefore placed at OR, column 14, and not at NULL.
TEST(OrderedChoice, FirstSucceedingAlternativeWinsEvenIfTheRestThenFails) {
  // SET name = (NULL | DEFAULT | condition): NULL wins, so the OR that follows has nowhere to go.
  EXPECT_EQ(ParseError("SET a = NULL OR b").rfind("Syntax error at line 1 pos 14: ", 0), 0u);
  // With the parenthesis in front the NULL alternative does not match, so the whole text is read
  // as a condition.
  EXPECT_EQ(ParseError("SET a = (NULL) OR b"), "");
}

// Adjacent pieces of a literal are joined into one node, and a doubled quote becomes a single one:
// 'it''s' and ' here' give "it's here". Blob digits stay as written, so '0A' and 'ff' give "0Aff"
// with mixed case, and the bracket form gives the same kind of node.
TEST(Literals, ValuesAsBuilt) {
  auto parsed = Parse("SELECT 'it''s' ' here', 9223372036854775807, X'0A' 'ff', [0BCD] FROM t");
  // One list takes all three kinds, told apart by a prefix, so the order between kinds is checked
  // along with the values.
  std::vector<std::string> seen;
  parsed->Block->ForEachNode([&](ThvSqlNode& node) {
    if (auto* s = dynamic_cast<ThvSqlStringLiteral*>(&node)) seen.push_back("s:" + Narrow(s->Value));
    if (auto* i = dynamic_cast<ThvSqlIntegerLiteral*>(&node)) seen.push_back("i:" + std::to_string(i->Value));
    if (auto* b = dynamic_cast<ThvSqlBlobLiteral*>(&node)) seen.push_back("b:" + Narrow(b->Hex));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"s:it's here", "i:9223372036854775807", "b:0Aff", "b:0BCD"}));
}

// The digits 9223372036854775808 are out of range as a positive literal, one above the largest
// 64-bit integer. The minus sign must therefore be taken into account before the range check, or
// INT64_MIN could not be written as a default.
TEST(Literals, NegativeDefaultReachesTheSmallestInteger) {
  auto parsed = Parse("DECLARE a BIGINT DEFAULT -9223372036854775808");
  const auto& declare = dynamic_cast<const ThvSqlDECLAREStatement&>(*parsed->Block->Statements[0]);
  EXPECT_EQ(dynamic_cast<const ThvSqlIntegerLiteral&>(*declare.Default->Literal).Value, INT64_MIN);
  // One further down is out of range even with the sign. The position is that of the first digit,
  // 27, and not of the minus sign at 26.
  EXPECT_EQ(ParseError("DECLARE a BIGINT DEFAULT -9223372036854775809"),
            "Integer literal out of range at line 1, pos 27");
}

}  // namespace
}  // namespace halvo
