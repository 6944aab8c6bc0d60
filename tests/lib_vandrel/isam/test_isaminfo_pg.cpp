// labels: pg
#include <string>

#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

using IsamInfoPg = IsamPgTest;

// The text is copied into the returned std::string before the local tString is destroyed.
std::string Info(tISAMFile &file) {
    tString text;
    file.GetInfo(text);
    return text.c_str();
}

TEST_F(IsamInfoPg, ReportsTheFileThenTheCurrentRecordThenTheGenericSection) {
    std::string t = Name("info");
    tTableDefinition def(t.c_str(), db_->GetAlias());
    def.AddField("CODE", 'C', 6, 0, true, true);
    def.AddField("NAME", 'C', 10, 0, true, true);
    def.AddField("VAL", 'N', 12, 2, true, true);
    def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    // Record 1 becomes C1, N1 and 2.5; record 2 becomes C2, N2 and 5.
    MakeTable(t, def, 2, "'C' || g, 'N' || g, g * 2.5, ' '");
    // A column without a value: its line runs on into the next entry.
    ASSERT_TRUE(Exec("alter table " + t + " alter column name drop not null"));
    // Works only after the not null constraint has been dropped; before that the database would
    // reject the update.
    ASSERT_TRUE(Exec("update " + t + " set name = null where r_e_c_n_o_ = 1"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);

    std::string fresh = Info(*file);
    // Position 0 means that the report begins with this block, and the single literal also fixes
    // the order of its lines and their trailing blanks.
    EXPECT_EQ(fresh.find("\n[ISAM FILE INFORMATION]\n"
                         "Open Mode ................: [SHARED] \n"
                         "Mapper Fields ............: \n"
                         "FULL Mapped Table ........: YES\n"
                         "Mirror Structure .........: OK\n"
                         "Table Statement ..........: OK\n"
                         "Deleted Filter ...........: OFF\n"
                         "Control Flags ............: \n"
                         "Current Order ............: 0\n"
                         "Filter Condition Count ...: 0\n"
                         "Current Record ...........: 0\n"
                         "Current Locks (Thread) ...: NONE\n"),
              0u)
        << fresh;
    EXPECT_NE(fresh.find("\n[GENERIC FILE INFORMATION]\n"), std::string::npos);
    // The order matters as well: the generic section comes after the file's own.
    EXPECT_LT(fresh.find("[ISAM FILE INFORMATION]"), fresh.find("[GENERIC FILE INFORMATION]"));

    // Positions the file on record 1 before the filter is set. Its VAL of 2.5 meets the condition,
    // and the report still shows record 1 afterwards.
    ASSERT_TRUE(file->GoTop());
    tString filter("'VAL *GT 1'");
    bool translated;
    file->SetFilter(filter, translated);
    std::string positioned = Info(*file);
    EXPECT_NE(positioned.find("Current Record ...........: 1\n"), std::string::npos) << positioned;
    EXPECT_NE(positioned.find("Filter Condition Count ...: 1\n"), std::string::npos);
    // Only the changed-filter mark is expected here, in contrast to a filter set on a file without
    // a current record, which also shows [NEEDFIRST].
    EXPECT_NE(positioned.find("Control Flags ............: [FLTCHG] \n"), std::string::npos);
    // Field names are right-aligned to 20 characters. CODE appears at its full length of 6, blanks
    // included, and VAL with six decimals although the field is defined with 2. The NAME entry has
    // no line end, so VAL follows on the same line.
    EXPECT_NE(positioned.find("\n[CURRENT RECORD CONTENT]\n"
                              "Field [                CODE] [C] [C1    ]\n"
                              "Field [                NAME] ERROR : INVALID CONTENT."
                              "Field [                 VAL] [N] [2.500000]\n"),
              std::string::npos)
        << positioned;
}

} // namespace
} // namespace vandrel::test
