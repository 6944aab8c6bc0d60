// labels: load
// The statements of every main path of a session through tInformixISAMFile on a table of 1,000 records of
// the fixture writer (its record number SERIAL) over the stand-in ODBC driver: a cold and a cached open,
// GoTop, Skip(1) both ways, 100 seeks, inserts and updates. Each path has its golden list; a statement
// beyond it fails. (bench/bench_ifxstatements.cpp prints the same counts beside the PostgreSQL driver's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/drivers/informix/informixisamfile.h"
#include "tests/lib_vandrel/drivers/informix/ifxtestenv.h"
#include "tests/support/ifxcatalogtexts.h"
#include "tests/support/standinstrict.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;

class IfxGolden : public IfxTest {
protected:
    // The table's first open also gives the lock engine its highest record number, as the server's does.
    std::unique_ptr<tISAMFile> Open(tInformixConnection &db, const std::string &name, bool first) {
        tTableDefPtr def = db.GetCacheTableDef(name.c_str(), db.GetAlias(), true);
        EXPECT_TRUE(def) << db.GetLastErrorText();
        if (!def)
            return nullptr;
        if (first)
            engine_.SetRecCount(def->GetHashId(), def->GetFullName(), db.GetRecCount(name.c_str(), false));
        std::unique_ptr<tISAMFile> file(
            db.CreateISAMFile(&buffer_, const_cast<tTableDefinition *>(def.get()), 1));
        if (!file || file->Open(buffer_, 1) != 0)
            return nullptr;
        return file;
    }
    tCommBuffer buffer_;
};

// The statements a path may send: the start of each text it may send, with how many times.
using tGolden = std::vector<std::pair<std::string, size_t>>;

// A statement of no form of a path's list, or a form sent more or fewer times than listed, fails. Pages
// hold 40 record numbers. IFX_DUMP=1 prints what each path sent.
TEST_F(IfxGolden, MainPathsSendOnlyTheirGoldenStatements) {
    tStandinTable table("SK1010");
    table.Field("K1_COD", 'C', 6).Field("K1_VAL", 'N', 10, 2).Index("SK10101", {"K1_COD"});
    auto code = [](int r) {
        char text[16];
        std::snprintf(text, sizeof text, "K%05d", r);
        return std::string(text);
    };
    for (int r = 1; r <= 1000; ++r)
        table.Record({{"K1_COD", code(r)}, {"K1_VAL", std::to_string(r)}});
    table.PageSize(40);
    std::vector<std::string> keys;
    for (int k = 0; k < 100; ++k)
        keys.push_back(code(1 + k * 10));
    // The database numbers the records: R_E_C_N_O_ is a serial.
    tStandinTable::tShape serial;
    serial.Numbering = tStandinTable::tShape::Identity;
    table.Shape(serial);
    S catalogue;
    InformixStandinCatalog(table, catalogue);
    const std::string text = catalogue.Text();
    S script;
    script.Contains("INSERT INTO standin.SK1010").StmtAttr(1049, 1001, true);
    InformixStandinSeeks(table, 0, keys, script);
    script.Line(text.substr(0, text.size() - 1));
    Script(script);
    logTag_ = true;
    tInformixConnection *db = Make("DefaultRowCount=40", "standin");

    // The statements since the count of those before.
    auto sent = [&](size_t before) {
        std::vector<std::string> out;
        const std::vector<tStandinStatement> all = log_.Statements();
        for (size_t i = before; i < all.size(); ++i)
            out.push_back(all[i].Sql + (std::getenv("IFX_DUMP") ? " [" + all[i].Values() + "]" : ""));
        return out;
    };
    auto check = [&](const char *path, const std::function<void()> &run, const tGolden &golden) {
        SCOPED_TRACE(path);
        const size_t before = log_.Statements().size();
        run();
        std::vector<size_t> counts(golden.size());
        std::string other;
        for (const std::string &sql : sent(before)) {
            if (std::getenv("IFX_DUMP"))
                std::printf("%s: %s\n", path, sql.c_str());
            size_t i = 0;
            while (i < golden.size() && sql.rfind(golden[i].first, 0) != 0)
                ++i;
            if (i == golden.size())
                other += sql + "\n";
            else
                ++counts[i];
        }
        EXPECT_EQ(other, "") << "statements beyond the golden list";
        for (size_t i = 0; i < golden.size(); ++i)
            EXPECT_EQ(counts[i], golden[i].second) << golden[i].first;
    };

    const std::string read =
        "SELECT K1_COD,K1_VAL,TBL.D_E_L_E_T_ FROM standin.SK1010 TBL WHERE TBL.R_E_C_N_O_ = ?";
    const std::string page = "SELECT R_E_C_N_O_ FROM standin.SK1010 WHERE R_E_C_N_O_  ";
    std::unique_ptr<tISAMFile> file, cached;
    check("cold open", [&] { file = Open(*db, "SK1010", true); },
          {{ifx::ViewRead("'sk1010'", "'STANDIN'"), 1},
           {ifx::CountRead("ncols", "'sk1010'", "'STANDIN'"), 1},
           {ifx::ColumnsRead("'sk1010'", "'STANDIN'"), 1},
           {ifx::CountRead("nindexes", "'sk1010'", "'STANDIN'"), 1},
           {"select b.idxname, b.owner, b.tabid, b.part1, b.part2, ", 1},
           {"SELECT FIELD_TABLE , FIELD_NAME , FIELD_TYPE , FIELD_PREC , FIELD_DEC FROM standin.QOR_FIELD "
            "WHERE FIELD_TABLE ='STANDIN.SK1010' ORDER BY 1,2",
            1},
           {"SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = '" + alias_ +
                "' AND IDX_TABLE = 'SK1010' ORDER BY 1",
            1},
           // The description's and the lock engine's.
           {"SELECT MAX(R_E_C_N_O_) FROM standin.SK1010", 2}});
    ASSERT_TRUE(file);
    check("cached open", [&] { cached = Open(*db, "SK1010", false); }, {});
    ASSERT_TRUE(cached);
    check("GoTop", [&] { ASSERT_TRUE(file->GoTop()); }, {{page + "> 0 ORDER BY R_E_C_N_O_", 1}, {read, 1}});
    int visited = 1;
    check("Skip(1) forward",
          [&] {
              while (file->Skip(1))
                  ++visited;
          },
          {{page + "> ", 25}, {read, 999}});
    EXPECT_EQ(visited, 1000);
    // From past the end back to the first record; the step from the end lands on the last record through
    // GoBottom, which reads it again, as committed now.
    visited = 0;
    check("Skip(-1) backward",
          [&] {
              while (file->Skip(-1))
                  ++visited;
          },
          {{page + "< ", 13}, {read, 1000}});
    EXPECT_EQ(visited, 1000);

    ASSERT_EQ(file->SetOrder(1), 0);
    int found = 0;
    check("100 seeks",
          [&] {
              for (const std::string &key : keys)
                  found +=
                      file->KeyToRecord(key.data(), static_cast<int32_t>(key.size()), false) == 0 ? 1 : 0;
          },
          {{"SELECT R_E_C_N_O_, D_E_L_E_T_, K1_COD, K1_VAL FROM standin.SK1010 WHERE  K1_COD  = ? ORDER BY "
            "K1_COD,R_E_C_N_O_",
            100}});
    EXPECT_EQ(found, 100);

    ASSERT_EQ(file->SetOrder(0), 0);
    file->SetExclusive(true);
    auto put = [&](const char *name, const std::string &value) {
        const tField *f = file->FindField(name);
        ASSERT_TRUE(f);
        char *at = file->GetIncomingImage() + f->BufferOffset;
        std::memset(at, ' ', static_cast<size_t>(f->GetBufferSize()));
        std::memcpy(at, value.data(), std::min(value.size(), static_cast<size_t>(f->GetBufferSize())));
    };
    check("inserts",
          [&] {
              for (int i = 0; i < 10; ++i) {
                  std::memset(file->GetIncomingImage(), 0, static_cast<size_t>(file->GetRecordLength()));
                  put("K1_COD", "N" + std::to_string(i));
                  int32_t status = 0;
                  ASSERT_TRUE(file->WriteRecord(status, false)) << db->GetLastErrorText();
                  EXPECT_EQ(file->GetRecno(), 1001 + i);
              }
          },
          // Only the fields that hold a value, and no record number: the DBMS gives it (attribute 1049).
          {{"INSERT INTO standin.SK1010(K1_COD) VALUES ( ?)", 10}});
    check("updates",
          [&] {
              for (int r = 100; r < 110; ++r) {
                  ASSERT_TRUE(file->Goto(r, true));
                  std::memcpy(file->GetIncomingImage(), file->GetCurrentImage(),
                              static_cast<size_t>(file->GetRecordLength()));
                  put("K1_COD", "U" + std::to_string(r));
                  ASSERT_EQ(file->UpdateRecord(r), 0) << db->GetLastErrorText();
              }
          },
          {{read, 10}, {"UPDATE standin.SK1010 SET K1_COD = ? WHERE R_E_C_N_O_ = ?", 10}});
}

} // namespace
} // namespace vandrel::test
