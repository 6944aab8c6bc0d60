// The SQL texts an ISAM file assembles, in the base dialect (a connection that runs nothing) and in
// PostgreSQL's (a connection that is never connected).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgisamfile.h"
#include "lib_vandrel/isam/isamfile.h"
#include "tests/lib_vandrel/dbconn/sql_recorder.h"

namespace vandrel {
namespace {

// T1: CODE C(6), NAME C(30), PRICE N(8,2), DAY D, FLAG L, WHEN J, D_E_L_E_T_, R_E_C_N_O_; index T1I on
// CODE, NAME (R_E_C_N_O_ last).
std::unique_ptr<tTableDefinition> T1(bool deleted = true, bool largeRecno = false) {
    auto def = std::make_unique<tTableDefinition>("T1", "ENV1");
    def->AddField("CODE", 'C', 6, 0, true, true);
    def->AddField("NAME", 'C', 30, 0, true, true);
    def->AddField("PRICE", 'N', 8, 2, true, true);
    def->AddField("DAY", 'D', 8, 0, true, true);
    def->AddField("FLAG", 'L', 1, 0, true, true);
    def->AddField("WHEN", 'J', 8, 0, true, true);
    if (deleted)
        def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    def->SetLargeRecno(largeRecno);
    auto index = std::make_unique<tIndexDefinition>("T1I", false);
    index->AddKey(0);
    index->AddKey(1);
    index->AddKey(def->GetRecnoPos());
    def->AddIndex(std::move(index));
    def->GetField(0)->DBTypeName = "bpchar";
    def->GetField(1)->DBTypeName = "bpchar";
    return def;
}

// Opens the protected parts the texts are built from.
template <class Base> class tExposed : public Base {
public:
    using Base::Base;
    char *Current() { return this->m_current.data(); }
    // The cache's current record becomes recno.
    void At(int64_t recno) {
        tCache &cache = this->GetCache();
        cache.Reset(false);
        cache.SetSlot(0, recno);
        cache.SetCursor(0);
    }
    void Put(const char *field, const char *text) {
        const tField *f = this->GetTableDef()->FindField(field);
        std::memcpy(this->m_current.data() + f->BufferOffset, text, std::strlen(text));
    }
    void PutNumber(const char *field, double value) {
        const tField *f = this->GetTableDef()->FindField(field);
        std::memcpy(this->m_current.data() + f->BufferOffset, &value, sizeof value);
    }
    std::string Literal(const char *field, bool pad, bool quote = true, bool escape = true) {
        tString out;
        if (!this->GetFieldData(this->GetTableDef()->GetFieldNo(field), out, this->m_current.data(), pad,
                                quote, escape))
            return "<refused>";
        return out.c_str();
    }
    std::string Sql() const { return this->GetSQL().c_str(); }
    // Puts the file in an order without SetOrder's checks, as a reload of its definition may.
    void ForceOrder(int32_t order) { this->m_order = order; }
    std::vector<int16_t> Keys() const { return this->PageKeys(*this->GetCurrentIndex()); }
};
using tBaseFile = tExposed<tISAMFile>;
using tPgFile = tExposed<tPostgresISAMFile>;

class SelectBuild : public ::testing::Test {
protected:
    test::tSQLRecorderConnection conn{"ODBC", "ENV1"};
    tPostgresConnection pg{"POSTGRES", "ENV1", "", ""};
    std::unique_ptr<tBaseFile> file = std::make_unique<tBaseFile>(&conn, T1(), nullptr, 1);
    std::unique_ptr<tPgFile> pgFile = std::make_unique<tPgFile>(&pg, T1(), nullptr, 1);
};

TEST_F(SelectBuild, PageSelectsInRecordNumberOrder) {
    file->SetDeleted(true);
    file->GetCache().Reset(false);
    ASSERT_TRUE(file->SelectNextPage(-1));
    EXPECT_EQ(file->Sql(),
              "SELECT R_E_C_N_O_ FROM T1 WHERE R_E_C_N_O_  > 0 AND D_E_L_E_T_ = ' ' ORDER BY R_E_C_N_O_");
    ASSERT_TRUE(file->SelectPriorPage(-1));
    EXPECT_EQ(file->Sql(), "SELECT R_E_C_N_O_ FROM T1 WHERE D_E_L_E_T_ = ' ' ORDER BY R_E_C_N_O_ DESC");
    file->At(57);
    ASSERT_TRUE(file->SelectNextPage(1));
    EXPECT_EQ(file->Sql(),
              "SELECT R_E_C_N_O_ FROM T1 WHERE R_E_C_N_O_  > 57 AND D_E_L_E_T_ = ' ' ORDER BY R_E_C_N_O_");
    ASSERT_TRUE(file->SelectPriorPage(1));
    EXPECT_EQ(
        file->Sql(),
        "SELECT R_E_C_N_O_ FROM T1 WHERE R_E_C_N_O_  < 57 AND D_E_L_E_T_ = ' ' ORDER BY R_E_C_N_O_ DESC");

    // Backward without a current record compares with the largest record number of the table's kind.
    file->GetCache().Reset(false);
    ASSERT_TRUE(file->SelectPriorPage(1));
    EXPECT_NE(file->Sql().find("R_E_C_N_O_  < 4294967295"), std::string::npos) << file->Sql();
    tBaseFile large(&conn, T1(true, true), nullptr, 1);
    large.GetCache().Reset(false);
    ASSERT_TRUE(large.SelectPriorPage(1));
    EXPECT_NE(large.Sql().find("R_E_C_N_O_  < 9223372036854775807"), std::string::npos) << large.Sql();

    // Without D_E_L_E_T_ there is no deleted-row condition, SET DELETED or not.
    tBaseFile bare(&conn, T1(false), nullptr, 1);
    bare.SetDeleted(true);
    bare.At(57);
    ASSERT_TRUE(bare.SelectNextPage(1));
    EXPECT_EQ(bare.Sql(), "SELECT R_E_C_N_O_ FROM T1 WHERE R_E_C_N_O_  > 57 ORDER BY R_E_C_N_O_");
}

TEST_F(SelectBuild, PageSelectsOnAnIndexNarrowByKeyDepth) {
    file->SetDeleted(true);
    ASSERT_EQ(file->SetOrder(1), 0);
    file->At(57);
    file->Put("CODE", "000123");
    file->Put("NAME", "ACME");
    ASSERT_TRUE(file->SelectNextPage(3));
    EXPECT_EQ(file->Sql(), "SELECT R_E_C_N_O_ FROM T1 WHERE  CODE = '000123' AND NAME = 'ACME" +
                               std::string(26, ' ') +
                               "' AND R_E_C_N_O_  > 57 AND D_E_L_E_T_ = ' ' ORDER BY CODE,NAME,R_E_C_N_O_");
    ASSERT_TRUE(file->SelectNextPage(2));
    EXPECT_EQ(file->Sql(), "SELECT R_E_C_N_O_ FROM T1 WHERE  CODE = '000123' AND NAME  > 'ACME" +
                               std::string(26, ' ') + "' AND D_E_L_E_T_ = ' ' ORDER BY CODE,NAME,R_E_C_N_O_");
    ASSERT_TRUE(file->SelectPriorPage(2));
    EXPECT_EQ(file->Sql(),
              "SELECT R_E_C_N_O_ FROM T1 WHERE  CODE = '000123' AND NAME  < 'ACME' AND D_E_L_E_T_ = ' ' "
              "ORDER BY CODE DESC ,NAME DESC ,R_E_C_N_O_ DESC ");
    ASSERT_TRUE(file->SelectNextPage(1));
    EXPECT_EQ(file->Sql(), "SELECT R_E_C_N_O_ FROM T1 WHERE  CODE  > '000123' AND D_E_L_E_T_ = ' ' ORDER BY "
                           "CODE,NAME,R_E_C_N_O_");
    // Depth 0: no key condition; the deleted-row condition opens the WHERE itself.
    ASSERT_TRUE(file->SelectNextPage(0));
    EXPECT_EQ(file->Sql(), "SELECT R_E_C_N_O_ FROM T1 WHERE D_E_L_E_T_ = ' ' ORDER BY CODE,NAME,R_E_C_N_O_");

    // ">=" leaves out an empty character key part, and when that was the only part, writes no WHERE.
    file->SetDeleted(false);
    file->Put("NAME", std::string(30, '\0').c_str());
    std::memset(file->Current() + file->GetTableDef()->FindField("NAME")->BufferOffset, 0, 30);
    file->BuildSelect(true, true);
    ASSERT_TRUE(file->BuildKeyWhere(file->Current(), 2, " >= ", false, nullptr));
    EXPECT_EQ(file->Sql(), "SELECT R_E_C_N_O_ FROM T1 WHERE  CODE = '000123'");
    std::memset(file->Current(), 0, 6);
    file->BuildSelect(true, true);
    ASSERT_TRUE(file->BuildKeyWhere(file->Current(), 1, " >= ", false, nullptr));
    EXPECT_EQ(file->Sql(), "SELECT R_E_C_N_O_ FROM T1");
}

TEST_F(SelectBuild, PostgresPageSelectsCastCharacterKeysAndEndWithALimit) {
    pgFile->SetDeleted(true);
    ASSERT_EQ(pgFile->SetOrder(1), 0);
    pgFile->At(57);
    pgFile->Put("CODE", "000123");
    pgFile->Put("NAME", "ACME");
    ASSERT_TRUE(pgFile->SelectNextPage(3));
    EXPECT_EQ(pgFile->Sql(), "SELECT R_E_C_N_O_ FROM T1 WHERE  CODE = CAST(('000123') AS CHAR(6)) AND NAME = "
                             "CAST(('ACME') AS CHAR(30)) AND R_E_C_N_O_  > 57 AND D_E_L_E_T_ = ' ' ORDER BY "
                             "CODE,NAME,R_E_C_N_O_ LIMIT 40");
    // Numbers are wrapped, never cast.
    tPgFile priced(&pg, T1(), nullptr, 1);
    auto index = std::make_unique<tIndexDefinition>("T1P", false);
    index->AddKey(2);
    index->AddKey(priced.GetTableDef()->GetRecnoPos());
    priced.GetTableDef()->AddIndex(std::move(index));
    ASSERT_EQ(priced.SetOrder(2), 0);
    priced.At(9);
    priced.PutNumber("PRICE", 12.5);
    ASSERT_TRUE(priced.SelectPriorPage(1));
    EXPECT_EQ(priced.Sql(),
              "SELECT R_E_C_N_O_ FROM T1 WHERE  PRICE  < (12.50) ORDER BY PRICE DESC ,R_E_C_N_O_ "
              "DESC  LIMIT 40");
}

// Indexes with a key the record image does not hold (control columns the definition leaves out, a column of a
// type the driver does not read, a memo) are answered as orders that do not exist, and no index over such a
// field is made; the good ones order as before. An order chosen before the definition changed under it pages
// and seeks by its keys up to the first one outside the image: nothing is read or written past the image.
TEST_F(SelectBuild, IndexesWithKeysOutsideTheImageAreNoOrders) {
    auto def = T1(); // 0 CODE, 1 NAME, ..., 6 D_E_L_E_T_, 7 R_E_C_N_O_; order 1 on CODE, NAME
    def->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true); // 8
    def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);    // 9
    def->AddField("GEOM", 'X', 0, 0, false, true);          // 10
    def->AddField("NOTES", 'M', 10, 0, true, true);         // 11
    const std::vector<std::pair<const char *, std::vector<int16_t>>> indexes = {
        {"T1S", {9}}, {"T1D", {1, 8, 7}}, {"T1G", {0, 10}}, {"T1M", {11, 7}}, {"T1K", {6, 1, 7}}};
    for (const auto &[name, keys] : indexes) {
        auto index = std::make_unique<tIndexDefinition>(name, false);
        for (int16_t key : keys)
            index->AddKey(key);
        def->AddIndex(std::move(index));
    }
    tBaseFile f(&conn, std::move(def), nullptr, 1);
    for (int16_t order : {2, 3, 4, 5})
        EXPECT_EQ(f.SetOrder(order), -14) << order;
    EXPECT_EQ(f.GetOrder(), 0) << "a refused order leaves the one there was";
    ASSERT_EQ(f.SetOrder(6), 0) << "the deletion mark is left out of the keys, as before";
    EXPECT_EQ(f.Keys(), (std::vector<int16_t>{1, 7}));
    ASSERT_EQ(f.SetOrder(1), 0);
    f.At(57);
    f.Put("CODE", "000123");
    f.Put("NAME", "ACME");
    ASSERT_TRUE(f.SelectNextPage(3));
    EXPECT_EQ(f.Sql(), "SELECT R_E_C_N_O_ FROM T1 WHERE  CODE = '000123' AND NAME = 'ACME" + std::string(26, ' ') +
                           "' AND R_E_C_N_O_  > 57 ORDER BY CODE,NAME,R_E_C_N_O_");

    f.ForceOrder(3);
    EXPECT_EQ(f.Keys(), (std::vector<int16_t>{1, 7}));
    ASSERT_TRUE(f.SelectNextPage(2));
    EXPECT_EQ(f.Sql(), "SELECT R_E_C_N_O_ FROM T1 WHERE  NAME = 'ACME" + std::string(26, ' ') +
                           "' AND R_E_C_N_O_  > 57 ORDER BY NAME,R_E_C_N_O_");
    // The key text fills NAME only (the connection finds nothing, after the seek's text is built).
    EXPECT_NE(f.KeyToRecord("ACME", 4, true), 0);
    EXPECT_NE(f.Sql().find(" ORDER BY NAME,R_E_C_N_O_"), std::string::npos) << f.Sql();
    EXPECT_EQ(f.Sql().find("R_E_C_D_E_L_"), std::string::npos) << f.Sql();
    f.ForceOrder(2);
    EXPECT_EQ(f.Keys(), std::vector<int16_t>{7});
    EXPECT_EQ(f.KeyToRecord("20240101", 8, true), -25) << "no key field to seek by";
    f.ForceOrder(4);
    EXPECT_EQ(f.Keys(), (std::vector<int16_t>{0, 7}));

    // An ORDER BY of a filter stops at such a field, as at an unknown one.
    ASSERT_EQ(f.SetOrder(0), 0);
    f.SetOrderBy("NAME, R_E_C_D_E_L_", nullptr);
    EXPECT_EQ(f.Keys(), (std::vector<int16_t>{1, 7}));
    f.SetOrderBy("S_T_A_M_P_", nullptr);
    EXPECT_EQ(f.Keys(), std::vector<int16_t>{7});

    for (const char *expression : {"S_T_A_M_P_", "NAME+R_E_C_D_E_L_", "NOTES", "CODE+GEOM"})
        EXPECT_FALSE(f.CreateIndex("T1X", expression, nullptr)) << expression;
    EXPECT_TRUE(conn.Matching("CREATE INDEX").empty());
    EXPECT_EQ(f.GetTableDef()->GetIndexCount(), 6);
}

struct tLiteralCase {
    const char *field;
    const char *value; // the image bytes (NUL-padded to the field)
    double number;     // for N fields
    bool pad;
    const char *base; // base dialect
    const char *pg;   // PostgreSQL
};

TEST_F(SelectBuild, FieldLiterals) {
    const tLiteralCase cases[] = {
        {"CODE", "AB", 0, true, "'AB    '", "'AB    '"},
        {"CODE", "AB", 0, false, "'AB'", "'AB'"},
        {"CODE", "O'BRI", 0, false, "'O''BRI'", "'O' || CHR(39) || 'BRI'"},
        {"CODE", "'", 0, false, "''''", " CHR(39)"},
        {"CODE", "'", 0, true, "'''     '", " CHR(39) || '     '"},
        {"CODE", "a''b", 0, false, "'a''''b'", "'a' || CHR(39) ||  CHR(39) || 'b'"},
        {"CODE", "ab\\", 0, false, "'ab\\'", "'ab' || CHR(92)"},
        {"CODE", "a\tb\xc8", 0, false, "'a\tb\xc8'", "'a\tb\xc8'"},
        {"DAY", "20240229", 0, true, "'20240229'", "'20240229'"},
        {"DAY", "", 0, true, "'        '", "'        '"},
        {"DAY", "2024'--", 0, true, "<refused>", "<refused>"},
        {"WHEN", "", 0, true, "NULL", "NULL"},
        {"WHEN", "20240101", 0, true, "'20240101'", "'20240101'"},
        {"FLAG", "", 0, true, "'F'", "'F'"},
        {"FLAG", "T", 0, true, "'T'", "'T'"},
        {"FLAG", "'", 0, true, "<refused>", "<refused>"},
        {"PRICE", nullptr, 1.5, true, "1.50", "1.50"},
        {"PRICE", nullptr, -1.5, true, "-1.50", "-1.50"},
        {"PRICE", nullptr, 2.125, true, "2.13", "2.13"},
        {"PRICE", nullptr, 12345.5, true, "12345.50", "12345.50"},
        {"PRICE", nullptr, 123456.5, true, "<refused>", "<refused>"}, // 9 characters in a field of 8
        {"PRICE", nullptr, 1.0 / 0.0, true, "<refused>", "<refused>"},
        // Finite, but past the largest double once scaled by its decimals to be rounded.
        {"PRICE", nullptr, -1e307, true, "<refused>", "<refused>"},
        {"PRICE", nullptr, 1e307, true, "<refused>", "<refused>"},
    };
    for (const tLiteralCase &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + (c.value ? c.value : "number"));
        std::memset(file->Current(), 0, static_cast<size_t>(file->GetRecordLength()));
        std::memset(pgFile->Current(), 0, static_cast<size_t>(pgFile->GetRecordLength()));
        if (c.value) {
            file->Put(c.field, c.value);
            pgFile->Put(c.field, c.value);
        } else {
            file->PutNumber(c.field, c.number);
            pgFile->PutNumber(c.field, c.number);
        }
        EXPECT_EQ(file->Literal(c.field, c.pad), c.base);
        EXPECT_EQ(pgFile->Literal(c.field, c.pad), c.pg);
    }
}

TEST_F(SelectBuild, InsertValuesText) {
    auto def = std::make_unique<tTableDefinition>("T1", "ENV1");
    def->AddField("CODE", 'C', 6, 0, true, true);
    def->AddField("PRICE", 'N', 8, 2, true, true);
    def->AddField("NOTES", 'M', 10, 0, true, true);
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tBaseFile insert(&conn, std::move(def), nullptr, 1);
    char *image = insert.GetIncomingImage();
    std::memcpy(image, "000123", 6);
    double price = 12.5;
    std::memcpy(image + 6, &price, sizeof price);
    tString out;
    ASSERT_TRUE(insert.BuildInsertValues(out, 42, false));
    EXPECT_STREQ(out.c_str(), "INSERT INTO T1(CODE,PRICE,R_E_C_N_O_) VALUES ('000123',12.50,42)");
    std::memset(image, 0, 14);
    ASSERT_TRUE(insert.BuildInsertValues(out, 43, true));
    EXPECT_STREQ(out.c_str(),
                 "INSERT INTO T1(CODE,PRICE,R_E_C_N_O_) VALUES ('000123',12.50,42),('      ',DEFAULT,43)");
}

TEST(RoundDecimals, HalfAwayFromZero) {
    struct {
        double x;
        int n;
        double expected;
    } cases[] = {{2.125, 2, 2.13},        {-2.125, 2, -2.13},       {2.5, 0, 3},
                 {0.4999999999999, 0, 0}, {0.49999999999999, 0, 1}, {1.005, 2, 1.0}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(tISAMFile::RoundDecimals(c.x, c.n), c.expected) << c.x << " " << c.n;
}

} // namespace
} // namespace vandrel
