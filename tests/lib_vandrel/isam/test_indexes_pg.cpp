// labels: pg
#include <cstring>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

// Each test makes its own table in PostgreSQL, opens it as an ISAM file and compares two views of
// an index: what the file's table definition says and what pg_indexes holds. Walks through an
// order are checked against a select with the matching order by.
class IndexesPg : public IsamPgTest {
protected:
    // BRANCH, CODE, ORDDATE, NAME: CODE runs against the record numbers, BRANCH repeats every 3 rows.
    std::string MakeOrders(const char *base, int rows) {
        std::string t = Name(base);
        tTableDefinition def(t.c_str(), db_->GetAlias());
        def.AddField("BRANCH", 'C', 2, 0, true, true);
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("ORDDATE", 'D', 8, 0, true, true);
        def.AddField("NAME", 'C', 10, 0, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        // The expressions fill the fields in front of R_E_C_N_O_, with g as the record number.
        // Record 4 gets BRANCH '01' (4 % 3 = 1), CODE '000996' (1000 - 4) and NAME 'N4'.
        MakeTable(t, def, rows,
                  "lpad((g % 3)::text, 2, '0'), lpad((1000 - g)::text, 6, '0'), '20240101', 'N' || g, ' '");
        return t;
    }
    static std::string Upper(std::string s) {
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        for (char &c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    std::string IndexDef(const std::string &table, const std::string &index) {
        // PostgreSQL folds unquoted names to lower case in its catalog, so both names are lowered
        // before they are compared.
        return Value("select indexdef from pg_indexes where tablename = lower('" + table +
                     "') and indexname = lower('" + index + "')");
    }
};

TEST_F(IndexesPg, CreateIndexBuildsTheDbmsIndexAndANewOrder) {
    std::string t = MakeOrders("idxmk", 20);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    const std::string index = Upper(t) + "I";
    // The key expression mixes a plain name, an alias-qualified field inside DTOS and a lower-case
    // name; all three must come out as plain columns, in the order written.
    ASSERT_TRUE(file->CreateIndex(index.c_str(), "BRANCH+DTOS(T1->ORDDATE)+code", nullptr))
        << db_->GetLastErrorText();
    EXPECT_STREQ(file->GetSQL().c_str(),
                 ("CREATE INDEX " + index + " ON " + Upper(t) + "(BRANCH,ORDDATE,CODE,R_E_C_N_O_,D_E_L_E_T_)").c_str());
    EXPECT_NE(IndexDef(t, index).find("(branch, orddate, code, r_e_c_n_o_, d_e_l_e_t_)"), std::string::npos)
        << IndexDef(t, index);

    // The new order is the last one; the key ends with the record number, D_E_L_E_T_ is only in the DBMS.
    const tTableDefinition &def = *file->GetTableDef();
    // Orders count from 1 and indexes from 0, so the index count is also the number of the last
    // order.
    const int16_t order = static_cast<int16_t>(def.GetIndexCount());
    const tIndexDefinition &made = *def.GetIndex(order - 1);
    // Keys hold field positions: BRANCH is 0, ORDDATE 2 and CODE 1.
    EXPECT_EQ(made.Keys, (std::vector<int16_t>{0, 2, 1, def.GetRecnoPos()}));
    ASSERT_EQ(file->SetOrder(order), 0);
    // CODE falls as the record number rises, so the walk starts 18, 15, 12 within branch 00. A
    // walk in plain record order would not match.
    EXPECT_EQ(Walk(*file, 1),
              Recnos("select r_e_c_n_o_ from " + t + " order by branch, orddate, code, r_e_c_n_o_"));
    // Both refusals, one past the last order and below 0, must leave the selected order as it was.
    EXPECT_EQ(file->SetOrder(static_cast<int16_t>(order + 1)), -14);
    EXPECT_EQ(file->SetOrder(-1), -14);
    EXPECT_EQ(file->GetOrder(), order);

    // Files opened later find the index in the cached definition.
    tISAMFile *later = OpenFile(t);
    ASSERT_TRUE(later);
    ASSERT_EQ(later->GetTableDef()->GetIndexCount(), order);
    tCommBuffer reply;
    later->SendIndexList(reply);
    // The text is read from the fifth byte of the message on, up to its first zero byte.
    const std::string names(reply.GetMessage() + 4);
    EXPECT_NE(names.find(index), std::string::npos) << names;
}

TEST_F(IndexesPg, CreateIndexRefusesUnknownFieldsAndNamesThatAreNoNames) {
    std::string t = MakeOrders("idxbad", 3);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    // The counts on both sides, cached definition and DBMS, are taken first so that the end of the
    // test can show that no refused call changed either.
    const int32_t before = file->GetTableDef()->GetIndexCount();
    const std::string dbmsIndexes = "select count(*) from pg_indexes where tablename = lower('" + t + "')";
    const std::string indexesBefore = Value(dbmsIndexes);
    EXPECT_FALSE(file->CreateIndex((Upper(t) + "X").c_str(), "BRANCH+NOSUCH", nullptr));
    EXPECT_NE(std::string(db_->GetLastErrorText()).find("Field [NOSUCH] not found."), std::string::npos)
        << db_->GetLastErrorText();
    // The key is valid here, so the refusal is due to the name alone.
    EXPECT_FALSE(file->CreateIndex("X1; DROP TABLE Y", "BRANCH", nullptr));
    // Name and key would both do here; what differs is the connection given as the third argument.
    EXPECT_FALSE(file->CreateIndex((Upper(t) + "X").c_str(), "CODE", Connection("PGRO")));
    EXPECT_EQ(file->GetTableDef()->GetIndexCount(), before);
    EXPECT_EQ(Value(dbmsIndexes), indexesBefore);
}

TEST_F(IndexesPg, UnifiedEnvironmentsIndexWithoutTheDeletionMark) {
    std::string t = MakeOrders("idxuni", 3);
    tPostgresConnection *unified = Connection("PGUNI");
    ASSERT_TRUE(unified);
    tISAMFile *file = OpenFile(t, nullptr, unified);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->CreateIndex((Upper(t) + "U").c_str(), "CODE", nullptr)) << unified->GetLastErrorText();
    // The closing parenthesis right after r_e_c_n_o_ is what proves that d_e_l_e_t_ is not a key
    // column.
    EXPECT_NE(IndexDef(t, Upper(t) + "U").find("(code, r_e_c_n_o_)"), std::string::npos);
}

TEST_F(IndexesPg, VirtualIndexesAreRowsOfTheMetadataAndOrdersOfLaterFiles) {
    std::string t = MakeOrders("idxvirt", 12);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    const std::string index = Upper(t) + "V";
    ASSERT_TRUE(file->CreateVIndex(index.c_str(), "BRANCH+CODE")) << db_->GetLastErrorText();
    // The row holds the environment and table in upper case and the key as a comma-separated list,
    // with the record number appended but no D_E_L_E_T_.
    EXPECT_EQ(Value("select idx_env || '|' || idx_table || '|' || idx_name || '|' || idx_key from qor_virtualidx "
                    "where idx_name = '" +
                    index + "'"),
              std::string(Upper(db_->GetAlias())) + "|" + Upper(t) + "|" + index + "|BRANCH,CODE,R_E_C_N_O_");
    EXPECT_EQ(Value("select count(*) from pg_indexes where tablename = lower('" + t + "') and indexname = lower('" +
                    index + "')"),
              "0")
        << "no DBMS index";
    EXPECT_FALSE(file->CreateVIndex(index.c_str(), "BRANCH")) << "the name is taken";
    // The changed name is free, so only the unknown field can cause this refusal.
    EXPECT_FALSE(file->CreateVIndex((index + "2").c_str(), "NOSUCH"));

    tISAMFile *later = OpenFile(t);
    ASSERT_TRUE(later);
    const tTableDefinition &def = *later->GetTableDef();
    // 0 means not found; the assertion after the loop stops the test before order - 1 could become
    // a negative index.
    int16_t order = 0;
    for (int32_t i = 0; i < def.GetIndexCount(); ++i)
        if (def.GetIndex(i)->Name == index.c_str())
            order = static_cast<int16_t>(i + 1);
    ASSERT_GT(order, 0);
    EXPECT_TRUE(def.GetIndex(order - 1)->Virtual);
    ASSERT_EQ(later->SetOrder(order), 0);
    EXPECT_EQ(Walk(*later, 1), Recnos("select r_e_c_n_o_ from " + t + " order by branch, code, r_e_c_n_o_"));
    // The row lives in the metadata table, not in the test's own table, so it is deleted
    // separately.
    Exec("delete from qor_virtualidx where idx_table = '" + Upper(t) + "'");
}

TEST_F(IndexesPg, FieldMapReadsTheNamedFieldsAndTheKeysOfTheOrder) {
    std::string t = MakeOrders("idxmap", 5);
    // The index is created before the file is opened, so the file finds it as order 1.
    ASSERT_TRUE(Exec("create index " + t + "_1 on " + t + " (branch, code, r_e_c_n_o_, d_e_l_e_t_)"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    const tTableDefinition &def = *file->GetTableDef();
    auto text = [&](const char *name) {
        const tField &f = *def.FindField(name);
        std::string v(file->GetCurrentImage() + f.BufferOffset, static_cast<size_t>(f.Length));
        // The explicit length 2 keeps the zero byte in the set of characters to strip. For an
        // all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, which yields an
        // empty string.
        return v.substr(0, v.find_last_not_of(std::string(" \0", 2)) + 1);
    };
    ASSERT_EQ(file->SetOrder(1), 0);
    // An unknown name in the map is no error: the call still answers 0 and NAME is mapped.
    ASSERT_EQ(file->SrvMap("NAME,NOSUCH"), 0);
    EXPECT_FALSE(file->IsAllFieldsMapped());
    ASSERT_TRUE(file->Goto(4, false));
    EXPECT_EQ(text("NAME"), "N4");
    EXPECT_EQ(text("BRANCH"), "01") << "a key field of the order";
    EXPECT_EQ(text("CODE"), "000996");
    EXPECT_EQ(text("ORDDATE"), "") << "not mapped";
    // Order 0 has no key fields: the map text alone decides.
    ASSERT_EQ(file->SetOrder(0), 0);
    // CODE was filled under order 1 only as a key field, so with order 0 it must come back empty.
    ASSERT_TRUE(file->Goto(3, true));
    EXPECT_EQ(text("NAME"), "N3");
    EXPECT_EQ(text("CODE"), "");
    // An empty map text lifts the restriction, and ORDDATE is read again.
    ASSERT_EQ(file->SrvMap(""), 0);
    ASSERT_TRUE(file->Goto(3, true));
    EXPECT_EQ(text("ORDDATE"), "20240101");
}

TEST_F(IndexesPg, ReloadStructureTakesAWiderRecord) {
    std::string t = MakeOrders("idxreload", 3);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    const int32_t before = file->GetRecordLength();
    // The default fills the existing rows too, so record 2 has a value to read in the new column.
    ASSERT_TRUE(Exec("alter table " + t + " add column EXTRA char(40) not null default 'wide'"));
    ASSERT_EQ(db_->ReloadCacheTableDef(t.c_str()), 0) << db_->GetLastErrorText();
    // The cached definition is reloaded first; only then does the open file take over the new
    // structure.
    file->ReloadStructure();
    ASSERT_EQ(file->GetRecordLength(), before + 40);
    ASSERT_TRUE(file->Goto(2, true));
    // The field is looked up after the reload, because its offset belongs to the new record
    // layout.
    const tField &extra = *file->GetTableDef()->FindField("EXTRA");
    EXPECT_EQ(std::string(file->GetCurrentImage() + extra.BufferOffset, 4), "wide");
}

} // namespace
} // namespace vandrel::test
