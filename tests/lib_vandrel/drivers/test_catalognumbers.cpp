// Numbers the catalogue answers, on every kind over the stand-in ODBC driver: the highest record number and
// the lengths, types, precisions and key parts of a description are taken only when they fit what they
// stand for; anything else (a huge or negative count, a fraction, a value past its column's type) is
// refused with -19 and a text, never converted out of range.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "tests/support/ifxcatalogtexts.h"
#include "tests/support/standinscript.h"

namespace vandrel::test {
namespace {

const char *const kKinds[] = {"MSSQL", "INFORMIX", "OPENEDGE", "DB2"};

// One environment NUMS per kind, each with its own script and log.
class CatalogNumbers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("catalognumbers-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*dir_);
        SetErrorLogPath((*dir_ / "vandrel.log").c_str());
        std::ofstream ini(*dir_ / "vandrel.ini");
        ini << "[General]\n";
        for (const char *kind : kKinds)
            ini << "[" << kind << "/NUMS]\nConnectionMode=2\nConnectionString=DRIVER=" << StandinDriverPath()
                << ";SCRIPT=" << Script(kind) << ";LOG=" << (*dir_ / (std::string(kind) + ".log")).string()
                << "\n";
        ini.close();
        config_ = new tConfigCache((*dir_ / "vandrel.ini").c_str());
        tDBConnection::SetConfigCache(config_);
    }
    static void TearDownTestSuite() {
        tDBConnection::SetConfigCache(nullptr);
        delete config_;
        const char *keep = std::getenv("VANDREL_KEEP_STANDIN");
        std::error_code ignored;
        if (keep == nullptr || std::string(keep) != "1")
            std::filesystem::remove_all(*dir_, ignored);
        delete dir_;
    }
    static std::string Script(const std::string &kind) { return (*dir_ / (kind + ".script")).string(); }

    // A connection of the kind answering from `rules`, then from the kind's login fixture.
    static std::unique_ptr<tDBConnection> Connect(const std::string &kind, const tStandinScript &rules) {
        tStandinScript script(rules);
        script.Include(StandinFixture(kind));
        EXPECT_TRUE(script.WriteTo(Script(kind)));
        auto conn = CreateDBConnection(kind.c_str(), "NUMS", "app", "secret", false, false);
        if (!conn || !conn->Connect()) {
            ADD_FAILURE() << kind << " does not connect: " << (conn ? conn->GetLastErrorText() : "no driver");
            return nullptr;
        }
        return conn;
    }

    static std::filesystem::path *dir_;
    static tConfigCache *config_;
};

std::filesystem::path *CatalogNumbers::dir_ = nullptr;
tConfigCache *CatalogNumbers::config_ = nullptr;

// The statement each kind sends for the highest record number of table `table`.
std::string MaxRecnoSql(const std::string &kind, const std::string &table) {
    if (kind == "MSSQL")
        return "SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[" + table + "]";
    if (kind == "INFORMIX")
        return "SELECT MAX(R_E_C_N_O_) FROM app." + table;
    return "SELECT MAX(R_E_C_N_O_) FROM APP." + table;
}

TEST_F(CatalogNumbers, TheHighestRecordNumberIsTakenOnlyWhenItIsOne) {
    const struct {
        const char *answer;
        int64_t count; // -1: refused with -19
    } cases[] = {
        {"41", 41},
        {"NULL", 0},
        {"9e18", 9000000000000000000LL},
        {"1e300", -1},
        {"-1e300", -1},
        {"9.3e18", -1},
        // Every row numbered 0 or below: no block of numbers above 0 has a row.
        {"-3", 0},
        {"2.5", -1},
        {"NaN", -1},
        {"9223372036854775807", -1}, // 2^63 once a double
        {"-9223372036854775808", -1},
        // The connection goes on answering after its refusals.
        {"0", 0},
        {"12", 12},
    };
    for (const char *kind : kKinds) {
        SCOPED_TRACE(kind);
        tStandinScript rules;
        // Names of one length: a rule answers every statement containing its text (H1 would answer H10).
        for (size_t i = 0; i < std::size(cases); ++i)
            rules.Contains(MaxRecnoSql(kind, "H" + std::to_string(100 + i)))
                .Columns({"M:N"})
                .Row({cases[i].answer});
        auto conn = Connect(kind, rules);
        ASSERT_TRUE(conn);
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].answer);
            const std::string table = "H" + std::to_string(100 + i);
            conn->ClearLastError();
            EXPECT_EQ(conn->GetRecCount(table.c_str(), false), cases[i].count);
            if (cases[i].count < 0) {
                EXPECT_EQ(conn->GetLastErrorCode(), -19);
                EXPECT_NE(std::string(conn->GetLastErrorText()).find("Table [" + table + "] answered"),
                          std::string::npos)
                    << conn->GetLastErrorText();
            }
        }
    }
}

// The description queries of table T1.
const char *const kMsColumns =
    "SELECT c.name, t.type, c.length , c.isnullable , c.cdefault , c.status , c.prec, t.name from syscolumns "
    "c , "
    "systypes t WHERE c.id = object_id(?) AND c.xusertype = t.xusertype ORDER BY colid ASC";
const std::string kIfxColumns = ifx::ColumnsRead("'t1'", "'APP'");
const char *const kOeColumns =
    "SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T1' "
    "AND OWNER = 'APP' ORDER BY ID  WITH (NOLOCK)";

// A description whose number of one column fits nothing is refused as a whole: the table's shape would
// otherwise rest on a value converted out of range.
TEST_F(CatalogNumbers, ADescriptionWithANumberThatFitsNothingIsRefused) {
    const std::vector<std::string> mssqlColumns = {"NAME:C:128", "TYPE:N",   "LENGTH:N", "ISNULLABLE:N",
                                                   "CDEFAULT:N", "STATUS:N", "PREC:N",   "TYPENAME:C:128"};
    const std::vector<std::string> ifxColumns = {"COLNAME:C:128", "COLLENGTH:N", "COLTYPE:N", "COLNO:N"};
    const std::vector<std::string> oeColumns = {"COL:C:32", "COLTYPE:C:32", "WIDTH:N", "NULLFLAG:C:1"};
    const struct {
        const char *kind;
        const char *query;
        std::vector<std::string> columns;
        std::vector<std::string> row;
        const char *what;
    } cases[] = {
        {"MSSQL",
         kMsColumns,
         mssqlColumns,
         {"'CODE'", "39", "1e300", "0", "1", "0", "6", "'varchar'"},
         "column [CODE] length"},
        {"MSSQL",
         kMsColumns,
         mssqlColumns,
         {"'CODE'", "38.5", "6", "0", "1", "0", "6", "'varchar'"},
         "column [CODE] type"},
        {"MSSQL",
         kMsColumns,
         mssqlColumns,
         {"'CODE'", "39", "6", "0", "1", "-1e19", "6", "'varchar'"},
         "column [CODE] status"},
        {"MSSQL",
         kMsColumns,
         mssqlColumns,
         {"'CODE'", "39", "6", "0", "1", "0", "4294967296", "'varchar'"},
         "column [CODE] precision"},
        {"INFORMIX",
         kIfxColumns.c_str(),
         ifxColumns,
         {"'code'", "1e300", "0", "1"},
         "column [CODE] collength"},
        {"INFORMIX", kIfxColumns.c_str(), ifxColumns, {"'code'", "6", "65536", "1"}, "column [CODE] coltype"},
        {"OPENEDGE", kOeColumns, oeColumns, {"'CODE'", "'varchar'", "1e300", "'N'"}, "column [CODE] WIDTH"},
        {"OPENEDGE", kOeColumns, oeColumns, {"'CODE'", "'varchar'", "65536", "'N'"}, "column [CODE] WIDTH"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.what);
        tStandinScript rules;
        rules.Contains(ifx::CountRead("ncols", "'t1'", "'APP'")).Columns({"NCOLS:N"}).Row({"2"});
        rules.Contains(c.query).Columns(c.columns).Row(c.row);
        auto conn = Connect(c.kind, rules);
        ASSERT_TRUE(conn);
        tTableDefinition def("T1", "NUMS");
        EXPECT_FALSE(conn->DescribeTable(&def));
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
        EXPECT_NE(std::string(conn->GetLastErrorText()).find(std::string("for ") + c.what), std::string::npos)
            << conn->GetLastErrorText();
    }
}

// Informix key parts are smallint (a negative one is descending): one past that refuses the indexes.
TEST_F(CatalogNumbers, AnIndexKeyPartThatIsNoSmallintRefusesTheIndexes) {
    for (const char *part : {"1e300", "1.5", "40000"}) {
        SCOPED_TRACE(part);
        tStandinScript rules;
        rules.Contains(ifx::CountRead("nindexes", "'t1'", "'APP'")).Columns({"NINDEXES:N"}).Row({"1"});
        std::vector<std::string> columns = {"IDXNAME:C:128", "OWNER:C:32", "TABID:N"};
        std::vector<std::string> row = {"'t11'", "'app'", "101", part};
        for (int k = 1; k <= 16; ++k)
            columns.push_back("PART" + std::to_string(k) + ":N");
        row.resize(19, "0");
        rules.Contains(ifx::IndexesRead("'t1'", "'APP'")).Columns(columns).Row(row);
        auto conn = Connect("INFORMIX", rules);
        ASSERT_TRUE(conn);
        tTableDefinition def("T1", "NUMS");
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        EXPECT_FALSE(conn->DescribeIndexes(&def));
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
        EXPECT_NE(std::string(conn->GetLastErrorText()).find("for index [T11] part1"), std::string::npos)
            << conn->GetLastErrorText();
    }
}

} // namespace
} // namespace vandrel::test
