// The main paths of tDB2ISAMFile over the stand-in on a table of 1,000 records (cold and cached open, GoTop,
// Skip(1) to the end and back, 100 seeks, inserts and updates): each path sends its golden statements and
// not one more.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "tests/lib_vandrel/drivers/db2/db2paths.h"
#include "tests/lib_vandrel/drivers/db2/db2testenv.h"

namespace vandrel::test {
namespace {

class tPathSession : public tDBSessionServices {
public:
    explicit tPathSession(tRecordLockEngine *engine) : engine_(engine) {}
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return engine_; }

private:
    tRecordLockEngine *engine_;
};

// A statement with its numbers (not the digits of names) as "#" and its quoted texts as '*': the shape a
// path repeats. A prepared statement run again logs its values only: "(again) [values]".
std::string Shape(const std::string &statement) {
    std::string out = statement.rfind(" [", 0) == 0 ? "(again)" : "";
    for (size_t i = 0; i < statement.size(); ++i) {
        const char c = statement[i];
        const bool inName =
            i > 0 && (std::isalnum(static_cast<unsigned char>(statement[i - 1])) || statement[i - 1] == '_');
        if (c == '\'') {
            const size_t end = statement.find('\'', i + 1);
            out += "'*'";
            i = end == std::string::npos ? statement.size() : end;
        } else if (!inName && std::isdigit(static_cast<unsigned char>(c))) {
            while (i + 1 < statement.size() && std::isdigit(static_cast<unsigned char>(statement[i + 1])))
                ++i;
            out += '#';
        } else
            out += c;
    }
    return out;
}

std::map<std::string, int> Shapes(const std::vector<std::string> &sent) {
    std::map<std::string, int> out;
    for (const std::string &s : sent)
        ++out[Shape(s)];
    return out;
}

class Db2Paths : public Db2Test {};

TEST_F(Db2Paths, MainPathsSendOnlyTheirGoldenStatements) {
    const tStandinTable table = PathTable("SP1010");
    Rules(Db2PathRules(table));
    auto conn = tDb2TestEnv::Connect("DB2T", "standin");
    ASSERT_TRUE(conn);
    tTableCache cache;
    SetGlobalTableCache(&cache);
    tRecordLockServer engine;
    tPathSession session(&engine);
    conn->SetDBServer(&session);
    Mark();
    auto sent = [&]() {
        std::vector<std::string> out = Sent();
        Mark();
        return out;
    };
    std::string failure;
    const std::vector<tPathStatements> paths = RunIsamPaths(*conn, table.Name(), sent, failure);
    EXPECT_EQ(failure, "") << [&] {
        const std::vector<std::string> lines = env_->Log().Lines(0);
        std::string text;
        for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
            text += lines[i] + "\n";
        return text;
    }();

    // The cold open describes the table from SYSCAT (its columns, indexes and their key columns, the
    // numbering by sequence, whether it is a view), reads its virtual indexes and the QOR_FIELD types, the
    // highest record number, and the views over it; a cached open asks for the views only.
    const std::string views =
        "SELECT VIEW_NAME from STANDIN.QOR_VIEW where TABLE_NAME = ? GROUP BY VIEW_NAME "
        "ORDER BY VIEW_NAME ['*']";
    const std::string read =
        "SELECT K1_COD,K1_VAL,TBL.D_E_L_E_T_ FROM STANDIN.SP1010 TBL WHERE TBL.R_E_C_N_O_ = ? ['*']";
    const std::string suffix =
        " ORDER BY R_E_C_N_O_%s FETCH FIRST # ROWS ONLY OPTIMIZE FOR # ROWS FOR READ ONLY";
    auto page = [&](const char *op, const char *desc) {
        std::string text =
            "SELECT R_E_C_N_O_ FROM STANDIN.SP1010 WHERE R_E_C_N_O_  " + std::string(op) + " #" + suffix;
        return text.replace(text.find("%s"), 2, desc);
    };
    const std::map<std::string, std::map<std::string, int>> golden = {
        {"cold open",
         {{"SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS  FROM SYSCAT.COLUMNS  WHERE ( TABSCHEMA = ? AND "
           "TABNAME = ? ) ORDER BY COLNO FOR READ ONLY ['*','*']",
           1},
          {"SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS FROM SYSCAT.INDEXES WHERE TABNAME = ? AND TABSCHEMA = "
           "? "
           "FOR READ ONLY ['*','*']",
           1},
          {"SELECT COLNAME FROM SYSCAT.INDEXCOLUSE  WHERE INDSCHEMA = ? AND INDNAME = ? ORDER BY COLSEQ FOR "
           "READ ONLY ['*','*']",
           2},
          {"SELECT SEQNAME FROM SYSCAT.SEQUENCES WHERE ( SEQNAME = ? AND SEQSCHEMA = ?) FOR READ ONLY "
           "['*','*']",
           1},
          {"SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR READ ONLY "
           "['*','*']",
           1},
          {"SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = '*' AND IDX_TABLE = '*' ORDER BY #",
           1},
          {"SELECT FIELD_TABLE , FIELD_NAME , FIELD_TYPE , FIELD_PREC , FIELD_DEC FROM STANDIN.QOR_FIELD "
           "WHERE "
           "FIELD_TABLE ='*' ORDER BY #,#",
           1},
          {"SELECT MAX(R_E_C_N_O_) FROM STANDIN.SP1010", 1},
          {views, 1}}},
        {"cached open", {{views, 1}}},
        {"GoTop", {{page(">", ""), 1}, {read, 1}}},
        // A page of 40 at a time (the 25th, empty, ends the table) and one read of each record landed on,
        // the prepared read run again.
        {"Skip(1) to the end", {{page(">", ""), 25}, {"(again) ['*']", 999}}},
        // Back, the pages that left the cached window; the step from the end lands on the last record through
        // GoBottom, which reads it again, as committed now.
        {"Skip(-1) back to the top", {{page("<", " DESC"), 13}, {"(again) ['*']", 1000}}},
        {"100 seeks",
         {{"SELECT R_E_C_N_O_, D_E_L_E_T_, K1_COD, K1_VAL FROM STANDIN.SP1010 WHERE  K1_COD  = '*' ORDER BY "
           "K1_COD,R_E_C_N_O_ FETCH FIRST # ROWS ONLY OPTIMIZE FOR # ROWS FOR READ ONLY",
           100}}},
        {"20 inserts",
         {{"INSERT INTO STANDIN.SP1010(K1_COD,K1_VAL,D_E_L_E_T_,R_E_C_N_O_) VALUES ( '*',#.#,'*',#)", 20}}},
        {"20 updates (Goto and update)",
         {{read, 20}, {"UPDATE STANDIN.SP1010 SET K1_VAL = #.# WHERE R_E_C_N_O_ = #", 20}}},
    };
    EXPECT_EQ(paths.size(), golden.size());
    for (const tPathStatements &path : paths) {
        SCOPED_TRACE(path.Path);
        std::string text;
        for (const auto &[shape, count] : Shapes(path.Sent))
            text += std::to_string(count) + " x " + shape + "\n";
        EXPECT_EQ(Shapes(path.Sent), golden.at(path.Path)) << text;
    }
    conn.reset();
    SetGlobalTableCache(nullptr);
}

} // namespace
} // namespace vandrel::test
