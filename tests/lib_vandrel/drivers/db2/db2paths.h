#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/isam/isamfile.h"
#include "tests/support/standintable.h"

namespace vandrel::test {

// The main paths of an ISAM file, run the same way through any driver on a table of kPathRecords records:
// K1_COD C(8), "K" and the record number in seven digits, K1_VAL N(10,2), and an index <table>1 on K1_COD
// (with R_E_C_N_O_ and D_E_L_E_T_ after it). Each path's statements are what the connection sent while it
// ran, as the caller's `sent` reads them.

constexpr int kPathRecords = 1000;
constexpr int kPathSeeks = 100;
constexpr int kPathWrites = 20;

inline std::string PathCode(int recno) {
    char code[16];
    std::snprintf(code, sizeof code, "K%07d", recno);
    return code;
}
// The record of the i-th seek: spread over the table, never in the order of the records.
inline int PathSeekRecno(int i) {
    return 1 + (i * 7919) % kPathRecords;
}

struct tPathStatements {
    std::string Path;
    std::vector<std::string> Sent;
};

// Runs the paths in order: the cold open (the definition not cached yet: the caller gives an empty
// definition cache), the cached open, GoTop, Skip(1) to the end, Skip(-1) back to the first record, the
// seeks on the index, the inserts and the updates. `sent` answers the statements sent since its last call.
// The first step that fails is told in `failure` and ends the run.
inline std::vector<tPathStatements> RunIsamPaths(tDBConnection &db, const std::string &table,
                                                 const std::function<std::vector<std::string>()> &sent,
                                                 std::string &failure) {
    std::vector<tPathStatements> out;
    sent();
    auto done = [&](const char *path) { out.push_back({path, sent()}); };
    auto fail = [&](const std::string &what) {
        failure = what + ": " + db.GetLastErrorText();
        return out;
    };
    tCommBuffer buffer;
    std::unique_ptr<tISAMFile> file;
    // As the server opens a table: the cached definition, else a new one; the views over it; the file.
    auto open = [&]() {
        file.reset();
        tTableDefPtr def = db.GetCacheTableDef(table.c_str(), db.GetAlias(), false);
        if (!def)
            def = db.GetCacheTableDef(table.c_str(), db.GetAlias(), true);
        if (!def)
            return false;
        tStringList views;
        db.TableHasView(table.c_str(), views);
        buffer.Reset();
        file.reset(db.CreateISAMFile(&buffer, const_cast<tTableDefinition *>(def.get()), 1));
        if (!file || file->Open(buffer, 1) != 0)
            return false;
        // The file has the table to itself: its updates need no record locks.
        file->SetExclusive(true);
        return true;
    };
    if (!open())
        return fail("cold open");
    done("cold open");
    if (!open())
        return fail("cached open");
    done("cached open");

    if (!file->GoTop() || file->GetRecno() != 1)
        return fail("GoTop");
    done("GoTop");
    int visited = 1;
    while (file->Skip(1))
        if (file->GetRecno() != ++visited)
            return fail("Skip(1) met record " + std::to_string(file->GetRecno()));
    if (visited != kPathRecords)
        return fail("Skip(1) ended after " + std::to_string(visited) + " records");
    done("Skip(1) to the end");
    visited = 0;
    while (file->Skip(-1))
        ++visited;
    if (visited != kPathRecords || file->GetRecno() != 1)
        return fail("Skip(-1) went back over " + std::to_string(visited) + " records");
    done("Skip(-1) back to the top");

    if (file->SetOrder(1) != 0)
        return fail("SetOrder(1)");
    sent(); // an order change is no path of its own
    for (int i = 0; i < kPathSeeks; ++i) {
        const std::string key = PathCode(PathSeekRecno(i));
        if (file->KeyToRecord(key.c_str(), static_cast<int32_t>(key.size()), false) != 0 ||
            file->GetRecno() != PathSeekRecno(i))
            return fail("seek of " + key);
    }
    done("100 seeks");
    if (file->SetOrder(0) != 0)
        return fail("SetOrder(0)");
    sent();

    auto put = [&](const char *name, const void *value, size_t size) {
        const tField *field = file->FindField(name);
        std::memcpy(file->GetIncomingImage() + field->BufferOffset, value, size);
    };
    for (int i = 0; i < kPathWrites; ++i) {
        std::memset(file->GetIncomingImage(), ' ', static_cast<size_t>(file->GetRecordLength()));
        const std::string code = PathCode(kPathRecords + 1 + i);
        put("K1_COD", code.data(), code.size());
        const double value = i + 1; // never 0, which the insert leaves to the default
        put("K1_VAL", &value, sizeof value);
        int32_t status = 0;
        if (!file->WriteRecord(status, false))
            return fail("insert " + std::to_string(i));
    }
    done("20 inserts");
    for (int i = 0; i < kPathWrites; ++i) {
        const int64_t recno = 1 + i * 37;
        if (!file->Goto(static_cast<double>(recno), true))
            return fail("Goto " + std::to_string(recno));
        std::memcpy(file->GetIncomingImage(), file->GetCurrentImage(),
                    static_cast<size_t>(file->GetRecordLength()));
        const double value = 1000 + i;
        put("K1_VAL", &value, sizeof value);
        if (file->UpdateRecord(recno) != 0)
            return fail("update " + std::to_string(recno));
    }
    done("20 updates (Goto and update)");
    return out;
}

// The table of the paths as the stand-in holds it for the DB2 driver of user STANDIN: its SYSCAT rows, the
// highest record number, the pages of record-number order both ways, the record read by number (the same
// values for every number: the paths count statements, they do not read values), the seeks of the paths'
// keys, and updates that reach one row. The record read comes first, being the most frequent.
inline tStandinTable PathTable(const std::string &name) {
    tStandinTable table(name);
    table.Field("K1_COD", 'C', 8).Field("K1_VAL", 'N', 10, 2).Index(name + "1", {"K1_COD"});
    for (int r = 1; r <= kPathRecords; ++r)
        table.Record({{"K1_COD", PathCode(r)}, {"K1_VAL", std::to_string(r)}});
    return table;
}

inline tStandinScript Db2PathRules(const tStandinTable &table) {
    const std::string from = "FROM STANDIN." + table.Name();
    const std::string suffix = " FETCH FIRST 40 ROWS ONLY OPTIMIZE FOR 40 ROWS FOR READ ONLY";
    const int n = table.Records();
    tStandinScript script;
    script.Contains(from + " TBL WHERE TBL.R_E_C_N_O_")
        .Columns({"K1_COD:C:8", "K1_VAL:N:10:2", "D_E_L_E_T_:C:1"});
    script.Row({"'K0000001'", "1", "' '"});
    script.Contains("UPDATE STANDIN." + table.Name() + " SET").RowCount(1);
    // The inserts of the paths; the table has no sequence, no view, no virtual index and is in no view.
    script
        .On("INSERT INTO STANDIN." + table.Name() + "(K1_COD,K1_VAL,D_E_L_E_T_,R_E_C_N_O_) VALUES ( {list})")
        .RowCount(1);
    script.On("SELECT SEQNAME FROM SYSCAT.SEQUENCES WHERE ( SEQNAME = ? AND SEQSCHEMA = ?) FOR READ ONLY")
        .Columns({"SEQNAME:C:128"});
    script.On("SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR READ ONLY")
        .Columns({"VIEWNAME:C:128"});
    script
        .On("SELECT VIEW_NAME from STANDIN.QOR_VIEW where TABLE_NAME = ? GROUP BY VIEW_NAME ORDER BY "
            "VIEW_NAME")
        .Columns({"VIEW_NAME:C:32"});
    script
        .On("SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = {v} AND IDX_TABLE = {v} ORDER BY 1")
        .Columns({"IDX_NAME:C:32", "IDX_KEY:C:250"});
    for (int i = 0; i < kPathSeeks; ++i) {
        const int r = PathSeekRecno(i);
        script.Contains(from + " WHERE  K1_COD  = '" + PathCode(r) + "' ORDER BY K1_COD,R_E_C_N_O_");
        script.Columns({"R_E_C_N_O_:I", "D_E_L_E_T_:C:1", "K1_COD:C:8", "K1_VAL:N:10:2"});
        script.Row({std::to_string(r), "' '", "'" + PathCode(r) + "'", std::to_string(r)});
    }
    script.Contains("SELECT MAX(R_E_C_N_O_) " + from).Columns({"M:I"}).Row({std::to_string(n)});
    auto page = [&](const std::string &match, int first, int step) {
        script.Contains(match).Columns({"R_E_C_N_O_:I"});
        for (int r = first, k = 0; r >= 1 && r <= n && k < 40; r += step, ++k)
            script.Row({std::to_string(r)});
    };
    page("SELECT R_E_C_N_O_ " + from + " ORDER BY R_E_C_N_O_" + suffix, 1, 1);
    page("SELECT R_E_C_N_O_ " + from + " ORDER BY R_E_C_N_O_ DESC" + suffix, n, -1);
    for (int after = 0; after <= n; ++after)
        page("SELECT R_E_C_N_O_ " + from + " WHERE R_E_C_N_O_  > " + std::to_string(after) +
                 " ORDER BY R_E_C_N_O_" + suffix,
             after + 1, 1);
    for (int before = 1; before <= n + 1; ++before)
        page("SELECT R_E_C_N_O_ " + from + " WHERE R_E_C_N_O_  < " + std::to_string(before) +
                 " ORDER BY R_E_C_N_O_ DESC" + suffix,
             before - 1, -1);
    Db2StandinCatalog(table, script);
    return script;
}

} // namespace vandrel::test
