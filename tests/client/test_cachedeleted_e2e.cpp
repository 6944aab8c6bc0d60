// labels: pg e2e
// The client cache of one process serving two work areas of a table with different SET DELETED settings,
// on the real server and PostgreSQL: each walks the records its setting shows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/include/kvapi.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

class CacheDeletedView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        if (pg.empty())
            return;
        server_ = new tTableServer(pg);
        started_ = server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        ASSERT_TRUE(started_) << server_->Failure();
    }
    void TearDown() override {
        if (conn_ != nullptr)
            ZQ_Release(conn_);
    }

    // The record numbers a walk from the first record meets.
    std::vector<int> Walk(int16_t wa) {
        std::vector<int> recnos;
        for (int16_t s = ZQ_First(conn_, wa); s == 0 && !ZQ_Eof(conn_, wa) && recnos.size() < 10;
             s = ZQ_Skip(conn_, wa, 0, 1))
            recnos.push_back(ZQ_RecNo(conn_, wa));
        return recnos;
    }
    std::string Info() {
        char *out = nullptr;
        ZQ_APICache(conn_, "GET_ISAM_INFO", &out);
        std::string text = out != nullptr ? out : "";
        ZQ_FreeMem(out);
        return text;
    }

    static tTableServer *server_;
    static bool started_;
    void *conn_ = nullptr;
};

tTableServer *CacheDeletedView::server_ = nullptr;
bool CacheDeletedView::started_ = false;

TEST_F(CacheDeletedView, WorkAreasThatHideDeletedRecordsWalkTheirOwnSequence) {
    ASSERT_EQ(server_->MakeTable("T_KVDELVIEW", 3), "");
    ASSERT_EQ(server_->Db().Run("update T_KVDELVIEW set D_E_L_E_T_ = '*' where R_E_C_N_O_ = 2"), "");
    conn_ = ZQ_GetQorConn(0, static_cast<int16_t>(server_->Port()));
    ASSERT_EQ(ZQ_Connect(conn_, "127.0.0.1", tTableServer::kEnvironment, "viewer"), 0);
    // The cache stands aside until its notification link is up, which may take a while on a loaded machine.
    bool on = false;
    for (int i = 0; i < 100 && !on; ++i) {
        char *out = nullptr;
        on = ZQ_APICache(conn_, "SET_CACHE=ON", &out) == 0;
        ZQ_FreeMem(out);
        if (!on)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(on);
    const int16_t shows = ZQ_Open(conn_, "T_KVDELVIEW", 0, 0);
    const int16_t hides = ZQ_Open(conn_, "T_KVDELVIEW", 0, 0);
    ASSERT_GT(shows, 0);
    ASSERT_GT(hides, 0);
    ASSERT_EQ(ZQ_SetKey(conn_, shows, 2), 0);
    ASSERT_EQ(ZQ_SetKey(conn_, hides, 2), 0);
    ASSERT_EQ(ZQ_SetDeleted(conn_, hides, 1), 0);

    // In code order (C001 is record 3): the first work area sees the deleted record 2 and caches its walk.
    EXPECT_EQ(Walk(shows), (std::vector<int>{3, 2, 1}));
    EXPECT_NE(Info().find("order_data:"), std::string::npos) << Info();
    EXPECT_EQ(Walk(hides), (std::vector<int>{3, 1}));
    // Both walks again, now answered from the cache where it holds them.
    EXPECT_EQ(Walk(shows), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(Walk(hides), (std::vector<int>{3, 1}));
    ASSERT_EQ(ZQ_First(conn_, hides), 0);
    ASSERT_EQ(ZQ_Skip(conn_, hides, 0, 1), 0);
    EXPECT_EQ(ZQ_RecNo(conn_, hides), 1);
    ASSERT_EQ(ZQ_Skip(conn_, hides, 0, -1), 0);
    EXPECT_EQ(ZQ_RecNo(conn_, hides), 3);
}

} // namespace
} // namespace vandrel::test
