// labels: pg
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/isam/queryfile.h"
#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

class tMemoSession : public tIsamSession {
public:
    using tIsamSession::tIsamSession;
    bool GetMemoInQuery() override { return memo; }
    int16_t GetCurrentRequest() override { return request; }
    bool memo = false;
    int16_t request = 0;
};

class QueryFilePg : public IsamPgTest {
protected:
    void SetUp() override {
        IsamPgTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        db_->SetDBServer(&querySession_);
        t_ = Name("qf");
        tTableDefinition def(t_.c_str(), db_->GetAlias());
        def.AddField("A1_COD", 'C', 6, 0, true, true);
        def.AddField("A1_NOME", 'C', 20, 0, true, true);
        def.AddField("A1_VAL", 'N', 12, 2, true, true);
        def.AddField("A1_DT", 'J', 8, 0, true, true);
        def.AddField("A1_OK", 'C', 1, 0, true, true);
        def.AddField("A1_MEMO", 'M', 10, 0, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        MakeTable(t_, def, 0, "");
        ASSERT_TRUE(Exec("insert into " + t_ +
                         " (a1_cod, a1_nome, a1_val, a1_dt, a1_ok, a1_memo, r_e_c_n_o_) values "
                         "('000001', 'Alpha', 10.5, '2021-03-04 05:06', 'T', 'memo one'::bytea, 1),"
                         "('000002', 'Beta', 20, null, 't', ''::bytea, 2),"
                         "('000001', 'Gamma', 1.25, '1999-12-31 00:00', 'F', null, 3)"));
    }

    std::unique_ptr<tQueryFile> Query(const std::string &sql, tCommBuffer *buffer = nullptr) {
        tCommBuffer local;
        return std::unique_ptr<tQueryFile>(
            db_->GetQueryFile(buffer ? buffer : &local, 7, sql.c_str(), nullptr));
    }

    // The fields of a file's definition as name:type:length:decimals.
    static std::string Fields(tQueryFile &file) {
        std::string out;
        const tTableDefinition &def = *file.GetTableDef();
        for (uint16_t i = 0; i < def.GetFieldCount(); ++i) {
            const tField &f = *def.GetField(i);
            out += std::string(f.Name.c_str()) + ":" + f.Type + ":" + std::to_string(f.Length) + ":" +
                   std::to_string(f.Decimals) + " ";
        }
        return out;
    }

    // The rows of a file, each as the text of its record image: 'C' without the blanks the DBMS pads with,
    // 'N' as a number, 'J' its eight date characters.
    static std::vector<std::string> Rows(tQueryFile &file) {
        std::vector<std::string> rows;
        for (bool ok = file.GoTop(); ok; ok = file.Skip(1)) {
            std::string row;
            const tTableDefinition &def = *file.GetTableDef();
            for (uint16_t i = 0; i < def.GetFieldCount(); ++i) {
                const tField &f = *def.GetField(i);
                const char *at = file.GetRecordImage() + f.BufferOffset;
                if (f.Type == 'N') {
                    double value;
                    std::memcpy(&value, at, 8);
                    row += std::to_string(value);
                } else if (f.Type == 'C') {
                    std::string text(at, strnlen(at, f.Length));
                    row += text.substr(0, text.find_last_not_of(' ') + 1);
                } else if (f.Type == 'J') {
                    row += std::string(at, 8);
                }
                row += "|";
            }
            rows.push_back(row);
        }
        return rows;
    }

    tMemoSession querySession_{&engine_};
    std::string t_;
};

TEST_F(QueryFilePg, RowsAndRecordImages) {
    auto file = Query("select a1_cod, a1_nome, a1_val, a1_dt, a1_ok from " + t_ + " order by r_e_c_n_o_");
    ASSERT_TRUE(file) << db_->GetLastErrorText();
    EXPECT_EQ(Fields(*file), "A1_COD:C:6:0 A1_NOME:C:20:0 A1_VAL:N:15:8 A1_DT:J:26:0 A1_OK:C:1:0 ");
    EXPECT_EQ(Rows(*file), (std::vector<std::string>{"000001|Alpha|10.500000|20210304|T|",
                                                     "000002|Beta|20.000000|        |t|",
                                                     "000001|Gamma|1.250000|19991231|F|"}));
    // The row number counts once past the last row, and further skips leave it there.
    EXPECT_TRUE(file->IsEof());
    EXPECT_EQ(file->GetRecno(), 4);
    EXPECT_FALSE(file->Skip(1));
    EXPECT_EQ(file->GetRecno(), 4);

    // GoTop after a skip runs the query again; twice in a row it fetches nothing more.
    ASSERT_TRUE(file->GoTop());
    ASSERT_TRUE(file->GoTop());
    EXPECT_EQ(file->GetRecno(), 1);
    ASSERT_TRUE(file->Skip(-2));
    EXPECT_EQ(file->GetRecno(), 3);
    ASSERT_TRUE(file->Skip(0));

    // Writes, locks, seeks and filters are refused.
    tString holder, condition, filter("'A1_COD *EQ 1'");
    bool translated;
    int32_t status = 0;
    EXPECT_EQ(file->UpdateRecord(0), -29);
    EXPECT_EQ(file->DeleteR(0), -30);
    EXPECT_EQ(file->RecallR(0), -29);
    EXPECT_FALSE(file->WriteRecord(status, false));
    EXPECT_EQ(file->Lock(false, 1), -25);
    EXPECT_EQ(file->Seek(1, 0, false), -19);
    EXPECT_EQ(file->SetFilter(filter, translated), -25);
    EXPECT_EQ(file->SetFilterEx(1, "'A1_COD *EQ 1'", condition), -13);
    EXPECT_FALSE(file->GoBottom());
    EXPECT_FALSE(file->Goto(1, false));
    EXPECT_TRUE(file->IsReadOnly());
}

TEST_F(QueryFilePg, RepliesForPlainAndSwappedPeers) {
    auto file = Query("select a1_cod, a1_val from " + t_ + " where r_e_c_n_o_ = 1");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->GoTop());
    tCommBuffer plain;
    file->SendRecord(plain);
    file->SendStatus(plain);
    tCommBuffer swapped;
    swapped.SetSwap(true);
    file->SendRecord(swapped);
    const char *p = plain.GetMessage() + 4;
    const char *s = swapped.GetMessage() + 4;
    double row, value;
    std::memcpy(&row, p, 8);
    EXPECT_EQ(row, 1.0);
    EXPECT_EQ(std::string(p + 8, 6), "000001");
    std::memcpy(&value, p + 14, 8);
    EXPECT_EQ(value, 10.5);
    char reversed[8];
    std::memcpy(reversed, s + 14, 8);
    std::reverse(reversed, reversed + 8);
    std::memcpy(&value, reversed, 8);
    EXPECT_EQ(value, 10.5);
    EXPECT_EQ(std::string(s + 8, 6), "000001");
    // The status block: BOF, EOF, FOUND and a zero record number.
    EXPECT_EQ(plain.GetWriteLength(), 8 + 14 + 11);
    EXPECT_EQ(std::string(p + 22, 3), std::string("\0\0\0", 3));
    double recno;
    std::memcpy(&recno, p + 25, 8);
    EXPECT_EQ(recno, 0.0);
}

TEST_F(QueryFilePg, QueryWithoutRowsIsNotRunAgain) {
    auto file = Query("select a1_cod from " + t_ + " where 1 = 0");
    ASSERT_TRUE(file);
    SkipLog();
    EXPECT_FALSE(file->GoTop());
    EXPECT_TRUE(file->IsBof() && file->IsEof());
    EXPECT_FALSE(file->GoTop());
    if (HasLog()) {
        EXPECT_TRUE(LoggedStatements().empty());
    }
}

// A query with a bound value, as OP_SQLTOARR runs it (opened, read to its end, closed): one exchange with
// PostgreSQL a run. A text met once is parsed, bound and executed in one step; a text the session runs again
// stays prepared for it, so that the later runs only bind and execute (PostgreSQL keeps the plan).
TEST_F(QueryFilePg, AQueryWithAValueSendsOneStatementInOneExchange) {
    ASSERT_TRUE(UseProxy());
    const std::string sql = "select a1_nome from " + t_ + " where r_e_c_n_o_ = ?";
    auto run = [&](const char *key) {
        auto params = std::make_unique<tBindParamList>();
        params->Add(
            new tBindParam('C', const_cast<char *>(key), static_cast<int32_t>(std::strlen(key)), true));
        tCommBuffer buffer;
        std::unique_ptr<tQueryFile> file(db_->GetQueryFile(&buffer, 7, sql.c_str(), params.release()));
        EXPECT_TRUE(file) << db_->GetLastErrorText();
        if (!file)
            return std::vector<std::string>{"no file"};
        std::vector<std::string> rows = Rows(*file);
        file->Restart();
        return rows;
    };
    // The first run of a text may read the catalogue for the result's columns; later ones do not.
    EXPECT_EQ(run("1"), std::vector<std::string>{"Alpha|"});
    SkipLog();
    // Run again: prepared now (the driver's parse exchanges), then bound and executed in one exchange a run.
    EXPECT_EQ(run("2"), std::vector<std::string>{"Beta|"});
    proxy_->ResetRoundTrips();
    EXPECT_EQ(run("9"), std::vector<std::string>{});
    EXPECT_EQ(run("3"), std::vector<std::string>{"Gamma|"});
    EXPECT_EQ(proxy_->RoundTrips(), 2);
    if (HasLog()) {
        const std::vector<std::string> sent = LoggedStatements();
        ASSERT_EQ(sent.size(), 3u) << ::testing::PrintToString(sent);
        for (const std::string &text : sent)
            EXPECT_NE(text.find(" where r_e_c_n_o_ = $1"), std::string::npos) << text;
    }
    EXPECT_EQ(Value("select count(*) || '/' || coalesce(sum(generic_plans + custom_plans), 0) from "
                    "pg_prepared_statements where statement like '%from " + t_ + " where r_e_c_n_o_ = $1%'"),
              "1/3");
    // An idle release leaves nothing prepared behind.
    db_->DropKeptStatements();
    EXPECT_EQ(Value("select count(*) from pg_prepared_statements where statement like '%from " + t_ +
                    " where%'"),
              "0");
}

// A query with a value run again inside a transaction while its table's columns change under it (a column
// retyped in the same transaction): the client gets the rows of the new columns, and the transaction stays
// usable, as when every run is prepared anew; so too where a failed statement aborts the transaction
// (psqlODBC's rollback on errors off).
TEST_F(QueryFilePg, AQueryRunAgainAfterItsTableChangedInATransaction) {
    const std::string sql = "select a1_nome from " + t_ + " where r_e_c_n_o_ = ?";
    int width = 30;
    for (const char *alias : {"", "PGRB0"}) {
        SCOPED_TRACE(alias);
        std::unique_ptr<tPostgresConnection> own;
        if (*alias != 0) {
            own = tPgTestEnv::Connect(alias);
            ASSERT_TRUE(own);
            own->SetDBServer(db_->GetDBServer());
        }
        tPostgresConnection &conn = own ? *own : *db_;
        auto run = [&](const char *key) {
            auto params = std::make_unique<tBindParamList>();
            params->Add(
                new tBindParam('C', const_cast<char *>(key), static_cast<int32_t>(std::strlen(key)), true));
            tCommBuffer buffer;
            std::unique_ptr<tQueryFile> file(conn.GetQueryFile(&buffer, 7, sql.c_str(), params.release()));
            EXPECT_TRUE(file) << conn.GetLastErrorText();
            if (!file)
                return std::vector<std::string>{"no file"};
            return Rows(*file);
        };
        ASSERT_TRUE(conn.StrCmtCtl());
        EXPECT_EQ(run("1"), std::vector<std::string>{"Alpha|"});
        EXPECT_EQ(run("2"), std::vector<std::string>{"Beta|"});
        EXPECT_EQ(run("3"), std::vector<std::string>{"Gamma|"});
        width += 10;
        ASSERT_TRUE(tPgTestEnv::Exec(conn, "alter table " + t_ + " alter column a1_nome type varchar(" +
                                               std::to_string(width) + ")"));
        EXPECT_EQ(run("2"), std::vector<std::string>{"Beta|"});
        EXPECT_EQ(tPgTestEnv::Value(conn, "select count(*) from " + t_), "3");
        EXPECT_TRUE(conn.Commit());
        conn.EndCmtCtl();
        EXPECT_EQ(Value("select character_maximum_length from information_schema.columns where table_name = '" +
                        t_ + "' and column_name = 'a1_nome'"),
                  std::to_string(width));
    }
}

// The same text run again with a value of another type: the client gets the columns and rows the text gives
// for that value, as a text prepared anew gives them (never the plan of the earlier type).
TEST_F(QueryFilePg, AQueryRunAgainWithAValueOfAnotherType) {
    const std::string sql = "select ? as v";
    auto run = [&](tBindParam *param, std::string &fields) {
        auto params = std::make_unique<tBindParamList>();
        params->Add(param);
        tCommBuffer buffer;
        std::unique_ptr<tQueryFile> file(db_->GetQueryFile(&buffer, 7, sql.c_str(), params.release()));
        EXPECT_TRUE(file) << db_->GetLastErrorText();
        if (!file)
            return std::vector<std::string>{"no file"};
        fields = Fields(*file);
        return Rows(*file);
    };
    char text[] = "12";
    auto textValue = [&] { return new tBindParam('C', text, 2, true); };
    int64_t number = 12;
    auto numberValue = [&] { return new tBindParam('R', reinterpret_cast<char *>(&number), 8, true); };
    std::string asText, asNumber, fields;
    const std::vector<std::string> textRows = run(textValue(), asText);
    const std::vector<std::string> numberRows = run(numberValue(), asNumber);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run(numberValue(), fields), numberRows);
        EXPECT_EQ(fields, asNumber);
    }
    EXPECT_EQ(run(textValue(), fields), textRows);
    EXPECT_EQ(fields, asText);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run(textValue(), fields), textRows);
        EXPECT_EQ(fields, asText);
    }
    EXPECT_EQ(run(numberValue(), fields), numberRows);
    EXPECT_EQ(fields, asNumber);
}

// Two files of one kept text open at once each read their own rows: the kept statement serves one of them.
TEST_F(QueryFilePg, TwoOpenRunsOfAKeptTextKeepTheirOwnRows) {
    const std::string sql = "select a1_nome from " + t_ + " where a1_cod = ? order by r_e_c_n_o_";
    auto open = [&](const char *key) {
        auto params = std::make_unique<tBindParamList>();
        params->Add(
            new tBindParam('C', const_cast<char *>(key), static_cast<int32_t>(std::strlen(key)), true));
        tCommBuffer buffer;
        std::unique_ptr<tQueryFile> file(db_->GetQueryFile(&buffer, 7, sql.c_str(), params.release()));
        EXPECT_TRUE(file) << db_->GetLastErrorText();
        return file;
    };
    for (int i = 0; i < 3; ++i) {
        if (auto file = open("000002")) {
            EXPECT_EQ(Rows(*file), std::vector<std::string>{"Beta|"});
        }
    }
    auto first = open("000001");
    auto second = open("000002");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Rows(*second), std::vector<std::string>{"Beta|"});
    EXPECT_EQ(Rows(*first), (std::vector<std::string>{"Alpha|", "Gamma|"}));
    first.reset();
    second.reset();
    if (auto file = open("000001")) {
        EXPECT_EQ(Rows(*file), (std::vector<std::string>{"Alpha|", "Gamma|"}));
    }
}

TEST_F(QueryFilePg, RewritesRunOnPostgres) {
    auto sums = Query("select a1_cod, sum(a1_val) tot, count(*) from " + t_ +
                      " where upper(a1_nome) like 'A%' or a1_cod = '000001' group by a1_cod order by a1_cod");
    ASSERT_TRUE(sums) << db_->GetLastErrorText();
    EXPECT_STREQ(sums->GetSQLText(),
                 ("select A1_COD, SUM(A1_VAL)::FLOAT8 as  TOT, COUNT(*)::FLOAT8 from " + t_ +
                  " where UPPER(a1_nome)::bpchar  like 'A%' or a1_cod = '000001' group by "
                  "a1_cod order by a1_cod")
                     .c_str());
    EXPECT_EQ(Fields(*sums), "A1_COD:C:6:0 TOT:N:15:8 COUNT:N:15:8 ");
    EXPECT_EQ(Rows(*sums), (std::vector<std::string>{"000001|11.750000|2.000000|"}));

    auto literal = Query("select 'ABC' x, a1_cod || '-' || a1_nome y from " + t_ + " where r_e_c_n_o_ = 2");
    ASSERT_TRUE(literal) << db_->GetLastErrorText();
    EXPECT_EQ(Fields(*literal).substr(0, 9), "X:C:3:0 Y");
    EXPECT_EQ(Rows(*literal), (std::vector<std::string>{"ABC|000002-Beta|"}));

    // Concatenation becomes CONCAT outside quoted identifiers and escape strings only.
    auto concat = Query("select \"a1_cod\" || e'\\'' || a1_ok x from " + t_ + " where r_e_c_n_o_ = 1");
    ASSERT_TRUE(concat) << db_->GetLastErrorText();
    EXPECT_EQ(Rows(*concat), (std::vector<std::string>{"000001'T|"}));

    auto quoted = Query("select \"a1_nome\", 'it''s' \"Mixed Case\" from " + t_ + " where r_e_c_n_o_ = 1");
    ASSERT_TRUE(quoted) << db_->GetLastErrorText();
    // A name SQL must quote is not one of a field: the column gets a made-up one.
    EXPECT_EQ(Fields(*quoted).substr(0, 27), "A1_NOME:C:20:0 CFIELD2:C:5:");

    auto plan = Query("#PLAN1#select * from " + t_);
    ASSERT_TRUE(plan) << db_->GetLastErrorText();
    EXPECT_STREQ(plan->GetSQLText(), ("EXPLAIN select * from " + t_).c_str());
    EXPECT_TRUE(plan->GoTop());
    EXPECT_NE(std::string(plan->GetRecordImage()).find("Seq Scan"), std::string::npos);

    EXPECT_FALSE(Query("#PLAN3#select 1"));
    EXPECT_NE(
        std::string(db_->GetLastErrorText()).find("Invalid Query Plan Mode -- Valid Ranges Between 1 and 2."),
        std::string::npos);
    EXPECT_FALSE(Query("select 'abc from t"));
    EXPECT_NE(std::string(db_->GetLastErrorText()).find("Invalid Query Fields ( Syntax Error )."),
              std::string::npos);
    EXPECT_FALSE(Query("update " + t_ + " set a1_ok = 'X'"));
}

TEST_F(QueryFilePg, MemoColumnsFollowEachRecord) {
    querySession_.memo = true;
    auto file = Query("select a1_cod, a1_memo from " + t_ + " order by r_e_c_n_o_");
    ASSERT_TRUE(file) << db_->GetLastErrorText();
    EXPECT_EQ(Fields(*file), "A1_COD:C:6:0 A1_MEMO:M:10:0 ");
    tCommBuffer open;
    ASSERT_EQ(file->Open(open, 1), 0);
    auto memoOf = [&]() {
        tCommBuffer reply;
        file->SendBlobs(reply);
        int32_t length;
        std::memcpy(&length, reply.GetMessage() + 4, 4);
        return length > 0 ? std::string(reply.GetMessage() + 8, static_cast<size_t>(length))
                          : std::to_string(length);
    };
    ASSERT_TRUE(file->GoTop());
    EXPECT_EQ(memoOf(), "memo one");
    EXPECT_EQ(memoOf(), "memo one"); // the first row's block is kept
    ASSERT_TRUE(file->Skip(1));
    EXPECT_EQ(memoOf(), "0");
    ASSERT_TRUE(file->Skip(1));
    EXPECT_EQ(memoOf(), "0");
}

// A prepared query (the form other DBMSs' PrepareStmt make): no fields until the first bind, then the
// described result; Restart lets it run again with other values.
TEST_F(QueryFilePg, PreparedQueriesBindAndRunAgain) {
    std::unique_ptr<tStatement> statement(db_->CreateStatement());
    statement->SetMemoInQuery(true);
    const std::string sql =
        "select a1_nome, a1_val, a1_memo from " + t_ + " where a1_cod = ? order by r_e_c_n_o_";
    ASSERT_TRUE(statement->Prepare(sql.c_str(), "test"));
    tQueryFile file(db_.get(), nullptr, nullptr, 7, std::move(statement), sql.c_str());
    file.SetPreparedQuery(true);
    EXPECT_EQ(Fields(file), "");
    auto bind = [&](const char *code) {
        auto params = new tDATAFieldList;
        auto *value = new tCharField("P1", 'C', 6);
        value->SetText(code);
        params->Add(value);
        return file.BindParams(params);
    };
    ASSERT_TRUE(bind("000001"));
    EXPECT_EQ(Fields(file), "A1_NOME:C:20:0 A1_VAL:N:15:8 A1_MEMO:M:10:0 ");
    EXPECT_EQ(Rows(file), (std::vector<std::string>{"Alpha|10.500000||", "Gamma|1.250000||"}));
    ASSERT_TRUE(file.Restart());
    EXPECT_TRUE(file.IsBof() && file.IsEof());
    ASSERT_TRUE(bind("000002"));
    EXPECT_EQ(Rows(file), (std::vector<std::string>{"Beta|20.000000||"}));
}

// A bind whose execution fails leaves the parameters to the query file, which frees them once: the
// statement, closed by the failure, keeps none of them, and a later bind is refused as cleanly.
TEST_F(QueryFilePg, AFailedBindLeavesTheParametersToTheQuery) {
    std::unique_ptr<tStatement> statement(db_->CreateStatement());
    const std::string sql = "select 1 / (length(cast(? as varchar)) - 1) from " + t_;
    ASSERT_TRUE(statement->Prepare(sql.c_str(), "test"));
    tQueryFile file(db_.get(), nullptr, nullptr, 7, std::move(statement), sql.c_str());
    file.SetPreparedQuery(true);
    auto bind = [&](const char *code) {
        auto params = new tDATAFieldList;
        auto *value = new tCharField("P1", 'C', static_cast<int32_t>(std::strlen(code)));
        value->SetText(code);
        params->Add(value);
        return file.BindParams(params);
    };
    EXPECT_FALSE(bind("X")); // a division by zero at execution
    EXPECT_FALSE(bind("XY"));
}

TEST_F(QueryFilePg, InformationReport) {
    auto file = Query("select a1_cod from " + t_ + " order by r_e_c_n_o_");
    ASSERT_TRUE(file);
    auto info = [&] {
        tString text;
        file->GetInfo(text);
        return std::string(text.c_str());
    };
    ASSERT_TRUE(file->GoTop());
    std::string report = info();
    EXPECT_EQ(report.find(
                  "\n[QUERY FILE INFORMATION]\nQuery still on Begin .....: YES\nQuery Begin Read Op ......: "
                  "YES\nCurrent Record ...........: 1\nQuery Statement ..........: select A1_COD from "),
              0u)
        << report;
    EXPECT_NE(report.find("\n[GENERIC FILE INFORMATION]\n"), std::string::npos);
    ASSERT_TRUE(file->Skip(1));
    EXPECT_NE(info().find("Query still on Begin .....: NO\nQuery Begin Read Op ......: YES\nCurrent Record "
                          "...........: 2\n"),
              std::string::npos);
}

} // namespace
} // namespace vandrel::test
