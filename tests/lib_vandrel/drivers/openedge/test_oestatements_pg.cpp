// labels: pg
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

std::string Upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The statements PostgreSQL logged (log_statement=all) after a byte offset of its log, of the backends that
// named the table in any line: "statement: " and "execute <name>: " lines, each one statement.
class tPgStatementLog {
public:
    explicit tPgStatementLog(std::string path) : path_(std::move(path)) {}

    std::streamoff End() const {
        std::ifstream in(path_, std::ios::ate | std::ios::binary);
        return in ? static_cast<std::streamoff>(in.tellg()) : 0;
    }

    std::vector<std::string> Since(std::streamoff offset, const std::string &table) const {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(offset);
        std::vector<std::pair<std::string, std::string>> lines; // backend, text after "LOG:  "
        std::set<std::string> backends;
        std::string line;
        const std::string name = Upper(table);
        while (std::getline(in, line)) {
            const size_t open = line.find(" [");
            const size_t close = open == std::string::npos ? open : line.find("] ", open);
            if (close == std::string::npos)
                continue;
            const std::string backend = line.substr(open + 2, close - open - 2);
            if (Upper(line).find(name) != std::string::npos)
                backends.insert(backend);
            const size_t log = line.find("LOG:  ", close);
            if (log != std::string::npos)
                lines.emplace_back(backend, line.substr(log + 6));
        }
        std::vector<std::string> out;
        for (const auto &[backend, text] : lines)
            if (backends.count(backend) &&
                (text.rfind("statement: ", 0) == 0 || text.rfind("execute ", 0) == 0))
                out.push_back(text);
        return out;
    }

private:
    std::string path_;
};

std::string Lines(const std::vector<std::string> &texts) {
    std::string out;
    for (const std::string &t : texts)
        out += t.substr(0, 300) + "\n";
    return out;
}

// The statements of each main path of a table, through the real server on the OPENEDGE stand-in, beside the
// PostgreSQL driver's on the real PostgreSQL of scripts/test (its statement log): opening the table, a
// seek, a write into an auto-numbered table and a 1,000-record walk by Skip(1). OpenEdge's count of each
// path is fixed: a statement past it fails the test.
TEST(OeStatementsPerPath, EachPathSendsOnlyItsStatementsBesidePostgres) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    VANDREL_REQUIRE_ENV(pgLog, "VANDREL_TEST_PG_LOG");
    const std::string table = "T_OECOUNT";
    struct tPath {
        const char *name;
        std::function<bool(tTableClient &)> run;
    };
    const std::vector<tPath> paths = {
        {"open", [&](tTableClient &c) { return c.Open(table) == 0; }},
        {"seek",
         [&](tTableClient &c) {
             tRecordBlock record;
             return c.SetOrder(1) == 0 && c.SeekText("C500", false, &record) == 0 && record.Recno == 501;
         }},
        {"write",
         [&](tTableClient &c) {
             double recno = -1;
             return c.Write(c.Image({{"A1_COD", "W01"}}), &recno) == 0 && recno > 0;
         }},
        {"walk", [&](tTableClient &c) { return c.SetOrder(0) == 0 && c.Walk(1).size() >= 1000; }},
    };

    std::map<std::string, std::vector<std::string>> oe, postgres;
    {
        tTableServer server("", tDbms::StandIn("OPENEDGE"));
        ASSERT_TRUE(server.Start()) << server.Failure();
        // Numbered by its sequence and insert trigger: each insert reads its number back with CURRVAL.
        tStandinScript rules;
        rules.Contains("SYSPROGRESS.SYSSEQUENCES").Columns({"S:C:32"}).Row({"'T_OECOUNT_STANDIN_SEQ'"});
        rules.Contains("SYSPROGRESS.SYSTRIGGER").Columns({"T:C:32"}).Row({"'T_OECOUNT_BIR'"});
        rules.Contains("INSERT INTO STANDIN.T_OECOUNT").RowCount(1);
        rules.Contains("T_OECOUNT_STANDIN_SEQ.CURRVAL").Columns({"C:I"}).Row({"1001"});
        ASSERT_EQ(server.AddStandinRules(rules), "");
        ASSERT_EQ(server.MakeTable(table, 1000), "");
        tStandinScript seeks;
        OpenEdgeStandinSeeks(server.StandinTable(table), 0, {"C500"}, seeks);
        ASSERT_EQ(server.AddStandinRules(seeks), "");
        tTableClient client;
        ASSERT_TRUE(client.Login(server.Port(), server.Environment()));
        for (const tPath &path : paths) {
            const size_t mark = server.Log().Mark();
            ASSERT_TRUE(path.run(client)) << path.name << " " << client.Error() << "\n"
                                          << server.Log().Text(mark).substr(0, 4000);
            for (const tStandinStatement &st : server.Log().Statements(mark))
                oe[path.name].push_back((st.Prepared ? "EXECUTE " : "EXEC ") + st.Sql);
        }
    }
    // What each path may send on OpenEdge: the table's description, one seek select that is also the
    // record's read, the insert and its CURRVAL, a TOP 40 page per 40 records (the last one empty) and a
    // prepared read per record.
    auto count = [&](const std::string &path, const std::string &fragment) {
        size_t n = 0;
        for (const std::string &st : oe[path])
            n += st.find(fragment) != std::string::npos;
        return n;
    };
    const std::map<std::string, std::vector<std::pair<std::string, size_t>>> golden = {
        {"open",
         {{"FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T_OECOUNT'", 1},
          {"FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 'T_OECOUNT'", 1},
          {"SYSPROGRESS.SYSSEQUENCES", 1},
          {"SYSPROGRESS.SYSTRIGGER", 1},
          {"STANDIN.QOR_FIELD WHERE FIELD_TABLE ='STANDIN.T_OECOUNT'", 1},
          {"FROM QOR_VIRTUALIDX WHERE IDX_ENV = 'E2E' AND IDX_TABLE = 'T_OECOUNT'", 1},
          {"SELECT MAX(R_E_C_N_O_) FROM STANDIN.T_OECOUNT", 1},
          {"SELECT VIEW_NAME from STANDIN.QOR_VIEW where TABLE_NAME = ?", 1}}},
        {"seek", {{"SELECT  TOP 40 R_E_C_N_O_, D_E_L_E_T_, A1_COD", 1}}},
        {"write", {{"INSERT INTO STANDIN.T_OECOUNT(", 1}, {"T_OECOUNT_STANDIN_SEQ.CURRVAL", 1}}},
        {"walk",
         {{"EXEC SELECT  TOP 40 R_E_C_N_O_ FROM STANDIN.T_OECOUNT WHERE R_E_C_N_O_  > ", 26},
          {"EXECUTE SELECT A1_COD,A1_NOME,A1_VAL,TBL.D_E_L_E_T_ FROM STANDIN.T_OECOUNT TBL WHERE "
           "TBL.R_E_C_N_O_ = ?",
           1000}}},
    };
    for (const tPath &path : paths) {
        SCOPED_TRACE(path.name);
        size_t allowed = 0;
        for (const auto &[fragment, n] : golden.at(path.name)) {
            EXPECT_EQ(count(path.name, fragment), n) << fragment << "\n"
                                                     << Lines(oe[path.name]).substr(0, 4000);
            allowed += n;
        }
        EXPECT_EQ(oe[path.name].size(), allowed) << Lines(oe[path.name]).substr(0, 4000);
    }

    {
        tTableServer server(pg, tDbms::Postgres);
        ASSERT_TRUE(server.Start()) << server.Failure();
        ASSERT_EQ(server.MakeTable(table, 1000), "");
        tPgStatementLog log(pgLog);
        tTableClient client;
        ASSERT_TRUE(client.Login(server.Port(), server.Environment()));
        for (const tPath &path : paths) {
            const std::streamoff mark = log.End();
            ASSERT_TRUE(path.run(client)) << path.name << " " << client.Error();
            postgres[path.name] = log.Since(mark, table);
        }
    }

    for (const tPath &path : paths) {
        std::printf("%-6s OpenEdge %5zu statements, PostgreSQL %5zu\n", path.name, oe[path.name].size(),
                    postgres[path.name].size());
        ::testing::Test::RecordProperty(std::string(path.name) + "_openedge",
                                        static_cast<int>(oe[path.name].size()));
        ::testing::Test::RecordProperty(std::string(path.name) + "_postgres",
                                        static_cast<int>(postgres[path.name].size()));
    }
}

} // namespace
} // namespace vandrel::test
