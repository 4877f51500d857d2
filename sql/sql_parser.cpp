/*
 * Turns SQL text into a statement tree. ParseStatementText tokenizes the text, lets Parse
 * recognise it and then lets Build run the same grammar routines once more to create the nodes. A
 * routine reports success as a bool and puts its node into the slot it is given; a null slot or
 * node means that the recognising pass is running and nothing is stored. Build depends on the
 * decisions left by a successful Parse, and the parameter counter runs through the whole building
 * pass.
 */
#include "sql/sql_parser.h"

#include "sql/sql_tokenizer.h"
#include "sql/token_kind.h"

namespace halvo {

namespace {

// Creates the node of class T in the slot while building; no slot (the recognising pass) makes
// nothing.
template <class T, class B>
T* Make(std::unique_ptr<B>* slot) {
  if (!slot) return nullptr;
  auto node = std::make_unique<T>();
  // The raw pointer is taken before the move and stays valid, because the slot then owns the same
  // object. A second Make on one slot destroys the node made before.
  T* raw = node.get();
  *slot = std::move(node);
  return raw;
}

// A new empty slot at the end of a list. The slot is filled before anything else is added to
// the same list, so the pointer stays valid for as long as it is used.
template <class T>
std::unique_ptr<T>* AddSlot(ThvSqlNodeList<T>* list) {
  if (!list) return nullptr;
  list->emplace_back();
  return &list->back();
}

// Creates the element at once, where AddSlot leaves the class of the node to the rule that fills
// the slot. The returned pointer survives later growth of the list, since growing moves the
// unique_ptr and not the node it owns.
template <class T>
T* AddNode(ThvSqlNodeList<T>* list) {
  if (!list) return nullptr;
  list->push_back(std::make_unique<T>());
  return list->back().get();
}

// The rules whose outcome the recognising pass remembers.
enum TRule {
  // The number becomes the low 16 bits of the memo key, so each rule needs a value of its own; two
  // rules sharing one would replay each other's outcomes. A rule that recognises different text
  // depending on an argument needs one entry per variant, as rlLiteral and rlLiteralDefault show.
  rlStatement,
  rlCompound,
  rlStatementList,
  rlQueryExpression,
  rlQueryTerm,
  rlQueryPrimary,
  rlRoutineArgs,
  rlSelect,
  rlFromItem,
  rlJoinedTable,
  rlTableRef,
  rlTableNameRef,
  rlCondition,
  rlAndCondition,
  rlPredicate,
  rlValue,
  rlTerm,
  rlPrimary,
  rlLiteral,
  rlDataType,
  rlParenthesisedQuery,
  rlParenthesisedSelect,
  rlLiteralDefault,
};

// Hands the address of a field to a sub-rule while building and null while recognising, so a rule
// body need not ask which pass is running. The node argument is evaluated twice, so it must be an
// expression without side effects.
#define AT(node, field) ((node) ? &(node)->field : nullptr)

// True just for a bare NULL: one term holding one factor that is the NULL literal without a minus.
// NULL + 1 has two terms and -NULL has Minus set, so neither counts. A missing value gives false.
bool IsNullLiteral(const ThvSqlSimpleExpression* value) {
  if (!value || value->Terms.size() != 1 || value->Terms[0]->Factors.size() != 1) return false;
  const auto* lit = dynamic_cast<const ThvSqlFacLit*>(value->Terms[0]->Factors[0].get());
  return lit && !lit->Minus && dynamic_cast<const ThvSqlNullLiteral*>(lit->Literal.get());
}

std::string PositionText(const TTextPosition& at) {
  return std::to_string(at.Line) + " pos " + std::to_string(at.Column);
}

}  // namespace

// ---- entry points ----

bool ThvSQLParser::Parse() {
  // Clears the decisions, the memo and the furthest failure, so nothing from an earlier call
  // affects this one.
  BeginPass(false);
  try {
    // The null block is what makes the rules below receive null slots, so this pass moves through
    // the tokens and records choices without creating a node.
    return StatementText(nullptr);
  } catch (const Exception&) {
    // Nesting beyond the backtracking limit, or a token index beyond the list: reported as a
    // syntax error at the furthest position reached.
    return false;
  }
}

// Has to follow a Parse that returned true, because the rules read their decisions from that pass.
// Unlike Parse it does not catch exceptions: an error found while the tree is made, such as a
// comparison with NULL, leaves here as EhvSqlError.
std::unique_ptr<ThvSqlBlock> ThvSQLParser::Build() {
  BeginPass(true);
  // Parameters are numbered from 0 in the order the building pass meets them, which is their order
  // in the text. The recognising pass does not touch the counter, since backtracking may make it
  // read the same placeholder several times.
  paramCount_ = 0;
  auto block = std::make_unique<ThvSqlBlock>();
  StatementText(block.get());
  block->ParamCount = paramCount_;
  // The rules fill fields without setting parent links. One walk over the finished tree sets them,
  // so nothing may ask a node for its parent or its enclosing SELECT before this point.
  block->AdoptChildren();
  return block;
}

std::string ThvSQLParser::SyntaxErrorMessage() const {
  // FurthestIndex is -1 when no match has failed, which is read as token 0; an index past the end
  // of the list gives a default position. The furthest failure is reported because the place where
  // the outermost rule gave up is, after backtracking, often the start of the statement.
  const int at = FurthestIndex() < 0 ? 0 : FurthestIndex();
  const TTextPosition position = at < tokens_.Count() ? tokens_.Start(at) : TTextPosition{};
  return "Syntax error at line " + std::to_string(position.Line) + " pos " + std::to_string(position.Column) + ": " +
         ExpectedText() + " expected";
}

// operatorToken is the index of the comparison operator, so the message points at the operator and
// not at the NULL behind it.
void ThvSQLParser::NullComparison(int operatorToken) const {
  const TTextPosition at = tokens_.Start(operatorToken);
  throw EhvSqlError("Comparing against literal NULL is not allowed ( at line " + std::to_string(at.Line) + ", pos " +
                    std::to_string(at.Column) + "). Use an IS NULL test instead");
}

// The token list belongs to the caller and is filled here. The parser holds a reference to it and
// reads names and values from it during the building pass, so it must stay unchanged until Build
// returns.
std::unique_ptr<ThvSqlBlock> ParseStatementText(std::u16string_view text, TTokenList& tokens,
                                                bool allowNullComparison) {
  if (!ThvSQLTokenizer::Tokenize(text, tokens)) {
    // The last token in the list marks the place: the error is reported at its end, or at 1 pos 1
    // when the list is empty.
    const std::string at = tokens.Count() > 0 ? PositionText(tokens.End(tokens.Count() - 1)) : "1 pos 1";
    throw EhvSqlError("Invalid token: error at line " + at);
  }
  ThvSQLParser parser(tokens);
  parser.AllowNullComparison = allowNullComparison;
  if (!parser.Parse()) throw EhvSqlError(parser.SyntaxErrorMessage());
  return parser.Build();
}

// ---- names and tokens ----

bool ThvSQLParser::Name(std::u16string* out) {
  // A keyword that IsNonReservedKeyword accepts can serve as a name too. A rule that begins with a
  // name therefore also accepts such words, which is why the order of alternatives matters
  // wherever a name competes with a keyword.
  const int kind = CurrentKind();
  if (kind == tkIdentifier || kind == tkQuotedName || kind == tkQuotedTempName || IsNonReservedKeyword(kind)) {
    // The text is taken before Match, which moves Pos to the next token.
    if (out) *out = tokens_.Text(Pos());
    return Match(kind);
  }
  // One failed name is reported as three expected kinds. Non-reserved keywords do not appear in
  // the message, although they would have been accepted.
  Expect(tkIdentifier);
  Expect(tkQuotedName);
  Expect(tkQuotedTempName);
  return false;
}

bool ThvSQLParser::QName(std::u16string* qualifier, std::u16string* name) {
  // For a.b the first part goes to qualifier and the second to name; for a alone the part goes to
  // name and the qualifier is left as it was. Whether anything is stored depends on name: with a
  // null name both parts are matched and dropped.
  return Seq([&] {
    std::u16string first, second;
    bool two = false;
    if (!Name(name ? &first : nullptr)) return false;
    // The parts are held in locals because the first one is known to be a qualifier only after
    // this step. A dot without a name behind it is given back, since Opt returns to where it
    // started, and the caller then meets the dot.
    Opt([&] {
      if (!Match(tkDot) || !Name(name ? &second : nullptr)) return false;
      two = true;
      return true;
    });
    if (name) {
      if (two) {
        if (qualifier) *qualifier = first;
        *name = second;
      } else {
        *name = first;
      }
    }
    return true;
  });
}

bool ThvSQLParser::NameList(TSqlNames* out) {
  return Seq([&] {
    auto item = [&] {
      std::u16string name;
      if (!Name(out ? &name : nullptr)) return false;
      if (out) out->push_back(name);
      return true;
    };
    if (!Match(tkLeftParen) || !item()) return false;
    // The comma and the name behind it form one Seq, so a trailing comma is given back and the
    // closing parenthesis then fails on it: (a, b,) is refused. An empty pair of parentheses is
    // refused too, because the first name is required.
    Many([&] { return Seq([&] { return Match(tkComma) && item(); }); });
    return Match(tkRightParen);
  });
}

bool ThvSQLParser::Alias(std::u16string* out) {
  return Seq([&] {
    // With AS left out, a bare name behind an expression or a table counts as its alias. A
    // non-reserved keyword in that place is therefore taken as the alias before the calling rule
    // can test for it as a keyword.
    Opt([&] { return Match(kwAS); });
    return Name(out);
  });
}

bool ThvSQLParser::String(std::u16string* out) {
  // The kind is tested first because the value has to be read before Match moves on; StringValue
  // is thus asked for a string token and no other.
  if (out && CurrentKind() == tkStringLiteral) *out = tokens_.StringValue(Pos());
  return Match(tkStringLiteral);
}

bool ThvSQLParser::Integer(int64_t* out) {
  // Match moves on, so the index of the token is kept for reading its value. The number is
  // converted when there is somewhere to put it, that is while building.
  const int at = Pos();
  if (!Match(tkIntegerLiteral)) return false;
  if (out) *out = tokens_.IntegerValue(at);
  return true;
}

bool ThvSQLParser::Sign(int* out) {
  // Yields 1 for plus and -1 for minus. It fails when neither is present, so a caller for whom the
  // sign is optional wraps it in Opt.
  return Choice(2, [&](int i) {
    if (!Match(i == 0 ? tkPlus : tkMinus)) return false;
    if (out) *out = i == 0 ? 1 : -1;
    return true;
  });
}

// ---- the statement text ----

bool ThvSQLParser::StatementText(ThvSqlBlock* block) {
  // Directives come first, then statements separated by semicolons. The statement in each place is
  // optional, so an empty text or a row of semicolons gives a block without statements. The
  // closing tkEof turns leftover tokens into an error instead of ignoring them.
  return Seq([&] {
    Many([&] { return Directive(block); });
    Opt([&] { return SwitchedStatement(block); });
    Many([&] {
      return Seq([&] {
        if (!Match(tkSemicolon)) return false;
        Opt([&] { return SwitchedStatement(block); });
        return true;
      });
    });
    Opt([&] { return Match(tkSemicolon); });
    return Match(tkEof);
  });
}

bool ThvSQLParser::Directive(ThvSqlBlock* block) {
  // Many calls this rule once per directive, so directives may be mixed and repeated. A later sign
  // or timeout replaces the earlier one, while each kwHashOPT adds an entry of its own to Options.
  return Choice(4, [&](int i) {
    return Seq([&] {
      int sign = 0;
      switch (i) {
        case 0:
          if (!Match(kwHashL) || !Sign(&sign)) return false;
          if (block) block->QueryLog = sign;
          return true;
        case 1:
          return Match(kwHashT) && Integer(AT(block, Timeout));
        case 2: {
          // The entry is added before its words are matched. That leaves no stray entries, because
          // block is set in the building pass alone, where the recorded alternative runs and is
          // known to fit. Many rules below set fields ahead of their match for the same reason.
          ThvSqlCustomSwitch* option = AddNode(AT(block, Options));
          if (!Match(kwHashOPT) || !Match(tkColonColon) || !Name(AT(option, Owner)) || !Match(tkColonColon) ||
              !Name(AT(option, Name)))
            return false;
          // HasValue keeps an option written with an empty string apart from one written without a
          // value.
          Opt([&] {
            if (!Match(tkEqual) || !String(AT(option, Value))) return false;
            if (option) option->HasValue = true;
            return true;
          });
          return true;
        }
        default:
          if (!Match(kwHashV) || !Sign(&sign)) return false;
          if (block) block->Verbose = sign;
          return true;
      }
    });
  });
}

bool ThvSQLParser::SwitchedStatement(ThvSqlBlock* block) {
  return Seq([&] {
    struct TSwitch {
      int Which;
      int Sign;
    };
    // The switches stand before their statement, when its node does not exist yet, so they are
    // collected here and applied once the statement is built. When one switch is written twice,
    // the later sign wins because the loop below runs in textual order.
    std::vector<TSwitch> switches;
    Many([&] {
      return Seq([&] {
        int which = 0, sign = 0;
        // Each alternative that is tried stores its own number in which, so after a successful
        // Choice it holds the one that matched.
        if (!Choice(3, [&](int k) {
              which = k;
              return Match(k == 0 ? kwHashB : k == 1 ? kwHashI : kwHashS);
            }))
          return false;
        if (!Sign(&sign)) return false;
        if (block) switches.push_back({which, sign});
        return true;
      });
    });
    std::unique_ptr<ThvSqlRootNode> statement;
    if (!Statement(block ? &statement : nullptr)) return false;
    // A statement can be recognised without leaving a node, as CREATE ASSEMBLY does; it then adds
    // nothing to the block.
    if (block && statement) {
      for (const TSwitch& s : switches) {
        bool& flag = s.Which == 0 ? statement->BlobCopySwitch
                     : s.Which == 1 ? statement->OptimizeSwitch
                                    : statement->SimplifySwitch;
        flag = s.Sign > 0;
      }
      // Has to come after the loop, since it copies this statement's switches to the statements
      // nested in it, whether they were written or kept their initial value.
      statement->PropagateSwitches();
      block->Statements.push_back(std::move(statement));
    }
    return true;
  });
}

bool ThvSQLParser::Statement(Slot<ThvSqlRootNode> out) {
  return Memo(rlStatement, [&] {
    // Order matters where alternatives share a beginning. RoutineCall accepts any name in front of
    // its parentheses and so stands behind the statements that open with a keyword of their own;
    // the plain SET is tried before SET PASSWORDS and gives way when no equal sign follows. The
    // cases 0 to 24 and the default make the 26 passed to Choice; a smaller count would leave the
    // last ones unreachable.
    return Choice(26, [&](int i) -> bool {
      switch (i) {
        case 0: return Insert(out);
        case 1: return Update(out);
        case 2: return Delete(out);
        case 3: return LogMessage(out);
        case 4: return Create(out);
        case 5: return Drop(out);
        case 6: return AlterTable(out);
        case 7: return AssertTable(out);
        case 8: {
          // The query rule fills a slot of its own class, and the caller's slot of the base class
          // cannot be passed for it. The node is therefore built in a local slot and moved over.
          std::unique_ptr<ThvSqlTableExp> query;
          if (!QueryExpression(out ? &query : nullptr)) return false;
          if (out) *out = std::move(query);
          return true;
        }
        case 9: return Return(out);
        case 10: return Declare(out);
        case 11: return Set(out);
        case 12:
          Make<ThvSqlBreakStatement>(out);
          return Match(kwLEAVE);
        case 13:
          Make<ThvSqlContinueStatement>(out);
          return Match(kwITERATE);
        case 14: return If(out);
        case 15: return While(out);
        case 16: return Repeat(out);
        case 17: return Call(out);
        case 18: return RoutineCall(out);
        case 19: return StartTransaction(out);
        case 20:
        case 21:
          // COMMIT and ROLLBACK share one body and are told apart by i. WORK is accepted and
          // leaves no trace in the tree.
          return Seq([&] {
            if (i == 20)
              Make<ThvSqlCommitTransaction>(out);
            else
              Make<ThvSqlRollbackTransaction>(out);
            if (!Match(i == 20 ? kwCOMMIT : kwROLLBACK)) return false;
            Opt([&] { return Match(kwWORK); });
            return true;
          });
        case 22: return Try(out);
        case 23:
          return Seq([&] {
            auto* node = Make<ThvSqlTHROW>(out);
            return Match(kwSIGNAL) && Value(AT(node, Value));
          });
        case 24: return SetPasswords(out);
        default: return Compound(out);
      }
    });
  });
}

bool ThvSQLParser::Compound(Slot<ThvSqlRootNode> out) {
  return Memo(rlCompound, [&] {
    return Seq([&] {
      auto* node = Make<ThvSqlStatementBlock>(out);
      if (!Match(kwBEGIN)) return false;
      // Atomic becomes 1 for ATOMIC and 2 for NOT ATOMIC, and keeps its initial value when neither
      // is written. A NOT that is not followed by ATOMIC is given back.
      Opt([&] {
        return Seq([&] {
          bool negated = false;
          Opt([&] { return negated = Match(kwNOT); });
          if (!Match(kwATOMIC)) return false;
          if (node) node->Atomic = negated ? 2 : 1;
          return true;
        });
      });
      return StatementList(AT(node, Statements)) && Match(kwEND);
    });
  });
}

bool ThvSQLParser::StatementInto(ThvSqlStatementList* list) {
  // The statement goes into a local slot first, so one that leaves no node does not put an empty
  // entry into the list.
  std::unique_ptr<ThvSqlRootNode> statement;
  if (!Statement(list ? &statement : nullptr)) return false;
  if (list && statement) list->push_back(std::move(statement));
  return true;
}

bool ThvSQLParser::StatementList(ThvSqlStatementList* list) {
  return Memo(rlStatementList, [&] {
    return Seq([&] {
      if (!StatementInto(list)) return false;
      // The last statement needs its semicolon too. For a; b; END the loop takes the semicolon and
      // b, then takes the next semicolon, finds no statement at END and gives that semicolon back
      // for the match behind the loop. Without this retreat the final semicolon would be lost.
      Many([&] { return Seq([&] { return Match(tkSemicolon) && StatementInto(list); }); });
      return Match(tkSemicolon);
    });
  });
}

// ---- queries ----

bool ThvSQLParser::QueryExpression(Slot<ThvSqlTableExp> out) {
  return Memo(rlQueryExpression, [&] {
    return Seq([&] {
      auto* node = Make<ThvSqlTableExp>(out);
      if (!QueryHead(node)) return false;
      // UNION and EXCEPT have equal rank and form a flat list behind the first operand: a UNION b
      // EXCEPT c gives the head a and the entries b and c in Unions. INTERSECT binds tighter
      // because it is read one level down, in QueryTerm.
      Many([&] {
        return Seq([&] {
          auto* term = AddNode(AT(node, Unions));
          if (!Choice(2, [&](int i) {
                if (!Match(i == 0 ? kwUNION : kwEXCEPT)) return false;
                if (term) term->Except = i == 1;
                return true;
              }))
            return false;
          // ALL sets the flag and DISTINCT clears it; with neither word it keeps its initial
          // value.
          Opt([&] {
            return Choice(2, [&](int i) {
              if (!Match(i == 0 ? kwALL : kwDISTINCT)) return false;
              if (term) term->All = i == 0;
              return true;
            });
          });
          return QueryTerm(AT(term, Term));
        });
      });
      return true;
    });
  });
}

bool ThvSQLParser::QueryHead(ThvSqlTableExp* node) {
  // A join is tried first because it, too, can begin with a parenthesis. (SELECT a FROM t) has no
  // JOIN behind it, so the join fails and QueryTerm takes it. (SELECT a FROM t UNION SELECT b FROM
  // t) fails in both, as QueryTerm stops at UNION, and is read as Nested. The inner query is met
  // several times at the same token, which the memo keeps cheap.
  return Choice(3, [&](int i) {
    if (i == 0) return JoinedTable(AT(node, Join));
    if (i == 1) return QueryTerm(AT(node, Term));
    return Seq([&] {
      if (!Match(tkLeftParen) || !QueryExpression(AT(node, Nested)) || !Match(tkRightParen)) return false;
      Opt([&] { return Alias(AT(node, Alias)); });
      return true;
    });
  });
}

bool ThvSQLParser::QueryTerm(Slot<ThvSqlNonJoinTableExp> out) {
  return Memo(rlQueryTerm, [&] {
    return Seq([&] {
      auto* node = Make<ThvSqlNonJoinTableExp>(out);
      if (!QueryPrimary(AddSlot(AT(node, Primaries)))) return false;
      Many([&] {
        return Seq([&] {
          // all starts as false and becomes true for ALL, so DISTINCT and a missing word mean the
          // same here.
          bool all = false;
          if (!Match(kwINTERSECT)) return false;
          Opt([&] {
            return Choice(2, [&](int i) {
              all = i == 0;
              return Match(i == 0 ? kwALL : kwDISTINCT);
            });
          });
          auto* slot = AddSlot(AT(node, Primaries));
          if (!QueryPrimary(slot)) return false;
          // The ALL of an INTERSECT is stored on the operand to its right, and the first primary
          // keeps its initial value. The flag can be set only after QueryPrimary has put a node
          // into the slot.
          if (slot) (*slot)->IntersectAll = all;
          return true;
        });
      });
      return true;
    });
  });
}

bool ThvSQLParser::QueryPrimary(Slot<ThvSqlNonJoinTablePrimary> out) {
  return Memo(rlQueryPrimary, [&] {
    return Seq([&] {
      auto* node = Make<ThvSqlNonJoinTablePrimary>(out);
      return Choice(3, [&](int i) {
        if (i == 0) return Select(AT(node, Select));
        if (i == 1) return Seq([&] { return Match(tkLeftParen) && QueryTerm(AT(node, Term)) && Match(tkRightParen); });
        // Reads TABLE(name(args)). Two closing parentheses are needed: RoutineArgs takes the one
        // that ends the arguments, and the last match takes the one that ends TABLE.
        return Seq([&] {
          if (node) node->IsRoutine = true;
          return Match(kwTABLE) && Match(tkLeftParen) && Name(AT(node, RoutineName)) &&
                 RoutineArgs(AT(node, RoutineArgs)) && Match(tkRightParen);
        });
      });
    });
  });
}

bool ThvSQLParser::RoutineArgs(ThvSqlValues* out) {
  return Memo(rlRoutineArgs, [&] {
    return Seq([&] {
      if (!Match(tkLeftParen)) return false;
      // The parentheses are required but may be empty, so f() succeeds and adds no value. When the
      // first value does not fit, Opt goes back to just behind the opening parenthesis and the
      // rule fails on the closing one.
      Opt([&] {
        return Seq([&] {
          if (!Value(AddSlot(out))) return false;
          Many([&] { return Seq([&] { return Match(tkComma) && Value(AddSlot(out)); }); });
          return true;
        });
      });
      return Match(tkRightParen);
    });
  });
}

bool ThvSQLParser::Select(Slot<ThvSqlSELECT> out) {
  return Memo(rlSelect, [&] {
    return Seq([&] {
      auto* node = Make<ThvSqlSELECT>(out);
      if (!Match(kwSELECT)) return false;
      Opt([&] {
        return Choice(2, [&](int i) {
          if (!Match(i == 0 ? kwALL : kwDISTINCT)) return false;
          if (node) node->Distinct = i == 1;
          return true;
        });
      });
      // TOP 10 sets Top to 10; TOP 10 PERCENT, 5 also sets TopPercent and puts 5 into TopStart.
      // The two Has flags record that a number was written, which the number alone would not show.
      Opt([&] {
        return Seq([&] {
          if (!Match(kwTOP) || !Integer(AT(node, Top))) return false;
          if (node) node->HasTop = true;
          Opt([&] {
            if (!Match(kwPERCENT)) return false;
            if (node) node->TopPercent = true;
            return true;
          });
          Opt([&] {
            if (!Match(tkComma) || !Integer(AT(node, TopStart))) return false;
            if (node) node->HasTopStart = true;
            return true;
          });
          return true;
        });
      });
      if (!Selection(AddSlot(AT(node, Selections)))) return false;
      Many([&] { return Seq([&] { return Match(tkComma) && Selection(AddSlot(AT(node, Selections))); }); });
      Opt([&] { return Match(kwINTO) && QName(AT(node, IntoDatabase), AT(node, IntoTable)); });
      // FROM is required, so a SELECT without a table is a syntax error.
      if (!Match(kwFROM) || !FromItem(AddSlot(AT(node, From)))) return false;
      Many([&] { return Seq([&] { return Match(tkComma) && FromItem(AddSlot(AT(node, From))); }); });
      // A broken condition does not fail the rule at once: Opt goes back to the WHERE, and the
      // SELECT ends in front of it. The error message still points into the condition, because
      // Expect keeps the furthest token at which a match failed.
      Opt([&] { return Match(kwWHERE) && Condition(AT(node, Where)); });
      Opt([&] {
        return Seq([&] {
          if (!Match(kwGROUP) || !Match(kwBY) || !GroupItem(AddSlot(AT(node, GroupBy)))) return false;
          Many([&] { return Seq([&] { return Match(tkComma) && GroupItem(AddSlot(AT(node, GroupBy))); }); });
          return true;
        });
      });
      Opt([&] { return Match(kwHAVING) && Condition(AT(node, Having)); });
      Opt([&] {
        return Seq([&] {
          if (!Match(kwORDER) || !Match(kwBY) || !OrderItem(AddSlot(AT(node, OrderBy)))) return false;
          Many([&] { return Seq([&] { return Match(tkComma) && OrderItem(AddSlot(AT(node, OrderBy))); }); });
          return true;
        });
      });
      return true;
    });
  });
}

bool ThvSQLParser::Selection(Slot<ThvSqlSelection> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlSelection>(out);
    // An item is read as a condition and not as a plain value, so a comparison such as a > b can
    // be selected. Star marks a lone star; t.* is read through Condition and ends up in the column
    // rule of Primary.
    return Choice(2, [&](int i) {
      if (i == 0) {
        if (node) node->Star = true;
        return Match(tkStar);
      }
      return Seq([&] {
        if (!Condition(AT(node, Expression))) return false;
        Opt([&] { return Alias(AT(node, Alias)); });
        return true;
      });
    });
  });
}

bool ThvSQLParser::FromItem(Slot<ThvSqlTableRef> out) {
  return Memo(rlFromItem, [&] {
    return Seq([&] {
      ThvSqlTableRef* item = nullptr;
      // The join has to come first: a JOIN b begins with a table name, and the plain name would
      // win and leave JOIN b unread. An item reaches its join through an extra ThvSqlTableExp in
      // Nested, just as it reaches a query in parentheses.
      if (!Choice(3, [&](int i) {
            if (i == 0) {
              item = Make<ThvSqlTableRef>(out);
              auto* nested = item ? Make<ThvSqlTableExp>(&item->Nested) : nullptr;
              return JoinedTable(AT(nested, Join));
            }
            if (i == 1) {
              item = Make<ThvSqlTableRef>(out);
              return Seq([&] {
                if (!Match(tkLeftParen) || !QueryExpression(AT(item, Nested)) || !Match(tkRightParen)) return false;
                Opt([&] { return Alias(AT(item, Alias)); });
                return true;
              });
            }
            if (!TableNameRef(out)) return false;
            // TableNameRef makes the node itself, so item is fetched from the slot afterwards. The
            // column names below need it in each of the three cases.
            item = out ? out->get() : nullptr;
            return true;
          }))
        return false;
      // The names come behind the alias that the chosen form has read already, as in t x (a, b).
      Opt([&] { return NameList(AT(item, ColumnNames)); });
      return true;
    });
  });
}

bool ThvSQLParser::JoinedTable(Slot<ThvSqlJoinTableExp> out) {
  return Memo(rlJoinedTable, [&] {
    return Seq([&] {
      // left and join carry the tree built so far from one round of the loop to the next. While
      // recognising both stay empty and no node is moved.
      std::unique_ptr<ThvSqlTableRef> left;
      std::unique_ptr<ThvSqlJoinTableExp> join;
      if (!TableRef(out ? &left : nullptr) || !Join(out ? &join : nullptr, &left)) return false;
      // Each further join nests the tree one level deeper, so it counts against the backtracking
      // limit: a chain of joins cannot build a tree too deep to walk.
      int extra = 0;
      Many([&] {
        // Joins associate to the left. For a JOIN b JOIN c the finished join of a and b is wrapped
        // in a table reference and becomes the left side of the join with c, which is then the top
        // of the tree. Doing this before Join is called works because the building pass enters the
        // body only for a join that was recognised.
        if (out) {
          auto ref = std::make_unique<ThvSqlTableRef>();
          ref->Nested = std::make_unique<ThvSqlTableExp>();
          ref->Nested->Join = std::move(join);
          left = std::move(ref);
        }
        if (!Join(out ? &join : nullptr, &left)) return false;
        Push();
        ++extra;
        return true;
      });
      // The levels stay raised while further joins are read and are released together here. A
      // missing Pop would leave the depth too high for the rest of the pass.
      for (; extra > 0; --extra) Pop();
      // An alias gets this far when the last table reference has not taken it. In a JOIN b x the x
      // belongs to b; in a JOIN b ON a.i = b.i x it follows the condition and names the outermost
      // join.
      Opt([&] { return Alias(join ? &join->Alias : nullptr); });
      if (out) *out = std::move(join);
      return true;
    });
  });
}

bool ThvSQLParser::Join(Slot<ThvSqlJoinTableExp> out, std::unique_ptr<ThvSqlTableRef>* left) {
  return Seq([&] {
    auto* node = Make<ThvSqlJoinTableExp>(out);
    // Takes the left operand over from JoinedTable, whose variable is empty afterwards and is
    // refilled before the next join.
    if (node) node->Left = std::move(*left);
    return Choice(2, [&](int i) {
      if (i == 0) {
        if (node) node->Kind = jkCross;
        return Seq([&] { return Match(kwCROSS) && Match(kwJOIN) && TableRef(AT(node, Right)); });
      }
      return Seq([&] {
        Opt([&] {
          if (!Match(kwNATURAL)) return false;
          if (node) node->Natural = true;
          return true;
        });
        Opt([&] {
          return Choice(4, [&](int k) {
            // Kind follows from the position in kKinds, so the jk constants from jkInner on must
            // keep the order INNER, LEFT, RIGHT, FULL. OUTER is accepted behind the last three.
            // When none of the words is written, Kind keeps its initial value.
            if (node) node->Kind = jkInner + k;
            static constexpr int kKinds[] = {kwINNER, kwLEFT, kwRIGHT, kwFULL};
            if (!Match(kKinds[k])) return false;
            if (k > 0) Opt([&] { return Match(kwOUTER); });
            return true;
          });
        });
        if (!Match(kwJOIN) || !TableRef(AT(node, Right))) return false;
        // ON and USING exclude each other and may both be missing. HasUsing records the second
        // form.
        Opt([&] {
          return Choice(2, [&](int k) {
            if (k == 0) return Seq([&] { return Match(kwON) && Condition(AT(node, On)); });
            return Seq([&] {
              if (node) node->HasUsing = true;
              if (!Match(kwUSING) || !Match(tkLeftParen)) return false;
              auto item = [&] {
                auto* usingItem = AddNode(AT(node, Using));
                return Name(AT(usingItem, Name));
              };
              if (!item()) return false;
              Many([&] { return Seq([&] { return Match(tkComma) && item(); }); });
              return Match(tkRightParen);
            });
          });
        });
        return true;
      });
    });
  });
}

bool ThvSQLParser::TableRef(Slot<ThvSqlTableRef> out) {
  return Memo(rlTableRef, [&] {
    // There is no alternative for a join here. JoinedTable starts by calling this rule, so calling
    // it back at the same token would recurse without end; a join as an operand has to stand in
    // parentheses, where QueryExpression reads it.
    return Choice(2, [&](int i) {
      if (i == 0) return TableNameRef(out);
      return Seq([&] {
        auto* node = Make<ThvSqlTableRef>(out);
        if (!Match(tkLeftParen) || !QueryExpression(AT(node, Nested)) || !Match(tkRightParen)) return false;
        Opt([&] { return Alias(AT(node, Alias)); });
        return true;
      });
    });
  });
}

bool ThvSQLParser::TableNameRef(Slot<ThvSqlTableRef> out) {
  return Memo(rlTableNameRef, [&] {
    return Seq([&] {
      auto* node = Make<ThvSqlTableRef>(out);
      // A routine used as a table needs an alias, while a named table may go without one. For a
      // routine, TableName holds the name of the routine, and IsRoutine tells the two uses apart.
      return Choice(2, [&](int i) {
        if (i == 0) {
          return Seq([&] {
            if (!QName(AT(node, DatabaseName), AT(node, TableName))) return false;
            Opt([&] { return Alias(AT(node, Alias)); });
            return true;
          });
        }
        return Seq([&] {
          if (node) node->IsRoutine = true;
          return Match(kwTABLE) && Match(tkLeftParen) && Name(AT(node, TableName)) &&
                 RoutineArgs(AT(node, RoutineArgs)) && Match(tkRightParen) && Alias(AT(node, Alias));
        });
      });
    });
  });
}

bool ThvSQLParser::GroupItem(Slot<ThvSqlGroupColumn> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlGroupColumn>(out);
    // The grouping column is a name with an optional qualifier; a position number, which ORDER BY
    // allows, is refused here.
    if (!QName(AT(node, Qualifier), AT(node, Name))) return false;
    Opt([&] { return Collation(AT(node, Collation)); });
    return true;
  });
}

bool ThvSQLParser::OrderTail(bool* ignoreCase, bool* descending, int* nulls) {
  // Each part of the tail is optional, so the rule succeeds even when it reads nothing. ORDER BY
  // items and index columns share it and pass the addresses of their own fields. IGNORE and CASE
  // are read as a pair, so an IGNORE with another word behind it is given back.
  Many([&] {
    return Seq([&] {
      if (!Match(kwIGNORE) || !Match(kwCASE)) return false;
      if (ignoreCase) *ignoreCase = true;
      return true;
    });
  });
  Opt([&] {
    return Choice(2, [&](int i) {
      if (descending) *descending = i == 1;
      return Match(i == 0 ? kwASC : kwDESC);
    });
  });
  Opt([&] {
    // NULLS FIRST, NULLS LAST and NULLS ONLY map to nlFirst plus 0, 1 and 2, so these constants
    // must be consecutive and in that order. NO NULLS gives nlNone.
    return Choice(2, [&](int i) {
      if (i == 1) {
        if (nulls) *nulls = nlNone;
        return Seq([&] { return Match(kwNO) && Match(kwNULLS); });
      }
      return Seq([&] {
        if (!Match(kwNULLS)) return false;
        return Choice(3, [&](int k) {
          if (nulls) *nulls = nlFirst + k;
          return Match(k == 0 ? kwFIRST : k == 1 ? kwLAST : kwONLY);
        });
      });
    });
  });
  return true;
}

bool ThvSQLParser::OrderItem(Slot<ThvSqlOrderItem> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlOrderItem>(out);
    auto* column = node ? Make<ThvSqlOrderColumn>(&node->Column) : nullptr;
    // An item is a column or the number of a position, as in ORDER BY 2. IsPosition tells which of
    // the two sets of fields was filled.
    if (!Choice(2, [&](int i) {
          if (i == 0) return QName(AT(column, Qualifier), AT(column, Name));
          if (column) column->IsPosition = true;
          return Integer(AT(column, Position));
        }))
      return false;
    // Collation and OrderTail both have clauses that begin with IGNORE. For COLLATE 'x' IGNORE
    // CASE the collation reads IGNORE, finds none of its own four words and gives it back, so
    // OrderTail can still read the pair.
    Opt([&] { return Collation(AT(node, Collation)); });
    return OrderTail(AT(node, IgnoreCase), AT(node, Descending), AT(node, Nulls));
  });
}

bool ThvSQLParser::CollationTail(ThvSqlCollation* node) {
  // The options may come in any order, one IGNORE for each, and every one sets a flag of its own.
  // The loop ends at the first IGNORE without a known option behind it. USE STRING SORT can follow
  // once, after the loop.
  Many([&] {
    return Seq([&] {
      if (!Match(kwIGNORE)) return false;
      return Choice(4, [&](int i) {
        switch (i) {
          case 0:
            if (node) node->IgnoreKanaType = true;
            return Seq([&] { return Match(kwKANA) && Match(kwTYPE); });
          case 1:
            if (node) node->IgnoreNonSpace = true;
            return Match(kwNONSPACE);
          case 2:
            if (node) node->IgnoreSymbols = true;
            return Match(kwSYMBOLS);
          default:
            if (node) node->IgnoreWidth = true;
            return Match(kwWIDTH);
        }
      });
    });
  });
  Opt([&] {
    if (!Match(kwUSE) || !Match(kwSTRING) || !Match(kwSORT)) return false;
    if (node) node->StringSort = true;
    return true;
  });
  return true;
}

bool ThvSQLParser::Collation(Slot<ThvSqlCollation> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlCollation>(out);
    // COLLATE takes a name and LOCALE a number; IsLocale tells which of Name and Locale was
    // filled.
    if (!Choice(2, [&](int i) {
          if (i == 0) return Match(kwCOLLATE) && String(AT(node, Name));
          if (node) node->IsLocale = true;
          return Match(kwLOCALE) && Integer(AT(node, Locale));
        }))
      return false;
    return CollationTail(node);
  });
}

// ---- conditions and values ----

bool ThvSQLParser::Condition(Slot<ThvSqlCondExp> out) {
  return Memo(rlCondition, [&] {
    // Terms are joined by OR, and each term is a list of factors joined by AND, so AND binds
    // tighter: a OR b AND c gives one term with a and one with b and c. A single predicate passes
    // through the same levels, with one entry in each list.
    return Seq([&] {
      auto* node = Make<ThvSqlCondExp>(out);
      if (!AndCondition(AddSlot(AT(node, Terms)))) return false;
      Many([&] { return Seq([&] { return Match(kwOR) && AndCondition(AddSlot(AT(node, Terms))); }); });
      return true;
    });
  });
}

bool ThvSQLParser::AndCondition(Slot<ThvSqlCondTerm> out) {
  return Memo(rlAndCondition, [&] {
    return Seq([&] {
      auto* node = Make<ThvSqlCondTerm>(out);
      auto factor = [&] {
        return Seq([&] {
          auto* f = AddNode(AT(node, Factors));
          // NOT belongs to one predicate: in NOT a AND b just a is negated.
          Opt([&] {
            if (!Match(kwNOT)) return false;
            if (f) f->Not = true;
            return true;
          });
          return Predicate(AT(f, Predicate));
        });
      };
      if (!factor()) return false;
      Many([&] { return Seq([&] { return Match(kwAND) && factor(); }); });
      return true;
    });
  });
}

bool ThvSQLParser::Predicate(Slot<ThvSqlPredicate> out) {
  return Memo(rlPredicate, [&] {
    // The forms with a keyword of their own are tried before the general one. When such a word
    // turns out not to begin its form, the general alternative still gets its chance at the same
    // token.
    return Choice(4, [&](int i) -> bool {
      switch (i) {
        case 0:
          return Seq([&] {
            auto* node = Make<ThvSqlCPExists>(out);
            return Match(kwEXISTS) && Match(tkLeftParen) && Select(AT(node, Select)) && Match(tkRightParen);
          });
        case 1:
          return Seq([&] {
            auto* node = Make<ThvSqlCPUnique>(out);
            return Match(kwUNIQUE) && Match(tkLeftParen) && QueryExpression(AT(node, Query)) && Match(tkRightParen);
          });
        case 2:
          return Seq([&] {
            auto* node = Make<ThvSqlCPContains>(out);
            if (!Match(kwCONTAINS) || !Match(tkLeftParen) || !Name(AT(node, Column)) || !Match(tkComma)) return false;
            Opt([&] {
              return Seq([&] {
                if (!TextTerm(AddSlot(AT(node, Terms)))) return false;
                Many([&] { return Seq([&] { return Match(kwOR) && TextTerm(AddSlot(AT(node, Terms))); }); });
                return true;
              });
            });
            return Match(tkRightParen);
          });
        default:
          return Seq([&] {
            // The left value is read once, before it is known which predicate it belongs to. A
            // tail moves it into its own node; without a tail it is wrapped in a ThvSqlCPSimple
            // that has a left side alone. This is how a plain value passes as a condition, for
            // example in a select list or behind SET x =.
            std::unique_ptr<ThvSqlSimpleExpression> value;
            std::unique_ptr<ThvSqlPredicate> tail;
            if (!Value(out ? &value : nullptr)) return false;
            Opt([&] { return PredicateTail(out ? &tail : nullptr, &value); });
            if (out) {
              if (tail) {
                *out = std::move(tail);
              } else {
                auto* simple = Make<ThvSqlCPSimple>(out);
                simple->Left = std::move(value);
              }
            }
            return true;
          });
      }
    });
  });
}

bool ThvSQLParser::TextTerm(Slot<ThvSqlFullTextSearchTerm> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlFullTextSearchTerm>(out);
    // AND is read here and OR in Predicate, so AND binds tighter inside CONTAINS, as it does in
    // ordinary conditions. The operands are values, not predicates.
    auto factor = [&] {
      return Seq([&] {
        auto* f = AddNode(AT(node, Factors));
        Opt([&] {
          if (!Match(kwNOT)) return false;
          if (f) f->Not = true;
          return true;
        });
        return Value(AT(f, Value));
      });
    };
    if (!factor()) return false;
    Many([&] { return Seq([&] { return Match(kwAND) && factor(); }); });
    return true;
  });
}

bool ThvSQLParser::PredicateTail(Slot<ThvSqlPredicate> out, std::unique_ptr<ThvSqlSimpleExpression>* left) {
  // Reads an optional NOT. For x NOT IN (1) the alternatives for BETWEEN and LIKE read the NOT as
  // well, fail on the next word and go back, so the alternative for IN meets the NOT again.
  auto negation = [&](bool* flag) {
    Opt([&] {
      if (!Match(kwNOT)) return false;
      if (flag) *flag = true;
      return true;
    });
  };
  return Choice(6, [&](int i) -> bool {
    switch (i) {
      case 0:
        return Seq([&] {
          auto* node = Make<ThvSqlCPSimple>(out);
          // The left value is moved out of the caller's variable. That happens once, because the
          // building pass runs a single alternative; while recognising, node is null and left is
          // not touched.
          if (node) node->Left = std::move(*left);
          const int operatorToken = Pos();
          // The position in this table gives Op: tkLess stands at index 2 and becomes cmEqual + 2.
          // Table and cm constants must keep the same order, and the count passed to Choice must
          // match the eight entries.
          static constexpr int kOperators[] = {tkEqual, tkLessEqual, tkLess, tkGreater,
                                               tkGreaterEqual, tkNotEqual, tkPercent, tkPercentPercent};
          if (!Choice(8, [&](int k) {
                if (node) node->Op = cmEqual + k;
                return Match(kOperators[k]);
              }))
            return false;
          // A quantifier is tried before a plain value. ALL, ANY or SOME has to be followed by a
          // SELECT in parentheses; otherwise the Seq goes back and the right side is read as a
          // value.
          if (!Choice(2, [&](int k) {
                if (k == 1) return Value(AT(node, Right));
                return Seq([&] {
                  auto* quantified = node ? Make<ThvSqlAllOrAnyClause>(&node->Quantified) : nullptr;
                  if (!Choice(3, [&](int q) {
                        if (quantified) quantified->Kind = qkAll + q;
                        return Match(q == 0 ? kwALL : q == 1 ? kwANY : kwSOME);
                      }))
                    return false;
                  return Match(tkLeftParen) && Select(AT(quantified, Select)) && Match(tkRightParen);
                });
              }))
            return false;
          // Just the right side is tested, and just while building, when its nodes exist. The
          // error therefore comes as an exception after Parse has already succeeded.
          // AllowNullComparison turns the test off.
          if (node && !AllowNullComparison && IsNullLiteral(node->Right.get())) NullComparison(operatorToken);
          return true;
        });
      case 1:
        return Seq([&] {
          auto* node = Make<ThvSqlCPBetween>(out);
          if (node) node->Value = std::move(*left);
          negation(AT(node, Not));
          // Value stops at AND. In x BETWEEN 1 AND 5 AND y the first AND therefore separates the
          // bounds, and the second is left for AndCondition.
          return Match(kwBETWEEN) && Value(AT(node, Low)) && Match(kwAND) && Value(AT(node, High));
        });
      case 2:
        return Seq([&] {
          auto* node = Make<ThvSqlCPLike>(out);
          if (node) node->Value = std::move(*left);
          negation(AT(node, Not));
          if (!Match(kwLIKE) || !Value(AT(node, Pattern))) return false;
          // ESCAPE and IGNORE CASE are both optional but have to come in this order, since each is
          // tried once.
          Opt([&] { return Match(kwESCAPE) && Value(AT(node, Escape)); });
          Opt([&] {
            if (!Match(kwIGNORE) || !Match(kwCASE)) return false;
            if (node) node->IgnoreCase = true;
            return true;
          });
          return true;
        });
      case 3:
        return Seq([&] {
          auto* node = Make<ThvSqlCPIn>(out);
          if (node) node->Value = std::move(*left);
          negation(AT(node, Not));
          if (!Match(kwIN) || !Match(tkLeftParen)) return false;
          // The sub-select is tried before the list. One of Sub and List is filled, and that is
          // how the two forms are told apart in the tree.
          if (!Choice(2, [&](int k) {
                if (k == 0) {
                  auto* sub = node ? Make<ThvSqlInSub>(&node->Sub) : nullptr;
                  return Select(AT(sub, Select));
                }
                return Seq([&] {
                  auto* list = node ? Make<ThvSqlInSimple>(&node->List) : nullptr;
                  if (!Value(AddSlot(AT(list, Values)))) return false;
                  Many([&] { return Seq([&] { return Match(tkComma) && Value(AddSlot(AT(list, Values))); }); });
                  return true;
                });
              }))
            return false;
          return Match(tkRightParen);
        });
      case 4:
        return Seq([&] {
          auto* node = Make<ThvSqlCPMatch>(out);
          if (node) node->Value = std::move(*left);
          if (!Match(kwMATCH)) return false;
          // UNIQUE and the mode are independent of each other. Mode counts from mmPartial in the
          // order PARTIAL, FULL, SIMPLE and keeps its initial value when no mode is written.
          Opt([&] {
            if (!Match(kwUNIQUE)) return false;
            if (node) node->Unique = true;
            return true;
          });
          Opt([&] {
            return Choice(3, [&](int k) {
              if (node) node->Mode = mmPartial + k;
              return Match(k == 0 ? kwPARTIAL : k == 1 ? kwFULL : kwSIMPLE);
            });
          });
          return Match(tkLeftParen) && Select(AT(node, Select)) && Match(tkRightParen);
        });
      default:
        return Seq([&] {
          auto* node = Make<ThvSqlCPIs>(out);
          if (node) node->Value = std::move(*left);
          if (!Match(kwIS)) return false;
          negation(AT(node, Not));
          // What counts from isNull in the order of kWhat: IS NOT FALSE sets Not and gives isNull
          // + 2. The constants must follow the table.
          return Choice(4, [&](int k) {
            if (node) node->What = isNull + k;
            static constexpr int kWhat[] = {kwNULL, kwTRUE, kwFALSE, kwUNKNOWN};
            return Match(kWhat[k]);
          });
        });
    }
  });
}

bool ThvSQLParser::Value(Slot<ThvSqlSimpleExpression> out) {
  return Memo(rlValue, [&] {
    return Seq([&] {
      auto* node = Make<ThvSqlSimpleExpression>(out);
      // Terms form a flat list, and each carries the operator in front of it: a - b || c gives a
      // with aoNone, b with aoPlus + 1 and c with aoPlus + 2. Addition, subtraction and
      // concatenation thus share one rank, below multiplication and division, which Term reads.
      if (!Term(AddSlot(AT(node, Terms)), aoNone)) return false;
      Many([&] {
        return Seq([&] {
          int op = aoNone;
          if (!Choice(3, [&](int k) {
                op = aoPlus + k;
                return Match(k == 0 ? tkPlus : k == 1 ? tkMinus : tkConcat);
              }))
            return false;
          return Term(AddSlot(AT(node, Terms)), op);
        });
      });
      return true;
    });
  });
}

bool ThvSQLParser::Term(Slot<ThvSqlTerm> out, int op) {
  // op is stored in the node but has no influence on what is recognised, so it need not be part of
  // the memo's rule number.
  return Memo(rlTerm, [&] {
    return Seq([&] {
      auto* node = Make<ThvSqlTerm>(out);
      if (node) node->Op = op;
      if (!Factor(node, moNone)) return false;
      // Works like the loop in Value, one level down: in a * b the factor b carries moMultiply,
      // and in a / b it carries moMultiply + 1. The first factor has moNone.
      Many([&] {
        return Seq([&] {
          int factorOp = moNone;
          if (!Choice(2, [&](int k) {
                factorOp = moMultiply + k;
                return Match(k == 0 ? tkStar : tkSlash);
              }))
            return false;
          return Factor(node, factorOp);
        });
      });
      return true;
    });
  });
}

bool ThvSQLParser::Factor(ThvSqlTerm* term, int op) {
  return Seq([&] {
    bool minus = false;
    // The minus belongs to this factor alone, so in a * -b just b is negated. The minus in a - b
    // does not get here, because Value takes it as an operator before it asks for the next term.
    Opt([&] { return minus = Match(tkMinus); });
    auto* slot = AddSlot(AT(term, Factors));
    if (!Primary(slot)) return false;
    // Primary decides the class of the node and fills the slot, so the operator and the sign can
    // be added only afterwards. The slot is still valid: factors nested inside the primary go to
    // lists of their own.
    if (slot) {
      (*slot)->Op = op;
      (*slot)->Minus = minus;
    }
    return true;
  });
}

bool ThvSQLParser::Primary(Slot<ThvSqlFactor> out) {
  return Memo(rlPrimary, [&] {
    // Literals come before names, so a word that starts a literal is read as one when the rest
    // fits. The name alternative succeeds on any word that Name accepts, so such a word does not
    // reach the function and aggregate alternatives behind it.
    return Choice(7, [&](int i) -> bool {
      switch (i) {
        case 0: {
          auto* node = Make<ThvSqlFacLit>(out);
          return Literal(AT(node, Literal), false);
        }
        case 1:
          return Seq([&] {
            auto* node = Make<ThvSqlFacColumn>(out);
            auto* field = node ? Make<ThvSqlFieldRef>(&node->Field) : nullptr;
            auto part = [&] {
              std::u16string name;
              if (!Name(field ? &name : nullptr)) return false;
              if (field) field->Names.push_back(name);
              return true;
            };
            if (!part()) return false;
            // Up to three parts are read: a, a.b or a.b.c. A star can follow the first part, as in
            // a.*, and Names then holds that one name.
            Opt([&] {
              return Seq([&] {
                if (!Match(tkDot)) return false;
                return Choice(2, [&](int k) {
                  if (k == 1) {
                    if (field) field->Star = true;
                    return Match(tkStar);
                  }
                  return Seq([&] {
                    if (!part()) return false;
                    Opt([&] { return Seq([&] { return Match(tkDot) && part(); }); });
                    return true;
                  });
                });
              });
            });
            // Parentheses behind the name make it a call. Call is needed because f() leaves Args
            // empty, just as a plain column does.
            Opt([&] {
              if (field) field->Call = true;
              return RoutineArgs(AT(field, Args));
            });
            return true;
          });
        case 2: {
          auto* node = Make<ThvSqlFacFunc>(out);
          return SpecialFunction(AT(node, Function));
        }
        case 3: {
          auto* node = Make<ThvSqlFacAgg>(out);
          return Aggregate(AT(node, Aggregate));
        }
        case 4:
          return Seq([&] {
            if (!Match(tkLeftParen)) return false;
            // Parentheses around a value or a condition stay visible in the tree as a
            // ThvSqlFacCond, so the grouping in (a + b) * c is kept. A SELECT is tried second and
            // becomes a ThvSqlFacSub.
            if (!Choice(2, [&](int k) {
                  if (k == 0) {
                    auto* node = Make<ThvSqlFacCond>(out);
                    return Condition(AT(node, Condition));
                  }
                  auto* node = Make<ThvSqlFacSub>(out);
                  return Select(AT(node, Select));
                }))
              return false;
            return Match(tkRightParen);
          });
        case 5: {
          auto* node = Make<ThvSqlFacParm>(out);
          if (node) node->Index = paramCount_++;
          return Match(tkQuestion);
        }
        default:
          return Seq([&] {
            auto* node = Make<ThvSqlFacParm>(out);
            if (!Match(tkColon) || !Name(nullptr)) return false;
            // The name only marks the place: every occurrence is a parameter of its own.
            if (node) node->Index = paramCount_++;
            return true;
          });
      }
    });
  });
}

bool ThvSQLParser::Aggregate(Slot<ThvSqlAggregate> out) {
  auto quantifier = [&](ThvSqlAggregate* node) {
    Opt([&] {
      return Choice(2, [&](int k) {
        if (node) node->Quantifier = k == 0 ? sqAll : sqDistinct;
        return Match(k == 0 ? kwALL : kwDISTINCT);
      });
    });
  };
  return Seq([&] {
    auto* node = Make<ThvSqlAggregate>(out);
    // COUNT has an alternative of its own because it accepts a star in place of a value. It leaves
    // Function at its initial value, and that is what marks an aggregate as COUNT.
    return Choice(2, [&](int i) {
      if (i == 0) {
        return Seq([&] {
          if (!Match(kwCOUNT) || !Match(tkLeftParen)) return false;
          if (!Choice(2, [&](int k) {
                if (k == 0) {
                  if (node) node->Star = true;
                  return Match(tkStar);
                }
                return Seq([&] {
                  quantifier(node);
                  return Value(AT(node, Value));
                });
              }))
            return false;
          return Match(tkRightParen);
        });
      }
      return Seq([&] {
        // Function is afMin plus the index in this table: SUM, at index 2, gives afMin + 2. The af
        // constants from afMin on must keep this order.
        static constexpr int kFunctions[] = {kwMIN, kwMAX, kwSUM, kwAVG, kwMED, kwSTD, kwLIST};
        if (!Choice(7, [&](int k) {
              if (node) node->Function = afMin + k;
              return Match(kFunctions[k]);
            }))
          return false;
        if (!Match(tkLeftParen)) return false;
        quantifier(node);
        return Value(AT(node, Value)) && Match(tkRightParen);
      });
    });
  });
}

bool ThvSQLParser::ValueOrNull(Slot<ThvSqlSimpleExpression> out) {
  // NULL leaves the slot empty, so in CASE results and in CAST a missing child stands for NULL.
  // Code that walks these fields has to expect that.
  return Choice(2, [&](int i) { return i == 0 ? Match(kwNULL) : Value(out); });
}

bool ThvSQLParser::Units(int* out) {
  return Seq([&] {
    // Callers wrap this rule in Opt, so the field keeps its initial value when the clause is
    // missing. A USING without one of the two words fails here and is given back.
    if (!Match(kwUSING)) return false;
    return Choice(2, [&](int i) {
      if (out) *out = i == 0 ? unCharacters : unOctets;
      return Match(i == 0 ? kwCHARACTERS : kwOCTETS);
    });
  });
}

bool ThvSQLParser::DateField(int* out) {
  // The order must match the df constants: MONTH, at index 1, gives dfYear + 1.
  static constexpr int kFields[] = {kwYEAR, kwMONTH, kwDAY, kwHOUR, kwMINUTE, kwSECOND};
  return Choice(6, [&](int i) {
    if (out) *out = dfYear + i;
    return Match(kFields[i]);
  });
}

bool ThvSQLParser::SpecialFunction(Slot<ThvSqlSpecialFunction> out) {
  return Choice(11, [&](int i) -> bool {
    switch (i) {
      case 0:
        return Seq([&] {
          auto* node = Make<ThvSqlsfCase>(out);
          if (!Match(kwCASE)) return false;
          // With an operand, as in CASE x WHEN 1 THEN 2 END, the clauses hold values and go to
          // SimpleWhens. Without one they hold conditions and go to Whens. The operand form is
          // tried first and gives up when no value with a WHEN behind it is found. Both need at
          // least one WHEN.
          if (!Choice(2, [&](int k) {
                if (k == 0) {
                  return Seq([&] {
                    if (!Value(AT(node, Operand))) return false;
                    auto when = [&] {
                      return Seq([&] {
                        auto* clause = AddNode(AT(node, SimpleWhens));
                        return Match(kwWHEN) && Value(AT(clause, When)) && Match(kwTHEN) &&
                               ValueOrNull(AT(clause, Result));
                      });
                    };
                    if (!when()) return false;
                    Many(when);
                    return true;
                  });
                }
                auto when = [&] {
                  return Seq([&] {
                    auto* clause = AddNode(AT(node, Whens));
                    return Match(kwWHEN) && Condition(AT(clause, When)) && Match(kwTHEN) &&
                           ValueOrNull(AT(clause, Result));
                  });
                };
                if (!when()) return false;
                Many(when);
                return true;
              }))
            return false;
          Opt([&] {
            // HasElse is needed because ELSE NULL leaves Else empty, just as a missing ELSE does.
            if (node) node->HasElse = true;
            return Match(kwELSE) && ValueOrNull(AT(node, Else));
          });
          return Match(kwEND);
        });
      case 1:
        return Seq([&] {
          auto* node = Make<ThvSqlsfCast>(out);
          return Match(kwCAST) && Match(tkLeftParen) && ValueOrNull(AT(node, Value)) && Match(kwAS) &&
                 DataType(AT(node, Type)) && Match(tkRightParen);
        });
      case 2:
        return Seq([&] {
          auto* node = Make<ThvSqlsfCharLen>(out);
          // Both spellings give the same node, and the tree does not show which one was written.
          if (!Choice(2, [&](int k) { return Match(k == 0 ? kwCHARACTER_LENGTH : kwCHAR_LENGTH); })) return false;
          if (!Match(tkLeftParen) || !Value(AT(node, Value))) return false;
          Opt([&] { return Units(AT(node, Units)); });
          return Match(tkRightParen);
        });
      case 3:
        return Seq([&] {
          auto* node = Make<ThvSqlsfOctetLen>(out);
          return Match(kwOCTET_LENGTH) && Match(tkLeftParen) && Value(AT(node, Value)) && Match(tkRightParen);
        });
      case 4:
        return Seq([&] {
          auto* node = Make<ThvSqlsfCoalesce>(out);
          // COALESCE needs at least one value. Its values go through Value and not ValueOrNull, so
          // a NULL among them is kept as a literal node instead of an empty slot.
          if (!Match(kwCOALESCE) || !Match(tkLeftParen) || !Value(AddSlot(AT(node, Values)))) return false;
          Many([&] { return Seq([&] { return Match(tkComma) && Value(AddSlot(AT(node, Values))); }); });
          return Match(tkRightParen);
        });
      case 5:
        return Seq([&] {
          auto* node = Make<ThvSqlsfExtract>(out);
          return Match(kwEXTRACT) && Match(tkLeftParen) && DateField(AT(node, Field)) && Match(kwFROM) &&
                 Value(AT(node, Value)) && Match(tkRightParen);
        });
      case 6:
        return Seq([&] {
          auto* node = Make<ThvSqlsfNullIf>(out);
          return Match(kwNULLIF) && Match(tkLeftParen) && Value(AT(node, First)) && Match(tkComma) &&
                 Value(AT(node, Second)) && Match(tkRightParen);
        });
      case 7:
        return Seq([&] {
          auto* node = Make<ThvSqlsfPosition>(out);
          // The sought value is read with Value, which stops in front of IN. Condition could take
          // the IN as the start of an IN predicate and swallow the separator.
          if (!Match(kwPOSITION) || !Match(tkLeftParen) || !Value(AT(node, Sought)) || !Match(kwIN) ||
              !Value(AT(node, Source)))
            return false;
          Opt([&] { return Units(AT(node, Units)); });
          return Match(tkRightParen);
        });
      case 8:
        return Seq([&] {
          auto* node = Make<ThvSqlsfSubString>(out);
          if (!Match(kwSUBSTRING) || !Match(tkLeftParen) || !Value(AT(node, Source)) || !Match(kwFROM) ||
              !Value(AT(node, From)))
            return false;
          // FOR and the units are both optional, and the units come last: SUBSTRING(a FROM 2 FOR
          // 3) leaves Units at its initial value.
          Opt([&] { return Match(kwFOR) && Value(AT(node, For)); });
          Opt([&] { return Units(AT(node, Units)); });
          return Match(tkRightParen);
        });
      case 9:
        Make<ThvSqlsfSystemRow>(out);
        return Match(kwSYSTEM_ROW);
      default:
        return Seq([&] {
          auto* node = Make<ThvSqlsfTrim>(out);
          if (!Match(kwTRIM) || !Match(tkLeftParen)) return false;
          Opt([&] {
            static constexpr int kWhere[] = {kwLEADING, kwTRAILING, kwBOTH};
            return Choice(3, [&](int k) {
              if (node) node->Where = twLeading + k;
              return Match(kWhere[k]);
            });
          });
          // Value is read before it is known whether a FROM follows. TRIM(x) puts x into Value and
          // leaves From empty, while TRIM(BOTH 'a' FROM x) puts 'a' into Value and x into From.
          Opt([&] { return Value(AT(node, Value)); });
          Opt([&] { return Match(kwFROM) && Value(AT(node, From)); });
          return Match(tkRightParen);
        });
    }
  });
}

bool ThvSQLParser::Literal(Slot<ThvSqlLiteral> out, bool defaultLiteral) {
  // With defaultLiteral the rule accepts a minus in front of an integer and refuses the Unicode
  // form. The same token can therefore succeed in one variant and fail in the other, so each
  // variant has a memo rule of its own.
  return Memo(defaultLiteral ? rlLiteralDefault : rlLiteral, [&] {
    return Choice(15, [&](int i) -> bool {
      switch (i) {
        case 0:
          return Seq([&] {
            auto* node = Make<ThvSqlStringLiteral>(out);
            auto part = [&] {
              return Seq([&] {
                Opt([&] {
                  if (!Match(kwN)) return false;
                  if (node) node->National = true;
                  return true;
                });
                std::u16string text;
                if (!String(node ? &text : nullptr)) return false;
                if (node) node->Value += text;
                return true;
              });
            };
            // Adjacent string literals are joined: 'ab' 'cd' gives the one value abcd. An N in
            // front of any of the parts marks the entire literal as national.
            if (!part()) return false;
            Many(part);
            return true;
          });
        case 1:
          return Seq([&] {
            auto* node = Make<ThvSqlIntegerLiteral>(out);
            bool negative = false;
            // The sign is handed to IntegerValue together with the token, instead of negating the
            // finished number. Outside a default the minus is read by Factor and is not part of
            // the literal.
            if (defaultLiteral) Opt([&] { return negative = Match(tkMinus); });
            const int at = Pos();
            if (!Match(tkIntegerLiteral)) return false;
            if (node) node->Value = tokens_.IntegerValue(at, negative);
            return true;
          });
        case 2: {
          auto* node = Make<ThvSqlFloatLiteral>(out);
          if (node) node->Text = tokens_.Text(Pos());
          return Match(tkFloatLiteral);
        }
        case 3:
        case 4:
        case 5: {
          auto* node = Make<ThvSqlBooleanLiteral>(out);
          if (node) node->Value = i == 3 ? tvTrue : i == 4 ? tvFalse : tvUnknown;
          return Match(i == 3 ? kwTRUE : i == 4 ? kwFALSE : kwUNKNOWN);
        }
        case 6:
          return Seq([&] {
            // The quoted text is stored without being examined. Whether it forms a valid date is
            // not decided in this rule, and the same holds for the time, timestamp, interval and
            // GUID literals.
            auto* node = Make<ThvSqlDateLiteral>(out);
            return Match(kwDATE) && String(AT(node, Text));
          });
        case 7:
          return Seq([&] {
            auto* node = Make<ThvSqlTimeLiteral>(out);
            return Match(kwTIME) && String(AT(node, Text));
          });
        case 8:
          return Seq([&] {
            auto* node = Make<ThvSqlTimestampLiteral>(out);
            return Match(kwTIMESTAMP) && String(AT(node, Text));
          });
        case 9:
          return Seq([&] {
            auto* node = Make<ThvSqlIntervalLiteral>(out);
            if (!Match(kwINTERVAL)) return false;
            // The sign stands outside the quotes: INTERVAL - '5' DAY TO HOUR sets Sign to -1, Text
            // to 5, and the two fields to dfYear + 2 and dfYear + 3.
            Opt([&] { return Sign(AT(node, Sign)); });
            if (!String(AT(node, Text)) || !DateField(AT(node, StartField))) return false;
            Opt([&] { return Match(kwTO) && DateField(AT(node, EndField)); });
            return true;
          });
        case 10:
          return Seq([&] {
            auto* node = Make<ThvSqlBlobLiteral>(out);
            auto part = [&] {
              std::u16string text;
              if (!String(node ? &text : nullptr)) return false;
              if (node) node->Hex += text;
              return true;
            };
            if (!Match(kwX) || !part()) return false;
            // Several strings may follow one X and their digits are joined: X'0A' '0B' gives 0A0B.
            // The digits are not checked here.
            Many(part);
            return true;
          });
        case 11: {
          auto* node = Make<ThvSqlBlobLiteral>(out);
          if (node) {
            // Drops the first and the last character of the raw token, so six characters leave
            // four. The token is read before Match moves on; node exists only while building, when
            // the recorded alternative says that a binary literal stands here.
            const std::u16string_view raw = tokens_.Raw(Pos());
            node->Hex = std::u16string(raw.substr(1, raw.size() - 2));
          }
          return Match(tkBinaryLiteral);
        }
        case 12:
          return Seq([&] {
            auto* node = Make<ThvSqlGuidLiteral>(out);
            return Match(kwGUID) && String(AT(node, Text));
          });
        case 13:
          if (defaultLiteral) return false;
          return Seq([&] {
            auto* node = Make<ThvSqlUnicodeLiteral>(out);
            auto part = [&] {
              std::u16string text;
              if (!String(node ? &text : nullptr)) return false;
              if (node) node->Value += text;
              return true;
            };
            if (!Match(kwU) || !Match(tkAmpersand) || !part()) return false;
            Many(part);
            // UESCAPE follows the last part and applies to the joined text. HasEscape records that
            // it was written.
            Opt([&] {
              if (!Match(kwUESCAPE) || !String(AT(node, Escape))) return false;
              if (node) node->HasEscape = true;
              return true;
            });
            return true;
          });
        default:
          Make<ThvSqlNullLiteral>(out);
          return Match(kwNULL);
      }
    });
  });
}

bool ThvSQLParser::DefaultValue(Slot<ThvSqlDefaultValue> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlDefaultValue>(out);
    static constexpr int kWords[] = {kwEMPTY,          kwCURRENT_DATE,   kwCURRENT_TIME,
                                     kwLOCALTIME,      kwCURRENT_TIMESTAMP, kwLOCALTIMESTAMP,
                                     kwNEWGUID,        kwCURRENT_USER,   kwUSER,
                                     kwSESSION_USER};
    // NULL is taken here as dvNull, so the NULL alternative inside Literal is not reached. From i
    // = 2 on the words of kWords follow: i = 4 is kWords[2], CURRENT_TIME, with Kind dvEmpty + 2.
    // The dv constants must keep the order of the table, and 12 is its ten words plus the first
    // two cases.
    return Choice(12, [&](int i) {
      if (i == 0) {
        if (node) node->Kind = dvNull;
        return Match(kwNULL);
      }
      if (i == 1) {
        if (node) node->Kind = dvLiteral;
        return Literal(AT(node, Literal), true);
      }
      if (node) node->Kind = dvEmpty + (i - 2);
      return Match(kWords[i - 2]);
    });
  });
}

// ---- data manipulation and control ----

bool ThvSQLParser::Insert(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlINSERT>(out);
    if (!Match(kwINSERT) || !Match(kwINTO) || !QName(AT(node, DatabaseName), AT(node, TableName))) return false;
    return Choice(2, [&](int i) {
      if (i == 0) {
        if (node) node->DefaultValues = true;
        return Seq([&] { return Match(kwDEFAULT) && Match(kwVALUES); });
      }
      return Seq([&] {
        // A parenthesis here may open a column list or a query. For INSERT INTO t (SELECT a FROM
        // u) the list does not fit, and Opt goes back, so QueryExpression below sees the opening
        // parenthesis again.
        Opt([&] {
          return Seq([&] {
            auto item = [&] {
              auto* column = AddNode(AT(node, Columns));
              return Name(AT(column, Name));
            };
            if (!Match(tkLeftParen) || !item()) return false;
            Many([&] { return Seq([&] { return Match(tkComma) && item(); }); });
            return Match(tkRightParen);
          });
        });
        return Choice(2, [&](int k) {
          if (k == 1) return QueryExpression(AT(node, Query));
          return Seq([&] {
            // Several rows may follow one VALUES, as in VALUES (1, 2), (3, 4). Each becomes a list
            // of its own in Rows; their lengths are not compared here.
            if (!Match(kwVALUES) || !Row(AddSlot(AT(node, Rows)))) return false;
            Many([&] { return Seq([&] { return Match(tkComma) && Row(AddSlot(AT(node, Rows))); }); });
            return true;
          });
        });
      });
    });
  });
}

bool ThvSQLParser::Row(Slot<ThvSqlValueList> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlValueList>(out);
    auto item = [&] {
      auto* value = AddNode(AT(node, Items));
      // DEFAULT and NULL are tried before a value and store just their Kind, so Value is filled
      // for vkValue alone.
      return Choice(3, [&](int i) {
        if (value) value->Kind = i == 0 ? vkDefault : i == 1 ? vkNull : vkValue;
        if (i == 0) return Match(kwDEFAULT);
        if (i == 1) return Match(kwNULL);
        return Value(AT(value, Value));
      });
    };
    if (!Match(tkLeftParen) || !item()) return false;
    Many([&] { return Seq([&] { return Match(tkComma) && item(); }); });
    return Match(tkRightParen);
  });
}

bool ThvSQLParser::Update(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlUPDATE>(out);
    auto item = [&] {
      return Seq([&] {
        auto* update = AddNode(AT(node, Items));
        // The column may be qualified, as in SET t.a = 1. Kind is needed to tell NULL and DEFAULT
        // apart, since both leave Value empty.
        if (!QName(AT(update, Qualifier), AT(update, Name)) || !Match(tkEqual)) return false;
        return Choice(3, [&](int i) {
          if (update) update->Kind = i == 0 ? vkNull : i == 1 ? vkValue : vkDefault;
          if (i == 0) return Match(kwNULL);
          if (i == 1) return Value(AT(update, Value));
          return Match(kwDEFAULT);
        });
      });
    };
    if (!Match(kwUPDATE) || !TableNameRef(AT(node, Table)) || !Match(kwSET) || !item()) return false;
    Many([&] { return Seq([&] { return Match(tkComma) && item(); }); });
    Opt([&] { return Match(kwWHERE) && Condition(AT(node, Where)); });
    return true;
  });
}

bool ThvSQLParser::Delete(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlDELETE>(out);
    if (!Match(kwDELETE) || !Match(kwFROM) || !TableNameRef(AT(node, Table))) return false;
    Opt([&] { return Match(kwWHERE) && Condition(AT(node, Where)); });
    return true;
  });
}

bool ThvSQLParser::LogMessage(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlLogStatement>(out);
    return Match(kwLOGMESSAGE) && RoutineArgs(AT(node, Values));
  });
}

bool ThvSQLParser::AssertTable(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlAssertion>(out);
    // Both tables are plain names, without a database in front. The tokens read as an equation:
    // the table before the equal sign is the actual one, the other the expected one.
    if (!Match(kwASSERT) || !Match(kwTABLE) || !Name(AT(node, Actual)) || !Match(tkEqual) || !Match(kwTABLE) ||
        !Name(AT(node, Expected)))
      return false;
    Opt([&] {
      if (!Match(kwIGNORE) || !Match(kwORDER)) return false;
      if (node) node->IgnoreOrder = true;
      return true;
    });
    return true;
  });
}

bool ThvSQLParser::StartTransaction(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlBeginTransaction>(out);
    if (!Match(kwSTART) || !Match(kwTRANSACTION)) return false;
    Opt([&] {
      return Choice(2, [&](int i) {
        if (node) node->Isolation = i == 0 ? ilSerializable : ilSnapshot;
        return Match(i == 0 ? kwSERIALIZABLE : kwSNAPSHOT);
      });
    });
    return true;
  });
}

bool ThvSQLParser::SetPasswords(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlSetPasswords>(out);
    if (!Match(kwSET) || !Match(kwPASSWORDS)) return false;
    // The list is optional as a whole: SET PASSWORDS alone is accepted and leaves Passwords empty.
    // ADD or REMOVE needs at least one password behind it, otherwise the word is given back.
    // Without either word Action keeps its initial value.
    Opt([&] {
      return Seq([&] {
        Opt([&] {
          return Choice(2, [&](int i) {
            if (node) node->Action = i == 0 ? paAdd : paRemove;
            return Match(i == 0 ? kwADD : kwREMOVE);
          });
        });
        auto item = [&] {
          std::u16string password;
          if (!String(node ? &password : nullptr)) return false;
          if (node) node->Passwords.push_back(password);
          return true;
        };
        if (!item()) return false;
        Many([&] { return Seq([&] { return Match(tkComma) && item(); }); });
        return true;
      });
    });
    return true;
  });
}

bool ThvSQLParser::Declare(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlDECLAREStatement>(out);
    auto item = [&] {
      std::u16string name;
      if (!Name(node ? &name : nullptr)) return false;
      if (node) node->Names.push_back(name);
      return true;
    };
    if (!Match(kwDECLARE) || !item()) return false;
    // Several names share one type and one default: DECLARE a, b INT DEFAULT 0 puts a and b into
    // Names and fills Type and Default once.
    Many([&] { return Seq([&] { return Match(tkComma) && item(); }); });
    if (!DataType(AT(node, Type))) return false;
    Opt([&] { return Match(kwDEFAULT) && DefaultValue(AT(node, Default)); });
    return true;
  });
}

bool ThvSQLParser::Set(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlSETStatement>(out);
    if (!Match(kwSET) || !QName(AT(node, Qualifier), AT(node, Name)) || !Match(tkEqual)) return false;
    // NULL and DEFAULT are tried before a condition, so SET x = NULL is stored as skNull without a
    // value node. Otherwise the right side may be a full condition, which includes a plain value.
    return Choice(3, [&](int i) {
      if (node) node->Kind = i == 0 ? skNull : i == 1 ? skDefault : skCondition;
      if (i == 0) return Match(kwNULL);
      if (i == 1) return Match(kwDEFAULT);
      return Condition(AT(node, Value));
    });
  });
}

bool ThvSQLParser::ParenthesisedQuery(Slot<ThvSqlTableExp> out) {
  return Memo(rlParenthesisedQuery, [&] {
    return Choice(2, [&](int i) {
      // Each level passes the same slot on, so extra parentheses leave no mark in the tree. Both
      // alternatives can begin with a parenthesis, which is why the rule is memoised.
      if (i == 0) return Seq([&] { return Match(tkLeftParen) && ParenthesisedQuery(out) && Match(tkRightParen); });
      return QueryExpression(out);
    });
  });
}

bool ThvSQLParser::Return(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlRETURN>(out);
    if (!Match(kwRETURN)) return false;
    // A bare RETURN is accepted. A condition is tried before a query, so a single SELECT in
    // parentheses is taken as a sub-select and lands in Value. A SELECT without parentheses, or a
    // UNION inside them, does not fit a condition and goes to Query.
    Opt([&] {
      return Choice(2, [&](int i) {
        if (i == 0) return Condition(AT(node, Value));
        return ParenthesisedQuery(AT(node, Query));
      });
    });
    return true;
  });
}

bool ThvSQLParser::If(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlIfStatement>(out);
    // Each statement list brings its own final semicolon, so the text reads IF c THEN a; ELSE b;
    // END IF. There is no semicolon directly behind THEN or ELSE, and an empty branch is refused.
    if (!Match(kwIF) || !Condition(AT(node, Condition)) || !Match(kwTHEN) || !StatementList(AT(node, Then)))
      return false;
    Many([&] {
      return Seq([&] {
        auto* elseIf = AddNode(AT(node, ElseIfs));
        return Match(kwELSEIF) && Condition(AT(elseIf, Condition)) && Match(kwTHEN) &&
               StatementList(AT(elseIf, Statements));
      });
    });
    Opt([&] {
      if (node) node->HasElse = true;
      return Match(kwELSE) && StatementList(AT(node, Else));
    });
    return Match(kwEND) && Match(kwIF);
  });
}

bool ThvSQLParser::While(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlWHILE>(out);
    return Match(kwWHILE) && Condition(AT(node, Condition)) && Match(kwDO) && StatementList(AT(node, Statements)) &&
           Match(kwEND) && Match(kwWHILE);
  });
}

bool ThvSQLParser::Repeat(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlREPEAT>(out);
    // The condition follows the body, and the final semicolon of the list stands before UNTIL, as
    // in REPEAT a; UNTIL c END REPEAT.
    return Match(kwREPEAT) && StatementList(AT(node, Statements)) && Match(kwUNTIL) &&
           Condition(AT(node, Condition)) && Match(kwEND) && Match(kwREPEAT);
  });
}

bool ThvSQLParser::Call(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlExecStatement>(out);
    // CALL and the bare call in RoutineCall share one node class, and IsCall keeps them apart.
    // CALL allows a database in front of the name, while the bare form takes a single name. Both
    // need the parentheses, even when there are no arguments.
    if (node) node->IsCall = true;
    return Match(kwCALL) && QName(AT(node, DatabaseName), AT(node, Name)) && RoutineArgs(AT(node, Args));
  });
}

bool ThvSQLParser::RoutineCall(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlExecStatement>(out);
    return Name(AT(node, Name)) && RoutineArgs(AT(node, Args));
  });
}

bool ThvSQLParser::Try(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlTRY>(out);
    auto handler = [&] {
      return Seq([&] {
        auto* block = AddNode(AT(node, Catches));
        if (!Match(kwCATCH) || !Condition(AT(block, Condition))) return false;
        // The statements of a handler are optional, but its condition is not. At least one handler
        // is required, so TRY a; CATCH c END is the shortest complete form.
        Opt([&] { return StatementList(AT(block, Statements)); });
        return true;
      });
    };
    if (!Match(kwTRY) || !StatementList(AT(node, Statements)) || !handler()) return false;
    Many(handler);
    return Match(kwEND);
  });
}

// ---- data definition ----

bool ThvSQLParser::Create(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    if (!Match(kwCREATE)) return false;
    // Some alternatives have optional words in front of the one that names them, such as UNIQUE
    // before INDEX or GLOBAL TEMPORARY before TABLE. Each therefore tests its own beginning, with
    // CREATE already read once for them together.
    return Choice(7, [&](int i) -> bool {
      switch (i) {
        case 0: return CreateFunction(out);
        case 1: return CreateIndex(out);
        case 2: return CreateProcedure(out);
        case 3: return CreateTable(out);
        case 4: return CreateTrigger(out);
        case 5: return CreateView(out);
        default: return CreateAssembly();
      }
    });
  });
}

bool ThvSQLParser::CreateAssembly() {
  return Seq([&] {
    if (!Match(kwASSEMBLY) || !Name(nullptr)) return false;
    Opt([&] { return Match(kwAUTHORIZATION) && Name(nullptr); });
    return Match(kwFROM) && String(nullptr);
  });
}

bool ThvSQLParser::Characteristics(ThvSqlCustomCreateRoutine* node) {
  // The characteristics may come in any order, and for repeated ones the last wins. Each
  // alternative consumes at least one word, which the loop needs in order to end. DESCRIPTION and
  // AS are tried once, behind the loop, so a characteristic written after them is not read.
  Many([&] {
    return Choice(8, [&](int i) -> bool {
      switch (i) {
        case 0:
          return Seq([&] {
            if (!Match(kwLANGUAGE)) return false;
            return Choice(2, [&](int k) {
              if (node) node->Language = k == 0 ? lgSql : lgClr;
              return Match(k == 0 ? kwSQL : kwCLR);
            });
          });
        case 1:
          return Seq([&] {
            bool negated = false;
            Opt([&] { return negated = Match(kwNOT); });
            if (!Match(kwDETERMINISTIC)) return false;
            if (node) node->Determinism = negated ? dtNotDeterministic : dtDeterministic;
            return true;
          });
        case 2:
          if (node) node->DataAccess = daNoSql;
          return Seq([&] { return Match(kwNO) && Match(kwSQL); });
        case 3:
          if (node) node->DataAccess = daContainsSql;
          return Seq([&] { return Match(kwCONTAINS) && Match(kwSQL); });
        case 4:
          if (node) node->DataAccess = daReadsSqlData;
          return Seq([&] { return Match(kwREADS) && Match(kwSQL) && Match(kwDATA); });
        case 5:
          if (node) node->DataAccess = daModifiesSqlData;
          return Seq([&] { return Match(kwMODIFIES) && Match(kwSQL) && Match(kwDATA); });
        case 6:
          if (node) node->NullCall = ncReturnsNullOnNullInput;
          return Seq([&] {
            return Match(kwRETURNS) && Match(kwNULL) && Match(kwON) && Match(kwNULL) && Match(kwINPUT);
          });
        default:
          if (node) node->NullCall = ncCalledOnNullInput;
          return Seq([&] { return Match(kwCALLED) && Match(kwON) && Match(kwNULL) && Match(kwINPUT); });
      }
    });
  });
  Opt([&] {
    if (!Match(kwDESCRIPTION) || !String(AT(node, Description))) return false;
    if (node) node->HasDescription = true;
    return true;
  });
  Opt([&] { return Match(kwAS); });
  return true;
}

bool ThvSQLParser::ExternalName(ThvSqlCustomCreateRoutine* node) {
  return Seq([&] {
    // BodyKind is set here, so both routine rules can use this rule directly as their last body
    // alternative. EXTERNAL may stand alone; behind NAME come one to three parts, and a.b.c gives
    // three entries in ExternalName.
    if (node) node->BodyKind = rbExternal;
    if (!Match(kwEXTERNAL)) return false;
    Opt([&] {
      return Seq([&] {
        auto part = [&] {
          std::u16string name;
          if (!Name(node ? &name : nullptr)) return false;
          if (node) node->ExternalName.push_back(name);
          return true;
        };
        if (!Match(kwNAME) || !part()) return false;
        Opt([&] {
          return Seq([&] {
            if (!Match(tkDot) || !part()) return false;
            Opt([&] { return Seq([&] { return Match(tkDot) && part(); }); });
            return true;
          });
        });
        if (node) node->HasExternalName = true;
        return true;
      });
    });
    return true;
  });
}

bool ThvSQLParser::ParenthesisedSelect(Slot<ThvSqlSELECT> out) {
  return Memo(rlParenthesisedSelect, [&] {
    return Choice(2, [&](int i) {
      if (i == 0) return Seq([&] { return Match(tkLeftParen) && ParenthesisedSelect(out) && Match(tkRightParen); });
      return Select(out);
    });
  });
}

bool ThvSQLParser::CreateFunction(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlCREATEFUNC>(out);
    auto param = [&] {
      return Seq([&] {
        auto* p = AddNode(AT(node, Params));
        if (!Name(AT(p, Name))) return false;
        Opt([&] { return Match(kwAS); });
        return DataType(AT(p, Type));
      });
    };
    if (!Match(kwFUNCTION) || !QName(AT(node, DatabaseName), AT(node, Name)) || !Match(tkLeftParen)) return false;
    Opt([&] {
      return Seq([&] {
        if (!param()) return false;
        Many([&] { return Seq([&] { return Match(tkComma) && param(); }); });
        return true;
      });
    });
    if (!Match(tkRightParen) || !Match(kwRETURNS)) return false;
    // RETURNS TABLE leaves Returns empty, which is how a function that returns a table is told
    // from one that returns a value.
    if (!Choice(2, [&](int i) { return i == 0 ? DataType(AT(node, Returns)) : Match(kwTABLE); })) return false;
    // Also takes the optional AS in front of the body, so the alternatives below begin at the body
    // itself.
    if (!Characteristics(node)) return false;
    return Choice(3, [&](int i) -> bool {
      if (i == 0) {
        if (node) node->BodyKind = rbCompound;
        return Compound(AT(node, Body));
      }
      if (i == 1) {
        if (node) node->BodyKind = rbReturn;
        return Seq([&] {
          if (!Match(kwRETURN)) return false;
          return Choice(2, [&](int k) {
            // The SELECT is tried before the condition, the reverse of the order in Return. RETURN
            // (SELECT a FROM t) as a function body therefore goes to ReturnSelect and not to a
            // sub-select inside ReturnValue.
            return k == 0 ? ParenthesisedSelect(AT(node, ReturnSelect)) : Condition(AT(node, ReturnValue));
          });
        });
      }
      return ExternalName(node);
    });
  });
}

bool ThvSQLParser::CreateProcedure(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlCREATEPROC>(out);
    auto param = [&] {
      return Seq([&] {
        auto* p = AddNode(AT(node, Params));
        // Mode counts from pmIn in the order IN, OUT, INOUT and keeps its initial value when no
        // word is written.
        Opt([&] {
          return Choice(3, [&](int k) {
            if (p) p->Mode = pmIn + k;
            return Match(k == 0 ? kwIN : k == 1 ? kwOUT : kwINOUT);
          });
        });
        return Name(AT(p, Name)) && DataType(AT(p, Type));
      });
    };
    if (!Match(kwPROCEDURE) || !QName(AT(node, DatabaseName), AT(node, Name)) || !Match(tkLeftParen)) return false;
    Opt([&] {
      return Seq([&] {
        if (!param()) return false;
        Many([&] { return Seq([&] { return Match(tkComma) && param(); }); });
        return true;
      });
    });
    if (!Match(tkRightParen) || !Characteristics(node)) return false;
    // Statement accepts a compound block as well, as its last alternative. Trying Compound first
    // makes sure that a BEGIN block is recorded as rbCompound and not as rbStatement.
    return Choice(3, [&](int i) -> bool {
      if (i == 0) {
        if (node) node->BodyKind = rbCompound;
        return Compound(AT(node, Body));
      }
      if (i == 1) {
        if (node) node->BodyKind = rbStatement;
        return Statement(AT(node, Body));
      }
      return ExternalName(node);
    });
  });
}

bool ThvSQLParser::IndexColumn(Slot<ThvSqlIndexElement> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlIndexElement>(out);
    if (!Name(AT(node, Name))) return false;
    // These are the same clauses as in an ORDER BY item, and the collation again has to come
    // first. The column is a plain name here, not a position or a qualified name.
    Opt([&] { return Collation(AT(node, Collation)); });
    return OrderTail(AT(node, IgnoreCase), AT(node, Descending), AT(node, Nulls));
  });
}

bool ThvSQLParser::CreateIndex(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlCREATEINDEX>(out);
    // Kind keeps its initial value for an index that is neither UNIQUE nor PRIMARY.
    Opt([&] {
      return Choice(2, [&](int i) {
        if (node) node->Kind = i == 0 ? ikUnique : ikPrimary;
        return Match(i == 0 ? kwUNIQUE : kwPRIMARY);
      });
    });
    if (!Match(kwINDEX) || !Name(AT(node, IndexName)) || !Match(kwON) ||
        !QName(AT(node, DatabaseName), AT(node, TableName)) || !Match(tkLeftParen) ||
        !IndexColumn(AddSlot(AT(node, Columns))))
      return false;
    Many([&] { return Seq([&] { return Match(tkComma) && IndexColumn(AddSlot(AT(node, Columns))); }); });
    return Match(tkRightParen);
  });
}

bool ThvSQLParser::CharacterSet(Slot<ThvSqlCharacterSet> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlCharacterSet>(out);
    // IsCodePage tells whether Name or CodePage was filled.
    return Choice(2, [&](int i) {
      if (i == 0) return Seq([&] { return Match(kwCHARACTER) && Match(kwSET) && String(AT(node, Name)); });
      if (node) node->IsCodePage = true;
      return Seq([&] { return Match(kwCODEPAGE) && Integer(AT(node, CodePage)); });
    });
  });
}

bool ThvSQLParser::TableOptions(ThvSqlCREATETABLE* node) {
  // The options can each be left out but have a fixed order, because each is tried once in
  // sequence. With STORAGE written before BLOCKSIZE, BLOCKSIZE stays unread and the opening
  // parenthesis that CreateTable expects next is not found.
  Opt([&] {
    if (!Match(kwDESCRIPTION) || !String(AT(node, Description))) return false;
    if (node) node->HasDescription = true;
    return true;
  });
  // Accepts one word or two: BLOCKSIZE 8, BLOCK SIZE 8 and BLOCK 8 store the same number. When no
  // integer follows, the words are given back. The node is not needed here because the caller
  // passes the address of the field, or null while recognising.
  auto sizeOption = [&](int oneWord, int firstWord, int64_t* value) {
    Opt([&] {
      return Seq([&] {
        if (!Choice(2, [&](int i) {
              if (i == 0) return Match(oneWord);
              return Seq([&] {
                if (!Match(firstWord)) return false;
                Opt([&] { return Match(kwSIZE); });
                return true;
              });
            }))
          return false;
        return Integer(value);
      });
    });
  };
  sizeOption(kwBLOCKSIZE, kwBLOCK, AT(node, BlockSize));
  sizeOption(kwINITIALSIZE, kwINITIAL, AT(node, InitialSize));
  sizeOption(kwGROWSIZE, kwGROW, AT(node, GrowSize));
  Opt([&] {
    return Seq([&] {
      if (!Match(kwSTORAGE)) return false;
      Opt([&] { return Match(kwENGINE); });
      if (!String(AT(node, StorageEngine))) return false;
      if (node) node->HasStorage = true;
      return true;
    });
  });
  Opt([&] {
    return Seq([&] {
      if (!Match(kwENCRYPTION)) return false;
      Opt([&] { return Match(kwENGINE); });
      if (!String(AT(node, EncryptionEngine))) return false;
      if (node) node->HasEncryption = true;
      // The password clause is nested in the encryption option, so it cannot be written without
      // naming an engine.
      Opt([&] {
        if (!Match(kwENCRYPT) || !Match(kwWITH) || !String(AT(node, Password))) return false;
        if (node) node->HasPassword = true;
        return true;
      });
      return true;
    });
  });
  Opt([&] { return Match(kwDEFAULT) && CharacterSet(AT(node, CharacterSet)); });
  // Two options begin with DEFAULT. For DEFAULT COLLATION 'x' the character set option above reads
  // the DEFAULT, fails on the next word and gives it back, so this one can start from the same
  // token.
  Opt([&] {
    return Seq([&] {
      if (!Match(kwDEFAULT)) return false;
      auto* collation = node ? Make<ThvSqlCollation>(&node->Collation) : nullptr;
      // Marks the collation as the default of the table, because it is worded differently from a
      // column's: DEFAULT COLLATION here, COLLATE there.
      if (collation) collation->TableDefault = true;
      if (!Choice(2, [&](int i) {
            if (i == 0) return Match(kwCOLLATION) && String(AT(collation, Name));
            if (collation) collation->IsLocale = true;
            return Match(kwLOCALE) && Integer(AT(collation, Locale));
          }))
        return false;
      return CollationTail(collation);
    });
  });
  return true;
}

bool ThvSQLParser::RefActions(ThvSqlTableConstraint* node) {
  Many([&] {
    return Seq([&] {
      // The first Choice points action at OnUpdate or OnDelete, and the second writes through it,
      // so both events share one list of actions. It stays null while recognising.
      int* action = nullptr;
      if (!Match(kwON)) return false;
      if (!Choice(2, [&](int i) {
            action = node ? (i == 0 ? &node->OnUpdate : &node->OnDelete) : nullptr;
            return Match(i == 0 ? kwUPDATE : kwDELETE);
          }))
        return false;
      return Choice(4, [&](int i) {
        // The value counts from raCascade: CASCADE 0, RESTRICT 1, SET NULL 2, SET DEFAULT 3. When
        // one event is given twice, the later action replaces the earlier.
        if (action) *action = raCascade + i;
        if (i == 0) return Match(kwCASCADE);
        if (i == 1) return Match(kwRESTRICT);
        return Seq([&] { return Match(kwSET) && Match(i == 2 ? kwNULL : kwDEFAULT); });
      });
    });
  });
  return true;
}

bool ThvSQLParser::ColumnDefinition(Slot<ThvSqlTableElement> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlTableElement>(out);
    // The clauses behind the type have a fixed order: DEFAULT, NOT NULL, the constraints,
    // REFERENCES and DESCRIPTION. Each is optional, but one written out of turn is left unread.
    if (!Name(AT(node, Name)) || !DataType(AT(node, Type))) return false;
    Opt([&] { return Match(kwDEFAULT) && DefaultValue(AT(node, Default)); });
    Opt([&] {
      if (!Match(kwNOT) || !Match(kwNULL)) return false;
      if (node) node->NotNull = true;
      return true;
    });
    auto constraintName = [&](ThvSqlTableConstraint* c) {
      Opt([&] { return Match(kwCONSTRAINT) && Name(AT(c, Name)); });
    };
    // A name can also belong to the REFERENCES clause below. For CONSTRAINT c REFERENCES t this
    // loop reads the name, finds none of its three kinds and goes back to CONSTRAINT, so the
    // clause below reads the name again.
    Many([&] {
      return Seq([&] {
        auto* c = AddNode(AT(node, Constraints));
        constraintName(c);
        return Choice(3, [&](int i) {
          if (c) c->Kind = i == 0 ? ckPrimaryKey : i == 1 ? ckUnique : ckCheck;
          if (i == 0) return Seq([&] { return Match(kwPRIMARY) && Match(kwKEY); });
          if (i == 1) return Match(kwUNIQUE);
          return Seq([&] { return Match(kwCHECK) && Match(tkLeftParen) && Condition(AT(c, Check)) && Match(tkRightParen); });
        });
      });
    });
    Opt([&] {
      return Seq([&] {
        // A column's reference is stored as a foreign key constraint in a field of its own, apart
        // from Constraints. It names at most one referenced column; without one RefColumns stays
        // empty.
        auto* c = node ? Make<ThvSqlTableConstraint>(&node->References) : nullptr;
        if (c) c->Kind = ckForeignKey;
        constraintName(c);
        if (!Match(kwREFERENCES) || !Name(AT(c, RefTable))) return false;
        Opt([&] {
          return Seq([&] {
            std::u16string column;
            if (!Match(tkLeftParen) || !Name(c ? &column : nullptr) || !Match(tkRightParen)) return false;
            if (c) c->RefColumns.push_back(column);
            return true;
          });
        });
        return RefActions(c);
      });
    });
    Opt([&] {
      if (!Match(kwDESCRIPTION) || !String(AT(node, Description))) return false;
      if (node) node->HasDescription = true;
      return true;
    });
    return true;
  });
}

bool ThvSQLParser::TableConstraint(Slot<ThvSqlTableConstraint> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlTableConstraint>(out);
    Opt([&] { return Match(kwCONSTRAINT) && Name(AT(node, Name)); });
    // Unlike the constraints of a single column, PRIMARY KEY, UNIQUE and FOREIGN KEY need a column
    // list here. The referenced columns of a foreign key may be left out, which leaves RefColumns
    // empty.
    return Choice(4, [&](int i) -> bool {
      switch (i) {
        case 0:
          if (node) node->Kind = ckPrimaryKey;
          return Seq([&] { return Match(kwPRIMARY) && Match(kwKEY) && NameList(AT(node, Columns)); });
        case 1:
          if (node) node->Kind = ckUnique;
          return Seq([&] { return Match(kwUNIQUE) && NameList(AT(node, Columns)); });
        case 2:
          if (node) node->Kind = ckForeignKey;
          return Seq([&] {
            if (!Match(kwFOREIGN) || !Match(kwKEY) || !NameList(AT(node, Columns)) || !Match(kwREFERENCES) ||
                !Name(AT(node, RefTable)))
              return false;
            Opt([&] { return NameList(AT(node, RefColumns)); });
            return RefActions(node);
          });
        default:
          if (node) node->Kind = ckCheck;
          return Seq([&] {
            return Match(kwCHECK) && Match(tkLeftParen) && Condition(AT(node, Check)) && Match(tkRightParen);
          });
      }
    });
  });
}

bool ThvSQLParser::TableElement(ThvSqlCREATETABLE* node) {
  return Choice(3, [&](int i) {
    if (i == 0) return ColumnDefinition(AddSlot(AT(node, Columns)));
    if (i == 1) return TableConstraint(AddSlot(AT(node, Constraints)));
    return Seq([&] {
      // A LIKE clause is put among the columns, with IsLike set, so its place between the column
      // definitions is kept. Name then holds the name of the other table and not of a column.
      auto* like = AddNode(AT(node, Columns));
      if (like) like->IsLike = true;
      return Match(kwLIKE) && QName(AT(like, LikeQualifier), AT(like, Name));
    });
  });
}

bool ThvSQLParser::CreateTable(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlCREATETABLE>(out);
    // GLOBAL or LOCAL has to be followed by TEMPORARY, and TEMPORARY is not accepted without one
    // of them. Otherwise the words are given back and the match of TABLE fails on them.
    Opt([&] {
      return Seq([&] {
        if (!Choice(2, [&](int i) {
              if (node) node->Temporary = i == 0 ? ttGlobal : ttLocal;
              return Match(i == 0 ? kwGLOBAL : kwLOCAL);
            }))
          return false;
        return Match(kwTEMPORARY);
      });
    });
    if (!Match(kwTABLE) || !QName(AT(node, DatabaseName), AT(node, TableName))) return false;
    // Both forms can begin with a parenthesis. In CREATE TABLE t (a, b) AS (SELECT ...) the first
    // form reads a, finds no type at the comma and goes back, and the second reads (a, b) as
    // column names.
    return Choice(2, [&](int i) {
      if (i == 0) {
        return Seq([&] {
          if (!TableOptions(node) || !Match(tkLeftParen) || !TableElement(node)) return false;
          Many([&] { return Seq([&] { return Match(tkComma) && TableElement(node); }); });
          return Match(tkRightParen);
        });
      }
      return Seq([&] {
        if (node) node->AsSelect = true;
        Opt([&] { return NameList(AT(node, AsColumns)); });
        if (!Match(kwAS) || !Match(tkLeftParen) || !Select(AT(node, Select)) || !Match(tkRightParen) ||
            !Match(kwWITH))
          return false;
        // The clause WITH DATA or WITH NO DATA is required. noData stays false when NO is missing,
        // because the building pass then skips the body of the Opt.
        bool noData = false;
        Opt([&] { return noData = Match(kwNO); });
        if (node) node->WithData = !noData;
        return Match(kwDATA);
      });
    });
  });
}

bool ThvSQLParser::CreateTrigger(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlCREATETRIGGER>(out);
    auto event = [&] {
      return Seq([&] {
        auto* e = AddNode(AT(node, Events));
        return Choice(3, [&](int i) {
          // Kind counts from teInsert in the order INSERT, UPDATE, DELETE. UPDATE is handled last
          // because it alone may go on with OF and a list of columns.
          if (e) e->Kind = teInsert + i;
          if (i == 0) return Match(kwINSERT);
          if (i == 2) return Match(kwDELETE);
          return Seq([&] {
            if (!Match(kwUPDATE)) return false;
            Opt([&] {
              return Seq([&] {
                auto column = [&] {
                  std::u16string name;
                  if (!Name(e ? &name : nullptr)) return false;
                  if (e) e->Columns.push_back(name);
                  return true;
                };
                if (!Match(kwOF) || !column()) return false;
                Many([&] { return Seq([&] { return Match(tkComma) && column(); }); });
                return true;
              });
            });
            return true;
          });
        });
      });
    };
    // Reads OLD or NEW, optionally ROW and AS, and then a name. The transitions follow each other
    // without commas, as in REFERENCING OLD AS o NEW AS n.
    auto transition = [&] {
      return Seq([&] {
        auto* t = AddNode(AT(node, Transitions));
        if (!Choice(2, [&](int i) {
              if (t) t->New = i == 1;
              return Match(i == 0 ? kwOLD : kwNEW);
            }))
          return false;
        Opt([&] { return Match(kwROW); });
        Opt([&] { return Match(kwAS); });
        return Name(AT(t, Name));
      });
    };
    if (!Match(kwTRIGGER) || !QName(AT(node, DatabaseName), AT(node, Name))) return false;
    if (!Choice(2, [&](int i) {
          if (node) node->After = i == 1;
          return Match(i == 0 ? kwBEFORE : kwAFTER);
        }))
      return false;
    if (!event()) return false;
    Many([&] { return Seq([&] { return Match(tkComma) && event(); }); });
    if (!Match(kwON) || !Name(AT(node, TableName))) return false;
    Opt([&] {
      return Seq([&] {
        if (!Match(kwREFERENCING) || !transition()) return false;
        Many(transition);
        return true;
      });
    });
    Opt([&] {
      if (!Match(kwDESCRIPTION) || !String(AT(node, Description))) return false;
      if (node) node->HasDescription = true;
      return true;
    });
    Opt([&] { return Match(kwAS); });
    // The three words count as one: when any is missing, those already read are given back and
    // ForEachRow keeps its initial value.
    Opt([&] {
      if (!Match(kwFOR) || !Match(kwEACH) || !Match(kwROW)) return false;
      if (node) node->ForEachRow = true;
      return true;
    });
    Opt([&] { return Match(kwWHEN) && Match(tkLeftParen) && Condition(AT(node, When)) && Match(tkRightParen); });
    return Choice(2, [&](int i) { return i == 0 ? Compound(AT(node, Body)) : Statement(AT(node, Body)); });
  });
}

bool ThvSQLParser::CreateView(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlCREATEVIEW>(out);
    if (!Match(kwVIEW) || !QName(AT(node, DatabaseName), AT(node, ViewName))) return false;
    // Without a list Columns stays empty. The list stands before DESCRIPTION and AS, so the
    // parenthesis cannot be taken for the start of the query.
    Opt([&] { return NameList(AT(node, Columns)); });
    Opt([&] {
      if (!Match(kwDESCRIPTION) || !String(AT(node, Description))) return false;
      if (node) node->HasDescription = true;
      return true;
    });
    return Match(kwAS) && QueryExpression(AT(node, Query));
  });
}

bool ThvSQLParser::Drop(Slot<ThvSqlRootNode> out) {
  // Sets the flag when both words are present; an IF without EXISTS is given back. A null flag
  // lets the words be matched without storing anything.
  auto ifExists = [&](bool* flag) {
    Opt([&] {
      if (!Match(kwIF) || !Match(kwEXISTS)) return false;
      if (flag) *flag = true;
      return true;
    });
  };
  auto optionalWord = [&](int kind, bool* flag) {
    Opt([&] {
      if (!Match(kind)) return false;
      if (flag) *flag = true;
      return true;
    });
  };
  return Seq([&] {
    if (!Match(kwDROP)) return false;
    return Choice(6, [&](int i) -> bool {
      switch (i) {
        case 0:
          return Seq([&] {
            auto* node = Make<ThvSqlDROPTABLE>(out);
            if (!Match(kwTABLE)) return false;
            ifExists(AT(node, IfExists));
            if (!QName(AT(node, DatabaseName), AT(node, TableName))) return false;
            optionalWord(kwRESTRICT, AT(node, Restrict));
            return true;
          });
        case 1:
          return Seq([&] {
            auto* node = Make<ThvSqlDROPINDEX>(out);
            if (!Match(kwINDEX)) return false;
            ifExists(AT(node, IfExists));
            // The table comes first and is required: in t.i the index is i, and in t.q.i the q
            // goes to Qualifier. The dot between table and index is matched here, the second one
            // inside QName.
            return Name(AT(node, TableName)) && Match(tkDot) && QName(AT(node, Qualifier), AT(node, IndexName));
          });
        case 2:
          return Seq([&] {
            auto* node = Make<ThvSqlDROPROUTINE>(out);
            // One node class serves three statements. Kind is rkRoutine plus the index here, so
            // the rk constants must keep the order ROUTINE, PROCEDURE, FUNCTION.
            static constexpr int kWords[] = {kwROUTINE, kwPROCEDURE, kwFUNCTION};
            if (!Choice(3, [&](int k) {
                  if (node) node->Kind = rkRoutine + k;
                  return Match(kWords[k]);
                }))
              return false;
            ifExists(AT(node, IfExists));
            if (!QName(AT(node, DatabaseName), AT(node, Name))) return false;
            optionalWord(kwRESTRICT, AT(node, Restrict));
            optionalWord(kwNORESTRICT, AT(node, NoRestrict));
            return true;
          });
        case 3:
          return Seq([&] {
            auto* node = Make<ThvSqlDROPTRIGGER>(out);
            if (!Match(kwTRIGGER)) return false;
            ifExists(AT(node, IfExists));
            return QName(AT(node, DatabaseName), AT(node, Name));
          });
        case 4:
          return Seq([&] {
            auto* node = Make<ThvSqlDROPVIEW>(out);
            if (!Match(kwVIEW)) return false;
            ifExists(AT(node, IfExists));
            if (!QName(AT(node, DatabaseName), AT(node, Name))) return false;
            optionalWord(kwRESTRICT, AT(node, Restrict));
            return true;
          });
        default:
          return Seq([&] {
            if (!Match(kwASSEMBLY)) return false;
            ifExists(nullptr);
            return Name(nullptr);
          });
      }
    });
  });
}

bool ThvSQLParser::ColumnChange(ThvSqlALTERTABLE* node) {
  // One of the two words is required behind CAST and RENAME: IGNORE sets Ignore and RESTRICT
  // clears it.
  auto ending = [&] {
    return Choice(2, [&](int k) {
      if (node) node->Ignore = k == 0;
      return Match(k == 0 ? kwIGNORE : kwRESTRICT);
    });
  };
  return Choice(7, [&](int i) -> bool {
    // Change is ccSetDefault + i, so the cc constants must follow the order of the cases. Cases 0
    // and 4 both begin with SET, and 1 and 2 with DROP; the Seq gives the first word back when the
    // second does not fit, and the next candidate reads it again.
    if (node) node->Change = ccSetDefault + i;
    switch (i) {
      case 0: return Seq([&] { return Match(kwSET) && Match(kwDEFAULT) && DefaultValue(AT(node, Default)); });
      case 1: return Seq([&] { return Match(kwDROP) && Match(kwDEFAULT); });
      case 2: return Seq([&] { return Match(kwDROP) && Match(kwCONSTRAINT) && Match(kwNOT) && Match(kwNULL); });
      case 3: return Seq([&] { return Match(kwADD) && Match(kwCONSTRAINT) && Match(kwNOT) && Match(kwNULL); });
      case 4: return Seq([&] { return Match(kwSET) && Match(kwDESCRIPTION) && String(AT(node, Description)); });
      case 5:
        return Seq([&] {
          if (!Match(kwCAST)) return false;
          Opt([&] { return Match(kwAS); });
          return DataType(AT(node, Type)) && ending();
        });
      default:
        return Seq([&] {
          if (!Match(kwRENAME)) return false;
          Opt([&] { return Match(kwTO); });
          return Name(AT(node, NewName)) && ending();
        });
    }
  });
}

bool ThvSQLParser::AlterTable(Slot<ThvSqlRootNode> out) {
  return Seq([&] {
    auto* node = Make<ThvSqlALTERTABLE>(out);
    if (!Match(kwALTER) || !Match(kwTABLE) || !QName(AT(node, DatabaseName), AT(node, TableName))) return false;
    // RESTRICT is optional for the two drops that use this helper, unlike the closing word of a
    // cast or a rename, which must be written.
    auto restrict = [&] {
      Opt([&] {
        if (!Match(kwRESTRICT)) return false;
        if (node) node->Restrict = true;
        return true;
      });
    };
    return Choice(5, [&](int i) -> bool {
      switch (i) {
        case 0:
          return Seq([&] {
            if (!Match(kwADD)) return false;
            // COLUMN may be left out, so a column definition and a constraint can both come
            // directly behind ADD. The column is tried first; a constraint is read when no name
            // followed by a type is found.
            return Choice(2, [&](int k) {
              if (k == 0) {
                if (node) node->Action = aaAddColumn;
                return Seq([&] {
                  Opt([&] { return Match(kwCOLUMN); });
                  return ColumnDefinition(AT(node, Column));
                });
              }
              if (node) node->Action = aaAddConstraint;
              return TableConstraint(AT(node, Constraint));
            });
          });
        case 1:
          return Seq([&] {
            if (node) node->Action = aaAlterColumn;
            if (!Match(kwALTER)) return false;
            Opt([&] { return Match(kwCOLUMN); });
            return Name(AT(node, Name)) && ColumnChange(node);
          });
        case 2:
          return Seq([&] {
            if (!Match(kwDROP)) return false;
            return Choice(2, [&](int k) {
              if (k == 0) {
                if (node) node->Action = aaDropColumn;
                return Seq([&] {
                  // IF EXISTS is read just behind the word COLUMN: DROP c and DROP COLUMN IF
                  // EXISTS c are both accepted. If COLUMN does not follow, the name comes directly
                  // after DROP.
                  Opt([&] {
                    return Seq([&] {
                      if (!Match(kwCOLUMN)) return false;
                      Opt([&] {
                        if (!Match(kwIF) || !Match(kwEXISTS)) return false;
                        if (node) node->IfExists = true;
                        return true;
                      });
                      return true;
                    });
                  });
                  if (!Name(AT(node, Name))) return false;
                  restrict();
                  return true;
                });
              }
              if (node) node->Action = aaDropConstraint;
              return Seq([&] {
                if (!Match(kwCONSTRAINT)) return false;
                // The same IfExists, Name and Restrict fields serve a dropped column and a dropped
                // constraint; Action tells which was meant.
                Opt([&] {
                  if (!Match(kwIF) || !Match(kwEXISTS)) return false;
                  if (node) node->IfExists = true;
                  return true;
                });
                if (!Name(AT(node, Name))) return false;
                restrict();
                return true;
              });
            });
          });
        case 3:
          if (node) node->Action = aaSetDescription;
          return Seq([&] { return Match(kwSET) && Match(kwDESCRIPTION) && String(AT(node, Description)); });
        default:
          return Seq([&] {
            if (node) node->Action = aaRename;
            if (!Match(kwRENAME)) return false;
            Opt([&] { return Match(kwTO); });
            if (!Name(AT(node, NewName))) return false;
            // Renaming the table ends with the same required word as renaming a column: RENAME TO
            // b IGNORE sets Ignore.
            return Choice(2, [&](int k) {
              if (node) node->Ignore = k == 0;
              return Match(k == 0 ? kwIGNORE : kwRESTRICT);
            });
          });
      }
    });
  });
}

// ---- data types ----

namespace {

// srNone reads no size, srOptional allows (n), srOptionalScale allows (n) or (n, s), and
// srRequired insists on (n).
enum TSizeRule { srNone, srOptional, srOptionalScale, srRequired };
// Decides what may follow the type: tgChar allows a character set and a collation, tgWide just a
// collation, and tgPlain neither.
enum TTypeGroup { tgPlain, tgChar, tgWide };

// One way to write a type. Entries of Words that a row leaves out are zero by aggregate
// initialisation. A form of four words has no 0 at its end, and the loop in DataType then stops at
// the end of the array. No word in the table may have the kind 0.
struct TTypeForm {
  int Type;
  int Words[4];  // ends at the first 0
  int Size;
  int Group;
};

// In the order they are tried. The LARGE OBJECT forms of the wide types come before the short
// forms that begin with the same words, which would otherwise win and leave them unreachable.
constexpr TTypeForm kTypeForms[] = {
    {stTinyInt, {kwTINYINT}, srNone, tgPlain},
    {stByte, {kwBYTE}, srNone, tgPlain},
    {stWord, {kwWORD}, srNone, tgPlain},
    {stDWord, {kwDWORD}, srNone, tgPlain},
    {stInt, {kwINT}, srNone, tgPlain},
    {stInteger, {kwINTEGER}, srNone, tgPlain},
    {stSmallInt, {kwSMALLINT}, srNone, tgPlain},
    {stShortInt, {kwSHORTINT}, srNone, tgPlain},
    {stLargeInt, {kwLARGEINT}, srNone, tgPlain},
    {stBigInt, {kwBIGINT}, srNone, tgPlain},
    {stAutoInc, {kwAUTOINC}, srOptionalScale, tgPlain},
    {stFloat, {kwFLOAT}, srOptional, tgPlain},
    {stReal, {kwREAL}, srNone, tgPlain},
    {stDoublePrecision, {kwDOUBLE, kwPRECISION}, srNone, tgPlain},
    {stExtended, {kwEXTENDED}, srNone, tgPlain},
    {stMoney, {kwMONEY}, srNone, tgPlain},
    {stNumeric, {kwNUMERIC}, srOptionalScale, tgPlain},
    {stDecimal, {kwDECIMAL}, srOptionalScale, tgPlain},
    {stDec, {kwDEC}, srOptionalScale, tgPlain},
    {stText, {kwTEXT}, srOptional, tgChar},
    {stCharacterLargeObject, {kwCHARACTER, kwLARGE, kwOBJECT}, srOptional, tgChar},
    {stCharLargeObject, {kwCHAR, kwLARGE, kwOBJECT}, srOptional, tgChar},
    {stClob, {kwCLOB}, srOptional, tgChar},
    {stShortString, {kwSHORTSTRING}, srOptional, tgChar},
    {stCharVarying, {kwCHAR, kwVARYING}, srOptional, tgChar},
    {stChar, {kwCHAR}, srOptional, tgChar},
    {stCharacterVarying, {kwCHARACTER, kwVARYING}, srOptional, tgChar},
    {stCharacter, {kwCHARACTER}, srOptional, tgChar},
    {stVarChar, {kwVARCHAR}, srOptional, tgChar},
    {stNullString, {kwNULLSTRING}, srOptional, tgChar},
    {stSingleChar, {kwSINGLECHAR}, srNone, tgChar},
    {stNationalCharacterLargeObject, {kwNATIONAL, kwCHARACTER, kwLARGE, kwOBJECT}, srOptional, tgWide},
    {stNCharLargeObject, {kwNCHAR, kwLARGE, kwOBJECT}, srOptional, tgWide},
    {stNCharVarying, {kwNCHAR, kwVARYING}, srOptional, tgWide},
    {stNChar, {kwNCHAR}, srOptional, tgWide},
    {stNVarChar, {kwNVARCHAR}, srOptional, tgWide},
    {stNationalCharacterVarying, {kwNATIONAL, kwCHARACTER, kwVARYING}, srOptional, tgWide},
    {stNationalCharacter, {kwNATIONAL, kwCHARACTER}, srOptional, tgWide},
    {stNationalCharVarying, {kwNATIONAL, kwCHAR, kwVARYING}, srOptional, tgWide},
    {stNationalChar, {kwNATIONAL, kwCHAR}, srOptional, tgWide},
    {stNText, {kwNTEXT}, srOptional, tgWide},
    {stNClob, {kwNCLOB}, srOptional, tgWide},
    {stNSingleChar, {kwNSINGLECHAR}, srNone, tgWide},
    {stDate, {kwDATE}, srNone, tgPlain},
    {stTime, {kwTIME}, srNone, tgPlain},
    {stDateTime, {kwDATETIME}, srNone, tgPlain},
    {stTimestamp, {kwTIMESTAMP}, srNone, tgPlain},
    {stBool, {kwBOOL}, srNone, tgPlain},
    {stBoolean, {kwBOOLEAN}, srNone, tgPlain},
    {stBlob, {kwBLOB}, srOptional, tgPlain},
    {stBinaryLargeObject, {kwBINARY, kwLARGE, kwOBJECT}, srOptional, tgPlain},
    {stImage, {kwIMAGE}, srOptional, tgPlain},
    {stByteArray, {kwBYTEARRAY}, srRequired, tgPlain},
    {stRecRev, {kwRECREV}, srNone, tgPlain},
    {stGuid, {kwGUID}, srNone, tgPlain},
};

// Taken from the table itself, so a new row needs no change to the Choice in DataType.
constexpr int kTypeFormCount = static_cast<int>(sizeof(kTypeForms) / sizeof(kTypeForms[0]));

}  // namespace

bool ThvSQLParser::DataType(Slot<ThvSqlDataType> out) {
  return Memo(rlDataType, [&] {
    return Seq([&] {
      auto* node = Make<ThvSqlDataType>(out);
      int group = tgPlain;
      // The first row whose words match wins. CHAR VARYING(20) is taken by stCharVarying, which
      // stands above stChar; in the reverse order stChar would match CHAR and leave VARYING
      // unread. A longer form therefore has to stand above a shorter one with the same beginning.
      if (!Choice(kTypeFormCount, [&](int i) {
            const TTypeForm& form = kTypeForms[i];
            return Seq([&] {
              for (int word : form.Words) {
                if (word == 0) break;
                if (!Match(word)) return false;
              }
              if (node) node->Type = form.Type;
              // Kept outside the Choice because the character set and the collation are read after
              // it, once for the type that matched.
              group = form.Group;
              auto size = [&] {
                return Seq([&] {
                  if (!Match(tkLeftParen) || !Integer(AT(node, Size))) return false;
                  if (node) node->HasSize = true;
                  // DECIMAL(10, 2) sets Size to 10 and Scale to 2, and DECIMAL(10) leaves HasScale
                  // unset. For FLOAT, which has no scale, (10, 2) fails at the comma and the size
                  // is given back as a whole.
                  if (form.Size == srOptionalScale) {
                    Opt([&] {
                      if (!Match(tkComma) || !Integer(AT(node, Scale))) return false;
                      if (node) node->HasScale = true;
                      return true;
                    });
                  }
                  return Match(tkRightParen);
                });
              };
              // Here a missing size fails the form itself, so BYTEARRAY without a number is not
              // accepted as a type.
              if (form.Size == srRequired) return size();
              if (form.Size != srNone) Opt(size);
              return true;
            });
          }))
        return false;
      if (group == tgChar) Opt([&] { return CharacterSet(AT(node, CharacterSet)); });
      // Both groups of text types may carry a collation. It comes behind the character set, so
      // CHAR(10) CHARACTER SET 'x' COLLATE 'y' fits and the reverse order does not.
      if (group != tgPlain) Opt([&] { return Collation(AT(node, Collation)); });
      return true;
    });
  });
}

}  // namespace halvo
