#include <gtest/gtest.h>

#include <string>

#include "lib_vandrel/dbconn/alterstatus.h"

namespace vandrel {
namespace {

std::string S(const tString &text) {
    return text.c_str();
}

// Entries live exactly as long as their handles; lookups match table and alias exactly; a phase goes in
// front of the next status texts.
TEST(AlterStatus, RegistryFollowsItsHandles) {
    tRunningAlterTableList &list = RunningAlterTables();
    EXPECT_EQ(S(list.GetStatus("SA1", "PROD")), "");
    {
        tAlterStatus first("SA1", "PROD");
        tAlterStatus second("SB2", "PROD");
        tAlterStatus other("SA1", "TEST");
        EXPECT_EQ(S(list.GetStatus("SA1", "PROD")), "PREPARE");
        EXPECT_EQ(S(list.GetStatus("sa1", "PROD")), "");
        first.SetPhase("COPYTABLE");
        first.SetStatus("EXECINBLOCKS,4096,9000");
        EXPECT_EQ(S(list.GetStatus("SA1", "PROD")), "COPYTABLE,EXECINBLOCKS,4096,9000");
        first.SetStatus(nullptr);
        EXPECT_EQ(S(list.GetStatus("SA1", "PROD")), "COPYTABLE,");
        first.SetPhase(nullptr);
        first.SetStatus("SWAPTABLE");
        other.SetStatus("LOGSYNC,0,0,SHARED");
        EXPECT_EQ(S(list.ListByAlias("PROD")), "SA1,SWAPTABLE;SB2,PREPARE;");
        EXPECT_EQ(S(list.ListByAlias("TEST")), "SA1,LOGSYNC,0,0,SHARED;");
    }
    EXPECT_EQ(S(list.ListByAlias("PROD")), "");
    EXPECT_EQ(S(list.GetStatus("SA1", "TEST")), "");
}

} // namespace
} // namespace vandrel
