// labels: pg mariadb e2e
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// Record and file locks and seeks of two data sessions through the real server, on PostgreSQL and MariaDB,
// outcomes read back from the database, and over the stand-in where no DBMS behaviour is needed.
class LocksAndSeeks : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    // The MSSQL stand-in keeps the rows the cases write, which they seek and read back.
    bool KeptRows() const override { return GetParam() == tDbms::StandIn("MSSQL"); }
    // Lock waits in seconds: long enough that a deadlock, which both DBMSs find first, is never taken for a
    // time-out on a loaded machine.
    void Configure(tTableServer &server) override {
        server.AddEnvironment("E2ELK", {{"UseLockInDB", "1"}, {"LockTimeout", "3"}});
    }

    std::unique_ptr<tTableClient> Session(const std::string &table, const std::string &alias = "E2E") {
        auto client = tBothDbmsTest::Session(alias);
        EXPECT_EQ(client->Open(table), 0) << client->Error();
        return client;
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, LocksAndSeeks,
                         ::testing::Values(tDbms::Postgres, tDbms::MySQL, tDbms::StandIn("POSTGRES")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(Informix, LocksAndSeeks, ::testing::Values(tDbms::StandIn("INFORMIX")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(MSSQL, LocksAndSeeks, ::testing::Values(tDbms::StandIn("MSSQL")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(DB2, LocksAndSeeks, ::testing::Values(tDbms::StandIn("DB2")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(OpenEdge, LocksAndSeeks, ::testing::Values(tDbms::StandIn("OPENEDGE")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(Oracle, LocksAndSeeks,
                         ::testing::Values(tDbms::StandIn("ORACLE"), tDbms::StandIn("TIBERO"),
                                           tDbms::StandIn("ORACLEODBC")),
                         DbmsParamName);

TEST_P(LocksAndSeeks, RecordAndFileLocksOfTwoSessions) {
    const std::string table = Table(10);
    auto a = Session(table);
    auto b = Session(table);
    tRecordBlock record;
    std::string message;

    ASSERT_EQ(a->Lock(5, false, nullptr, &record), 0) << a->Error();
    EXPECT_EQ(record.Recno, 5);
    EXPECT_EQ(a->Value(record, "A1_NOME"), "NAME5");
    EXPECT_EQ(b->Lock(5, false, &message), -31);
    EXPECT_FALSE(message.empty()) << "the holder of the record";
    EXPECT_EQ(b->Lock(77, false, &message), -25);
    EXPECT_EQ(b->MultLock("4,5", &message), -31);
    EXPECT_EQ(b->MultLock("3,4"), 0);
    EXPECT_EQ(a->Lock(4), -31) << "the list was granted whole";

    EXPECT_EQ(a->Lock(0, true, &message), -31) << "b holds records";
    ASSERT_EQ(b->Unlock(0), 0);
    ASSERT_EQ(a->Lock(0, true), 0) << a->Error();
    EXPECT_EQ(b->Lock(0, true), -31);
    ASSERT_EQ(a->Unlock(0, true), 0);
    ASSERT_EQ(b->Lock(0, true), 0);
    ASSERT_EQ(b->Unlock(0, true), 0);
    ASSERT_EQ(a->Unlock(5), 0);
    EXPECT_EQ(b->Lock(5), 0);

    // A session that ends gives its locks back.
    b->Close();
    b.reset();
    EXPECT_EQ(a->Lock(5), 0) << a->Error();
}

// With UseLockInDB a lock inside a transaction is also a row lock of the database, held until the
// transaction ends; another transaction then cannot lock the row.
TEST_P(LocksAndSeeks, RowLocksInTheDatabaseLastUntilTheTransactionEnds) {
    if (IsStandIn())
        GTEST_SKIP() << "a row lock of the database needs the DBMS";
    const std::string table = Table(4);
    auto a = Session(table, "E2ELK");
    auto b = Session(table, "E2ELK");
    const std::string tryLock = "select r_e_c_n_o_ from " + table + " where r_e_c_n_o_ = 2 for update nowait";
    ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(a->Lock(2), 0) << a->Error();
    ASSERT_EQ(a->Unlock(2), 0);
    EXPECT_NE(Db(tryLock).find(IsMySQL() ? "Lock wait timeout" : "could not obtain lock"), std::string::npos)
        << "the row lock stays";

    ASSERT_EQ(b->Transaction(OP_STRCMTCTL), 0);
    std::string message;
    EXPECT_EQ(b->Lock(2, false, &message), -31);
    EXPECT_EQ(message, "#LOCKFAILED|LOCK OWNER INFO NOT AVAILABLE");
    EXPECT_EQ(b->Lock(3), 0) << "b's transaction goes on: " << b->Error();
    ASSERT_EQ(b->Transaction(OP_COMMIT), 0) << b->Error();
    ASSERT_EQ(b->Transaction(OP_ENDCMTCTL), 0);

    ASSERT_EQ(a->Transaction(OP_COMMIT), 0);
    ASSERT_EQ(a->Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(Db(tryLock), "2") << "released at commit";
}

// Two transactions that each hold a row lock of the database the other one asks for: the database ends the
// wait of one as a deadlock and rolls its transaction back; that lock is refused with -31, the victim's
// commit answers that its transaction was rolled back (-54), and the other session commits.
TEST_P(LocksAndSeeks, ADeadlockOfRowLocksEndsInARefusal) {
    if (IsStandIn())
        GTEST_SKIP() << "a deadlock needs the DBMS";
    const std::string table = Table(4);
    auto a = Session(table, "E2ELK");
    auto b = Session(table, "E2ELK");
    ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(b->Transaction(OP_STRCMTCTL), 0);
    // The engine's locks are given back at once; the row locks stay with the transactions.
    ASSERT_EQ(a->Lock(1), 0) << a->Error();
    ASSERT_EQ(a->Unlock(1), 0);
    ASSERT_EQ(b->Lock(2), 0) << b->Error();
    ASSERT_EQ(b->Unlock(2), 0);
    auto first = std::async(std::launch::async, [&] { return a->Lock(2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int16_t second = b->Lock(1);
    const int16_t waited = first.get();
    EXPECT_EQ(waited + second, -31) << "the other lock is granted once the victim is rolled back";
    for (auto [s, status] : {std::pair{a.get(), waited}, std::pair{b.get(), second}}) {
        EXPECT_EQ(s->Transaction(OP_COMMIT), status == 0 ? 0 : -54) << s->Error();
        EXPECT_EQ(s->Transaction(OP_ENDCMTCTL), 0);
        EXPECT_EQ(s->Unlock(0), 0);
    }
    EXPECT_EQ(a->Lock(3), 0) << a->Error();
    EXPECT_EQ(Db("select count(*) from " + table), "4");
}

// A record that one session deletes and recalls over and over under its lock is there all the time (a
// delete only marks it): another session's seek of its key always finds it, at the environment's default
// isolation. The index carries D_E_L_E_T_ as the gateway makes them, so each mark moves the row's entry.
TEST_P(LocksAndSeeks, ASeekFindsARecordAnotherSessionDeletesAndRecalls) {
    if (IsStandIn())
        GTEST_SKIP() << "the race is the DBMS's";
    const std::string table = Table(300);
    const std::string index = table + "1";
    ASSERT_EQ(Db((IsMySQL() ? "drop index " + index + " on " + table : "drop index " + index) +
                 "; create index " + index + " on " + table + " (A1_COD, R_E_C_N_O_, D_E_L_E_T_)"),
              "");
    auto writer = Session(table);
    auto reader = Session(table);
    ASSERT_EQ(reader->SetOrder(1), 0);
    ASSERT_EQ(writer->Lock(7), 0) << writer->Error();
    constexpr auto kRun = std::chrono::seconds(3);
    const auto end = std::chrono::steady_clock::now() + kRun;
    auto marks = std::async(std::launch::async, [&] {
        int pairs = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (writer->Delete(7) != 0 || writer->Recall(7) != 0)
                return -1;
            ++pairs;
        }
        return pairs;
    });
    int seeks = 0, misses = 0;
    std::string firstMiss;
    while (std::chrono::steady_clock::now() < end) {
        tRecordBlock record;
        const int16_t status = reader->SeekText("C294", false, &record);
        ++seeks;
        if (status != 0 || record.Recno != 7 || reader->Value(record, "A1_COD") != "C294") {
            if (++misses == 1)
                firstMiss = std::to_string(status) + " recno " + std::to_string(record.Recno);
        }
    }
    const int pairs = marks.get();
    EXPECT_GT(pairs, 0) << "every delete and recall of the holder succeeds: " << writer->Error();
    EXPECT_EQ(misses, 0) << "of " << seeks << " seeks during " << pairs << " deletes and recalls; first "
                         << firstMiss;
    EXPECT_EQ(writer->Unlock(7), 0);
    EXPECT_EQ(Db("select count(*) from " + table + " where r_e_c_n_o_ = 7 and d_e_l_e_t_ = ' '"), "1")
        << "recalled last";
}

// Keys that a literal must carry exactly (quotes, backslashes, comment starts, control bytes; on MariaDB's
// latin1 bytes above 127 too) are written, read back byte for byte, sought and filtered to their own row.
TEST_P(LocksAndSeeks, HostileKeysAreWrittenSoughtAndFilteredExactly) {
    if (!HoldsRows())
        GTEST_SKIP() << "the keys are read back from what was written";
    const std::string table = Table(0);
    auto s = Session(table);
    std::vector<std::string> keys = {
        "'", "\\", "\\'", "x'#", "a\\'b", "-- x", "';--", "#", std::string("\x01\x1f", 2)};
    if (IsMySQL())
        keys.push_back("\xe9\xff\x80");
    std::vector<double> recnos;
    for (const std::string &key : keys) {
        double recno = 0;
        ASSERT_EQ(s->Write(s->Image({{"A1_COD", key}, {"A1_NOME", "HOSTILE"}}), &recno), 0) << s->Error();
        recnos.push_back(recno);
    }
    ASSERT_EQ(s->Unlock(0), 0);
    ASSERT_EQ(s->SetOrder(1), 0);
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(static_cast<long>(recnos[i]));
        EXPECT_EQ(Db("select rtrim(A1_COD) from " + table + " where R_E_C_N_O_ = " + n), keys[i]);
        tRecordBlock record;
        EXPECT_EQ(s->SeekText(keys[i], false, &record), 0) << s->Error();
        EXPECT_EQ(record.Recno, recnos[i]);
        EXPECT_EQ(s->Value(record, "A1_COD"), keys[i]);
        bool translated = false;
        ASSERT_EQ(s->Filter("'A1_COD *EQ \"" + keys[i] + "\"'", &translated), 0) << s->Error();
        EXPECT_TRUE(translated);
        EXPECT_EQ(s->Walk(1), std::vector<long>{static_cast<long>(recnos[i])});
        EXPECT_EQ(s->Filter(""), 0);
    }
    EXPECT_EQ(Db("select count(*) from " + table), std::to_string(keys.size()));
}

// Seeks by key text on the index of the codes (C010 is record 1, C001 record 10), exact and soft, against
// the first row the database itself orders at or after the key.
TEST_P(LocksAndSeeks, SeeksByKeyTextAndByImage) {
    const std::string table = Table(10);
    StandinSeekKeys(table, 0, {"C005", "C00", "C0055", "B", "C011", "C007"});
    auto s = Session(table);
    ASSERT_EQ(s->SetOrder(1), 0);
    auto firstAtLeast = [&](const std::string &key) {
        if (IsStandIn()) {
            const tStandinTable &t = StandinTable(table);
            for (int recno : t.Order(0))
                if (t.ValueOf(recno, *t.FindField("A1_COD")) >= key)
                    return static_cast<double>(recno);
            return -1.0;
        }
        std::string recno = Db("select r_e_c_n_o_ from " + table + " where A1_COD >= '" + key +
                               "' order by A1_COD, r_e_c_n_o_ limit 1");
        return recno.empty() ? -1.0 : std::stod(recno);
    };
    struct tCase {
        std::string key;
        bool soft;
        int16_t status;
        bool eof;
    };
    const std::vector<tCase> cases = {
        {"C005", false, 0, false},   {"C005", true, 0, false},    {"C00", false, 0, false},
        {"C0055", false, -25, true}, {"C0055", true, -28, false}, {"B", true, -28, false},
        {"C011", true, -25, true},   {"C011", false, -25, true},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.key + (c.soft ? " soft" : ""));
        tRecordBlock record;
        tStatusBlock status;
        EXPECT_EQ(s->SeekText(c.key, c.soft, &record, &status), c.status) << s->Error();
        EXPECT_EQ(status.Eof, c.eof);
        EXPECT_EQ(status.Found, c.status == 0 && !c.soft);
        if (!c.eof) {
            EXPECT_EQ(record.Recno, firstAtLeast(c.key));
        }
    }

    // OP_SEEK with the key in an image, locking the record found.
    auto other = Session(table);
    tFrame reply;
    const std::string image = s->Image({{"A1_COD", "C007"}});
    ASSERT_TRUE(s->Client.Call(s->Request(OP_SEEK).Short(s->Area).Short(1).Short(4).Char(1).Char(0).Bytes(
                                   image.data(), image.size()),
                               reply));
    ASSERT_EQ(reply.GetShort(), 0) << s->Error();
    const tRecordBlock found = s->ReadRecord(reply);
    EXPECT_EQ(found.Recno, firstAtLeast("C007"));
    EXPECT_EQ(s->Value(found, "A1_COD"), "C007");
    EXPECT_EQ(other->Lock(found.Recno), -31) << "the seek locked what it found";

    // A seek in record-number order finds nothing.
    ASSERT_EQ(s->SetOrder(0), 0);
    tStatusBlock status;
    EXPECT_EQ(s->SeekText("C005", false, nullptr, &status), -25);
    EXPECT_TRUE(status.Eof);
}

} // namespace
} // namespace vandrel::test
