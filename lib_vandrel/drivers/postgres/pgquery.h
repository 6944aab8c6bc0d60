#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vandrel {

// How a client's query is to be run: as it is, under EXPLAIN (#PLAN1#) or under EXPLAIN ANALYZE (#PLAN2#).
enum class tPgPlanMode { None = 0, Explain = 1, ExplainAnalyze = 2 };

enum class tPgRewriteStatus {
    Ok,
    InvalidPlanMode, // "#PLAN" followed by anything but "1#" or "2#"
    InvalidFields,   // a select list that ends inside a literal or with unclosed parentheses
};

// The text rewrites that make PostgreSQL return columns of the types ISAM clients expect, in order:
// the plan marker is taken off; tabs and line breaks become blanks; SUM and COUNT results are cast to
// float8; the results of SUBSTRING, SUBSTR, LEFT, RIGHT, UPPER, LOWER, CHR, REPLACE and TRIM to bpchar;
// string-literal columns of select lists become CHAR(n) casts and implicit column aliases get " as ".
// Select lists are upper-cased; everything else keeps the client's letter case.
// Literals, quoted identifiers, comments and dollar-quoted text are opaque: nothing inside them is searched,
// upper-cased or rewritten (line comments are dropped, since the text becomes one line). The concatenation
// rewrite and the EXPLAIN prefix are the connection's (GetQueryFile). Pure text work; any thread.
tPgRewriteStatus PgRewriteQuery(std::string_view text, std::string &out, tPgPlanMode &plan);

} // namespace vandrel
