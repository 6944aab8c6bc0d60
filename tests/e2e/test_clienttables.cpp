// labels: pg e2e
// Tables and views made, described and dropped through the client library's exports against the real server
// and PostgreSQL; every outcome checked in the catalogue with psql.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/include/kvapi.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// One column of a table to be made. Descriptor() hands the members on in this order, so {"CL_VAL",
// 'N', 12, 2} is a number of length 12 with two decimals. Name is a borrowed pointer and must
// outlive the call; the tests pass string literals.
struct tEntry {
    const char *Name;
    char Type;
    int16_t Length, Decimals;
};

// One server serves the whole suite while each test gets its own connection. Tables stay in the
// database when a test ends, so tests keep to distinct names such as CL_T, CL_U and CL_M.
class ClientTables : public ::testing::Test {
protected:
    // Without the variable no server is made and server_ stays null, so SetUp has to check the
    // environment before it touches server_.
    static void SetUpTestSuite() {
        std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        if (pg.empty())
            return;
        server_ = new tTableServer(pg);
        // The outcome is kept instead of asserted here, so that SetUp can fail each test with the
        // server's own reason.
        started_ = server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        ASSERT_TRUE(started_) << server_->Failure();
        conn_ = Connect();
        ASSERT_NE(conn_, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, when conn_ may still be
        // null.
        if (conn_ != nullptr) {
            ZQ_DisConnect(conn_);
            ZQ_Release(conn_);
        }
    }

    // Gives a connected handle that the caller must disconnect and release, or null after
    // releasing the handle itself. ADD_FAILURE is used because the ASSERT macros cannot return
    // from a function that yields a value.
    void *Connect() {
        void *conn = ZQ_GetQorConn(0, static_cast<int16_t>(server_->Port()));
        if (ZQ_Connect(conn, "127.0.0.1", tTableServer::kEnvironment, "capp") != 0) {
            ADD_FAILURE() << "connect: " << server_->Process().Output();
            ZQ_Release(conn);
            return nullptr;
        }
        return conn;
    }
    // The entry count is fixed when the descriptor is made; each entry then fills its slot by
    // zero-based index.
    static void *Descriptor(const std::vector<tEntry> &entries) {
        void *d = ZQ_GetCreateStruct(static_cast<int16_t>(entries.size()), 0, 0);
        for (size_t i = 0; i < entries.size(); ++i)
            ZQ_SetCreateField(d, static_cast<int16_t>(i), entries[i].Name,
                              static_cast<uint8_t>(entries[i].Type), entries[i].Length, entries[i].Decimals,
                              0);
        return d;
    }
    // Returns the library's status: 0 when the table is made, -19 for the refusals tested below.
    int16_t Create(const std::string &table, const std::vector<tEntry> &entries) {
        return ZQ_CreateFile(conn_, table.c_str(), Descriptor(entries));
    }
    std::string Error() {
        char text[1024] = "";
        ZQ_GetError(conn_, text, static_cast<int16_t>(sizeof text));
        return text;
    }
    std::string Db(const std::string &sql) { return server_->Db().Run(sql); }
    // Gives "name type(length)" for each column in table order. A type without a character length
    // makes the whole parenthesis null, which coalesce turns into nothing, hence "cl_val float8"
    // beside "cl_cod bpchar(6)".
    std::string Columns(const std::string &table) {
        return Db(
            "select string_agg(column_name || ' ' || udt_name || coalesce('(' || character_maximum_length || "
            "')', ''), ',' order by ordinal_position) from information_schema.columns where table_schema = "
            "current_schema() and table_name = lower('" +
            table + "')");
    }

    void *conn_ = nullptr;
    static inline tTableServer *server_ = nullptr;
    static inline bool started_ = false;
};

// Create, existence, refresh, index drop and table drop; a refusal leaves the session usable.
TEST_F(ClientTables, TablesAndIndexesThroughTheLibrary) {
    ASSERT_EQ(Create("CL_T", {{"CL_COD", 'C', 6, 0}, {"CL_VAL", 'N', 12, 2}, {"CL_FLAG", 'L', 1, 0}}), 0)
        << Error();
    // Three control columns follow the requested ones. The number becomes float8, which does not
    // keep its 12,2; that survives only in qor_field, checked next.
    EXPECT_EQ(Columns("CL_T"), "cl_cod bpchar(6),cl_val float8,cl_flag bpchar(1),d_e_l_e_t_ bpchar(1),"
                               "r_e_c_n_o_ int8,r_e_c_d_e_l_ int8");
    // The character field CL_COD has no row here, and the number asked for as 'N' is recorded as
    // 'P'.
    EXPECT_EQ(Db("select string_agg(trim(field_name) || ':' || trim(field_type) || field_prec::int || ',' || "
                 "field_dec::int, ' ' order by field_name) from qor_field where trim(field_table) = 'CL_T'"),
              "CL_FLAG:L1,0 CL_VAL:P12,2");

    // A null index name asks about the table alone; a name asks for that index too. The answer is
    // 1 or 0, unlike the calls where 0 means success.
    EXPECT_EQ(ZQ_CanOpen(conn_, "CL_T", nullptr), 1);
    EXPECT_EQ(ZQ_CanOpen(conn_, "CL_NONE", nullptr), 0);
    EXPECT_EQ(ZQ_CanOpen(conn_, "CL_T", "CL_T1"), 0);

    // An index made outside the server is seen after a refresh, and dropped through the library.
    ASSERT_EQ(Db("create index cl_t1 on cl_t (cl_cod, r_e_c_n_o_)"), "");
    EXPECT_EQ(ZQ_Refresh(conn_, "CL_T"), 0) << Error();
    EXPECT_EQ(ZQ_CanOpen(conn_, "CL_T", "CL_T1"), 1);
    EXPECT_EQ(ZQ_DeleteIndex(conn_, "CL_T", "CL_T1"), 0) << Error();
    EXPECT_EQ(Db("select count(*) from pg_indexes where indexname = 'cl_t1'"), "0");

    // Open elsewhere: not dropped.
    void *other = Connect();
    ASSERT_NE(other, nullptr);
    // The open work area on the second connection is what blocks the drop below; it must be closed
    // before the drop from conn_ can succeed.
    const int16_t wa = ZQ_Open(other, "CL_T", 0, 0);
    ASSERT_GT(wa, 0);
    EXPECT_EQ(ZQ_DeleteFile(conn_, "CL_T"), -19);
    EXPECT_NE(Error().find("STILL IN USE"), std::string::npos) << Error();
    EXPECT_EQ(ZQ_Close(other, wa), 0);
    ZQ_DisConnect(other);
    ZQ_Release(other);

    EXPECT_EQ(ZQ_DeleteFile(conn_, "CL_T"), 0) << Error();
    EXPECT_EQ(Db("select count(*) from pg_class where relname = 'cl_t'"), "0");
    // Dropping the table must also clear its field metadata.
    EXPECT_EQ(Db("select count(*) from qor_field where trim(field_table) = 'CL_T'"), "0");
    EXPECT_EQ(ZQ_CanOpen(conn_, "CL_T", nullptr), 0);

    EXPECT_EQ(Create("BAD;NAME", {{"X", 'C', 1, 0}}), -19);
    EXPECT_EQ(Create("CL_BADT", {{"X", 'Q', 1, 0}}), -19);
    EXPECT_EQ(Db("select count(*) from pg_class where relname in ('cl_badt', 'bad;name')"), "0");
    EXPECT_EQ(ZQ_SPExist(conn_, "round"), 1);
    EXPECT_EQ(ZQ_SPExist(conn_, "no_such_function"), 0);
    EXPECT_EQ(ZQ_SPExist(conn_, "bad;name"), 0);
}

// Fields named by SETUUIDFIELDS become uuid columns that the database fills; an ISAM read gives the text.
TEST_F(ClientTables, UuidFields) {
    char answer[64] = "";
    // The list must be set before Create. It matches without regard to case, as cl_id here applies
    // to the field CL_ID.
    ASSERT_EQ(ZQ_Config(conn_, "SETUUIDFIELDS=cl_id", answer, static_cast<int16_t>(sizeof answer - 1)), 0);
    ASSERT_STREQ(answer, "OK");
    ASSERT_EQ(Create("CL_U", {{"CL_ID", 'C', 10, 0}, {"CL_NAME", 'C', 8, 0}}), 0) << Error();
    // The declared type and length, 'C' and 10, give way to uuid for the listed field.
    EXPECT_EQ(Columns("CL_U"),
              "cl_id uuid,cl_name bpchar(8),d_e_l_e_t_ bpchar(1),r_e_c_n_o_ int8,r_e_c_d_e_l_ int8");
    EXPECT_EQ(
        Db("select column_default from information_schema.columns where table_schema = current_schema() "
           "and table_name = 'cl_u' and column_name = 'cl_id'"),
        "gen_random_uuid()");
    EXPECT_EQ(Db("select is_nullable from information_schema.columns where table_schema = current_schema() "
                 "and table_name = 'cl_u' and column_name = 'cl_id'"),
              "YES");

    // The insert leaves out cl_id, so the value read back comes from the column default.
    ASSERT_EQ(Db("insert into cl_u (cl_name, r_e_c_n_o_) values ('ONE', 1)"), "");
    const int16_t wa = ZQ_Open(conn_, "CL_U", 0, 0);
    ASSERT_GT(wa, 0) << Error();
    ASSERT_EQ(ZQ_First(conn_, wa), 0) << Error();
    // The text is 36 characters long, 32 hex digits and 4 hyphens, although the field was declared
    // with 10; the comparison takes exactly that many.
    const char *id = ZQ_GetInternalFld(conn_, wa, "CL_ID");
    ASSERT_NE(id, nullptr);
    // The driver gives the value in capitals.
    EXPECT_EQ(std::string(id, 36), Db("select upper(cl_id::text) from cl_u"));
    EXPECT_EQ(ZQ_Close(conn_, wa), 0);

    // A new list replaces the old one.
    ASSERT_EQ(ZQ_Config(conn_, "SETUUIDFIELDS=CL_OTHER", answer, static_cast<int16_t>(sizeof answer - 1)), 0);
    ASSERT_EQ(Create("CL_U2", {{"CL_ID", 'C', 10, 0}}), 0) << Error();
    EXPECT_EQ(Columns("CL_U2"), "cl_id bpchar(10),d_e_l_e_t_ bpchar(1),r_e_c_n_o_ int8,r_e_c_d_e_l_ int8");
}

// One-table and master/detail views: made, asked about, described and remade from the description,
// materialised and renamed.
TEST_F(ClientTables, ViewsThroughTheLibrary) {
    ASSERT_EQ(Create("CL_M", {{"M_COD", 'C', 4, 0}, {"M_VAL", 'N', 10, 2}}), 0) << Error();
    ASSERT_EQ(Create("CL_A", {{"A_OBS", 'C', 8, 0}}), 0) << Error();
    ASSERT_EQ(Db("insert into CL_M (M_COD, M_VAL, R_E_C_N_O_) values ('X1', 1.5, 1), ('X2', 2.5, 2)"), "");

    // The view calls return 1 for success and 0 for refusal, the reverse of Create.
    EXPECT_EQ(ZQ_ViewOne(conn_, "CL_VO", "CL_M"), 1) << Error();
    // The list holds pairs of table and field, with * standing for the master's own fields.
    EXPECT_EQ(ZQ_ViewMulti(conn_, "CL_VM", "CL_M", "CL_M,*,CL_A,A_OBS"), 1) << Error();
    // This lists every view in the schema, so a view left behind by another test would break it.
    EXPECT_EQ(Db("select string_agg(viewname, ',' order by viewname) from pg_views where schemaname = "
                 "current_schema()"),
              "cl_vm,cl_vo");
    EXPECT_EQ(ZQ_IsView(conn_, "CL_VM"), 1);
    EXPECT_EQ(ZQ_IsView(conn_, "CL_M"), 0);

    char text[KVAPI_VIEWTEXT_SIZE] = "";
    char fields[KVAPI_VIEWTEXT_SIZE] = "";
    // The names come back sorted, CL_VM first although CL_VO was made earlier. Asking about a name
    // no view uses empties the buffer.
    EXPECT_EQ(ZQ_HasView(conn_, "CL_M", text), 1);
    EXPECT_STREQ(text, "CL_VM,CL_VO");
    EXPECT_EQ(ZQ_HasView(conn_, "CL_VM", text), 0);
    EXPECT_STREQ(text, "");

    // The * comes back expanded to M_COD and M_VAL, without the control columns.
    ASSERT_EQ(ZQ_ViewStruct(conn_, "CL_VM", text, fields), 1);
    EXPECT_STREQ(text, "CL_M");
    EXPECT_STREQ(fields, "CL_M,M_COD,CL_M,M_VAL,CL_A,A_OBS");
    // Both buffers go back unchanged as the input for a new view, so nothing may overwrite them in
    // between.
    EXPECT_EQ(ZQ_ViewMulti(conn_, "CL_VM2", text, fields), 1) << Error();
    EXPECT_EQ(Db("select count(*) from CL_VM2"), "2");
    EXPECT_EQ(ZQ_ViewStruct(conn_, "CL_NOVIEW", text, fields), 0);
    EXPECT_STREQ(text, "");
    EXPECT_STREQ(fields, "");

    // A refusal is a 0 whose reason the last error gives.
    EXPECT_EQ(ZQ_ViewMulti(conn_, "CL_VX", "CL_M", "CL_M,NOPE"), 0);
    EXPECT_NE(Error().find("not found"), std::string::npos);
    EXPECT_EQ(Db("select count(*) from pg_views where viewname = 'cl_vx'"), "0");

    ASSERT_EQ(ZQ_View2DB(conn_, "CL_VM", "CL_MAT"), 1) << Error();
    EXPECT_EQ(Db("select string_agg(trim(M_COD) || ':' || M_VAL, ',' order by R_E_C_N_O_) from CL_MAT"),
              "X1:1.5,X2:2.5");
    EXPECT_EQ(ZQ_CanOpen(conn_, "CL_MAT", nullptr), 1);
    // The target now exists, so the same call is refused.
    EXPECT_EQ(ZQ_View2DB(conn_, "CL_VM", "CL_MAT"), 0);

    // A rename onto an existing name keeps its source; a good one moves the view.
    EXPECT_EQ(ZQ_ViewRename(conn_, "CL_VM", "CL_VO"), 0);
    EXPECT_EQ(Db("select count(*) from CL_VM"), "2");
    EXPECT_EQ(ZQ_ViewRename(conn_, "CL_VM", "CL_VR"), 1) << Error();
    // A count of 1 over both names shows that no copy stayed behind; the two checks below tell
    // which name remains.
    EXPECT_EQ(Db("select count(*) from pg_views where viewname in ('cl_vm', 'cl_vr')"), "1");
    EXPECT_EQ(ZQ_IsView(conn_, "CL_VR"), 1);
    EXPECT_EQ(ZQ_IsView(conn_, "CL_VM"), 0);
}

} // namespace
} // namespace vandrel::test
