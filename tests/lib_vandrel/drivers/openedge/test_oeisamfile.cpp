#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/openedge/oeisamfile.h"
#include "lib_vandrel/isam/filter/filterengine.h"
#include "lib_vandrel/isam/queryfile.h"
#include "tests/lib_vandrel/drivers/openedge/oetestenv.h"

namespace vandrel::test {
namespace {

std::unique_ptr<tTableDefinition> Table(const char *alias) {
    auto def = std::make_unique<tTableDefinition>("T1", alias);
    def->AddField("CODE", 'C', 6, 0, true, true);
    tField *name = def->AddField("NAME", 'C', 20, 0, true, true);
    // NAME is the one column marked nullable here; the coalesce expected for OETRIM in the filter
    // test depends on it, while OE compares the same column bare.
    name->Nullable = true;
    def->AddField("VAL", 'N', 12, 2, true, true);
    def->AddField("DAY", 'J', 8, 0, true, true);
    def->AddField("OK", 'L', 1, 0, true, true);
    def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    return def;
}

class OeIsamFile : public ::testing::Test {
protected:
    void SetUp() override {
        tOeTestEnv::Get().Script();
        conn_ = tOeTestEnv::Connect("OE");
        // A fatal failure in SetUp keeps the test body from running, so the tests use conn_ and
        // file_ without checking them again.
        ASSERT_TRUE(conn_);
        // The temporary definition is destroyed at the end of this statement, so later code asks
        // the file for its definition. The cast is unchecked and relies on an OpenEdge connection
        // creating this file type.
        file_.reset(static_cast<tOpenEdgeISAMFile *>(conn_->CreateISAMFile(nullptr, Table("OE").get(), 1)));
        ASSERT_TRUE(file_);
    }
    std::string Filter(tISAMFile &file, const std::string &expression, bool &translated) {
        // The expression gets an outer pair of single quotes even if it contains some: NAME *CT
        // 'ALPHA' is passed as 'NAME *CT 'ALPHA''.
        tFilterEngine engine(&file, "'" + expression + "'");
        tString sql;
        engine.Translate(sql);
        translated = engine.IsFullyTranslated();
        return sql.c_str();
    }
    // The literal of a character field holding `value` (NUL-padded to its length).
    std::string Literal(const char *field, const std::string &value, bool pad) {
        const tTableDefinition &def = *file_->GetTableDef();
        const int no = def.GetFieldNo(field);
        std::vector<char> image(static_cast<size_t>(def.GetRecordLength()) + 1, '\0');
        // Only the value's own bytes are copied, so it must not be longer than the field, or it
        // would run into the fields behind it.
        std::memcpy(image.data() + def.GetField(no)->BufferOffset, value.data(), value.size());
        tString out;
        file_->GetFieldData(no, out, image.data(), pad, true, true);
        return out.c_str();
    }

    // Members are destroyed in reverse order, so the file goes before the connection that created
    // it; keep this order.
    std::unique_ptr<tOpenEdgeConnection> conn_;
    std::unique_ptr<tOpenEdgeISAMFile> file_;
};

TEST_F(OeIsamFile, PagesStartWithTopAndEndWithNolock) {
    ASSERT_TRUE(file_->SelectNextPage(-1));
    const std::string next = file_->GetSQL().c_str();
    EXPECT_EQ(next.rfind("SELECT  TOP 40 R_E_C_N_O_ FROM TESTER.T1", 0), 0u) << next;
    // The suffix is 14 characters long, its leading blank included.
    EXPECT_EQ(next.substr(next.size() - 14), " WITH (NOLOCK)") << next;
    ASSERT_TRUE(file_->SelectPriorPage(-1));
    const std::string prior = file_->GetSQL().c_str();
    EXPECT_EQ(prior.rfind("SELECT  TOP 40 R_E_C_N_O_ FROM TESTER.T1", 0), 0u) << prior;
    EXPECT_EQ(prior.substr(prior.size() - 14), " WITH (NOLOCK)") << prior;
}

TEST_F(OeIsamFile, CharactersOutsideALiteralAreConcatenatedCodes) {
    // Padding counts a code as one character: "ab\n" in the six-character CODE is two letters, one
    // code and three blanks. A quote also becomes a code here, whereas a filter doubles it.
    const struct {
        const char *field;
        std::string value;
        bool pad;
        std::string literal;
    } cases[] = {
        {"CODE", "ab", true, "'ab    '"},
        {"CODE", "ab\nc", false, "'ab' || CHR(10) || 'c'"},
        {"CODE", "it's", false, "'it' || CHR(39) || 's'"},
        {"CODE", "ab\n", true, "'ab' || CHR(10) || '   '"},
        {"CODE", "ab\n", false, "'ab' || CHR(10)"},
        // One code after another: the first ends with " || ", the next adds no concatenation of its own.
        {"CODE", "\r\n", false, " CHR(13) ||  CHR(10)"},
        {"D_E_L_E_T_", "\n", false, " CHR(10)"},
        {"CODE", "a\xe9", false, "'a' || CHR(233)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Literal(c.field, c.value, c.pad), c.literal) << c.value;
}

struct tFilterCase {
    const char *expression;
    std::string sql;
    bool translated;
};

TEST_F(OeIsamFile, FiltersInOpenEdgeSql) {
    const std::string blanks20(20, ' ');
    // Without a length, %SST runs to the end of the field: from position 3 of 6 that is 4
    // characters. An expression that can't be translated yields 1=1, which excludes no row, and
    // the false flag reports it.
    const std::vector<tFilterCase> cases = {
        {"NAME *CT 'ALPHA'", "LOCATE('ALPHA',NAME)>0", true},
        {"%SST(CODE 3 2) *EQ '10'", " SUBSTR(CODE,3,2) = '10'", true},
        {"%SST(CODE 3) *EQ '10'", " SUBSTR(CODE,3,4) = '10'", true},
        {"NAME *EQ \"O'NEIL\"", "NAME = 'O''NEIL'", true},
        {"EMPTY(NAME)", "NAME = '" + blanks20 + "'", true},
        {"EMPTY(VAL)", "ROUND(VAL,2) = 0.0 ", true},
        {"EMPTY(DAY)", "DAY IS NULL", true},
        {"EMPTY(OK)", "OK = 'F'", true},
        {"ROUND(VAL, 0) *EQ 1", "1=1", false},
    };
    for (const tFilterCase &c : cases) {
        bool translated = false;
        EXPECT_EQ(Filter(*file_, c.expression, translated), c.sql) << c.expression;
        EXPECT_EQ(translated, c.translated) << c.expression;
    }
    // A nullable column of an environment that accepts NULL content compares through coalesce.
    auto trim = tOeTestEnv::Connect("OETRIM");
    ASSERT_TRUE(trim);
    std::unique_ptr<tISAMFile> nullable(trim->CreateISAMFile(nullptr, Table("OETRIM").get(), 2));
    bool translated = false;
    // Coalesce turns NULL into 20 blanks, so such rows count as empty; a plain comparison with
    // NULL would never be true.
    EXPECT_EQ(Filter(*nullable, "EMPTY(NAME)", translated),
              "coalesce(NAME,'" + blanks20 + "') = '" + blanks20 + "'");
    EXPECT_TRUE(translated);
}

// Query files run what they get: a result's columns become the file's fields; a result without columns is
// refused with -19; a prepared text is only prepared.
TEST(OeQueryFile, ResultColumnsBecomeFields) {
    tOeTestEnv &env = tOeTestEnv::Get();
    tStandinScript rules;
    // This rule gives a row count but no columns, which is what leads to the refusal below.
    rules.On("UPDATE TESTER.Q SET A = 'y'").RowCount(1);
    rules.Contains("SELECT A, B, C FROM TESTER.Q")
        .Columns({"A:C:11", "B:N:15:2", "C:T"})
        .Row({"'x'", "1.5", "NULL"});
    env.Script(rules);
    auto conn = tOeTestEnv::Connect();
    ASSERT_TRUE(conn);
    std::unique_ptr<tQueryFile> file(conn->GetQueryFile(nullptr, 1, "SELECT A, B, C FROM TESTER.Q", nullptr));
    ASSERT_TRUE(file) << conn->GetLastErrorText();
    const tTableDefinition &def = *file->GetTableDef();
    ASSERT_EQ(def.GetFieldCount(), 3);
    EXPECT_EQ(def.GetField(0)->Type, 'C');
    EXPECT_EQ(def.GetField(1)->Type, 'N');

    const size_t mark = env.Log().Mark();
    EXPECT_EQ(conn->GetQueryFile(nullptr, 1, "UPDATE TESTER.Q SET A = 'y'", nullptr), nullptr);
    EXPECT_EQ(conn->GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn->GetLastErrorText()).find("Query does not return any supported column."),
              std::string::npos);
    // The refusal comes after execution: the UPDATE has already been sent, exactly once.
    EXPECT_EQ(StatementTexts(env.Log(), mark), std::vector<std::string>{"UPDATE TESTER.Q SET A = 'y'"});

    const size_t prepared = env.Log().Mark();
    std::unique_ptr<tQueryFile> later(conn->PrepareStmt(nullptr, 1, "SELECT A FROM TESTER.Q WHERE A = ?"));
    ASSERT_TRUE(later);
    // The whole list is compared, so an execution logged after the PREPARE would fail the test.
    EXPECT_EQ(StatementTexts(env.Log(), prepared),
              std::vector<std::string>{"PREPARE SELECT A FROM TESTER.Q WHERE A = ?"});
}

} // namespace
} // namespace vandrel::test
