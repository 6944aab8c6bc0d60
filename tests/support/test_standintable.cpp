#include "tests/support/standintable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vandrel::test {
namespace {

// The rules of a table for a kind whose catalogue writes the reads in the kind's own forms answer no read in
// the generic forms: a file of that kind that sent LIMIT or CAST AS CHAR must find no rule. PostgreSQL reads
// in the generic forms.
TEST(StandinTableRules, AKindWithItsOwnReadFormsAnswersNoGenericRead) {
    tStandinTable table("T_RULES");
    table.Field("A1_COD", 'C', 6).Field("A1_VAL", 'N', 15, 2);
    table.Index("T_RULES1", {"A1_COD"});
    for (int r = 1; r <= 3; ++r)
        table.Record({{"A1_COD", "C00" + std::to_string(r)}, {"A1_VAL", tStandinScript::Number(r * 1.5)}});
    auto generic = [](const std::string &kind, const tStandinTable &t) {
        std::string found;
        std::istringstream text(StandinTableRules(kind, t).Text());
        for (std::string line; std::getline(text, line);)
            if ((line.rfind("contains ", 0) == 0 || line.rfind("on ", 0) == 0) &&
                (line.find(" LIMIT ") != std::string::npos || line.find("AS CHAR(") != std::string::npos))
                found += line + "\n";
        return found;
    };
    for (const char *kind : {"ORACLE", "TIBERO", "ORACLEODBC", "INFORMIX", "MSSQL", "DB2", "OPENEDGE"})
        EXPECT_EQ(generic(kind, table), "") << kind;
    EXPECT_NE(generic("POSTGRES", table), "");
}

} // namespace
} // namespace vandrel::test
