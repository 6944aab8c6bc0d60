/*
 * Checks the one-line, tab-separated report that AppendThreadStatus makes of a session, and the
 * starting state of a tActionField. Fill supplies the common values, a test adds those of its own
 * case, and the current time is passed in as seconds since midnight, so the results do not depend
 * on the clock.
 */
#include "lib_vandrel/dbconn/threadstatus.h"

#include <gtest/gtest.h>

#include <string>

#include "lib_vandrel/dbconn/actionfield.h"

namespace vandrel {
namespace {

void Fill(tThreadStatusInfo &info) {
    info.ThreadId = 12;
    info.User = "ADMIN";
    info.IOCount = 5;
    info.OpenTables = 2;
    info.MaxOpenTables = 4;
    info.Environment = "ENV";
    info.DBThread = "991";
    info.Started = "16/12/2026 18:00:00";
    info.ClientAddress = "10.0.0.1";
    info.Memory = 2048;
    info.BytesReceived = 100;
    info.BytesSent = 200;
}

TEST(ThreadStatus, IdleSessionAcrossMidnight) {
    tThreadStatusInfo info;
    Fill(info);
    // This is 23:59:50, or 86390 seconds, and the report is made at 5. The difference of -86385 is
    // negative, so a day of 86400 is added, giving 15.
    info.LastOperationEnd = 23 * 3600 + 59 * 60 + 50;
    tString text;
    AppendThreadStatus(info, text, 5.0);
    EXPECT_STREQ(text.c_str(),
                 "Thread ID [12]\tUser [ADMIN]\tIO [5]\tTables [2]\tMaxTables [4]\tComment []\tSP [ ]\t"
                 "Traced [No]\tSQLReplay [No]\tInTran [No]\tDBEnv [ENV]\tDBThread [991]\t"
                 "Started [16/12/2026 18:00:00]\tIP [10.0.0.1]\tIDLE [15 s.]\tInTransact [ ]\t"
                 "Memory [2048]\tRunning []\tRCV [100]\tSND [200]\t");
    // The call also stores the idle time in the structure it reports on.
    EXPECT_DOUBLE_EQ(info.LastIdleSeconds, 15);
}

TEST(ThreadStatus, RunningSessionInATransaction) {
    tThreadStatusInfo info;
    Fill(info);
    info.CurrentOperation = "OP_SKIP";
    // Elapsed times lose their fraction: 130.4 - 100 shows as 30 s. and 130.4 - 40 as 90 s. While
    // an operation runs, the idle time stays blank.
    info.OperationStart = 100;
    info.InTransaction = true;
    info.TransactionStart = 40;
    info.Traced = true;
    info.StoredProcedure = "SP1";
    info.ClientDetail = "7890";
    tString text;
    AppendThreadStatus(info, text, 130.4);
    std::string line = text.c_str();
    EXPECT_NE(line.find("SP [SP1]\tTraced [Yes]\t"), std::string::npos);
    EXPECT_NE(line.find("InTran [Yes]\t"), std::string::npos);
    EXPECT_NE(line.find("IP [10.0.0.1:7890]\tIDLE [ ]\tInTransact [90 s.]\t"), std::string::npos);
    EXPECT_NE(line.find("Running [OP_SKIP for 30 s.]\t"), std::string::npos);
}

TEST(ActionField, StartsUnchanged) {
    // Blanks around the name are trimmed, and the old type and sizes start as copies of those
    // given.
    tActionField action(" CODE ", 'C', 6, 0);
    EXPECT_STREQ(action.Name.c_str(), "CODE");
    EXPECT_EQ(action.OldType, 'C');
    EXPECT_EQ(action.OldLength, 6);
    EXPECT_EQ(action.OldDecimals, 0);
    EXPECT_EQ(action.Flags, 0);
}

} // namespace
} // namespace vandrel
