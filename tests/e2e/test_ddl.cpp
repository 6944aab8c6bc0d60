// labels: pg mariadb e2e
// Table, index and view DDL through the real server against PostgreSQL and MariaDB, checked in the
// catalogue.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

struct tFieldSpec {
    std::string Name;
    char Type;
    int16_t Length, NumLength, Decimals;
};

class Ddl : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    void Configure(tTableServer &server) override {
        server.AddEnvironment("E2ERO", {{"ReadOnly", "1"}});
        server.AddEnvironment("E2EV1", {{"ViewType", "1"}});
    }

    static int16_t CreateFile(tTableClient &s, const std::string &table,
                              const std::vector<tFieldSpec> &fields) {
        tFrame request = s.Request(OP_CREATEFILE).Text(table).Short(static_cast<int16_t>(fields.size()));
        for (const tFieldSpec &f : fields)
            request.Text(f.Name).Char(f.Type).Short(f.Length).Short(f.NumLength).Short(f.Decimals);
        tFrame reply;
        return s.Call(request, reply);
    }
    static int16_t Texts(tTableClient &s, int16_t code, std::initializer_list<std::string> texts,
                         tFrame *out = nullptr) {
        tFrame request = s.Request(code);
        for (const std::string &t : texts)
            request.Text(t);
        tFrame reply;
        int16_t status = s.Call(request, reply);
        if (out)
            *out = reply;
        return status;
    }
    // 0 when the session still answers (the ping reply carries its round-trip time, not a status).
    static int16_t Ping(tTableClient &s) {
        tFrame reply;
        return s.Client.Call(s.Request(OP_PING).Int(1), reply, 60000) && reply.Remaining() >= 4 ? 0 : -1;
    }
    // The condition on information_schema rows of one table of the schema (whatever case the DBMS keeps).
    std::string OfTable(const std::string &table) const {
        return std::string(" where table_schema = ") + server_->Db().SchemaExpr() +
               " and lower(table_name) = lower('" + table + "')";
    }
    // The columns of a table as "name type nullable" in column order, "," between them.
    std::string Columns(const std::string &table) {
        return List("select concat(lower(column_name), ' ', data_type, case when character_maximum_length is "
                    "null or data_type like '%text' or data_type like '%blob' then '' else concat('(', "
                    "character_maximum_length, ')') end, ' ', is_nullable) from information_schema.columns" +
                    OfTable(table) + " order by ordinal_position");
    }
    // The number of tables (and views) of the schema whose lower-case name is like the pattern.
    std::string TablesLike(const std::string &pattern) {
        return Db(std::string("select count(*) from information_schema.tables where table_schema = ") +
                  server_->Db().SchemaExpr() + " and lower(table_name) like '" + pattern + "'");
    }
    // The indexes of a table but the primary key, "name=columns" in name order, lower-case.
    std::string Indexes(const std::string &table) {
        if (IsMySQL())
            return List("select lower(concat(index_name, '=', group_concat(column_name order by seq_in_index "
                        "separator ', '))) from information_schema.statistics" +
                        OfTable(table) +
                        " and index_name <> 'PRIMARY' group by index_name order by index_name");
        return List("select indexname || '=' || regexp_replace(indexdef, '.*\\((.*)\\)', '\\1') from "
                    "pg_indexes where schemaname = current_schema() and tablename = lower('" +
                    table + "') and indexname not like '%\\_pk' order by indexname");
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, Ddl, ::testing::Values(tDbms::Postgres, tDbms::MySQL), DbmsParamName);

const std::vector<tFieldSpec> kFields = {
    {"F_B", 'B', 8, 10, 0}, {"F_F", 'F', 8, 12, 2}, {"F_P", 'P', 8, 5, 0},
    {"F_N", 'N', 8, 9, 3},  {"F_A", 'A', 12, 0, 0}, {"F_M", 'M', 10, 0, 0},
    {"F_D", 'D', 8, 0, 0},  {"F_C", 'C', 5, 0, 0},  {"F_L", 'L', 1, 0, 0},
};

// Each type letter becomes its column; the control columns follow; the field metadata records the numeric,
// date, logical and memo fields with their sizes.
TEST_P(Ddl, CreateFileMapsTypesAndAddsControlColumns) {
    auto s = Session();
    ASSERT_EQ(CreateFile(*s, "DDL_TYPES", kFields), 0) << s->Error();
    EXPECT_EQ(
        Columns("DDL_TYPES"),
        IsMySQL()
            ? "f_b double NO,f_f double NO,f_p double NO,f_n double NO,f_a varchar(12) NO,"
              "f_m longblob YES,f_d char(8) NO,f_c varchar(5) NO,f_l char(1) NO,d_e_l_e_t_ varchar(1) NO,"
              "r_e_c_n_o_ bigint NO,r_e_c_d_e_l_ bigint NO"
            : "f_b double precision NO,f_f double precision NO,f_p double precision NO,"
              "f_n double precision NO,f_a character(12) NO,f_m bytea YES,f_d character(8) NO,"
              "f_c character(5) NO,f_l character(1) NO,d_e_l_e_t_ character(1) NO,"
              "r_e_c_n_o_ bigint NO,r_e_c_d_e_l_ bigint NO");
    // The memo column type the session reports is the one the table got.
    tFrame memoType;
    ASSERT_TRUE(s->Client.Call(s->Request(OP_INTERNALF).Char(18).Short(0), memoType, 60000));
    EXPECT_EQ(memoType.GetText(), IsMySQL() ? "BLOB" : "");
    EXPECT_EQ(
        List("select concat(trim(field_name), ':', trim(field_type), trim(field_prec), ',', "
             "trim(field_dec)) from QOR_FIELD where trim(field_table) = 'DDL_TYPES' order by field_name"),
        "F_B:P10,0,F_D:D8,0,F_F:P12,2,F_L:L1,0,F_M:M10,0,F_N:P9,3,F_P:P5,0");
    EXPECT_EQ(Db("select lower(constraint_name) from information_schema.table_constraints" +
                 OfTable("DDL_TYPES") + " and constraint_type = 'PRIMARY KEY'"),
              IsMySQL() ? "primary" : "ddl_types_pk");
    EXPECT_EQ(s->Open("DDL_TYPES"), 0) << s->Error();
    EXPECT_EQ(s->Fields.size(), 10u);

    // A shared temporary table gets an SH__ name; a native temporary one lives in the session only.
    ASSERT_EQ(CreateFile(*s, "%SHTMP%", {{"X", 'C', 3, 0, 0}}), 0) << s->Error();
    EXPECT_EQ(TablesLike("sh\\_\\_%"), "1");
    ASSERT_EQ(CreateFile(*s, "#TMPDDL", {{"X", 'C', 3, 0, 0}}), 0) << s->Error();
    EXPECT_EQ(Texts(*s, OP_CANOPEN, {"#TMPDDL", ""}), 0);
    EXPECT_EQ(CreateFile(*s, "#TMPDDL", {{"X", 'C', 3, 0, 0}}), -19);
    auto other = Session();
    EXPECT_EQ(Texts(*other, OP_CANOPEN, {"#TMPDDL", ""}), -11);
    EXPECT_EQ(Texts(*s, OP_DELETEFILE, {"#TMPDDL"}), 0) << s->Error();
    EXPECT_EQ(Texts(*s, OP_CANOPEN, {"#TMPDDL", ""}), -11);
}

// Refusals leave nothing behind and the session goes on.
TEST_P(Ddl, CreateFileRefusals) {
    auto s = Session();
    struct tCase {
        const char *What;
        std::string Table;
        std::vector<tFieldSpec> Fields;
    } cases[] = {
        {"bad table name", "BAD;NAME", {{"X", 'C', 3, 0, 0}}},
        {"bad field name", "DDL_BADF", {{"X Y", 'C', 3, 0, 0}}},
        {"unknown type", "DDL_BADT", {{"X", 'Q', 3, 0, 0}}},
        // Letters the request once let through to the table model's assertion.
        {"type Z", "DDL_BADZ", {{"X", 'Z', 3, 0, 0}}},
        {"type R", "DDL_BADR", {{"X", 'R', 3, 0, 0}}},
        {"negative length", "DDL_BADL", {{"X", 'C', -3, 0, 0}}},
    };
    for (const tCase &c : cases) {
        EXPECT_EQ(CreateFile(*s, c.Table, c.Fields), -19) << c.What;
        EXPECT_EQ(Ping(*s), 0) << c.What;
    }
    EXPECT_EQ(TablesLike("ddl\\_bad%"), "0");

    // Cut short: a count of two entries with one sent.
    tFrame reply;
    tFrame request = s->Request(OP_CREATEFILE).Text("DDL_SHORT").Short(2).Text("X").Char('C').Short(3);
    EXPECT_EQ(s->Call(request, reply), -19);
    EXPECT_EQ(Ping(*s), 0);

    ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0);
    EXPECT_EQ(CreateFile(*s, "DDL_INTRAN", {{"X", 'C', 3, 0, 0}}), -19);
    EXPECT_EQ(s->Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(TablesLike("ddl_intran"), "0");

    auto ro = Session("E2ERO");
    EXPECT_EQ(CreateFile(*ro, "DDL_RO", {{"X", 'C', 3, 0, 0}}), -19);
    EXPECT_EQ(Texts(*ro, OP_DELETEFILE, {"DDL_TYPES"}), -19);
    EXPECT_EQ(Ping(*ro), 0);
}

// A name is held to what the database takes (a table's less the longest name derived from it: PostgreSQL's
// record-number sequence <t>_r_e_c_n_o__seq, MariaDB's <T>_PK) and, where the server registers it, to what
// its own tables hold: a date, logical, memo or number field's name to QOR_FIELD's 32, a virtual index's name
// and table to QOR_VIRTUALIDX's 32. Past either it is refused before any DDL; at the limit it is made and
// used, and a character field's, a physical index's or a table's longer name than the registry holds is not
// refused.
TEST_P(Ddl, NamesAreHeldToWhatTheDatabaseAndTheRegistryTake) {
    auto s = Session();
    const std::string date32 = "D" + std::string(31, 'Y');
    const std::string long33 = "L" + std::string(32, 'X');
    const std::string char40 = "C" + std::string(39, 'Z');
    EXPECT_EQ(CreateFile(*s, "DDL_LONGF", {{"A1", 'C', 6, 0, 0}, {long33, 'D', 8, 0, 0}}), -19);
    EXPECT_NE(s->Error().find("has 33 characters"), std::string::npos) << s->Error();
    const int limit = IsMySQL() ? 61 : 48;
    const std::string atLimit = "DDL_" + std::string(limit - 4, 'T');
    EXPECT_EQ(CreateFile(*s, atLimit + "U", {{"A1", 'C', 6, 0, 0}}), -19);
    if (!IsMySQL()) {
        EXPECT_NE(s->Error().find("has 49 characters: the database takes 48"), std::string::npos)
            << s->Error();
    }
    EXPECT_EQ(TablesLike("ddl\\_longf"), "0");
    EXPECT_EQ(TablesLike("ddl\\_ttt%"), "0");
    EXPECT_EQ(Db("select count(*) from QOR_FIELD where trim(field_table) like '%DDL_LONGF'"), "0");

    // At the limit, with a character field longer than the registry holds.
    ASSERT_EQ(CreateFile(*s, atLimit, {{"A1", 'C', 6, 0, 0}, {char40, 'C', 4, 0, 0}, {"N1", 'N', 8, 6, 2}}),
              0)
        << s->Error();
    EXPECT_EQ(TablesLike("ddl\\_ttt%"), "1");
    EXPECT_EQ(Db("select count(*) from QOR_FIELD where trim(field_table) = '" + atLimit + "'"), "1");
    tFrame reply;
    ASSERT_EQ(s->Open(atLimit), 0) << s->Error();
    double recno = 0;
    EXPECT_EQ(s->Write(s->Image({{"A1", "ABC"}, {char40, "WXYZ"}, {"N1", "12.5"}}), &recno), 0) << s->Error();
    EXPECT_EQ(Db("select count(*) from " + atLimit + " where a1 = 'ABC' and " + char40 + " = 'WXYZ'"), "1");
    // A physical index's name is held to the database only; a virtual one's and its table's to the registry.
    EXPECT_EQ(s->Call(s->Request(OP_CREATEINDEX).Short(s->Area).Text(atLimit + "1").Text("A1"), reply), 0)
        << s->Error();
    std::string lower(atLimit);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Indexes(atLimit).rfind(lower + "1=a1, ", 0), 0u) << Indexes(atLimit);
    EXPECT_EQ(s->Call(s->Request(OP_CREATEVINDEX).Short(s->Area).Text("DDL_V1").Text("A1"), reply), -19);
    EXPECT_NE(s->Error().find("has " + std::to_string(limit) + " characters"), std::string::npos)
        << s->Error();
    EXPECT_EQ(Db("select count(*) from QOR_VIRTUALIDX where idx_name = 'DDL_V1'"), "0");
    ASSERT_EQ(s->Close(), 0);

    auto field = [](const std::string &name, const std::string &type, int length, int decimals) {
        return name + "\x02" + type + "\x02" + std::to_string(length) + "\x02" + std::to_string(decimals);
    };
    // The existing fields are in the table already: adding a short one changes it.
    const std::string fields =
        field("A1", "C", 6, 0) + "\x01" + field(char40, "C", 4, 0) + "\x01" + field("N1", "N", 6, 2);
    EXPECT_EQ(Texts(*s, OP_ALTERFILE, {atLimit, fields, fields + "\x01" + field("A2", "C", 3, 0)}), 0)
        << s->Error();
    EXPECT_NE(Columns(atLimit).find("a2 "), std::string::npos) << Columns(atLimit);
    EXPECT_EQ(Texts(*s, OP_DELETEFILE, {atLimit}), 0) << s->Error();

    ASSERT_EQ(CreateFile(*s, "DDL_LONGF", {{"A1", 'C', 6, 0, 0}, {date32, 'D', 8, 0, 0}}), 0) << s->Error();
    EXPECT_EQ(Db("select count(*) from QOR_FIELD where trim(field_table) like '%DDL_LONGF'"), "1");
    const std::string columns = Columns("DDL_LONGF");
    ASSERT_EQ(s->Open("DDL_LONGF"), 0) << s->Error();
    EXPECT_EQ(s->Call(s->Request(OP_CREATEVINDEX).Short(s->Area).Text(long33).Text("A1"), reply), -19);
    EXPECT_NE(s->Error().find("has 33 characters"), std::string::npos) << s->Error();
    EXPECT_EQ(Db("select count(*) from QOR_VIRTUALIDX where idx_table = 'DDL_LONGF'"), "0");
    ASSERT_EQ(s->Close(), 0);
    const std::string old = field("A1", "C", 6, 0) + "\x01" + field(date32, "D", 8, 0);
    EXPECT_EQ(Texts(*s, OP_ALTERFILE, {"DDL_LONGF", old, old + "\x01" + field(long33, "N", 10, 2)}), -19);
    EXPECT_NE(s->Error().find("has 33 characters"), std::string::npos) << s->Error();
    EXPECT_EQ(Columns("DDL_LONGF"), columns);
    EXPECT_EQ(Db("select count(*) from QOR_FIELD where trim(field_table) like '%DDL_LONGF'"), "1");
    EXPECT_EQ(Texts(*s, OP_DELETEFILE, {"DDL_LONGF"}), 0) << s->Error();
}

// Drop, existence tests and indexes, with a table open elsewhere and one used by a view.
TEST_P(Ddl, DeleteFileCanOpenAndIndexes) {
    auto s = Session();
    ASSERT_EQ(CreateFile(*s, "DDL_IDX", {{"A1", 'C', 6, 0, 0}, {"A2", 'N', 8, 10, 2}}), 0) << s->Error();
    EXPECT_EQ(Texts(*s, OP_CANOPEN, {"DDL_IDX", ""}), 0);
    EXPECT_EQ(Texts(*s, OP_CANOPEN, {"DDL_NONE", ""}), -11);
    EXPECT_EQ(Texts(*s, OP_CANOPEN, {"DDL_IDX", "DDL_IDX1"}), -11);

    // A table the server has not described yet answers from the catalogue.
    ASSERT_EQ(server_->MakeTable("DDL_MT", 3), "");
    EXPECT_EQ(Texts(*s, OP_CANOPEN, {"DDL_MT", "DDL_MT1"}), 0);
    EXPECT_EQ(Texts(*s, OP_CANOPEN, {"DDL_MT", "DDL_MT9"}), -11);
    ASSERT_EQ(s->Open("DDL_MT"), 0) << s->Error();
    tFrame reply;
    EXPECT_EQ(s->Call(s->Request(OP_CREATEVINDEX).Short(s->Area).Text("DDL_MT1").Text("A1_COD"), reply), -19);
    EXPECT_NE(s->Error().find("Physical index already exists"), std::string::npos);
    EXPECT_EQ(s->Call(s->Request(OP_CREATEINDEX).Short(99).Text("DDL_MT9").Text("A1_COD"), reply), -10);
    ASSERT_EQ(s->Close(), 0);
    EXPECT_EQ(Texts(*s, OP_DELETEINDEX, {"DDL_MT", "DDL_MT1"}), 0) << s->Error();
    EXPECT_EQ(Indexes("DDL_MT"), "");

    ASSERT_EQ(s->Open("DDL_IDX"), 0) << s->Error();
    ASSERT_EQ(s->Call(s->Request(OP_CREATEINDEX).Short(s->Area).Text("DDL_IDX1").Text("A1+A2"), reply), 0)
        << s->Error();
    EXPECT_GT(reply.Remaining(), 0u);
    EXPECT_EQ(Indexes("DDL_IDX"), "ddl_idx1=a1, a2, r_e_c_n_o_, d_e_l_e_t_");
    ASSERT_EQ(s->Call(s->Request(OP_CREATEVINDEX).Short(s->Area).Text("DDL_IDXV").Text("A2"), reply), 0)
        << s->Error();
    EXPECT_EQ(Db("select count(*) from QOR_VIRTUALIDX where idx_name = 'DDL_IDXV'"), "1");
    EXPECT_EQ(s->Call(s->Request(OP_CREATEINDEX).Short(s->Area).Text("DDL_IDXV").Text("A2"), reply), -19);
    EXPECT_EQ(s->Call(s->Request(OP_CREATEVINDEX).Short(s->Area).Text("DDL_IDX1").Text("A2"), reply), -19);

    // Open in another session: neither drop nor re-create.
    auto other = Session();
    EXPECT_EQ(Texts(*other, OP_DELETEFILE, {"DDL_IDX"}), -19);
    EXPECT_NE(other->Error().find("STILL IN USE"), std::string::npos);
    EXPECT_EQ(CreateFile(*other, "DDL_IDX", {{"A1", 'C', 6, 0, 0}}), -19);
    ASSERT_EQ(s->Close(), 0);
    EXPECT_EQ(Texts(*s, OP_CANOPEN, {"DDL_IDX", "DDL_IDX1"}), 0);
    EXPECT_EQ(Texts(*s, OP_CANOPEN, {"DDL_IDX", "DDL_IDXV"}), 0);
    EXPECT_EQ(Texts(*s, OP_DELETEINDEX, {"DDL_IDX", "DDL_IDX1"}), 0) << s->Error();
    EXPECT_EQ(Indexes("DDL_IDX"), "");

    if (!IsMySQL()) {
        ASSERT_EQ(Texts(*s, OP_VIEWONE, {"DDL_IDXVIEW", "DDL_IDX"}), 0) << s->Error();
        EXPECT_EQ(Texts(*other, OP_DELETEFILE, {"DDL_IDX"}), -19);
        EXPECT_NE(other->Error().find("STILL REFERENCED IN VIEW(s) DDL_IDXVIEW"), std::string::npos);
        EXPECT_EQ(Texts(*s, OP_DELETEFILE, {"DDL_IDXVIEW"}), 0) << s->Error();
    }
    EXPECT_EQ(Texts(*s, OP_DELETEFILE, {"DDL_IDX"}), 0) << s->Error();
    EXPECT_EQ(TablesLike("ddl\\_idx%"), "0");
    EXPECT_EQ(Db("select count(*) from QOR_FIELD where trim(field_table) = 'DDL_IDX'"), "0");
    EXPECT_EQ(Db("select count(*) from QOR_VIRTUALIDX where idx_table = 'DDL_IDX'"), "0");
    EXPECT_EQ(Db("select count(*) from QOR_VIEW"), "0");
}

// Views over one table and master/detail views of both kinds, written through; their catalogue requests.
// The MySQL driver makes no views: the requests are refused and leave nothing behind.
TEST_P(Ddl, ViewsAreWrittenThroughAndDescribed) {
    if (IsMySQL()) {
        auto s = Session();
        ASSERT_EQ(CreateFile(*s, "DDL_MV", {{"M_COD", 'C', 4, 0, 0}}), 0) << s->Error();
        EXPECT_EQ(Texts(*s, OP_VIEWONE, {"DDL_VV", "DDL_MV"}), -19);
        EXPECT_NE(s->Error().find("CreateView not supported on MYSQL."), std::string::npos) << s->Error();
        EXPECT_EQ(Texts(*s, OP_VIEWMULTI, {"DDL_VV", "DDL_MV", "DDL_MV,M_COD"}), -19);
        EXPECT_EQ(Texts(*s, OP_ISVIEW, {"DDL_MV"}), -11);
        EXPECT_EQ(TablesLike("ddl\\_vv"), "0");
        EXPECT_EQ(Db("select count(*) from QOR_VIEW"), "0");
        EXPECT_EQ(Ping(*s), 0);
        return;
    }
    for (const std::string alias : {"E2E", "E2EV1"}) {
        SCOPED_TRACE(alias);
        const std::string k = alias == "E2E" ? "0" : "1";
        const std::string env = alias;
        auto s = Session(env);
        const std::string m = "DDL_M" + k, a = "DDL_A" + k, v = "DDL_V" + k, one = "DDL_O" + k;
        ASSERT_EQ(CreateFile(*s, m, {{"M_COD", 'C', 4, 0, 0}, {"M_VAL", 'N', 8, 10, 2}}), 0) << s->Error();
        ASSERT_EQ(CreateFile(*s, a, {{"A_OBS", 'C', 8, 0, 0}, {"A_QTY", 'N', 8, 6, 0}}), 0) << s->Error();
        ASSERT_EQ(
            Db("insert into " + m + " (M_COD, M_VAL, R_E_C_N_O_) values ('X1', 1.5, 1), ('X2', 2.5, 2)"), "");

        ASSERT_EQ(Texts(*s, OP_VIEWONE, {one, m}), 0) << s->Error();
        ASSERT_EQ(Texts(*s, OP_VIEWMULTI, {v, m, m + ",*," + a + ",A_OBS," + a + ",A_QTY"}), 0) << s->Error();
        // The inner join made the detail rows of the existing master rows.
        EXPECT_EQ(Db("select count(*) from " + a), k == "1" ? "2" : "0");

        // Writes on the view reach its tables.
        ASSERT_EQ(
            Db("update " + v +
               " set M_VAL = 7, A_OBS = 'NOTE', A_QTY = 3 where R_E_C_N_O_ = 2; insert into " + v +
               " (M_COD, M_VAL, A_OBS, A_QTY, R_E_C_N_O_) values ('X3', 9, 'NEW', 4, 3); insert into " + v +
               " (M_COD, M_VAL, A_OBS, A_QTY, R_E_C_N_O_) values ('X4', 1, 'GONE', 1, 4); delete from " + v +
               " where R_E_C_N_O_ = 4"),
            "");
        ASSERT_EQ(s->Open(v), 0) << s->Error();
        tRecordBlock record;
        ASSERT_EQ(s->Go(2, &record), 0) << s->Error();
        EXPECT_EQ(s->Value(record, "M_COD"), "X2");
        EXPECT_EQ(s->Value(record, "A_OBS"), "NOTE");
        ASSERT_EQ(s->Close(), 0);
        EXPECT_EQ(Db("select string_agg(trim(M_COD) || ':' || M_VAL, ',' order by R_E_C_N_O_) from " + m),
                  "X1:1.5,X2:7,X3:9");
        EXPECT_EQ(Db("select string_agg(trim(A_OBS) || ':' || A_QTY, ',' order by R_E_C_N_O_) from " + a +
                     " where A_OBS <> ' '"),
                  "NOTE:3,NEW:4");

        // A table under views opens read-only only; a write open names the views.
        EXPECT_EQ(s->Open(m), -19);
        EXPECT_NE(s->Error().find("OPEN ERROR : TABLE " + m + " REFERENCED IN VIEW(s) " + one + "," + v),
                  std::string::npos)
            << s->Error();
        ASSERT_EQ(s->Open(m, true), 0) << s->Error();
        ASSERT_EQ(s->Close(), 0);

        tFrame reply;
        EXPECT_EQ(Texts(*s, OP_ISVIEW, {v}), 0);
        EXPECT_EQ(Texts(*s, OP_ISVIEW, {m}), -11);
        ASSERT_TRUE(s->Client.Call(s->Request(OP_HASVIEW).Text(m), reply));
        EXPECT_EQ(reply.GetText(), one + "," + v);
        EXPECT_EQ(reply.GetShort(), 1);
        ASSERT_TRUE(s->Client.Call(s->Request(OP_HASVIEW).Text(v), reply));
        EXPECT_EQ(reply.GetText(), "");
        EXPECT_EQ(reply.GetShort(), 0);

        // The structure read back makes the same view under another name.
        ASSERT_EQ(Texts(*s, OP_VIEWSTRUCT, {v}, &reply), 0);
        const std::string master = reply.GetText(), columns = reply.GetText();
        EXPECT_EQ(master, m);
        EXPECT_EQ(columns, m + ",M_COD," + m + ",M_VAL," + a + ",A_OBS," + a + ",A_QTY");
        ASSERT_EQ(Texts(*s, OP_VIEWMULTI, {v + "B", master, columns}), 0) << s->Error();
        EXPECT_EQ(Db("select count(*) from " + v + "B"), "3");
        EXPECT_EQ(Texts(*s, OP_VIEWSTRUCT, {"DDL_NOVIEW"}, &reply), -25);
        EXPECT_EQ(reply.GetText(), "");

        ASSERT_EQ(Texts(*s, OP_VIEW2DB, {v, "DDL_T" + k}), 0) << s->Error();
        EXPECT_EQ(Db("select string_agg(trim(M_COD) || trim(A_OBS), ',' order by R_E_C_N_O_) from DDL_T" + k),
                  "X1,X2NOTE,X3NEW");
        EXPECT_EQ(Texts(*s, OP_VIEW2DB, {v, "DDL_T" + k}), -19);

        // A rename onto an existing name fails and keeps its source; a good one moves the view.
        EXPECT_EQ(Texts(*s, OP_VIEWRENAME, {v, one}), -19);
        EXPECT_EQ(Db("select count(*) from " + v), "3");
        ASSERT_EQ(Texts(*s, OP_VIEWRENAME, {v, v + "R"}), 0) << s->Error();
        EXPECT_EQ(Db("select count(*) from pg_views where viewname = lower('" + v + "')"), "0");
        EXPECT_EQ(Db("select count(*) from " + v + "R"), "3");
        EXPECT_EQ(Db("select count(distinct view_name) from qor_view where view_name like '" + v + "%'"),
                  "2");

        // The registry's refusals: the auxiliary as a master, the master as another view's auxiliary, a field
        // the table lacks, a view over a view.
        EXPECT_EQ(Texts(*s, OP_VIEWMULTI, {"DDL_X1" + k, a, a + ",A_OBS"}), -19);
        EXPECT_NE(s->Error().find("cannot be used as MASTER"), std::string::npos);
        EXPECT_EQ(
            Texts(*s, OP_VIEWMULTI, {"DDL_X2" + k, "DDL_T" + k, "DDL_T" + k + ",M_COD," + m + ",M_VAL"}),
            -19);
        EXPECT_NE(s->Error().find("as MASTER table"), std::string::npos);
        EXPECT_EQ(Texts(*s, OP_VIEWMULTI, {"DDL_X3" + k, m, m + ",NOPE"}), -19);
        EXPECT_NE(s->Error().find("not found"), std::string::npos);
        EXPECT_EQ(Texts(*s, OP_VIEWONE, {"DDL_X4" + k, one}), -19);
        EXPECT_EQ(Db("select count(*) from pg_views where viewname like 'ddl_x%'"), "0");
        EXPECT_EQ(Db("select count(*) from qor_view where view_name like 'DDL_X%'"), "0");

        EXPECT_EQ(Texts(*s, OP_SPEXIST, {"round"}), 0);
        EXPECT_EQ(Texts(*s, OP_SPEXIST, {"no_such_function"}), -11);
        EXPECT_EQ(Texts(*s, OP_SETDUMMY, {"x"}), 0);

        ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0);
        EXPECT_EQ(Texts(*s, OP_VIEWRENAME, {v + "R", v}), -19);
        EXPECT_EQ(s->Transaction(OP_ENDCMTCTL), 0);
        auto ro = Session("E2ERO");
        EXPECT_EQ(Texts(*ro, OP_VIEWONE, {"DDL_RO", m}), -19);
        EXPECT_EQ(Texts(*ro, OP_ISVIEW, {one}), 0);
    }
}

} // namespace
} // namespace vandrel::test
