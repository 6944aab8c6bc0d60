// Files of tInformixISAMFile over the stand-in ODBC driver: a table of the fixture writer opened as the
// server opens it and walked both ways across pages, with the statements each path sends. (The statements
// of every main path on 1,000 records: test_ifxgolden.cpp.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/drivers/informix/informixisamfile.h"
#include "tests/lib_vandrel/drivers/informix/ifxtestenv.h"
#include "tests/support/standinstrict.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;

// Opens tables through the driver's own connection calls, so each test walks a real tISAMFile and
// not one built by hand.
class IfxWalk : public IfxTest {
protected:
    // Returns null when the definition is missing, no file is created or its Open gives a nonzero
    // code. Only the missing definition records a failure with the error text here, so callers
    // must assert the result before using it.
    std::unique_ptr<tISAMFile> Open(tInformixConnection &db, const std::string &name) {
        tTableDefPtr def = db.GetCacheTableDef(name.c_str(), db.GetAlias(), true);
        EXPECT_TRUE(def) << db.GetLastErrorText();
        if (!def)
            return nullptr;
        engine_.SetRecCount(def->GetHashId(), def->GetFullName(), db.GetRecCount(name.c_str(), false));
        tCommBuffer buffer;
        std::unique_ptr<tISAMFile> file(
            db.CreateISAMFile(&buffer, const_cast<tTableDefinition *>(def.get()), 1));
        if (!file || file->Open(buffer, 1) != 0)
            return nullptr;
        return file;
    }
};

// A table of 7 records whose codes run backwards, pages of 2.
tStandinTable WalkTable() {
    tStandinTable table("SW1010");
    table.Field("W1_COD", 'C', 4).Field("W1_VAL", 'N', 10, 2).Index("SW10101", {"W1_COD"});
    // Record 1 gets C7 and record 7 gets C1, so index order is the exact reverse of record order,
    // and a walk that ignored the chosen order would show.
    for (int r = 1; r <= 7; ++r)
        table.Record({{"W1_COD", "C" + std::to_string(8 - r)}, {"W1_VAL", std::to_string(r)}});
    // Seven records in pages of 2 make three full pages and a last one holding a single record.
    table.PageSize(2);
    return table;
}

// Turns {7, 6, 5} into "7,6,5", and an empty list into an empty string, so a failed comparison
// prints both walks whole.
std::string Join(const std::vector<int> &recnos) {
    std::string out;
    for (int r : recnos)
        out += (out.empty() ? "" : ",") + std::to_string(r);
    return out;
}

// The sign of step also picks the starting end: positive from the top, otherwise from the bottom.
// If that first positioning fails, the result is empty.
std::string Walk(tISAMFile &file, int step) {
    std::vector<int> out;
    bool ok = step > 0 ? file.GoTop() : file.GoBottom();
    // The cap of 100 ends the loop even if Skip never reports the end; the overlong list then
    // fails the comparison.
    while (ok && out.size() < 100) {
        out.push_back(static_cast<int>(file.GetRecno()));
        ok = file.Skip(step);
    }
    return Join(out);
}

TEST_F(IfxWalk, WalksBothWaysInBothOrdersAcrossPages) {
    const tStandinTable table = WalkTable();
    for (const char *ini : {"DefaultRowCount=2", "DefaultRowCount=2\nUseHint=1"}) {
        SCOPED_TRACE(ini);
        S script;
        InformixStandinCatalog(table, script);
        Script(script);
        tInformixConnection *db = Make(ini, "standin");
        auto file = Open(*db, "SW1010");
        ASSERT_TRUE(file);
        for (int16_t order : {0, 1}) {
            ASSERT_EQ(file->SetOrder(order), 0);
            // The file counts record order as 0 and the first index as 1, while the table takes -1
            // and 0 for them, hence the shift by one.
            std::vector<int> up = table.Order(order - 1);
            std::vector<int> down(up.rbegin(), up.rend());
            EXPECT_EQ(Walk(*file, 1), Join(up)) << "order " << order;
            // This walk repositions with GoBottom, so it doesn't depend on where the upward walk
            // stopped.
            EXPECT_EQ(Walk(*file, -1), Join(down)) << "order " << order;
        }
    }
}

// The first page of each order, word for word, and nothing but the page and the current record on GoTop.
TEST_F(IfxWalk, GoTopSendsThePageAndTheCurrentRecordOnly) {
    const tStandinTable table = WalkTable();
    // Bound values follow the statement text in brackets. Under order 1 the value is '7', because
    // record 7 holds the lowest code, C1.
    struct tCase {
        const char *ini;
        int16_t order;
        std::vector<std::string> sent;
    } cases[] = {
        {"DefaultRowCount=2",
         0,
         {"SELECT R_E_C_N_O_ FROM standin.SW1010 WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_",
          "SELECT W1_COD,W1_VAL,TBL.D_E_L_E_T_ FROM standin.SW1010 TBL WHERE TBL.R_E_C_N_O_ = ? ['1']"}},
        {"DefaultRowCount=2\nUseHint=1",
         0,
         {"SELECT  FIRST 2 R_E_C_N_O_ FROM standin.SW1010 WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_",
          "SELECT W1_COD,W1_VAL,TBL.D_E_L_E_T_ FROM standin.SW1010 TBL WHERE TBL.R_E_C_N_O_ = ? ['1']"}},
        {"DefaultRowCount=2\nUseHint=1",
         1,
         {"SELECT  FIRST 2 R_E_C_N_O_ ,W1_COD FROM standin.SW1010 ORDER BY W1_COD,R_E_C_N_O_",
          "SELECT W1_COD,W1_VAL,TBL.D_E_L_E_T_ FROM standin.SW1010 TBL WHERE TBL.R_E_C_N_O_ = ? ['7']"}},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(std::string(c.ini) + " order " + std::to_string(c.order));
        S script;
        InformixStandinCatalog(table, script);
        Script(script);
        tInformixConnection *db = Make(c.ini, "standin");
        auto file = Open(*db, "SW1010");
        ASSERT_TRUE(file);
        ASSERT_EQ(file->SetOrder(c.order), 0);
        // Taken after opening and SetOrder, so that whatever those send stays out of the
        // comparison.
        const size_t mark = Mark();
        ASSERT_TRUE(file->GoTop());
        // Compares the whole list, so an extra, missing or reordered statement fails as well as a
        // changed one.
        EXPECT_EQ(Sent(mark), c.sent);
    }
}

} // namespace
} // namespace vandrel::test
