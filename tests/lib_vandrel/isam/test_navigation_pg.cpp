// labels: pg
#include <algorithm>
#include <string>
#include <vector>

#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

class NavigationPg : public IsamPgTest {
protected:
    // CODE repeats every 7 rows, so an index on it is full of duplicate keys.
    std::string MakeCodes(const char *base, int rows) {
        std::string t = Name(base);
        tTableDefinition def(t.c_str(), db_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("NAME", 'C', 20, 0, true, true);
        def.AddField("VAL", 'N', 12, 2, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        MakeTable(t, def, rows, "lpad((g % 7)::text, 6, '0'), 'N' || (1000 - g)::text, g * 1.25, ' '");
        if (!HasFatalFailure()) {
            EXPECT_TRUE(Exec("create index " + t + "_1 on " + t + " (code, r_e_c_n_o_, d_e_l_e_t_)"));
        }
        return t;
    }
};

TEST_F(NavigationPg, WalksEveryRowInRecordNumberAndIndexOrderBothWays) {
    for (int rows : {0, 1, 39, 40, 41, 1000}) {
        SCOPED_TRACE(rows);
        std::string t = MakeCodes(("nav" + std::to_string(rows)).c_str(), rows);
        tISAMFile *file = OpenFile(t);
        ASSERT_TRUE(file);

        std::vector<int64_t> byRecno = Recnos("select r_e_c_n_o_ from " + t + " order by r_e_c_n_o_");
        EXPECT_EQ(Walk(*file, 1), byRecno);
        std::vector<int64_t> back = byRecno;
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(Walk(*file, -1), back);

        ASSERT_EQ(file->SetOrder(1), 0);
        std::vector<int64_t> byCode = Recnos("select r_e_c_n_o_ from " + t + " order by code, r_e_c_n_o_");
        EXPECT_EQ(Walk(*file, 1), byCode);
        back = byCode;
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(Walk(*file, -1), back);
    }
}

} // namespace
} // namespace vandrel::test
