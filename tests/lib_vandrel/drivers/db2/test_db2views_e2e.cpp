// labels: e2e
// DB2 views through the real server binary over the stand-in ODBC driver, every statement answered by a
// rule: a view joining two tables is made with its INSTEAD OF triggers and written through; over a master
// that DB2 numbers by an IDENTITY column a view of the master alone is written through directly, so that the
// client gets the number of the row it wrote, asking the catalogue about the view once, and a joined view,
// whose inserts could not tell it, is refused before anything is made; one made so by an earlier release
// refuses its inserts before any row is stored.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinscript.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;

class Db2Views : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    void Configure(tTableServer &server) override {
        // The views of the suite are not there before they are made: each name's first look-ups find
        // nothing (the rules of a made view answer after them).
        tStandinScript rules;
        for (const char *view : {"V_JOINED", "V_IDJOINED", "V_IDONE", "V_JWRITE"}) {
            rules
                .On("SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR READ "
                    "ONLY")
                .ParamIs(1, S::LoggedText(view))
                .Times(1)
                .Columns({"VIEWNAME:C:128"});
            rules
                .On("SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE ( TABNAME = ? AND TABSCHEMA = ? ) FOR "
                    "READ ONLY")
                .ParamIs(1, S::LoggedText(view))
                .Times(1)
                .Columns({"TABNAME:C:128"});
        }
        // The view an earlier release made over an IDENTITY master has its insert trigger.
        rules
            .On("SELECT TRIGNAME FROM SYSCAT.TRIGGERS WHERE ( TRIGNAME = ? AND TRIGSCHEMA = ? ) FOR READ "
                "ONLY")
            .ParamIs(1, S::LoggedText("V_IDOLD_INS"))
            .Columns({"TRIGNAME:C:128"})
            .Row({S::Value("V_IDOLD_INS")});
        // One found without the trigger is made again with it, outside this server, after its first look-up.
        rules
            .On("SELECT TRIGNAME FROM SYSCAT.TRIGGERS WHERE ( TRIGNAME = ? AND TRIGSCHEMA = ? ) FOR READ "
                "ONLY")
            .ParamIs(1, S::LoggedText("V_IDLATE_INS"))
            .Times(1)
            .Columns({"TRIGNAME:C:128"});
        rules
            .On("SELECT TRIGNAME FROM SYSCAT.TRIGGERS WHERE ( TRIGNAME = ? AND TRIGSCHEMA = ? ) FOR READ "
                "ONLY")
            .ParamIs(1, S::LoggedText("V_IDLATE_INS"))
            .Columns({"TRIGNAME:C:128"})
            .Row({S::Value("V_IDLATE_INS")});
        // No table of the suite has a sequence or a view built on it yet.
        rules.On("SELECT SEQNAME FROM SYSCAT.SEQUENCES WHERE ( SEQNAME = ? AND SEQSCHEMA = ?) FOR READ ONLY")
            .Columns({"SEQNAME:C:128"});
        rules
            .On("SELECT T1.VIEW_NAME AS VNAME, T2.TABLE_NAME as VTABMASTER,MIN(T1.FLD_ORDER) as VRELTYPE "
                "FROM "
                "STANDIN.QOR_VIEW T1, STANDIN.QOR_VIEW T2 WHERE T1.TABLE_NAME = ? AND T2.VIEW_NAME = "
                "T1.VIEW_NAME "
                "AND T2.FLD_ORDER = 0 GROUP BY T1.VIEW_NAME , T2.TABLE_NAME")
            .Columns({"VNAME:C:32", "VTABMASTER:C:32", "VRELTYPE:N:15:0"});
        server.AddStartRules(rules);
    }
    // The DDL of a view: its CREATE VIEW and the triggers, each a whole statement of its own.
    static tStandinScript ViewDdl(const std::string &view) {
        tStandinScript rules;
        rules.On("CREATE VIEW STANDIN." + view + " ({*}");
        // Made, the view is there; the registry lists it.
        rules.On("SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR READ ONLY")
            .ParamIs(1, S::LoggedText(view))
            .Columns({"VIEWNAME:C:128"})
            .Row({S::Value(view)});
        rules.On("INSERT INTO QOR_VIEW (VIEW_NAME,TABLE_NAME) VALUES(?,?)")
            .ParamIs(1, S::LoggedText(view))
            .RowCount(1);
        rules.On("INSERT INTO QOR_VIEW (VIEW_NAME,TABLE_NAME,FLD_NAME,FLD_ORDER) VALUES(?,?,?,{v})")
            .ParamIs(1, S::LoggedText(view))
            .RowCount(1);
        for (const char *kind : {"INSERT", "UPDATE", "DELETE"})
            rules.On("CREATE TRIGGER " + view + "_" + std::string(kind).substr(0, 3) + " INSTEAD OF " + kind +
                     " ON " + view + " {*}");
        return rules;
    }
    // Tables that are no views.
    static tStandinScript NoViews(const std::vector<std::string> &tables) {
        tStandinScript rules;
        for (const std::string &table : tables)
            rules
                .On("SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR READ "
                    "ONLY")
                .ParamIs(1, S::LoggedText(table))
                .Columns({"VIEWNAME:C:128"});
        return rules;
    }

    // The statements since the mark that make or drop objects.
    std::vector<std::string> Changes(size_t mark) const {
        std::vector<std::string> out;
        for (const tStandinStatement &st : StandinLog().Statements(mark))
            for (const char *word : {"CREATE ", "DROP ", "GRANT "})
                if (st.Sql.rfind(word, 0) == 0)
                    out.push_back(st.Sql);
        return out;
    }
    static int16_t Status(tTableClient &s, const tFrame &request) {
        tFrame reply;
        return s.Call(request, reply);
    }
    // The catalogue rows of a table of Table() whose R_E_C_N_O_ is an IDENTITY column; they answer ahead of
    // the table's own rules.
    static tStandinScript IdentityColumns(const std::string &table) {
        tStandinScript rules;
        rules.Contains("FROM SYSCAT.COLUMNS").ParamIs(2, S::LoggedText(table));
        rules.Columns({"COLNAME:C:128", "TYPENAME:C:128", "LENGTH:I", "IDENTITY:C:1", "NULLS:C:1"});
        rules.Row({"'A1_COD'", "'VARCHAR'", "6", "'N'", "'N'"})
            .Row({"'A1_NOME'", "'VARCHAR'", "20", "'N'", "'N'"});
        rules.Row({"'A1_VAL'", "'DOUBLE'", "8", "'N'", "'N'"})
            .Row({"'D_E_L_E_T_'", "'VARCHAR'", "1", "'N'", "'N'"});
        rules.Row({"'R_E_C_N_O_'", "'INTEGER'", "4", "'Y'", "'N'"});
        rules.Row({"'R_E_C_D_E_L_'", "'INTEGER'", "4", "'N'", "'N'"});
        return rules;
    }
    // The rules of a view over a master of Table() (or of IdentityColumns) as DB2 describes it and the
    // registry holds it: its columns, its master, its indexes and field types, its highest record number and
    // its first row.
    static tStandinScript DescribedView(const std::string &view, const std::string &master) {
        tStandinScript rules;
        // The view as DB2 describes it, and its master in the registry.
        rules
            .On("SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS FROM SYSCAT.COLUMNS WHERE ( TABSCHEMA = ? AND "
                "TABNAME = "
                "? ) ORDER BY COLNO FOR READ ONLY")
            .ParamIs(2, S::LoggedText(view))
            .Columns({"COLNAME:C:128", "TYPENAME:C:128", "LENGTH:I", "IDENTITY:C:1", "NULLS:C:1"});
        rules.Row({"'A1_COD'", "'VARCHAR'", "6", "'N'", "'N'"})
            .Row({"'A1_NOME'", "'VARCHAR'", "20", "'N'", "'N'"});
        rules.Row({"'A1_VAL'", "'DOUBLE'", "8", "'N'", "'N'"})
            .Row({"'D_E_L_E_T_'", "'VARCHAR'", "1", "'N'", "'N'"});
        rules.Row({"'R_E_C_D_E_L_'", "'INTEGER'", "4", "'N'", "'N'"})
            .Row({"'R_E_C_N_O_'", "'INTEGER'", "4", "'N'", "'N'"});
        rules
            .On("SELECT V.TABLE_NAME FROM STANDIN.QOR_VIEW V WHERE V.VIEW_NAME = '" + view +
                "' AND V.FLD_NAME = '                                ' AND V.FLD_ORDER = 0")
            .Columns({"TABLE_NAME:C:32"})
            .Row({S::Value(master)});
        rules
            .On("SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS FROM SYSCAT.INDEXES WHERE TABNAME = ? AND "
                "TABSCHEMA "
                "= ? "
                "FOR READ ONLY")
            .ParamIs(1, S::LoggedText(view))
            .Columns({"INDNAME:C:128", "INDSCHEMA:C:128", "IID:I", "REVERSE_SCANS:C:1"});
        rules
            .On("SELECT T.FIELD_TABLE , T.FIELD_NAME , T.FIELD_TYPE , T.FIELD_PREC , T.FIELD_DEC FROM "
                "STANDIN.QOR_FIELD T, STANDIN.QOR_VIEW V WHERE V.VIEW_NAME = '" +
                view + "' AND T.FIELD_TABLE = V.TABLE_NAME AND T.FIELD_NAME = V.FLD_NAME ORDER BY 1,2")
            .Columns(
                {"FIELD_TABLE:C:64", "FIELD_NAME:C:32", "FIELD_TYPE:C:2", "FIELD_PREC:C:4", "FIELD_DEC:C:4"})
            .Row({S::Value("STANDIN." + master), "'A1_VAL'", "'N'", "'15'", "'2'"});
        rules.On("SELECT MAX(R_E_C_N_O_) FROM STANDIN." + view).Columns({"M:I"}).Row({"2"});
        rules.On("SELECT * FROM STANDIN." + view + " ORDER BY R_E_C_N_O_ FETCH FIRST 1 ROWS ONLY")
            .Columns({"A1_COD:C:6", "R_E_C_N_O_:I"})
            .Row({"'C002  '", "1"});
        return rules;
    }
    // The rules of DescribedView for a view there from the start, which stores the rows written through it.
    static tStandinScript FoundIdentityView(const std::string &view, const std::string &master) {
        tStandinScript rules = DescribedView(view, master);
        rules.On("SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR READ ONLY")
            .ParamIs(1, S::LoggedText(view))
            .Columns({"VIEWNAME:C:128"})
            .Row({S::Value(view)});
        rules.On("INSERT INTO STANDIN." + view + "{*}").RowCount(1);
        return rules;
    }
    // IDENTITY_VAL_LOCAL() answers this number on the connection from now on.
    static tStandinScript IdentityNumber(int conn, const std::string &number) {
        tStandinScript rules;
        rules.On("SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY")
            .Conn(conn)
            .Columns({"LASTID:I"})
            .Row({number});
        return rules;
    }
};

INSTANTIATE_TEST_SUITE_P(DB2, Db2Views, ::testing::Values(tDbms::StandIn("DB2")), DbmsParamName);

// VIEWMULTI over a master and a detail table: the joined view, then its INSTEAD OF triggers for the three
// writes.
TEST_P(Db2Views, AJoinedViewIsMadeWithItsTriggers) {
    const std::string master = Table(2, "M_");
    const std::string detail = Table(2, "D_");
    const std::string view = "V_JOINED";
    ASSERT_EQ(server_->AddStandinRules(NoViews({master, detail}).Append(ViewDdl(view))), "");
    auto s = Session();
    const size_t mark = StandinLog().Mark();
    ASSERT_EQ(Status(*s, s->Request(OP_VIEWMULTI)
                             .Text(view)
                             .Text(master)
                             .Text(master + ",A1_COD," + master + ",A1_VAL," + detail + ",A1_NOME")),
              0)
        << s->Error() << StandinLog().Text(mark);
    const std::vector<std::string> made = Changes(mark);
    ASSERT_EQ(made.size(), 4u) << StandinLog().Text(mark);
    // The log holds each text of many lines as it went out.
    const std::string text = StandinLog().Text(mark);
    EXPECT_NE(text.find("EXEC CREATE VIEW STANDIN." + view +
                        " (A1_COD,A1_VAL,A1_NOME,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_)\n  AS ( SELECT \n  " +
                        master + ".A1_COD,\n  " + master + ".A1_VAL,\n  COALESCE(" + detail +
                        ".A1_NOME,'                    '),\n  " + master + ".D_E_L_E_T_,\n  " + master +
                        ".R_E_C_D_E_L_,\n  " + master + ".R_E_C_N_O_\n  FROM STANDIN." + master +
                        "\n  LEFT OUTER JOIN " + detail + " ON " + master + ".R_E_C_N_O_ = " + detail +
                        ".R_E_C_N_O_ )\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(made[1], "CREATE TRIGGER " + view + "_INS INSTEAD OF INSERT ON " + view);
    EXPECT_EQ(made[2], "CREATE TRIGGER " + view + "_UPD INSTEAD OF UPDATE ON " + view);
    EXPECT_EQ(made[3], "CREATE TRIGGER " + view + "_DEL INSTEAD OF DELETE ON " + view);
    // Each joined row follows the master's by its record number: written with it, updated or made with
    // it, deleted with it.
    EXPECT_NE(text.find("  INSERT INTO " + detail +
                        " ( A1_NOME,R_E_C_N_O_ )\n  VALUES ( COALESCE(NEWREC.A1_NOME,'"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("   IF RCOUNT < 1 THEN\n     INSERT INTO " + detail + " ( A1_NOME,R_E_C_N_O_ )"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  DELETE FROM " + detail + " WHERE R_E_C_N_O_ = OLDREC.R_E_C_N_O_;\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
}

// Writes through a view joining two tables, which its INSTEAD OF triggers spread over them: an append takes
// the engine's next number, carries it with the master's and the detail's fields in one insert into the
// view, and the client gets that number; an update and a delete of that record go to the view by that
// number, and each answers the client success.
TEST_P(Db2Views, WritesThroughAJoinedViewGoToTheViewItsTriggersSpread) {
    const std::string master = Table(2, "W_");
    const std::string detail = Table(2, "X_");
    const std::string view = "V_JWRITE";
    tStandinScript rules = NoViews({master, detail});
    rules.Append(ViewDdl(view)).Append(DescribedView(view, master));
    rules.On("SELECT SEQNAME FROM SYSCAT.SEQUENCES WHERE ( SEQNAME = ? AND SEQSCHEMA = ?) FOR READ ONLY")
        .Columns({"SEQNAME:C:128"});
    rules.On("INSERT INTO STANDIN." + view + "{*}").RowCount(1);
    rules.On("UPDATE STANDIN." + view + " SET {*} WHERE R_E_C_N_O_ = {v}").RowCount(1);
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    const size_t start = StandinLog().Mark();
    size_t mark = start;
    ASSERT_EQ(Status(*s, s->Request(OP_VIEWMULTI)
                             .Text(view)
                             .Text(master)
                             .Text(master + ",A1_COD," + master + ",A1_VAL," + detail + ",A1_NOME")),
              0)
        << s->Error() << StandinLog().Text(mark);
    ASSERT_EQ(Changes(mark).size(), 4u) << StandinLog().Text(mark);
    ASSERT_EQ(s->Open(view), 0) << s->Error() << StandinLog().Text(mark);

    // The statements since the mark that write, each as its text and values.
    auto writes = [&](size_t since) {
        std::vector<std::string> out;
        for (const tStandinStatement &st : StandinLog().Statements(since))
            for (const char *word : {"INSERT ", "UPDATE ", "DELETE "})
                if (st.Sql.rfind(word, 0) == 0)
                    out.push_back(st.Sql + " <- " + st.Values());
        return out;
    };
    mark = StandinLog().Mark();
    double recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "W01"}, {"A1_NOME", "DETAIL"}}), &recno), 0)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(recno, 3);
    EXPECT_EQ(writes(mark),
              std::vector<std::string>{"INSERT INTO STANDIN." + view +
                                       "(A1_COD,A1_NOME,D_E_L_E_T_,R_E_C_N_O_) VALUES ( 'W01   ','DETAIL"
                                       "              ',' ',3) <- "})
        << StandinLog().Text(mark);

    // The update names the changed field alone; the delete marks the record, and the view's update trigger
    // carries the mark to the master.
    const struct {
        const char *What;
        std::function<int16_t()> Run;
        std::string Sent;
    } changes[] = {
        {"update",
         [&] {
             return s->Update(3, s->Image({{"A1_COD", "W01"}, {"A1_NOME", "CHANGED"}}));
         },
         "UPDATE STANDIN." + view + " SET A1_NOME = 'CHANGED             ' WHERE R_E_C_N_O_ = 3 <- "},
        {"delete", [&] { return s->Delete(3); },
         "UPDATE STANDIN." + view +
             " SET D_E_L_E_T_ = '*' ,R_E_C_D_E_L_ = R_E_C_N_O_ WHERE R_E_C_N_O_ = 3 <- "},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.What);
        const size_t step = StandinLog().Mark();
        EXPECT_EQ(c.Run(), 0) << s->Error() << StandinLog().Text(step);
        EXPECT_EQ(writes(step), std::vector<std::string>{c.Sent}) << StandinLog().Text(step);
    }
    EXPECT_EQ(StandinUnanswered(start), "") << StandinLog().Text(start);
}

// A view found without an insert trigger and made again with one outside this server: the insert it then
// numbers at another level reads back the number this session's earlier insert got, which the client is not
// given; the catalogue is asked again, the write fails with the reason, and the next insert is refused before
// it is sent.
TEST_P(Db2Views, AViewGivenAnInsertTriggerLaterIsAskedAgainWhenItsNumberIsStale) {
    const std::string master = TableName("P_");
    ASSERT_EQ(server_->AddStandinRules(IdentityColumns(master)), "");
    ASSERT_EQ(Table(2, "P_"), master);
    const std::string view = "V_IDLATE";
    ASSERT_EQ(server_->AddStandinRules(FoundIdentityView(view, master)), "");
    auto s = Session();
    size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->Open(view), 0) << s->Error() << StandinLog().Text(mark);
    const std::vector<tStandinStatement> opened = StandinLog().Statements(mark);
    ASSERT_FALSE(opened.empty());
    // The first insert is numbered 31; the trigger's, at its own level, leaves the number where it was. On
    // this session's connection alone, and ahead of the suite's other cases, whose rules stay.
    ASSERT_EQ(server_->AddStandinRules(IdentityNumber(opened.back().Conn, "31")), "");
    mark = StandinLog().Mark();
    double recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "W01"}}), &recno), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(recno, 31);

    size_t step = StandinLog().Mark();
    recno = -1;
    EXPECT_EQ(s->Write(s->Image({{"A1_COD", "W02"}}), &recno), NO_WRITE_POSIBLE) << StandinLog().Text(step);
    EXPECT_NE(recno, 31);
    EXPECT_NE(s->Error().find("insert trigger"), std::string::npos) << s->Error();
    EXPECT_EQ(StandinLog().Find({"SYSCAT.TRIGGERS"}, step).size(), 1u) << StandinLog().Text(step);

    step = StandinLog().Mark();
    EXPECT_EQ(s->Write(s->Image({{"A1_COD", "W03"}}), &recno), NO_WRITE_POSIBLE) << StandinLog().Text(step);
    EXPECT_NE(s->Error().find("nothing inserted"), std::string::npos) << s->Error();
    EXPECT_TRUE(StandinLog().Find({"INSERT INTO"}, step).empty()) << StandinLog().Text(step);
    EXPECT_TRUE(StandinLog().Find({"SYSCAT."}, step).empty()) << StandinLog().Text(step);
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
}

// Two IDENTITY tables often hand out the same number: an insert into one table numbered 1, then one through
// a view over a fresh master also numbered 1. The catalogue, asked again, finds no insert trigger: the write
// succeeds and the client gets the number of the row DB2 stored.
TEST_P(Db2Views, AViewNumberedAsAnEarlierInsertIntoAnotherTableIsTheRowsOwn) {
    const std::string table = TableName("K_");
    ASSERT_EQ(server_->AddStandinRules(IdentityColumns(table)), "");
    ASSERT_EQ(Table(2, "K_"), table);
    const std::string master = TableName("L_");
    ASSERT_EQ(server_->AddStandinRules(IdentityColumns(master)), "");
    ASSERT_EQ(Table(2, "L_"), master);
    const std::string view = "V_IDFRESH";
    tStandinScript rules = FoundIdentityView(view, master);
    rules.On("INSERT INTO STANDIN." + table + "{*}").RowCount(1);
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->Open(table), 0) << s->Error() << StandinLog().Text(mark);
    const std::vector<tStandinStatement> opened = StandinLog().Statements(mark);
    ASSERT_FALSE(opened.empty());
    ASSERT_EQ(server_->AddStandinRules(IdentityNumber(opened.back().Conn, "1")), "");
    mark = StandinLog().Mark();
    double recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "K01"}}), &recno), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(recno, 1);

    ASSERT_EQ(s->Open(view), 0) << s->Error() << StandinLog().Text(mark);
    const size_t step = StandinLog().Mark();
    recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "F01"}}), &recno), 0) << s->Error() << StandinLog().Text(step);
    EXPECT_EQ(recno, 1);
    EXPECT_EQ(StandinLog().Find({"INSERT INTO STANDIN." + view}, step).size(), 1u) << StandinLog().Text(step);
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
}

// Over a master numbered by an IDENTITY column: a view of the master alone gets no trigger, an insert
// through it leaves the number to DB2 and the client gets the number IDENTITY_VAL_LOCAL() reads; a joined
// view is refused and nothing is made.
TEST_P(Db2Views, AViewOverAnIdentityMasterGivesTheClientItsNumber) {
    const std::string master = TableName("N_");
    ASSERT_EQ(server_->AddStandinRules(IdentityColumns(master)), "");
    ASSERT_EQ(Table(2, "N_"), master);
    const std::string detail = Table(2, "E_");
    ASSERT_EQ(server_->AddStandinRules(NoViews({master, detail})), "");
    auto s = Session();
    size_t mark = StandinLog().Mark();
    EXPECT_NE(Status(*s, s->Request(OP_VIEWMULTI)
                             .Text("V_IDJOINED")
                             .Text(master)
                             .Text(master + ",A1_COD," + detail + ",A1_NOME")),
              0);
    // The client is told why.
    EXPECT_NE(s->Error().find("IDENTITY"), std::string::npos) << s->Error();
    EXPECT_EQ(Changes(mark), std::vector<std::string>{}) << StandinLog().Text(mark);

    const std::string view = "V_IDONE";
    tStandinScript rules = DescribedView(view, master);
    // The insert through the view, numbered by the master's IDENTITY column.
    rules.On("INSERT INTO STANDIN." + view + "{*}").RowCount(1);
    rules.Append(ViewDdl(view));
    // Every rule of the view before it is made: the script is not read again between its making and its
    // opening.
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    mark = StandinLog().Mark();
    ASSERT_EQ(Status(*s, s->Request(OP_VIEWONE).Text(view).Text(master)), 0)
        << s->Error() << StandinLog().Text(mark);
    const std::vector<std::string> made = Changes(mark);
    ASSERT_EQ(made.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(made[0].rfind("CREATE VIEW STANDIN." + view + " (", 0), 0u) << made[0];

    ASSERT_EQ(s->Open(view), 0) << s->Error() << StandinLog().Text(mark);
    auto other = Session();
    size_t step = StandinLog().Mark();
    ASSERT_EQ(other->Open(view), 0) << other->Error();
    const std::vector<tStandinStatement> opened = StandinLog().Statements(step);
    ASSERT_FALSE(opened.empty());
    // Each insert gets a number of its own: this session's connection 23 then 24, the other's 25.
    tStandinScript numbers;
    numbers.On("SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY")
        .Conn(opened.back().Conn)
        .Columns({"LASTID:I"})
        .Row({"25"});
    for (const char *number : {"23", "24"})
        numbers.On("SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY")
            .Times(1)
            .Columns({"LASTID:I"})
            .Row({number});
    ASSERT_EQ(server_->AddStandinRules(numbers), "");
    mark = StandinLog().Mark();
    double recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "W01"}}), &recno), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(recno, 23);
    const auto inserts = StandinLog().Find({"INSERT INTO STANDIN." + view}, mark);
    ASSERT_EQ(inserts.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(inserts[0].Sql.find("R_E_C_N_O_"), std::string::npos) << inserts[0].Sql;
    EXPECT_NE(inserts[0].Conn, opened.back().Conn);
    // Whether the view's inserts are numbered in a trigger was asked once: a later insert, of this session
    // or of another one, asks the catalogue nothing.
    const size_t second = StandinLog().Mark();
    const struct {
        tTableClient *Writer;
        double Recno;
    } writes[] = {{s.get(), 24}, {other.get(), 25}};
    for (const auto &w : writes) {
        ASSERT_EQ(w.Writer->Write(w.Writer->Image({{"A1_COD", "W02"}}), &recno), 0)
            << w.Writer->Error() << StandinLog().Text(second);
        EXPECT_EQ(recno, w.Recno);
        // The number the client got is the one its session holds.
        EXPECT_EQ(w.Writer->Error().find("Lock Failed"), std::string::npos) << w.Writer->Error();
    }
    EXPECT_EQ(StandinLog().Find({"INSERT INTO STANDIN." + view}, second).size(), 2u)
        << StandinLog().Text(second);
    EXPECT_TRUE(StandinLog().Find({"SYSCAT."}, second).empty()) << StandinLog().Text(second);
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
}

// A view over an IDENTITY master that an earlier release made with an INSTEAD OF INSERT trigger numbers its
// rows inside the trigger, where the session cannot read the number: an insert through it is refused with
// the reason before anything is stored, each time, and asks the catalogue once.
TEST_P(Db2Views, AnInsertTriggerOfAnEarlierReleaseRefusesTheInsertBeforeItIsStored) {
    const std::string master = TableName("O_");
    ASSERT_EQ(server_->AddStandinRules(IdentityColumns(master)), "");
    ASSERT_EQ(Table(2, "O_"), master);
    const std::string view = "V_IDOLD";
    // The insert the database would store through it (the view's trigger is there from the start).
    tStandinScript rules = FoundIdentityView(view, master);
    rules.On("SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY")
        .Columns({"LASTID:I"})
        .Row({"7"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->Open(view), 0) << s->Error() << StandinLog().Text(mark);
    mark = StandinLog().Mark();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const size_t step = StandinLog().Mark();
        double recno = -1;
        EXPECT_EQ(s->Write(s->Image({{"A1_COD", "W01"}}), &recno), NO_WRITE_POSIBLE)
            << StandinLog().Text(step);
        EXPECT_NE(s->Error().find("insert trigger"), std::string::npos) << s->Error();
        EXPECT_TRUE(StandinLog().Find({"INSERT INTO"}, step).empty()) << StandinLog().Text(step);
    }
    EXPECT_EQ(StandinLog().Find({"SYSCAT.TRIGGERS"}, mark).size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
}


} // namespace
} // namespace vandrel::test
