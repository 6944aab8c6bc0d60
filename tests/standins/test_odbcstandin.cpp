#include "tests/support/rawodbc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/lib_vandrel/odbc/odbctestconn.h"
#include "tests/support/ifxcatalogtexts.h"

namespace {

namespace ifx = vandrel::test::ifx;

// The driver manager's entry points, loaded apart from the ODBC layer so that its settings stay its own.
struct tDriverManager {
#define VANDREL_DM_ENTRY(name) decltype(&::name) name = nullptr;
    VANDREL_DM_ENTRY(SQLAllocHandle)
    VANDREL_DM_ENTRY(SQLFreeHandle)
    VANDREL_DM_ENTRY(SQLSetEnvAttr)
    VANDREL_DM_ENTRY(SQLDriverConnect)
    VANDREL_DM_ENTRY(SQLDisconnect)
    VANDREL_DM_ENTRY(SQLSetConnectAttr)
    VANDREL_DM_ENTRY(SQLExecDirect)
    VANDREL_DM_ENTRY(SQLPrepare)
    VANDREL_DM_ENTRY(SQLExecute)
    VANDREL_DM_ENTRY(SQLBindParameter)
    VANDREL_DM_ENTRY(SQLSetStmtAttr)
    VANDREL_DM_ENTRY(SQLGetStmtAttr)
    VANDREL_DM_ENTRY(SQLNumParams)
    VANDREL_DM_ENTRY(SQLNumResultCols)
    VANDREL_DM_ENTRY(SQLDescribeCol)
    VANDREL_DM_ENTRY(SQLFetch)
    VANDREL_DM_ENTRY(SQLBindCol)
    VANDREL_DM_ENTRY(SQLColumns)
    VANDREL_DM_ENTRY(SQLGetData)
    VANDREL_DM_ENTRY(SQLMoreResults)
    VANDREL_DM_ENTRY(SQLRowCount)
    VANDREL_DM_ENTRY(SQLFreeStmt)
    VANDREL_DM_ENTRY(SQLGetDiagRec)
    VANDREL_DM_ENTRY(SQLGetDiagField)
    VANDREL_DM_ENTRY(SQLEndTran)
#undef VANDREL_DM_ENTRY

    static const tDriverManager &Get() {
        static const tDriverManager dm = [] {
            tDriverManager d;
            void *lib = ::dlopen("libodbc.so.2", RTLD_NOW);
            if (lib == nullptr)
                return d;
#define VANDREL_DM_LOAD(name) d.name = reinterpret_cast<decltype(d.name)>(::dlsym(lib, #name));
            VANDREL_DM_LOAD(SQLAllocHandle)
            VANDREL_DM_LOAD(SQLFreeHandle)
            VANDREL_DM_LOAD(SQLSetEnvAttr)
            VANDREL_DM_LOAD(SQLDriverConnect)
            VANDREL_DM_LOAD(SQLDisconnect)
            VANDREL_DM_LOAD(SQLSetConnectAttr)
            VANDREL_DM_LOAD(SQLExecDirect)
            VANDREL_DM_LOAD(SQLPrepare)
            VANDREL_DM_LOAD(SQLExecute)
            VANDREL_DM_LOAD(SQLBindParameter)
            VANDREL_DM_LOAD(SQLSetStmtAttr)
            VANDREL_DM_LOAD(SQLGetStmtAttr)
            VANDREL_DM_LOAD(SQLNumParams)
            VANDREL_DM_LOAD(SQLNumResultCols)
            VANDREL_DM_LOAD(SQLDescribeCol)
            VANDREL_DM_LOAD(SQLFetch)
            VANDREL_DM_LOAD(SQLBindCol)
            VANDREL_DM_LOAD(SQLColumns)
            VANDREL_DM_LOAD(SQLGetData)
            VANDREL_DM_LOAD(SQLMoreResults)
            VANDREL_DM_LOAD(SQLRowCount)
            VANDREL_DM_LOAD(SQLFreeStmt)
            VANDREL_DM_LOAD(SQLGetDiagRec)
            VANDREL_DM_LOAD(SQLGetDiagField)
            VANDREL_DM_LOAD(SQLEndTran)
#undef VANDREL_DM_LOAD
            return d;
        }();
        return dm;
    }
};

const tDriverManager &Dm() {
    return tDriverManager::Get();
}

// One connection through the driver manager, with statements freed at its end.
class tConn {
public:
    ~tConn() {
        for (SQLHSTMT st : stmts_)
            Dm().SQLFreeHandle(SQL_HANDLE_STMT, st);
        if (dbc_ != SQL_NULL_HDBC) {
            Dm().SQLDisconnect(dbc_);
            Dm().SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        }
        if (env_ != SQL_NULL_HENV)
            Dm().SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    bool Connect(const std::string &connStr) {
        Dm().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        Dm().SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        Dm().SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        SQLSMALLINT outLen = 0;
        SQLRETURN rc = Dm().SQLDriverConnect(dbc_, nullptr, (SQLCHAR *)connStr.c_str(), SQL_NTS, nullptr, 0,
                                             &outLen, SQL_DRIVER_NOPROMPT);
        return SQL_SUCCEEDED(rc);
    }
    SQLHDBC Dbc() const { return dbc_; }
    SQLHSTMT Stmt() {
        SQLHSTMT st = SQL_NULL_HSTMT;
        Dm().SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
        stmts_.push_back(st);
        return st;
    }

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    std::vector<SQLHSTMT> stmts_;
};

// The first diagnostic record: "<state> <native> <message>".
std::string Diagnostic(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {0}, message[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(Dm().SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &len)))
        return "";
    return std::string(reinterpret_cast<char *>(state)) + " " + std::to_string(native) + " " +
           reinterpret_cast<char *>(message);
}

// A value read whole as bytes ("NULL" for null).
std::string Value(SQLHSTMT st, SQLUSMALLINT col) {
    std::vector<char> buffer(2 * 1048576);
    SQLLEN ind = 0;
    SQLRETURN rc =
        Dm().SQLGetData(st, col, SQL_C_BINARY, buffer.data(), static_cast<SQLLEN>(buffer.size()), &ind);
    if (!SQL_SUCCEEDED(rc))
        return "<error " + Diagnostic(SQL_HANDLE_STMT, st) + ">";
    if (ind == SQL_NULL_DATA)
        return "NULL";
    return std::string(buffer.data(), static_cast<size_t>(ind));
}

// The rows of the current result set, values joined with "|", rows with ",".
std::string Rows(SQLHSTMT st) {
    SQLSMALLINT cols = 0;
    Dm().SQLNumResultCols(st, &cols);
    std::string out;
    while (SQL_SUCCEEDED(Dm().SQLFetch(st))) {
        if (!out.empty())
            out += ",";
        for (SQLUSMALLINT c = 1; c <= cols; ++c)
            out += (c > 1 ? "|" : "") + Value(st, c);
    }
    return out;
}

std::string Hex(const std::string &bytes) {
    std::string out;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

class OdbcStandin : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("standin-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        ASSERT_NE(Dm().SQLAllocHandle, nullptr) << "libodbc.so.2 is not loadable";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string ConnStr(const std::string &script, const std::string &extra = "") {
        std::ofstream(dir_ / "case.script", std::ios::binary) << script;
        return std::string("DRIVER=") + VANDREL_STANDIN_ODBC_PATH +
               ";SCRIPT=" + (dir_ / "case.script").string() + ";LOG=" + (dir_ / "case.log").string() +
               ";UID=sa;PWD={se;cret}" + extra;
    }
    std::string Log() {
        std::ifstream in(dir_ / "case.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Logged(const std::string &line) { return Log().find(line + "\n") != std::string::npos; }

    // Runs a text with parameters bound as texts (or integers for values in [0-9]+) and answers its rows, or
    // "<error ...>" with the first diagnostic.
    std::string Query(tConn &conn, const std::string &sql, const std::vector<std::string> &params = {}) {
        SQLHSTMT st = conn.Stmt();
        std::vector<SQLINTEGER> ints(params.size());
        std::vector<SQLLEN> inds(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const std::string &p = params[i];
            auto n = static_cast<SQLUSMALLINT>(i + 1);
            if (!p.empty() && p.find_first_not_of("0123456789") == std::string::npos) {
                ints[i] = std::atoi(p.c_str());
                inds[i] = sizeof(SQLINTEGER);
                Dm().SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &ints[i], 0,
                                      &inds[i]);
            } else {
                inds[i] = static_cast<SQLLEN>(p.size());
                Dm().SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, p.size(), 0,
                                      const_cast<char *>(p.data()), static_cast<SQLLEN>(p.size()), &inds[i]);
            }
        }
        SQLRETURN rc = Dm().SQLPrepare(st, (SQLCHAR *)sql.c_str(), SQL_NTS);
        if (SQL_SUCCEEDED(rc))
            rc = Dm().SQLExecute(st);
        if (!SQL_SUCCEEDED(rc))
            return "<error " + Diagnostic(SQL_HANDLE_STMT, st) + ">";
        return Rows(st);
    }

    std::filesystem::path dir_;
};

TEST_F(OdbcStandin, AnswersScriptedRowsAndRecordsTheSqlWithoutThePassword) {
    std::string conn = ConnStr("contains SELECT NAME\n  columns NAME:C:30 AGE:N\n  row 'ANNE'|42\n");
    std::string value, error;
    ASSERT_TRUE(vandrel::test::RawOdbcQueryFirstValue(conn, "SELECT NAME, AGE FROM PEOPLE", value, error))
        << error;
    EXPECT_EQ(value, "ANNE");
    std::string log = Log();
    EXPECT_NE(log.find("EXEC SELECT NAME, AGE FROM PEOPLE\n"), std::string::npos) << log;
    EXPECT_NE(log.find("PWD=***"), std::string::npos) << log;
    EXPECT_EQ(log.find("cret"), std::string::npos) << log;
}

TEST_F(OdbcStandin, ReportsScriptedDiagnostics) {
    std::string conn = ConnStr("contains INSERT\n  diag 23000 2627 Violation of PRIMARY KEY constraint\n");
    std::string value, error;
    EXPECT_FALSE(vandrel::test::RawOdbcQueryFirstValue(conn, "INSERT INTO T VALUES (1)", value, error));
    EXPECT_NE(error.find("23000"), std::string::npos) << error;
    EXPECT_NE(error.find("Violation of PRIMARY KEY constraint"), std::string::npos) << error;
}

TEST_F(OdbcStandin, RefusesAScriptedLogin) {
    std::string conn = ConnStr("on connect\n  diag 28000 18456 Login failed for user 'sa'\n");
    std::string value, error;
    EXPECT_FALSE(vandrel::test::RawOdbcQueryFirstValue(conn, "SELECT 1", value, error));
    EXPECT_NE(error.find("28000"), std::string::npos) << error;
}

// DB2's and Informix's catalogue queries differ only in the names they bind.
TEST_F(OdbcStandin, RuleOnParametersMatchesTheBoundValuesAsLogged) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("contains SELECT NAME FROM CAT WHERE\n"
                                     "  param 1 'DB2'\n"
                                     "  columns NAME:C:10\n"
                                     "  row 'db2'\n"
                                     "contains SELECT NAME FROM CAT WHERE\n"
                                     "  param 1 'IFX'\n"
                                     "  param 2 7\n"
                                     "  columns NAME:C:10\n"
                                     "  row 'ifx'\n"
                                     "contains SELECT NAME FROM CAT WHERE\n"
                                     "  columns NAME:C:10\n"
                                     "  row 'other'\n")));
    struct Case {
        std::vector<std::string> params;
        std::string rows;
    } cases[] = {
        {{"DB2", "1"}, "db2"},
        {{"IFX", "7"}, "ifx"},
        {{"IFX", "8"}, "other"}, // every param line must hold
        {{"db2", "7"}, "other"}, // the logged form, case and all
    };
    for (const Case &c : cases)
        EXPECT_EQ(Query(conn, "SELECT NAME FROM CAT WHERE A = ? AND B = ?", c.params), c.rows)
            << c.params[0] << "," << c.params[1];
}

TEST_F(OdbcStandin, RuleOnParametersInAnArrayFailsTheRowsThatHoldThem) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("contains INSERT INTO T\n"
                                     "  param 1 'B'\n"
                                     "  diag 23000 2627 Violation of PRIMARY KEY constraint\n")));
    SQLHSTMT st = conn.Stmt();
    char keys[3][2] = {{'A', 0}, {'B', 0}, {'C', 0}};
    SQLLEN inds[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT status[3] = {99, 99, 99};
    SQLULEN processed = 0;
    Dm().SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    Dm().SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    Dm().SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    Dm().SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, keys, 2, inds);
    ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLPrepare(st, (SQLCHAR *)"INSERT INTO T VALUES (?)", SQL_NTS)));
    EXPECT_EQ(Dm().SQLExecute(st), SQL_ERROR);
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_ERROR);
    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
    EXPECT_TRUE(Logged("PARAM 2 1 'B'")) << Log();

    // An array without the value passes the rule over, and no rule answers it.
    keys[1][0] = 'D';
    EXPECT_EQ(Dm().SQLExecute(st), SQL_ERROR);
    EXPECT_NE(Diagnostic(SQL_HANDLE_STMT, st).find("no rule answers: INSERT INTO T VALUES (?)"),
              std::string::npos);
}

TEST_F(OdbcStandin, RowValuesEchoBoundParametersAndTheConnectionNumber) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("contains FROM T WHERE R_E_C_N_O_ = ?\n"
                                     "  columns R:I TEXT:C:10 RAW:B:4 MISSING:C:1\n"
                                     "  row ?1|?2|?3|?4\n")));
    SQLHSTMT st = conn.Stmt();
    SQLINTEGER recno = 0;
    char text[8] = "";
    unsigned char raw[3] = {0x00, 0xff, 0x7c};
    SQLLEN recnoInd = sizeof recno, textInd = SQL_NTS, rawInd = sizeof raw;
    Dm().SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &recno, 0, &recnoInd);
    Dm().SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, text, sizeof text, &textInd);
    Dm().SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 3, 0, raw, sizeof raw,
                          &rawInd);
    ASSERT_TRUE(SQL_SUCCEEDED(
        Dm().SQLPrepare(st, (SQLCHAR *)"SELECT * FROM T WHERE R_E_C_N_O_ = ? AND A = ? AND B = ?", SQL_NTS)));
    // One rule answers the read of every record number.
    for (int n : {1, 42, 1000}) {
        recno = n;
        std::snprintf(text, sizeof text, "C%03d", n);
        ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLExecute(st))) << Diagnostic(SQL_HANDLE_STMT, st);
        EXPECT_EQ(Rows(st), std::to_string(n) + "|" + text + "|" + std::string("\0\xff|", 3) + "|NULL");
        Dm().SQLFreeStmt(st, SQL_CLOSE);
    }
}

// A series makes its rows from the row lines: $n takes the numbers after the one written after the matched
// text, at most the count of them and none past the last; a series line that is no pair of numbers, or asks
// for a negative or too large count, is refused with its line and the rule answers its row lines as written.
TEST_F(OdbcStandin, SeriesMakesRowsFromTheTemplateWithinItsBounds) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("contains FROM T WHERE R_E_C_N_O_  >\n" // 1
                                     "  columns R:I NAME:C:4\n"              // 2
                                     "  series 3 100\n"                      // 3
                                     "  row $n|'A'\n"                        // 4
                                     "  row $n|'B'\n"                        // 5
                                     "contains FROM U\n"                     // 6
                                     "  columns R:I\n"                       // 7
                                     "  series 1000001 5\n"                  // 8
                                     "  series -1 5\n"                       // 9
                                     "  series 9223372036854775808 5\n"      // 10
                                     "  series 2 5 7\n"                      // 11
                                     "  series 2\n"                          // 12
                                     "  row $n\n")));                        // 13
    const struct {
        const char *sql;
        const char *rows;
    } cases[] = {
        {"SELECT R FROM T WHERE R_E_C_N_O_  > 40 ORDER BY 1", "41|A,41|B,42|A,42|B,43|A,43|B"},
        {"SELECT R FROM T WHERE R_E_C_N_O_  > 98", "99|A,99|B,100|A,100|B"},
        {"SELECT R FROM T WHERE R_E_C_N_O_  > 100", ""},
        {"SELECT R FROM T WHERE R_E_C_N_O_  > 99999999999999999999999", ""},
        {"SELECT R FROM T WHERE R_E_C_N_O_  > :1", "1|A,1|B,2|A,2|B,3|A,3|B"},
        {"SELECT R FROM U", "0"},
    };
    for (const auto &c : cases) {
        SQLHSTMT st = conn.Stmt();
        ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLExecDirect(st, (SQLCHAR *)c.sql, SQL_NTS)))
            << c.sql << Diagnostic(SQL_HANDLE_STMT, st);
        EXPECT_EQ(Rows(st), c.rows) << c.sql;
        Dm().SQLFreeStmt(st, SQL_CLOSE);
    }
    for (int line : {8, 9, 10, 11, 12})
        EXPECT_NE(Log().find("SCRIPT " + std::to_string(line) + ": bad series"), std::string::npos)
            << line << "\n"
            << Log();
}

TEST_F(OdbcStandin, HexValuesCarryEveryByteWholeAndInPieces) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("contains SELECT B\n  columns B:B:256 AFTER:C:5\n  row x'" + Hex(all) +
                                     "'|'after'\n  row X'7C0D0A'|x''\n")));
    EXPECT_EQ(Query(conn, "SELECT B FROM T"), all + "|after," + "|\r\n|");

    for (SQLLEN piece : {1, 7, 255, 256}) {
        SQLHSTMT st = conn.Stmt();
        ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLExecDirect(st, (SQLCHAR *)"SELECT B FROM T", SQL_NTS)));
        ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLFetch(st)));
        std::string got;
        std::vector<char> buffer(static_cast<size_t>(piece));
        SQLLEN ind = 0;
        SQLRETURN rc;
        while ((rc = Dm().SQLGetData(st, 1, SQL_C_BINARY, buffer.data(), piece, &ind)) != SQL_NO_DATA) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc));
            got.append(buffer.data(), static_cast<size_t>(std::min(ind, piece)));
        }
        EXPECT_EQ(got, all) << "pieces of " << piece;
    }
}

TEST_F(OdbcStandin, MoreStartsTheNextResultSetThenNoData) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("contains SET SHOWPLAN\n"
                                     "  columns A:I\n"
                                     "  row 1\n"
                                     "  more\n"
                                     "  columns B:C:5 C:C:5\n"
                                     "  row 'x'|'y'\n"
                                     "  row 'z'|NULL\n"
                                     "  more\n"
                                     "  rowcount 5\n")));
    SQLHSTMT st = conn.Stmt();
    ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLExecDirect(st, (SQLCHAR *)"SET SHOWPLAN_TEXT ON SELECT 1", SQL_NTS)));
    EXPECT_EQ(Rows(st), "1");
    ASSERT_EQ(Dm().SQLMoreResults(st), SQL_SUCCESS);
    EXPECT_EQ(Rows(st), "x|y,z|NULL");
    ASSERT_EQ(Dm().SQLMoreResults(st), SQL_SUCCESS);
    SQLSMALLINT cols = -1;
    SQLLEN count = 0;
    Dm().SQLNumResultCols(st, &cols);
    Dm().SQLRowCount(st, &count);
    EXPECT_EQ(cols, 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(Dm().SQLMoreResults(st), SQL_NO_DATA);
    std::string log = Log();
    EXPECT_NE(log.find("MORERESULTS\nMORERESULTS\nMORERESULTS\n"), std::string::npos) << log;
}

// Informix answers the serial of an insert in statement attribute 1049, a 32-bit integer.
TEST_F(OdbcStandin, StatementAttributesAreWrittenInTheirOwnWidth) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("contains INSERT INTO T\n"
                                     "  stmtattr 1049 next 100\n"
                                     "  stmtattr 1 5\n"
                                     "contains INSERT INTO FIXED\n"
                                     "  stmtattr 1049 7\n")));
    struct Case {
        const char *sql;
        SQLINTEGER attr;
        size_t width;
        unsigned long long value;
    } cases[] = {
        {"INSERT INTO T VALUES (1)", 1049, 4, 100},
        {"INSERT INTO T VALUES (2)", 1049, 4, 101},
        {"INSERT INTO T VALUES (3)", SQL_ATTR_MAX_ROWS, sizeof(SQLULEN), 5},
        {"INSERT INTO FIXED VALUES (1)", 1049, 4, 7},
        {"INSERT INTO FIXED VALUES (2)", 1049, 4, 7},
    };
    for (const Case &c : cases) {
        SQLHSTMT st = conn.Stmt();
        ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLExecDirect(st, (SQLCHAR *)c.sql, SQL_NTS)));
        // Guard bytes around the value; under ASan an exact-size heap block shows an overrun too.
        std::vector<unsigned char> guarded(8 + c.width, 0xAB);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.width]);
        SQLINTEGER len = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLGetStmtAttr(st, c.attr, guarded.data() + 4, 0, &len)));
        ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLGetStmtAttr(st, c.attr, exact.get(), 0, nullptr)));
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(guarded[i], 0xAB) << c.sql;
            EXPECT_EQ(guarded[4 + c.width + i], 0xAB) << c.sql;
        }
        unsigned long long value = 0;
        std::memcpy(&value, guarded.data() + 4, c.width);
        EXPECT_EQ(value, c.value) << c.sql;
        EXPECT_EQ(std::memcmp(exact.get(), guarded.data() + 4, c.width), 0) << c.sql;
        EXPECT_EQ(static_cast<size_t>(len), c.width) << c.sql;
    }
}

TEST_F(OdbcStandin, DecimalDigitsOfAColumnAreDescribed) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("contains SELECT\n  columns VAL:N:12:3 OLD:N NAME:C:10 G:=-11:36:0\n")));
    SQLHSTMT st = conn.Stmt();
    ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLExecDirect(st, (SQLCHAR *)"SELECT VAL FROM T", SQL_NTS)));
    struct Case {
        SQLUSMALLINT col;
        SQLULEN size;
        SQLSMALLINT digits;
    } cases[] = {{1, 12, 3}, {2, 15, 2}, {3, 10, 0}, {4, 36, 0}};
    for (const Case &c : cases) {
        SQLCHAR name[32];
        SQLSMALLINT nameLen = 0, type = 0, digits = -1, nullable = 0;
        SQLULEN size = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(
            Dm().SQLDescribeCol(st, c.col, name, sizeof name, &nameLen, &type, &size, &digits, &nullable)));
        EXPECT_EQ(size, c.size) << c.col;
        EXPECT_EQ(digits, c.digits) << c.col;
    }
}

TEST_F(OdbcStandin, ConnectionsAreNumberedTaggedAndAnsweredApart) {
    // The numbers run across the process: a first connection tells where they stand.
    tConn probe;
    ASSERT_TRUE(probe.Connect(ConnStr("contains SELECT N\n  columns N:I\n  row $conn\n")));
    const int before = std::stoi(Query(probe, "SELECT N"));
    const std::string a = std::to_string(before + 1), b = std::to_string(before + 2);
    std::string conn = ConnStr("contains SELECT WHO\n"
                               "  conn " +
                                   a +
                                   "\n"
                                   "  columns NAME:C:5 N:I\n"
                                   "  row 'first'|$conn\n"
                                   "contains SELECT WHO\n"
                                   "  columns NAME:C:5 N:I\n"
                                   "  row 'other'|$conn\n",
                               ";LOGTAG=1");
    tConn first, second;
    ASSERT_TRUE(first.Connect(conn));
    ASSERT_TRUE(second.Connect(conn));
    EXPECT_EQ(Query(second, "SELECT WHO"), "other|" + b);
    EXPECT_EQ(Query(first, "SELECT WHO"), "first|" + a);
    std::string log = Log();
    EXPECT_NE(log.find("[" + a + "] CONNECT "), std::string::npos) << log;
    EXPECT_NE(log.find("[" + b + "] CONNECT "), std::string::npos) << log;
    EXPECT_TRUE(Logged("[" + a + "] EXECUTE SELECT WHO")) << log;
    EXPECT_TRUE(Logged("[" + b + "] PREPARE SELECT WHO")) << log;
    EXPECT_NE(log.find("PWD=***;"), std::string::npos) << log;
    EXPECT_EQ(log.find("cret"), std::string::npos) << log;
    // Without LOGTAG the lines stay untagged.
    EXPECT_TRUE(Logged("PREPARE SELECT N")) << log;
}

// SQL Server's application lock taken with no wait, the session its owner: granted (again to its holder),
// refused to another session while held, and free once the holder gives it back or its connection ends.
TEST_F(OdbcStandin, AnApplicationLockIsASessionsUntilItEnds) {
    const std::string take =
        "SET NOCOUNT ON; DECLARE @r INT; EXEC @r = sp_getapplock @Resource = ?, @LockMode = "
        "'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; SELECT @r";
    const std::string release = "EXEC sp_releaseapplock @Resource = ?, @LockOwner = 'Session'";
    const std::string conn = ConnStr("");
    tConn other;
    ASSERT_TRUE(other.Connect(conn));
    {
        tConn holder;
        ASSERT_TRUE(holder.Connect(conn));
        EXPECT_EQ(Query(holder, take, {"app.T"}), "0");
        EXPECT_EQ(Query(holder, take, {"APP.t"}), "0");
        EXPECT_EQ(Query(other, take, {"app.t"}), "-1");
        EXPECT_EQ(Query(other, take, {"app.U"}), "0");
        EXPECT_NE(Query(other, release, {"app.T"}).find("<error 42000 1223 "), std::string::npos);
        // Taken twice, held until given back twice.
        EXPECT_EQ(Query(holder, release, {"app.T"}), "");
        EXPECT_EQ(Query(other, take, {"app.T"}), "-1");
        EXPECT_EQ(Query(holder, release, {"app.T"}), "");
        EXPECT_EQ(Query(other, take, {"app.T"}), "0");
        EXPECT_EQ(Query(other, release, {"app.T"}), "");
        EXPECT_EQ(Query(holder, take, {"app.T"}), "0");
    }
    EXPECT_EQ(Query(other, take, {"app.T"}), "0");
}

// SQL Server without MARS serves one result set per connection at a time.
TEST_F(OdbcStandin, BusyRefusesASecondResultSetUnlessMarsIsOn) {
    struct Case {
        const char *name;
        bool marsAllowed;
        bool setMars;
        bool busy;
    } cases[] = {
        {"without MARS", true, false, true},
        {"MARS on", true, true, false},
        {"MARS not allowed", false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tConn conn;
        ASSERT_TRUE(conn.Connect(ConnStr(std::string("busy on\n") + (c.marsAllowed ? "mars allowed\n" : "") +
                                         "contains SELECT A\n  columns A:I\n  row 1\n  row 2\n")));
        if (c.setMars)
            Dm().SQLSetConnectAttr(conn.Dbc(), 1224, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER);
        SQLHSTMT one = conn.Stmt(), two = conn.Stmt();
        ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLExecDirect(one, (SQLCHAR *)"SELECT A FROM T", SQL_NTS)));
        ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLFetch(one)));
        SQLRETURN rc = Dm().SQLExecDirect(two, (SQLCHAR *)"SELECT A FROM U", SQL_NTS);
        if (c.busy) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(Diagnostic(SQL_HANDLE_STMT, two),
                      "HY000 0 Connection is busy with results for another command");
        } else {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diagnostic(SQL_HANDLE_STMT, two);
        }
        // Read to its end, the first result frees the connection.
        EXPECT_EQ(Rows(one), "2");
        EXPECT_TRUE(SQL_SUCCEEDED(Dm().SQLExecDirect(two, (SQLCHAR *)"SELECT A FROM U", SQL_NTS)))
            << Diagnostic(SQL_HANDLE_STMT, two);
        // A closed cursor does too.
        Dm().SQLFreeStmt(two, SQL_CLOSE);
        EXPECT_TRUE(SQL_SUCCEEDED(Dm().SQLExecDirect(one, (SQLCHAR *)"SELECT A FROM T", SQL_NTS)));
    }
}

TEST_F(OdbcStandin, NoTotalAnswersEveryPieceButTheLast) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(
        ConnStr("contains SELECT MEMO\n  columns MEMO:M:0\n  row 'abcdefghij'\n  nototal MEMO\n")));
    SQLHSTMT st = conn.Stmt();
    ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLExecDirect(st, (SQLCHAR *)"SELECT MEMO FROM T", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLFetch(st)));
    char piece[5];
    SQLLEN ind = 0;
    std::vector<std::pair<SQLRETURN, SQLLEN>> answers;
    std::string got;
    SQLRETURN rc;
    while ((rc = Dm().SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
        answers.emplace_back(rc, ind);
        got += piece;
    }
    EXPECT_EQ(got, "abcdefghij");
    std::vector<std::pair<SQLRETURN, SQLLEN>> expected = {
        {SQL_SUCCESS_WITH_INFO, SQL_NO_TOTAL}, {SQL_SUCCESS_WITH_INFO, SQL_NO_TOTAL}, {SQL_SUCCESS, 2}};
    EXPECT_EQ(answers, expected);
}

TEST_F(OdbcStandin, NumParamsCountsMarkersOutsideLiteralsNamesAndComments) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("")));
    struct Case {
        const char *sql;
        SQLSMALLINT count;
    } cases[] = {
        {"SELECT A FROM T WHERE A = ? AND B = ?", 2},
        {"SELECT A FROM T WHERE A = 'what?' AND B = ?", 1},
        {"SELECT A FROM T WHERE A = 'it''s ?' AND B = ?", 1},
        {"SELECT \"odd?name\" FROM T WHERE B = ?", 1},
        {"SELECT [odd?name] FROM T WHERE B = ?", 1},
        {"SELECT A FROM T -- why?\nWHERE B = ?", 1},
        {"SELECT A /* ? ? */ FROM T WHERE B = ?", 1},
        {"SELECT A FROM T WHERE A = 'unclosed ?", 0},
    };
    for (const Case &c : cases) {
        SQLHSTMT st = conn.Stmt();
        ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLPrepare(st, (SQLCHAR *)c.sql, SQL_NTS)));
        SQLSMALLINT count = -1;
        ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLNumParams(st, &count)));
        EXPECT_EQ(count, c.count) << c.sql;
    }
}

TEST_F(OdbcStandin, RulesAnswerTheWholeStatementWithItsPlaceholdersAndCaseKept) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("strict on\n"
                                     "on SELECT NAME FROM T WHERE ID = {v}\n  columns NAME:C:5\n  row 'one'\n"
                                     "on DELETE FROM T WHERE ID IN ({list})\n  rowcount 2\n"
                                     "on SELECT NAME FROM {name}.T\n  columns NAME:C:5\n  row 'own'\n"
                                     "on UPDATE T SET {*} WHERE ID = ?\n  rowcount 1\n"
                                     "contains FROM U WHERE\n  columns A:C:5\n  row 'part'\n")));
    const std::string none = "<error 42000 0 no rule answers: ";
    struct Case {
        const char *sql;
        const char *answer; // the rows, or "" for a text no rule answers
    } cases[] = {
        {"SELECT NAME FROM T WHERE ID = 5", "one"},
        {"SELECT  NAME\r\n FROM T\tWHERE ID = 5 ", "one"}, // blanks folded
        {"SELECT NAME FROM T WHERE ID = 'it''s'", "one"},
        {"SELECT NAME FROM T WHERE ID = -1.5E3", "one"},
        {"SELECT NAME FROM T WHERE ID = NULL", "one"},
        {"SELECT NAME FROM T WHERE ID = 5 OR 1=1", ""}, // longer
        {"x SELECT NAME FROM T WHERE ID = 5", ""},
        {"select name from t where id = 5", ""}, // case kept
        {"SELECT NAME FROM T WHERE ID = (5)", ""},
        {"SELECT NAME FROM T WHERE ID = 5x", ""},
        {"SELECT NAME FROM T WHERE ID = ", ""},
        {"SELECT NAME FROM T WHERE ID = 'open", ""},
        {"DELETE FROM T WHERE ID IN (1,A)", ""},
        {"DELETE FROM T WHERE ID IN ()", ""},
        {"SELECT NAME FROM dbo.T", "own"},
        {"SELECT NAME FROM \"my owner\".T", "own"},
        {"SELECT NAME FROM a.b.T", ""},
        {"UPDATE T SET A = 1, B = 'x' WHERE ID = ?", ""}, // the marker is not bound
        {"select a from u where b = 1", "part"},          // a fragment rule, case ignored
    };
    for (const Case &c : cases) {
        const std::string got = Query(conn, c.sql);
        if (*c.answer != 0)
            EXPECT_EQ(got, c.answer) << c.sql;
        else if (std::string(c.sql).find('?') == std::string::npos)
            EXPECT_EQ(got, none + c.sql + ">") << c.sql;
        else
            EXPECT_NE(got.find("<error 07002"), std::string::npos) << got;
    }
    // A statement without a result set answers its row count; a list takes one value as well as several.
    for (const char *sql : {"DELETE FROM T WHERE ID IN (1,2, 3 ,'x')", "DELETE FROM T WHERE ID IN (7)"}) {
        SQLHSTMT st = conn.Stmt();
        ASSERT_EQ(Dm().SQLExecDirect(st, (SQLCHAR *)sql, SQL_NTS), SQL_SUCCESS) << sql;
        SQLLEN rows = 0;
        Dm().SQLRowCount(st, &rows);
        EXPECT_EQ(rows, 2) << sql;
    }
    EXPECT_EQ(Query(conn, "UPDATE T SET A = 1, B = 'x' WHERE ID = ?", {"4"}), "");
}

TEST_F(OdbcStandin, StrictFailsAStatementNoRuleAnswersWithTheKindsStateAndLogsIt) {
    {
        tConn lenient;
        ASSERT_TRUE(lenient.Connect(ConnStr("strict off\n")));
        EXPECT_EQ(Query(lenient, "CREATE TABLEX garbage ((( ,,"), "");
    }
    {
        tConn plain; // strict is the default
        ASSERT_TRUE(plain.Connect(ConnStr("")));
        EXPECT_EQ(Query(plain, "INSERT INTO NOWHERE VALUES (1,2,3"),
                  "<error 42000 0 no rule answers: INSERT INTO NOWHERE VALUES (1,2,3>");
    }
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("strict on 42S02 208\non CREATE TABLE T (A INT)\n")));
    EXPECT_EQ(Query(conn, "CREATE TABLE T (A INT)"), "");
    EXPECT_EQ(Query(conn, "CREATE TABLEX garbage ((( ,,"),
              "<error 42S02 208 no rule answers: CREATE TABLEX garbage ((( ,,>");
    EXPECT_TRUE(Logged("EXECUTE\nNORULE CREATE TABLEX garbage ((( ,,")) << Log();
    EXPECT_FALSE(Logged("NORULE CREATE TABLE T (A INT)")) << Log();
}

TEST_F(OdbcStandin, AnExecutionWithAMarkerUnboundOrAValueBoundPastTheLastFails) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("contains INSERT INTO T\n  rowcount 1\n")));
    struct Case {
        const char *sql;
        std::vector<std::string> params;
        const char *state; // "" for success
    } cases[] = {
        {"INSERT INTO T VALUES (?,?,?)", {"1", "2", "3"}, ""},
        {"INSERT INTO T VALUES (?,?,?)", {"1"}, "07002"},
        {"INSERT INTO T VALUES (?)", {"1", "2"}, "07009"},
        {"INSERT INTO T VALUES ('?', ?)", {"1", "2"}, "07009"},
        {"INSERT INTO T VALUES (1)", {}, ""},
    };
    for (const Case &c : cases) {
        const std::string got = Query(conn, c.sql, c.params);
        if (*c.state == 0)
            EXPECT_EQ(got, "") << c.sql;
        else
            EXPECT_EQ(got.rfind(std::string("<error ") + c.state, 0), 0u) << c.sql << ": " << got;
    }
    // The statement and its values are logged all the same.
    EXPECT_TRUE(Logged("EXECUTE\nPARAM 1 1 1\nPARAM 1 2 2")) << Log();
}

// The catalogue follows the DDL of each kind and refuses what that kind refuses, with its error.
TEST_F(OdbcStandin, TheCatalogueFollowsDdlAndRefusesAsEachKindDoes) {
    struct Kind {
        const char *kind;
        int limit;
        const char *rename; // T1 to T2
        const char *exists, *indexExists, *missing, *noTable, *noSequence, *tooLong, *secondKey, *duplicates;
        const char *columnExists, *noColumn; // nullptr: the stand-in takes the statement
        const char *twiceInCreate, *noKeyColumn; // a column written twice, an index key the table lacks
    } kinds[] = {
        {"MSSQL", 128, "EXEC sp_rename 'T1', 'T2'", "42S01 2714", "42S11 1913", "42S02 3701", "42S02 1088",
         "42S02 3701", "42000 103", "42000 1779", "23000 1505", "42S21 2705", "42S22 4924", "42S21 2705",
         "42S22 1911"},
        {"ORACLE", 30, "RENAME T1 TO T2", "HY000 955", "HY000 955", "42S02 942", "42S02 942", "HY000 2289",
         "HY000 972", "HY000 2260", "HY000 1452", "HY000 1430", nullptr, nullptr, nullptr},
        {"ORACLE 128", 128, "ALTER TABLE T1 RENAME TO T2", "HY000 955", "HY000 955", "42S02 942", "42S02 942",
         "HY000 2289", "HY000 972", "HY000 2260", "HY000 1452", "HY000 1430", nullptr, nullptr, nullptr},
        {"DB2", 128, "RENAME TABLE T1 TO T2", "42710 -601", "42710 -601", "42704 -204", "42704 -204",
         "42704 -204", "42622 -107", "42889 -624", "23515 -603", "42711 -612", "42703 -205", "42711 -612",
         "42703 -205"},
        {"INFORMIX", 128, "RENAME TABLE T1 TO T2", "42S01 -310", "42S11 -316", "42S02 -206", "42S02 -206",
         "42S02 -206", "42000 -19840", "42000 -585", "23000 -371", "42S21 -328", "42S22 -217", "42S21 -328",
         "42S22 -217"},
        {"OPENEDGE", 32, "ALTER TABLE T1 RENAME TO T2", "42S01 -20041", "42S11 -20042", "42S02 -20005",
         "42S02 -20005", "42S02 -20005", "42000 -20014", "42000 -20115", "23000 -20116", nullptr, nullptr,
         nullptr, nullptr},
    };
    const std::filesystem::path base = dir_;
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.kind);
        // A script of its own per kind: the catalogue belongs to the script.
        dir_ = base / std::to_string(&k - kinds);
        std::filesystem::create_directories(dir_);
        tConn conn;
        ASSERT_TRUE(conn.Connect(ConnStr(std::string("strict on\ncatalogue ") + k.kind +
                                         "\ndeclare CREATE TABLE D (K CHAR(2), V INT)\nduplicates D K\n")));
        auto refused = [&](const std::string &sql, const char *error) {
            const std::string got = Query(conn, sql);
            EXPECT_EQ(got.rfind(std::string("<error ") + error + " ", 0), 0u) << sql << ": " << got;
        };
        auto done = [&](const std::string &sql) { EXPECT_EQ(Query(conn, sql), "") << sql; };
        done("CREATE TABLE T1 (A CHAR(3) NOT NULL, B INT DEFAULT 0, R_E_C_N_O_ BIGINT)");
        refused("CREATE TABLE t1 (A CHAR(3))", k.exists);
        done("CREATE INDEX T1_A ON T1 (A, R_E_C_N_O_)");
        refused("CREATE INDEX T1_A ON T1 (A)", k.indexExists);
        refused("CREATE INDEX X_A ON NOPE (A)", k.noTable);
        done("CREATE TABLE " + std::string(static_cast<size_t>(k.limit), 'L'));
        refused("CREATE TABLE " + std::string(static_cast<size_t>(k.limit) + 1, 'L') + " (A INT)", k.tooLong);
        refused("CREATE INDEX " + std::string(static_cast<size_t>(k.limit) + 1, 'I') + " ON T1 (B)",
                k.tooLong);
        done(k.rename);
        refused("DROP TABLE T1", k.missing);
        done("CREATE TABLE T3 (A INT NOT NULL)");
        // sp_rename has an error of its own for a name in use.
        refused(std::string(k.rename).replace(std::string(k.rename).find("T1"), 2, "T3"),
                std::string(k.kind) == "MSSQL" ? "42000 15335" : k.exists);
        done("ALTER TABLE T3 ADD PRIMARY KEY (A)");
        refused("ALTER TABLE T3 ADD CONSTRAINT T3_PK PRIMARY KEY (A)", k.secondKey);
        done("CREATE SEQUENCE T3_SEQ START WITH 1");
        refused("CREATE SEQUENCE T3_SEQ", k.exists);
        done("DROP SEQUENCE T3_SEQ");
        refused("DROP SEQUENCE T3_SEQ", k.noSequence);
        done("CREATE VIEW V3 AS SELECT A FROM T3");
        refused("CREATE VIEW V3 AS SELECT A FROM T3", k.exists);
        done("DROP VIEW V3");
        // A column added twice, or one dropped that is not there, where the kind's error is known.
        auto column = [&](const std::string &sql, const char *error) {
            if (error == nullptr)
                done(sql);
            else
                refused(sql, error);
        };
        column("ALTER TABLE T3 ADD A INT", k.columnExists);
        column("ALTER TABLE T3 DROP COLUMN NOPE", k.noColumn);
        const bool db2 = std::string(k.kind) == "DB2";
        // DB2 writes one clause after another, without commas.
        column(db2 ? "ALTER TABLE T3 ADD C INT ADD c INT" : "ALTER TABLE T3 ADD C INT, c INT",
               k.twiceInCreate);
        if (db2) {
            // Every clause is followed: a later one that adds a column the table has, or drops one it lacks,
            // is refused, and the clauses before it are not kept.
            refused("ALTER TABLE T3 ADD COLUMN E INT ADD COLUMN A INT", "42711 -612");
            refused("ALTER TABLE T3 ADD E INT DROP COLUMN NOPE", "42703 -205");
            refused("ALTER TABLE T3 DROP COLUMN E", "42703 -205");
            done("ALTER TABLE T3 ADD COLUMN E INT ALTER COLUMN E DROP NOT NULL ADD F CHAR(2) NOT NULL WITH "
                 "DEFAULT "
                 "'X' ALTER F SET DATA TYPE CHAR(4) DROP COLUMN E");
            refused("ALTER TABLE T3 DROP COLUMN E", "42703 -205");
            refused("ALTER TABLE T3 ADD F INT", "42711 -612");
            done("ALTER TABLE T3 DROP COLUMN F");
        }
        column("CREATE TABLE T4 (C INT, D INT, c CHAR(1))", k.twiceInCreate);
        // An index or key over a column the table lacks.
        column("CREATE INDEX T3_X ON T3 (A, NOPE)", k.noKeyColumn);
        column("CREATE TABLE T5 (C INT NOT NULL, PRIMARY KEY (NOPE))", k.noKeyColumn);
        // A trigger belongs to its table: it goes when the table goes, and needs one to be made.
        const std::string trigger = "CREATE TRIGGER T3_TR BEFORE INSERT ON T3 FOR EACH ROW SET A = 1";
        done(trigger);
        refused(trigger, k.exists);
        refused("CREATE TRIGGER X_TR BEFORE INSERT ON NOPE FOR EACH ROW SET A = 1", k.noTable);
        done("DROP TABLE T3");
        done("CREATE TABLE T3 (A INT)");
        done(trigger);
        refused("CREATE UNIQUE INDEX D_K ON D (K)", k.duplicates);
        done("CREATE UNIQUE INDEX D_KV ON D (K, V)");
        done("DROP TABLE T2");
        refused("DROP TABLE T2", k.missing);
        // The index went with its table: the name is free again.
        done("CREATE TABLE T1 (A INT)");
        done("CREATE INDEX T1_A ON T1 (A)");
        EXPECT_TRUE(Logged("CATALOGUE CREATE TABLE T1 (A,B,R_E_C_N_O_)")) << Log();
        EXPECT_TRUE(Logged("CATALOGUE RENAME TABLE T1 TO T2")) << Log();
        EXPECT_NE(Log().find("CATALOGUE REFUSED " + std::string(k.exists) + " "), std::string::npos) << Log();
    }
    dir_ = base;
}

// The OpenEdge driver's catalogue queries are answered from what the DDL made: a rebuild that loses a
// column, a dropped index or a table never made shows in the next describe.
TEST_F(OdbcStandin, TheOpenEdgeCatalogueViewsAnswerFromTheCatalogue) {
    tConn conn;
    ASSERT_TRUE(
        conn.Connect(ConnStr("catalogue OPENEDGE\n"
                             "on SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'R' AND TBLTYPE = 'T' "
                             " AND OWNER = 'O' WITH (NOLOCK)\n  columns TBL:C:32\n  row 'ruled'\n")));
    const std::string columns =
        "SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = "
        "'T1' AND OWNER = 'O' ORDER BY ID  WITH (NOLOCK)";
    const std::string indexes = "SELECT IDXNAME, COLNAME FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 'T1' AND "
                                "IDXOWNER = 'O' AND COLNAME <> '' ORDER BY IDXNAME, IDXSEQ WITH (NOLOCK)";
    auto table = [&](const char *name) {
        return Query(conn, std::string("SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = '") + name +
                               "' AND TBLTYPE = 'T'  AND OWNER = 'O'  WITH (NOLOCK)");
    };
    EXPECT_EQ(table("T1"), "");
    EXPECT_EQ(Query(conn, columns), "");
    EXPECT_EQ(Query(conn,
                    "CREATE TABLE O.T1 (A VARCHAR(10) DEFAULT ' ' NOT NULL, N NUMERIC(12,2), M CLOB(100), "
                    "R_E_C_N_O_ BIGINT DEFAULT 0 NOT NULL, CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_))"),
              "");
    EXPECT_EQ(Query(conn, "CREATE INDEX T1_B ON O.T1 (N,R_E_C_N_O_)"), "");
    EXPECT_EQ(Query(conn, "CREATE UNIQUE INDEX T1_A ON O.T1 (A,R_E_C_N_O_,D_E_L_E_T_)"), "");
    EXPECT_EQ(table("T1"), "T1");
    EXPECT_EQ(table("R"), "ruled"); // a rule comes first
    EXPECT_EQ(Query(conn, columns), "A|varchar|10|N,N|numeric|12|Y,M|clob|0|Y,R_E_C_N_O_|bigint|8|N");
    EXPECT_EQ(Query(conn, indexes),
              "T1_A|A,T1_A|R_E_C_N_O_,T1_A|D_E_L_E_T_,T1_B|N,T1_B|R_E_C_N_O_,T1_PK|R_E_C_N_O_");
    EXPECT_EQ(Query(conn,
                    "SELECT IDXNAME FROM SYSPROGRESS.SYSINDEXES WHERE IDXNAME = 'T1_B' AND TBL = 'T1' AND "
                    "IDXOWNER = 'O'  WITH (NOLOCK)"),
              "T1_B");
    const std::string sequence =
        "SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = 'T1_O_SEQ'";
    EXPECT_EQ(Query(conn, sequence), "");
    EXPECT_EQ(Query(conn, "CREATE SEQUENCE O.T1_O_SEQ START WITH 1"), "");
    EXPECT_EQ(Query(conn, sequence), "T1_O_SEQ");
    // A rebuild that forgets a column: the describe afterwards shows it gone.
    EXPECT_EQ(Query(conn, "DROP TABLE O.T1"), "");
    EXPECT_EQ(Query(conn, indexes), "");
    EXPECT_EQ(Query(conn, "CREATE TABLE O.T1 (A VARCHAR(5), R_E_C_N_O_ INTEGER)"), "");
    EXPECT_EQ(Query(conn, columns), "A|varchar|5|Y,R_E_C_N_O_|integer|4|Y");
    EXPECT_EQ(Query(conn, "SELECT TBL FNAMF1 FROM SYSPROGRESS.SYSTABLES WHERE TBLTYPE = 'T' AND TBL NOT LIKE "
                          "'%FK' AND OWNER = 'O' ORDER BY TBL WITH (NOLOCK)"),
              "T1");
    // A query of the views that the reader does not know is no catalogue answer.
    EXPECT_EQ(Query(conn, "SELECT COL FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T1'")
                  .rfind("<error 42000 0 no rule", 0),
              0u);
}

// OpenEdge keeps each column's default in SYSCOLUMNS' DFLT_VALUE as the DDL wrote it (a literal without its
// quotes, NULL for none), and refuses a default that is no value of its column, in CREATE TABLE and in ADD.
TEST_F(OdbcStandin, TheOpenEdgeColumnDefaultsAnswerFromTheCatalogue) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("catalogue OPENEDGE\n")));
    const std::string defaults = "SELECT COL, COLTYPE, DFLT_VALUE FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = "
                                 "'T1' AND OWNER = 'O' ORDER BY ID  WITH (NOLOCK)";
    EXPECT_EQ(Query(conn, defaults), "");
    EXPECT_EQ(Query(conn,
                    "CREATE TABLE O.T1 (A VARCHAR(10) NOT NULL  DEFAULT 'O''K', B VARCHAR(3) DEFAULT ' ', "
                    "N FLOAT DEFAULT -2.5 NOT NULL, P NUMERIC(5,2) DEFAULT 123.45, M CLOB(100), "
                    "R_E_C_N_O_ INTEGER DEFAULT 0 NOT NULL)"),
              "");
    EXPECT_EQ(Query(conn, defaults),
              "A|varchar|O'K,B|varchar| ,N|float|-2.5,P|numeric|123.45,M|clob|NULL,R_E_C_N_O_|integer|0");
    EXPECT_EQ(Query(conn, "ALTER TABLE O.T1 ADD (C VARCHAR(2) NOT NULL  DEFAULT 'XY')"), "");
    const struct {
        const char *column;
    } refused[] = {{"D VARCHAR(2) DEFAULT 'XYZ'"},
                   {"D FLOAT DEFAULT 'X'"},
                   {"D INTEGER NOT NULL  DEFAULT 'F'"},
                   {"D NUMERIC(5,2) DEFAULT 1234.5"}};
    for (const auto &r : refused) {
        SCOPED_TRACE(r.column);
        EXPECT_EQ(Query(conn, std::string("CREATE TABLE O.T2 (") + r.column + ")").rfind("<error 22001 ", 0),
                  0u);
        EXPECT_EQ(
            Query(conn, std::string("ALTER TABLE O.T1 ADD (") + r.column + ")").rfind("<error 22001 ", 0),
            0u);
    }
    EXPECT_EQ(Query(conn, defaults),
              "A|varchar|O'K,B|varchar| "
              ",N|float|-2.5,P|numeric|123.45,M|clob|NULL,R_E_C_N_O_|integer|0,C|varchar|XY");
}

// The DB2 driver's SYSCAT queries, their markers bound, are answered from what the DDL made: the columns
// with their types, identity and nulls, the indexes with the one that serves the primary key, key order
// and direction, and what a rename or a drop changed.
TEST_F(OdbcStandin, TheDb2CatalogueViewsAnswerFromTheCatalogue) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("catalogue DB2\n")));
    const std::string columns = "SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS  FROM SYSCAT.COLUMNS  WHERE ( "
                                "TABSCHEMA = ? AND TABNAME = ? ) ORDER BY COLNO FOR READ ONLY";
    const std::string described = "SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS FROM SYSCAT.INDEXES WHERE "
                                  "TABNAME = ? AND TABSCHEMA = ? FOR READ ONLY";
    const std::string rebuilt =
        "SELECT INDNAME,INDSCHEMA,UNIQUERULE FROM SYSCAT.INDEXES WHERE TABNAME = ? AND "
        "TABSCHEMA = ? FOR READ ONLY";
    const std::string keys =
        "SELECT COLNAME,COLORDER FROM SYSCAT.INDEXCOLUSE WHERE INDSCHEMA = ? AND INDNAME = "
        "? ORDER BY COLSEQ FOR READ ONLY";
    auto table = [&](const std::string &name) {
        return Query(conn,
                     "SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES  WHERE ( TABNAME = ? AND TABSCHEMA = ? ) "
                     "FOR READ ONLY",
                     {name, "APP"});
    };
    EXPECT_EQ(table("T1"), "");
    for (const char *ddl :
         {"CREATE TABLE APP.T1(A VARCHAR(10) NOT NULL  DEFAULT ' ',N DOUBLE,M CLOB(50M),R_E_C_N_O_ BIGINT "
          "NOT "
          "NULL GENERATED ALWAYS AS IDENTITY )",
          "CREATE UNIQUE INDEX T1_PK ON T1(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW REVERSE SCANS",
          "ALTER TABLE APP.T1 ADD PRIMARY KEY (R_E_C_N_O_)",
          "CREATE INDEX T1_A ON T1(A ASC,N DESC,R_E_C_N_O_)", "CREATE UNIQUE INDEX T1_U ON T1(A,R_E_C_N_O_)",
          "CREATE SEQUENCE T1_SEQ AS BIGINT START WITH 1 ORDER", "CREATE TABLE APP.T3(K INTEGER NOT NULL)",
          "ALTER TABLE APP.T3 ADD PRIMARY KEY (K)"})
        ASSERT_EQ(Query(conn, ddl), "") << ddl;
    EXPECT_EQ(table("T1"), "T1");
    EXPECT_EQ(Query(conn, columns, {"APP", "T1"}),
              "A|VARCHAR|10|N|N,N|DOUBLE|8|N|Y,M|CLOB|52428800|N|Y,R_E_C_N_O_|BIGINT|8|Y|N");
    EXPECT_EQ(Query(conn, described, {"T1", "APP"}), "T1_PK|APP|1|Y,T1_A|APP|2|Y,T1_U|APP|3|Y");
    EXPECT_EQ(Query(conn, rebuilt, {"T1", "APP"}), "T1_PK|APP|P,T1_A|APP|D,T1_U|APP|U");
    EXPECT_EQ(Query(conn, keys, {"APP", "T1_A"}), "A|A,N|D,R_E_C_N_O_|A");
    // A key made without an index of its keys gets an index of DB2's own.
    EXPECT_EQ(Query(conn, rebuilt, {"T3", "APP"}).substr(0, 3), "SQL");
    EXPECT_EQ(Query(conn,
                    "SELECT SEQNAME FROM SYSCAT.SEQUENCES WHERE ( SEQNAME = ? AND SEQSCHEMA = ?) FOR READ "
                    "ONLY",
                    {"T1_SEQ", "APP"}),
              "T1_SEQ");
    EXPECT_EQ(Query(conn,
                    "SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE (TYPE = 'T' AND TABSCHEMA = 'APP' AND "
                    "TABNAME NOT LIKE '%FK' ) ORDER BY 1 FOR READ ONLY"),
              "T1,T3");
    // A rename carries the indexes; a drop takes them.
    ASSERT_EQ(Query(conn, "RENAME TABLE APP.T1 TO T2"), "");
    EXPECT_EQ(table("T1"), "");
    EXPECT_EQ(Query(conn, rebuilt, {"T2", "APP"}), "T1_PK|APP|P,T1_A|APP|D,T1_U|APP|U");
    EXPECT_EQ(Query(conn,
                    "SELECT DISTINCT(OBJECT_TYPE) FROM ( SELECT OBJECTNAME AS OBJECT_NAME, OBJECTTYPE AS "
                    "OBJECT_TYPE, OBJECTSCHEMA AS OBJECT_SCHEMA FROM SYSIBMADM.OBJECTOWNERS ) O WHERE "
                    "OBJECT_SCHEMA = CURRENT_SCHEMA AND OBJECT_NAME = ?",
                    {"T2"}),
              "TABLE");
    ASSERT_EQ(Query(conn, "DROP TABLE APP.T2"), "");
    EXPECT_EQ(Query(conn, columns, {"APP", "T2"}), "");
    EXPECT_EQ(Query(conn, keys, {"APP", "T1_A"}), "");
    // Each column's default as written, none for an identity column or one without; SET DATA TYPE keeps
    // it.
    const std::string defaults =
        "SELECT COLNAME,\"DEFAULT\",IDENTITY,GENERATED FROM SYSCAT.COLUMNS WHERE ( TABSCHEMA = ? AND "
        "TABNAME = ? AND \"DEFAULT\" IS NOT NULL ) ORDER BY COLNO FOR READ ONLY";
    ASSERT_EQ(Query(conn, "CREATE TABLE APP.T4(C VARCHAR(6) NOT NULL  DEFAULT 'C0',V DOUBLE DEFAULT 5,N "
                          "DOUBLE,D VARCHAR(8) NOT NULL DEFAULT CURRENT DATE,R_E_C_N_O_ INTEGER NOT NULL "
                          "GENERATED ALWAYS AS IDENTITY)"),
              "");
    ASSERT_EQ(Query(conn, "ALTER TABLE APP.T4 ALTER C SET DATA TYPE VARCHAR(8)"), "");
    EXPECT_EQ(Query(conn, defaults, {"APP", "T4"}), "C|'C0'|N| ,V|5|N| ,D|CURRENT DATE|N| ");
}

// The catalogue keeps which columns hold NULLs: a script marks them, a copy or an update carries them
// (NVL and COALESCE give a value in their place), a rename takes them along; a NULL copied into a NOT NULL
// column is refused with the kind's error, and on Informix so is a MODIFY that makes such a column NOT NULL.
// A column a copy leaves out without a default, or one added without a default, holds NULLs.
TEST_F(OdbcStandin, TheCatalogueCarriesTheNullsAColumnHolds) {
    for (const auto &[kind, code] : std::vector<std::pair<std::string, std::string>>{
             {"DB2", "23502 -407"}, {"INFORMIX", "23000 -391"}, {"OPENEDGE", "HY000 -20116"}}) {
        SCOPED_TRACE(kind);
        tConn conn;
        ASSERT_TRUE(conn.Connect(ConnStr("catalogue " + kind +
                                         "\ndeclare CREATE TABLE T (A VARCHAR(4) NOT NULL, B VARCHAR(4), C "
                                         "VARCHAR(4))\nnulls T B\non INSERT INTO {*}\n  rowcount 1\n"
                                         "on UPDATE {*}\n  rowcount 1\non DELETE FROM {*}\n")));
        const std::string refused = "<error " + code + " ";
        ASSERT_EQ(Query(conn, "CREATE TABLE N (A VARCHAR(4) NOT NULL, B VARCHAR(4) NOT NULL, C VARCHAR(4))"),
                  "");
        ASSERT_EQ(Query(conn, "CREATE TABLE M (A VARCHAR(4) NOT NULL, B VARCHAR(4), C VARCHAR(4))"), "");
        EXPECT_EQ(
            Query(conn, "INSERT INTO N (A,B,C) SELECT A,B,C FROM T WHERE R_E_C_N_O_ <= 0").rfind(refused, 0),
            0u);
        EXPECT_EQ(Query(conn, "INSERT INTO N (A,B,C) SELECT A,COALESCE(B,' '),C FROM T"), "");
        EXPECT_EQ(Query(conn, "INSERT INTO N (C,B,A) SELECT B,C,A FROM T"), "");
        // M takes T's NULLs, and gives them on.
        ASSERT_EQ(Query(conn, "INSERT INTO M SELECT A,B,C FROM T"), "");
        EXPECT_EQ(Query(conn, "INSERT INTO N (A,B,C) SELECT A,B,C FROM M").rfind(refused, 0), 0u);
        // An update that may leave out a row holding NULL (one row, a block, the NULLs of one row or of the
        // rows another condition or a join picks, another table's NULLs) keeps the mark.
        for (const char *update :
             {"UPDATE M SET B = 'X' WHERE R_E_C_N_O_ = 5",
              "UPDATE M SET B = nvl( B , ' ' ) WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
              "UPDATE M SET B = ' ' WHERE B IS NULL AND R_E_C_N_O_ = 5",
              "UPDATE M SET B = ' ' WHERE B IS NULL AND C = 'x'",
              "UPDATE M SET B = ' ' WHERE C IS NULL", "UPDATE M SET B = ' ' WHERE T.B IS NULL",
              "UPDATE M SET B = ' ' FROM M JOIN T ON M.A = T.A WHERE M.B IS NULL"}) {
            ASSERT_EQ(Query(conn, update), "");
            EXPECT_EQ(Query(conn, "INSERT INTO N (A,B,C) SELECT A,B,C FROM M").rfind(refused, 0), 0u)
                << update;
        }
        // One whose WHERE holds wherever the column is NULL gives a value for them all; so does a fill in
        // blocks of record numbers (the rows at or below 0, then the blocks above), the way the gateway
        // fills a column it added. Each starts from the column holding NULLs again.
        for (const std::vector<std::string> &updates : std::vector<std::vector<std::string>>{
                 {"UPDATE M SET B = ' ' WHERE ( ( M.B IS NULL ) OR R_E_C_N_O_ = 5 )"},
                 {"UPDATE M SET B = ' ' WHERE B IS NULL  AND R_E_C_N_O_ <= 0",
                  "UPDATE M SET B = ' ' WHERE B IS NULL  AND R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096"},
                 {"UPDATE M SET B = ' ' WHERE (M.B IS NULL) AND M.R_E_C_N_O_ BETWEEN 1 AND 4096"}}) {
            ASSERT_EQ(Query(conn, "UPDATE M SET B = NULL"), "");
            for (const std::string &update : updates)
                ASSERT_EQ(Query(conn, update), "");
            EXPECT_EQ(Query(conn, "INSERT INTO N (A,B,C) SELECT A,B,C FROM M"), "") << updates[0];
            if (kind == "INFORMIX") {
                EXPECT_EQ(Query(conn, "ALTER TABLE M MODIFY (B VARCHAR(4) NOT NULL)"), "") << updates[0];
                ASSERT_EQ(Query(conn, "ALTER TABLE M MODIFY (B VARCHAR(4))"), "");
            }
        }
        // A NULL copied into a column that takes NULLs marks it; an update from it carries the mark.
        ASSERT_EQ(Query(conn, "UPDATE M SET C = B"), "");
        ASSERT_EQ(Query(conn, "INSERT INTO M (A,B,C) SELECT A,C,B FROM T"), "");
        EXPECT_EQ(Query(conn, "UPDATE N SET B = C").rfind(refused, 0), 0u);
        // A column a copy leaves out takes its default, or NULL where it has none; so does one added to a
        // table holding rows.
        ASSERT_EQ(Query(conn, "CREATE TABLE P (A VARCHAR(4) NOT NULL, B VARCHAR(4), C VARCHAR(4) DEFAULT 'x' "
                              "NOT NULL)"),
                  "");
        EXPECT_EQ(Query(conn, "INSERT INTO N (A,C) SELECT A,C FROM P").rfind(refused, 0), 0u);
        ASSERT_EQ(Query(conn, "INSERT INTO P (A) SELECT A FROM N"), "");
        EXPECT_EQ(Query(conn, "INSERT INTO N (A,B,C) SELECT A,B,C FROM P").rfind(refused, 0), 0u);
        EXPECT_EQ(Query(conn, "INSERT INTO N (A,B,C) SELECT A,C,C FROM P"), "");
        const bool informix = kind == "INFORMIX";
        ASSERT_EQ(Query(conn, informix ? "ALTER TABLE N ADD (D VARCHAR(4))" : "ALTER TABLE N ADD D VARCHAR(4)"),
                  "");
        ASSERT_EQ(Query(conn, informix ? "ALTER TABLE N ADD (E VARCHAR(4) DEFAULT 'x')"
                                       : "ALTER TABLE N ADD E VARCHAR(4) DEFAULT 'x'"),
                  "");
        EXPECT_EQ(Query(conn, "INSERT INTO N (A,B,C,D,E) SELECT A,D,C,D,E FROM N").rfind(refused, 0), 0u);
        EXPECT_EQ(Query(conn, "INSERT INTO N (A,B,C,D,E) SELECT A,E,C,D,E FROM N"), "");
        // A table just made holds no rows, so a column added to it holds no NULLs; rows copied in that leave
        // it out do, until a DELETE of every row.
        ASSERT_EQ(Query(conn, "CREATE TABLE F (A VARCHAR(4) NOT NULL)"), "");
        ASSERT_EQ(
            Query(conn, informix ? "ALTER TABLE F ADD (D VARCHAR(4))" : "ALTER TABLE F ADD D VARCHAR(4)"),
            "");
        const char *fromF = "INSERT INTO N (A,B,C) SELECT A,D,A FROM F";
        EXPECT_EQ(Query(conn, fromF), "");
        ASSERT_EQ(Query(conn, "INSERT INTO F (A) SELECT A FROM N"), "");
        EXPECT_EQ(Query(conn, fromF).rfind(refused, 0), 0u);
        ASSERT_EQ(Query(conn, "DELETE FROM F WHERE A = 'X'"), "");
        EXPECT_EQ(Query(conn, fromF).rfind(refused, 0), 0u);
        ASSERT_EQ(Query(conn, "DELETE FROM F"), "");
        EXPECT_EQ(Query(conn, fromF), "");
        if (kind == "DB2") {
            ASSERT_EQ(Query(conn, "RENAME TABLE T TO T2"), "");
            EXPECT_EQ(Query(conn, "INSERT INTO N (A,B,C) SELECT A,B,C FROM T2").rfind(refused, 0), 0u);
        }
        if (kind == "INFORMIX") {
            EXPECT_EQ(
                Query(conn, "ALTER TABLE T MODIFY (B VARCHAR(8) NOT NULL)").rfind("<error 23000 -386 ", 0),
                0u);
            ASSERT_EQ(Query(conn, "RENAME COLUMN T.B TO TMPC0"), "");
            EXPECT_EQ(Query(conn, "INSERT INTO N (A,B,C) SELECT A,TMPC0,C FROM T").rfind(refused, 0), 0u);
            EXPECT_EQ(Query(conn, "ALTER TABLE T MODIFY (TMPC0 VARCHAR(8))"), "");
        }
    }
}

// The Informix driver's system-table queries are answered from the catalogue, names lower-cased as
// Informix keeps them: a name asked for in capitals, or a table kind asked for in small letters, finds
// nothing.
TEST_F(OdbcStandin, TheInformixSystemTablesAnswerFromTheCatalogue) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("catalogue INFORMIX\n")));
    for (const char *ddl :
         {"CREATE TABLE standin.T1 (A CHAR(10) DEFAULT ' ' NOT NULL,N FLOAT,M TEXT,J DATE,R_E_C_N_O_ SERIAL,"
          "R_E_C_D_E_L_ INTEGER DEFAULT 0 NOT NULL)",
          "ALTER TABLE standin.T1 ADD CONSTRAINT PRIMARY KEY (R_E_C_N_O_) CONSTRAINT T1_PK",
          "CREATE INDEX T1_A ON standin.T1 (A,R_E_C_N_O_)",
          "CREATE UNIQUE INDEX T1_U ON standin.T1 (N DESC,R_E_C_N_O_)", "CREATE VIEW V1 AS SELECT A FROM T1"})
        ASSERT_EQ(Query(conn, ddl), "") << ddl;
    // The key is the table's one: a second is refused.
    EXPECT_EQ(Query(conn, "ALTER TABLE standin.T1 ADD CONSTRAINT PRIMARY KEY (A) CONSTRAINT T1_PK2")
                  .rfind("<error 42000 -585 ", 0),
              0u);
    EXPECT_EQ(Query(conn, ifx::TableRead("'t1'")), "t1");
    EXPECT_EQ(Query(conn, ifx::TableRead("'T1'")), "");
    EXPECT_EQ(Query(conn, ifx::CountRead("ncols", "'t1'")), "6");
    EXPECT_EQ(Query(conn, ifx::CountRead("nindexes", "'t1'")), "3");
    EXPECT_EQ(Query(conn, ifx::ColumnsRead("'t1'")),
              "a|10|256|1,n|8|3|2,m|56|12|3,j|4|7|4,r_e_c_n_o_|4|262|5,r_e_c_d_e_l_|4|258|6");
    // sysdefaults: a character literal without its quotes, padded to the column's width, a number after an
    // encoded form, NULL and an expression by its letter; MODIFY drops a default it does not name.
    const std::string defaults =
        "select C.colname, C.coltype, D.type, D.default from informix.sysdefaults D, informix.syscolumns C, "
        "informix.systables A where A.tabname = 't1' and C.tabid = A.tabid and D.tabid = A.tabid and "
        "D.colno = C.colno and D.class = 'T'";
    // NULL is no default of a NOT NULL column, and a literal must fit its column; neither statement changes
    // the table.
    for (const auto &[ddl, code] : std::vector<std::pair<std::string, std::string>>{
             {"ALTER TABLE standin.T1 ADD (Y VARCHAR(4) DEFAULT NULL NOT NULL)", "-592"},
             {"ALTER TABLE standin.T1 MODIFY (A CHAR(10) DEFAULT NULL NOT NULL)", "-592"},
             {"ALTER TABLE standin.T1 ADD (Y VARCHAR(2) DEFAULT 'abc')", "-591"},
             {"CREATE TABLE standin.T9 (A CHAR DEFAULT 'ab')", "-591"}})
        EXPECT_EQ(Query(conn, ddl).rfind("<error 42000 " + code + " ", 0), 0u) << ddl;
    ASSERT_EQ(Query(conn,
                    "ALTER TABLE standin.T1 ADD (U VARCHAR(8) DEFAULT USER, Q VARCHAR(4) DEFAULT 'it''s', "
                    "Z VARCHAR(4) DEFAULT NULL, F FLOAT DEFAULT -1.5)"),
              "");
    const std::string width(255, ' ');
    EXPECT_EQ(Query(conn, defaults), "a|256|L| " + width + ",r_e_c_d_e_l_|258|L|30 0" + width.substr(3) +
                                         ",u|13|U|" + width + " ,q|13|L|it's" + width.substr(3) + ",z|13|N|" +
                                         width + " ,f|3|L|2d312e35 -1.5" + width.substr(12));
    ASSERT_EQ(Query(conn, "ALTER TABLE standin.T1 MODIFY (A CHAR(12) NOT NULL), DROP (U, Q, Z, F)"), "");
    EXPECT_EQ(Query(conn, defaults), "r_e_c_d_e_l_|258|L|30 0" + width.substr(3));
    std::string upperParts, zeros;
    for (int k = 1; k <= 16; ++k)
        upperParts += ", B.part" + std::to_string(k);
    for (int k = 1; k <= 14; ++k)
        zeros += "|0";
    EXPECT_EQ(Query(conn, ifx::IndexesRead("'t1'")), "t1_pk|informix|100|5|0" + zeros +
                                                         ",t1_a|informix|100|1|5" + zeros +
                                                         ",t1_u|informix|100|-2|5" + zeros);
    EXPECT_EQ(Query(conn, "select B.idxname, B.idxtype" + upperParts +
                              " from informix.sysindexes B, informix.systables A where A.tabname = 't1' and "
                              "B.tabid = A.tabid"),
              "t1_pk|U|5|0" + zeros + ",t1_a|D|1|5" + zeros + ",t1_u|U|-2|5" + zeros);
    EXPECT_EQ(Query(conn, ifx::IndexRead("'t1_a'")), "t1_a");
    EXPECT_EQ(Query(conn, ifx::ViewRead("'v1'")), "1");
    std::string lowerKind = ifx::ViewRead("'v1'");
    lowerKind.replace(lowerKind.find("'V'"), 3, "'v'");
    EXPECT_EQ(Query(conn, lowerKind), "0");
    EXPECT_EQ(Query(conn,
                    "SELECT tabname FNAMF1 FROM systables WHERE tabtype = 'T' and tabname not like '%fk' "
                    "and tabid > 99 ORDER BY tabname"),
              "t1");
    // A rebuild that forgets a column shows in the next describe.
    ASSERT_EQ(Query(conn, "RENAME TABLE standin.T1 TO T1_BKP"), "");
    ASSERT_EQ(Query(conn, "CREATE TABLE standin.T1 (A CHAR(10),R_E_C_N_O_ INTEGER)"), "");
    EXPECT_EQ(Query(conn, ifx::ColumnsRead("'t1'")), "a|10|0|1,r_e_c_n_o_|4|2|2");
    EXPECT_EQ(Query(conn, ifx::CountRead("nindexes", "'t1'")), "0");
    EXPECT_EQ(Query(conn, ifx::IndexRead("'t1_a'")), "t1_a"); // on T1_BKP now
}

// The gateway fills the columns it added at once in one UPDATE whose WHERE names each one's IS NULL, in
// blocks of record numbers: that gives a value for the NULLs of each column it sets and names so, on every
// kind, with MSSQL's bracketed names too. A column set without its own IS NULL, or a WHERE that narrows by a
// column the UPDATE does not set or by one record, keeps the marks.
TEST_F(OdbcStandin, AFillOfColumnsAddedAtOnceClearsTheirNulls) {
    for (const auto &[kind, code] :
         std::vector<std::pair<std::string, std::string>>{{"DB2", "23502 -407"},
                                                          {"INFORMIX", "23000 -391"},
                                                          {"OPENEDGE", "HY000 -20116"},
                                                          {"MSSQL", "23000 515"}}) {
        SCOPED_TRACE(kind);
        const bool ms = kind == "MSSQL";
        auto named = [&](const std::string &text) { // X, Y and Z bracketed as MSSQL's driver writes them
            std::string out;
            for (char c : text)
                out +=
                    ms && (c == 'X' || c == 'Y' || c == 'Z') ? std::string("[") + c + "]" : std::string(1, c);
            return out;
        };
        tConn conn;
        ASSERT_TRUE(conn.Connect(ConnStr("catalogue " + kind +
                                         "\ndeclare CREATE TABLE T (A VARCHAR(4) NOT NULL, X VARCHAR(4), Y "
                                         "VARCHAR(4), Z VARCHAR(4))\non INSERT INTO {*}\n  rowcount 1\n"
                                         "on UPDATE {*}\n  rowcount 1\n")));
        const std::string refused = "<error " + code + " ";
        ASSERT_EQ(Query(conn,
                        "CREATE TABLE N (A VARCHAR(4) NOT NULL, X VARCHAR(4) NOT NULL, Y VARCHAR(4) NOT "
                        "NULL)"),
                  "");
        const struct {
            std::vector<std::string> updates;
            bool xKept, yKept; // whether X, Y hold NULLs afterwards
        } cases[] = {
            {{"UPDATE T SET X = ' ' , Y = ' ' WHERE X IS NULL  AND Y IS NULL  AND R_E_C_N_O_ <= 0",
              "UPDATE T SET X = ' ' , Y = ' ' WHERE X IS NULL  AND Y IS NULL  AND R_E_C_N_O_ > 0 AND "
              "R_E_C_N_O_ <= 4096"},
             false,
             false},
            {{"UPDATE T SET X = ' ' , Y = ' ' WHERE ( T.Y IS NULL ) AND X IS NULL"}, false, false},
            {{"UPDATE T SET X = ' ' , Y = ' ' WHERE X IS NULL"}, false, true},
            {{"UPDATE T SET X = ' ' WHERE X IS NULL AND Y IS NULL"}, true, true},
            {{"UPDATE T SET X = ' ' , Y = ' ' WHERE X IS NULL AND Z IS NULL"}, true, true},
            {{"UPDATE T SET X = ' ' , Y = ' ' WHERE X IS NULL AND Y IS NULL AND R_E_C_N_O_ = 5"}, true, true},
            // Y holds no NULLs once it is set everywhere: Y IS NULL then reaches no row, and X keeps its own.
            {{"UPDATE T SET Y = ' '", "UPDATE T SET X = ' ' , Y = ' ' WHERE X IS NULL AND Y IS NULL"}, true, false},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.updates[0]);
            // Each starts from both columns holding NULLs.
            ASSERT_EQ(Query(conn, named("UPDATE T SET X = NULL , Y = NULL")), "");
            for (const std::string &update : c.updates)
                ASSERT_EQ(Query(conn, named(update)), "");
            for (const auto &[copy, kept] :
                 {std::pair{"INSERT INTO N (A,X,Y) SELECT A,X,'y' FROM T", c.xKept},
                  std::pair{"INSERT INTO N (A,X,Y) SELECT A,'x',Y FROM T", c.yKept}})
                EXPECT_EQ(Query(conn, named(copy)).rfind(refused, 0) == 0, kept) << copy;
        }
    }
    // The same on a column declared NOT NULL, which never holds one: the fill reaches no row.
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("catalogue INFORMIX\ndeclare CREATE TABLE T (A VARCHAR(4) NOT NULL, X "
                                     "VARCHAR(4), Y VARCHAR(4) NOT NULL)\non INSERT INTO {*}\n  rowcount 1\n"
                                     "on UPDATE {*}\n  rowcount 1\n")));
    ASSERT_EQ(Query(conn, "CREATE TABLE N (A VARCHAR(4) NOT NULL, X VARCHAR(4) NOT NULL, Y VARCHAR(4) NOT NULL)"),
              "");
    ASSERT_EQ(Query(conn, "UPDATE T SET X = NULL"), "");
    ASSERT_EQ(Query(conn, "UPDATE T SET X = ' ' , Y = ' ' WHERE X IS NULL AND Y IS NULL"), "");
    EXPECT_EQ(Query(conn, "INSERT INTO N (A,X,Y) SELECT A,X,'y' FROM T").rfind("<error 23000 -391 ", 0), 0u);
}

// Other owners' tables (an ANSI database holds a table of one name for each owner): a read without the
// owner condition lists every owner's rows, the other owners' first, as the server does; with it, the rows
// of the owner it names, or where that owner has no table of the name the one table of it, and none where
// two other owners have one. A view is such a table, in the view count and in the kinds of a name.
TEST_F(OdbcStandin, TheInformixOwnerConditionPicksTheTableOfTheOwner) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("catalogue INFORMIX\n"
                                     "owned OTHER CREATE TABLE OW1 (B VARCHAR(4), R_E_C_N_O_ INTEGER)\n"
                                     "owned OTHER CREATE INDEX OW1_B ON OW1 (B)\n"
                                     "owned OTHER CREATE TABLE OW2 (C VARCHAR(4))\n"
                                     "owned THIRD CREATE TABLE OW2 (D VARCHAR(4))\n"
                                     "owned OTHER CREATE TABLE OW3 (E VARCHAR(4))\n"
                                     "owned OTHER CREATE VIEW OW4 AS SELECT E FROM OW3\n"
                                     "owned OTHER CREATE VIEW OW5 AS SELECT E FROM OW3\n")));
    ASSERT_EQ(Query(conn, "CREATE TABLE OW1 (A CHAR(10), R_E_C_N_O_ INTEGER)"), "");
    EXPECT_EQ(Query(conn, ifx::ColumnsRead("'ow1'", "")),
              "b|4|13|1,r_e_c_n_o_|4|2|2,a|10|0|1,r_e_c_n_o_|4|2|2");
    const struct {
        std::string owner, table, columns, count;
    } cases[] = {
        {"upper(USER)", "ow1", "a|10|0|1,r_e_c_n_o_|4|2|2", "2"},
        {"'OTHER'", "ow1", "b|4|13|1,r_e_c_n_o_|4|2|2", "2"},
        {"upper(USER)", "ow3", "e|4|13|1", "1"}, // the one table of the name
        {"upper(USER)", "ow2", "", ""},          // two other owners' tables
        {"'THIRD'", "ow2", "d|4|13|1", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner + " " + c.table);
        const std::string literal = "'" + c.table + "'";
        EXPECT_EQ(Query(conn, ifx::ColumnsRead(literal, c.owner)), c.columns);
        EXPECT_EQ(Query(conn, ifx::CountRead("ncols", literal, c.owner)), c.count);
        EXPECT_EQ(Query(conn, ifx::TableRead(literal, c.owner)), c.columns.empty() ? "" : c.table);
    }
    EXPECT_EQ(Query(conn, ifx::IndexRead("'ow1_b'")), "");
    EXPECT_EQ(Query(conn, ifx::IndexRead("'ow1_b'", "'OTHER'")), "ow1_b");
    // Views and the kinds of a name alike: OW4 is another owner's one view of the name, OW5 another owner's
    // view beside the session's table.
    ASSERT_EQ(Query(conn, "CREATE TABLE OW5 (A CHAR(2))"), "");
    const struct {
        std::string owner, name, view, kinds;
    } views[] = {
        {"upper(USER)", "ow4", "1", "VIEW"}, {"upper(USER)", "ow5", "0", "TABLE"},
        {"'OTHER'", "ow5", "1", "VIEW"},     {"", "ow5", "1", "VIEW,TABLE"},
        {"upper(USER)", "ow2", "0", ""},
    };
    for (const auto &c : views) {
        SCOPED_TRACE(c.owner + " " + c.name);
        EXPECT_EQ(Query(conn, ifx::ViewRead("'" + c.name + "'", c.owner)), c.view);
        std::string bound = c.name; // the name as the client gives it, which the read lowers
        for (char &ch : bound)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(Query(conn, ifx::ObjectKindsRead(c.owner, "'" + bound + "'")), c.kinds);
    }
    // Every owner's index of the name answers the kinds' sysobjstate part.
    EXPECT_EQ(Query(conn, ifx::ObjectKindsRead("upper(USER)", "'OW1_B'")), "INDEX");
    // A condition the driver does not write is no read of it.
    EXPECT_EQ(Query(conn, ifx::ColumnsRead("'ow1'", "'OTHER' or 1 = 1"))
                  .rfind("<error 42000 0 no rule answers: ", 0),
              0u);
}

// The MSSQL driver's reads of a table's columns, of its indexes, and of its indexes for a restructuring.
const char *const kMssqlColumns =
    "SELECT c.name, t.type, c.length , c.isnullable , c.cdefault , c.status , c.prec, t.name from "
    "syscolumns c , systypes t WHERE c.id = object_id(?) AND c.xusertype = t.xusertype ORDER BY colid "
    "ASC";
// The column defaults' texts read before a restructuring, each with whether it is a default constraint.
const char *const kMssqlDefaults =
    "SELECT c.name, CAST(OBJECT_DEFINITION(c.cdefault) AS NVARCHAR(4000)), OBJECTPROPERTY(c.cdefault, "
    "'IsDefaultCnst'), OBJECT_SCHEMA_NAME(c.cdefault), OBJECT_NAME(c.cdefault) FROM syscolumns c WHERE c.id = "
    "object_id(?) AND c.cdefault <> 0 ORDER BY c.colid";
const char *const kMssqlIndexes =
    "SELECT x.name as indexname, c.name as fieldname FROM sysindexes x, syscolumns c , sysindexkeys k "
    "WHERE x.id = object_id(?) AND c.id = x.id AND k.id = x.id AND c.colid = k.colid AND k.indid = "
    "x.indid  AND x.indid > 0 AND SUBSTRING(x.name,1,1) != '_' AND INDEXPROPERTY(x.id, x.name, "
    "'IsStatistics') = 0 AND INDEXPROPERTY(x.id, x.name, 'IsAutoStatistics') = 0 AND k.keyno > 0  "
    "ORDER BY x.indid, k.keyno";
const char *const kMssqlRebuildIndexes =
    "SELECT x.name, c.name, INDEXPROPERTY(x.id, x.name, 'IsUnique'), "
    "INDEXKEY_PROPERTY(x.id, x.indid, k.keyno, 'IsDescending'), FILEGROUP_NAME(x.groupid) "
    "FROM sysindexes x, syscolumns c, sysindexkeys k WHERE x.id = object_id(?) AND c.id = x.id "
    "AND k.id = x.id AND c.colid = k.colid AND k.indid = x.indid AND x.indid > 0 AND k.keyno > 0 "
    "AND INDEXPROPERTY(x.id, x.name, 'IsStatistics') = 0 AND "
    "INDEXPROPERTY(x.id, x.name, 'IsAutoStatistics') = 0 AND x.name NOT IN (SELECT o.name "
    "FROM sysobjects o WHERE o.xtype = 'PK' AND o.parent_obj = x.id) ORDER BY x.indid, k.keyno";

// The MSSQL driver's catalogue reads, their markers bound, are answered from what the DDL made: the columns
// with their types, nulls, defaults and identity; the indexes in the order they were made after the clustered
// key; the object kinds, the table list and the existence tests; and what an in-place conversion, a drop and
// a rename changed.
TEST_F(OdbcStandin, TheMssqlCatalogueViewsAnswerFromTheCatalogue) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("catalogue MSSQL\n")));
    const std::string columns = kMssqlColumns;
    const std::string indexes = kMssqlIndexes;
    const std::string rebuilt = kMssqlRebuildIndexes;
    const std::string kinds =
        "SELECT DISTINCT OBJ_TYPE FROM ( SELECT o.name AS OBJ_NAME, o.type_desc AS OBJ_TYPE, "
        "SCHEMA_NAME(o.schema_id) AS OBJ_SCHEMA FROM sys.objects o UNION ALL SELECT i.name, i.type_desc + "
        "' INDEX', SCHEMA_NAME(o.schema_id) FROM sys.indexes i INNER JOIN sys.objects o ON i.object_id = "
        "o.object_id UNION ALL SELECT t.name, t.type_desc, SCHEMA_NAME(o.schema_id) FROM sys.triggers t "
        "INNER JOIN sys.objects o ON t.object_id = o.object_id ) X WHERE OBJ_SCHEMA = ? AND OBJ_NAME = ?";
    const std::string canOpen =
        "SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) AND id = object_id(?)";
    const std::string defaults =
        "SELECT o.name FROM sysobjects o, syscolumns c WHERE c.id = object_id(?) AND "
        "c.name = ? AND o.id = c.cdefault AND o.parent_obj = c.id";
    EXPECT_EQ(Query(conn, canOpen, {"dbo.T1"}), "");
    for (const char *ddl :
         {"CREATE TABLE dbo.[T1]([A] VARCHAR(10) NOT NULL  CONSTRAINT [T1_A_DF] DEFAULT ' ',[N] FLOAT NOT "
          "NULL  "
          "CONSTRAINT [T1_N_DF] DEFAULT 0,[M] VARBINARY(MAX) NULL ,[J] DATETIME NULL ,[R_E_C_N_O_] BIGINT "
          "NOT "
          "NULL  IDENTITY (1,1), CONSTRAINT [T1_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_) )",
          "CREATE INDEX [T1_B] ON dbo.[T1] (N,R_E_C_N_O_)",
          "CREATE UNIQUE INDEX [T1_A] ON dbo.[T1] ([A] DESC,[R_E_C_N_O_])",
          "CREATE TRIGGER [T1_STAMP]\n ON [T1] FOR UPDATE AS \nBEGIN\n  UPDATE [T1] SET N = 0\nEND\n"})
        ASSERT_EQ(Query(conn, ddl), "") << ddl;
    EXPECT_EQ(Query(conn, canOpen, {"dbo.T1"}), "T1");
    EXPECT_EQ(Query(conn, columns, {"dbo.T1"}),
              "A|39|10|0|1001|0|10|varchar,N|62|8|0|1002|0|53|float,M|37|-1|1|0|8|-1|varbinary,"
              "J|61|8|1|0|8|23|datetime,R_E_C_N_O_|63|8|0|0|128|19|bigint");
    EXPECT_EQ(Query(conn, indexes, {"dbo.T1"}),
              "T1_PK|R_E_C_N_O_,T1_B|N,T1_B|R_E_C_N_O_,T1_A|A,T1_A|R_E_C_N_O_");
    EXPECT_EQ(
        Query(conn, rebuilt, {"dbo.T1"}),
        "T1_B|N|0|0|PRIMARY,T1_B|R_E_C_N_O_|0|0|PRIMARY,T1_A|A|1|1|PRIMARY,T1_A|R_E_C_N_O_|1|0|PRIMARY");
    EXPECT_EQ(Query(conn, kinds, {"dbo", "T1"}), "USER_TABLE");
    EXPECT_EQ(Query(conn, kinds, {"dbo", "T1_PK"}), "PRIMARY_KEY_CONSTRAINT,CLUSTERED INDEX");
    EXPECT_EQ(Query(conn, kinds, {"dbo", "T1_STAMP"}), "SQL_TRIGGER");
    EXPECT_EQ(Query(conn, "SELECT OBJECT_ID(?,'TR') AS OBJID", {"dbo.T1_STAMP"}), "1");
    EXPECT_EQ(Query(conn, "SELECT OBJECT_ID(?,'V') AS OBJID", {"dbo.T1"}), "NULL");
    EXPECT_EQ(
        Query(conn,
              "SELECT name FROM sysobjects  WHERE parent_obj = OBJECT_ID(? )  AND type = 'TR' ORDER BY 1",
              {"dbo.T1"}),
        "T1_STAMP");
    EXPECT_EQ(Query(conn, "SELECT name FROM sysindexes WHERE name = ? AND id = object_id( ?) AND indid > 0 ",
                    {"T1_A", "dbo.T1"}),
              "T1_A");
    EXPECT_EQ(Query(conn, defaults, {"dbo.T1", "A"}), "T1_A_DF");
    // Each default's text as SQL Server keeps it: the expression in parentheses, a number in two.
    EXPECT_EQ(Query(conn, kMssqlDefaults, {"dbo.T1"}), "A|(' ')|1|dbo|T1_A_DF,N|((0))|1|dbo|T1_N_DF");
    // SQL Server will not drop a column an index or a default still depends on.
    EXPECT_EQ(Query(conn, "ALTER TABLE dbo.[T1] DROP COLUMN [N]").rfind("<error 42000 5074 ", 0), 0u);
    // An in-place conversion: the default goes, the old column is renamed aside, the new one is added at the
    // end and the old one dropped.
    for (const char *ddl :
         {"DROP INDEX [T1].[T1_A]", "ALTER TABLE dbo.[T1] DROP CONSTRAINT [T1_A_DF]",
          "sp_rename 'T1.A', 'TMPC0'",
          "ALTER TABLE dbo.[T1] ADD [A] VARCHAR(20) NOT NULL  CONSTRAINT [T1_A_DF] DEFAULT ' '",
          "ALTER TABLE dbo.[T1] DROP COLUMN [TMPC0]"})
        ASSERT_EQ(Query(conn, ddl), "") << ddl;
    EXPECT_EQ(Query(conn, defaults, {"dbo.T1", "A"}), "T1_A_DF");
    const std::string described = Query(conn, columns, {"dbo.T1"});
    EXPECT_EQ(described.substr(described.rfind(',') + 1), "A|39|20|0|1005|0|20|varchar") << described;
    EXPECT_EQ(described.find("TMPC0"), std::string::npos) << described;
    // A default added to a column is read back as it was written, in the columns' order.
    for (const char *ddl : {"ALTER TABLE dbo.[T1] DROP CONSTRAINT [T1_A_DF]",
                            "ALTER TABLE dbo.[T1] ADD CONSTRAINT [T1_A_DF] DEFAULT (N'SEM NOME') FOR A"})
        ASSERT_EQ(Query(conn, ddl), "") << ddl;
    EXPECT_EQ(Query(conn, kMssqlDefaults, {"dbo.T1"}), "N|((0))|1|dbo|T1_N_DF,A|(N'SEM NOME')|1|dbo|T1_A_DF");
    // The online swap: the new table takes the name, its key the key's name; dropping a table takes its
    // triggers and indexes with it.
    for (const char *ddl :
         {"SELECT * INTO dbo.[T1_NEW] FROM dbo.[T1]",
          "ALTER TABLE dbo.[T1_NEW] ADD CONSTRAINT "
          "[T1_NEW_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_)",
          "DROP TABLE dbo.[T1]", "sp_rename 'dbo.T1_NEW','T1'", "sp_rename 'T1_NEW_PK','T1_PK','OBJECT'"})
        ASSERT_EQ(Query(conn, ddl), "") << ddl;
    EXPECT_EQ(Query(conn, indexes, {"dbo.T1"}), "T1_PK|R_E_C_N_O_");
    EXPECT_EQ(Query(conn, "SELECT OBJECT_ID(?,'TR') AS OBJID", {"dbo.T1_STAMP"}), "NULL");
    EXPECT_EQ(Query(conn,
                    "SELECT name FNAMF1 FROM sysobjects WHERE sysstat & 0xf in (3) and name not like '#%' "
                    "and name not like '%FK' ORDER BY name"),
              "T1");
    EXPECT_EQ(Query(conn, kinds, {"dbo", "T1_NEW"}), "");
}

// Views, file groups and the numbers of the indexes as SQL Server keeps them: a view's columns are listed
// with the types of the columns it reads, without their defaults; a table and its indexes are kept in the
// file group they were made in (an index made without one goes with its table, a clustered key moves the
// rows; a partition scheme is kept as one); the clustered index is numbered first and a nonclustered primary
// key among the others in the order they were made. What SQL Server refuses of these is refused.
TEST_F(OdbcStandin, TheMssqlCatalogueKeepsViewsFileGroupsAndIndexNumbers) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("catalogue MSSQL\n"
                                     "declare CREATE TABLE dbo.[M]([A] VARCHAR(6) NOT NULL  CONSTRAINT [M_A_DF] "
                                     "DEFAULT ' ',[R_E_C_N_O_] INT NOT NULL  IDENTITY (1,1))\n"
                                     "declare CREATE TABLE dbo.[D]([B] FLOAT NULL ,[R_E_C_N_O_] INT NOT NULL)\n")));
    const std::string columns = kMssqlColumns;
    const std::string indexes = kMssqlIndexes;
    const std::string groups = kMssqlRebuildIndexes;
    const std::string rows =
        "SELECT FILEGROUP_NAME(groupid) FROM sysindexes WHERE id = object_id(?) AND indid < 2";
    struct tStep {
        const char *sql;
        int native; // 0: done
    };
    for (const tStep &step : {
             tStep{"CREATE VIEW dbo.[V] (A,B,R_E_C_N_O_)\n  AS ( SELECT \n  [M].A,\n  COALESCE([D].B,0),\n"
                   "  [M].R_E_C_N_O_\n  FROM dbo.[M]\n  LEFT OUTER JOIN [D] ON [M].R_E_C_N_O_ = [D].R_E_C_N_O_ )",
                   0},
             tStep{"CREATE VIEW dbo.[W] AS SELECT x.A AS CODE, B FROM M x, D", 0},
             tStep{"CREATE VIEW dbo.[W2] AS SELECT * FROM dbo.[NOPE]", 208},
             tStep{"CREATE VIEW dbo.[W2] AS SELECT NOPE FROM dbo.[M]", 207},
             tStep{"CREATE VIEW dbo.[W2] (A) AS SELECT A, R_E_C_N_O_ FROM dbo.[M]", 8158},
             tStep{"CREATE VIEW dbo.[W2] (A,B,C) AS SELECT A, R_E_C_N_O_ FROM dbo.[M]", 8159},
             tStep{"CREATE TABLE dbo.[G]([A] INT NOT NULL) ON [DATA2]", 1921},
             tStep{"ALTER DATABASE CURRENT ADD FILEGROUP [DATA2]", 0},
             tStep{"ALTER DATABASE CURRENT ADD FILEGROUP [DATA2]", 1914},
             tStep{"CREATE TABLE dbo.[G]([A] INT NOT NULL,[R_E_C_N_O_] INT NOT NULL) ON [DATA2] WITH( "
                   "DATA_COMPRESSION = ROW ) ",
                   0},
             tStep{"CREATE INDEX [G1] ON dbo.[G] ([A])", 0},
             tStep{"CREATE INDEX [G2] ON dbo.[G] ([A] DESC) WITH( DATA_COMPRESSION = ROW )  ON [PRIMARY]", 0},
             tStep{"CREATE INDEX [G3] ON dbo.[G] ([A]) ON [NOPE]", 1921},
             tStep{"ALTER TABLE dbo.[G] ADD CONSTRAINT [G_PK] PRIMARY KEY NONCLUSTERED (R_E_C_N_O_)", 0},
             tStep{"CREATE INDEX [G4] ON dbo.[G] ([R_E_C_N_O_],[A])", 0},
             tStep{"CREATE TABLE dbo.[H]([A] INT NOT NULL)", 0},
             tStep{"CREATE INDEX [H1] ON dbo.[H] ([A])", 0},
             tStep{"ALTER TABLE dbo.[H] ADD CONSTRAINT [H_PK] PRIMARY KEY CLUSTERED (A) ON [DATA2]", 0},
             tStep{"CREATE TABLE dbo.[P]([A] INT NOT NULL) ON PS(A)", 1921},
             tStep{"CREATE PARTITION FUNCTION PF (int) AS RANGE LEFT FOR VALUES (10)", 0},
             tStep{"CREATE PARTITION SCHEME PS AS PARTITION PF ALL TO ([PRIMARY])", 0},
             tStep{"CREATE PARTITION SCHEME [DATA2] AS PARTITION PF ALL TO ([PRIMARY])", 1913},
             tStep{"CREATE TABLE dbo.[P]([A] INT NOT NULL) ON PS(A)", 0},
             tStep{"CREATE INDEX [P1] ON dbo.[P] ([A])", 0},
             tStep{"CREATE INDEX [P2] ON dbo.[P] ([A]) ON [PRIMARY]", 0},
             tStep{"CREATE TABLE dbo.[K]([A] INT NOT NULL, CONSTRAINT [K_PK] PRIMARY KEY NONCLUSTERED (A) ON "
                   "[NOPE]) ON [DATA2]",
                   1921},
             tStep{"CREATE TABLE dbo.[K]([A] INT NOT NULL, CONSTRAINT [K_PK] PRIMARY KEY NONCLUSTERED (A) ON "
                   "[PRIMARY]) ON [DATA2]",
                   0},
         }) {
        const std::string got = Query(conn, step.sql);
        std::istringstream error(got.rfind("<error ", 0) == 0 ? got.substr(7) : std::string());
        std::string state, native;
        error >> state >> native;
        EXPECT_EQ(native, step.native == 0 ? "" : std::to_string(step.native)) << step.sql << ": " << got;
    }
    EXPECT_EQ(Query(conn, columns, {"dbo.V"}),
              "A|39|6|0|0|0|6|varchar,B|62|8|1|0|8|53|float,R_E_C_N_O_|56|4|0|0|128|10|int");
    EXPECT_EQ(Query(conn, columns, {"dbo.W"}), "CODE|39|6|0|0|0|6|varchar,B|62|8|1|0|8|53|float");
    EXPECT_EQ(Query(conn, "SELECT OBJECT_ID(?,'V') AS OBJID", {"dbo.V"}), "1");
    // The primary key, nonclustered and made after G1 and G2, is numbered after them; an index made without
    // a file group is in its table's.
    EXPECT_EQ(Query(conn, indexes, {"dbo.G"}), "G1|A,G2|A,G_PK|R_E_C_N_O_,G4|R_E_C_N_O_,G4|A");
    EXPECT_EQ(Query(conn, groups, {"dbo.G"}),
              "G1|A|0|0|DATA2,G2|A|0|1|PRIMARY,G4|R_E_C_N_O_|0|0|DATA2,G4|A|0|0|DATA2");
    EXPECT_EQ(Query(conn, rows, {"dbo.G"}), "DATA2");
    // A clustered key made later is numbered first and takes the rows to its file group.
    EXPECT_EQ(Query(conn, indexes, {"dbo.H"}), "H_PK|A,H1|A");
    EXPECT_EQ(Query(conn, rows, {"dbo.H"}), "DATA2");
    EXPECT_EQ(Query(conn, rows, {"dbo.M"}), "PRIMARY");
    // The primary key, clustered or not, in its file group (one of its own named after its columns).
    const std::string key =
        "SELECT INDEXPROPERTY(x.id, x.name, 'IsClustered'), FILEGROUP_NAME(x.groupid) FROM sysindexes x WHERE "
        "x.id = object_id(?) AND x.name IN (SELECT o.name FROM sysobjects o WHERE o.xtype = 'PK' AND "
        "o.parent_obj = x.id)";
    EXPECT_EQ(Query(conn, key, {"dbo.G"}), "0|DATA2");
    EXPECT_EQ(Query(conn, key, {"dbo.H"}), "1|DATA2");
    EXPECT_EQ(Query(conn, key, {"dbo.K"}), "0|PRIMARY");
    EXPECT_EQ(Query(conn, key, {"dbo.M"}), "");
    // A partition scheme is no file group: FILEGROUP_NAME answers NULL for it, and for an index made on the
    // table without a file group of its own.
    EXPECT_EQ(Query(conn, rows, {"dbo.P"}), "NULL");
    EXPECT_EQ(Query(conn, groups, {"dbo.P"}), "P1|A|0|0|NULL,P2|A|0|0|PRIMARY");
}

// What SQL Server refuses of the DDL an MSSQL driver sends, beyond names in use and missing: a default
// constraint on a column with a default (kept, and refused a second time or for a column the table lacks),
// a bound default on an identity column or one with a default constraint, a constraint that is not there,
// constraint names in the schema's one name space, a column written twice, keys over missing or nullable
// columns, ALTER COLUMN under an index, the key or a default, IDENTITY_INSERT without an identity, and
// sp_rename's own errors. SELECT .. INTO copies no default.
TEST_F(OdbcStandin, TheMssqlCatalogueRefusesWhatSqlServerRefuses) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr(
        "catalogue MSSQL\n"
        "declare CREATE TABLE dbo.[T]([A] VARCHAR(6) NOT NULL  CONSTRAINT [T_A_DF] DEFAULT ' ',[N] FLOAT NULL ,"
        "[R_E_C_N_O_] INT NOT NULL  CONSTRAINT [T_R_E_C_N_O__DF] DEFAULT 0, CONSTRAINT [T_PK] PRIMARY KEY "
        "CLUSTERED (R_E_C_N_O_) )\n"
        "declare CREATE INDEX [T1] ON dbo.[T] ([A],[R_E_C_N_O_])\n")));
    const std::string defaults =
        "SELECT o.name FROM sysobjects o, syscolumns c WHERE c.id = object_id(?) AND "
        "c.name = ? AND o.id = c.cdefault AND o.parent_obj = c.id";
    const std::string columns = kMssqlColumns;
    struct tStep {
        const char *sql;
        int native; // 0: done
    };
    for (const tStep &step : {
             tStep{"ALTER TABLE dbo.[T] ADD CONSTRAINT [T_N_DF] DEFAULT 0 FOR N", 0},
             tStep{"ALTER TABLE dbo.[T] ADD CONSTRAINT [T_N_DF2] DEFAULT 1 FOR N", 1781},
             tStep{"ALTER TABLE dbo.[T] ADD CONSTRAINT [T_X_DF] DEFAULT 0 FOR NOPE", 1752},
             tStep{"ALTER TABLE dbo.[T] DROP CONSTRAINT [DF_X]", 3728},
             tStep{"ALTER TABLE dbo.[T] DROP CONSTRAINT IF EXISTS [DF_X]", 0},
             tStep{"CREATE TABLE dbo.[U]([B] INT NOT NULL  CONSTRAINT [T_A_DF] DEFAULT 0)", 2714},
             tStep{"CREATE TABLE dbo.[T_PK]([B] INT)", 2714},
             tStep{"CREATE TABLE dbo.[U]([B] INT,[b] INT)", 2705},
             tStep{"ALTER TABLE dbo.[T] ADD [B] INT NULL  CONSTRAINT [T_N_DF] DEFAULT 0", 2714},
             tStep{"CREATE INDEX [T2] ON dbo.[T] ([NOPE])", 1911},
             tStep{"ALTER TABLE dbo.[T] ALTER COLUMN A INT NOT NULL", 5074},
             tStep{"ALTER TABLE dbo.[T] ALTER COLUMN A VARCHAR(3) NOT NULL", 5074},
             tStep{"ALTER TABLE dbo.[T] ALTER COLUMN R_E_C_N_O_ BIGINT NOT NULL", 5074},
             tStep{"ALTER TABLE dbo.[T] ALTER COLUMN N INT NULL", 5074},
             tStep{"ALTER TABLE dbo.[T] ALTER COLUMN A VARCHAR(10) NOT NULL", 0},
             tStep{"CREATE TABLE dbo.[P]([A] INT NOT NULL, CONSTRAINT [P_PK] PRIMARY KEY CLUSTERED (A ASC))",
                   0},
             tStep{"CREATE TABLE dbo.[Q]([A] INT NOT NULL)", 0},
             tStep{"ALTER TABLE dbo.[Q] ADD CONSTRAINT [Q_PK] PRIMARY KEY (A DESC)", 0},
             tStep{"CREATE TABLE dbo.[K]([A] INT NULL, CONSTRAINT [K_PK] PRIMARY KEY (A))", 8111},
             tStep{"CREATE TABLE dbo.[K]([A] INT)", 0},
             tStep{"ALTER TABLE dbo.[K] ADD CONSTRAINT [K_PK] PRIMARY KEY CLUSTERED (A)", 8111},
             tStep{"SET IDENTITY_INSERT dbo.[K] ON", 8106},
             // An unnamed default is not named DF__<table>__<column>: SQL Server adds a number of its own.
             tStep{"ALTER TABLE dbo.[K] ADD DEFAULT 0 FOR A", 0},
             tStep{"ALTER TABLE dbo.[K] DROP CONSTRAINT [DF__K__A]", 3728},
             tStep{"CREATE TABLE dbo.[I]([R] INT NOT NULL  IDENTITY (1,1))", 0},
             tStep{"ALTER TABLE dbo.[I] ADD DEFAULT 0 FOR R", 1754},
             tStep{"ALTER TABLE dbo.[I] ADD CONSTRAINT [I_R_DF] DEFAULT 0 FOR R", 1754},
             // A bound default takes a column without a default of its own, and is one: neither an identity
             // column nor one with a default constraint, named or not, takes one, nor does a column with one
             // take a default constraint.
             tStep{"CREATE DEFAULT [dbo].[BDD] AS 5", 0},
             tStep{"EXEC sp_bindefault N'[dbo].[BDD]', N'dbo.I.R'", 15102},
             tStep{"EXEC sp_bindefault N'[dbo].[BDD]', N'dbo.K.A'", 15137},
             tStep{"EXEC sp_bindefault N'[dbo].[BDD]', N'dbo.T.A'", 15137},
             tStep{"CREATE TABLE dbo.[BD]([A] INT NULL)", 0},
             tStep{"EXEC sp_bindefault N'[dbo].[BDD]', N'dbo.BD.A'", 0},
             tStep{"ALTER TABLE dbo.[BD] ADD DEFAULT 1 FOR A", 1781},
             tStep{"ALTER TABLE dbo.[BD] ADD CONSTRAINT [BD_A_DF] DEFAULT 1 FOR A", 1781},
             tStep{"ALTER INDEX ALL ON dbo.[NOPE] REBUILD", 1088},
             tStep{"ALTER INDEX ALL ON dbo.[T] REBUILD", 0},
             tStep{"TRUNCATE TABLE dbo.[NOPE]", 4701},
             tStep{"sp_rename N'T.NOPE', N'B', 'COLUMN'", 15248},
             tStep{"sp_rename N'T.A', N'N', 'COLUMN'", 15335},
             tStep{"sp_rename N'K', N'T'", 15335},
             tStep{"sp_rename N'NOPE_DF', N'X_DF', 'OBJECT'", 15248},
             tStep{"sp_rename N'T_N_DF', N'T_A_DF', 'OBJECT'", 15335},
             tStep{"sp_rename N'T.NOPE', N'X', 'INDEX'", 15248},
             // A unique constraint and its index share their name: renaming the index renames both.
             tStep{"ALTER TABLE dbo.[T] ADD CONSTRAINT [T_UQ] UNIQUE (A)", 0},
             tStep{"sp_rename N'T.T_UQ', N'T_UX', 'INDEX'", 0},
             tStep{"ALTER TABLE dbo.[T] DROP CONSTRAINT [T_UQ]", 3728},
             tStep{"ALTER TABLE dbo.[T] DROP CONSTRAINT [T_UX]", 0},
             // The same name in another case is no name in use.
             tStep{"sp_rename N'T.T1', N't1', 'INDEX'", 0},
             // The new name is taken as written: this column is named "T.M".
             tStep{"sp_rename N'T.N', N'T.M'", 0},
             tStep{"select * into dbo.[T_BKP] from dbo.[T]", 0},
             // The copy has no defaults, so nothing keeps its columns.
             tStep{"ALTER TABLE dbo.[T_BKP] DROP COLUMN [A]", 0},
         }) {
        const std::string got = Query(conn, step.sql);
        std::istringstream error(got.rfind("<error ", 0) == 0 ? got.substr(7) : std::string());
        std::string state, native;
        error >> state >> native;
        EXPECT_EQ(native, step.native == 0 ? "" : std::to_string(step.native)) << step.sql << ": " << got;
    }
    // The default bound later is the column's as much as one the table was made with.
    EXPECT_EQ(Query(conn, defaults, {"dbo.T", "T.M"}), "T_N_DF");
    EXPECT_EQ(Query(conn, defaults, {"dbo.T", "A"}), "T_A_DF");
    EXPECT_EQ(Query(conn, "SELECT name FROM sysobjects WHERE xtype = 'D' AND parent_obj = object_id(?)",
                    {"dbo.T_BKP"}),
              "");
    EXPECT_EQ(Query(conn, columns, {"dbo.T"}),
              "A|39|10|0|1001|0|10|varchar,T.M|62|8|1|1002|8|53|float,R_E_C_N_O_|56|4|0|1003|0|10|int");
}

// A default its column cannot take, refused where each kind refuses it. SQL Server takes any default with
// the DDL and refuses the statement whose rows take it: an INSERT that leaves the column out, an ADD NOT NULL
// that fills the rows a table not truncated holds. DB2 refuses it with the DDL, SET DATA TYPE judging the
// default the column keeps, and a statement refused keeps none of its clauses. Blanks past the width are cut
// on both, the national and graphic types count characters. OpenEdge and Informix keep their own rules.
TEST_F(OdbcStandin, ADefaultItsColumnCannotTakeIsRefusedWhereTheKindRefusesIt) {
    // "ÄÖ": two characters, four bytes.
    const std::string umlauts = "\xC3\x84\xC3\x96";
    struct tStep {
        const char *kind;
        std::string sql;
        const char *error; // "state native"; nullptr: done
    };
    const std::vector<tStep> steps = {
        {"MSSQL",
         "CREATE TABLE dbo.[M]([A] VARCHAR(4) NOT NULL  CONSTRAINT [M_A_DF] DEFAULT ('C00000'),[N] INT NULL  "
         "CONSTRAINT [M_N_DF] DEFAULT ('abc'),[F] FLOAT NULL  CONSTRAINT [M_F_DF] DEFAULT ('x'),[D] "
         "DECIMAL(4,2) "
         "NULL  CONSTRAINT [M_D_DF] DEFAULT ((123.45)),[B] VARCHAR(2) NOT NULL  CONSTRAINT [M_B_DF] DEFAULT "
         "('AB  '),[W] NVARCHAR(2) NULL  CONSTRAINT [M_W_DF] DEFAULT (N'" +
             umlauts + "'),[R_E_C_N_O_] INT NOT NULL  IDENTITY(1,1))",
         nullptr},
        {"MSSQL", "INSERT INTO dbo.[M] ([A],[N],[F],[D]) VALUES ('C1',1,1,1)", nullptr},
        {"MSSQL",
         "CREATE TABLE dbo.[Z]([I] INT NULL  DEFAULT (''),[F] FLOAT NULL  DEFAULT (' '),[D] DECIMAL(4,2) "
         "NULL)",
         nullptr},
        {"MSSQL", "INSERT INTO dbo.[Z] ([D]) VALUES (1)", nullptr},
        {"MSSQL", "ALTER TABLE dbo.[Z] ADD CONSTRAINT [Z_D_DF] DEFAULT ('') FOR [D]", nullptr},
        {"MSSQL", "INSERT INTO dbo.[Z] ([I]) VALUES (1)", "22018 8114"},
        {"MSSQL", "INSERT INTO dbo.[M] ([N],[F],[D]) VALUES (1,1,1)", "22001 2628"},
        {"MSSQL", "INSERT INTO dbo.[M] ([A],[F],[D]) VALUES ('C1',1,1)", "22018 245"},
        {"MSSQL", "INSERT INTO dbo.[M] ([A],[N],[D]) VALUES ('C1',1,1)", "22018 8114"},
        {"MSSQL", "INSERT INTO dbo.[M] ([A],[N],[F]) VALUES ('C1',1,1)", "22003 8115"},
        {"MSSQL", "INSERT INTO dbo.[M] DEFAULT VALUES", "22001 2628"},
        {"MSSQL", "INSERT INTO dbo.[M] SELECT [A],[N],[F],[D],[B],[W] FROM dbo.[M]", nullptr},
        {"MSSQL", "ALTER TABLE dbo.[M] ADD [C] VARCHAR(2) NULL  CONSTRAINT [M_C_DF] DEFAULT ('XYZ')",
         nullptr},
        {"MSSQL", "ALTER TABLE dbo.[M] ADD [E] VARCHAR(2) NOT NULL  CONSTRAINT [M_E_DF] DEFAULT ('XYZ')",
         "22001 2628"},
        {"MSSQL", "TRUNCATE TABLE dbo.[M]", nullptr},
        {"MSSQL", "ALTER TABLE dbo.[M] ADD [E] VARCHAR(2) NOT NULL  CONSTRAINT [M_E_DF] DEFAULT ('XYZ')",
         nullptr},
        // A quoted text converts to an integer as a sign and digits only, to a DECIMAL without an exponent;
        // a number written as one converts (and is cut) as it is.
        {"MSSQL",
         "CREATE TABLE dbo.[Q]([I] INT NULL  DEFAULT ('1.5'),[J] INT NULL  DEFAULT ('1e3'),[K] DECIMAL(6,2) "
         "NULL  DEFAULT ('1e3'),[L] INT NULL  DEFAULT (' -12 '),[P] DECIMAL(6,2) NULL  DEFAULT ('-1.5'),[F] "
         "FLOAT NULL  DEFAULT ('1e3'),[N] INT NULL  DEFAULT ((1.5)),[T] TINYINT NULL  DEFAULT ((255)))",
         nullptr},
        {"MSSQL", "INSERT INTO dbo.[Q] ([J],[K]) VALUES (1,1)", "22018 245"},
        {"MSSQL", "INSERT INTO dbo.[Q] ([I],[K]) VALUES (1,1)", "22018 245"},
        {"MSSQL", "INSERT INTO dbo.[Q] ([I],[J]) VALUES (1,1)", "22018 8114"},
        {"MSSQL", "INSERT INTO dbo.[Q] ([I],[J],[K]) VALUES (1,1,1)", nullptr},
        // A quoted integer past its type's range overflows as a text; a number as an expression.
        {"MSSQL",
         "CREATE TABLE dbo.[V]([I] INT NULL  DEFAULT ('99999999999'),[S] SMALLINT NULL  DEFAULT ('40000'),"
         "[G] BIGINT NULL  DEFAULT ('99999999999999999999'),[N] INT NULL  DEFAULT ((99999999999)))",
         nullptr},
        {"MSSQL", "INSERT INTO dbo.[V] ([S],[G],[N]) VALUES (1,1,1)", "22003 248"},
        {"MSSQL", "INSERT INTO dbo.[V] ([I],[G],[N]) VALUES (1,1,1)", "22003 244"},
        {"MSSQL", "INSERT INTO dbo.[V] ([I],[S],[N]) VALUES (1,1,1)", "22018 8114"},
        {"MSSQL", "INSERT INTO dbo.[V] ([I],[S],[G]) VALUES (1,1,1)", "22003 8115"},
        // A table just made, or truncated, holds no rows: a column may be added to it NOT NULL without a
        // default, and no default is taken; a table holding rows refuses that, the whole statement.
        {"MSSQL", "CREATE TABLE dbo.[E]([A] INT NULL)", nullptr},
        {"MSSQL", "ALTER TABLE dbo.[E] ADD [B] INT NOT NULL", nullptr},
        {"MSSQL", "ALTER TABLE dbo.[E] ADD [X] VARCHAR(2) NOT NULL  CONSTRAINT [E_X_DF] DEFAULT ('XYZ')",
         nullptr},
        {"MSSQL", "INSERT INTO dbo.[E] ([A],[B],[X]) VALUES (1,1,'a')", nullptr},
        {"MSSQL", "ALTER TABLE dbo.[E] ADD [C] INT NULL, [D] INT NOT NULL", "42000 4901"},
        {"MSSQL",
         "ALTER TABLE dbo.[E] ADD [C] INT NOT NULL  CONSTRAINT [E_C_DF] DEFAULT ((0)), [R] INT NOT NULL "
         " IDENTITY(1,1), [S] ROWVERSION NOT NULL",
         nullptr},
        {"MSSQL", "TRUNCATE TABLE dbo.[E]", nullptr},
        {"MSSQL", "ALTER TABLE dbo.[E] ADD [D] INT NOT NULL", nullptr},
        // A table made by a query holds its rows: a column added to it without a default holds NULLs, and
        // cannot be made NOT NULL; one made empty can.
        {"ORACLE", "CREATE TABLE T (A VARCHAR2(4) NOT NULL)", nullptr},
        {"ORACLE", "CREATE TABLE C AS ( SELECT A FROM T )", nullptr},
        {"ORACLE", "ALTER TABLE C ADD (X VARCHAR2(4))", nullptr},
        {"ORACLE", "ALTER TABLE C MODIFY (X VARCHAR2(4) NOT NULL)", "HY000 2296"},
        {"ORACLE", "ALTER TABLE T ADD (X VARCHAR2(4))", nullptr},
        {"ORACLE", "ALTER TABLE T MODIFY (X VARCHAR2(4) NOT NULL)", nullptr},
        {"DB2", "CREATE TABLE T (A VARCHAR(4) NOT NULL  DEFAULT 'C00000')", "42894 -574"},
        {"DB2",
         "CREATE TABLE T (A VARCHAR(4) NOT NULL  DEFAULT '      ', V DOUBLE NOT NULL  DEFAULT 0.0, D "
         "DECIMAL(5,2) "
         "NOT NULL  DEFAULT 123.45, G VARGRAPHIC(2) DEFAULT '" +
             umlauts + "', S CHAR(6) DEFAULT CURRENT USER)",
         nullptr},
        {"DB2", "CREATE TABLE U (D DECIMAL(4,2) NOT NULL  DEFAULT 123.45)", "42894 -574"},
        {"DB2", "CREATE TABLE U (V DOUBLE NOT NULL  DEFAULT 'abc')", "42894 -574"},
        {"DB2", "CREATE TABLE U (I INTEGER NOT NULL  DEFAULT 3000000000)", "42894 -574"},
        {"DB2", "CREATE TABLE U (S SMALLINT DEFAULT -40000)", "42894 -574"},
        {"DB2", "CREATE TABLE U (C VARCHAR(2) DEFAULT '" + umlauts + "')", "42894 -574"},
        {"DB2", "ALTER TABLE T ADD B VARCHAR(2) NOT NULL  DEFAULT 'XYZ'", "42894 -574"},
        {"DB2", "ALTER TABLE T ADD COLUMN E INT ALTER COLUMN D SET DATA TYPE DECIMAL(4,2)", "42894 -574"},
        {"DB2", "ALTER TABLE T ADD E INT", nullptr},
        {"DB2", "ALTER TABLE T ALTER COLUMN A SET DATA TYPE VARCHAR(2)", nullptr},
        {"DB2", "CREATE TABLE W (A VARCHAR(8) NOT NULL  DEFAULT 'C00000')", nullptr},
        {"DB2", "ALTER TABLE W ALTER COLUMN A SET DATA TYPE VARCHAR(4)", "42894 -574"},
        {"DB2", "ALTER TABLE W ALTER COLUMN A SET DATA TYPE VARCHAR(6)", nullptr},
        {"OPENEDGE", "CREATE TABLE O (A VARCHAR(4) DEFAULT 'C00000')", "22001 -20150"},
        {"OPENEDGE", "CREATE TABLE O (N NUMERIC(4,2) DEFAULT 123.45)", "22001 -20150"},
        {"OPENEDGE", "CREATE TABLE O (N INTEGER DEFAULT 'abc')", "22001 -20150"},
        {"OPENEDGE", "CREATE TABLE O (A VARCHAR(2) DEFAULT '" + umlauts + "', N NUMERIC(5,2) DEFAULT 123.45)",
         nullptr},
        // OpenEdge's TINYINT is signed.
        {"OPENEDGE", "CREATE TABLE OT (T TINYINT DEFAULT -128, U TINYINT DEFAULT 127)", nullptr},
        {"OPENEDGE", "CREATE TABLE OU (T TINYINT DEFAULT 128)", "22001 -20150"},
        {"OPENEDGE", "CREATE TABLE OU (T TINYINT DEFAULT -129)", "22001 -20150"},
        {"INFORMIX", "CREATE TABLE X (A VARCHAR(4) DEFAULT 'C00000' NOT NULL)", "42000 -591"},
        {"INFORMIX", "CREATE TABLE X (A VARCHAR(4) DEFAULT 'ABCD' NOT NULL)", nullptr},
    };
    const std::filesystem::path base = dir_;
    std::map<std::string, std::unique_ptr<tConn>> conns;
    for (const tStep &step : steps) {
        SCOPED_TRACE(std::string(step.kind) + ": " + step.sql);
        std::unique_ptr<tConn> &conn = conns[step.kind];
        if (!conn) {
            // A script of its own per kind: the catalogue belongs to the script.
            dir_ = base / step.kind;
            std::filesystem::create_directories(dir_);
            conn = std::make_unique<tConn>();
            // The inserts are answered by a rule: the catalogue still refuses one.
            ASSERT_TRUE(
                conn->Connect(ConnStr(std::string("catalogue ") + step.kind + "\ncontains INSERT INTO\n")));
        }
        const std::string got = Query(*conn, step.sql);
        if (step.error == nullptr)
            EXPECT_EQ(got, "");
        else
            EXPECT_EQ(got.rfind(std::string("<error ") + step.error + " ", 0), 0u) << got;
        if (step.sql == "INSERT INTO dbo.[M] ([N],[F],[D]) VALUES (1,1,1)") {
            EXPECT_NE(got.find("column 'A'. Truncated value: 'C000'"), std::string::npos) << got;
        }
        if (step.sql == "INSERT INTO dbo.[V] ([S],[G],[N]) VALUES (1,1,1)") {
            EXPECT_NE(got.find("The conversion of the varchar value '99999999999' overflowed an int column."),
                      std::string::npos)
                << got;
        }
        if (step.sql == "INSERT INTO dbo.[Q] ([I],[J]) VALUES (1,1)") {
            EXPECT_NE(got.find("Error converting data type varchar to numeric."), std::string::npos) << got;
        }
    }
    dir_ = base;
}

// IDENTITY_INSERT is a setting of the session: ON for one table at a time on each connection, OFF again at
// a disconnect; an INSERT naming the identity column needs it ON for that table.
TEST_F(OdbcStandin, IdentityInsertIsKeptPerConnection) {
    const std::string script = "catalogue MSSQL\n"
                               "declare CREATE TABLE dbo.[T]([A] INT NULL,[R] INT NOT NULL  IDENTITY (1,1))\n"
                               "declare CREATE TABLE dbo.[U]([R] INT NOT NULL  IDENTITY (1,1))\n"
                               "on INSERT INTO {*}\n  rowcount 1\n";
    auto one = std::make_unique<tConn>();
    tConn two;
    ASSERT_TRUE(one->Connect(ConnStr(script)));
    ASSERT_TRUE(two.Connect(ConnStr(script)));
    const auto expect = [&](tConn &conn, const std::string &sql, const char *error) {
        const std::string got = Query(conn, sql);
        if (error == nullptr)
            EXPECT_EQ(got, "") << sql;
        else
            EXPECT_EQ(got.rfind(std::string("<error ") + error + " ", 0), 0u) << sql << ": " << got;
    };
    const char *off = "23000 544", *second = "42000 8107";
    expect(*one, "INSERT INTO dbo.[T] (A, R) VALUES (1, 1)", off);
    expect(*one, "INSERT INTO dbo.[T] (A) VALUES (1)", nullptr);
    expect(*one, "SET IDENTITY_INSERT dbo.[T] ON", nullptr);
    expect(*one, "INSERT INTO dbo.[T] (A, R) VALUES (1, 1)", nullptr);
    expect(*one, "INSERT INTO dbo.[U] (R) VALUES (1)", off);
    expect(*one, "SET IDENTITY_INSERT dbo.[U] ON", second);
    // The other connection has a setting of its own.
    expect(two, "INSERT INTO dbo.[T] (A, R) VALUES (2, 2)", off);
    expect(two, "SET IDENTITY_INSERT dbo.[U] ON", nullptr);
    expect(two, "INSERT INTO dbo.[U] (R) VALUES (2)", nullptr);
    expect(*one, "SET IDENTITY_INSERT dbo.[T] OFF", nullptr);
    expect(*one, "INSERT INTO dbo.[T] (A, R) VALUES (1, 1)", off);
    expect(*one, "SET IDENTITY_INSERT dbo.[T] ON", nullptr);
    // A new session starts with the setting OFF.
    one = std::make_unique<tConn>();
    ASSERT_TRUE(one->Connect(ConnStr(script)));
    expect(*one, "INSERT INTO dbo.[T] (A, R) VALUES (1, 1)", off);
    expect(*one, "SET IDENTITY_INSERT dbo.[U] ON", nullptr);
}

// DDL in a transaction (autocommit off) is taken back by its rollback, and by a disconnect that leaves the
// transaction open; a commit, or autocommit turned on, keeps it. Another connection's DDL meanwhile stays.
TEST_F(OdbcStandin, TheCatalogueTakesBackTheDdlOfATransactionRolledBack) {
    const std::string script = "catalogue MSSQL\ndeclare CREATE TABLE T (A INT)\n";
    tConn one, two;
    ASSERT_TRUE(one.Connect(ConnStr(script)));
    ASSERT_TRUE(two.Connect(ConnStr(script)));
    auto autocommit = [&](tConn &c, bool on) {
        Dm().SQLSetConnectAttr(c.Dbc(), SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    };
    auto exists = [&](const std::string &table) {
        return Query(two, "SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) AND id = object_id(?)",
                     {"dbo." + table}) == table;
    };
    autocommit(one, false);
    ASSERT_EQ(Query(one, "DROP TABLE T"), "");
    ASSERT_EQ(Query(one, "CREATE TABLE T_BKP (A INT)"), "");
    ASSERT_EQ(Query(two, "CREATE TABLE U (A INT)"), "");
    EXPECT_FALSE(exists("T"));
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_ROLLBACK);
    EXPECT_TRUE(exists("T"));
    EXPECT_FALSE(exists("T_BKP"));
    EXPECT_TRUE(exists("U"));
    EXPECT_TRUE(Logged("CATALOGUE ROLLBACK")) << Log();
    ASSERT_EQ(Query(one, "CREATE TABLE V (A INT)"), "");
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_COMMIT);
    ASSERT_EQ(Query(one, "CREATE TABLE W (A INT)"), "");
    autocommit(one, true);
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_ROLLBACK);
    EXPECT_TRUE(exists("V"));
    EXPECT_TRUE(exists("W"));
    {
        tConn three;
        ASSERT_TRUE(three.Connect(ConnStr(script)));
        autocommit(three, false);
        ASSERT_EQ(Query(three, "DROP TABLE V"), "");
        EXPECT_FALSE(exists("V"));
    }
    EXPECT_TRUE(exists("V"));
}

// A rollback gives back what the catalogue knew of the rows of the tables the rolled-back work wrote to (a
// DELETE of every row empties a table and takes its NULLs only until then), with or without DDL beside it;
// a table another connection made and filled meanwhile keeps its rows through the replay of the DDL.
TEST_F(OdbcStandin, ARollbackGivesBackTheRowsOfTheTablesItWroteTo) {
    const std::string script = "catalogue MSSQL\ndeclare CREATE TABLE dbo.[W] ([A] INT NULL,[B] INT NULL)\n"
                               "nulls W B\non DELETE FROM {*}\non INSERT INTO {*}\n  rowcount 1\n";
    tConn one, two;
    ASSERT_TRUE(one.Connect(ConnStr(script)));
    ASSERT_TRUE(two.Connect(ConnStr(script)));
    Dm().SQLSetConnectAttr(one.Dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    const std::string refusedAdd = "<error 42000 4901 ", refusedNotNull = "<error 23000 515 ";
    // W holds rows, and NULLs in B, again: a column NOT NULL without a default cannot be added, nor B made
    // NOT NULL.
    auto holdsRows = [&](const char *after) {
        EXPECT_EQ(Query(two, "ALTER TABLE dbo.[W] ADD [C] INT NOT NULL").rfind(refusedAdd, 0), 0u) << after;
        EXPECT_EQ(Query(two, "ALTER TABLE dbo.[W] ALTER COLUMN [B] INT NOT NULL").rfind(refusedNotNull, 0), 0u)
            << after;
    };
    ASSERT_EQ(Query(one, "DELETE FROM dbo.[W]"), "");
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_ROLLBACK);
    holdsRows("a DELETE rolled back");
    ASSERT_EQ(Query(one, "DELETE FROM dbo.[W]"), "");
    ASSERT_EQ(Query(one, "ALTER TABLE dbo.[W] ADD [C] INT NOT NULL"), "");
    ASSERT_EQ(Query(two, "CREATE TABLE dbo.[F] ([A] INT NULL)"), "");
    ASSERT_EQ(Query(two, "INSERT INTO dbo.[F] ([A]) VALUES (1)"), "");
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_ROLLBACK);
    holdsRows("a DELETE and an ADD rolled back");
    EXPECT_EQ(Query(two, "ALTER TABLE dbo.[F] ADD [C] INT NOT NULL").rfind(refusedAdd, 0), 0u);
    // A commit keeps the DELETE.
    ASSERT_EQ(Query(one, "DELETE FROM dbo.[W]"), "");
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_COMMIT);
    EXPECT_EQ(Query(two, "ALTER TABLE dbo.[W] ALTER COLUMN [B] INT NOT NULL"), "");
    EXPECT_EQ(Query(two, "ALTER TABLE dbo.[W] ADD [C] INT NOT NULL"), "");
}

// Two connections' transactions interleaved: each rollback takes back its own connection's DDL only, and
// what another one took back stays taken back; a transaction committed before stays.
TEST_F(OdbcStandin, RollbacksOfInterleavedTransactionsTakeBackTheirOwnDdlOnly) {
    const std::string script = "catalogue MSSQL\n";
    tConn one, two;
    ASSERT_TRUE(one.Connect(ConnStr(script)));
    ASSERT_TRUE(two.Connect(ConnStr(script)));
    for (tConn *c : {&one, &two})
        Dm().SQLSetConnectAttr(c->Dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                               0);
    auto exists = [&](const std::string &table) {
        return Query(one, "SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) AND id = object_id(?)",
                     {"dbo." + table}) == table;
    };
    ASSERT_EQ(Query(one, "CREATE TABLE A1 (A INT)"), "");
    ASSERT_EQ(Query(two, "CREATE TABLE B1 (A INT)"), "");
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_ROLLBACK);
    EXPECT_FALSE(exists("A1"));
    EXPECT_TRUE(exists("B1"));
    ASSERT_EQ(Query(two, "CREATE TABLE B2 (A INT)"), "");
    Dm().SQLEndTran(SQL_HANDLE_DBC, two.Dbc(), SQL_ROLLBACK);
    EXPECT_FALSE(exists("A1"));
    EXPECT_FALSE(exists("B1"));
    EXPECT_FALSE(exists("B2"));
    // A transaction of one committed while two's is open stays through one's next rollback and two's.
    ASSERT_EQ(Query(two, "CREATE TABLE B3 (A INT)"), "");
    ASSERT_EQ(Query(one, "CREATE TABLE KEPT (A INT)"), "");
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_COMMIT);
    ASSERT_EQ(Query(one, "CREATE TABLE A2 (A INT)"), "");
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_ROLLBACK);
    Dm().SQLEndTran(SQL_HANDLE_DBC, two.Dbc(), SQL_ROLLBACK);
    EXPECT_TRUE(exists("KEPT"));
    EXPECT_FALSE(exists("A2"));
    EXPECT_FALSE(exists("B3"));
}

// A catalogue line appended to a script that had none: the catalogue starts from the declarations, then the
// DDL the connections ran meanwhile (not what a rollback took back), as if it had followed them from the
// start; an earlier statement it refuses is logged.
TEST_F(OdbcStandin, ACatalogueTurnedOnLateStartsFromTheDdlRunBefore) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("contains CREATE TABLE\ncontains DROP TABLE\n")));
    ASSERT_EQ(Query(conn, "CREATE TABLE QOR_X (A INT)"), "");
    ASSERT_EQ(Query(conn, "DROP TABLE NOPE"), "");
    Dm().SQLSetConnectAttr(conn.Dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    ASSERT_EQ(Query(conn, "CREATE TABLE GONE (A INT)"), "");
    Dm().SQLEndTran(SQL_HANDLE_DBC, conn.Dbc(), SQL_ROLLBACK);
    Dm().SQLSetConnectAttr(conn.Dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    std::ofstream(dir_ / "case.script", std::ios::app) << "catalogue MSSQL\ndeclare CREATE TABLE T (A INT)\n";
    auto exists = [&](const std::string &table) {
        return Query(conn, "SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) AND id = object_id(?)",
                     {"dbo." + table}) == table;
    };
    EXPECT_TRUE(exists("T"));
    EXPECT_TRUE(exists("QOR_X"));
    EXPECT_FALSE(exists("GONE"));
    EXPECT_EQ(Query(conn, "CREATE TABLE QOR_X (A INT)").rfind("<error 42S01 2714 ", 0), 0u);
    EXPECT_NE(Log().find("CATALOGUE TURNED ON LATE TAKES NOT 42S02 3701"), std::string::npos) << Log();
}

// The DDL of a transaction still open when the catalogue is turned on is that transaction's: its rollback
// takes it back, and the DDL of another connection, committed, stays.
TEST_F(OdbcStandin, ACatalogueTurnedOnLateLeavesOpenTransactionsTheirRollback) {
    tConn one, two;
    const std::string script = "contains CREATE TABLE\ncontains DROP TABLE\n";
    ASSERT_TRUE(one.Connect(ConnStr(script)));
    ASSERT_TRUE(two.Connect(ConnStr(script)));
    Dm().SQLSetConnectAttr(one.Dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                           0);
    ASSERT_EQ(Query(one, "CREATE TABLE KEPT (A INT)"), "");
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_COMMIT);
    ASSERT_EQ(Query(one, "CREATE TABLE OPEN1 (A INT)"), "");
    ASSERT_EQ(Query(two, "CREATE TABLE OWN2 (A INT)"), "");
    ASSERT_EQ(Query(one, "DROP TABLE KEPT"), "");
    std::ofstream(dir_ / "case.script", std::ios::app) << "catalogue MSSQL\n";
    auto exists = [&](tConn &conn, const std::string &table) {
        return Query(conn, "SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) AND id = object_id(?)",
                     {"dbo." + table}) == table;
    };
    EXPECT_TRUE(exists(two, "OPEN1"));
    EXPECT_FALSE(exists(two, "KEPT"));
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_ROLLBACK);
    EXPECT_FALSE(exists(two, "OPEN1"));
    EXPECT_TRUE(exists(two, "KEPT"));
    EXPECT_TRUE(exists(two, "OWN2"));
}

TEST_F(OdbcStandin, TheCatalogueIsSharedByTheConnectionsOfAScriptAndKeptThroughAReload) {
    const std::string script = "catalogue MSSQL\ndeclare CREATE TABLE T (A INT)\n";
    tConn one, two;
    ASSERT_TRUE(one.Connect(ConnStr(script)));
    ASSERT_TRUE(two.Connect(ConnStr(script)));
    EXPECT_EQ(Query(one, "DROP TABLE T"), "");
    EXPECT_EQ(Query(two, "CREATE TABLE U (A INT)"), "");
    // A script that changes is read again; its declaration is not made again.
    std::ofstream(dir_ / "case.script", std::ios::app) << "contains SELECT\n  columns A:I\n  row 1\n";
    EXPECT_EQ(Query(two, "SELECT A FROM U"), "1");
    EXPECT_EQ(Query(two, "DROP TABLE T").rfind("<error 42S02 3701 ", 0), 0u);
    EXPECT_EQ(Query(one, "CREATE TABLE U (A INT)").rfind("<error 42S01 2714 ", 0), 0u);
}

TEST_F(OdbcStandin, IncludesAFixtureAndReadsTheScriptAgainWhenItChanges) {
    std::filesystem::create_directories(dir_ / "fixtures");
    std::ofstream(dir_ / "fixtures" / "login.script")
        << "info DBMS_NAME Fixture\n"
           "contains SELECT SPID\n  times 1\n  columns S:I\n  row 55\n";
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("include fixtures/login.script\n")));
    EXPECT_EQ(Query(conn, "SELECT SPID"), "55");
    EXPECT_EQ(Query(conn, "SELECT SPID"), "<error 42000 0 no rule answers: SELECT SPID>"); // used up
    EXPECT_EQ(Query(conn, "SELECT NAME FROM NEWTABLE"),
              "<error 42000 0 no rule answers: SELECT NAME FROM NEWTABLE>");

    // A table's rules added while the connection stays; the fixture's use count starts again.
    std::ofstream(dir_ / "case.script", std::ios::app) << "contains SELECT NAME FROM NEWTABLE\n"
                                                          "  columns NAME:C:10\n  row 'new'\n";
    EXPECT_EQ(Query(conn, "SELECT NAME FROM NEWTABLE"), "new");
    EXPECT_EQ(Query(conn, "SELECT SPID"), "55");
    // A change of the included file is seen too.
    std::ofstream(dir_ / "fixtures" / "login.script", std::ios::app) << "contains SELECT VERSION\n"
                                                                        "  columns V:C:10\n  row '15.0'\n";
    EXPECT_EQ(Query(conn, "SELECT VERSION"), "15.0");
}

TEST_F(OdbcStandin, ReportsEachBadScriptLineAndSkipsIt) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(ConnStr("frobnicate now\n"             // 1
                                     "contains SELECT A\n"          // 2
                                     "  columns A:C:5 B:C:5\n"      // 3
                                     "  row x'0g'|'bad'\n"          // 4
                                     "  row 'open|bad\n"            // 5
                                     "  row ?0|'bad'\n"             // 6
                                     "  row ?32768|'bad'\n"         // 7
                                     "  param 0 'x'\n"              // 8
                                     "  param 40000 'x'\n"          // 9
                                     "  param 1 'open\n"            // 10
                                     "  whatever 1\n"               // 11
                                     "  row 'good'|x'414243'\n"     // 12
                                     "  diagfield 13 -100\n"        // 13
                                     "  stmtattr 1049\n"            // 14
                                     "  out 2 hello\n"              // 15
                                     "  out 2 'open\n"              // 16
                                     "  out 2 'ab' cd\n"            // 17
                                     "  out 2 -4.5\n"               // 18
                                     "  out 3 NULL\n"               // 19
                                     "  out 4 'it''s'\n"            // 20
                                     "include missing.script\n"))); // 21
    EXPECT_EQ(Query(conn, "SELECT A FROM T"), "good|ABC");
    struct Case {
        int line;
        const char *reason;
    } cases[] = {
        {1, "unknown word frobnicate outside a rule"},
        {4, "bad hex"},
        {5, "unclosed quote"},
        {6, "bad parameter number ?0"},
        {7, "bad parameter number ?32768"},
        {8, "bad parameter number 0"},
        {9, "bad parameter number 40000"},
        {10, "unclosed quote"},
        {11, "unknown word whatever"},
        {13, "diagfield before a diag"},
        {14, "bad stmtattr 1049"},
        // An OUT value is a quoted text, a number or NULL.
        {15, "bad out 2 hello"},
        {16, "bad out 2 'open"},
        {17, "bad out 2 'ab' cd"},
        {21, "cannot read missing.script"},
    };
    std::string log = Log();
    for (const Case &c : cases)
        EXPECT_TRUE(Logged("SCRIPT " + std::to_string(c.line) + ": " + c.reason)) << c.line << "\n" << log;
    for (int good : {12, 18, 19, 20})
        EXPECT_EQ(log.find("SCRIPT " + std::to_string(good) + ":"), std::string::npos) << log;
}

// With a catalogue, LOCK TABLE waits for the writes of another session's open transaction and they wait for
// it, each until that transaction ends (a commit, or Informix's COMMIT WORK as text); NOWAIT fails at once
// with the kind's error; a statement in autocommit keeps no lock.
TEST_F(OdbcStandin, ALockTableAndTheWritesOfOpenTransactionsWaitForEachOther) {
    const std::string script =
        "catalogue INFORMIX\ndeclare CREATE TABLE T (A INTEGER)\non UPDATE T SET A = 1\n"
        "  rowcount 1\non COMMIT WORK\n";
    tConn one, two;
    ASSERT_TRUE(one.Connect(ConnStr(script)));
    ASSERT_TRUE(two.Connect(ConnStr(script)));
    auto autocommit = [&](tConn &c, bool on) {
        Dm().SQLSetConnectAttr(c.Dbc(), SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    };
    auto count = [&](const std::string &line) {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(line + "\n"); at != std::string::npos; at = log.find(line + "\n", at + 1))
            ++n;
        return n;
    };
    // Waits (at most 20 s) until the log holds `line` `n` times.
    auto logged = [&](const std::string &line, size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (count(line) < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return count(line) >= n;
    };
    autocommit(one, false);
    autocommit(two, false);
    ASSERT_EQ(Query(one, "UPDATE T SET A = 1"), "");
    std::string locked = "?";
    std::thread locker([&] { locked = Query(two, "LOCK TABLE T IN EXCLUSIVE MODE"); });
    ASSERT_TRUE(logged("LOCK WAIT T", 1)) << Log();
    EXPECT_EQ(count("LOCK GRANTED T"), 0u) << Log();
    // Informix ends the transaction by its text.
    ASSERT_EQ(Query(one, "COMMIT WORK"), "");
    locker.join();
    EXPECT_EQ(locked, "");
    EXPECT_LT(Log().find("PREPARE COMMIT WORK"), Log().find("LOCK GRANTED T")) << Log();
    std::string written = "?";
    std::thread writer([&] { written = Query(one, "UPDATE T SET A = 1"); });
    ASSERT_TRUE(logged("LOCK WAIT T", 2)) << Log();
    Dm().SQLEndTran(SQL_HANDLE_DBC, two.Dbc(), SQL_COMMIT);
    writer.join();
    EXPECT_EQ(written, "");
    EXPECT_EQ(Query(two, "LOCK TABLE T IN EXCLUSIVE MODE NOWAIT"),
              "<error HY000 -289 Cannot lock table (T).>");
    Dm().SQLEndTran(SQL_HANDLE_DBC, one.Dbc(), SQL_COMMIT);
    autocommit(one, true);
    ASSERT_EQ(Query(one, "UPDATE T SET A = 1"), "");
    EXPECT_EQ(Query(two, "LOCK TABLE T IN EXCLUSIVE MODE NOWAIT"), "");
}

// With "rows on" the catalogue's tables keep what is written, as the kind keeps it: CHAR padded, numbers as
// numbers, bytes whole, the identity numbered, SQL Server's batch answered statement by statement; the kind's
// refusals of values past a column; a rollback takes the connection's writes back; a statement the store
// cannot run is refused as one no rule answers.
TEST_F(OdbcStandin, KeptRowsHoldWhatIsWrittenAsTheKindKeepsIt) {
    tConn conn;
    ASSERT_TRUE(conn.Connect(
        ConnStr("catalogue MSSQL\nrows on\n"
                "declare CREATE TABLE dbo.[T] (A CHAR(4) NOT NULL DEFAULT ' ', V VARCHAR(3) NULL, "
                "N FLOAT NOT NULL DEFAULT 0, B VARBINARY(MAX) NULL, R INT NOT NULL IDENTITY (1,1), "
                "CONSTRAINT [T_PK] PRIMARY KEY (A))\n"
                "declare INSERT INTO dbo.T (A, V, N) VALUES ('x', 'y', 1.5)\n")));
    const struct {
        const char *Sql;
        std::vector<std::string> Params;
        std::string Rows;
    } steps[] = {
        {"SELECT A, V, N, R FROM dbo.T", {}, "x   |y|1.5|1"},
        {"SET NOCOUNT ON;INSERT INTO dbo.[T] (A, B) VALUES (?, 0x00FF0A); SELECT SCOPE_IDENTITY()",
         {"z"},
         "2"},
        {"SELECT B, V, N FROM dbo.T TBL WHERE TBL.R = ?", {"2"}, std::string("\x00\xff\n|NULL|0", 10)},
        {"INSERT INTO dbo.T (V) VALUES ('long')",
         {},
         "<error 22001 8152 String or binary data would be truncated.>"},
        {"INSERT INTO dbo.T (A) VALUES (NULL)",
         {},
         "<error 23000 515 Cannot insert the value NULL into column 'A', table 'T'; column does not allow "
         "nulls. "
         "INSERT fails.>"},
        {"INSERT INTO dbo.T (A) VALUES ('x ')",
         {},
         "<error 23000 2627 Violation of PRIMARY KEY constraint 'T_PK'. Cannot insert duplicate key in "
         "object "
         "'dbo.T'. The duplicate key value is (x).>"},
        {"INSERT INTO dbo.T (N) VALUES ('abc')",
         {},
         "<error 22018 245 Conversion failed when converting the varchar value to data type int.>"},
        {"UPDATE dbo.T SET N = N + 1, V = 'ab ' WHERE A = 'x' AND R BETWEEN 1 AND 1", {}, ""},
        {"SELECT TOP 1 A, LEN(V), DATALENGTH(V) FROM dbo.T WITH (NOLOCK) ORDER BY N DESC", {}, "x   |2|3"},
        {"SELECT COUNT(*), MAX(R), SUM(N) FROM dbo.T WHERE V IS NULL OR V LIKE 'a%'", {}, "2|2|2.5"},
        {"SELECT A FROM dbo.T JOIN dbo.U ON T.R = U.R",
         {},
         "<error 42000 0 no rule answers: SELECT A FROM dbo.T JOIN dbo.U ON T.R = U.R>"},
    };
    for (const auto &step : steps)
        EXPECT_EQ(Query(conn, step.Sql, step.Params), step.Rows) << step.Sql;
    EXPECT_TRUE(Logged("ROWS CANNOT RUN (a join) SELECT A FROM dbo.T JOIN dbo.U ON T.R = U.R")) << Log();

    // A rolled-back transaction's writes go; another connection saw them meanwhile.
    tConn other;
    ASSERT_TRUE(other.Connect(ConnStr("catalogue MSSQL\nrows on\n")));
    Dm().SQLSetConnectAttr(conn.Dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                           0);
    EXPECT_EQ(Query(conn, "DELETE FROM dbo.T WHERE R = 1"), "");
    EXPECT_EQ(Query(conn, "UPDATE dbo.T SET A = 'w' WHERE R = 2"), "");
    EXPECT_EQ(Query(other, "SELECT A FROM dbo.T ORDER BY R"), "w   ");
    Dm().SQLEndTran(SQL_HANDLE_DBC, conn.Dbc(), SQL_ROLLBACK);
    EXPECT_EQ(Query(other, "SELECT R, A FROM dbo.T ORDER BY R"), "1|x   ,2|z   ");

    // What a test reads of the database: the rows beside the script.
    std::ifstream dump(dir_ / "case.script.rows", std::ios::binary);
    std::stringstream text;
    text << dump.rdbuf();
    EXPECT_NE(text.str().find("table T\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("x00ff0a"), std::string::npos) << text.str();
}

// Whatever rows a script gives, the driver answers them: a NULL in a number column reads as NULL (or fails
// for want of an indicator, as a driver fails it), a row shorter than its columns has NULL in the rest,
// values past them are left out; in a query's rows and in a catalogue function's alike.
TEST_F(OdbcStandin, AnyRowsOfAScriptAreAnswered) {
    tConn conn;
    ASSERT_TRUE(
        conn.Connect(ConnStr("contains SELECT N, T\n  columns N:I T:C:5\n  row NULL|'a'\n  row 7\n"
                             "  row 8|'b'|'past'\n"
                             "on catalog SQLColumns\n  columns TABLE_NAME:C:128 DATA_TYPE:I COLUMN_SIZE:I\n"
                             "  row 'T'\n  row 'T'|NULL|NULL\n")));
    SQLHSTMT st = conn.Stmt();
    ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLExecDirect(st, (SQLCHAR *)"SELECT N, T FROM X", SQL_NTS)));
    SQLINTEGER n = -1;
    SQLLEN nInd = 0, tInd = 0;
    char t[8] = {0};
    Dm().SQLBindCol(st, 1, SQL_C_LONG, &n, sizeof n, &nInd);
    Dm().SQLBindCol(st, 2, SQL_C_CHAR, t, sizeof t, &tInd);
    std::string read;
    while (SQL_SUCCEEDED(Dm().SQLFetch(st)))
        read += (nInd == SQL_NULL_DATA ? "NULL" : std::to_string(n)) + "|" +
                (tInd == SQL_NULL_DATA ? "NULL" : std::string(t)) + ",";
    EXPECT_EQ(read, "NULL|a,7|NULL,8|b,");
    // A NULL read without an indicator is the application's error, answered as one.
    SQLHSTMT bare = conn.Stmt();
    ASSERT_TRUE(SQL_SUCCEEDED(Dm().SQLExecDirect(bare, (SQLCHAR *)"SELECT N, T FROM X", SQL_NTS)));
    Dm().SQLBindCol(bare, 1, SQL_C_LONG, &n, sizeof n, nullptr);
    EXPECT_EQ(Dm().SQLFetch(bare), SQL_ERROR);
    EXPECT_EQ(Diagnostic(SQL_HANDLE_STMT, bare).substr(0, 5), "22002");

    SQLHSTMT cat = conn.Stmt();
    ASSERT_TRUE(
        SQL_SUCCEEDED(Dm().SQLColumns(cat, nullptr, 0, nullptr, 0, (SQLCHAR *)"T", SQL_NTS, nullptr, 0)));
    EXPECT_EQ(Rows(cat), "T|NULL|NULL,T|NULL|NULL");
}

// The ODBC layer over the stand-in: what it reads of the driver's answers.
class OdbcStandinLayer : public vandrel::test::tODBCTestBase {};

// Informix's ISAM error comes in diagnostic field 13, which the layer adds to its last error.
TEST_F(OdbcStandinLayer, DiagnosticField13ReachesTheLastError) {
    auto conn = StandinConnection("INFORMIX", "contains INSERT INTO T\n"
                                              "  diag 23000 -268 Unique constraint (t_pk) violated.\n"
                                              "  diagfield 13 -100\n");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    EXPECT_FALSE(Exec(*conn, "INSERT INTO T VALUES (1)"));
    std::string error = conn->GetLastErrorText();
    EXPECT_NE(error.find("Unique constraint (t_pk) violated."), std::string::npos) << error;
    EXPECT_NE(error.find("[ISAM Error -100]"), std::string::npos) << error;
    EXPECT_EQ(conn->GetLastErrorCode(), -268);
}

TEST_F(OdbcStandinLayer, GetBlobDataReadsAMemoWithoutATotal) {
    std::string memo(1048576, ' ');
    for (size_t i = 0; i < memo.size(); ++i)
        memo[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    auto conn = StandinConnection("POSTGRES", "contains SELECT A1_OBS FROM\n  columns A1_OBS:M:0\n  row '" +
                                                  memo + "'\n  nototal A1_OBS\n");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    vandrel::tODBCStatement st(conn.get());
    vandrel::tString out;
    ASSERT_TRUE(st.GetBlob("SELECT A1_OBS FROM T WHERE R_E_C_N_O_ = 1", out)) << conn->GetLastErrorText();
    std::string got(out.c_str());
    EXPECT_EQ(got.size(), memo.size());
    EXPECT_TRUE(got == memo) << "the memo differs";
}

} // namespace
