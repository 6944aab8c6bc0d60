/*
 * Drives tPDHQuery with a made-up /proc whose tick counts the tests move by hand, so the
 * percentages are known in advance; the last test reads the real one. A value comes from the
 * difference between two collects, so the order is Open, AddCounter, Collect and a second Collect.
 * Negative results are codes, not percentages: -998 when there is no rate, -999 for an unknown id.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "lib_common/pdhquery.h"

using namespace vandrel;

namespace {

// A /proc of our own: the test sets the tick counts before each collect.
struct FakeProc {
    int64_t user = 0, idle = 0, iowait = 0, processTicks = 0;
    int cpus = 2;
    bool fail = false;

    // The reader keeps a pointer to this object, so the FakeProc has to outlive the query that
    // uses it.
    tPDHQuery::tProcReader Reader() {
        return [this](const char *path, std::string &out) {
            if (fail)
                return false;
            if (std::string(path) == "/proc/stat") {
                out = "cpu  " + std::to_string(user) + " 0 0 " + std::to_string(idle) + " " +
                      std::to_string(iowait) + " 0 0 0 0 0\n";
                // These lines matter for their number, which tells how many processors there are;
                // their ticks do not enter the expected values.
                for (int i = 0; i < cpus; ++i)
                    out += "cpu" + std::to_string(i) + " 1 2 3 4\n";
                out += "intr 1 2 3\n";
                return true;
            }
            if (std::string(path) == "/proc/self/stat") {
                // utime and stime are fields 14 and 15; the name holds blanks and a parenthesis.
                out = "1234 (my (odd) prog) S 1 1 1 0 -1 4194560 100 0 0 0 " + std::to_string(processTicks) +
                      " 0 0 0 20 0 1 0\n";
                return true;
            }
            return false;
        };
    }
    void Advance(int64_t busy, int64_t idleTicks, int64_t process = 0) {
        user += busy;
        idle += idleTicks;
        processTicks += process;
    }
};

} // namespace

TEST(PDHQuery, IdsAndAcceptedPaths) {
    FakeProc proc;
    tPDHQuery query(proc.Reader());
    EXPECT_EQ(query.AddCounter("\\Processor(_Total)\\% Processor Time"), -1); // not open yet
    ASSERT_TRUE(query.Open());
    // A translated counter path is accepted as well. Ids count up from 0, and the refused memory
    // path uses none up.
    EXPECT_EQ(query.AddCounter("\\Processador(_Total)\\% tempo de processador"), 0);
    EXPECT_EQ(query.AddCounter("\\Memory\\Available Bytes"), -1);
    EXPECT_EQ(query.AddCounter("\\Processor Information(_Total)\\% Processor Time"), 1);
    EXPECT_EQ(query.AddCounter("\\Process(vandrel)\\% Processor Time"), 2);
    EXPECT_EQ(query.AddCounter(nullptr), -1);
    EXPECT_EQ(query.GetValue(7), -999);
    EXPECT_EQ(query.FindCounter(7), nullptr);
    ASSERT_NE(query.FindCounter(1), nullptr);
}

TEST(PDHQuery, ValuesFromTickDeltas) {
    FakeProc proc;
    tPDHQuery query(proc.Reader());
    query.Open();
    int32_t machine = query.AddCounter("\\Processor(_Total)\\% Processor Time");
    int32_t self = query.AddCounter("\\Process(vandrel)\\% Processor Time");
    ASSERT_TRUE(query.Collect());
    EXPECT_EQ(query.GetValue(machine), -998); // one sample gives no rate yet
    // 25 busy ticks out of 25 + 75 give the 25% expected below.
    proc.Advance(25, 75, 10);
    ASSERT_TRUE(query.Collect());
    EXPECT_EQ(query.GetValue(machine), 25);
    // 10 process ticks against one of two processors' 50 ticks.
    EXPECT_EQ(query.GetValue(self), 20);
    proc.Advance(0, 0);
    ASSERT_TRUE(query.Collect());
    EXPECT_EQ(query.GetValue(machine), -998); // no elapsed time
    // A collect without elapsed ticks yields no rate, but the last good value is kept in the
    // counter.
    EXPECT_EQ(query.FindCounter(machine)->lastValue, 25);

    proc.fail = true;
    EXPECT_FALSE(query.Collect());
    query.Close();
    proc.fail = false;
    EXPECT_FALSE(query.Collect());
}

TEST(PDHQuery, RingKeepsTheLastTwentySamplesAndStatistics) {
    FakeProc proc;
    tPDHQuery query(proc.Reader());
    query.Open();
    int32_t id = query.AddCounter("\\Processor(_Total)\\% Processor Time");
    ASSERT_TRUE(query.Collect());
    for (int i = 1; i <= 25; ++i) {
        // Busy share i % 2 ? 10% : 30%
        proc.Advance(i % 2 ? 10 : 30, i % 2 ? 90 : 70);
        ASSERT_TRUE(query.Collect());
        ASSERT_GE(query.GetValue(id), 0);
    }
    _tag_PDHCounterStruct *c = query.FindCounter(id);
    EXPECT_EQ(c->sampleCount, 20);
    // In a full ring the slot written next is also the oldest one, so both indexes are equal.
    EXPECT_EQ(c->nextSample, 5);
    EXPECT_EQ(c->firstSample, 5);
    // The oldest sample kept is the one of read 6.
    EXPECT_EQ(c->ring[c->firstSample].total, 6 * 100);
    int32_t lo, hi, mean;
    ASSERT_TRUE(query.GetStatistics(id, lo, hi, mean));
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 30);
    // (10 * 10 + 9 * 30) / 19 is 19.47, given as the whole number 19.
    EXPECT_EQ(mean, 19); // 19 intervals: ten of 10% and nine of 30%
    EXPECT_FALSE(query.GetStatistics(99, lo, hi, mean));

    EXPECT_TRUE(query.RemoveCounter(id));
    EXPECT_FALSE(query.RemoveCounter(id));
    EXPECT_NE(query.FindCounter(id), nullptr); // the entry stays
    // A removed counter still has its entry, so the answer is -998 and not the -999 of an unknown
    // id.
    EXPECT_EQ(query.GetValue(id), -998);
}

TEST(PDHQuery, RealProcReadsWork) {
    tPDHQuery query;
    ASSERT_TRUE(query.Open());
    int32_t machine = query.AddCounter("\\Processor(_Total)\\% Processor Time");
    int32_t self = query.AddCounter("\\Process(test)\\% Processor Time");
    ASSERT_TRUE(query.Collect());
    // The volatile variable keeps the compiler from dropping the loop, whose work lets ticks pass
    // between the two collects. If none passed, -998 is accepted.
    volatile double x = 0;
    for (int i = 0; i < 30000000; ++i)
        x = x + i * 0.5;
    ASSERT_TRUE(query.Collect());
    int32_t v = query.GetValue(machine);
    EXPECT_TRUE(v == -998 || (v >= 0 && v <= 100)) << v;
    int32_t s = query.GetValue(self);
    // There is no upper limit here: the value is relative to one processor, so a process with
    // several threads could exceed 100.
    EXPECT_TRUE(s == -998 || s >= 0) << s;
}
