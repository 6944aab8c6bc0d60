// labels: pg e2e
// A table walked through the client library without its cache, on the real server and PostgreSQL, with a
// relay between the library and the server that counts the exchanges: every move is one exchange, and the
// reads of the record it lands on (fields, record number, BOF and EOF) ask the server nothing; a record that
// another session changed after the walk began is seen as it is now.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/include/kvapi.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/tcpproxy.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

class KvapiWalk : public ::testing::Test {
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
        proxy_ = std::make_unique<tTcpProxy>(static_cast<uint16_t>(server_->Port()));
        conn_ = ZQ_GetQorConn(0, static_cast<int16_t>(proxy_->Port()));
        ASSERT_EQ(ZQ_Connect(conn_, "127.0.0.1", tTableServer::kEnvironment, "walker"), 0);
    }
    void TearDown() override {
        if (conn_ != nullptr) {
            ZQ_DisConnect(conn_);
            ZQ_Release(conn_);
        }
    }

    // The current record as the caller sees it: status, record number, BOF and EOF, code and name.
    std::string Seen(int16_t status) {
        auto text = [&](const char *field, size_t length) {
            const char *value = ZQ_GetInternalFld(conn_, wa_, field);
            std::string s = value != nullptr ? std::string(value, length) : "";
            while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
                s.pop_back();
            return s.empty() ? std::string("-") : s;
        };
        return std::to_string(status) + " " + std::to_string(ZQ_RecNo(conn_, wa_)) + " " +
               std::to_string(ZQ_Bof(conn_, wa_)) + std::to_string(ZQ_Eof(conn_, wa_)) + " " +
               text("A1_COD", 6) + " " + text("A1_NOME", 20);
    }

    // What the database holds, in the form of Seen for a record the walk stands on.
    std::vector<std::string> Rows(const std::string &table, const std::string &order) {
        std::istringstream in(server_->Db().Run(
            "select string_agg('0 ' || R_E_C_N_O_ || ' 00 ' || trim(A1_COD) || ' ' || trim(A1_NOME), E'\\n' "
            "order by " +
            order + ") from " + table));
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);)
            rows.push_back(line);
        return rows;
    }

    static inline tTableServer *server_ = nullptr;
    static inline bool started_ = false;
    std::unique_ptr<tTcpProxy> proxy_;
    void *conn_ = nullptr;
    int16_t wa_ = 0;
};

// Forward to the end and back to the beginning, one record a call: one exchange each, including the calls
// that run into the end and the beginning, and none for a forward skip at the end.
TEST_F(KvapiWalk, EachSkipIsOneExchangeAndTheRecordIsReadWithoutAnother) {
    constexpr int kRows = 45; // past the server's pages of 40
    ASSERT_EQ(server_->MakeTable("T_KVWALK", kRows), "");
    wa_ = ZQ_Open(conn_, "T_KVWALK", 1, 0);
    ASSERT_GT(wa_, 0);

    proxy_->ResetRoundTrips();
    std::vector<std::string> seen{Seen(ZQ_First(conn_, wa_))};
    ASSERT_EQ(server_->Db().Run("update T_KVWALK set A1_NOME = 'CHANGED30' where R_E_C_N_O_ = 30"), "");
    const std::vector<std::string> forward = Rows("T_KVWALK", "R_E_C_N_O_");
    ASSERT_EQ(forward.size(), static_cast<size_t>(kRows));
    ASSERT_EQ(forward[29], "0 30 00 C016 CHANGED30");
    for (int16_t status = 0; status == 0;) {
        status = ZQ_Skip(conn_, wa_, 0, 1);
        if (status == 0)
            seen.push_back(Seen(status));
        else
            EXPECT_EQ(Seen(status), "-25 " + std::to_string(kRows + 1) + " 01 - -");
    }
    EXPECT_EQ(seen, forward);
    EXPECT_EQ(proxy_->RoundTrips(), kRows + 1); // the first record, kRows - 1 skips, the one into the end
    EXPECT_EQ(ZQ_Skip(conn_, wa_, 0, 1), -25);
    EXPECT_EQ(proxy_->RoundTrips(), kRows + 1);

    proxy_->ResetRoundTrips();
    std::vector<std::string> back;
    for (int16_t status = 0; status == 0;) {
        status = ZQ_Skip(conn_, wa_, 0, -1);
        if (status == 0)
            back.push_back(Seen(status));
    }
    EXPECT_EQ(back, std::vector<std::string>(forward.rbegin(), forward.rend()));
    EXPECT_EQ(proxy_->RoundTrips(), kRows + 1);
}

} // namespace
} // namespace vandrel::test
