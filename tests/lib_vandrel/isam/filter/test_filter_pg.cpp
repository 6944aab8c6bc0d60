// labels: pg
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "lib_vandrel/isam/filter/filterengine.h"
#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

using tRows = std::vector<int64_t>;

class FilterPg : public IsamPgTest {
protected:
    // Six rows whose record numbers are their ids; every case below says which rows its expression keeps.
    std::string MakeFixture(const char *base) {
        std::string t = Name(base);
        tTableDefinition def(t.c_str(), db_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("NAME", 'C', 20, 0, true, true);
        def.AddField("VAL", 'N', 12, 2, true, true);
        def.AddField("FLAG", 'L', 1, 0, true, true);
        def.AddField("DT", 'D', 8, 0, true, true);
        def.AddField("STAMP", 'J', 8, 0, true, true);
        def.AddField("NOTE", 'M', 10, 0, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        MakeTable(t, def, 0, "");
        // As the server does when it creates a table: the types the catalogue cannot tell (L, D, N).
        EXPECT_TRUE(db_->RegisterFields(def));
        EXPECT_TRUE(Exec("insert into " + t +
                         " (code, name, val, flag, dt, stamp, note, d_e_l_e_t_, r_e_c_n_o_) values "
                         "('000001', 'ALPHA', 10, 'T', '20200101', '2020-01-01 10:00', 'first', ' ', 1),"
                         "('000002', 'BETA', 20.5, 'F', '20200215', '2020-02-15 00:00', null, ' ', 2),"
                         "('000003', 'GAMMA RAY', 5, 'T', '20191231', null, null, ' ', 3),"
                         "('000010', 'O''NEIL', -3.25, 'F', '        ', '2021-07-07 12:00', null, ' ', 4),"
                         "('000005', 'alpha', 0, 'F', '20200101', null, null, ' ', 5),"
                         "('000006', 'DELTA', 100, 'T', '20210707', '2019-05-01 00:00', null, ' ', 6)"));
        return t;
    }

    tRows Kept(const std::string &table, const std::string &condition) {
        return Recnos("select r_e_c_n_o_ from " + table + " where " + condition + " order by r_e_c_n_o_");
    }
};

struct tCase {
    const char *Expression;
    std::string Sql;
    bool Translated;
    tRows Keeps; // the rows the expression keeps
};

// Every condition the engine writes runs on PostgreSQL: it returns at least the rows the expression keeps,
// and exactly those when the whole expression was translated.
TEST_F(FilterPg, ConditionsKeepEveryRowTheExpressionKeeps) {
    std::string t = MakeFixture("flt");
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    const std::string stampText = "cast( coalesce( to_char( STAMP , 'YYYYMMDD' ), '        ' ) as char(8) )";
    const tCase cases[] = {
        {"CODE *EQ '000001'", "CODE = '000001'", true, {1}},
        {"VAL *GT 10", "VAL > 10", true, {2, 6}},
        {"VAL *LT .5", "VAL < 0.5", true, {4, 5}},
        {"VAL *EQ -3.25", "VAL =  - 3.25", true, {4}},
        {"VAL *GE 5 *AND VAL *LE 5", "VAL = 5 AND VAL = 5", true, {3}},
        {"VAL *GE 5 *AND VAL *LE 20.50", "VAL >= 5 AND VAL <= 20.50", true, {1, 2, 3}},
        {"VAL *GE 5 *OR VAL *LE 5", "VAL >= 5 OR VAL <= 5", true, {1, 2, 3, 4, 5, 6}},
        {"NAME *EQ \"O'NEIL\"", "NAME = 'O''NEIL'", true, {4}},
        {"NAME *EQ ''", "NAME = ''", true, {}},
        {"CODE *EQ '000001' *OR NAME *EQ 'BETA' *AND VAL *GT 20",
         "CODE = '000001' OR NAME = 'BETA' AND VAL > 20",
         true,
         {1, 2}},
        {"( CODE *EQ '000001' *OR NAME *EQ 'BETA' ) *AND VAL *GT 20",
         "( CODE = '000001' OR NAME = 'BETA' ) AND VAL > 20",
         true,
         {2}},
        {"FLAG", "FLAG = 'T'", true, {1, 3, 6}},
        {"*NOT FLAG", " NOT ( FLAG = 'T' )", true, {2, 4, 5}},
        {"*NOT ( VAL *GT 10 )", " NOT ( ( VAL > 10 ) )", true, {1, 3, 4, 5}},
        {"DT *GE '20200101' *AND DT *LE '20201231'",
         "DT >= '20200101' AND DT <= '20201231'",
         true,
         {1, 2, 5}},
        {"STAMP *GE '20200201'", stampText + " >= '20200201'", true, {2, 4}},
        {"NAME *CT 'ALPHA'", "position('ALPHA' in NAME)>0", true, {1}},
        {"'LPH' *CT NAME", "position( rpad ( NAME,20)  in 'LPH')>0", true, {}},
        {"%SST(CODE 5 2) *EQ '10'", " substring(CODE,5,2)::bpchar = '10'", true, {4}},
        {"%SST(CODE 6) *EQ '1'", " substring(CODE,6,1)::bpchar = '1'", true, {1}},
        {"UPPER(NAME) *EQ 'ALPHA'", "UPPER(NAME)::bpchar  = 'ALPHA'", true, {1, 5}},
        {"TRIM(NAME) *EQ 'BETA'", "RTRIM(NAME)::bpchar  = 'BETA'", true, {2}},
        {"LEFT(CODE, 5) *EQ '00001'", "LEFT(CODE,5)::bpchar  = '00001'", true, {4}},
        {"STRTRAN(NAME, 'A', 'X') *EQ 'XLPHX'", "REPLACE(NAME,'A','X')::bpchar  = 'XLPHX'", true, {1}},
        {"ASC(NAME) *EQ 65", "ASCII(NAME) = 65", true, {1}},
        {"EMPTY(DT)", "DT = '        '", true, {4}},
        {"EMPTY(VAL)", "ROUND(VAL,2) = 0.0 ", true, {5}},
        {"EMPTY(FLAG)", "FLAG = 'F'", true, {2, 4, 5}},
        {"EMPTY(STAMP)", "STAMP IS NULL", true, {3, 5}},
        {"*NOT EMPTY(STAMP) *AND VAL *GT 0", " NOT ( STAMP IS NULL ) AND VAL > 0", true, {1, 2, 6}},
        // Partly or not translated: the condition is looser than the expression.
        {"VAL + 1 *GT 2", "1=1", false, {1, 2, 3, 6}},
        {"DTOS(DT) *EQ '20200101'", "1=1", false, {1, 5}},
        {"RIGHT(CODE, 2) *EQ '10'", "1=1", false, {4}},
        {"NOTE *EQ 'first'", "1=1", false, {1}},
        {"FLAG *AND NOTE *EQ 'first'", "FLAG = 'T' AND 1=1", false, {1}},
        {"UPPER(NAME, 1) *EQ 'ALPHA'", "1=1", false, {}},
        {"%SST(CODE VAL) *EQ '1'", "1=1", false, {}},
        {"NOSUCH *EQ 1 *OR CODE *EQ '000002'", "1=1 OR CODE = '000002'", false, {2}},
        {"CODE *EQ '000001' *AND", "1=1", false, {1}},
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
            EXPECT_TRUE(std::includes(rows.begin(), rows.end(), c.Keeps.begin(), c.Keeps.end()));
        }
    }
}

// With AcceptNullContent the columns take NULLs, and the filter compares them as their empty value.
TEST_F(FilterPg, NullableColumnsCompareAsTheirEmptyValue) {
    db_ = tPgTestEnv::Connect("PGTRIM");
    ASSERT_TRUE(db_);
    db_->SetDBServer(&session_);
    std::string t = Name("fnull");
    tTableDefinition def(t.c_str(), db_->GetAlias());
    def.AddField("CODE", 'C', 6, 0, true, true);
    def.AddField("NAME", 'C', 4, 0, true, true);
    def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    MakeTable(t, def, 0, "");
    ASSERT_TRUE(Exec("insert into " + t +
                     " (code, name, r_e_c_n_o_) values ('1', 'AB', 1), ('2', null, 2), "
                     "('3', '', 3)"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    const tCase cases[] = {
        {"NAME *EQ 'AB'", "coalesce(NAME,'    ') = 'AB'", true, {1}},
        {"NAME *NE 'AB'", "coalesce(NAME,'    ') <> 'AB'", true, {2, 3}},
        {"EMPTY(NAME)", "rtrim(coalesce(NAME,'    ')) = ''", true, {2, 3}},
        {"NAME *CT 'B'", "position('B' in coalesce(NAME,'    '))>0", true, {1}},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.Expression);
        tFilterEngine engine(file, std::string("'") + c.Expression + "'");
        tString sql;
        engine.Translate(sql);
        EXPECT_EQ(sql.c_str(), c.Sql);
        EXPECT_EQ(Kept(t, sql.c_str()), c.Keeps);
    }
}

// Under a filter the file pages FilteredRowCount (250) record numbers at a time: every walk, forward and
// backward, in record-number order, in an index order and in a KEYFLD order, meets exactly the rows that the
// same condition selects.
TEST_F(FilterPg, NavigationUnderAFilterCrossesFilteredPages) {
    std::string t = Name("fnav");
    tTableDefinition def(t.c_str(), db_->GetAlias());
    def.AddField("CODE", 'C', 6, 0, true, true);
    def.AddField("NAME", 'C', 20, 0, true, true);
    def.AddField("VAL", 'N', 12, 2, true, true);
    def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    MakeTable(t, def, 1200, "lpad((g % 7)::text, 6, '0'), 'N' || (g % 13)::text, g * 1.25, ' '");
    ASSERT_TRUE(Exec("create index " + t + "_1 on " + t + " (code, r_e_c_n_o_, d_e_l_e_t_)"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    SkipLog();

    const std::string filter = "'VAL *GT 300 *AND CODE *NE \"000003\"'";
    const std::string where = " where VAL > 300 AND CODE <> '000003' order by ";
    auto check = [&](const std::string &order) {
        SCOPED_TRACE(order);
        tRows forward = Recnos("select r_e_c_n_o_ from " + t + where + order);
        ASSERT_GT(forward.size(), 3u * 250u);
        EXPECT_EQ(Walk(*file, 1), forward);
        tRows backward(forward.rbegin(), forward.rend());
        EXPECT_EQ(Walk(*file, -1), backward);
        ASSERT_TRUE(file->GoTop());
        ASSERT_TRUE(file->Skip(600));
        EXPECT_EQ(file->GetRecno(), forward[600]);
        ASSERT_TRUE(file->Skip(-599));
        EXPECT_EQ(file->GetRecno(), forward[1]);
    };

    tString text(filter.c_str());
    bool translated = false;
    EXPECT_EQ(file->SetFilter(text, translated), -25);
    EXPECT_TRUE(translated);
    check("r_e_c_n_o_");
    if (HasLog()) {
        bool paged = false;
        for (const std::string &sql : LoggedStatements())
            paged =
                paged || sql == "SELECT R_E_C_N_O_ FROM " + std::string(file->GetTableName()) +
                                    " WHERE R_E_C_N_O_  > $1 AND (VAL > 300 AND CODE <> '000003') ORDER BY "
                                    "R_E_C_N_O_ LIMIT 250";
        EXPECT_TRUE(paged);
    }

    ASSERT_EQ(file->SetOrder(1), 0);
    check("code, r_e_c_n_o_");

    ASSERT_EQ(file->SetOrder(0), 0);
    // A new order-by index in order 0 empties the window, so the next skip starts at the top.
    text = (filter + " KEYFLD(NAME CODE)").c_str();
    EXPECT_EQ(file->SetFilter(text, translated), -25);
    check("name, code, r_e_c_n_o_");

    // Without a filter the walk sees every row again.
    text = "";
    file->SetFilter(text, translated);
    EXPECT_EQ(Walk(*file, 1).size(), 1200u);
}

// Beside a joined table with a column of the same name, the filter is asked of the file's own table: a row
// changed to fail the filter after its page was read is passed over, and once the filter is cleared the walk
// meets it again.
TEST_F(FilterPg, ARowThatLeftTheFilterBesideAJoinIsPassedOverAndMetAgainWithoutTheFilter) {
    const std::string t = Name("fjn");
    const std::string joined = Name("fjd");
    for (const std::string &name : {t, joined}) {
        tTableDefinition def(name.c_str(), db_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("VAL", 'N', 12, 2, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        // The joined table's values fail the filter: asked of them, no record would pass.
        MakeTable(name, def, 5,
                  name == t ? "lpad(g::text, 6, '0'), g * 10, ' '" : "lpad(g::text, 6, '0'), 1000, ' '");
    }
    tISAMFile *file =
        OpenFile(t, nullptr, nullptr, (joined + ";VAL|JVAL;" + joined + ".CODE = TBL.CODE").c_str());
    ASSERT_TRUE(file);
    tString text("'VAL *LT 100'");
    bool translated = false;
    EXPECT_EQ(file->SetFilter(text, translated), -25);
    ASSERT_TRUE(file->GoTop()) << db_->GetLastErrorText();
    ASSERT_EQ(file->GetRecno(), 1);
    ASSERT_TRUE(Exec("update " + t + " set VAL = 500 where R_E_C_N_O_ = 2"));
    ASSERT_TRUE(file->Skip(1)) << db_->GetLastErrorText();
    EXPECT_EQ(file->GetRecno(), 3);
    EXPECT_EQ(Walk(*file, 1), (tRows{1, 3, 4, 5}));
    EXPECT_EQ(Walk(*file, -1), (tRows{5, 4, 3, 1}));
    text = "";
    file->SetFilter(text, translated);
    EXPECT_EQ(Walk(*file, 1), (tRows{1, 2, 3, 4, 5}));
}

} // namespace
} // namespace vandrel::test
