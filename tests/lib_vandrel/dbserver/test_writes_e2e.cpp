// labels: pg e2e
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_common/md5.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// Record writes through the real server: inserts, updates, deletes and recalls, transactions with deletes
// that wait for the commit, and memos, each outcome read from the database with psql.
class WriteRequests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        if (pg.empty())
            return;
        server_ = new tTableServer(pg);
        server_->AddEnvironment("E2ERD", {{"RealDelete", "1"}});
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

    std::string Table(int rows) {
        std::string name =
            std::string("W_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        name = name.substr(0, 40);
        EXPECT_EQ(server_->MakeTable(name, rows), "");
        return name;
    }
    std::unique_ptr<tTableClient> Session(const char *environment = tTableServer::kEnvironment) {
        auto client = std::make_unique<tTableClient>();
        EXPECT_TRUE(client->Login(server_->Port(), environment)) << server_->Process().Output();
        return client;
    }
    std::string Db(const std::string &sql) { return server_->Db().Run(sql); }

    static inline tTableServer *server_ = nullptr;
    static inline bool started_ = false;
};

TEST_F(WriteRequests, InsertUpdateDeleteAndRecallReachTheTable) {
    std::string t = Table(3);
    auto a = Session();
    ASSERT_EQ(a->Open(t), 0) << a->Error();
    double recno = 0;
    ASSERT_EQ(
        a->Write(a->Image({{"A1_COD", "N'1"}, {"A1_NOME", "first \\ one"}, {"A1_VAL", "12.345"}}), &recno), 0)
        << a->Error();
    EXPECT_EQ(recno, 4);
    EXPECT_EQ(Db("select a1_cod || '|' || a1_nome || '|' || a1_val from " + t + " where r_e_c_n_o_ = 4"),
              "N'1|first \\ one|12.345");

    // The new record is held by its writer: it may change it, another session may not.
    auto b = Session();
    ASSERT_EQ(b->Open(t), 0);
    ASSERT_EQ(b->Go(4), 0);
    EXPECT_EQ(b->Update(4, b->Image({{"A1_COD", "B"}})), -31);
    EXPECT_NE(b->Error().find("Update WITHOUT LOCK"), std::string::npos);
    EXPECT_EQ(b->Delete(4), -31);
    EXPECT_EQ(a->Update(4, a->Image({{"A1_COD", "N2"}, {"A1_NOME", "second"}})), 0) << a->Error();
    EXPECT_EQ(Db("select a1_cod || '|' || a1_nome || '|' || a1_val from " + t + " where r_e_c_n_o_ = 4"),
              "N2|second|0");

    EXPECT_EQ(a->Delete(4), 0) << a->Error();
    EXPECT_EQ(Db("select d_e_l_e_t_ || r_e_c_d_e_l_ from " + t + " where r_e_c_n_o_ = 4"), "*4");
    EXPECT_EQ(a->Recall(0), 0) << a->Error();
    EXPECT_EQ(Db("select (d_e_l_e_t_ = ' ') || '/' || r_e_c_d_e_l_ from " + t + " where r_e_c_n_o_ = 4"),
              "true/0");
    // A record that is not there is not reported deleted.
    EXPECT_NE(a->Delete(77), 0);

    // A record written deleted, through the second form of the insert.
    ASSERT_EQ(a->Write(a->Image({{"A1_COD", "DEL"}, {"D_E_L_E_T_", "*"}}), &recno, 0), 0) << a->Error();
    EXPECT_EQ(Db("select d_e_l_e_t_ || r_e_c_d_e_l_ from " + t +
                 " where r_e_c_n_o_ = " + std::to_string(static_cast<long>(recno))),
              "*" + std::to_string(static_cast<long>(recno)));
    EXPECT_EQ(Db("select count(*) from " + t), "5");
}

TEST_F(WriteRequests, DeletesInATransactionWaitForTheCommitAndDieWithARollback) {
    std::string t = Table(0);
    auto a = Session("POSTGRES/E2ERD");
    ASSERT_EQ(a->Open(t), 0) << a->Error();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(a->Write(a->Image({{"A1_COD", "R" + std::to_string(i + 1)}})), 0) << a->Error();
    // Outside a transaction the row goes at once.
    ASSERT_EQ(a->Delete(3), 0) << a->Error();
    EXPECT_EQ(Db("select string_agg(r_e_c_n_o_::text, ',' order by r_e_c_n_o_) from " + t), "1,2");

    ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(a->Delete(2), 0) << a->Error();
    ASSERT_EQ(a->Transaction(OP_ROLLBACK), 0);
    ASSERT_EQ(a->Transaction(OP_COMMIT), 0) << a->Error();
    EXPECT_EQ(Db("select string_agg(r_e_c_n_o_ || d_e_l_e_t_, ',' order by r_e_c_n_o_) from " + t), "1,2");

    ASSERT_EQ(a->Delete(1), 0) << a->Error();
    EXPECT_EQ(Db("select d_e_l_e_t_ = '*' from " + t + " where r_e_c_n_o_ = 1"), "f")
        << "the mark is not committed yet";
    ASSERT_EQ(a->Transaction(OP_COMMIT), 0) << a->Error();
    ASSERT_EQ(a->Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(Db("select string_agg(r_e_c_n_o_::text, ',' order by r_e_c_n_o_) from " + t), "2");
}

TEST_F(WriteRequests, MemosOfAnyBytesAreWrittenAndReadBackWhole) {
    const std::string t = "W_MEMOS";
    ASSERT_EQ(
        Db("create table " + t +
           " (A1_COD char(6) not null default '      ', A1_BIN bytea, D_E_L_E_T_ char(1) not null default "
           "' ', R_E_C_N_O_ int4 not null default 0, constraint " +
           t + "_PK primary key (R_E_C_N_O_))"),
        "");
    // 1.5 MiB of every byte value, zeros and quotes included.
    std::string content(3 << 19, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919 + i / 256) & 0xff);
    content[0] = '\0';
    content[1] = '\'';
    tMD5 md5;
    md5.Update(content.data(), content.size());
    md5.Final();
    char digest[33];
    md5.HexDigest(digest);

    auto a = Session();
    ASSERT_EQ(a->Open(t), 0) << a->Error();
    ASSERT_TRUE(a->Field("A1_BIN") && a->Field("A1_BIN")->Type == 'M');
    const int16_t ordinal = 2;
    ASSERT_EQ(a->BlobWrite(ordinal, content), 0) << a->Error();
    double recno = 0;
    ASSERT_EQ(a->Write(a->Image({{"A1_COD", "M1"}}), &recno), 0) << a->Error();
    EXPECT_EQ(Db("select octet_length(a1_bin) || ' ' || md5(a1_bin) from " + t),
              std::to_string(content.size()) + " " + digest);

    auto b = Session();
    ASSERT_EQ(b->Open(t), 0);
    std::string back;
    ASSERT_TRUE(b->BlobRead(ordinal, recno, back));
    EXPECT_EQ(back.size(), content.size());
    EXPECT_TRUE(back == content);
    // A memo field the file does not have is refused, and the session goes on.
    std::string none;
    EXPECT_FALSE(b->BlobRead(9, recno, none));
    EXPECT_NE(b->BlobWrite(9, "x"), 0);
    EXPECT_EQ(b->Go(recno), 0);

    // A changed memo of an existing record is written with its update.
    ASSERT_EQ(a->BlobWrite(ordinal, std::string("short\0'", 7)), 0);
    ASSERT_EQ(a->Update(recno, a->Image({{"A1_COD", "M2"}})), 0) << a->Error();
    EXPECT_EQ(Db("select trim(a1_cod) || ' ' || encode(a1_bin, 'hex') from " + t), "M2 73686f72740027");
}

} // namespace
} // namespace vandrel::test
