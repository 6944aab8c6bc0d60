// DB2 query files and prepared statements over the stand-in ODBC driver: the kinds of text taken as
// queries, the definition of a result, a result without columns refused with -19, and a prepared text.

#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/isam/queryfile.h"
#include "tests/lib_vandrel/drivers/db2/db2testenv.h"

namespace vandrel::test {
namespace {

class Db2QueryFile : public Db2Test {};

TEST_F(Db2QueryFile, QueriesAreSelectWithAndValues) {
    Rules();
    auto conn = tDb2TestEnv::Make("DB2T");
    const struct {
        const char *sql;
        bool query;
    } cases[] = {{"SELECT 1 FROM SYSIBM.SYSDUMMY1", true},
                 {"  values (1, 2)", true},
                 {"VALUES 1", true},
                 {"WITH X AS (SELECT 1 A FROM SYSIBM.SYSDUMMY1) SELECT A FROM X", true},
                 {"VALUESX", false},
                 {"VALUES 1; DROP TABLE T", false},
                 {"INSERT INTO T VALUES (1)", false},
                 {"SELECT 1 INTO :X FROM T", false},
                 {"DELETE FROM T", false},
                 // A SELECT from a data-change table reference writes, whatever stands around the words.
                 {"SELECT * FROM OLD TABLE (DELETE FROM T)", false},
                 {"select r_e_c_n_o_ from final table(update t set a = 1)", false},
                 {"SELECT * FROM NEW TABLE ( ( MERGE INTO T USING S ON 1=1 ))", false},
                 {"WITH X AS (SELECT * FROM OLD TABLE /* c */ (\nDELETE FROM T)) SELECT 1 FROM X", false},
                 {"SELECT * FROM OLD TABLE --c\n(DELETE FROM T)", false},
                 {"VALUES (SELECT 1 FROM OLD TABLE (DELETE FROM T))", false},
                 // The words alone, in literals, quoted names or apart from TABLE ( are no change.
                 {"SELECT 'TABLE (DELETE' FROM T", true},
                 {"SELECT \"TABLE\" FROM T WHERE A = 'x' AND UPDATED = 1", true},
                 {"SELECT * FROM TABLE (SYSPROC.ENV_GET_SYSTEM_RESOURCES()) X", true},
                 {"SELECT DELETE_FLAG FROM T", true},
                 {"", false}};
    for (const auto &c : cases)
        EXPECT_EQ(conn->IsQueryStatement(c.sql), c.query) << c.sql;
}

TEST_F(Db2QueryFile, AResultBecomesADefinitionAndNoColumnsAreRefused) {
    tStandinScript rules;
    rules.On("VALUES NOTHING"); // a statement without a result set
    rules.Contains("SELECT CODE, VAL FROM APP.T").Columns({"CODE:C:6", "VAL:N:12:2"}).Row({"'C001'", "1.5"});
    Rules(rules);
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    tCommBuffer buffer;
    Mark();
    std::unique_ptr<tQueryFile> file(conn->GetQueryFile(&buffer, 1, "SELECT CODE, VAL FROM APP.T", nullptr));
    ASSERT_TRUE(file) << conn->GetLastErrorText();
    EXPECT_EQ(Sent(), std::vector<std::string>{"SELECT CODE, VAL FROM APP.T"});

    std::unique_ptr<tQueryFile> none(conn->GetQueryFile(&buffer, 1, "VALUES NOTHING", nullptr));
    EXPECT_FALSE(none);
    EXPECT_EQ(conn->GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn->GetLastErrorText())
                  .find("Query does not return any supported column.\nQuery : "
                        "VALUES NOTHING"),
              std::string::npos);

    Mark();
    std::unique_ptr<tQueryFile> prepared(
        conn->PrepareStmt(&buffer, 1, "SELECT CODE FROM APP.T WHERE VAL > ?"));
    EXPECT_TRUE(prepared);
    bool seen = false;
    for (const std::string &line : LogLines())
        seen = seen || line == "PREPARE SELECT CODE FROM APP.T WHERE VAL > ?";
    EXPECT_TRUE(seen) << env_->Log().Text(mark_);
}

} // namespace
} // namespace vandrel::test
