// Call statistics, the trace queues and the per-session trace log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbserver/callinfo.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/tracelog.h"
#include "lib_vandrel/dbserver/traceserver.h"

using namespace vandrel;

namespace {

// Returns an empty string when the file can't be opened, so a check that some text is absent also
// passes when the log was never created.
std::string ReadAll(const std::string &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The two calls of code 8 add up to a count of 2 and 0.5 + 0.25 = 0.750 s. Codes -5 and 256 are
// refused and must leave no mark, so the total stays at 3.
TEST(CallInfo, TextAndXML) {
    tDBCallInfo calls;
    EXPECT_TRUE(calls.AddCall(8, 0.5));
    EXPECT_TRUE(calls.AddCall(8, 0.25));
    EXPECT_TRUE(calls.AddCall(30, 1));
    EXPECT_FALSE(calls.AddCall(-5, 1));
    EXPECT_FALSE(calls.AddCall(256, 1));
    tString xml;
    calls.GetCallsXML(xml);
    EXPECT_STREQ(xml.c_str(), "<op>OP_OPEN</op><count>2</count><timer>0.750</timer>\n"
                              "<op>OP_SKIP</op><count>1</count><timer>1.000</timer>\n");
    tString text;
    // Reading the XML must leave the counters alone, as this text expects the same figures.
    // Passing true also resets them, which is why the next read gives nothing and code 8 counts 0.
    calls.GetCallsText(text, true);
    EXPECT_STREQ(text.c_str(), "OP_OPEN.......................: 2                 ( 0.750 s.)\n"
                               "OP_SKIP.......................: 1                 ( 1.000 s.)\n"
                               "TOTAL I/O COUNT...............: 3\n");
    text.Clear();
    calls.GetCallsText(text, false);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(calls.GetCount(8), 0);
}

// A tab splits the text just as a newline does, and an empty line ends it, so "lost" is dropped.
// Empty text still queues one entry, made of the prefix alone.
TEST(TraceQueue, MonitorEntriesSplitAtLineBreaks) {
    struct {
        const char *text;
        std::vector<std::string> entries;
    } cases[] = {
        {"SELECT 1\tFROM T", {"(OP_QUERY [tDBServer]) SELECT 1", "(...) FROM T"}},
        {"first\nsecond\n\nlost", {"(OP_QUERY [tDBServer]) first", "(...) second"}},
        {"", {"(OP_QUERY [tDBServer]) "}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        tTraceServer queue;
        queue.Add("OP_QUERY [tDBServer]", 1.5, c.text);
        ASSERT_EQ(queue.GetCount(), static_cast<int32_t>(c.entries.size()));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            double seconds = -1;
            tString out;
            ASSERT_TRUE(queue.Get(seconds, out));
            EXPECT_EQ(std::string(out.c_str()), c.entries[i]);
            // Only the first piece carries the time; the "(...)" pieces report 0, so summing a
            // split entry doesn't count its 1.5 s twice.
            EXPECT_EQ(seconds, i == 0 ? 1.5 : 0);
        }
        // 7 is a marker: a Get on the drained queue must return false and leave the caller's value
        // as it was.
        double seconds = 7;
        tString out;
        EXPECT_FALSE(queue.Get(seconds, out));
        EXPECT_EQ(seconds, 7);
    }
}

// Unlike the monitor queue, this one doesn't split at the tab: one AddReplay gives exactly one
// entry, and the second read fails.
TEST(TraceQueue, ReplayEntriesKeepTheWholeText) {
    tTraceServer queue;
    queue.AddReplay("OP_SQLEXEC [tDBServer]", 0.25, "UPDATE T\tSET A=1", "(PID 51)");
    double seconds = 0;
    tString text, op, stamp, data;
    ASSERT_TRUE(queue.GetReplay(seconds, text, op, stamp, data));
    EXPECT_STREQ(text.c_str(), "UPDATE T\tSET A=1");
    EXPECT_STREQ(op.c_str(), "OP_SQLEXEC [tDBServer]");
    EXPECT_STREQ(data.c_str(), "(PID 51)");
    EXPECT_EQ(stamp.Length(), 21); // YYYYMMDD hh:mm:ss.mmm
    EXPECT_FALSE(queue.GetReplay(seconds, text, op, stamp, data));
}

class SessionTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vandrel-trace-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The last path component stands for the program itself; the trace files are expected
        // directly in dir_.
        SetProgramDir((dir_ + "/vandrel").c_str());
        SetErrorLogPath((dir_ + "/vandrel.log").c_str());
        tWaiting guard(properties_);
        properties_.ThreadId = 77;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
    tDBProperties properties_;
};

TEST_F(SessionTraceTest, PerThreadFile) {
    tSessionTrace trace;
    trace.UseTraceLog = true;
    trace.TraceLogPerThread = true;
    EXPECT_TRUE(trace.IsActive(properties_));
    trace.Write(properties_, 8, "tDBServer", 1.5, "one\ttwo\n\nthree");
    // Closed before the file is read back, so the checks don't depend on buffered output. The file
    // name must still be available afterwards.
    trace.Close();
    std::string name = trace.GetFileName().c_str();
    ASSERT_EQ(name.rfind(dir_ + "/DBTraceLog_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 7), "_77.log");
    EXPECT_EQ(name.find(':'), std::string::npos);
    std::string text = ReadAll(name);
    // rfind with position 0 can match only at the start, which makes this a "starts with" test.
    EXPECT_EQ(text.rfind("-- Running at Thread ID [77]\n", 0), 0u) << text;
    size_t first = text.find("[TRACELOG][Thread 77][");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("][tDBServer][1.500] one\n[TRACELOG][Thread 77][...][...] two\n", first),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("three"), std::string::npos); // an empty line ends the entry
}

// The limit is inclusive: with 2 set, 1.99 s stays silent and 2.0 s is reported. Setting the limit
// is enough to make the trace active, with no trace log switched on.
TEST_F(SessionTraceTest, SlowOperationWarningFromItsLimitOn) {
    tSessionTrace trace;
    trace.MaxOperationTimer = 2;
    EXPECT_TRUE(trace.IsActive(properties_));
    trace.Write(properties_, 45, "tDBServer", 1.99, "UPDATE FAST");
    EXPECT_EQ(ReadAll(dir_ + "/vandrel.log").find("UPDATE FAST"), std::string::npos);
    trace.Write(properties_, 45, "tDBServer", 2.0, "UPDATE SLOW");
    std::string log = ReadAll(dir_ + "/vandrel.log");
    EXPECT_NE(log.find("[WARNING] OP_SQLEXEC Time Exceeded -- Spent 2.00 s.\nUPDATE SLOW\nThread ID [77]"),
              std::string::npos)
        << log;
}

TEST_F(SessionTraceTest, MonitorAndReplayQueues) {
    tSessionTrace trace;
    EXPECT_FALSE(trace.IsActive(properties_));
    {
        // The inner block ends the guard's life before the trace object uses the same properties.
        tWaiting guard(properties_);
        properties_.Traced = true;
        properties_.SQLReplay = true;
        properties_.DBThread = "(PID 51)";
    }
    EXPECT_TRUE(trace.IsActive(properties_));
    trace.Write(properties_, 45, "tDBServer", 0.5, "DELETE FROM T\tWHERE 1=0");
    // One Write feeds both queues: the tab makes two monitor entries, while the replay entry also
    // takes its data from DBThread.
    EXPECT_EQ(properties_.MonitorQueue().GetCount(), 2);
    double seconds = 0;
    tString out;
    ASSERT_TRUE(properties_.MonitorQueue().Get(seconds, out));
    EXPECT_STREQ(out.c_str(), "(OP_SQLEXEC [tDBServer]) DELETE FROM T");
    tString text, op, stamp, data;
    ASSERT_TRUE(properties_.ReplayQueue().GetReplay(seconds, text, op, stamp, data));
    EXPECT_STREQ(data.c_str(), "(PID 51)");
    EXPECT_TRUE(trace.GetFileName().IsEmpty()); // no trace log asked for
}

} // namespace
