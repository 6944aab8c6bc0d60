// labels: pg e2e
// Opens of one table that race each other or a DELETEFILE of the same table, against the real server and
// PostgreSQL: each open of a table nobody has opened yet gets the same, whole definition, and an open and a
// drop of the same table never both succeed.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/include/kvapi.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/pgserver.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

class OpenRace : public ::testing::Test {
protected:
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        std::string error;
        ASSERT_TRUE(AddPgEnvironment(server_, pg, "ORACE", error)) << error;
        ASSERT_TRUE(server_.Start()) << server_.Output();
        std::string schema = tPgSchema::Name(pg, error);
        ASSERT_FALSE(schema.empty()) << error;
        db_ = std::make_unique<tDbShell>(pg, schema);
        setup_ = Connect();
        ASSERT_NE(setup_, nullptr) << server_.Output();
        void *d = ZQ_GetCreateStruct(2, 0, 0);
        ZQ_SetCreateField(d, 0, "OR_COD", 'C', 6, 0, 0);
        ZQ_SetCreateField(d, 1, "OR_VAL", 'N', 8, 2, 0);
        ASSERT_EQ(ZQ_CreateFile(setup_, "OR_TPL", d), 0) << Error(setup_);
    }
    void TearDown() override {
        for (void *c : conns_) {
            ZQ_DisConnect(c);
            ZQ_Release(c);
        }
    }

    void *Connect() {
        void *conn = ZQ_GetQorConn(0, static_cast<int16_t>(server_.Port()));
        if (ZQ_Connect(conn, "127.0.0.1", "POSTGRES/ORACE", "capp") != 0) {
            ZQ_Release(conn);
            return nullptr;
        }
        conns_.push_back(conn);
        return conn;
    }
    static std::string Error(void *conn) {
        char text[2048] = "";
        ZQ_GetError(conn, text, static_cast<int16_t>(sizeof text));
        return text;
    }
    // A table the server has never seen: made in the database alone, like the template, with two rows.
    void MakeUnseen(const std::string &name) {
        ASSERT_EQ(db_->Run("create table " + name + " (like or_tpl including all)"), "");
        ASSERT_EQ(db_->Run("insert into " + name +
                           " (or_cod, or_val, d_e_l_e_t_, r_e_c_n_o_, r_e_c_d_e_l_) values "
                           "('A', 1, ' ', 1, 0), ('B', 2, ' ', 2, 0)"),
                  "");
    }
    bool TableExists(const std::string &name) {
        return db_->Run(
                   "select count(*) from pg_tables where schemaname = current_schema() and tablename = '" +
                   name + "'") == "1";
    }

    tVandrelProcess server_;
    std::unique_ptr<tDbShell> db_;
    std::vector<void *> conns_;
    void *setup_ = nullptr;
};

// Every racing session waits here until all are ready, then goes at once.
class tStartLine {
public:
    explicit tStartLine(int count) : left_(count) {}
    void Arrive() {
        left_.fetch_sub(1);
        while (left_.load() > 0)
            std::this_thread::yield();
    }

private:
    std::atomic<int> left_;
};

TEST_F(OpenRace, SessionsOpeningAnUnseenTableAtOnceGetTheSameDefinition) {
    constexpr int kSessions = 8;
    std::vector<void *> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(Connect());
        ASSERT_NE(sessions.back(), nullptr) << server_.Output();
    }
    for (int round = 0; round < 5; ++round) {
        const std::string name = "or_u" + std::to_string(round);
        MakeUnseen(name);
        std::string upper = name;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        tStartLine start(kSessions);
        std::vector<int16_t> areas(kSessions, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kSessions; ++i)
            threads.emplace_back([&, i] {
                start.Arrive();
                areas[i] = ZQ_Open(sessions[i], upper.c_str(), 0, 0);
            });
        for (auto &t : threads)
            t.join();
        for (int i = 0; i < kSessions; ++i) {
            ASSERT_GT(areas[i], 0) << name << " session " << i << ": " << Error(sessions[i]);
            EXPECT_EQ(ZQ_First(sessions[i], areas[i]), 0) << Error(sessions[i]);
            EXPECT_EQ(ZQ_RecNo(sessions[i], areas[i]), 1);
            EXPECT_EQ(ZQ_Skip(sessions[i], areas[i], 0, 1), 0) << Error(sessions[i]);
            EXPECT_EQ(ZQ_RecNo(sessions[i], areas[i]), 2);
            EXPECT_EQ(ZQ_Close(sessions[i], areas[i]), 0);
        }
    }
}

TEST_F(OpenRace, AnOpenAndADropOfTheSameTableNeverBothSucceed) {
    void *opener = Connect();
    void *dropper = Connect();
    ASSERT_NE(opener, nullptr);
    ASSERT_NE(dropper, nullptr);
    for (int round = 0; round < 12; ++round) {
        const std::string name = "or_d" + std::to_string(round);
        MakeUnseen(name);
        std::string upper = name;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Half the rounds with the definition already cached by an earlier open and close.
        if (round % 2 == 1) {
            const int16_t wa = ZQ_Open(setup_, upper.c_str(), 0, 0);
            ASSERT_GT(wa, 0) << Error(setup_);
            ASSERT_EQ(ZQ_Close(setup_, wa), 0);
        }
        // Every other pair of rounds the open spells the table in lower case: one table, one table lock.
        const std::string spelled = round % 4 >= 2 ? name : upper;
        tStartLine start(2);
        int16_t area = 0, drop = 0;
        std::thread a([&] {
            start.Arrive();
            area = ZQ_Open(opener, spelled.c_str(), 0, 0);
        });
        std::thread b([&] {
            start.Arrive();
            drop = ZQ_DeleteFile(dropper, upper.c_str());
        });
        a.join();
        b.join();
        EXPECT_FALSE(area > 0 && drop == 0) << name << ": both the open and the drop succeeded";
        EXPECT_FALSE(area <= 0 && drop != 0)
            << name << ": neither succeeded: " << Error(opener) << " / " << Error(dropper);
        EXPECT_EQ(TableExists(name), drop != 0) << name;
        if (area > 0) {
            EXPECT_EQ(ZQ_First(opener, area), 0) << Error(opener);
            EXPECT_EQ(ZQ_Close(opener, area), 0);
            EXPECT_EQ(ZQ_DeleteFile(dropper, upper.c_str()), 0) << Error(dropper);
        }
        EXPECT_FALSE(TableExists(name)) << name;
    }
}

} // namespace
} // namespace vandrel::test
