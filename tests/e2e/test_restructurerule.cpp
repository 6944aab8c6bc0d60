// labels: pg mariadb e2e
// One rule for every restructuring, through the real server, in every mode the kind has: a table as this
// gateway makes it (record-number key, a client's index ending in D_E_L_E_T_, the unique key, the stamp
// column and its index, a row numbered 0) keeps every row, value and index, and a change that would lose
// values is refused before any DDL. Each case is a row of the shared table (restructurecases.h); each mode
// runs all of them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/restructurecases.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// A name as PostgreSQL folds it, as its catalogue and its messages give it.
std::string Lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class RestructureRule : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    void Configure(tTableServer &server) override {
        server.AddEnvironment("RRINPLACE", {{"UseRowStamp", "1"}, {"StampIndex", "1"}});
        server.AddEnvironment("RRREBUILD",
                              {{"UseRowStamp", "1"}, {"StampIndex", "1"}, {"ForceAlterTable", "0"}});
        server.AddEnvironment("RNREBUILD", {{"UseRowStamp", "1"},
                                            {"StampIndex", "1"},
                                            {"ForceAlterTable", "0"},
                                            {"AcceptNullContent", "1"}});
        server.AddEnvironment("RUINPLACE", {{"DBUnified", "1"}, {"UseRowStamp", "1"}, {"StampIndex", "1"}});
        server.AddEnvironment(
            "RUREBUILD",
            {{"DBUnified", "1"}, {"UseRowStamp", "1"}, {"StampIndex", "1"}, {"ForceAlterTable", "0"}});
        // Tables made under AcceptNullContent, whose columns take NULLs.
        server.AddEnvironment("RNINPLACE",
                              {{"UseRowStamp", "1"}, {"StampIndex", "1"}, {"AcceptNullContent", "1"}});
        // The same as RRINPLACE and RRREBUILD, with the connections' warnings in the server's log.
        server.AddEnvironment("RWINPLACE", {{"UseRowStamp", "1"}, {"StampIndex", "1"}, {"MsgWarnings", "1"}});
        server.AddEnvironment(
            "RWREBUILD",
            {{"UseRowStamp", "1"}, {"StampIndex", "1"}, {"ForceAlterTable", "0"}, {"MsgWarnings", "1"}});
        // MariaDB sessions in the modes a DBA may give the gateway's connections.
        if (server.IsMySQL())
            for (const auto &[alias, init] :
                 {std::pair{"RMNOBACKSLASH",
                            "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')"},
                  std::pair{"RMANSI", "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')"},
                  std::pair{"RMBARE", "SET SESSION sql_quote_show_create = 0"}}) {
                tConnString conn(server.ConnectionString());
                conn.Set("INITSTMT", init);
                server.AddEnvironment(
                    alias,
                    {{"UseRowStamp", "1"}, {"StampIndex", "1"}, {"ConnectionString", conn.ToString()}});
            }
    }

    // A session of the mode's environment; `unified`: of the unified record-number layout.
    std::unique_ptr<tTableClient> ModeSession(tRuleMode mode, bool unified = false) {
        const std::string prefix = unified ? "RU" : "RR";
        auto s = Session(prefix + (mode == tRuleMode::Rebuild ? "REBUILD" : "INPLACE"));
        if (mode == tRuleMode::Online) {
            tFrame reply;
            EXPECT_EQ(s->Call(s->Request(OP_CONFIG).Text("SETALTERSTRUCTONLINE=ON"), reply), 0);
        }
        return s;
    }

    // The table as the gateway makes it: CREATEFILE with the stamp on, a client's index over A1_COD (which
    // the gateway ends with R_E_C_N_O_ and D_E_L_E_T_), the unique key over A1_COD; then rows written
    // straight into the database, one of them numbered 0 and one deleted with the code of a live one.
    void Make(tTableClient &s, const std::string &table, bool unified = false) {
        tFrame request = s.Request(OP_CREATEFILE).Text(table).Short(static_cast<int16_t>(kRuleTable.size()));
        for (const tCol &c : kRuleTable)
            request.Text(c.Name)
                .Char(c.Type)
                .Short(static_cast<int16_t>(c.Length))
                .Short(static_cast<int16_t>(c.Type == 'N' ? c.Length : 0))
                .Short(static_cast<int16_t>(c.Decimals));
        tFrame reply;
        ASSERT_EQ(s.Call(request, reply), 0) << s.Error();
        ASSERT_EQ(s.Open(table), 0) << s.Error();
        ASSERT_EQ(s.Call(s.Request(OP_CREATEINDEX).Short(s.Area).Text(table + "1").Text("A1_COD"), reply), 0)
            << s.Error();
        ASSERT_EQ(
            s.Call(s.Request(OP_CREATEINDEX).Short(s.Area).Text(table + kNameIndex).Text("A1_NOME"), reply),
            0)
            << s.Error();
        ASSERT_EQ(s.Close(), 0);
        // The unique key is made on a table the session holds alone.
        ASSERT_EQ(s.Open(table, false, true), 0) << s.Error();
        ASSERT_EQ(s.Call(s.Request(OP_UNIQUE).Text(table).Text("A1_COD"), reply), 0) << s.Error();
        ASSERT_EQ(s.Close(), 0);
        // A unified table has no D_E_L_E_T_: a deleted row keeps its number in R_E_C_I_N_P_, which ends the
        // unique key.
        const std::string deleted = unified ? "" : "' ', ";
        const std::string rows =
            IsMySQL() ? "select concat('C', lpad(seq, 3, '0')), concat('NAME', seq), seq * 7, seq, " +
                            deleted + "0 from seq_1_to_300"
                      : "select 'C' || lpad(g::text, 3, '0'), 'NAME' || g, g * 7, g, " + deleted +
                            "0 from generate_series(1, 300) g";
        const std::string columns = unified
                                        ? " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_, R_E_C_I_N_P_) "
                                        : " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_, D_E_L_E_T_, R_E_C_D_E_L_) ";
        // MariaDB numbers a 0 given to an AUTO_INCREMENT column (a unified table's record number) unless
        // told.
        const std::string zero = unified && IsMySQL()
                                     ? "set session sql_mode = concat(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO'); "
                                     : "";
        ASSERT_EQ(Db("insert into " + table + columns + rows), "");
        ASSERT_EQ(Db(zero + "insert into " + table + columns + "values ('C000', 'ZERO', -5, 0, " + deleted +
                     "0), ('C001', 'GONE', 1, 301, " + (unified ? "" : "'*', ") + "301)"),
                  "");
    }

    // Every index but the primary key (and `without`) with what makes it: uniqueness, the whole key list in
    // order.
    std::string Indexes(const std::string &table, const std::string &without = "") {
        if (IsMySQL())
            return List(
                "select concat(lower(index_name), case non_unique when 0 then ' UNIQUE' else '' end, '=', "
                "lower(group_concat(column_name, ' ', collation order by seq_in_index separator ','))) from "
                "information_schema.statistics where table_schema = database() and table_name = '" +
                table + "' and index_name <> 'PRIMARY' and lower(index_name) <> lower('" + without +
                "') group by index_name, non_unique order by index_name");
        return List(
            "select regexp_replace(indexdef, ' ON [^ ]+ USING', ' USING') from pg_indexes where tablename = "
            "lower('" +
            table + "') and indexname not like '%\\_pk' and indexname <> lower('" + without +
            "') order by indexname");
    }
    // A digest of the values in record order, with the control columns, and the count.
    std::string Rows(const std::string &table, const std::string &columns) {
        const std::string all =
            columns + ", R_E_C_N_O_, D_E_L_E_T_, R_E_C_D_E_L_" + (carriesStamps_ ? ", S_T_A_M_P_" : "");
        if (IsMySQL())
            return Db("set session group_concat_max_len = 100000000; select "
                      "concat(md5(group_concat(concat_ws('|', " +
                      all + ") order by R_E_C_N_O_ separator ',')), ' ', count(*)) from " + table);
        return Db("select md5(string_agg(concat_ws('|', " + all +
                  "), ',' order by R_E_C_N_O_)) || ' ' || count(*) from " + table);
    }
    std::string List(const std::string &sql) { return server_->Db().List(sql); }
    // Columns made outside the gateway of types its table model has no letter for, kept as fields out of
    // the record image: their types and values, read in the database.
    void AddForeign(const std::string &table) {
        ASSERT_EQ(Db("alter table " + table +
                     " add column X_BITS bit(8), add column X_AMOUNT numeric(12,3) not null default 0"),
                  "");
        ASSERT_EQ(Db("update " + table +
                     " set X_BITS = (R_E_C_N_O_ % 256 + 256)::int::bit(8), X_AMOUNT = R_E_C_N_O_ / 7.0"),
                  "");
    }
    std::string Foreign(const std::string &table) {
        return List(
                   std::string(
                       "select lower(column_name) || ' ' || data_type || ' ' || is_nullable || ' ' || "
                       "coalesce(column_default, '') from information_schema.columns where table_schema = ") +
                   server_->Db().SchemaExpr() + " and lower(table_name) = lower('" + table +
                   "') and column_name ilike 'x\\_%' order by 1") +
               Db("select md5(string_agg(concat_ws('|', R_E_C_N_O_, X_BITS::text, X_AMOUNT::text), ',' order "
                  "by R_E_C_N_O_)) from " +
                  table);
    }
    // Tables named after the table and an underscore: a backup, a new table or a log left behind.
    std::string Leftovers(const std::string &table) {
        return Db(std::string("select count(*) from information_schema.tables where table_schema = ") +
                  server_->Db().SchemaExpr() + " and lower(table_name) like lower('" + table + "\\_%')");
    }
    bool stamped_ = false;
    bool carriesStamps_ = false;

    static int16_t Alter(tTableClient &s, const std::string &table, const std::vector<tCol> &from,
                         const std::vector<tCol> &to) {
        tFrame reply;
        return s.Call(s.Request(OP_ALTERFILE).Text(table).Text(Structure(from)).Text(Structure(to)), reply);
    }

    void RunRule(tRuleMode mode) {
        auto maker = Session("RRINPLACE");
        const std::string table = std::string("RR_") + RuleModeName(mode);
        Make(*maker, table);
        if (HasFatalFailure())
            return;
        std::string indexes = Indexes(table);
        // What is left once A1_NOME goes with the client's index over it.
        const std::string withoutName = Indexes(table, table + kNameIndex);
        ASSERT_NE(withoutName, indexes);
        // The gateway's own indexes are there to be kept: the client's, the unique key, the stamp index (on
        // the kinds that stamp rows).
        ASSERT_NE(indexes.find("d_e_l_e_t_"), std::string::npos) << indexes;
        ASSERT_NE(indexes.find("UNIQUE"), std::string::npos) << indexes;
        stamped_ = indexes.find("s_t_a_m_p_") != std::string::npos;
        if (!IsMySQL()) {
            ASSERT_TRUE(stamped_) << indexes;
        }
        std::string foreign;
        if (!IsMySQL()) {
            AddForeign(table);
            foreign = Foreign(table);
            ASSERT_NE(foreign.find("x_bits bit YES"), std::string::npos) << foreign;
        }
        auto s = ModeSession(mode);
        ASSERT_EQ(s->Open(table), 0) << s->Error();
        const size_t walked = s->Walk(1).size();
        ASSERT_EQ(s->Close(), 0);
        std::vector<tCol> now = kRuleTable;
        for (const tRuleCase &c : RuleCases()) {
            SCOPED_TRACE(c.What);
            // The copies carry the stamps; a change in place rewrites the rows, and the stamp trigger stamps
            // them. The online switch's add-fields and numeric modes change the rows where they are.
            carriesStamps_ = stamped_ && mode != tRuleMode::InPlace &&
                             !(mode == tRuleMode::Online && OnlineInPlace(now, c.To));
            const std::string before = c.Before ? Rows(table, c.Before) : Rows(table, "A1_COD");
            std::string names;
            for (const tCol &col : now)
                names += (names.empty() ? "" : ", ") + col.Name;
            const std::string columnsBefore = Rows(table, names);
            const int16_t status = Alter(*s, table, now, c.To);
            if (!c.Accepted) {
                EXPECT_EQ(status, -19);
                EXPECT_EQ(Rows(table, names), columnsBefore);
                EXPECT_EQ(Indexes(table), indexes);
                EXPECT_EQ(Leftovers(table), "0");
                continue;
            }
            ASSERT_EQ(status, 0) << s->Error() << server_->Process().Output();
            if (std::none_of(c.To.begin(), c.To.end(), [](const tCol &f) { return f.Name == "A1_NOME"; }))
                indexes = withoutName;
            now = c.To;
            EXPECT_EQ(Rows(table, c.After), before);
            // The columns outside the model keep their type, their default and every value.
            if (!IsMySQL()) {
                EXPECT_EQ(Foreign(table), foreign);
            }
            // Widened columns change no index text but the key's type; the list is the same.
            EXPECT_EQ(Indexes(table), indexes);
            // The unique key still refuses a second live row of a code; the deleted twin of C001 is there.
            // The twin fails on the key, not on a column the change dropped.
            const std::string twin = Db("insert into " + table +
                                        " (A1_COD, A1_VAL, R_E_C_N_O_, D_E_L_E_T_, R_E_C_D_E_L_) values "
                                        "('C002', '1', 900, ' ', 0)");
            EXPECT_EQ(twin.rfind("<failed>", 0), 0u) << twin;
            EXPECT_EQ(twin.find("A1_NOME"), std::string::npos) << twin;
            // Nothing of the run is left beside the table.
            EXPECT_EQ(Leftovers(table), "0");
            // The table opens and a client sees every live row.
            ASSERT_EQ(s->Open(table), 0) << s->Error();
            EXPECT_EQ(s->Walk(1).size(), walked);
            ASSERT_EQ(s->Close(), 0);
        }
    }
};

// A unified table keeps R_E_C_I_N_P_ with its values, and so its unique key, in every mode: the twin of a
// live code is still refused afterwards, the deleted one is still there.
TEST_P(RestructureRule, UnifiedTablesKeepTheirUniqueKey) {
    for (tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online}) {
        if (IsMySQL() && mode == tRuleMode::Online)
            continue;
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = std::string("RU_") + RuleModeName(mode);
        {
            auto maker = ModeSession(tRuleMode::InPlace, true);
            Make(*maker, table, true);
        }
        if (HasFatalFailure())
            return;
        const std::string indexes = Indexes(table);
        ASSERT_NE(indexes.find("r_e_c_i_n_p_"), std::string::npos) << indexes;
        ASSERT_NE(indexes.find("UNIQUE"), std::string::npos) << indexes;
        // The values with the record numbers and R_E_C_I_N_P_, in record order, and the count.
        const std::string values = "rtrim(A1_COD), A1_NOME, A1_VAL, R_E_C_N_O_, R_E_C_I_N_P_";
        auto rows = [&] {
            if (IsMySQL())
                return Db("set session group_concat_max_len = 100000000; select concat(md5(group_concat("
                          "concat_ws('|', " +
                          values + ") order by R_E_C_N_O_ separator ',')), ' ', count(*)) from " + table);
            return Db("select md5(string_agg(concat_ws('|', " + values +
                      "), ',' order by R_E_C_N_O_)) || ' ' || count(*) from " + table);
        };
        const std::string before = rows();
        auto s = ModeSession(mode, true);
        const std::vector<tCol> wider = {
            {"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 0}};
        ASSERT_EQ(Alter(*s, table, kRuleTable, wider), 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(rows(), before);
        EXPECT_EQ(Indexes(table), indexes);
        const std::string twin = Db("insert into " + table +
                                    " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_, R_E_C_I_N_P_) values "
                                    "('C002', 'TWIN', '1', 900, 0)");
        EXPECT_EQ(twin.rfind("<failed>", 0), 0u) << twin;
        EXPECT_EQ(Leftovers(table), "0");
    }
}

// Defaults a DBA gave the columns of a table the gateway made, in every mode: a column kept as it was and a
// widened one (a text, and a number whose default is an expression) keep theirs, and so does a memo the
// table took by an earlier ALTERFILE; one shortened below its
// default's text takes the gateway's empty value, and the control columns keep the defaults the gateway
// gave them. Both what the catalogue says and what a row inserted with none of those columns gets. A
// rebuild under AcceptNullContent makes the columns again with the NULL rule the table has for them, and
// their defaults all the same.
TEST_P(RestructureRule, ColumnsKeepTheirOwnDefaults) {
    struct tChange {
        const char *What;
        uint16_t CodeLength, ValLength;
        const char *Code; // the code a row left to the defaults gets afterwards (the blanks are trimmed)
    };
    const tChange changes[] = {{"widened", 8, 14, "C00000"}, {"shortened below its default", 4, 12, ""}};
    const char *const controls[] = {"d_e_l_e_t_", "r_e_c_n_o_", "r_e_c_d_e_l_", "s_t_a_m_p_", "i_n_s_d_t_"};
    struct tRun {
        tRuleMode Mode;
        bool Nulls; // the session's AcceptNullContent
    };
    int number = 0;
    for (const tRun &r : {tRun{tRuleMode::InPlace, false}, tRun{tRuleMode::Rebuild, false},
                          tRun{tRuleMode::Online, false}, tRun{tRuleMode::Rebuild, true}}) {
        const tRuleMode mode = r.Mode;
        if (IsMySQL() && mode == tRuleMode::Online)
            continue;
        for (const tChange &change : changes) {
            SCOPED_TRACE(std::string(RuleModeName(mode)) + (r.Nulls ? " under AcceptNullContent" : "") +
                         ", A1_COD " + change.What);
            const std::string table = "RD_" + std::to_string(++number);
            // The memo comes by an ALTERFILE, as a client adds one to a table it has.
            std::vector<tCol> from = kRuleTable;
            from.push_back({"A1_OBS", 'M', 10, 0});
            {
                auto maker = Session("RRINPLACE");
                Make(*maker, table);
                if (HasFatalFailure())
                    return;
                ASSERT_EQ(Alter(*maker, table, kRuleTable, from), 0)
                    << maker->Error() << server_->Process().Output();
            }
            auto fallback = [&](const std::string &column) {
                return Db(
                    std::string("select coalesce(column_default, '<none>') from information_schema.columns "
                                "where table_schema = ") +
                    server_->Db().SchemaExpr() + " and lower(table_name) = lower('" + table +
                    "') and lower(column_name) = '" + column + "'");
            };
            std::map<std::string, std::string> gateway;
            for (const char *column : controls)
                gateway[column] = fallback(column);
            // A1_VAL's default is an expression. PostgreSQL's memo holds bytes: its default is given as
            // an expression (the catalogue shows a bytea literal with a backslash, which is not carried).
            const std::string memoDefault = IsMySQL() ? "'NENHUMA'" : "decode('4e454e48554d41', 'hex')";
            ASSERT_EQ(Db("alter table " + table + " alter column A1_COD set default 'C00000', alter column " +
                         "A1_NOME set default 'SEM NOME', alter column A1_VAL set default (2 + 3), alter "
                         "column A1_OBS " +
                         "set default " + memoDefault),
                      "");
            const std::string code = fallback("a1_cod"), name = fallback("a1_nome"), val = fallback("a1_val"),
                              memo = fallback("a1_obs");
            ASSERT_NE(memo, "<none>");
            ASSERT_NE(code.find("C00000"), std::string::npos) << code;
            carriesStamps_ = false;
            const std::string values = Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL");

            auto s = r.Nulls ? Session("RNREBUILD") : ModeSession(mode);
            std::vector<tCol> to = from;
            to[0].Length = change.CodeLength;
            to[2].Length = change.ValLength;
            ASSERT_EQ(Alter(*s, table, from, to), 0) << s->Error() << server_->Process().Output();
            EXPECT_EQ(Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL"), values);
            EXPECT_EQ(fallback("a1_nome"), name);
            EXPECT_EQ(fallback("a1_obs"), memo);
            EXPECT_EQ(fallback("a1_val"), val);
            if (*change.Code != '\0') {
                EXPECT_EQ(fallback("a1_cod"), code);
            } else {
                // The gateway's empty value: blanks, with PostgreSQL's cast after them.
                const std::string shortened = fallback("a1_cod");
                EXPECT_TRUE(std::regex_match(shortened, std::regex("' *'(::[a-z ]+)?"))) << shortened;
            }
            for (const char *column : controls)
                EXPECT_EQ(fallback(column), gateway[column]) << column;
            // A row that names none of the fields takes their defaults.
            ASSERT_EQ(Db("insert into " + table + " (R_E_C_N_O_) values (900)"), "");
            // PostgreSQL keeps a memo's bytes.
            const std::string obs = IsMySQL() ? "A1_OBS" : "convert_from(A1_OBS, 'UTF8')";
            EXPECT_EQ(Db("select concat(rtrim(A1_COD), '|', rtrim(A1_NOME), '|', A1_VAL, '|', " + obs +
                         ") from " + table + " where R_E_C_N_O_ = 900"),
                      std::string(change.Code) + "|SEM NOME|5|NENHUMA");
            // The table still opens and a client reads that row.
            ASSERT_EQ(s->Open(table), 0) << s->Error();
            ASSERT_EQ(s->Close(), 0);
        }
    }
}

// A DBA's default whose text cannot be written back as it stands (a backslash and a line end in a literal),
// on a text column widened: in place the column keeps it (its type changes where it is); a rebuild or an
// online copy, which make the column again, go on without it, every row kept, the column taking the
// gateway's empty value, and the server's log holds one warning naming the table, the column and the
// default, its backslash and line end shown escaped. A memo of bytes whose default is the empty one (which
// PostgreSQL shows as '\x'::bytea) loses nothing and is not warned of.
TEST_P(RestructureRule, ADefaultThatCannotBeWrittenBackIsWarnedOf) {
    if (IsMySQL())
        GTEST_SKIP() << "run on PostgreSQL, whose catalogue gives such a literal back as it stands";
    auto upper = [](std::string text) {
        for (char &c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    int number = 0;
    for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online}) {
        SCOPED_TRACE(RuleModeName(mode));
        const bool kept = mode == tRuleMode::InPlace;
        const std::string table = "RW_" + std::to_string(++number);
        std::vector<tCol> from = kRuleTable;
        from.push_back({"A1_OBS", 'M', 10, 0});
        {
            auto maker = Session("RRINPLACE");
            Make(*maker, table);
            if (HasFatalFailure())
                return;
            ASSERT_EQ(Alter(*maker, table, kRuleTable, from), 0) << maker->Error();
        }
        const std::string own = "E'SEM\\\\\\nNOME'";
        ASSERT_EQ(Db("alter table " + table + " alter column A1_NOME set default " + own +
                     ", alter column A1_OBS set default ''::bytea"),
                  "");
        auto fallback = [&] {
            return Db(std::string("select md5(column_default) from information_schema.columns where "
                                  "table_schema = ") +
                      server_->Db().SchemaExpr() + " and lower(table_name) = lower('" + table +
                      "') and column_name = 'a1_nome'");
        };
        const std::string before = fallback();
        const std::string values = Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL");
        auto s = Session(mode == tRuleMode::Rebuild ? "RWREBUILD" : "RWINPLACE");
        if (mode == tRuleMode::Online) {
            tFrame reply;
            ASSERT_EQ(s->Call(s->Request(OP_CONFIG).Text("SETALTERSTRUCTONLINE=ON"), reply), 0);
        }
        std::vector<tCol> to = from;
        to[1].Length = 24;
        ASSERT_EQ(Alter(*s, table, from, to), 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL"), values);
        if (kept) {
            EXPECT_EQ(fallback(), before);
        } else {
            const std::string empty = Db(
                std::string("select column_default from information_schema.columns where table_schema = ") +
                server_->Db().SchemaExpr() + " and lower(table_name) = lower('" + table +
                "') and column_name = 'a1_nome'");
            EXPECT_TRUE(std::regex_match(empty, std::regex("' *'(::[a-z ]+)?"))) << empty;
        }
        ASSERT_EQ(Db("insert into " + table + " (R_E_C_N_O_) values (900)"), "");
        EXPECT_EQ(Db("select rtrim(A1_NOME) = " + std::string(kept ? own : "''") + " from " + table +
                     " where R_E_C_N_O_ = 900"),
                  "t");
        EXPECT_EQ(Db("select coalesce(length(A1_OBS), 0) = 0 from " + table + " where R_E_C_N_O_ = 900"),
                  "t");
        // One line for the column, the whole default on it: its backslash and line end escaped.
        std::vector<std::string> warned;
        std::istringstream log(server_->Process().Output());
        for (std::string line; std::getline(log, line);)
            if (line.find("[WARN]") != std::string::npos &&
                line.find("cannot be written back") != std::string::npos &&
                upper(line).find("OF TABLE [" + upper(table) + "]") != std::string::npos)
                warned.push_back(line);
        ASSERT_EQ(warned.size(), kept ? 0u : 1u) << server_->Process().Output();
        if (kept)
            continue;
        EXPECT_NE(upper(warned[0]).find("COLUMN [A1_NOME] OF TABLE [" + upper(table) + "]: ITS DEFAULT "),
                  std::string::npos)
            << warned[0];
        EXPECT_NE(warned[0].find("SEM\\\\"), std::string::npos) << warned[0];
        EXPECT_NE(warned[0].find("\\nNOME'::bpchar cannot"), std::string::npos) << warned[0];
    }
}

// A field numbered by a sequence the table owns (as a serial column's is) keeps its default in every mode,
// and the sequence with it: the rebuilds hand the sequence to the new table, which goes on numbering from it.
TEST_P(RestructureRule, ASerialFieldKeepsItsSequence) {
    if (IsMySQL())
        GTEST_SKIP() << "MariaDB numbers one column of a table only, the record number";
    int number = 0;
    for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online}) {
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = "RQ_" + std::to_string(++number);
        {
            auto maker = Session("RRINPLACE");
            Make(*maker, table);
        }
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Db("create sequence " + table + "_val owned by " + table + ".A1_VAL; alter table " + table +
                     " alter column A1_VAL set default nextval('" + table + "_val')"),
                  "");
        // Rows that leave A1_VAL to its default (a code of their own each: the unique key is over A1_COD).
        auto insert = [&](const std::string &number) {
            return Db("insert into " + table + " (A1_COD, R_E_C_N_O_) values ('S" + number + "', " + number +
                      ")");
        };
        ASSERT_EQ(insert("900"), "");
        auto s = ModeSession(mode);
        std::vector<tCol> to = kRuleTable;
        to[0].Length = 8;
        ASSERT_EQ(Alter(*s, table, kRuleTable, to), 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(Db("select column_default from information_schema.columns where table_schema = "
                     "current_schema() and table_name = lower('" +
                     table + "') and column_name = 'a1_val'"),
                  "nextval('rq_" + std::to_string(number) + "_val'::regclass)");
        ASSERT_EQ(insert("901"), "");
        EXPECT_EQ(Db("select A1_VAL from " + table + " where R_E_C_N_O_ in (900, 901) order by R_E_C_N_O_"),
                  "1\n2");
        // Still the table's own: it goes with the table.
        EXPECT_EQ(Db("select count(*) from pg_depend d where d.objid = to_regclass(lower('" + table +
                     "_val')) and d.refobjid = to_regclass(lower('" + table + "')) and d.deptype = 'a'"),
                  "1");
        EXPECT_EQ(Leftovers(table), "0");
    }
}

// A table the gateway made, with columns made outside it: one named as a reserved word (KEY), one in mixed
// case, and a TIMESTAMP the server sets on every update. In every mode (MariaDB's online switch is refused,
// and the change runs offline) the change keeps every row and value (the automatic update's included), the
// names as the server has them, and the automatic update; a field the change would add named as a word
// MariaDB reserves is refused before any DDL, one named as a word only MySQL reserves is added.
TEST_P(RestructureRule, ReservedNamesAndAutomaticUpdatesAreKept) {
    if (!IsMySQL())
        GTEST_SKIP() << "MariaDB's reserved words and its ON UPDATE CURRENT_TIMESTAMP";
    int number = 0;
    for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online}) {
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = "RK_" + std::to_string(++number);
        {
            // Made in another environment than the change's, which then reads the table as it is now.
            auto maker = Session(mode == tRuleMode::Rebuild ? "RRINPLACE" : "RRREBUILD");
            Make(*maker, table);
        }
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Db("alter table " + table +
                     " add column `KEY` varchar(10) not null default '', add column `MixName` varchar(8) not "
                     "null default '', add column TS timestamp(3) not null default current_timestamp(3) on "
                     "update current_timestamp(3)"),
                  "");
        ASSERT_EQ(Db("update " + table +
                     " set `KEY` = concat('k', R_E_C_N_O_), `MixName` = concat('m', R_E_C_N_O_), TS = "
                     "'2001-02-03 04:05:06.789'"),
                  "");
        auto columns = [&] {
            return Db(
                "select group_concat(concat_ws(' ', column_name, column_type, is_nullable, column_default, "
                "extra) order by ordinal_position separator ', ') from information_schema.columns where "
                "table_schema = database() and table_name = '" +
                table + "' and column_name not like 'A1\\_%'");
        };
        const std::string shownBefore = columns();
        ASSERT_NE(shownBefore.find("TS timestamp(3) NO current_timestamp(3) on update current_timestamp(3)"),
                  std::string::npos)
            << shownBefore;
        const std::string indexes = Indexes(table);
        const std::string kept = "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL, `KEY`, `MixName`, TS";
        const std::string values = Rows(table, kept);
        std::vector<tCol> from = kRuleTable;
        from.push_back({"KEY", 'C', 10, 0});
        from.push_back({"MIXNAME", 'C', 8, 0});

        auto s = ModeSession(mode);
        // A new field named ORDER: refused, the table as it was.
        std::vector<tCol> refused = from;
        refused.push_back({"ORDER", 'C', 4, 0});
        if (mode != tRuleMode::InPlace)
            refused[1].Length = 24;
        EXPECT_EQ(Alter(*s, table, from, refused), -19);
        EXPECT_NE(s->Error().find("[ORDER]"), std::string::npos) << s->Error();
        EXPECT_EQ(columns(), shownBefore);
        EXPECT_EQ(Rows(table, kept), values);

        // In place: KEY goes. Otherwise KEY is widened, MixName shortened to what its values need, A1_NOME
        // widened: each made again through the backup and filled back.
        std::vector<tCol> to = from;
        if (mode == tRuleMode::InPlace) {
            to.erase(to.begin() + 3);
        } else {
            to[1].Length = 24;
            to[3].Length = 14;
            to[4].Length = 6;
        }
        ASSERT_EQ(Alter(*s, table, from, to), 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(Leftovers(table), "0");
        EXPECT_EQ(Indexes(table), indexes);
        const std::string shown = columns();
        EXPECT_NE(shown.find("TS timestamp(3) NO current_timestamp(3) on update current_timestamp(3)"),
                  std::string::npos)
            << shown;
        if (mode == tRuleMode::InPlace) {
            EXPECT_EQ(shown.find("KEY"), std::string::npos) << shown;
            EXPECT_EQ(Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL, `MixName`, TS"),
                      Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL, concat('m', R_E_C_N_O_), "
                                  "'2001-02-03 04:05:06.789'"));
            // The table opens, and a client sees every live row.
            ASSERT_EQ(s->Open(table), 0) << s->Error();
            EXPECT_EQ(s->Walk(1).size(), 301u);
            ASSERT_EQ(s->Close(), 0);
        } else {
            EXPECT_NE(shown.find("KEY varchar(14) NO '"), std::string::npos) << shown;
            EXPECT_NE(shown.find("MixName varchar(6) NO '"), std::string::npos) << shown;
            EXPECT_EQ(Rows(table, kept), values);
        }
        // A new field named as a word only MySQL reserves: MariaDB takes it bare, and so does the change.
        // Where KEY is gone, a client reads the table with it.
        std::vector<tCol> added = to;
        added.push_back({"OPTION", 'C', 4, 0});
        ASSERT_EQ(Alter(*s, table, to, added), 0) << s->Error();
        EXPECT_NE(columns().find("OPTION varchar(4) NO"), std::string::npos) << columns();
        if (mode == tRuleMode::InPlace) {
            ASSERT_EQ(s->Open(table), 0) << s->Error();
            EXPECT_EQ(s->Walk(1).size(), 301u);
            ASSERT_EQ(s->Close(), 0);
        }

        // The server still sets it when a row changes.
        ASSERT_EQ(Db("update " + table + " set A1_VAL = A1_VAL + 1 where R_E_C_N_O_ = 1"), "");
        EXPECT_EQ(Db("select TS > '2020-01-01' from " + table + " where R_E_C_N_O_ = 1"), "1");
    }
}

// A number changed to characters is written with every digit, in every mode: 1e15 as "1000000000000000" and
// 0.00001 as "0.00001", never in the exponent form a float's own text takes, and a fraction a field of no
// decimals holds (a float keeps it) as it is, never rounded; a length that holds no text of a value's digits
// is refused before any DDL, the probe measuring the very text the change writes.
TEST_P(RestructureRule, NumbersToTextKeepTheirDigits) {
    if (IsMySQL())
        GTEST_SKIP() << "run on PostgreSQL, whose numbers are floats";
    int number = 0;
    for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online}) {
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = "RB_" + std::to_string(++number);
        std::vector<tCol> from = kRuleTable;
        from.push_back({"A1_BIG", 'N', 16, 0});
        from.push_back({"A1_FR", 'N', 12, 5});
        {
            auto maker = Session("RRINPLACE");
            Make(*maker, table);
            if (HasFatalFailure())
                return;
            ASSERT_EQ(Alter(*maker, table, kRuleTable, from), 0) << maker->Error();
        }
        ASSERT_EQ(
            Db("update " + table +
               " set A1_BIG = case R_E_C_N_O_ when 1 then 1e15 when 2 then 1234567890123456 when 3 then "
               "-123456789012345 else R_E_C_N_O_ end, A1_FR = case R_E_C_N_O_ when 1 then 0.00001 when 2 "
               "then -0.00012 when 3 then 1.5 else 0 end, A1_VAL = case R_E_C_N_O_ when 4 then 12.5 else "
               "A1_VAL end"),
            "");
        const std::string kept = "rtrim(A1_COD), rtrim(A1_NOME), rtrim(A1_VAL::text)";
        const std::string values = Rows(table, kept);
        auto type = [&] {
            return Db(
                "select data_type from information_schema.columns where table_schema = current_schema() "
                "and table_name = lower('" +
                table + "') and column_name = 'a1_big'");
        };
        auto s = ModeSession(mode);
        // 1e15 has 16 digits: no text of 15 holds them.
        std::vector<tCol> shorter = from;
        shorter[3] = {"A1_BIG", 'C', 15, 0};
        EXPECT_EQ(Alter(*s, table, from, shorter), -19);
        EXPECT_NE(s->Error().find("A1_BIG"), std::string::npos) << s->Error();
        EXPECT_EQ(type(), "double precision");
        std::vector<tCol> to = from;
        to[3] = {"A1_BIG", 'C', 16, 0};
        to[4] = {"A1_FR", 'C', 12, 0};
        to[2] = {"A1_VAL", 'C', 12, 0};
        ASSERT_EQ(Alter(*s, table, from, to), 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(
            Db("select string_agg(rtrim(A1_BIG) || '|' || rtrim(A1_FR), ',' order by R_E_C_N_O_) from " +
               table + " where R_E_C_N_O_ between 1 and 3"),
            "1000000000000000|0.00001,1234567890123456|-0.00012,-123456789012345|1.5");
        EXPECT_EQ(Db("select rtrim(A1_VAL) from " + table + " where R_E_C_N_O_ = 4"), "12.5");
        EXPECT_EQ(Rows(table, kept), values);
        EXPECT_EQ(Leftovers(table), "0");
    }
}

// An 'A' field changed to a shorter 'C' in every mode the kind has: refused before any DDL while a value is
// longer than the new length, taken with every value once they all fit.
TEST_P(RestructureRule, AnATextShortenedKeepsItsValues) {
    int number = 0;
    for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online}) {
        if (IsMySQL() && mode == tRuleMode::Online)
            continue;
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = "RA_" + std::to_string(++number);
        {
            auto maker = Session("RRINPLACE");
            Make(*maker, table);
        }
        if (HasFatalFailure())
            return;
        const std::string kept = "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL";
        const std::string values = Rows(table, kept);
        auto width = [&] {
            return Db(std::string("select character_maximum_length from information_schema.columns where "
                                  "table_schema = ") +
                      server_->Db().SchemaExpr() + " and lower(table_name) = lower('" + table +
                      "') and lower(column_name) = 'a1_nome'");
        };
        auto s = ModeSession(mode);
        std::vector<tCol> from = kRuleTable;
        from[1].Type = 'A';
        struct tCut {
            uint16_t Length;
            int16_t Status;
            const char *Width;
        };
        // "NAME300" takes 7 characters.
        for (const tCut &cut : {tCut{6, -19, "20"}, tCut{7, 0, "7"}}) {
            SCOPED_TRACE(cut.Length);
            std::vector<tCol> to = kRuleTable;
            to[1].Length = cut.Length;
            EXPECT_EQ(Alter(*s, table, from, to), cut.Status) << s->Error() << server_->Process().Output();
            EXPECT_EQ(width(), cut.Width);
            EXPECT_EQ(Rows(table, kept), values);
            EXPECT_EQ(Leftovers(table), "0");
        }
    }
}

// Indexes a DBA made come back exactly in every mode, compared in pg_indexes: an INCLUDE list (the unique
// key stays unique over its keys only), a hash index, an operator class with a storage parameter, NULLS
// orders. A change of type of a column read by an index whose access method holds for the column's type only
// is refused before any DDL.
TEST_P(RestructureRule, IndexesComeBackExactly) {
    if (IsMySQL())
        GTEST_SKIP() << "PostgreSQL's access methods, operator classes and INCLUDE lists";
    int number = 0;
    for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online}) {
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = "RX_" + std::to_string(++number);
        {
            auto maker = Session("RRINPLACE");
            Make(*maker, table);
        }
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Db("create unique index " + table + "_u on " + table +
                     " (A1_VAL, R_E_C_D_E_L_) include (A1_NOME); create index " + table + "_h on " + table +
                     " using hash (A1_VAL); create index " + table + "_p on " + table +
                     " (A1_NOME bpchar_pattern_ops) with (fillfactor = 70); create index " + table +
                     "_n on " + table + " (A1_COD desc nulls last, A1_NOME nulls first)"),
                  "");
        const std::string indexes = Indexes(table);
        const std::string values = Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL");
        auto s = ModeSession(mode);
        std::vector<tCol> retyped = kRuleTable;
        retyped[2] = {"A1_VAL", 'C', 12, 0};
        EXPECT_EQ(Alter(*s, table, kRuleTable, retyped), -19);
        EXPECT_NE(s->Error().find("[" + Lower(table) + "_h]"), std::string::npos) << s->Error();
        EXPECT_EQ(Indexes(table), indexes);
        std::vector<tCol> to = kRuleTable;
        to[0].Length = 8;
        to[1].Length = 24;
        ASSERT_EQ(Alter(*s, table, kRuleTable, to), 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(Indexes(table), indexes);
        EXPECT_EQ(Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL"), values);
        // Unique over its keys: another live row of row 1's value is refused whatever its name.
        const std::string twin = Db("insert into " + table +
                                    " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_, D_E_L_E_T_, R_E_C_D_E_L_) values "
                                    "('C900', 'OTHER', 7, 900, ' ', 0)");
        EXPECT_NE(twin.find(Lower(table) + "_u"), std::string::npos) << twin;
        EXPECT_EQ(Leftovers(table), "0");
    }
}

// What a DBA gave a table the gateway made survives every mode, compared in the catalogue before and after:
// a CHECK, a unique constraint, a foreign key of its own and two of another table pointing at it (its key,
// the unique constraint), a trigger of the DBA's and a disabled one, the privileges of the table and of a
// column, the comments of the table and of a column, row-level security with a policy. The change makes
// again the column they read (in place, a shortening drops and adds it). A change that drops a column a
// trigger or a constraint reads, or changes the type of one a CHECK reads, is refused before any DDL, named.
TEST_P(RestructureRule, ObjectsOnTheTableSurviveEveryMode) {
    if (IsMySQL())
        GTEST_SKIP() << "run on PostgreSQL, whose rebuild and online copy make the table anew";
    int number = 0;
    for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online}) {
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = "RO_" + std::to_string(++number);
        const std::string audit = "AUD" + std::to_string(number), ref = "REF" + std::to_string(number),
                          kid = "KID" + std::to_string(number);
        {
            auto maker = Session("RRINPLACE");
            Make(*maker, table);
        }
        if (HasFatalFailure())
            return;
        ASSERT_EQ(
            Db("create table " + audit + " (recno int); create function " + audit +
               "_f() returns trigger language plpgsql as $$begin insert into " + audit +
               " values (new.r_e_c_n_o_); return null; end$$; create trigger " + table +
               "_trg after insert or update of A1_NOME on " + table + " for each row execute function " +
               audit + "_f(); create trigger " + table + "_off after insert on " + table +
               " for each row execute function " + audit + "_f(); create trigger " + table +
               "_upd after update on " + table + " for each row execute function " + audit +
               "_f(); alter table " + table + " disable trigger " + table + "_off; alter table " + table +
               " add constraint " + table + "_chk check (A1_NOME <> 'FORBIDDEN'), add constraint " + table +
               "_vchk check (A1_VAL >= -100), " + "add constraint " + table +
               "_nu unique (A1_NOME, R_E_C_N_O_); create table " + ref +
               " (code char(6) primary key); insert into " + ref + " select distinct A1_COD from " + table +
               "; alter table " + table + " add constraint " + table +
               "_fk foreign key (A1_COD) references " + ref + " (code); create table " + kid +
               " (id int primary key, rn int references " + table +
               " (R_E_C_N_O_), nm char(20), nr int, foreign key (nm, nr) references " + table +
               " (A1_NOME, R_E_C_N_O_)); insert into " + kid +
               " values (1, 5, 'NAME5', 5); grant select on " + table +
               " to public; grant update (A1_NOME) on " + table + " to public; comment on table " + table +
               " is 'the table''s own'; comment on column " + table + ".A1_NOME is 'the name'; alter table " +
               table + " enable row level security; create policy " + table + "_pol on " + table +
               " for select to public using (A1_NOME <> 'HIDDEN')"),
            "");
        // A check not valid over a row that breaks it, a deferred unique constraint, a foreign key of a table
        // in another schema.
        ASSERT_EQ(
            Db("alter table " + table + " add constraint " + table + "_nv check (A1_COD <> 'C002') not " +
               "valid, add constraint " + table + "_xdu unique (A1_COD, R_E_C_D_E_L_) deferrable " +
               "initially deferred; create schema if not exists rox; create table rox." + kid +
               " (rn int references " + table + " (R_E_C_N_O_)); insert into rox." + kid + " values (7)"),
            "");
        const std::string t = "to_regclass(lower('" + table + "'))";
        auto objects = [&] {
            return Db(
                "select string_agg(x, E'\\n' order by x) from (select 'constraint ' || conrelid::regclass || "
                "' ' "
                "|| conname || ' ' || pg_get_constraintdef(oid) || ' ' || convalidated from pg_constraint "
                "where "
                "(conrelid = " +
                t + " or confrelid = " + t +
                ") and contype <> 'p' union all select 'trigger ' "
                "|| tgname || ' ' || tgenabled::text || ' ' || pg_get_triggerdef(oid) from pg_trigger where "
                "tgrelid = " +
                t +
                " and not tgisinternal and tgname not like '%\\_stamp' union all select 'table ' || "
                "coalesce(relacl::text, '') || ' ' || relrowsecurity || relforcerowsecurity || ' ' || "
                "coalesce(obj_description(oid, 'pg_class'), '') from pg_class where oid = " +
                t +
                " union all "
                "select 'column ' || attname || ' ' || coalesce(attacl::text, '') || ' ' || "
                "coalesce(col_description(attrelid, attnum), '') from pg_attribute where attrelid = " +
                t +
                " and attnum > 0 and not attisdropped and (attacl is not null or col_description(attrelid, "
                "attnum) is not null) union all select 'policy ' || policyname || ' ' || permissive || ' ' "
                "|| cmd "
                "|| ' ' || roles::text || ' ' || qual from pg_policies where schemaname = current_schema() "
                "and "
                "tablename = lower('" +
                table + "')) o(x)");
        };
        const std::string before = objects();
        for (const char *kind :
             {"CHECK", "UNIQUE", "FOREIGN KEY (a1_cod)", "FOREIGN KEY (nm, nr)", "_trg", "_off D", "=r/",
              "=w/", "the name", "policy ", "NOT VALID f", "DEFERRED", "rox."})
            ASSERT_NE(before.find(kind), std::string::npos) << kind << "\n" << before;
        const std::string values = Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL");
        auto s = ModeSession(mode);

        // Refused before any DDL, naming what would be lost: a column the unique constraint reads goes, a
        // number a CHECK reads becomes text.
        std::vector<tCol> dropped = {kRuleTable[0], kRuleTable[2]};
        EXPECT_EQ(Alter(*s, table, kRuleTable, dropped), -19);
        EXPECT_NE(s->Error().find("[" + Lower(table) + "_nu]"), std::string::npos) << s->Error();
        std::vector<tCol> retyped = kRuleTable;
        retyped[2] = {"A1_VAL", 'C', 12, 0};
        EXPECT_EQ(Alter(*s, table, kRuleTable, retyped), -19);
        EXPECT_NE(s->Error().find("[" + Lower(table) + "_vchk]"), std::string::npos) << s->Error();
        EXPECT_EQ(objects(), before);

        std::vector<tCol> to = kRuleTable;
        to[0].Length = 8;
        to[1].Length = 12;
        // The change is no client's write: the DBA's triggers do not fire for the rows it copies.
        const std::string untouched = Db("select count(*) from " + audit);
        ASSERT_EQ(Alter(*s, table, kRuleTable, to), 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(Db("select count(*) from " + audit), untouched);
        EXPECT_EQ(objects(), before);
        EXPECT_EQ(Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL"), values);
        EXPECT_EQ(Leftovers(table), "0");
        // They work as before: the CHECK refuses, the foreign keys hold, the DBA's trigger fires.
        const std::string audited = Db("select count(*) from " + audit);
        auto insert = [&](const std::string &code, const std::string &name, int recno) {
            const std::string n = std::to_string(recno);
            return Db("insert into " + table + " (A1_COD, A1_NOME, R_E_C_N_O_, R_E_C_D_E_L_) values ('" +
                      code + "', '" + name + "', " + n + ", " + n + ")");
        };
        EXPECT_NE(insert("C005", "FORBIDDEN", 901).find(Lower(table) + "_chk"), std::string::npos);
        EXPECT_NE(insert("NOREF", "NEW", 902).find(Lower(table) + "_fk"), std::string::npos);
        EXPECT_NE(Db("insert into " + kid + " values (2, 999, null, null)").find(Lower(kid) + "_rn_fkey"),
                  std::string::npos);
        ASSERT_EQ(insert("C005", "NEW", 903), "");
        EXPECT_EQ(Db("select count(*) - " + audited + " from " + audit), "1");
    }
}

// A table that inherits from a DBA's table, one another table inherits from, or one a view reads would come
// back without them when made anew (the parent no longer showing its rows, the child cut off, the view
// holding the rebuild back at its end): the rebuild and the online copy refuse before any DDL, naming the
// other table; in place the change answers 0 and they stay.
TEST_P(RestructureRule, ATableOthersDependOnKeepsThem) {
    if (IsMySQL())
        GTEST_SKIP() << "run on PostgreSQL, whose tables inherit";
    enum class tOther { Parent, Child, View };
    int number = 0;
    for (const tOther kind : {tOther::Parent, tOther::Child, tOther::View})
        for (const tRuleMode mode : {tRuleMode::Rebuild, tRuleMode::Online, tRuleMode::InPlace}) {
            const std::string table = "RH_" + std::to_string(++number),
                              other = "RHX" + std::to_string(number);
            SCOPED_TRACE(table + " " + std::to_string(static_cast<int>(kind)) + " " + RuleModeName(mode));
            {
                auto maker = Session("RRINPLACE");
                Make(*maker, table);
            }
            if (HasFatalFailure())
                return;
            const std::string make =
                kind == tOther::Parent ? "create table " + other + " as select R_E_C_N_O_ from " + table +
                                             " where false; alter table " + table + " inherit " + other
                : kind == tOther::Child
                    ? "create table " + other + " (extra int) inherits (" + table + ")"
                    : "create view " + other + " as select A1_COD, R_E_C_N_O_ from " + table;
            ASSERT_EQ(Db(make), "");
            // What the other table shows of this one.
            const std::string link = kind == tOther::View
                                         ? "select count(*) from " + other
                                         : "select count(*) || ' ' || (select count(*) from " +
                                               (kind == tOther::Parent ? other : table) +
                                               ") from pg_inherits where inhrelid = to_regclass(lower('" +
                                               (kind == tOther::Parent ? table : other) +
                                               "')) and inhparent = to_regclass(lower('" +
                                               (kind == tOther::Parent ? other : table) + "'))";
            const std::string values = Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL");
            const std::string before = Db(link);
            auto s = ModeSession(mode);
            std::vector<tCol> to = kRuleTable;
            to[1].Length = 12;
            const int16_t status = Alter(*s, table, kRuleTable, to);
            if (mode == tRuleMode::InPlace) {
                EXPECT_EQ(status, 0) << s->Error();
            } else {
                EXPECT_EQ(status, -19) << s->Error();
                EXPECT_NE(s->Error().find("[" + Lower(other) + "]"), std::string::npos) << s->Error();
                EXPECT_EQ(Db("select character_maximum_length from information_schema.columns where "
                             "table_schema = current_schema() and table_name = lower('" +
                             table + "') and column_name = 'a1_nome'"),
                          "20");
            }
            EXPECT_EQ(Db(link), before);
            EXPECT_EQ(Rows(table, "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL"), values);
            EXPECT_EQ(Leftovers(table), "0");
        }
}

// A table made under AcceptNullContent whose columns hold NULLs is changed in every mode from a session
// without the setting: each column made again keeps the NULL rule the catalogue gives it, every NULL and
// every value stays, and the column added takes the session's rule.
TEST_P(RestructureRule, ColumnsKeepTheirOwnNullRule) {
    if (IsMySQL())
        GTEST_SKIP() << "run on PostgreSQL, which carries dates and logicals to characters";
    const std::vector<tCol> from = {{"A1_COD", 'C', 6, 0},
                                    {"A1_NOME", 'C', 20, 0},
                                    {"A1_VAL", 'N', 12, 2},
                                    {"A1_DT", 'D', 8, 0},
                                    {"A1_OK", 'L', 1, 0}};
    int number = 0;
    for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online}) {
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = "RL_" + std::to_string(++number);
        {
            auto maker = Session("RNINPLACE");
            tFrame request =
                maker->Request(OP_CREATEFILE).Text(table).Short(static_cast<int16_t>(from.size()));
            for (const tCol &c : from)
                request.Text(c.Name)
                    .Char(c.Type)
                    .Short(static_cast<int16_t>(c.Length))
                    .Short(static_cast<int16_t>(c.Type == 'N' ? c.Length : 0))
                    .Short(static_cast<int16_t>(c.Decimals));
            tFrame reply;
            ASSERT_EQ(maker->Call(request, reply), 0) << maker->Error();
        }
        ASSERT_EQ(Db("insert into " + table +
                     " (A1_COD, A1_NOME, A1_VAL, A1_DT, A1_OK, D_E_L_E_T_, R_E_C_N_O_, R_E_C_D_E_L_) values "
                     "('C1', 'ONE', 1.5, '20240131', 'T', ' ', 1, 0), (null, null, null, null, null, ' ', 2, "
                     "0)"),
                  "");
        auto rules = [&] {
            return Db("select string_agg(column_name || ' ' || is_nullable, ',' order by column_name) from "
                      "information_schema.columns where table_schema = current_schema() and table_name = "
                      "lower('" +
                      table + "') and column_name like 'a1\\_%'");
        };
        const std::string values =
            Db("select string_agg(concat_ws('|', rtrim(A1_COD), rtrim(A1_NOME), A1_VAL::text, A1_DT, A1_OK, "
               "coalesce(rtrim(A1_NOME), '<null>')), ',' order by R_E_C_N_O_) from " +
               table);
        auto s = ModeSession(mode);
        std::vector<tCol> to = {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 24, 0}, {"A1_VAL", 'C', 14, 0},
                                {"A1_DT", 'C', 8, 0},  {"A1_OK", 'C', 1, 0},    {"A1_NEW", 'C', 4, 0}};
        ASSERT_EQ(Alter(*s, table, from, to), 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(rules(), "a1_cod YES,a1_dt YES,a1_new NO,a1_nome YES,a1_ok YES,a1_val YES");
        EXPECT_EQ(Db("select string_agg(concat_ws('|', rtrim(A1_COD), rtrim(A1_NOME), rtrim(A1_VAL), "
                     "rtrim(A1_DT), rtrim(A1_OK), coalesce(rtrim(A1_NOME), '<null>')), ',' order by "
                     "R_E_C_N_O_) from " +
                     table),
                  values);
        EXPECT_EQ(Leftovers(table), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Dbms, RestructureRule, ::testing::Values(tDbms::Postgres, tDbms::MySQL),
                         DbmsParamName);

TEST_P(RestructureRule, InPlace) {
    RunRule(tRuleMode::InPlace);
}

TEST_P(RestructureRule, Rebuild) {
    RunRule(tRuleMode::Rebuild);
}

TEST_P(RestructureRule, Online) {
    if (IsMySQL())
        GTEST_SKIP() << "MariaDB has no online restructuring";
    RunRule(tRuleMode::Online);
}

// The probes run before the copy; a value written during the run that the shortening would cut is found
// again under the swap's lock, and the change is refused with the table as it was.
TEST_P(RestructureRule, OnlineRefusesACutOfAValueWrittenDuringTheRun) {
    if (IsMySQL())
        GTEST_SKIP() << "MariaDB has no online restructuring";
    auto maker = Session("RRINPLACE");
    const std::string table = "RR_LATE";
    Make(*maker, table);
    if (HasFatalFailure())
        return;
    // An open elsewhere keeps the run in its shared cycles until the row is written.
    auto holder = Session("RRINPLACE");
    ASSERT_EQ(holder->Open(table), 0) << holder->Error();
    auto s = ModeSession(tRuleMode::Online);
    const std::vector<tCol> to = {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 9, 0}, {"A1_VAL", 'N', 12, 0}};
    std::atomic<int> status{1};
    std::thread run([&] { status = Alter(*s, table, kRuleTable, to); });
    const std::string logged = "select count(*) from information_schema.tables where table_schema = " +
                               std::string(server_->Db().SchemaExpr()) + " and lower(table_name) = lower('" +
                               table + "_LOGOP')";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Db(logged) != "1" && status == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool seen = Db(logged) == "1";
    EXPECT_TRUE(seen) << "the run's log table never appeared";
    if (seen) {
        EXPECT_EQ(Db("insert into " + table +
                     " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_, D_E_L_E_T_, R_E_C_D_E_L_) values ('C900', "
                     "'LONGER THAN NINE', 1, 900, ' ', 0)"),
                  "");
    }
    ASSERT_EQ(holder->Close(), 0);
    run.join();
    EXPECT_EQ(status, -19) << server_->Process().Output();
    EXPECT_EQ(Db("select rtrim(A1_NOME) from " + table + " where R_E_C_N_O_ = 900"), "LONGER THAN NINE");
    EXPECT_EQ(Db("select character_maximum_length from information_schema.columns where table_schema = " +
                 std::string(server_->Db().SchemaExpr()) + " and lower(table_name) = lower('" + table +
                 "') and lower(column_name) = 'a1_nome'"),
              "20");
    EXPECT_EQ(Leftovers(table), "0");
}

// Waits up to `seconds` until the query answers `wanted`; the last answer.
std::string AwaitAnswer(const std::function<std::string()> &query, const std::string &wanted, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string answer = query();
    while (answer != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answer = query();
    }
    return answer;
}

// MariaDB, where every DDL statement commits at once. The rule table with more fields of every kind of value
// a change to characters carries: numbers of 16 digits and of 5 decimals, a fraction in a field without
// decimals, an 'A' text, a date and a logical; a row numbered 5000 in the second block of record numbers.
class MariaDBRestructure : public RestructureRule {
protected:
    void SetUp() override {
        RestructureRule::SetUp();
        if (!HasFatalFailure() && !IsMySQL())
            GTEST_SKIP() << "the cases of MariaDB, whose DDL commits at once";
    }
    static inline const std::vector<tCol> kWide = {
        {"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 0}, {"A1_BIG", 'N', 16, 0},
        {"A1_FR", 'N', 12, 5}, {"A1_TYP", 'A', 10, 0},  {"A1_DT", 'D', 8, 0},   {"A1_OK", 'L', 1, 0}};
    void MakeWide(const std::string &table) {
        auto maker = Session("RRINPLACE");
        Make(*maker, table);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Alter(*maker, table, kRuleTable, kWide), 0) << maker->Error();
        ASSERT_EQ(Db("update " + table +
                     " set A1_BIG = R_E_C_N_O_ * 1000, A1_FR = R_E_C_N_O_ / 4, A1_TYP = concat('T', "
                     "R_E_C_N_O_), A1_DT = '20240131', A1_OK = if(R_E_C_N_O_ % 2 = 0, 'T', 'F')"),
                  "");
        ASSERT_EQ(
            Db("update " + table +
               " set A1_VAL = 12.5, A1_BIG = 1000000000000000, A1_FR = 0.00001 where R_E_C_N_O_ = 1; "
               "update " +
               table + " set A1_BIG = -123456789012345, A1_FR = -0.5 where R_E_C_N_O_ = 2; insert into " +
               table +
               " (A1_COD, A1_NOME, A1_VAL, A1_BIG, A1_FR, A1_TYP, A1_DT, A1_OK, R_E_C_N_O_, D_E_L_E_T_, "
               "R_E_C_D_E_L_) values ('C5000', 'FAR', 1, 2, 0.25, 'FAR', '20240101', 'T', 5000, ' ', 0)"),
            "");
    }
    // Every row's values as text, in record order, with the count.
    std::string Values(const std::string &table) {
        return Db(
            "set session group_concat_max_len = 100000000; select concat(md5(group_concat(concat_ws('|', "
            "R_E_C_N_O_, rtrim(A1_COD), rtrim(A1_NOME), A1_VAL, A1_BIG, A1_FR, rtrim(A1_TYP), A1_DT, "
            "A1_OK) order by R_E_C_N_O_ separator ',')), ' ', count(*)) from " +
            table);
    }
    std::string Shape(const std::string &table) {
        return Db(
            "select group_concat(concat(column_name, ' ', column_type) order by column_name separator ', ') "
            "from information_schema.columns where table_schema = database() and table_name = '" +
            table + "'");
    }
    // The work columns of a change left in the table.
    std::string WorkColumns(const std::string &table) {
        return Db("select count(*) from information_schema.columns where table_schema = database() and "
                  "table_name = '" +
                  table + "' and column_name like '#%'");
    }
    // The database session held by the trigger `PauseAt` made (the session shows the trigger's statement).
    std::string HeldSession() {
        return Db(
            "select coalesce(max(id), '') from information_schema.processlist where db = database() and "
            "state = 'User sleep' and info like 'set @held%'");
    }
    // A DBA's trigger that holds every UPDATE of the row numbered 5000 for `seconds`.
    void PauseAt(const std::string &table, int seconds) {
        ASSERT_EQ(Db("create trigger " + table + "_HOLD before update on " + table +
                     " for each row set @held = if(new.R_E_C_N_O_ = 5000, sleep(" + std::to_string(seconds) +
                     "), 0)"),
                  "");
    }
    // Waits until the copy is held at row 5000.
    bool Held() {
        return AwaitAnswer([&] { return HeldSession().empty() ? "" : "held"; }, "held", 60) == "held";
    }
    // Every field to text: the numbers to as many characters as their digits take, the 'A' text shortened to
    // what its values need.
    static inline const std::vector<tCol> kText = {
        {"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'C', 5, 0}, {"A1_BIG", 'C', 17, 0},
        {"A1_FR", 'C', 12, 0}, {"A1_TYP", 'C', 8, 0},   {"A1_DT", 'C', 8, 0},  {"A1_OK", 'C', 1, 0}};
};

// A number becomes its decimal digits, never an exponent, and keeps a fraction even in a field without
// decimals; 'A' texts, dates and logicals keep their texts; a number whose digits no text of the new length
// holds, or that would not read back as itself, is refused before any DDL. In place and rebuilt alike.
TEST_P(MariaDBRestructure, EveryValueBecomesItsText) {
    int number = 0;
    for (tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild}) {
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = "RM_" + std::to_string(++number);
        MakeWide(table);
        if (HasFatalFailure())
            return;
        auto s = ModeSession(mode);
        // Refused: 1000000000000000 takes 16 characters; a number DECIMAL(65,30) cannot hold.
        struct tRefused {
            const char *What, *Sql;
            std::vector<tCol> To;
        };
        std::vector<tCol> tooShort = kText;
        tooShort[3].Length = 15;
        std::vector<tCol> huge = kText;
        huge[4].Length = 60;
        for (const tRefused &r : {tRefused{"digits beyond the length", "", tooShort},
                                  tRefused{"a number no exact text holds",
                                           "update %T set A1_FR = 1e40 where R_E_C_N_O_ = 3", huge}}) {
            SCOPED_TRACE(r.What);
            std::string sql = r.Sql;
            if (!sql.empty()) {
                ASSERT_EQ(Db(std::regex_replace(sql, std::regex("%T"), table)), "");
            }
            const std::string values = Values(table), shape = Shape(table);
            EXPECT_EQ(Alter(*s, table, kWide, r.To), -19);
            EXPECT_EQ(Values(table), values);
            EXPECT_EQ(Shape(table), shape);
            EXPECT_EQ(WorkColumns(table), "0");
            if (!sql.empty()) {
                ASSERT_EQ(Db("update " + table + " set A1_FR = 0.75 where R_E_C_N_O_ = 3"), "");
            }
        }
        // The texts as they must come out, from the values before the change.
        const std::string expected = Db(
            "set session group_concat_max_len = 100000000; select md5(group_concat(concat_ws('|', "
            "R_E_C_N_O_, "
            "case R_E_C_N_O_ when 1 then '12.5' else cast(A1_VAL as char) end, case R_E_C_N_O_ when 1 then "
            "'1000000000000000' else cast(A1_BIG as char) end, cast(A1_FR as char), rtrim(A1_TYP), A1_DT, "
            "A1_OK) order by R_E_C_N_O_ separator ',')) from " +
            table);
        ASSERT_EQ(s->Open(table), 0) << s->Error();
        const size_t walked = s->Walk(1).size();
        ASSERT_EQ(s->Close(), 0);
        ASSERT_EQ(Alter(*s, table, kWide, kText), 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(Db("select concat_ws('|', A1_VAL, A1_BIG, A1_FR) from " + table +
                     " where R_E_C_N_O_ in (1, 2) order by R_E_C_N_O_"),
                  "12.5|1000000000000000|0.00001\n14|-123456789012345|-0.5");
        EXPECT_EQ(Db("set session group_concat_max_len = 100000000; select md5(group_concat(concat_ws('|', "
                     "R_E_C_N_O_, A1_VAL, A1_BIG, A1_FR, A1_TYP, A1_DT, A1_OK) order by R_E_C_N_O_ separator "
                     "',')) from " +
                     table),
                  expected);
        EXPECT_EQ(Db("select count(*) from information_schema.columns where table_schema = database() and "
                     "table_name = '" +
                     table + "' and column_name like 'A1\\_%' and data_type <> 'varchar'"),
                  "0");
        EXPECT_EQ(Leftovers(table), "0");
        EXPECT_EQ(WorkColumns(table), "0");
        ASSERT_EQ(s->Open(table), 0) << s->Error();
        EXPECT_EQ(s->Walk(1).size(), walked);
        ASSERT_EQ(s->Close(), 0);
    }
}

// Writes of other sessions beside a change: a client's SQL UPDATE in a transaction through the gateway, open
// when the change begins, and a write of a program on the database while the change copies (held there by
// a DBA's trigger), to a row the copy has passed. Both are in the table afterwards: the change waits for
// the first, the second waits for the change.
TEST_P(MariaDBRestructure, WritesOfOtherSessionsAreKept) {
    int number = 0;
    for (tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild}) {
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = "RW_" + std::to_string(++number);
        MakeWide(table);
        if (HasFatalFailure())
            return;
        PauseAt(table, 3);
        auto client = Session("RRINPLACE");
        ASSERT_EQ(client->Transaction(OP_STRCMTCTL), 0) << client->Error();
        tFrame reply;
        ASSERT_EQ(client->Call(client->Request(OP_SQLEXEC)
                                   .Char(0)
                                   .Text("update " + table + " set A1_NOME = 'CLIENT' where R_E_C_N_O_ = 7"),
                               reply),
                  0)
            << client->Error();
        auto s = ModeSession(mode);
        std::vector<tCol> to = kWide;
        to[1].Length = 30;
        std::atomic<int> status{1};
        std::thread change([&] { status = Alter(*s, table, kWide, to); });
        // The change is under way, waiting for the client's transaction.
        const std::string waiting = AwaitAnswer(
            [&] {
                return Db("select count(*) > 0 from information_schema.processlist where info like '%" +
                          table + "%' and info not like '%processlist%'");
            },
            "1", 60);
        EXPECT_EQ(waiting, "1") << "the change never began";
        EXPECT_EQ(client->Transaction(OP_COMMIT), 0) << client->Error();
        client->Transaction(OP_ENDCMTCTL);
        EXPECT_TRUE(Held()) << "the copy was never held at row 5000";
        std::string written;
        std::thread writer(
            [&] { written = Db("update " + table + " set A1_NOME = 'PROGRAM' where R_E_C_N_O_ = 5"); });
        writer.join();
        change.join();
        EXPECT_EQ(status, 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(written, "");
        EXPECT_EQ(Db("select concat_ws('|', rtrim(A1_NOME), (select character_maximum_length from "
                     "information_schema.columns where table_schema = database() and table_name = '" +
                     table + "' and column_name = 'A1_NOME')) from " + table +
                     " where R_E_C_N_O_ in (5, 7) order by R_E_C_N_O_"),
                  "PROGRAM|30\nCLIENT|30");
        EXPECT_EQ(WorkColumns(table), "0");
    }
}

// A change cut short, held in its copy: the change's database connection killed (its undo runs on a
// connection of its own), and the gateway killed with SIGKILL (the next start takes the change's work away,
// before any session uses the table). Each time the table is as it was, every value and width, nothing of
// the change is left, and the same change then answers 0.
TEST_P(MariaDBRestructure, AChangeCutShortLeavesTheTableAsItWas) {
    for (const bool server : {false, true}) {
        SCOPED_TRACE(server ? "the gateway killed" : "the change's connection killed");
        const std::string table = server ? "RK_SERVER" : "RK_CONN";
        MakeWide(table);
        if (HasFatalFailure())
            return;
        PauseAt(table, server ? 3 : 60);
        // A DBA's check over the changed column, which the change makes again only in its last statement.
        ASSERT_EQ(Db("alter table " + table + " add constraint " + table + "_CK check (A1_NOME <> 'it''s')"),
                  "");
        auto checks = [&] {
            return Db("select group_concat(concat(constraint_name, ' ', check_clause)) from "
                      "information_schema.check_constraints where constraint_schema = database() and "
                      "table_name = '" +
                      table + "'");
        };
        const std::string values = Values(table), shape = Shape(table), indexes = Indexes(table),
                          checked = checks();
        std::vector<tCol> to = kWide;
        to[1].Length = 30;
        auto s = ModeSession(tRuleMode::Rebuild);
        std::atomic<int> status{1};
        std::thread change([&] { status = Alter(*s, table, kWide, to); });
        if (!Held()) {
            ADD_FAILURE() << "the copy was never held at row 5000";
            if (!server)
                Db("drop trigger " + table + "_HOLD");
            change.join();
            return;
        }
        if (server) {
            ASSERT_TRUE(server_->Process().Signal(SIGKILL));
            int code = 0;
            ASSERT_TRUE(server_->Process().WaitExit(30000, code));
            change.join();
            // The database ends the gateway's sessions, the change's once its statement is over.
            EXPECT_EQ(AwaitAnswer(
                          [&] {
                              return Db("select count(*) from information_schema.processlist where db = "
                                        "database() and id <> connection_id()");
                          },
                          "0", 60),
                      "0");
            ASSERT_EQ(Db("drop trigger " + table + "_HOLD"), "");
            // Left as it was, beside the change's work columns until the next start.
            EXPECT_EQ(Values(table), values);
            ASSERT_TRUE(server_->Process().Start()) << server_->Process().Output();
        } else {
            ASSERT_EQ(Db("kill connection " + HeldSession()), "");
            change.join();
            EXPECT_EQ(status, -19);
            ASSERT_EQ(Db("drop trigger " + table + "_HOLD"), "");
        }
        // The first login after a start runs the check-up, which takes the work away.
        auto again = ModeSession(tRuleMode::Rebuild);
        EXPECT_EQ(WorkColumns(table), "0");
        EXPECT_EQ(Values(table), values);
        EXPECT_EQ(Shape(table), shape);
        EXPECT_EQ(Indexes(table), indexes);
        EXPECT_EQ(checks(), checked);
        EXPECT_EQ(Leftovers(table), "0");
        ASSERT_EQ(Alter(*again, table, kWide, to), 0) << again->Error() << server_->Process().Output();
        EXPECT_EQ(Values(table), values);
        EXPECT_EQ(checks(), checked);
        EXPECT_EQ(Db("select character_maximum_length from information_schema.columns where table_schema = "
                     "database() and table_name = '" +
                     table + "' and column_name = 'A1_NOME'"),
                  "30");
        EXPECT_EQ(WorkColumns(table), "0");
        EXPECT_EQ(Leftovers(table), "0");
    }
}

// A DBA's checks over the columns a change makes again, and the places of those columns: a column's own
// check, a check of the table over that column alone and, next, one over a changed column and another come
// back as they were and go on refusing what they refused; each column keeps its place, the first one too, and
// a field added comes at the end. In place and rebuilt alike.
TEST_P(MariaDBRestructure, ChecksAndPlacesOfChangedColumnsAreKept) {
    int number = 0;
    for (tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild}) {
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = "RC_" + std::to_string(++number);
        {
            auto maker = Session("RRINPLACE");
            Make(*maker, table);
        }
        if (HasFatalFailure())
            return;
        const std::string column = "from information_schema.columns where table_schema = database() and "
                                   "table_name = '" +
                                   table + "'";
        ASSERT_EQ(Db("select concat('alter table " + table +
                     " modify A1_NOME ', column_type, ' not null default ', column_default, ' check (A1_NOME "
                     "<> ''NOPE'')') into @s " +
                     column + " and column_name = 'A1_NOME'; prepare p from @s; execute p; alter table " +
                     table + " add constraint " + table + "_ONE check (A1_COD <> 'C999')"),
                  "");
        auto checks = [&] {
            return List("select concat(level, ' ', constraint_name, ' ', check_clause) from "
                        "information_schema.check_constraints where constraint_schema = database() and "
                        "table_name = '" +
                        table + "' order by constraint_name");
        };
        auto places = [&] {
            return Db("select group_concat(column_name order by ordinal_position) " + column);
        };
        const std::string kept = "rtrim(A1_COD), rtrim(A1_NOME), cast(A1_VAL as decimal(12,0))";
        const std::string values = Rows(table, kept), order = places();
        auto refused = [&](const std::string &code, const std::string &name) {
            const std::string answer = Db("insert into " + table +
                                          " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_, D_E_L_E_T_, R_E_C_D_E_L_) "
                                          "values ('" +
                                          code + "', '" + name + "', '1', 900, ' ', 0)");
            return answer.rfind("<failed>", 0) == 0 ? "refused" : answer;
        };
        auto s = ModeSession(mode);
        struct tStep {
            const char *What, *Check; // the check a DBA adds before the step
            std::vector<tCol> From, To;
        };
        const std::vector<tCol> wider = {
            {"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 30, 0}, {"A1_VAL", 'C', 10, 0}};
        std::vector<tCol> added = wider;
        added[1].Length = 40;
        added.push_back({"A1_QTD", 'N', 5, 0});
        for (const tStep &step :
             {tStep{"the column's own and one of the table over one column", "", kRuleTable, wider},
              tStep{"one of the table over a changed column and another", "check (A1_COD <> A1_NOME)", wider,
                    added}}) {
            SCOPED_TRACE(step.What);
            if (*step.Check) {
                ASSERT_EQ(Db("alter table " + table + " add constraint " + table + "_TWO " + step.Check), "");
            }
            const std::string before = checks();
            ASSERT_EQ(Alter(*s, table, step.From, step.To), 0) << s->Error() << server_->Process().Output();
            EXPECT_EQ(checks(), before);
            EXPECT_EQ(places(), step.To.size() > kRuleTable.size() ? order + ",A1_QTD" : order);
            EXPECT_EQ(Rows(table, kept), values);
            EXPECT_EQ(WorkColumns(table), "0");
            EXPECT_EQ(refused("C900", "NOPE"), "refused");
            EXPECT_EQ(refused("C999", "FINE"), "refused");
        }
        EXPECT_EQ(refused("SAME", "SAME"), "refused");
        EXPECT_EQ(refused("C900", "FINE"), "");
    }
}

// Checks whose texts hold quotes and backslashes, one named with a blank, a quote and a backquote, changed
// from sessions in every mode that changes how MariaDB writes a condition: names in double quotes
// (ANSI_QUOTES), bare (sql_quote_show_create off), and texts with backslash escapes whatever the session
// reads (NO_BACKSLASH_ESCAPES). Each check comes back as it was and refuses what it refused; one over an
// unchanged column stays.
TEST_P(MariaDBRestructure, ChecksComeBackFromSessionsOfEveryMode) {
    struct tMode {
        const char *What, *Environment;
    };
    int number = 0;
    for (const tMode &m : {tMode{"default", "RRINPLACE"}, tMode{"NO_BACKSLASH_ESCAPES", "RMNOBACKSLASH"},
                           tMode{"ANSI_QUOTES", "RMANSI"}, tMode{"names unquoted", "RMBARE"}}) {
        SCOPED_TRACE(m.What);
        const std::string table = "RY_" + std::to_string(++number);
        {
            auto maker = Session("RRINPLACE");
            Make(*maker, table);
        }
        if (HasFatalFailure())
            return;
        // A1_NOME's own: not it's\x; the table's: not q"`z\ over A1_NOME alone, one over both changed
        // columns, one over A1_VAL, which the change keeps.
        ASSERT_EQ(
            Db(R"(select concat('alter table )" + table +
               R"( modify A1_NOME ', column_type, ' not null default ', column_default, ' check (A1_NOME <> ''it\\''s\\\\x'')') into @s from information_schema.columns where table_schema = database() and table_name = ')" +
               table + R"(' and column_name = 'A1_NOME'; prepare p from @s; execute p; alter table )" +
               table + " add constraint `" + table +
               R"( a"b``c` check (A1_NOME <> 'q"`z\\'), add constraint )" + table +
               R"(_TWO check (A1_COD <> A1_NOME or A1_COD = 'it''s'), add constraint )" + table +
               "_VAL check (A1_VAL > -100)"),
            "");
        auto checks = [&] {
            return List("select concat(level, ' ', constraint_name, ' ', check_clause) from "
                        "information_schema.check_constraints where constraint_schema = database() and "
                        "table_name = '" +
                        table + "' order by constraint_name");
        };
        auto insert = [&](const std::string &code, const std::string &name, const std::string &value) {
            const std::string answer = Db("insert into " + table +
                                          " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_, D_E_L_E_T_, R_E_C_D_E_L_) "
                                          "values (" +
                                          code + ", " + name + ", " + value + ", 900, ' ', 0)");
            return answer.rfind("<failed>", 0) == 0 ? "refused" : answer;
        };
        const std::string kept = "rtrim(A1_COD), rtrim(A1_NOME), A1_VAL";
        const std::string values = Rows(table, kept), before = checks();
        auto s = Session(m.Environment);
        const std::vector<tCol> to = {{"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 30, 0}, kRuleTable[2]};
        ASSERT_EQ(Alter(*s, table, kRuleTable, to), 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(checks(), before);
        EXPECT_EQ(Rows(table, kept), values);
        EXPECT_EQ(WorkColumns(table), "0");
        EXPECT_EQ(Db("select character_maximum_length from information_schema.columns where table_schema = "
                     "database() and table_name = '" +
                     table + "' and column_name = 'A1_NOME'"),
                  "30");
        for (const auto &[code, name, value] :
             {std::tuple{"'C900'", R"('it''s\\x')", "1"}, std::tuple{"'C900'", R"('q"`z\\')", "1"},
              std::tuple{"'SAME'", "'SAME'", "1"}, std::tuple{"'C900'", "'FINE'", "-200"}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(insert(code, name, value), "refused");
        }
        EXPECT_EQ(insert("'C900'", R"('it''s\\y')", "1"), "");
        if (std::string(m.Environment) != "RMNOBACKSLASH")
            continue;
        // A NUL byte, which no text of this session holds: a change that would make its check again is
        // refused before any DDL, one of other columns goes on.
        ASSERT_EQ(
            Db("alter table " + table + " add constraint " + table + R"(_NUL check (A1_NOME <> 'x\0y'))"),
            "");
        const std::string held = checks();
        std::vector<tCol> longer = to;
        longer[1].Length = 40;
        EXPECT_EQ(Alter(*s, table, to, longer), -19);
        EXPECT_NE(s->Error().find(table + "_NUL"), std::string::npos) << s->Error();
        longer = to;
        longer[0].Length = 10;
        EXPECT_EQ(Alter(*s, table, to, longer), 0) << s->Error();
        EXPECT_EQ(checks(), held);
        EXPECT_EQ(WorkColumns(table), "0");
    }
}

// A table made under AcceptNullContent whose columns hold NULLs, changed from a session without the setting:
// each column made again keeps the NULL rule it has, and its NULLs, in place and rebuilt.
TEST_P(MariaDBRestructure, ColumnsKeepTheirNullsFromASessionWithoutAcceptNullContent) {
    int number = 0;
    for (tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild}) {
        SCOPED_TRACE(RuleModeName(mode));
        const std::string table = "RN_" + std::to_string(++number);
        {
            auto maker = Session("RNREBUILD");
            Make(*maker, table);
        }
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Db("update " + table + " set A1_NOME = null, A1_VAL = null where R_E_C_N_O_ = 3"), "");
        auto s = ModeSession(mode);
        const std::vector<tCol> to = {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 30, 0}, {"A1_VAL", 'C', 10, 0}};
        ASSERT_EQ(Alter(*s, table, kRuleTable, to), 0) << s->Error() << server_->Process().Output();
        EXPECT_EQ(
            Db("select concat_ws('|', A1_NOME is null, A1_VAL is null, (select group_concat(is_nullable "
               "order by column_name) from information_schema.columns where table_schema = database() "
               "and table_name = '" +
               table + "' and column_name in ('A1_NOME', 'A1_VAL'))) from " + table +
               " where R_E_C_N_O_ = 3"),
            "1|1|YES,YES");
        EXPECT_EQ(Db("select concat_ws('|', rtrim(A1_NOME), A1_VAL) from " + table + " where R_E_C_N_O_ = 4"),
                  "NAME4|28");
    }
}

INSTANTIATE_TEST_SUITE_P(Dbms, MariaDBRestructure, ::testing::Values(tDbms::MySQL), DbmsParamName);

} // namespace
} // namespace vandrel::test
