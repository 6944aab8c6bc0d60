/*
 * Builds tables whose rows and names are computed from the row number, opens them as ISAM files
 * and compares the files' order with the order the database itself gives. Use binds the fixture to
 * a connection and has to run before the helpers that touch the database; SetUp does this for the
 * default one. A test then goes from MakeTable to OpenFile to ExpectWalks, which gets its expected
 * record numbers from Recnos and the actual ones from Walk. The connection, table cache, lock
 * engine and session are shared by the files a test opens.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/mysql/mysqlisamfile.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/drivers/mysql/mytestenv.h"
#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {

// Values a key can hold that a literal must carry exactly: quotes, backslashes, a comment start, control
// bytes, bytes above 125, and plain ones around them in byte order.
inline std::vector<std::string> HostileValues() {
    // Byte 0 is left out because MakeTable hands each name on as a C string, which would end
    // there.
    std::string low, high;
    for (int c = 1; c < 32; ++c)
        low += static_cast<char>(c);
    for (int c = 128; c < 256; c += 9)
        high += static_cast<char>(c);
    // Index 9 of low is byte 10, the newline, so the two pieces hold bytes 1 to 9 and 11 to 31,
    // and the newline is tested inside "line\nbreak" instead. The longest piece has 21 bytes,
    // within the 30 of the NAME column.
    return {"x\\' OR 1=1 #",
            "'",
            "\\",
            "\\'",
            "O'Brien",
            low.substr(0, 9),
            low.substr(10),
            "line\nbreak",
            high,
            "a~z",
            "A",
            "a",
            "ab\\",
            "Zz'",
            "~~",
            std::string("\x7f", 1)};
}

// ISAM files on the real MariaDB: one lock engine and definition cache per test, tables made the way the
// server makes them (GetCreateTableSQL), files opened through the connection's factory.
class MyIsamTest : public MyTest {
protected:
    void SetUp() override {
        MyTest::SetUp();
        // A skip or fatal failure in the base SetUp does not stop this function by itself, so it
        // must return before db_ is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        Use(db_.get());
    }
    void TearDown() override {
        // Files are closed before the global cache pointer is cleared, and the pointer is cleared
        // while cache_ still exists.
        files_.clear();
        SetGlobalTableCache(nullptr);
    }
    // Files are opened on `conn` from now on (its metadata tables made by the check-up).
    void Use(tMySQLConnection *conn) {
        conn_ = conn;
        files_.clear();
        cache_ = std::make_unique<tTableCache>();
        SetGlobalTableCache(cache_.get());
        conn_->SetDBServer(&session_);
        tString report;
        ASSERT_TRUE(conn_->InitialCheckUp(report)) << report.c_str();
    }

    // A table of codes that repeat every 7 rows and names from `names` (cycled), with an index on each.
    std::string MakeTable(int rows, const std::vector<std::string> &names) {
        // The name depends on the row count alone, so two calls with the same count name the same
        // table.
        const std::string t = "NAV" + std::to_string(rows);
        tTableDefinition def(t.c_str(), conn_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("NAME", 'C', 30, 0, true, true);
        def.AddField("VAL", 'N', 12, 2, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        tString sql;
        conn_->GetCreateTableSQL(sql, &def);
        EXPECT_TRUE(tMyTestEnv::Exec(*conn_, sql.c_str())) << sql.c_str();
        if (rows > 0) {
            // seq_1_to_N is MariaDB's built-in sequence table. Row 8 gets CODE '000001', the same
            // as row 1, and VAL 10.00.
            EXPECT_TRUE(tMyTestEnv::Exec(*conn_, "insert into " + t +
                                                     " (CODE, VAL, R_E_C_N_O_) select lpad(seq % 7, 6, '0'), "
                                                     "seq * 1.25, seq from seq_1_to_" +
                                                     std::to_string(rows)));
        }
        // Row r takes names[r % names.size()]: with 16 names, row 16 gets names[0] and row 17
        // names[1]. An empty list runs no update, so the modulus is never zero.
        for (size_t i = 0; i < names.size() && static_cast<int>(i) < rows; ++i) {
            tString update("update " + tString(t.c_str()) + " set NAME = ");
            conn_->AppendLiteral(update, names[i].c_str());
            update += " where R_E_C_N_O_ % ";
            update += tString(static_cast<int>(names.size()));
            update += " = ";
            update += tString(static_cast<int>(i));
            EXPECT_TRUE(tMyTestEnv::Exec(*conn_, update.c_str()));
        }
        EXPECT_TRUE(
            tMyTestEnv::Exec(*conn_, "create index " + t + "_1 on " + t + " (CODE, R_E_C_N_O_, D_E_L_E_T_)"));
        EXPECT_TRUE(
            tMyTestEnv::Exec(*conn_, "create index " + t + "_2 on " + t + " (NAME, R_E_C_N_O_, D_E_L_E_T_)"));
        return t;
    }

    // Returns null on failure. The pointer belongs to files_ and stays valid until Use or TearDown
    // clears that list; opening more files moves the owners, not the files.
    tISAMFile *OpenFile(const std::string &name) {
        tTableDefPtr def = conn_->GetCacheTableDef(name.c_str(), conn_->GetAlias(), true);
        EXPECT_TRUE(def) << conn_->GetLastErrorText();
        if (!def)
            return nullptr;
        engine_.SetRecCount(def->GetHashId(), def->GetFullName(), conn_->GetRecCount(name.c_str(), false));
        tCommBuffer buffer;
        std::unique_ptr<tISAMFile> file(
            conn_->CreateISAMFile(&buffer, const_cast<tTableDefinition *>(def.get()), ++owner_));
        if (!file || file->Open(buffer, static_cast<int16_t>(files_.size() + 1)) != 0)
            return nullptr;
        files_.push_back(std::move(file));
        return files_.back().get();
    }

    std::vector<int64_t> Recnos(const std::string &sql) {
        std::vector<int64_t> out;
        std::unique_ptr<tMySQLStmt> stmt(conn_->NewStmt());
        // A failed statement gives {-1}, which cannot be mistaken for an empty table.
        if (!stmt->ExecDirect(sql.c_str(), "test", true, false))
            return {-1};
        while (stmt->Fetch())
            out.push_back(static_cast<int64_t>(stmt->FieldAsDouble(0)));
        return out;
    }

    static std::vector<int64_t> Walk(tISAMFile &file, int step) {
        std::vector<int64_t> out;
        bool ok = step > 0 ? file.GoTop() : file.GoBottom();
        // The cap ends a walk whose Skip never reports the end; an empty file gives an empty list.
        while (ok && out.size() <= 100000) {
            out.push_back(file.GetRecno());
            ok = file.Skip(step);
        }
        return out;
    }

    // Every order of the file walked both ways must meet the rows as the database orders them.
    void ExpectWalks(tISAMFile &file, const std::string &t) {
        const char *orders[] = {"R_E_C_N_O_", "CODE, R_E_C_N_O_", "NAME, R_E_C_N_O_"};
        for (int16_t order = 0; order < 3; ++order) {
            SCOPED_TRACE(orders[order]);
            ASSERT_EQ(file.SetOrder(order), 0);
            // R_E_C_N_O_ breaks ties, so repeated keys have one right order and the backward walk
            // is its exact reverse. With 10 rows, the CODE order is 7, 1, 8, 2, 9, 3, 10, 4, 5, 6.
            std::vector<int64_t> expected =
                Recnos("select R_E_C_N_O_ from " + t + " order by " + orders[order]);
            EXPECT_EQ(Walk(file, 1), expected);
            std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(Walk(file, -1), expected);
        }
    }

    tMySQLConnection *conn_ = nullptr;
    std::unique_ptr<tTableCache> cache_;
    tRecordLockServer engine_;
    tIsamSession session_{&engine_};
    uint32_t owner_ = 100;
    // Declared last, so it is destroyed before the session, lock engine and cache.
    std::vector<std::unique_ptr<tISAMFile>> files_;
};

} // namespace vandrel::test
