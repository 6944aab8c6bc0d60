// labels: pg mariadb e2e
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/include/kvapi.h"
#include "lib_common/statuscodes.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// A session whose DBMS connection is lost in the middle of a transaction (its backend terminated by the
// DBMS): no request after the loss answers success, above all not the commit of the rows written before it,
// and every answer is the loss with its text. What the table holds is read with the database's own client.
class LostConnection : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }

    // The session's DBMS sessions, from OP_GETDBSID ("(12,34)").
    static std::vector<std::string> DbSessions(tTableClient &s) {
        tFrame reply;
        if (!s.Client.Call(s.Request(OP_GETDBSID), reply, 60000))
            return {};
        return Numbers(reply.GetText());
    }

    // The numbers in a text of DBMS session ids ("(12,34)").
    static std::vector<std::string> Numbers(const std::string &text) {
        std::vector<std::string> ids;
        std::string id;
        for (char c : text) {
            if (c >= '0' && c <= '9') {
                id += c;
            } else if (!id.empty()) {
                ids.push_back(id);
                id.clear();
            }
        }
        if (!id.empty())
            ids.push_back(id);
        return ids;
    }

    // Ends the session's DBMS sessions from outside and waits (bounded) until the DBMS no longer lists them.
    void KillBackend(tTableClient &s) { KillSessions(DbSessions(s)); }
    // The same for a connection of the client library.
    void KillBackend(void *conn) {
        char text[256] = "";
        ZQ_GetDBSID(conn, text, static_cast<int16_t>(sizeof text));
        KillSessions(Numbers(text));
    }
    void KillSessions(const std::vector<std::string> &ids) {
        ASSERT_FALSE(ids.empty());
        for (const std::string &id : ids) {
            if (IsMySQL()) {
                ASSERT_EQ(Db("kill connection " + id), "");
            } else {
                ASSERT_EQ(Db("select pg_terminate_backend(" + id + ")"), "t");
            }
            const std::string listed =
                IsMySQL() ? "select count(*) from information_schema.processlist where id = " + id
                          : "select count(*) from pg_stat_activity where pid = " + id;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (Db(listed) != "0") {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "DBMS session " << id << " stays";
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

    // The answer is the lost connection, and OP_GETERROR gives its text.
    static void ExpectLoss(tTableClient &s, int16_t status, const std::string &what) {
        EXPECT_EQ(status, NO_DB_CONNECTION) << what;
        std::string text;
        EXPECT_GT(s.LastError(text), 0) << what;
        EXPECT_FALSE(text.empty()) << what << ": no error text";
    }
};

// How the loss is told depends on the ODBC API level: the default (1.0) and 3.0 both run.
INSTANTIATE_TEST_SUITE_P(Dbms, LostConnection,
                         ::testing::Values(tDbms::Postgres, tDbms::MySQL, tDbms::Postgres.Odbc30(),
                                           tDbms::MySQL.Odbc30()),
                         DbmsParamName);

// Begin, write A, the backend goes, one more request fails (or none), then the commit: the commit never
// answers 0, A is not in the table, and every request after the loss answers it with its text.
TEST_P(LostConnection, NoAnswerAfterTheLossIsASuccessAndTheCommitIsNotOne) {
    const std::string t = Table(3);
    struct tCase {
        const char *name;
        std::function<int16_t(tTableClient &)> call; // null: nothing between the loss and the commit
        bool skipAfter = true;                       // a skip between the call and the commit
    };
    const std::vector<tCase> cases = {
        {"nothing", nullptr},
        {"write",
         [](tTableClient &s) {
             return s.Write(s.Image({{"A1_COD", "LOSTB"}}));
         }},
        {"write, then the commit at once",
         [](tTableClient &s) {
             return s.Write(s.Image({{"A1_COD", "LOSTB"}}));
         },
         false},
        {"update",
         [](tTableClient &s) {
             return s.Update(2, s.Image({{"A1_COD", "LOSTU"}}));
         }},
        {"delete", [](tTableClient &s) { return s.Delete(3); }},
        {"first", [](tTableClient &s) { return s.First(); }},
        {"last", [](tTableClient &s) { return s.Last(); }},
        {"skip", [](tTableClient &s) { return s.Skip(1); }},
        {"go", [](tTableClient &s) { return s.Go(2); }},
        {"seek", [](tTableClient &s) { return s.SeekText("C002", false); }},
        {"lock", [](tTableClient &s) { return s.Lock(1); }},
        {"rollback", [](tTableClient &s) { return s.Transaction(OP_ROLLBACK); }},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Session();
        ASSERT_EQ(s->Open(t), 0) << s->Error();
        ASSERT_EQ(s->SetOrder(1), 0) << s->Error();
        ASSERT_EQ(s->First(), 0) << s->Error();
        ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0) << s->Error();
        ASSERT_EQ(s->Write(s->Image({{"A1_COD", "LOSTA"}})), 0) << s->Error();
        ASSERT_NO_FATAL_FAILURE(KillBackend(*s));

        if (c.call) {
            ExpectLoss(*s, c.call(*s), std::string(c.name) + " after the loss");
            if (c.skipAfter)
                ExpectLoss(*s, s->Skip(1), "a skip after it");
        }
        ExpectLoss(*s, s->Transaction(OP_COMMIT), "the commit");
        ExpectLoss(*s, s->Skip(1), "a skip after the commit");
        ExpectLoss(*s, s->Transaction(OP_ENDCMTCTL), "leaving transaction mode");

        EXPECT_EQ(Db("select count(*) from " + t + " where A1_COD like 'LOST%'"), "0");
        EXPECT_EQ(Db("select count(*) from " + t), "3");
    }
}

// Outside a transaction too every answer after the loss is the loss with its text, OP_GETERROR as often as
// asked, until the client ends the session.
TEST_P(LostConnection, EveryAnswerAfterTheLossIsTheLossWithItsText) {
    const std::string t = Table(3);
    auto s = Session();
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    ASSERT_EQ(s->First(), 0) << s->Error();
    ASSERT_NO_FATAL_FAILURE(KillBackend(*s));
    ExpectLoss(*s, s->Skip(1), "the first move after the loss");
    std::string first;
    s->LastError(first);
    ExpectLoss(*s, s->Skip(1), "a skip after it");
    ExpectLoss(*s, s->Last(), "a move to the end");
    ExpectLoss(*s, s->Write(s->Image({{"A1_COD", "LOSTW"}})), "a write");
    ExpectLoss(*s, s->Transaction(OP_COMMIT), "a commit outside a transaction");
    ExpectLoss(*s, s->Transaction(OP_STRCMTCTL), "a transaction's begin");
    std::string again;
    EXPECT_EQ(s->LastError(again), -NO_DB_CONNECTION);
    EXPECT_EQ(again, first) << "the loss's text is the text of every answer after it";
    EXPECT_TRUE(s->Client.Disconnect());
    EXPECT_EQ(Db("select count(*) from " + t), "3");
}

// The record locks of a session whose connection is lost guarded a transaction that is gone: another session
// takes them at once, though the lost session lives on answering the loss.
TEST_P(LostConnection, TheLockedRecordsOfALostSessionAreFreeForOthers) {
    const std::string t = Table(3);
    auto lost = Session();
    ASSERT_EQ(lost->Open(t), 0) << lost->Error();
    ASSERT_EQ(lost->Transaction(OP_STRCMTCTL), 0) << lost->Error();
    ASSERT_EQ(lost->Lock(1), 0) << lost->Error();
    ASSERT_EQ(lost->Lock(2), 0) << lost->Error();
    auto other = Session();
    ASSERT_EQ(other->Open(t), 0) << other->Error();
    ASSERT_NE(other->Lock(1), 0) << "the lock is held before the loss";
    ASSERT_NO_FATAL_FAILURE(KillBackend(*lost));

    ExpectLoss(*lost, lost->Skip(1), "the first move after the loss");
    // Answered once the session knows its loss.
    ExpectLoss(*lost, lost->Lock(3), "a lock on the lost session");
    EXPECT_EQ(other->Lock(1), 0) << other->Error();
    EXPECT_EQ(other->Lock(2), 0) << other->Error();
    EXPECT_EQ(other->Lock(3), 0) << other->Error();
    EXPECT_EQ(other->Transaction(OP_STRCMTCTL), 0) << other->Error();
    EXPECT_EQ(other->Update(1, other->Image({{"A1_COD", "OTHER"}})), 0) << other->Error();
    EXPECT_EQ(other->Transaction(OP_COMMIT), 0) << other->Error();
    EXPECT_EQ(Db("select count(*) from " + t + " where A1_COD = 'OTHER'"), "1");
}

// An error that is not a loss (a duplicate of a unique key inside a transaction, while a second work area
// reads the same table) is answered as itself and the transaction commits; a session beside one that loses
// its connection goes on as before.
TEST_P(LostConnection, AnErrorThatIsNoLossAndASessionBesideALossStaySound) {
    const std::string t = Table(3);
    ASSERT_EQ(Db("create unique index " + t + "_UQ on " + t + " (A1_NOME)"), "");
    auto s = Session();
    auto reader = Session();
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    const int16_t first = s->Area;
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    ASSERT_EQ(s->SetOrder(1), 0) << s->Error();
    ASSERT_EQ(s->First(), 0) << s->Error();
    const int16_t second = s->Area;
    s->Area = first;
    ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0) << s->Error();
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "KEEPA"}, {"A1_NOME", "KEEPA"}})), 0) << s->Error();
    EXPECT_EQ(s->Write(s->Image({{"A1_COD", "DUP"}, {"A1_NOME", "NAME2"}})), INTEGRITY_FAILURE);
    ASSERT_EQ(reader->Open(t), 0) << reader->Error();
    ASSERT_EQ(reader->First(), 0) << reader->Error();
    ASSERT_NO_FATAL_FAILURE(KillBackend(*reader));
    ExpectLoss(*reader, reader->Skip(1), "the lost session");
    s->Area = second;
    EXPECT_EQ(s->Skip(1), 0) << s->Error();
    s->Area = first;
    EXPECT_EQ(s->Write(s->Image({{"A1_COD", "KEEPB"}, {"A1_NOME", "KEEPB"}})), 0) << s->Error();
    EXPECT_EQ(s->Transaction(OP_COMMIT), 0) << s->Error();
    EXPECT_EQ(s->Transaction(OP_ENDCMTCTL), 0) << s->Error();
    EXPECT_EQ(Db("select count(*) from " + t + " where A1_COD like 'KEEP%'"), "2");
    EXPECT_EQ(Db("select count(*) from " + t), "5");
}

// Through the client library, at the end of the data before the loss: a failed move (a GOTO) leaves the
// position unknown, and the forward skip after it answers the loss with its text, not the end of the data.
// A seek that failed with the loss is no result of the table: another connection of the process, through the
// same client cache, gets the record from the server.
TEST_P(LostConnection, TheLibraryAnswersTheLossAfterAFailedMoveAndCachesNoneOfIt) {
    const std::string t = Table(3);
    struct tConn {
        explicit tConn(int port) : Handle(ZQ_GetQorConn(0, static_cast<int16_t>(port))) {}
        ~tConn() {
            ZQ_DisConnect(Handle);
            ZQ_Release(Handle);
        }
        void *Handle;
    };
    const std::string environment = server_->Environment();
    auto open = [&](tConn &c, bool cached) {
        EXPECT_EQ(ZQ_Connect(c.Handle, "127.0.0.1", environment.c_str(), "lost"), 0);
        // The cache's notification link may take a while on a loaded machine: it goes on connecting.
        int16_t on = 0;
        for (int i = 0; cached && i < 100 && (on = ZQ_APICache(c.Handle, "SET_CACHE=ON", nullptr)) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(on, 0) << "the cache did not come on";
        const int16_t wa = ZQ_Open(c.Handle, t.c_str(), 0, 0);
        EXPECT_GT(wa, 0);
        EXPECT_EQ(ZQ_SetKey(c.Handle, wa, 2), 0);
        return wa;
    };
    auto lastError = [](void *conn) {
        char text[512] = "";
        ZQ_GetError(conn, text, static_cast<int16_t>(sizeof text));
        return std::string(text);
    };

    tConn moving(server_->Port());
    const int16_t wa = open(moving, false);
    ASSERT_EQ(ZQ_First(moving.Handle, wa), 0);
    ASSERT_EQ(ZQ_Skip(moving.Handle, wa, 0, 5), KVAPI_NO_RECORD_FOUND);
    ASSERT_NO_FATAL_FAILURE(KillBackend(moving.Handle));
    EXPECT_EQ(ZQ_ChainR(moving.Handle, wa, 0, 2), NO_DB_CONNECTION);
    EXPECT_EQ(ZQ_Skip(moving.Handle, wa, 0, 1), NO_DB_CONNECTION) << "a skip after the failed move";
    EXPECT_NE(lastError(moving.Handle), "");

    tConn seeking(server_->Port()), other(server_->Port());
    const int16_t seeker = open(seeking, true);
    ASSERT_NO_FATAL_FAILURE(KillBackend(seeking.Handle));
    EXPECT_EQ(ZQ_Seek2(seeking.Handle, seeker, "C001", 4, 0), NO_DB_CONNECTION);
    const int16_t area = open(other, true);
    EXPECT_EQ(ZQ_Seek2(other.Handle, area, "C001", 4, 0), 0) << lastError(other.Handle);
    const char *code = ZQ_GetInternalFld(other.Handle, area, "A1_COD");
    EXPECT_EQ(code != nullptr ? std::string(code, 4) : "", "C001");
    ZQ_APICache(other.Handle, "SET_CACHE=OFF", nullptr);
    ZQ_APICache(seeking.Handle, "SET_CACHE=OFF", nullptr);
}

} // namespace
} // namespace vandrel::test
