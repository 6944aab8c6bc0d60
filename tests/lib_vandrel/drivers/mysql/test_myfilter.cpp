// labels: mariadb
// Filters on MySQL's ISAM file against the real MariaDB: every condition the engine writes runs on a fixture
// table and keeps the rows the expression keeps; constants that need escaping, in both backslash modes.

#include <algorithm>
#include <string>
#include <vector>

#include "lib_vandrel/isam/filter/filterengine.h"
#include "tests/lib_vandrel/drivers/mysql/myisamtest.h"

namespace vandrel::test {
namespace {

using tRows = std::vector<int64_t>;

// Runs filter expressions through the filter engine and checks both the SQL it writes and the rows
// MariaDB returns for it. Each condition goes from Translate into a where clause that Kept
// executes, so text that reads right but selects wrong still fails. A fully translated filter must
// return exactly the expected rows; one that is not may return more but must not lose any. The
// second test repeats this for values that need escaping, over two connections with different
// backslash rules.
class MyFilterTest : public MyIsamTest {
protected:
    // Rows whose record numbers are their ids; every case below says which rows its expression keeps.
    std::string MakeFixture() {
        const std::string t = "FLT";
        tTableDefinition def(t.c_str(), conn_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("NAME", 'C', 20, 0, true, true);
        def.AddField("VAL", 'N', 12, 2, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        tString sql;
        conn_->GetCreateTableSQL(sql, &def);
        EXPECT_TRUE(tMyTestEnv::Exec(*conn_, sql.c_str())) << sql.c_str();
        // The rows are chosen to tell near misses apart: ALPHA and alpha differ only in case, VAL
        // 10 sits on the border of the greater-than case, and 000010 is the one code with '10' at
        // positions 5 and 6.
        const char *rows[][3] = {{"000001", "ALPHA", "10"},    {"000002", "BETA", "20.5"},
                                 {"000003", "GAMMA RAY", "5"}, {"000010", "O'NEIL", "-3.25"},
                                 {"000005", "alpha", "0"},     {"000006", "DELTA", "100"}};
        for (int i = 0; i < 6; ++i) {
            tString insert("insert into FLT (CODE, NAME, VAL, D_E_L_E_T_, R_E_C_N_O_) values (");
            conn_->AppendLiteral(insert, rows[i][0]);
            insert += ", ";
            conn_->AppendLiteral(insert, rows[i][1]);
            insert += ", ";
            // VAL goes in unquoted as a numeric literal, unlike the two text columns, which
            // AppendLiteral quotes and escapes.
            insert += rows[i][2];
            insert += ", ' ', ";
            // Record numbers start at 1, so rows[3], O'NEIL, is record 4 in the expected lists.
            insert += tString(i + 1);
            insert += ")";
            EXPECT_TRUE(tMyTestEnv::Exec(*conn_, insert.c_str()));
        }
        return t;
    }
    // The ascending order matters: the results are compared element by element with ascending
    // lists, and std::includes requires both ranges sorted.
    tRows Kept(const std::string &table, const std::string &condition) {
        return Recnos("select R_E_C_N_O_ from " + table + " where " + condition + " order by R_E_C_N_O_");
    }
};

// Keeps holds the rows for which the expression itself is true. When Translated is false the SQL
// may select more than these.
struct tCase {
    const char *Expression;
    std::string Sql;
    bool Translated;
    tRows Keeps;
};

TEST_F(MyFilterTest, ConditionsKeepEveryRowTheExpressionKeeps) {
    const std::string t = MakeFixture();
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    // %SST without a length runs to the end of the field: CODE is 6 wide, so a start of 5 gives
    // length 2 and a start of 6 gives length 1. The last two expressions become 1=1, which lets
    // all six rows through.
    const tCase cases[] = {
        {"CODE *EQ '000001'", "CODE = '000001'", true, {1}},
        {"VAL *GT 10", "VAL > 10", true, {2, 6}},
        {"NAME *EQ \"O'NEIL\"", "NAME = 'O''NEIL'", true, {4}},
        {"NAME *EQ 'alpha'", "NAME = 'alpha'", true, {5}},
        {"NAME *CT 'ALPHA'", " LOCATE('ALPHA',NAME)>0", true, {1}},
        {"NAME *CT 'A R'", " LOCATE('A R',NAME)>0", true, {3}},
        {"%SST(CODE 5 2) *EQ '10'", " SUBSTRING(CODE,5,2) = '10'", true, {4}},
        {"%SST(CODE 6) *EQ '1'", " SUBSTRING(CODE,6,1) = '1'", true, {1}},
        {"%SST(CODE 5) *EQ '10'", " SUBSTRING(CODE,5,2) = '10'", true, {4}},
        {"%SST('ABC' 2) *EQ 'BC'", "1=1", false, {1, 2, 3, 4, 5, 6}},
        {"UPPER(NAME) *EQ 'ALPHA'", "1=1", false, {1, 5}},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.Expression);
        tFilterEngine engine(file, std::string("'") + c.Expression + "'");
        tString sql;
        engine.Translate(sql);
        EXPECT_EQ(sql.c_str(), c.Sql);
        EXPECT_EQ(engine.IsFullyTranslated(), c.Translated);
        tRows rows = Kept(t, sql.c_str());
        if (c.Translated) {
            EXPECT_EQ(rows, c.Keeps);
        } else {
            // For UPPER(NAME) the condition 1=1 returns rows 1 to 6 while the expression holds for
            // 1 and 5. The extra rows are allowed here; a missing 1 or 5 would fail.
            EXPECT_TRUE(std::includes(rows.begin(), rows.end(), c.Keeps.begin(), c.Keeps.end()));
        }
    }
}

// Constants that need escaping keep exactly their rows, whatever the session's backslash rule.
TEST_F(MyFilterTest, ConstantsThatNeedEscapingKeepExactlyTheirRows) {
    // The second connection has to outlive the loop, which uses it through a raw pointer.
    auto plain = tMyTestEnv::Connect("MYNBE");
    ASSERT_TRUE(plain);
    const std::vector<std::string> names = HostileValues();
    // Two rows for each value, so a condition that finds just one of its rows fails as well.
    const int rows = static_cast<int>(names.size()) * 2;
    for (tMySQLConnection *conn : {db_.get(), plain.get()}) {
        SCOPED_TRACE(conn->HasBackslashEscapes() ? "backslash escapes" : "NO_BACKSLASH_ESCAPES");
        Use(conn);
        // The loop builds a table of the same size on each pass, so one left by an earlier pass
        // has to go first.
        tMyTestEnv::Exec(*conn_, "drop table if exists NAV" + std::to_string(rows));
        const std::string t = MakeTable(rows, names);
        tISAMFile *file = OpenFile(t);
        ASSERT_TRUE(file);
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(i);
            // The filter language ends a string at a line break.
            if (names[i].find('\n') != std::string::npos)
                continue;
            tFilterEngine engine(file, "'NAME *EQ \"" + names[i] + "\"'");
            tString sql;
            engine.Translate(sql);
            EXPECT_TRUE(engine.IsFullyTranslated()) << sql.c_str();
            // Row r carries value r modulo the number of values. With 5 values and 10 rows, value
            // 2 is expected in rows 2 and 7, and value 0 in rows 5 and 10.
            tRows expected;
            for (int r = 1; r <= rows; ++r)
                if (static_cast<size_t>(r) % names.size() == i)
                    expected.push_back(r);
            EXPECT_EQ(Kept(t, sql.c_str()), expected) << sql.c_str();
        }
    }
}

} // namespace
} // namespace vandrel::test
