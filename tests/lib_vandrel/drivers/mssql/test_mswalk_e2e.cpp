// labels: e2e
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinsession.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;

// The log since the mark of the one connection that sent a statement holding the fragment: other
// connections of the server (a login's check-up) write in between.
std::string ConnectionText(const tStandinLog &log, size_t mark, const std::string &fragment) {
    const std::vector<tStandinStatement> found = log.Find({fragment}, mark);
    if (found.empty())
        return "<no statement with " + fragment + ">\n" + log.Text(mark);
    std::string text;
    for (const std::string &line : log.Lines(mark, found.front().Conn))
        text += line + "\n";
    return text;
}

// The real server on the MSSQL stand-in: a table of 100 records opened, walked both ways across pages of 40
// written with TOP.
TEST(MsWalkE2E, OpenAndWalkBothWays) {
    tTableServer server("", tDbms::StandIn("MSSQL"));
    server.AddStartRules(StandinSessionRules("MSSQL"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_EQ(server.MakeTable("T_WALK", 100), "");
    tTableClient client;
    ASSERT_TRUE(client.Login(server.Port(), server.Environment()));
    const size_t mark = server.Log().Mark();
    ASSERT_EQ(client.Open("T_WALK"), 0) << server.Log().Text(mark) << server.Process().Output();
    std::vector<long> forward = client.Walk(1);
    std::vector<long> backward = client.Walk(-1);
    std::vector<long> expected;
    for (long r = 1; r <= 100; ++r)
        expected.push_back(r);
    EXPECT_EQ(forward, expected) << server.Log().Text(mark);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backward, expected);
    EXPECT_THAT(server.Log().Text(mark),
                HasSubstr("SELECT  TOP 40 R_E_C_N_O_ FROM dbo.T_WALK WHERE R_E_C_N_O_  > 40"));
}

// UseLockInDB in a transaction: the engine's lock, then the row's UPDLOCK; a lock time-out of the database
// refuses the lock with -31 and names the holder from the lock rows; a deadlock ends the transaction.
TEST(MsWalkE2E, LocksInTheDatabase) {
    tTableServer server("", tDbms::StandIn("MSSQL"));
    server.AddStartRules(StandinSessionRules("MSSQL"));
    server.AddEnvironment("E2ELK", {{"UseLockInDB", "1"}, {"LockTimeout", "3"}});
    server.AddStartRules(tStandinScript().On("DELETE FROM QOR_IDXSTATS WHERE IDX_ENV = N'E2ELK'"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_EQ(server.MakeTable("T_LOCK", 10), "");
    tStandinScript rules;
    rules.Contains("SELECT R_E_C_N_O_ FROM dbo.[T_LOCK] WITH (UPDLOCK) WHERE R_E_C_N_O_ = 3")
        .Diag("HY000", 1222, "Lock request time out period exceeded.");
    rules.Contains("SELECT R_E_C_N_O_ FROM dbo.[T_LOCK] WITH (UPDLOCK) WHERE R_E_C_N_O_ = 4")
        .Diag("40001", 1205, "Transaction was deadlocked and has been chosen as the deadlock victim.");
    rules.Contains("FROM sys.dm_tran_locks").Columns({"S:I", "M:C:60"}).Row({"53", "'U'"});
    // Any other row is there to lock.
    rules.On("SELECT R_E_C_N_O_ FROM dbo.[T_LOCK] WITH (UPDLOCK) WHERE R_E_C_N_O_ = {v}")
        .Columns({"R_E_C_N_O_:I"})
        .Row({"2"});
    ASSERT_EQ(server.AddStandinRules(rules), "");

    tTableClient a;
    ASSERT_TRUE(a.Login(server.Port(), server.Environment("E2ELK")));
    ASSERT_EQ(a.Open("T_LOCK"), 0);
    const size_t mark = server.Log().Mark();
    ASSERT_EQ(a.Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(a.Lock(2), 0);
    EXPECT_THAT(server.Log().Text(mark),
                HasSubstr("SELECT R_E_C_N_O_ FROM dbo.[T_LOCK] WITH (UPDLOCK) WHERE R_E_C_N_O_ = 2"));
    std::string message;
    EXPECT_EQ(a.Lock(3, false, &message), -31);
    EXPECT_EQ(message, "#LOCKFAILED|TABLE HAS LOCK(S)U HELD BY SPID 53");
    EXPECT_THAT(server.Log().Text(mark),
                HasSubstr("SELECT request_session_id,request_mode FROM sys.dm_tran_locks  "
                          "WHERE resource_associated_entity_id = object_id(N'dbo.T_LOCK') "
                          "and request_session_id != @@SPID"));
    EXPECT_EQ(a.Lock(4, false, &message), -31);
    EXPECT_EQ(message.rfind("#ROLLBACK|#LOCKFAILED|", 0), 0u) << message;
}

// Writes through the real server: an insert numbered by the engine, an update, a delete and a recall in a
// transaction that commits, a 1 MiB memo written and read back, then a transaction rolled back.
TEST(MsWalkE2E, WritesMemosCommitAndRollback) {
    tTableServer server("", tDbms::StandIn("MSSQL"));
    server.AddStartRules(StandinSessionRules("MSSQL"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_EQ(server.MakeTable("T_WRITE", 3), "");
    tStandinScript rules;
    rules.Contains("UPDATE dbo.T_WRITE SET").RowCount(1);
    ASSERT_EQ(server.AddStandinRules(rules), "");
    tTableClient s;
    ASSERT_TRUE(s.Login(server.Port(), server.Environment()));
    ASSERT_EQ(s.Open("T_WRITE"), 0) << s.Error();
    const size_t mark = server.Log().Mark();
    ASSERT_EQ(s.Transaction(OP_STRCMTCTL), 0);
    double recno = -1;
    ASSERT_EQ(s.Write(s.Image({{"A1_COD", "W'01"}, {"A1_NOME", "written"}}), &recno), 0) << s.Error();
    EXPECT_EQ(recno, 4);
    ASSERT_EQ(s.Lock(2), 0) << s.Error();
    ASSERT_EQ(s.Update(2, s.Image({{"A1_COD", "U02"}, {"A1_NOME", "updated"}})), 0) << s.Error();
    ASSERT_EQ(s.Lock(3), 0) << s.Error();
    ASSERT_EQ(s.Delete(3), 0) << s.Error();
    ASSERT_EQ(s.Recall(3), 0) << s.Error();
    ASSERT_EQ(s.Transaction(OP_COMMIT), 0) << s.Error();
    ASSERT_EQ(s.Transaction(OP_ENDCMTCTL), 0);
    const std::string text = ConnectionText(server.Log(), mark, "INSERT INTO dbo.T_WRITE(");
    // The engine's number and the quote go out bound; delete and recall keep R_E_C_D_E_L_ in step.
    EXPECT_THAT(text,
                HasSubstr("EXECUTE INSERT INTO dbo.T_WRITE(A1_COD,A1_NOME,D_E_L_E_T_,R_E_C_N_O_) VALUES "
                          "( ?,?,?,?)\nPARAM 1 1 'W'01  '\nPARAM 1 2 'written             '\n"
                          "PARAM 1 3 ' '\nPARAM 1 4 4\n"));
    EXPECT_THAT(text, HasSubstr("EXECUTE UPDATE dbo.T_WRITE SET A1_COD = ?,A1_NOME = ?,A1_VAL = ? WHERE "
                                "R_E_C_N_O_ = ?\nPARAM 1 1 'U02   '"));
    const size_t deleted = text.find(
        "EXEC UPDATE dbo.T_WRITE SET D_E_L_E_T_ = '*' ,R_E_C_D_E_L_ = R_E_C_N_O_ WHERE R_E_C_N_O_ = 3");
    const size_t recalled =
        text.find("EXEC UPDATE dbo.T_WRITE SET D_E_L_E_T_ = ' ' ,R_E_C_D_E_L_ = 0 WHERE R_E_C_N_O_ = 3");
    const size_t commit = text.find("\nCOMMIT\n");
    ASSERT_NE(deleted, std::string::npos) << text;
    EXPECT_LT(deleted, recalled) << text;
    EXPECT_LT(recalled, commit) << text;
    EXPECT_EQ(text.find("ROLLBACK"), std::string::npos) << text;

    int16_t ordinal = 0;
    for (size_t i = 0; i < s.Fields.size(); ++i)
        if (s.Fields[i].Name == "A1_OBS")
            ordinal = static_cast<int16_t>(i + 1);
    ASSERT_GT(ordinal, 0);
    std::string memo(1 << 20, 'm');
    for (size_t i = 0; i < memo.size(); i += 4099)
        memo[i] = static_cast<char>(1 + i % 255);
    const size_t memoMark = server.Log().Mark();
    ASSERT_EQ(s.Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(s.Lock(1), 0) << s.Error();
    ASSERT_EQ(s.BlobWrite(ordinal, memo), 0) << s.Error();
    ASSERT_EQ(s.Update(1, s.Image({{"A1_COD", "M01"}})), 0) << s.Error();
    ASSERT_EQ(s.Transaction(OP_ROLLBACK), 0) << s.Error();
    ASSERT_EQ(s.Transaction(OP_ENDCMTCTL), 0);
    // The memo goes out whole as one bound value, with the record's update, and the rollback ends it all.
    static const char kHex[] = "0123456789abcdef";
    std::string bound = "PARAM 1 1 x'";
    for (unsigned char c : memo) {
        bound += kHex[c >> 4];
        bound += kHex[c & 15];
    }
    bound += "'";
    const std::vector<tStandinStatement> memoWrite = server.Log().Find({"SET A1_OBS = ?"}, memoMark);
    ASSERT_EQ(memoWrite.size(), 1u) << server.Log().Text(memoMark).substr(0, 2000);
    const std::vector<std::string> lines = server.Log().Lines(memoMark, memoWrite.front().Conn);
    const auto at = std::find(lines.begin(), lines.end(),
                              "EXECUTE UPDATE dbo.T_WRITE SET A1_OBS = ? WHERE R_E_C_N_O_ = 1");
    ASSERT_NE(at, lines.end()) << server.Log().Text(memoMark).substr(0, 2000);
    ASSERT_LT(at + 2, lines.end());
    EXPECT_TRUE(*(at + 1) == bound) << (at + 1)->substr(0, 200) << " [" << (at + 1)->size() << "]";
    EXPECT_EQ(*(at + 2), "ROLLBACK");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "COMMIT"), 0);
}

// Every byte 1..255 in a character field, the quote among them, goes out bound and reaches the driver byte
// for byte: thirteen records of 20 bytes each.
TEST(MsWalkE2E, EveryByteOfACharacterFieldGoesOutBound) {
    tTableServer server("", tDbms::StandIn("MSSQL"));
    server.AddStartRules(StandinSessionRules("MSSQL"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_EQ(server.MakeTable("T_BYTES", 1), "");
    tTableClient s;
    ASSERT_TRUE(s.Login(server.Port(), server.Environment()));
    ASSERT_EQ(s.Open("T_BYTES"), 0) << s.Error();
    const size_t mark = server.Log().Mark();
    std::vector<std::string> chunks;
    for (int from = 1; from <= 255; from += 20) {
        std::string chunk;
        for (int c = from; c < from + 20; ++c)
            chunk += c <= 255 ? static_cast<char>(c) : ' ';
        chunks.push_back(chunk);
        double recno = -1;
        ASSERT_EQ(s.Write(s.Image({{"A1_COD", "B" + std::to_string(from)}, {"A1_NOME", chunk}}), &recno), 0)
            << s.Error();
    }
    const std::string text = server.Log().Text(mark);
    for (const std::string &chunk : chunks)
        EXPECT_THAT(text, HasSubstr("PARAM 1 2 '" + chunk + "'\n")) << static_cast<int>(chunk[0]);
}

// OP_SQLPREPARE through the real server: one statement prepared on the session's connection, bound twice
// with a text holding a quote and a number, each run's values bound (never written into the text), freed.
TEST(MsWalkE2E, PreparedStatementBoundTwice) {
    tTableServer server("", tDbms::StandIn("MSSQL"));
    server.AddStartRules(StandinSessionRules("MSSQL"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    tStandinScript rules;
    rules.Contains("select A1_NOME from dbo.T_PREP where A1_COD = ? and R_E_C_N_O_ = ?")
        .Columns({"A1_NOME:C:20"})
        .Row({"'NAME2'"});
    ASSERT_EQ(server.AddStandinRules(rules), "");
    tTableClient s;
    ASSERT_TRUE(s.Login(server.Port(), server.Environment()));
    const size_t mark = server.Log().Mark();
    tFrame reply;
    ASSERT_EQ(s.Call(s.Request(OP_SQLPREPARE)
                         .Text("select A1_NOME from dbo.T_PREP where A1_COD = ? and "
                               "R_E_C_N_O_ = ?"),
                     reply),
              0)
        << s.Error();
    for (const char *code : {"C'02", "C03"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(
            s.Call(s.Request(OP_SQLBIND).Short(1).Short(2).Char('A').Text(code).Char('R').Int(2), reply), 0)
            << s.Error();
        EXPECT_EQ(s.Call(s.Request(OP_JUSTCLOSE).Short(1), reply), 0) << s.Error();
    }
    EXPECT_EQ(s.Call(s.Request(OP_SQLFREE).Short(1), reply), 0) << s.Error();
    const std::string statement =
        "EXECUTE select A1_NOME from dbo.T_PREP where A1_COD = ? and R_E_C_N_O_ = ?\n";
    EXPECT_EQ(ConnectionText(server.Log(), mark, "from dbo.T_PREP"),
              "STMTATTR 2 1\nPREPARE select A1_NOME from dbo.T_PREP where A1_COD = ? and R_E_C_N_O_ = ?\n" +
                  statement + "PARAM 1 1 'C'02'\nPARAM 1 2 2\n" + statement +
                  "PARAM 1 1 'C03'\nPARAM 1 2 2\n");
}

// A table numbered by IDENTITY: the insert leaves R_E_C_N_O_ to the server and reads the number back with
// SCOPE_IDENTITY() in the same batch; without a number the write fails (-27) and no number is reported.
TEST(MsWalkE2E, IdentityNumbersComeFromTheServer) {
    tTableServer server("", tDbms::StandIn("MSSQL"));
    server.AddStartRules(StandinSessionRules("MSSQL"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    // Ahead of the table's own rules: R_E_C_N_O_ an IDENTITY column (status 128).
    tStandinScript rules;
    rules.Contains("from syscolumns c , systypes t").ParamIs(1, tStandinScript::LoggedText("dbo.T_IDENT"));
    rules.Columns({"NAME:C:128", "TYPE:I", "LENGTH:I", "ISNULLABLE:I", "CDEFAULT:I", "STATUS:I", "PREC:I",
                   "TNAME:C:128"});
    rules.Row({"'A1_COD'", "39", "6", "0", "5", "0", "6", "'varchar'"});
    rules.Row({"'A1_NOME'", "39", "20", "0", "5", "0", "20", "'varchar'"});
    rules.Row({"'A1_VAL'", "62", "8", "0", "5", "0", "53", "'float'"});
    rules.Row({"'A1_OBS'", "39", "-1", "1", "0", "0", "-1", "'varchar'"});
    rules.Row({"'D_E_L_E_T_'", "39", "1", "0", "5", "0", "1", "'varchar'"});
    rules.Row({"'R_E_C_N_O_'", "56", "4", "0", "0", "128", "10", "'int'"});
    rules.Row({"'R_E_C_D_E_L_'", "56", "4", "0", "5", "0", "10", "'int'"});
    rules.Contains("SELECT SCOPE_IDENTITY()").Times(1).Columns({"ID:N"}).Row({"1001"});
    rules.Contains("SELECT SCOPE_IDENTITY()").Columns({"ID:N"}).Row({"NULL"});
    ASSERT_EQ(server.AddStandinRules(rules), "");
    ASSERT_EQ(server.MakeTable("T_IDENT", 3), "");
    tTableClient s;
    ASSERT_TRUE(s.Login(server.Port(), server.Environment()));
    ASSERT_EQ(s.Open("T_IDENT"), 0) << s.Error();
    const size_t mark = server.Log().Mark();
    double recno = -1;
    ASSERT_EQ(s.Write(s.Image({{"A1_COD", "I01"}}), &recno), 0) << s.Error() << server.Log().Text(mark);
    EXPECT_EQ(recno, 1001);
    EXPECT_THAT(
        ConnectionText(server.Log(), mark, "INSERT INTO dbo.T_IDENT("),
        HasSubstr("EXECUTE SET NOCOUNT ON;INSERT INTO dbo.T_IDENT(A1_COD,A1_NOME,D_E_L_E_T_) VALUES ( "
                  "?,?,?); SELECT SCOPE_IDENTITY()\nPARAM 1 1 'I01   '\n"));
    EXPECT_EQ(s.Write(s.Image({{"A1_COD", "I02"}}), &recno), -27);
    EXPECT_EQ(recno, -1);
    EXPECT_THAT(s.Error(), HasSubstr("Failed to retrieve last inserted record number"));
}

// The statements of a 1,000-record walk by Skip(1), beside the PostgreSQL driver's on its stand-in: one TOP
// 40 page read per 40 records, never a read per record. PostgreSQL's pages bring their first record, whose
// read they save.
TEST(MsWalkE2E, ThousandRecordWalkCountsPagesBesidePostgres) {
    std::map<std::string, size_t> counts;
    for (const char *kind : {"POSTGRES", "MSSQL"}) {
        SCOPED_TRACE(kind);
        tTableServer server("", tDbms::StandIn(kind));
        server.AddStartRules(StandinSessionRules(kind));
        ASSERT_TRUE(server.Start()) << server.Failure();
        ASSERT_EQ(server.MakeTable("T_COUNT", 1000), "");
        tTableClient client;
        ASSERT_TRUE(client.Login(server.Port(), server.Environment()));
        ASSERT_EQ(client.Open("T_COUNT"), 0) << client.Error();
        const size_t mark = server.Log().Mark();
        ASSERT_EQ(client.Walk(1).size(), 1000u);
        const std::vector<tStandinStatement> sent = server.Log().Find({"T_COUNT"}, mark);
        counts[kind] = sent.size();
        if (std::string(kind) == "MSSQL") {
            const size_t pages =
                server.Log().Find({"SELECT  TOP 40 R_E_C_N_O_ FROM dbo.T_COUNT WHERE"}, mark).size();
            const size_t reads =
                server.Log().Find({"FROM dbo.T_COUNT TBL WHERE TBL.R_E_C_N_O_ = ?"}, mark).size();
            EXPECT_EQ(pages, 26u) << "25 full pages and the empty one after them";
            EXPECT_EQ(reads, 1000u);
            EXPECT_EQ(sent.size(), pages + reads) << server.Log().Text(mark).substr(0, 4000);
        }
    }
    EXPECT_EQ(counts["POSTGRES"], counts["MSSQL"] - 25);
}

} // namespace
} // namespace vandrel::test
