// The generic ODBC connection (DBMS kind ODBC) on SQLite through its ODBC driver, with a temporary database
// file: SQL only, query results described as field definitions; its procedure calls on the stand-in driver.

#include "lib_vandrel/odbc/genericodbc.h"

#include <gtest/gtest.h>

#include "lib_vandrel/dbconn/datafields.h"
#include "tests/lib_vandrel/odbc/odbctestconn.h"

namespace vandrel::test {
namespace {

// The driver is named by its path, so the check for the file in REQUIRE_SQLITE_DRIVER and the
// DRIVER= entry in Connect speak of the same library.
const char *kSQLiteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// What the query-file maker was handed.
std::unique_ptr<tTableDefinition> g_definition;
// This is the statement the connection made for the query. It is kept here so that a test can
// fetch from it after GetQueryFile has returned.
std::unique_ptr<tStatement> g_statement;
std::string g_sql;
// Only the address is used, as a result pointer that is not null. There is no query file behind
// it.
char g_fileToken;

// Takes the place of the real maker and takes over what it is handed: the definition and the
// statement go into the globals, replacing those of an earlier query, and the parameter list is
// deleted at once. The pointer returned may be compared with null but neither dereferenced nor
// deleted.
tQueryFile *RecordingMaker(tDBConnection *, tTableDefinition *definition, tCommBuffer *, int32_t,
                           tStatement *statement, const char *sql, tBindParamList *params) {
    g_definition.reset(definition);
    g_statement.reset(statement);
    g_sql = sql;
    delete params;
    return reinterpret_cast<tQueryFile *>(&g_fileToken);
}

// Each test gets a connection of its own, while the maker is static and so shared by the whole
// class of connections. SetUp installs the recorder before a test can connect, and TearDown takes
// it out again so that it does not serve later tests.
class GenericODBCTest : public tODBCTestBase {
protected:
    void SetUp() override {
        tODBCTestBase::SetUp();
        tGenericODBCConnection::SetQueryFileMaker(RecordingMaker);
    }
    void TearDown() override {
        // The statement was made on conn_, so it is released before the connection. The globals
        // outlive the fixture and have to be emptied here, or the next test would find an old
        // definition.
        g_statement.reset();
        g_definition.reset();
        conn_.reset();
        tGenericODBCConnection::SetQueryFileMaker(nullptr);
        tODBCTestBase::TearDown();
    }
    // Writes a settings section under a fresh alias and opens conn_ from it. The section must
    // exist before SetUp and Connect run. Mode 2 takes the whole connection string from the
    // settings, so the user and password arguments stay empty. The database file lies in the
    // fixture's directory, and SQLite creates it when it is first used.
    bool Connect() {
        std::string alias = Unique("SQLITE");
        WriteSettings("[ODBC/" + alias + "]\nConnectionMode=2\nConnectionString=DRIVER=" + kSQLiteDriver +
                      ";DATABASE=" + (dir_ / "test.db").string() + "\nMsgWarnings=1\n");
        conn_ = std::make_unique<tGenericODBCConnection>("ODBC", alias.c_str(), "", "");
        conn_->SetUp();
        return conn_->Connect();
    }

    std::unique_ptr<tGenericODBCConnection> conn_;
};

// Without the driver a test is skipped on a developer's machine but fails under CI, where a skip
// could pass unnoticed. FAIL and GTEST_SKIP both return from the enclosing function, so the macro
// has to stand in the test body itself; in a helper it would end only the helper.
#define REQUIRE_SQLITE_DRIVER()                                                                              \
    if (!std::filesystem::exists(kSQLiteDriver)) {                                                           \
        if (UnderCI())                                                                                       \
            FAIL() << kSQLiteDriver << " is missing";                                                        \
        GTEST_SKIP() << kSQLiteDriver << " is missing";                                                      \
    }

TEST_F(GenericODBCTest, RunsSQLAndDescribesQueryResults) {
    REQUIRE_SQLITE_DRIVER();
    ASSERT_TRUE(Connect()) << conn_->GetLastErrorText();
    EXPECT_FALSE(conn_->SupportsISAM());
    EXPECT_FALSE(conn_->GetSettings().IsamConnection);
    ASSERT_TRUE(Exec(*conn_, "CREATE TABLE people (code CHAR(10), name VARCHAR(30), amount NUMERIC(10,2), "
                             "born TIMESTAMP)"))
        << conn_->GetLastErrorText();
    ASSERT_TRUE(Exec(*conn_, "INSERT INTO people VALUES ('A1', 'anne', 12.5, '2001-02-03 04:05:06')"));

    // The pointer comes from RecordingMaker, so it tells only that the maker was reached. The
    // checks that follow look at the definition and the statement the maker recorded.
    tQueryFile *file =
        conn_->GetQueryFile(nullptr, 0, "SELECT code, name, amount, born FROM people", nullptr);
    ASSERT_NE(file, nullptr) << conn_->GetLastErrorText();
    ASSERT_TRUE(g_definition);
    ASSERT_EQ(g_definition->GetFieldCount(), 4);
    // A length of -1 means that the length is not compared. The names are expected in upper case
    // although the query has them in lower case, and AMOUNT, declared NUMERIC(10,2), is expected
    // as 15 with 8 decimals, not with its declared size.
    struct {
        const char *name;
        char type;
        int length;
        int decimals;
    } expected[] = {// a character field keeps its declared length, as table descriptions give it
                    {"CODE", 'C', 10, 0},
                    {"NAME", 'C', 30, 0},
                    {"AMOUNT", 'N', 15, 8},
                    {"BORN", 'J', -1, 0}};
    // The assertion on the field count above keeps GetField within the definition.
    for (int i = 0; i < 4; ++i) {
        const tField *f = g_definition->GetField(i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(f->Name.c_str(), expected[i].name);
        EXPECT_EQ(f->Type, expected[i].type);
        if (expected[i].length >= 0) {
            EXPECT_EQ(f->Length, expected[i].length);
        }
        EXPECT_EQ(f->Decimals, expected[i].decimals);
    }
    // the result file owns the executed statement, positioned before the first row
    ASSERT_TRUE(g_statement->Fetch());
    // Columns count from 0, so 1 is the name, the second column of the query.
    EXPECT_STREQ(g_statement->FieldAsString(1).c_str(), "anne");
    EXPECT_EQ(g_sql, "SELECT code, name, amount, born FROM people");
}

TEST_F(GenericODBCTest, RefusesQueriesWithoutAResultAndWithoutAConnection) {
    REQUIRE_SQLITE_DRIVER();
    // This connection has no settings section and is never connected. The call has to answer null
    // without reaching a driver.
    tGenericODBCConnection idle("ODBC", "NOWHERE", "", "");
    EXPECT_EQ(idle.GetQueryFile(nullptr, 0, "SELECT 1", nullptr), nullptr);

    ASSERT_TRUE(Connect()) << conn_->GetLastErrorText();
    ASSERT_TRUE(Exec(*conn_, "CREATE TABLE t (a INTEGER)"));
    // The statement is valid, but it yields no columns from which a definition could be made, so
    // it is refused with the layer's own code and not one of SQLite's.
    EXPECT_EQ(conn_->GetQueryFile(nullptr, 0, "DELETE FROM t", nullptr), nullptr);
    EXPECT_EQ(conn_->GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn_->GetLastErrorText())
                  .find("Query does not return any supported column.\nQuery : DELETE FROM t\n"),
              std::string::npos)
        << conn_->GetLastErrorText();
    EXPECT_NE(std::string(conn_->GetLastErrorText()).find("( From tGenericConnection::GetQueryFile )"),
              std::string::npos);

    EXPECT_EQ(conn_->GetQueryFile(nullptr, 0, "SELECT nothing FROM nowhere", nullptr), nullptr);
    // RecordingMaker deletes the list only when it is called, and a query that fails never gets
    // that far, so GetQueryFile has to free it on this path.
    auto params = new tBindParamList;
    EXPECT_EQ(conn_->GetQueryFile(nullptr, 0, "SELECT FROM WHERE ?", params), nullptr); // deletes the list
    // None of the four refused queries reached the maker, which would have left a definition here.
    EXPECT_FALSE(g_definition);

    // With no maker installed even a valid query on an existing table gives null and the same
    // error code.
    tGenericODBCConnection::SetQueryFileMaker(nullptr);
    EXPECT_EQ(conn_->GetQueryFile(nullptr, 0, "SELECT a FROM t", nullptr), nullptr);
    EXPECT_EQ(conn_->GetLastErrorCode(), -19);
}

// The names asked for do not exist in the database and need not: these operations have fixed
// answers for this kind of connection, such as -1 for a record count.
TEST_F(GenericODBCTest, AnswersTheCatalogueOperationsWithoutTheDataSource) {
    REQUIRE_SQLITE_DRIVER();
    ASSERT_TRUE(Connect()) << conn_->GetLastErrorText();
    EXPECT_FALSE(conn_->Ping());
    EXPECT_EQ(conn_->GetRecCount("anything", false), -1);
    EXPECT_FALSE(conn_->CanOpen("anything"));
    EXPECT_FALSE(conn_->SPExist("anything"));
    EXPECT_EQ(conn_->CreateISAMFile(nullptr, nullptr, 0), nullptr);
    EXPECT_TRUE(conn_->CheckGrants());
    tString type;
    // The answer is CHAR although a varying type is asked for.
    conn_->GetVarCharTypeName(type, 10);
    EXPECT_STREQ(type.c_str(), "CHAR");
    tString report;
    EXPECT_TRUE(conn_->InitialCheckUp(report));
    std::string text = report.c_str();
    EXPECT_NE(text.find("--------------- ODBC Connection Check-Up ------------------\n"), std::string::npos);
    EXPECT_NE(text.find("ODBC Connection Mode ......: Full Connection String\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO] Initial CheckUp - ISAM OPERATIONS NOT SUPPORTED.\n"), std::string::npos);
    // The caller owns the statement. The cast checks its kind, since the pointer is only of the
    // base type.
    std::unique_ptr<tStatement> st(conn_->CreateStatement());
    EXPECT_NE(dynamic_cast<tODBCStatement *>(st.get()), nullptr);
}

// A procedure call of the generic kind on the stand-in driver, whose description of P_X lists rows of three
// schemas, of P_X;2 (the second of a numbered group) and of PAX (which the name, taken as a pattern, would
// match): the parameters are those of P_X itself in one schema, that of the owner prefix, else the user's,
// else the first described; the name and the schema reach the catalogue with "_" escaped by the driver's
// escape.
TEST_F(GenericODBCTest, AProcedureTakesTheParametersOfItsOwnNameInOneSchema) {
    // In a row the fifth value is the ODBC parameter kind: 1 is input, 4 output and 5 the return
    // value. The schema APPX1 is there because APP_1 taken as a pattern would match it, as P_X
    // would match PAX.
    const std::string described =
        "on catalog SQLProcedureColumns\n  columns PROCEDURE_CAT:C:128 PROCEDURE_SCHEM:C:128 "
        "PROCEDURE_NAME:C:128 COLUMN_NAME:C:128 COLUMN_TYPE:I DATA_TYPE:I TYPE_NAME:C:128 COLUMN_SIZE:I "
        "BUFFER_LENGTH:I\n"
        "  row NULL|'OTHER'|'P_X'|'@O1'|1|4|'t'|0|4\n"
        "  row NULL|'OTHER'|'P_X'|'@O2'|1|4|'t'|0|4\n"
        "  row NULL|'OTHER'|'P_X'|'@O3'|1|4|'t'|0|4\n"
        "  row NULL|'APP_1'|'P_X;1'|'@RETURN_VALUE'|5|4|'t'|0|4\n"
        "  row NULL|'APP_1'|'P_X;1'|'@CODE'|1|4|'t'|0|4\n"
        "  row NULL|'APP_1'|'P_X;1'|'@TOTAL'|4|4|'t'|0|4\n"
        "  row NULL|'APP_1'|'P_X;2'|'@SECOND'|1|4|'t'|0|4\n"
        "  row NULL|'APPX1'|'P_X'|'@Y'|1|4|'t'|0|4\n"
        "  row NULL|'APP_1'|'PAX'|'@Z'|1|4|'t'|0|4\n"
        "on { call {name}.P_X({list}) }\non { call P_X({list}) }\n";
    struct tCase {
        const char *what;
        const char *info;   // the script's SQLGetInfo answers
        const char *prefix; // null: through the connection, without an owner prefix
        // The number of values passed in, which has to equal the input parameters of the schema
        // that is chosen.
        int inputs;
        const char *catalogue;
        const char *call;
        int outputs;
    };
    // For user app_1 the rows of APP_1 count although the case differs: @CODE is input and @TOTAL
    // output, which makes two markers, while @RETURN_VALUE gets none and @SECOND belongs to P_X;2.
    // User nobody matches no schema, so OTHER comes first with its three inputs. In the third case
    // the user would lead to OTHER, but the prefix wins.
    const tCase cases[] = {
        {"the user's schema", "info USER_NAME app_1\n", nullptr, 1, "CATALOG SQLProcedureColumns P\\_X.\n",
         "PREPARE { call P_X(?,?) }\n", 1},
        {"the first schema", "info USER_NAME nobody\n", nullptr, 3, "CATALOG SQLProcedureColumns P\\_X.\n",
         "PREPARE { call P_X(?,?,?) }\n", 0},
        {"the prefix's schema", "info USER_NAME other\n", "APP_1.", 1,
         "CATALOG SQLProcedureColumns APP\\_1.P\\_X.\n", "PREPARE { call APP_1.P_X(?,?) }\n", 1},
        {"no escape", "info USER_NAME app_1\ninfo SEARCH_PATTERN_ESCAPE\n", nullptr, 1,
         "CATALOG SQLProcedureColumns P_X.\n", "PREPARE { call P_X(?,?) }\n", 1},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string alias = Unique("STANDIN");
        WriteSettings("[ODBC/" + alias +
                      "]\nConnectionMode=2\nConnectionString=" + StandinConnStr(c.info + described) + "\n");
        conn_ = std::make_unique<tGenericODBCConnection>("ODBC", alias.c_str(), "", "");
        conn_->SetUp();
        ASSERT_TRUE(conn_->Connect()) << conn_->GetLastErrorText();
        // The log grows from case to case. The mark is taken after connecting, so only what the
        // procedure call adds is searched.
        const size_t mark = StandinLog().size();
        tDATAFieldList input, output;
        for (int i = 0; i < c.inputs; ++i) {
            auto *n = new tNumericField("", 'N', 15);
            n->SetDouble(i + 1);
            input.Add(n);
        }
        tODBCStatement st(conn_.get());
        EXPECT_EQ(
            c.prefix ? st.SPExec("P_X", c.prefix, &input, &output) : conn_->SPExec("P_X", &input, &output), 0)
            << conn_->GetLastErrorText();
        const std::string log = StandinLog().substr(mark);
        EXPECT_NE(log.find(c.catalogue), std::string::npos) << log;
        EXPECT_NE(log.find(c.call), std::string::npos) << log;
        // The count is asserted before Get(0) is used. It also shows that the return value is not
        // handed out as an output.
        ASSERT_EQ(output.Count(), c.outputs);
        if (c.outputs > 0) {
            EXPECT_STREQ(output.Get(0)->Name.c_str(), "@TOTAL");
        }
        conn_.reset();
    }
}

} // namespace
} // namespace vandrel::test
