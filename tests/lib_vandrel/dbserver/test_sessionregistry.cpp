/*
 * Exercises the record kept for a running session and the registry that lists, traces and kills
 * such sessions. Most registry tests register records through Session and compare the texts the
 * registry builds from them. For kills, tFakeSession stands in as the record's owner: the registry
 * calls its PrepareKill and Terminate, and the tKillConnection it hands out writes the ended DBMS
 * sessions back into it. Client texts must not break the line format, and calls into the DBMS must
 * leave the registry usable by other threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "lib_base/dates.h"
#include "lib_vandrel/dbserver/callinfo.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserverlist.h"
#include "lib_vandrel/dbserver/traceserver.h"
#include "tests/lib_vandrel/dbconn/standin_connection.h"

using namespace vandrel;

namespace {

// Returns the text before each \x02 and drops what follows the last one, which in a user line is
// the closing \x01. So "a\x02b\x02\x01" gives two fields, a and b.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x02') {
            fields.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

// The connection a kill makes: records the DBMS sessions it ends and whether the registry was free then.
class tKillConnection : public test::tStandInConnection {
public:
    // Holds references only. The registry belongs to the test and both result holders to the fake
    // session, so they must outlive this connection, and the results can still be read after it is
    // destroyed.
    tKillConnection(tDbServerInstanceList &registry, std::vector<std::string> &killed, bool &registryFree)
        : tStandInConnection("POSTGRES", "ERP"), registry_(registry), killed_(killed),
          registryFree_(registryFree) {}
    int32_t KillInDatabase(const char *id) override {
        // The registry is asked from a second thread, because a call on the killing thread would
        // not show whether others can get in. An answer within ten seconds counts as free.
        auto other = std::async(std::launch::async, [this] { return registry_.Count(); });
        registryFree_ = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        killed_.push_back(id);
        return 0;
    }

private:
    tDbServerInstanceList &registry_;
    std::vector<std::string> &killed_;
    bool &registryFree_;
};

class tFakeSession : public tSessionControl {
public:
    tFakeSession(tDbServerInstanceList &registry) : registry_(registry) {}
    void Terminate(bool force) override {
        ++terminates;
        forced = force;
    }
    // Returning null means the running statement was cancelled and nothing is left to end in the
    // DBMS. Otherwise the caller gets a connection to kill with and, in ids, the DBMS sessions
    // joined by "|", so "51|64" leads to two KillInDatabase calls.
    std::unique_ptr<tDBConnection> PrepareKill(tString &ids) override {
        ++prepares;
        if (cancelWorks)
            return nullptr;
        ids = dbSessions.c_str();
        return std::make_unique<tKillConnection>(registry_, killed, registryFree);
    }
    int terminates = 0;
    bool forced = false;
    int prepares = 0;
    bool cancelWorks = false;
    std::string dbSessions = "51|64";
    std::vector<std::string> killed;
    bool registryFree = false;

private:
    tDbServerInstanceList &registry_;
};

// Registers a record and fills in its thread and owner under the record's guard, which is released
// on return. The owner may be null in tests that never kill the session, and it must live as long
// as the registry can still call it.
tDBProperties *Session(tDbServerInstanceList &registry, int32_t thread, tSessionControl *owner) {
    tDBProperties *p = registry.Register(nullptr);
    tWaiting guard(p);
    p->ThreadId = thread;
    p->Owner = owner;
    return p;
}

TEST(SessionProperties, UserLineFields) {
    tDbServerInstanceList registry(nullptr);
    tDBProperties *p = Session(registry, 4711, nullptr);
    p->SetUserName("ana");
    // The literal is split after \x02 because the f of "forged" would otherwise be read as a
    // further hex digit.
    p->SetComment("a\x02"
                  "forged\x01"
                  "line");
    p->SetSourceDetail("");
    {
        tWaiting guard(p);
        p->ClientAddress = "10.0.0.5";
        p->Environment = "POSTGRES/ERP";
        // The idle time is worked out from this value. Three seconds back should show as about 3,
        // and the check below accepts anything from 2 up.
        p->LastOperationEnd = GetSecondsOfDay() - 3;
    }
    tString line;
    p->GetUserInfo(line);
    std::string text(line.c_str());
    ASSERT_EQ(text.back(), '\x01');
    std::vector<std::string> f = Fields(text);
    ASSERT_EQ(f.size(), 18u);
    EXPECT_EQ(f[0], "4711");
    EXPECT_EQ(f[1], "ana");
    EXPECT_EQ(f[4], "a forged line"); // control bytes of client texts become blanks
    EXPECT_EQ(f[5], " ");
    EXPECT_EQ(f[6], "POSTGRES/ERP");
    EXPECT_EQ(f[9], "10.0.0.5"); // no ":" without a source detail
    EXPECT_GE(std::stoi(f[10]), 2);
    EXPECT_EQ(f[11], "-");
    EXPECT_EQ(f[13], "-");
    EXPECT_EQ(f[15], "1");

    // With an operation running, the fields swap roles: f[10] held the idle seconds and becomes a
    // dash, while f[11] and f[13] change from dashes to the seconds of the operation and its name.
    p->SetSourceDetail("app1");
    p->SetCurrentOp("OP_SKIP");
    p->BeginTransaction();
    line.Clear();
    p->GetUserInfo(line);
    f = Fields(line.c_str());
    EXPECT_EQ(f[2], "1");
    EXPECT_EQ(f[9], "10.0.0.5:app1");
    EXPECT_EQ(f[10], "-");
    EXPECT_EQ(f[11], "0");
    EXPECT_EQ(f[13], "OP_SKIP");
}

TEST(SessionProperties, DBSessionSummary) {
    tDBProperties p;
    p.SetDBSessionLabel("PID");
    p.AddDBSessionId("51");
    p.AddDBSessionId("64");
    // A repeated id is ignored, so 51 is listed once and a single removal takes it out. The label
    // stays even when no id is left.
    p.AddDBSessionId("51");
    EXPECT_STREQ(p.GetDBSessionText().c_str(), "(PID 51,64)");
    p.AddDBSessionId("70");
    p.RemoveDBSessionId("64");
    EXPECT_STREQ(p.GetDBSessionText().c_str(), "(PID 51,70)");
    p.RemoveDBSessionId("51");
    p.RemoveDBSessionId("70");
    EXPECT_STREQ(p.GetDBSessionText().c_str(), "(PID)");
}

TEST(SessionProperties, XMLRecordEscapesTexts) {
    tDBProperties p;
    p.SetComment("a<b&c");
    // Operation code 8 is written as OP_OPEN, and its 0.5 s appear with three decimals as 0.500.
    p.CountOperation(8, 0.5);
    tString xml;
    p.GetThreadXMLInfo(xml);
    std::string text(xml.c_str());
    // rfind with position 0 can match only at the start, so this tests a prefix without searching
    // the whole text.
    EXPECT_EQ(text.rfind("<threadinfo v=\"1.120705\">\n", 0), 0u);
    EXPECT_NE(text.find("<comment>a&lt;b&amp;c</comment>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<currenttransactiontime>0.0</currenttransactiontime>\n"), std::string::npos);
    EXPECT_NE(text.find("<sourceip></sourceip>\n"), std::string::npos);
    EXPECT_NE(text.find("<profiler>\n<op>OP_OPEN</op><count>1</count><timer>0.500</timer>\n</profiler>\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 14), "</threadinfo>\n");
}

TEST(SessionRegistry, EmptyRegistry) {
    tDbServerInstanceList registry(nullptr);
    tString list, summary;
    EXPECT_EQ(registry.GetThreadList(list), 0);
    EXPECT_TRUE(list.IsEmpty());
    registry.GetSummary(summary, false, false);
    std::string text(summary.c_str());
    // An empty registry still yields a complete summary with zero counts, whereas the thread list
    // above stays empty.
    EXPECT_NE(text.find("Active connections ...........: 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Connections in Transaction ...: 0\n\n" + std::string(79, '-') + "\n\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Total Threads Memory"), std::string::npos);
}

TEST(SessionRegistry, ListsAndBusySessions) {
    tDbServerInstanceList registry(nullptr);
    tDBProperties *a = Session(registry, 11, nullptr);
    Session(registry, 12, nullptr);
    a->SetComment("night batch");
    tString list, obs, busy;
    EXPECT_EQ(registry.GetThreadList(list), 2);
    EXPECT_STREQ(list.c_str(), "11,12");
    EXPECT_EQ(registry.GetThreadObs(obs), 2);
    // A session without a comment keeps its line, with nothing after the bar.
    EXPECT_STREQ(obs.c_str(), "11|night batch\n12|\n");
    a->SetCurrentOp("OP_QUERY");
    // A limit of 0 reports a session as soon as an operation runs. With a limit of 10 the same
    // session is left out until its start is moved 11 s back.
    EXPECT_EQ(registry.GetBusyThreads(busy, 0), 1);
    EXPECT_STREQ(busy.c_str(), "11");
    busy.Clear();
    EXPECT_EQ(registry.GetBusyThreads(busy, 10), 0);
    {
        tWaiting guard(a);
        a->OperationStart = GetSecondsOfDay() - 11;
    }
    EXPECT_EQ(registry.GetBusyThreads(busy, 10), 1);
    tString xml;
    EXPECT_EQ(registry.GetThreadXMLInfo(12, xml), 1);
    EXPECT_EQ(registry.GetThreadXMLInfo(13, xml), 0);
    registry.Unregister(a);
    EXPECT_EQ(registry.Count(), 1);
    // This counter covers the registry's whole life, so it stays at 2 after Unregister has brought
    // Count down to 1.
    EXPECT_EQ(registry.GetRegistrations(), 2);
}

TEST(SessionRegistry, KillTerminatesOnceAndEndsDBSessionsOutsideTheLock) {
    tDbServerInstanceList registry(nullptr);
    tFakeSession idle(registry), busy(registry), cancelled(registry);
    Session(registry, 1, &idle);
    Session(registry, 2, &busy)->SetCurrentOp("OP_QUERY");
    Session(registry, 3, &cancelled)->SetCurrentOp("OP_SQLEXEC");
    cancelled.cancelWorks = true;

    EXPECT_TRUE(registry.KillThread(1));
    // A second kill of a session already told to end still reports success, but it does not call
    // Terminate again. False is kept for a thread that is not registered, such as 99 below.
    EXPECT_TRUE(registry.KillThread(1));
    EXPECT_EQ(idle.terminates, 1);
    EXPECT_TRUE(idle.forced);
    EXPECT_EQ(idle.prepares, 0); // an idle session is not touched in the DBMS

    EXPECT_TRUE(registry.KillThread(2));
    EXPECT_EQ(busy.killed, (std::vector<std::string>{"51", "64"}));
    EXPECT_TRUE(busy.registryFree); // other threads got the registry meanwhile
    EXPECT_EQ(busy.terminates, 1);

    EXPECT_TRUE(registry.KillThread(3));
    EXPECT_EQ(cancelled.prepares, 1);
    // The cancel worked, so PrepareKill returned null and no DBMS session was ended. The session
    // itself is still terminated.
    EXPECT_TRUE(cancelled.killed.empty());
    EXPECT_EQ(cancelled.terminates, 1);

    EXPECT_FALSE(registry.KillThread(99));
}

TEST(SessionRegistry, KillAllEndsEverySession) {
    tDbServerInstanceList registry(nullptr);
    tFakeSession a(registry), b(registry);
    Session(registry, 1, &a);
    Session(registry, 2, &b);
    registry.KillAll();
    EXPECT_EQ(a.terminates + b.terminates, 2);
}

TEST(SessionRegistry, MonitorTraceBelongsToItsMonitor) {
    tDbServerInstanceList registry(nullptr);
    tDBProperties *p = Session(registry, 5, nullptr);
    tString out;
    EXPECT_TRUE(registry.SetThreadTrace(5, 900, true, out));
    EXPECT_FALSE(registry.SetThreadTrace(5, 901, true, out)); // already traced
    EXPECT_TRUE(p->IsProfiling());
    // The queue is handed out only for the pair of traced thread and the monitor that started the
    // trace. Monitor 901 gets null although thread 5 is being traced.
    tTraceServer *queue = registry.GetTraceServer(5, 900);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(registry.GetTraceServer(5, 901), nullptr);
    double seconds = -1;
    tString first;
    // Starting a trace already fills the queue, so its first entry can be read before the session
    // does anything.
    ASSERT_TRUE(queue->Get(seconds, first));
    EXPECT_STREQ(first.c_str(), "(SetThreadTrace) -- Running at Thread ID [5]");
    EXPECT_GT(queue->GetCount(), 10); // one entry per status item

    // Code 30 is printed as OP_SKIP. This one call has to show up in the report written when the
    // trace stops.
    p->CountOperation(30, 0.25);
    EXPECT_FALSE(registry.SetThreadTrace(5, 901, false, out)); // another monitor cannot stop it
    EXPECT_TRUE(p->IsProfiling());
    EXPECT_TRUE(registry.SetThreadTrace(5, 900, false, out));
    EXPECT_FALSE(p->IsProfiling());
    std::string text(out.c_str());
    EXPECT_NE(text.find("[INFO] Operation Calls :\nOP_SKIP"), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO] Trace Total Timer ( 0) s.\n"), std::string::npos) << text;
    EXPECT_EQ(p->Calls().GetCount(30), 0); // printed with reset
    // Stopping the trace resets the counters of the session but not the registry's totals, so the
    // same call is still counted here.
    EXPECT_EQ(registry.GlobalCalls().GetCount(30), 1);
    EXPECT_FALSE(registry.SetThreadTrace(5, 900, false, out));
}

} // namespace
