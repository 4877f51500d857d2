// Tokenizing and parsing a typical 20-line SELECT; items processed are statements.
#include <benchmark/benchmark.h>

#include <string>

#include "sql/sql_parser.h"
#include "sql/sql_tokenizer.h"

namespace {

// The line breaks are part of the test text: without the one after the -- comment, the ShippedDate
// condition would be read as part of that comment. The statement also mixes a quoted name, date
// literals, a parameter, a subquery and a closing semicolon, so that many kinds of token occur.
const std::u16string kSelect =
    u"SELECT o.OrderID, o.OrderDate, c.CompanyName AS Customer,\n"
    u"       e.LastName || ', ' || e.FirstName AS Employee,\n"
    u"       SUM(d.UnitPrice * d.Quantity * (1 - d.Discount)) AS Total,\n"
    u"       COUNT(*) AS Lines, MAX(p.ProductName) AS TopProduct\n"
    u"FROM Orders o\n"
    u"  JOIN Customers c ON c.CustomerID = o.CustomerID\n"
    u"  JOIN Employees e ON e.EmployeeID = o.EmployeeID\n"
    u"  LEFT OUTER JOIN \"Order Details\" d ON d.OrderID = o.OrderID\n"
    u"  LEFT JOIN Products p ON p.ProductID = d.ProductID\n"
    u"WHERE o.OrderDate BETWEEN DATE '2024-01-01' AND DATE '2024-12-31'\n"
    u"  AND c.Country IN ('Germany', 'France', 'Italy')\n"
    u"  AND (o.ShipVia = ? OR o.ShipVia IS NULL)\n"
    u"  AND NOT EXISTS (SELECT * FROM OrderReturns r WHERE r.OrderID = o.OrderID)\n"
    u"  AND e.LastName LIKE 'D%' IGNORE CASE\n"
    u"  -- only shipped orders\n"
    u"  AND o.ShippedDate IS NOT NULL\n"
    u"GROUP BY o.OrderID, o.OrderDate, c.CompanyName, e.LastName, e.FirstName\n"
    u"HAVING SUM(d.Quantity) > 10\n"
    u"ORDER BY Total DESC, o.OrderDate\n"
    u"  ;\n";

void BM_TokenizeSelect(benchmark::State& state) {
  // Declared outside the loop, so every iteration passes the same list object and its construction
  // is not timed.
  halvo::TTokenList tokens;
  for (auto _ : state) benchmark::DoNotOptimize(halvo::ThvSQLTokenizer::Tokenize(kSelect, tokens));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TokenizeSelect);

void BM_TokenizeAndParseSelect(benchmark::State& state) {
  halvo::TTokenList tokens;
  for (auto _ : state) {
    // block goes out of scope in each iteration, so releasing the parse result is timed along with
    // building it.
    auto block = halvo::ParseStatementText(kSelect, tokens);
    benchmark::DoNotOptimize(block.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TokenizeAndParseSelect);

}  // namespace
