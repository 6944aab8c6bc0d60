// labels: pg e2e
// Memos and table maintenance through the client library's exports, the real server and PostgreSQL: what
// each call did is read back from the database with psql.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/include/kvapi.h"
#include "lib_common/md5.h"
#include "tests/client/kvapidir.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// The memo field of the tables of tTableServer::MakeTable (A1_COD, A1_NOME, A1_VAL, A1_OBS).
constexpr int16_t kObs = 4;

std::string Md5(const std::string &bytes) {
    tMD5 md5;
    md5.Update(bytes.data(), bytes.size());
    md5.Final();
    char digest[33];
    md5.HexDigest(digest);
    return digest;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class ClientMaintenance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        if (pg.empty())
            return;
        server_ = new tTableServer(pg);
        server_->AddEnvironment("E2ERO", {{"ReadOnly", "1"}});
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
        for (void *c : connections_)
            ZQ_Release(c);
    }

    void *Connect(const char *environment = tTableServer::kEnvironment) {
        void *c = ZQ_GetQorConn(0, static_cast<int16_t>(server_->Port()));
        connections_.push_back(c);
        EXPECT_EQ(ZQ_Connect(c, "127.0.0.1", environment, "tester"), 0) << server_->Process().Output();
        return c;
    }
    static std::string Error(void *c) {
        char text[1024] = "";
        ZQ_GetError(c, text, static_cast<int16_t>(sizeof text));
        return text;
    }
    static std::string Field(void *c, int16_t wa, const char *name, size_t length) {
        const char *value = ZQ_GetInternalFld(c, wa, name);
        return value != nullptr ? std::string(value, length) : "<none>";
    }
    std::string Db(const std::string &sql) { return server_->Db().Run(sql); }

    tKvapiDir dir_;
    std::vector<void *> connections_;
    static inline tTableServer *server_ = nullptr;
    static inline bool started_ = false;
};

// A memo of 1 MiB is read whole after its length (the bytes came with it), written back through the client
// and stored with the record's update; a read between the write and the update sees the new bytes.
TEST_F(ClientMaintenance, MebibyteMemoReadAheadAndWritten) {
    const std::string t = "M_MEMO";
    ASSERT_EQ(server_->MakeTable(t, 3), "");
    ASSERT_EQ(Db("update " + t +
                 " set a1_obs = (select string_agg(md5(g::text), '') from generate_series(1, 32768) g) "
                 "where r_e_c_n_o_ = 2"),
              "");
    void *c = Connect();
    const int16_t wa = ZQ_Open(c, t.c_str(), 0, 0);
    ASSERT_GT(wa, 0) << Error(c);
    ASSERT_EQ(ZQ_ChainR(c, wa, 0, 2), 0) << Error(c);

    // A memo that is empty in the database.
    EXPECT_EQ(ZQ_Blob_Length(c, wa, kObs, 1), 0);
    // A memo read from the database carries its closing NUL in its length.
    const int32_t length = ZQ_Blob_Length(c, wa, kObs, 0);
    ASSERT_EQ(length, (1 << 20) + 1);
    std::string memo(static_cast<size_t>(length), 'x');
    ASSERT_EQ(ZQ_Blob_Read(c, wa, kObs, 2, memo.data(), length), 0) << Error(c);
    EXPECT_EQ(memo.back(), '\0');
    memo.pop_back();
    EXPECT_EQ(Md5(memo), Db("select md5(a1_obs) from " + t + " where r_e_c_n_o_ = 2"));

    std::string fresh(static_cast<size_t>(1 << 20), 'a');
    for (size_t i = 0; i < fresh.size(); ++i)
        fresh[i] = static_cast<char>('a' + (i * 31 + i / 1000) % 26);
    // The memo of record 2 is the one read ahead when it is written.
    ASSERT_EQ(ZQ_Lock(c, wa, 2), 0) << Error(c);
    ASSERT_EQ(ZQ_Blob_Write(c, wa, kObs, fresh.data(), static_cast<int32_t>(fresh.size())), 0) << Error(c);
    std::string back(fresh.size(), '\0');
    ASSERT_EQ(ZQ_Blob_Read(c, wa, kObs, 2, back.data(), static_cast<int32_t>(back.size())), 0) << Error(c);
    EXPECT_TRUE(back == fresh);
    ASSERT_EQ(ZQ_UpdateR(c, wa, 0, 2), 0) << Error(c);
    EXPECT_EQ(Db("select octet_length(a1_obs) || ' ' || md5(a1_obs) from " + t + " where r_e_c_n_o_ = 2"),
              std::to_string(fresh.size()) + " " + Md5(fresh));
    EXPECT_EQ(ZQ_UnLock(c, wa, 2), 0);

    // A memo field the table does not have is refused and the session goes on.
    char none[4];
    EXPECT_EQ(ZQ_Blob_Length(c, wa, 9, 2), -19);
    EXPECT_EQ(ZQ_Blob_Read(c, wa, 9, 3, none, 4), -19);
    EXPECT_EQ(ZQ_ChainR(c, wa, 0, 3), 0);
}

// Pack removes the records marked deleted and keeps the current one; clear empties the table and blanks
// the record buffer; a read-only connection's refusal reaches the caller.
TEST_F(ClientMaintenance, PackAndClear) {
    const std::string t = "M_PACK";
    ASSERT_EQ(server_->MakeTable(t, 6), "");
    void *c = Connect();
    const int16_t wa = ZQ_Open(c, t.c_str(), 0, 0);
    ASSERT_GT(wa, 0) << Error(c);
    for (int32_t recno : {2, 4}) {
        ASSERT_EQ(ZQ_Lock(c, wa, recno), 0) << Error(c);
        ASSERT_EQ(ZQ_DeleteR(c, wa, recno), 0) << Error(c);
        ASSERT_EQ(ZQ_UnLock(c, wa, recno), 0);
    }
    ASSERT_EQ(Db("select count(*) from " + t + " where d_e_l_e_t_ = '*'"), "2");

    void *ro = Connect("POSTGRES/E2ERO");
    const int16_t rwa = ZQ_Open(ro, t.c_str(), 1, 0);
    ASSERT_GT(rwa, 0) << Error(ro);
    EXPECT_EQ(ZQ_Pack(ro, rwa), -19);
    EXPECT_EQ(ZQ_Clear(ro, rwa), -19);
    EXPECT_EQ(Db("select count(*) from " + t), "6");

    ASSERT_EQ(ZQ_ChainR(c, wa, 0, 3), 0);
    ASSERT_EQ(ZQ_Pack(c, wa), 0) << Error(c);
    EXPECT_EQ(Db("select string_agg(r_e_c_n_o_::text, ',' order by r_e_c_n_o_) from " + t), "1,3,5,6");
    EXPECT_EQ(ZQ_RecNo(c, wa), 3);
    EXPECT_EQ(Field(c, wa, "A1_COD", 4), "C004");

    ASSERT_EQ(ZQ_Clear(c, wa), 0) << Error(c);
    EXPECT_EQ(Db("select count(*) from " + t), "0");
    EXPECT_EQ(ZQ_Eof(c, wa), 1);
    const char *record = ZQ_GetInternalRec(c, wa);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record, 6), std::string(6, '\0'));
    EXPECT_EQ(ZQ_GetTotalRecs(c, wa), 0);
    // The table takes new records after the clear.
    ZQ_InitRecord(c, wa);
    ZQ_SetInternalFld(c, wa, "A1_COD", "NEW1  ");
    EXPECT_EQ(ZQ_Write(c, wa), 0) << Error(c);
    EXPECT_EQ(Db("select trim(a1_cod) from " + t), "NEW1");
}

// The column list appended to the caller's text, the kind of a named object and the driver list.
TEST_F(ClientMaintenance, StructObjectAndDrivers) {
    const std::string t = "M_INFO";
    ASSERT_EQ(server_->MakeTable(t, 1), "");
    void *c = Connect();

    std::vector<char> buffer(KVAPI_STRUCT_SIZE, '\0');
    std::strcpy(buffer.data(), "HEAD\n");
    ASSERT_EQ(ZQ_Struct(c, ("  " + t + " ").c_str(), buffer.data()), 0);
    const std::vector<std::string> lines = Lines(buffer.data());
    const std::string columns =
        Db("select count(*) from information_schema.columns where table_name = lower('" + t +
           "') and table_schema = current_schema()");
    ASSERT_EQ(std::to_string((lines.size() - 1) / 6), columns);
    ASSERT_EQ(lines.size() % 6, 1u);
    EXPECT_EQ(lines[0], "HEAD");
    bool sawCode = false;
    for (size_t i = 1; i + 5 < lines.size(); i += 6) {
        if (lines[i] == "A1_COD" || lines[i] == "a1_cod") {
            sawCode = true;
            EXPECT_EQ(lines[i + 3], "6");
            EXPECT_EQ(lines[i + 5], std::to_string('C'));
        }
    }
    EXPECT_TRUE(sawCode) << buffer.data();
    EXPECT_EQ(ZQ_Struct(c, "   ", buffer.data()), -41);

    char kind = 9;
    char text[KVAPI_TEXT_SIZE] = "";
    ASSERT_EQ(ZQ_Object(c, (" " + t + "  ").c_str(), &kind, text), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_NE(std::string(text), "");
    ASSERT_EQ(ZQ_Object(c, "NO_SUCH_OBJECT", &kind, nullptr), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(ZQ_Object(c, "  ", &kind, text), -41);
    EXPECT_EQ(ZQ_Object(c, t.c_str(), nullptr, text), -41);

    char *drivers = nullptr;
    ASSERT_EQ(ZQ_Drivers(c, &drivers), 0);
    ASSERT_NE(drivers, nullptr);
    std::vector<char> second(KVAPI_DRIVERS_SIZE, 'x');
    ASSERT_EQ(ZQ_Drivers2(c, second.data()), 0);
    EXPECT_EQ(std::string(drivers).substr(0, KVAPI_DRIVERS_SIZE - 1), std::string(second.data()));
    std::free(drivers);

    EXPECT_EQ(ZQ_Struct(nullptr, t.c_str(), buffer.data()), -2);
    EXPECT_EQ(ZQ_Drivers(nullptr, &drivers), -2);
}

// A server parameter, the unique index, a physical and a virtual index that the work area can then order
// by, and a table restructured through the client.
TEST_F(ClientMaintenance, ParamsIndexesAndRestructuring) {
    const std::string t = "M_IDX";
    ASSERT_EQ(server_->MakeTable(t, 4), "");
    void *c = Connect();
    ASSERT_EQ(ZQ_SetParam(c, "E2E_CLIENT", "V1"), 0) << Error(c);
    EXPECT_EQ(Db("select trim(param_value) from qor_param where param_name = 'E2E_CLIENT'"), "V1");

    const int16_t wa = ZQ_Open(c, t.c_str(), 0, 1);
    ASSERT_GT(wa, 0) << Error(c);
    const std::string indexes = "select coalesce(string_agg(indexname, ',' order by indexname), '') from "
                                "pg_indexes where schemaname = "
                                "current_schema() and tablename = lower('" +
                                t + "')";
    ASSERT_EQ(ZQ_Unique(c, t.c_str(), "A1_COD"), 0) << Error(c);
    EXPECT_NE(Db(indexes).find("m_idx_unq"), std::string::npos) << Db(indexes);
    ASSERT_EQ(ZQ_Unique(c, t.c_str(), ""), 0) << Error(c);
    EXPECT_EQ(Db(indexes).find("m_idx_unq"), std::string::npos) << Db(indexes);
    EXPECT_EQ(ZQ_Unique(c, "NO_SUCH_TABLE", "A1_COD"), -11);

    ASSERT_EQ(ZQ_CreateIndex(c, wa, "M_IDX_NOME", "A1_NOME"), 0) << Error(c);
    EXPECT_NE(Db(indexes).find("m_idx_nome"), std::string::npos) << Db(indexes);
    ASSERT_EQ(ZQ_CreateVIndex(c, wa, "M_IDX_VAL", "A1_VAL"), 0) << Error(c);
    EXPECT_EQ(Db(indexes).find("m_idx_val"), std::string::npos) << Db(indexes);
    char names[KVAPI_TEXT_SIZE] = "";
    ZQ_GetKeyNames(c, wa, names);
    EXPECT_NE(std::string(names).find("M_IDX_NOME"), std::string::npos) << names;
    EXPECT_NE(std::string(names).find("M_IDX_VAL"), std::string::npos) << names;
    EXPECT_EQ(ZQ_CreateIndex(c, wa, "M_IDX_NOME", "A1_NOME"), -19);

    // The new index orders the work area: NAME1 < NAME2 < ... by name, the reverse of the codes.
    ASSERT_EQ(ZQ_SetKeyC(c, wa, "M_IDX_NOME"), 0) << Error(c);
    ASSERT_EQ(ZQ_First(c, wa), 0) << Error(c);
    EXPECT_EQ(ZQ_RecNo(c, wa), 1);
    ASSERT_EQ(ZQ_Close(c, wa), 0);

    ASSERT_EQ(
        ZQ_AlterFile(c, t.c_str(), tTableServer::FieldList(20).c_str(), tTableServer::FieldList(30).c_str()),
        0)
        << Error(c);
    EXPECT_EQ(Db("select character_maximum_length from information_schema.columns where table_schema = "
                 "current_schema() and table_name = lower('" +
                 t + "') and column_name = 'a1_nome'"),
              "30");
    EXPECT_EQ(Db("select string_agg(trim(a1_nome), ',' order by r_e_c_n_o_) from " + t),
              "NAME1,NAME2,NAME3,NAME4");
    EXPECT_EQ(ZQ_AlterFile(c, "NO_SUCH_TABLE", tTableServer::FieldList(20).c_str(),
                           tTableServer::FieldList(30).c_str()),
              -19);
}

} // namespace
} // namespace vandrel::test
