// labels: e2e pg
// The audit trail of the real server, against a scripted audit server on loopback: the records of SQL
// statements and transactions as they arrive, an audit server that goes down and comes back, and a login
// while it is down.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/opcodes.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/standins/peers/scriptedpeer.h"
#include "tests/support/pgserver.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

using standin::tRequest;

bool Eventually(const std::function<bool()> &condition, int timeoutMs = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// One audit record as the audit server got it, with the user announced just before it.
struct tRecord {
    std::string op, table;
    double recno;
    std::string text3, user;
};

class Audit : public ::testing::Test {
protected:
    void SetUp() override {
        VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_PG");
        conn_ = conn;
        app_ = "vl_audit_" + std::to_string(::getpid());
    }
    void TearDown() override { server_.Stop(); }
    void Start(int level, bool disconnectOnError = false) {
        std::string error;
        ASSERT_TRUE(AddPgEnvironment(server_, conn_, "AUD", error, app_)) << error;
        server_.Set("General", "AuditLog", "1");
        server_.Set("General", "AuditAll", "1");
        server_.Set("General", "AuditServer", "127.0.0.1");
        server_.Set("General", "AuditPort", std::to_string(peer_.Port()));
        server_.Set("General", "AuditLevel", std::to_string(level));
        server_.Set("General", "AuditTimeOut", "2");
        server_.Set("General", "AuditDisconnectonError", disconnectOnError ? "1" : "0");
        ASSERT_TRUE(server_.Start()) << server_.Output();
    }
    bool Login(tTableClient &client) { return client.Login(server_.Port(), "POSTGRES/AUD"); }
    std::vector<tRecord> Records() {
        std::vector<tRecord> out;
        std::string user;
        for (const tRequest &r : peer_.Requests()) {
            if (r.op == 100)
                user = r.fields[0].s;
            if (r.op == 96)
                out.push_back({r.fields[0].s, r.fields[1].s, r.fields[2].d, r.fields[5].s, user});
        }
        return out;
    }
    std::string Ops() {
        std::string ops;
        for (const tRecord &r : Records())
            ops += r.op;
        return ops;
    }

    standin::tScriptedPeer peer_{standin::AuditProtocol()};
    tVandrelProcess server_;
    std::string conn_, app_;
};

TEST_F(Audit, TransactionsArriveFromLevelThreeWithTheirUserAndTransaction) {
    Start(3);
    {
        tTableClient client;
        ASSERT_TRUE(Login(client)) << server_.Output();
        ASSERT_EQ(client.Transaction(OP_STRCMTCTL), 0) << client.Error();
        ASSERT_EQ(client.Transaction(OP_COMMIT), 0) << client.Error();
        ASSERT_EQ(client.Transaction(OP_ROLLBACK), 0) << client.Error();
        // The session ends inside its transaction: the end's rollback is audited too.
        ASSERT_TRUE(client.Client.Disconnect());
        EXPECT_TRUE(client.Client.WaitClosed());
    }
    EXPECT_TRUE(Eventually([&] { return Ops().size() >= 4; }));
    EXPECT_EQ(Ops(), "BCRR");
    std::vector<tRecord> records = Records();
    for (const tRecord &r : records) {
        EXPECT_EQ(r.table, "");
        EXPECT_EQ(r.recno, 0);
        EXPECT_EQ(r.user, "tester\\testhost");
        // The session's id text (date, time, thread) and the nine digits of the transaction counter.
        EXPECT_GE(r.text3.size(), 14u + 9u) << r.text3;
        EXPECT_EQ(r.text3.find_first_not_of("0123456789"), std::string::npos) << r.text3;
        EXPECT_EQ(r.text3.substr(0, 14), records[0].text3.substr(0, 14));
    }
    std::vector<tRequest> all = peer_.Requests();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].op, standin::kHelloOp);
    EXPECT_EQ(all[0].fields[4].s, "AuditTrail");
    EXPECT_TRUE(peer_.Faults().empty()) << peer_.Faults().front();
}

TEST_F(Audit, SqlStatementsFromLevelTwoAreMarkedX) {
    Start(2);
    tTableClient client;
    ASSERT_TRUE(Login(client)) << server_.Output();
    tFrame reply;
    ASSERT_EQ(client.Call(client.Request(OP_SQLEXEC).Char(0).Text("select 1"), reply), 0) << client.Error();
    ASSERT_EQ(Ops(), "X");
    std::vector<tRequest> all = peer_.Requests();
    const tRequest &record = all.back();
    ASSERT_EQ(record.op, 96);
    EXPECT_EQ(record.fields[1].s, "");
    EXPECT_EQ(record.fields[3].s, "");
    EXPECT_EQ(record.fields[4].s, "select 1");
    EXPECT_EQ(Records()[0].user, "tester\\testhost");
}

TEST_F(Audit, BelowLevelThreeTransactionsAreNotAudited) {
    Start(2);
    tTableClient client;
    ASSERT_TRUE(Login(client)) << server_.Output();
    ASSERT_EQ(client.Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(client.Transaction(OP_COMMIT), 0);
    ASSERT_EQ(client.Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(Ops(), "");
    EXPECT_EQ(peer_.Connections(), 1) << "the sessions share the one link";
}

// The internal commands that reach the audit trail: the comment is recorded as "O" from level 2 with the
// session's environment, the application's user name becomes the audit user, and custom fields are sent and
// kept per session until they are cleared.
TEST_F(Audit, InternalCommandsCommentUserAndCustomFields) {
    Start(2);
    tTableClient client;
    ASSERT_TRUE(Login(client)) << server_.Output();
    auto internal = [&](uint8_t code, const std::string *argument) {
        return client.CodeAndArgument(OP_INTERNALF, code, argument);
    };
    const std::string comment = "closing the month";
    EXPECT_EQ(internal(1, &comment), "");
    ASSERT_EQ(Ops(), "O");
    tRecord record = Records().back();
    EXPECT_EQ(record.table, "");
    EXPECT_EQ(record.recno, 0);
    EXPECT_EQ(record.user, "tester\\testhost");
    EXPECT_GE(record.text3.size(), 14u + 9u) << record.text3;
    std::vector<tRequest> all = peer_.Requests();
    EXPECT_EQ(all.back().fields[3].s, "");
    EXPECT_EQ(all.back().fields[4].s, "[POSTGRES/AUD] closing the month");

    const std::string erpUser = "ERP.ANNA";
    EXPECT_EQ(internal(8, &erpUser), "");
    all = peer_.Requests();
    ASSERT_EQ(all.back().op, 100);
    EXPECT_EQ(all.back().fields[0].s, erpUser);
    EXPECT_EQ(internal(1, &comment), "");
    EXPECT_EQ(Records().back().user, erpUser);

    auto customs = [&] {
        std::string out;
        for (const tRequest &r : peer_.Requests())
            if (r.op == 102)
                out += r.fields[0].s + "=" + r.fields[1].s + ";";
        return out;
    };
    const std::string branch = "branch=0101", cost = "Cost=A=B", clear = "COST=", bad = "nofield";
    EXPECT_EQ(internal(26, &branch), "0000|Ok.");
    EXPECT_EQ(internal(26, &cost), "0000|Ok.");
    EXPECT_EQ(internal(26, &clear), "0000|Ok.");
    EXPECT_EQ(internal(26, &bad), "0002|Invalid custom field format.");
    EXPECT_EQ(customs(), "BRANCH=0101;COST=A=B;COST=;");
    // Clearing sends every field still set with an empty value, once.
    EXPECT_EQ(internal(26, nullptr), "0000|FieldList Cleared.");
    EXPECT_EQ(customs(), "BRANCH=0101;COST=A=B;COST=;BRANCH=;");
    EXPECT_EQ(internal(26, nullptr), "0000|FieldList Cleared.");
    EXPECT_EQ(customs(), "BRANCH=0101;COST=A=B;COST=;BRANCH=;");
    all = peer_.Requests();
    EXPECT_EQ(all[all.size() - 2].fields[0].s, erpUser) << "custom fields go under the audit user";

    // The audit server goes away: the field is refused with the trail's status and the session goes on.
    peer_.Stop();
    const std::string later = "LATER=1";
    EXPECT_EQ(internal(26, &later).rfind("0003|Audit Custom Field Error ", 0), 0u);
    EXPECT_TRUE(server_.WaitForOutput("Audit Trail connection failed"));
    EXPECT_EQ(internal(6, nullptr).empty(), false);
}

// Two sessions set custom fields at the same time over the one link: each field arrives whole, the largest
// value a request can carry included, right after its own session's user; an empty value for a new name is
// kept and cleared like any other.
TEST_F(Audit, CustomFieldsOfTwoSessionsAtOnceGoUnderTheirOwnUsers) {
    Start(1);
    tTableClient first, second;
    ASSERT_TRUE(Login(first)) << server_.Output();
    ASSERT_TRUE(Login(second)) << server_.Output();
    const std::string userA = "ERP.A", userB = "ERP.B";
    ASSERT_EQ(first.CodeAndArgument(OP_INTERNALF, 8, &userA), "");
    ASSERT_EQ(second.CodeAndArgument(OP_INTERNALF, 8, &userB), "");
    const std::string huge = "BIG=" + std::string(32767 - 4, 'v');
    auto run = [](tTableClient &client, const std::string &prefix, const std::string &last,
                  std::string &out) {
        for (int i = 0; i < 20; ++i) {
            const std::string field = prefix + std::to_string(i) + "=" + std::to_string(i);
            out += client.CodeAndArgument(OP_INTERNALF, 26, &field) + ";";
        }
        out += client.CodeAndArgument(OP_INTERNALF, 26, &last) + ";";
    };
    std::string repliesA, repliesB;
    const std::string emptyNew = "NOTHING=";
    std::thread a([&] { run(first, "a", huge, repliesA); });
    std::thread b([&] { run(second, "b", emptyNew, repliesB); });
    a.join();
    b.join();
    std::string ok;
    for (int i = 0; i < 21; ++i)
        ok += "0000|Ok.;";
    EXPECT_EQ(repliesA, ok);
    EXPECT_EQ(repliesB, ok);

    std::string user;
    int seenA = 0, seenB = 0;
    bool bigWhole = false;
    for (const tRequest &r : peer_.Requests()) {
        if (r.op == 100)
            user = r.fields[0].s;
        if (r.op != 102)
            continue;
        const std::string &name = r.fields[0].s;
        if (name == "BIG")
            bigWhole = r.fields[1].s == huge.substr(4);
        EXPECT_EQ(user, name == "BIG" || name[0] == 'A' ? userA : userB) << name;
        ++(user == userA ? seenA : seenB);
    }
    EXPECT_TRUE(bigWhole);
    EXPECT_EQ(seenA, 21);
    EXPECT_EQ(seenB, 21);
    // The empty value of a new name was kept: clearing sends it again, with every other field of the session.
    EXPECT_EQ(second.CodeAndArgument(OP_INTERNALF, 26, nullptr), "0000|FieldList Cleared.");
    int cleared = 0;
    for (const tRequest &r : peer_.Requests())
        if (r.op == 102 && r.fields[0].s == "NOTHING")
            ++cleared;
    EXPECT_EQ(cleared, 2);
}

// Below level 2 a comment writes no audit record.
TEST_F(Audit, CommentsAreNotAuditedAtLevelOne) {
    Start(1);
    tTableClient client;
    ASSERT_TRUE(Login(client)) << server_.Output();
    const std::string comment = "x";
    EXPECT_EQ(client.CodeAndArgument(OP_INTERNALF, 1, &comment), "");
    const std::string field = "A=1";
    EXPECT_EQ(client.CodeAndArgument(OP_INTERNALF, 26, &field), "0000|Ok.");
    EXPECT_EQ(Ops(), "");
}

TEST_F(Audit, AServerThatGoesDownAndComesBack) {
    Start(3);
    tTableClient client;
    ASSERT_TRUE(Login(client)) << server_.Output();
    ASSERT_EQ(client.Transaction(OP_STRCMTCTL), 0);
    peer_.Stop();
    // The commit stands; the audit trail's failure is logged.
    ASSERT_EQ(client.Transaction(OP_COMMIT), 0) << client.Error();
    EXPECT_TRUE(server_.WaitForOutput("Audit Trail connection failed"));
    ASSERT_TRUE(peer_.Restart());
    const int connections = peer_.Connections();
    ASSERT_EQ(client.Transaction(OP_ROLLBACK), 0);
    EXPECT_EQ(peer_.Connections(), connections + 1) << "one reconnect";
    EXPECT_EQ(Ops(), "BR") << "the record met by the failure is not sent later, the next one arrives once";
    ASSERT_EQ(client.Transaction(OP_ENDCMTCTL), 0);

    // A login while the audit server is down is refused and leaves no backend behind.
    ASSERT_TRUE(client.Client.Disconnect());
    EXPECT_TRUE(client.Client.WaitClosed());
    ASSERT_TRUE(Eventually([&] { return CountPgBackends(conn_, app_) == 0; }));
    peer_.Stop();
    tTableClient refused;
    ASSERT_TRUE(refused.Client.Connect(static_cast<uint16_t>(server_.Port())));
    tDataHelloFields fields;
    fields.Environment = tRawClient::EncipherEnvironment("POSTGRES/AUD");
    std::string text;
    EXPECT_EQ(refused.Client.Login(fields, &text), -50);
    EXPECT_EQ(text, "Audit Trail connection error. Check VANDREL LOG for details.");
    EXPECT_TRUE(Eventually([&] { return CountPgBackends(conn_, app_) == 0; }));
}

TEST_F(Audit, WithDisconnectOnErrorTheFailureIsReportedAndEndsTheSession) {
    Start(3, true);
    tTableClient client;
    ASSERT_TRUE(Login(client)) << server_.Output();
    ASSERT_EQ(client.Transaction(OP_STRCMTCTL), 0);
    peer_.Stop();
    EXPECT_EQ(client.Transaction(OP_COMMIT), -50);
    // A session that a failure ends first waits (at most 30 s) for the client to ask for the error's text.
    EXPECT_TRUE(client.Client.WaitClosed(45000)) << "the session ends after the reply";
}

} // namespace
} // namespace vandrel::test
