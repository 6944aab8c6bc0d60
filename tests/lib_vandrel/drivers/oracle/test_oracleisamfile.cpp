#include "lib_vandrel/drivers/oracle/oracleisamfile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "tests/lib_vandrel/drivers/oracle/ocistandin.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

// Registered during static initialization because GoogleTest needs its environments before the
// tests run; GoogleTest then owns the object, so nothing here deletes it. The ENV_ sections are
// keyed by table name, the others by connection alias. BADHINT's value contains a comment end,
// which would close the hint early if its text were copied into the SQL.
test::tOCIStandinEnvironment *g_standin = static_cast<
    test::tOCIStandinEnvironment *>(::testing::AddGlobalTestEnvironment(new test::tOCIStandinEnvironment(
    "[ORACLE/ENV_USEHINT]\nNOHINT=0\nLIMITED=2\nBADHINT=1*/ x\n[ORACLE/ENV_INDEXHINT]\nNOHINT=0\nLIMITED=0\n"
    "[ORACLE/ODBC]\nOracleODBC=1\n[ORACLE/ENFORCE]\nEnforceHint=1\n[ORACLE/UNIFIED]\nDBUnified=1\n[TIBERO/"
    "TBNOHINT]\nUseHint=0\nIndexHint=0\n")));

// The file's SQL text and state, open to the test.
class tProbe : public tOracleISAMFile {
public:
    using tOracleISAMFile::tOracleISAMFile;
    // The text starts as a bare SELECT, so getting "SELECT" back means that no hint was added.
    std::string Prefix(bool ascending, int order, int pageSize) {
        m_sql = "SELECT";
        m_order = order;
        m_pageSize = pageSize;
        AddSelectPrefix(true, ascending);
        return m_sql.c_str();
    }
    std::string Limited(int pageSize) {
        m_sql = "SELECT R_E_C_N_O_ FROM T ORDER BY R_E_C_N_O_";
        m_pageSize = pageSize;
        AddLimit();
        return m_sql.c_str();
    }
    // The 5 must not show up in the returned text, since the number is bound and only its marker
    // is written.
    std::string Recno() {
        m_sql = "SELECT * FROM T WHERE R_E_C_N_O_";
        AddRecnoEquals(5);
        return m_sql.c_str();
    }
    // Clearing m_whereWritten lets each call write its own WHERE, even on a probe used before.
    // Bounds start at key position parts, and a nonzero written makes the first one open with AND.
    std::string KeyWhere(int parts, int written, bool backward) {
        m_sql = "SELECT R_E_C_N_O_ FROM T";
        m_whereWritten = false;
        AddKeyWhereHook(parts, m_definition->GetIndex(0), written, backward);
        return m_sql.c_str();
    }
    // Needs no starting text: SelectEndPage begins m_sql afresh, so one probe can be asked for
    // both ends in turn. The page size stays the file's own.
    std::string EndPage(bool backward, int order) {
        m_order = order;
        SelectEndPage(backward);
        return m_sql.c_str();
    }
    // The text goes where CODE lies in a zeroed record image, and the zeros after it end the
    // value. Keep it within CODE's 6 bytes, or it runs into the next field.
    std::string Value(const std::string &text) {
        std::vector<char> image(64, 0);
        std::memcpy(image.data() + m_definition->GetField(0)->BufferOffset, text.data(), text.size());
        tString out;
        GetFieldData(0, out, image.data(), false, true, true);
        return out.c_str();
    }
};

// T1 (CODE, VAL, STAMP, R_E_C_N_O_) and T2 (CODE, R_E_C_N_O_); with datesFirst T1 is (STAMP, R_E_C_N_O_).
std::unique_ptr<tTableDefinition> Definition(const char *name, bool datesFirst = false) {
    auto def = std::make_unique<tTableDefinition>(name, "ENV");
    // The order of these calls fixes the positions the index keys use: CODE 0, VAL 1, STAMP 2,
    // D_E_L_E_T_ 3, R_E_C_N_O_ 4. A field inserted in between shifts the keys below.
    def->AddField("CODE", 'C', 6, 0, true, true);
    def->AddField("VAL", 'N', 12, 2, true, true);
    def->AddField("STAMP", 'J', 8, 0, true, true);
    def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    auto index = std::make_unique<tIndexDefinition>((std::string(name) + "1").c_str(), false);
    for (int16_t k : datesFirst ? std::vector<int16_t>{2, 4} : std::vector<int16_t>{0, 1, 2, 4})
        index->AddKey(k);
    def->AddIndex(index.release());
    // Shares only its first key with the usual first index, which is what the range test relies
    // on. With datesFirst the two indexes differ from position 0.
    auto other = std::make_unique<tIndexDefinition>((std::string(name) + "2").c_str(), false);
    for (int16_t k : {0, 4})
        other->AddKey(k);
    def->AddIndex(other.release());
    return def;
}

class OracleISAMFileTest : public ::testing::Test {
protected:
    std::unique_ptr<tProbe> File(const char *table, const char *alias = "ENV", bool datesFirst = false,
                                 const char *dbms = "ORACLE") {
        conn_ = std::make_unique<tOracleConnection>(dbms, alias, "scott", "tiger");
        conn_->SetUp();
        return std::make_unique<tProbe>(conn_.get(), Definition(table, datesFirst), &buffer_, 1);
    }
    // The probe receives this connection as a raw pointer. Being a fixture member, it outlives the
    // test body, but the next File() call replaces it.
    std::unique_ptr<tOracleConnection> conn_;
    tCommBuffer buffer_;
};

TEST_F(OracleISAMFileTest, PageSelectHintsByConnectionAndTable) {
    struct Case {
        const char *table;
        bool ascending;
        int order;
        const char *expected;
    } cases[] = {
        {"T", true, 1, "SELECT /*+ FIRST_ROWS(50) INDEX_ASC(T T1) */ "},
        {"T", false, 1, "SELECT /*+ FIRST_ROWS(50) INDEX_DESC(T T1) */ "},
        {"T", true, 0, "SELECT /*+ FIRST_ROWS(50) */ "}, // record-number order: no index hint
        {"NOHINT", true, 1, "SELECT"},                   // UseHint 0 and IndexHint off: no comment at all
        {"LIMITED", true, 1, "SELECT"},                  // UseHint 2, IndexHint off
        {"audit_trail", true, 1, "SELECT"},              // never a hint
        {"BADHINT", true, 1,
         "SELECT /*+ FIRST_ROWS(50) INDEX_ASC(BADHINT BADHINT1) */ "}, // no number: the connection's
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        std::unique_ptr<tProbe> file = File(c.table);
        // A page of 40 gives FIRST_ROWS(50), ten rows more than the page.
        EXPECT_EQ(file->Prefix(c.ascending, c.order, 40), c.expected);
    }
}

// The hint settings come from the connection's own DBMS chain: a Tibero environment reads [TIBERO/...].
TEST_F(OracleISAMFileTest, HintSettingsComeFromTheConnectionsOwnChain) {
    EXPECT_EQ(File("T", "TBNOHINT", false, "TIBERO")->Prefix(true, 1, 40), "SELECT");
    // The same alias under ORACLE finds no section of its own, so the hints stay on.
    EXPECT_EQ(File("T", "TBNOHINT")->Prefix(true, 1, 40), "SELECT /*+ FIRST_ROWS(50) INDEX_ASC(T T1) */ ");
}

// The first and last pages number the rows of the order with row_number(), hinted to the current index (the
// record-number key in record-number order), and leave out records numbered 0 or below both ways; a filter
// drops the index hint; EnforceHint keeps the layer's page select.
TEST_F(OracleISAMFileTest, TheEndPagesNumberTheRowsOfTheOrder) {
    std::unique_ptr<tProbe> file = File("T");
    const std::string top = file->EndPage(false, 1);
    const std::string n = std::to_string(file->GetPageSize() + 10);
    EXPECT_EQ(top, "SELECT R_E_C_N_O_ FROM ( select  /*+ FIRST_ROWS(" + n +
                       ") INDEX_ASC(T T1) */ R_E_C_N_O_, row_number() over (  ORDER BY CODE,VAL,STAMP NULLS FIRST "
                       ",R_E_C_N_O_ ) rn from T WHERE R_E_C_N_O_ > 0  ) where rn between 1 and " +
                       n + " order by rn");
    // Backwards the order is reversed, so rn 1 is the highest record number and the same "between
    // 1 and n" filter takes the table's end.
    EXPECT_EQ(file->EndPage(true, 0),
              "SELECT R_E_C_N_O_ FROM ( SELECT  /*+ FIRST_ROWS(" + n +
                  ") INDEX_DESC(T T_PK ) */ R_E_C_N_O_, row_number() over (  ORDER BY R_E_C_N_O_ DESC ) rn from T "
                  "WHERE R_E_C_N_O_ > 0  ) where rn between 1 and " +
                  n + " order by rn");
    // In the unified mode the numbering sorts as every other page select does, NULLS FIRST behind its order.
    std::unique_ptr<tProbe> unified = File("T", "UNIFIED");
    // The first NULLS FIRST belongs to STAMP and appears in the other mode too; the one after
    // R_E_C_N_O_ is what the unified mode adds.
    EXPECT_NE(unified->EndPage(false, 1).find(
                  "ORDER BY CODE,VAL,STAMP NULLS FIRST ,R_E_C_N_O_ NULLS FIRST ) rn from T "),
              std::string::npos)
        << unified->EndPage(false, 1);
    EXPECT_NE(unified->EndPage(true, 0).find("ORDER BY R_E_C_N_O_ DESC NULLS FIRST ) rn from T "),
              std::string::npos)
        << unified->EndPage(true, 0);
    std::unique_ptr<tProbe> enforced = File("T", "ENFORCE");
    EXPECT_EQ(enforced->EndPage(false, 0).find("row_number()"), std::string::npos);
    EXPECT_EQ(enforced->EndPage(true, 1).find("row_number()"), std::string::npos);
}

TEST_F(OracleISAMFileTest, TheRownumWrapLimitsOnePageOnlyWithUseHint2) {
    // Oracle assigns rownum before it sorts a query block, so the ordered select has to sit inside
    // the one that limits it. A limit of 40 becomes rownum < 41.
    EXPECT_EQ(File("LIMITED")->Limited(40),
              "SELECT * FROM ( SELECT R_E_C_N_O_ FROM T ORDER BY R_E_C_N_O_ ) WHERE rownum < 41");
    EXPECT_EQ(File("T")->Limited(40), "SELECT R_E_C_N_O_ FROM T ORDER BY R_E_C_N_O_");
}

TEST_F(OracleISAMFileTest, RecordNumbersAreBoundAsTheModeMarks) {
    EXPECT_EQ(File("T")->Recno(), "SELECT * FROM T WHERE R_E_C_N_O_ = :1");
    EXPECT_EQ(File("T", "ODBC")->Recno(), "SELECT * FROM T WHERE R_E_C_N_O_ = ?");
}

TEST_F(OracleISAMFileTest, RangeConditionsReachTheKeyWhereTheOtherIndexesDiffer) {
    std::unique_ptr<tProbe> file = File("T");
    // T2 agrees with T1 on CODE only: conditions up to position 1; STAMP ('J') is never bounded.
    EXPECT_EQ(file->KeyWhere(0, 0, false),
              "SELECT R_E_C_N_O_ FROM T WHERE  CODE > chr(0) AND VAL > -999999999999999");
    // Starting at position 1 leaves CODE out, and going backwards turns the bound into an upper
    // one. The bare "WHERE  AND" arises because the hook runs alone, without the conditions that
    // would precede it.
    EXPECT_EQ(file->KeyWhere(1, 2, true), "SELECT R_E_C_N_O_ FROM T WHERE  AND VAL < 999999999999999");
    // An order whose keys up to there are dates only: no condition, so no WHERE (ORA-00936 otherwise).
    std::unique_ptr<tProbe> dates = File("T", "ENV", true);
    // Here the indexes already differ at position 0, where the only key to bound is STAMP.
    EXPECT_EQ(dates->KeyWhere(0, 0, false), "SELECT R_E_C_N_O_ FROM T");
    EXPECT_EQ(dates->KeyWhere(0, 0, true), "SELECT R_E_C_N_O_ FROM T");
}

TEST_F(OracleISAMFileTest, QuotesAndControlBytesBecomeChrJoins) {
    std::unique_ptr<tProbe> file = File("T");
    EXPECT_EQ(file->Value("AB"), "'AB'");
    // The quote ends the literal, is joined as CHR(39), and a new literal opens for the rest.
    EXPECT_EQ(file->Value("a'b"), "'a' || CHR(39) || 'b'");
    // With no ordinary characters around them, the CHR calls stand alone and no empty literal is
    // written.
    EXPECT_EQ(file->Value("'\n"), " CHR(39) ||  CHR(10)");
    EXPECT_EQ(file->Value("'\nab"), " CHR(39) ||  CHR(10) || 'ab'");
    EXPECT_EQ(file->Value("x\x01"), "'x' || CHR(1)");
}

TEST_F(OracleISAMFileTest, RowLocksWaitTheLockTimeout) {
    std::unique_ptr<tProbe> file = File("T");
    tString sql;
    ASSERT_TRUE(file->GetDBLockQuery(sql, 42));
    EXPECT_STREQ(sql.c_str(), "SELECT R_E_C_N_O_ FROM T WHERE R_E_C_N_O_ = 42 FOR UPDATE");
    // Changed on the connection after the file was built: the lock query reads the timeout at each
    // call, so the same file now adds WAIT 5.
    conn_->EditSettings().LockTimeout = 5;
    ASSERT_TRUE(file->GetDBLockQuery(sql, 42));
    EXPECT_STREQ(sql.c_str(), "SELECT R_E_C_N_O_ FROM T WHERE R_E_C_N_O_ = 42 FOR UPDATE WAIT 5");
}

} // namespace
} // namespace vandrel
