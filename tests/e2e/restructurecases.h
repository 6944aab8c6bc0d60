#pragma once

// The cases of the one restructuring rule, shared by the suite on the real PostgreSQL and MariaDB and by the
// suite on the stand-in kinds: a table as the gateway makes it, the changes made to it one after the other
// (each from the structure the accepted ones before it left), and which of them must be refused.

#include <string>
#include <vector>

#include "tests/e2e/alterstructure.h"

namespace vandrel::test {

// The fields of the table before the first case.
inline const std::vector<tCol> kRuleTable = {
    {"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 0}};

// The client's second index of the table, over A1_NOME only (the gateway ends it with its control columns):
// named <table> and this suffix.
inline const char *const kNameIndex = "2";

// How the gateway runs an ALTERFILE: the change in place, the rebuild through a backup copy (ForceAlterTable
// off) or with the session's online switch on (the online copy, or the add-fields and numeric modes).
enum class tRuleMode { InPlace, Rebuild, Online };

inline const char *RuleModeName(tRuleMode m) {
    return m == tRuleMode::InPlace ? "INPLACE" : m == tRuleMode::Rebuild ? "REBUILD" : "ONLINE";
}

// One change of the rule: the new structure, whether it is accepted, and the values the table must then
// hold (an expression over the old columns and over the new ones, for the databases that keep rows).
struct tRuleCase {
    const char *What;
    std::vector<tCol> To;
    bool Accepted;
    const char *Before, *After; // the kept values, over the old and the new table
    // A refused case: the column whose values the change would lose (a stand-in's probes of it find rows).
    const char *Lossy;
};

// Whether the online switch runs the change as the add-fields mode (fields added, nothing else changed) or
// the numeric mode (only numbers' sizes changed): both change the table where it is, without a copy.
inline bool OnlineInPlace(const std::vector<tCol> &from, const std::vector<tCol> &to) {
    int added = 0, numbers = 0, others = 0;
    for (const tCol &o : from) {
        const tCol *n = nullptr;
        for (const tCol &c : to)
            n = c.Name == o.Name ? &c : n;
        if (n == nullptr || n->Type != o.Type)
            ++others;
        else if (n->Length != o.Length || n->Decimals != o.Decimals)
            ++(n->Type == 'N' ? numbers : others);
    }
    for (const tCol &n : to) {
        bool known = false;
        for (const tCol &o : from)
            known = known || o.Name == n.Name;
        added += known ? 0 : 1;
    }
    return others == 0 && ((added > 0 && numbers == 0) || (added == 0 && numbers > 0));
}

inline const std::vector<tRuleCase> &RuleCases() {
    static const std::vector<tRuleCase> cases = {
        // The indexed column of the client's index and of the unique key changes.
        {"widen the indexed column",
         {{"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 0}},
         true,
         "rtrim(A1_COD), rtrim(A1_NOME)",
         "rtrim(A1_COD), rtrim(A1_NOME)",
         nullptr},
        // A shortening that keeps every value runs; one that would cut values is refused.
        {"shorten to what the values need",
         {{"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 9, 0}, {"A1_VAL", 'N', 12, 0}},
         true,
         "rtrim(A1_COD), rtrim(A1_NOME)",
         "rtrim(A1_COD), rtrim(A1_NOME)",
         nullptr},
        {"a shortening that cuts values",
         {{"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 3, 0}, {"A1_VAL", 'N', 12, 0}},
         false,
         nullptr,
         nullptr,
         "A1_NOME"},
        {"a number to text shorter than its digits",
         {{"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 9, 0}, {"A1_VAL", 'C', 2, 0}},
         false,
         nullptr,
         nullptr,
         "A1_VAL"},
        {"a type change that carries no values",
         {{"A1_COD", 'C', 8, 0}, {"A1_NOME", 'N', 9, 0}, {"A1_VAL", 'N', 12, 0}},
         false,
         nullptr,
         nullptr,
         "A1_NOME"},
        // The unique key would lose its uniqueness with a key of it.
        {"drop a key of the unique index",
         {{"A1_NOME", 'C', 9, 0}, {"A1_VAL", 'N', 12, 0}},
         false,
         nullptr,
         nullptr,
         "A1_COD"},
        // Every row, the one numbered 0 too, keeps the number's text.
        {"a number to text that holds it",
         {{"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 9, 0}, {"A1_VAL", 'C', 10, 0}},
         true,
         "rtrim(A1_COD), rtrim(A1_NOME), rtrim(cast(cast(A1_VAL as decimal(12,0)) as char(12)))",
         "rtrim(A1_COD), rtrim(A1_NOME), rtrim(A1_VAL)",
         nullptr},
        // With the online switch on, a field added alone is the add-fields mode and a number's size changed
        // alone the numeric mode; without it both are restructurings like the others.
        {"add a field",
         {{"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 9, 0}, {"A1_VAL", 'C', 10, 0}, {"A1_QTD", 'N', 5, 0}},
         true,
         "rtrim(A1_COD), rtrim(A1_NOME), rtrim(A1_VAL)",
         "rtrim(A1_COD), rtrim(A1_NOME), rtrim(A1_VAL)",
         nullptr},
        {"widen a number",
         {{"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 9, 0}, {"A1_VAL", 'C', 10, 0}, {"A1_QTD", 'N', 9, 0}},
         true,
         "rtrim(A1_COD), rtrim(A1_NOME), rtrim(A1_VAL), A1_QTD",
         "rtrim(A1_COD), rtrim(A1_NOME), rtrim(A1_VAL), A1_QTD",
         nullptr},
        // A column outside the unique key goes with the client's index over it (kNameIndex), which is not
        // made again; every other index, the key and the NULL rules stay.
        {"drop a column outside the unique key",
         {{"A1_COD", 'C', 8, 0}, {"A1_VAL", 'C', 10, 0}, {"A1_QTD", 'N', 9, 0}},
         true,
         "rtrim(A1_COD), rtrim(A1_VAL), A1_QTD",
         "rtrim(A1_COD), rtrim(A1_VAL), A1_QTD",
         nullptr},
    };
    return cases;
}

} // namespace vandrel::test
