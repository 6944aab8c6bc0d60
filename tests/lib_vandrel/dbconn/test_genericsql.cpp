/*
 * Checks the SQL text that a database connection produces, by running it against a recorder that
 * logs statements instead of needing a server. A test first sets up what the connection will find:
 * table definitions, record counts, existing object names, and rules that match part of a
 * statement and answer with rows or a failure. It then calls one operation and compares the return
 * value with the logged statements, whose order matters wherever an index is dropped and rebuilt.
 * Because the log, rules and definitions live in the connection, steps within a test build on each
 * other, and the log is cleared between them so that a check sees its own statements.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/dbconn/sql_recorder.h"

namespace vandrel {
namespace {

using test::IsamTable;
using test::tEngineSession;
using test::tSQLRecorderConnection;
using test::Unique;

// The members depend on their order: session takes the address of engine, so engine is declared
// first, and connection comes last so that it is destroyed while the session it points to still
// exists.
class GenericSQL : public ::testing::Test {
protected:
    void SetUp() override {
        errorLog = test::UseTempErrorLog();
        SetGlobalTableCache(&cache);
        env = Unique("GEN");
        Use("POSTGRES");
    }
    // Both settings are global to the process. The cache is a member of this fixture, so the
    // global pointer must be reset before the fixture is destroyed, and a test that turned large
    // record numbers on must not pass that setting to the next one.
    void TearDown() override {
        SetTestLargeRecno(false);
        SetGlobalTableCache(nullptr);
    }
    // Replaces the connection with a new one for the given DBMS, so tables, rules, existing names
    // and log start afresh. Tests that switch must therefore call this before they set anything
    // up. The environment name and the session stay the same.
    void Use(const char *dbms) {
        connection = std::make_unique<tSQLRecorderConnection>(dbms, env.c_str());
        connection->SetDBServer(&session);
    }
    std::string errorLog;
    tTableCache cache;
    tRecordLockServer engine;
    tEngineSession session{&engine};
    std::string env;
    std::unique_ptr<tSQLRecorderConnection> connection;
};

// A name may have one owner prefix, with text on both sides of the dot, and the second argument
// set to false forbids even that. A leading digit, blanks, quotes, a semicolon, comment marks, an
// empty name and one character over the maximum length are refused.
TEST(SQLNames, PlainNamesOnly) {
    for (const char *good : {"SA1010", "sa1010_x", "#TMP1", "OWNER.SA1010", "A$B", "_X"})
        EXPECT_TRUE(IsSafeSQLName(good)) << good;
    std::string tooLong(kMaxSQLNameLength + 1, 'A');
    for (const char *bad : {"", "1ABC", "SA1010;DROP TABLE X", "A B", "A'B", "A--", "A.B.C", ".A", "A.",
                            "\"A\"", "A/*", tooLong.c_str()})
        EXPECT_FALSE(IsSafeSQLName(bad)) << bad;
    EXPECT_FALSE(IsSafeSQLName("OWNER.SA1010", false));
}

TEST_F(GenericSQL, ExecInBlocksCoversTheRangeIn4096RowBlocks) {
    // Blocks are not cut to the last record: the third starts at 8192, still below 10000, and runs
    // to 12288. The lower bound is exclusive and the upper one inclusive, so neighbouring blocks
    // neither overlap nor leave a gap.
    EXPECT_TRUE(connection->ExecInBlocks("DELETE FROM T", "src", 10000, false, 0));
    EXPECT_EQ(connection->log, (std::vector<std::string>{
                                   "DELETE FROM T WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
                                   "DELETE FROM T WHERE R_E_C_N_O_ > 4096 AND R_E_C_N_O_ <= 8192",
                                   "DELETE FROM T WHERE R_E_C_N_O_ > 8192 AND R_E_C_N_O_ <= 12288",
                               }));
    connection->log.clear();
    // The start already equals the last record, so there is no block to run, and that counts as
    // success.
    EXPECT_TRUE(connection->ExecInBlocks("DELETE FROM T", "src", 10, true, 10));
    EXPECT_TRUE(connection->log.empty());
}

TEST_F(GenericSQL, ExecInBlocksRetriesLockTimeoutsAFewTimesOnly) {
    // The pattern hits just the second block: the first one has "<= 4096", which does not contain
    // "> 4096 ". State 55P03 is the PostgreSQL code for a lock that was not available.
    auto &timeout = connection->On("> 4096 ");
    timeout.fail = true;
    timeout.sqlState = "55P03";
    timeout.times = 2;
    EXPECT_TRUE(connection->ExecInBlocks("UPDATE T SET A = 1", "src", 8192, false, 0));
    // Failed attempts are logged too: two refusals and the try that succeeds make three.
    EXPECT_EQ(connection->Matching("> 4096 ").size(), 3u);

    connection->log.clear();
    // The rule now fails without end, so the retry limit is what stops the loop. The first block
    // had already run, which is why the message reports 4096 of 8192 records.
    timeout.times = -1;
    EXPECT_FALSE(connection->ExecInBlocks("UPDATE T SET A = 1", "src", 8192, false, 0));
    EXPECT_EQ(connection->Matching("> 4096 ").size(), 11u) << "one try and ten retries";
    EXPECT_NE(std::string(connection->GetLastErrorText())
                  .find("ExecInBlocks operation FAILED. Processed 4096 of 8192 record(s)."),
              std::string::npos);

    connection->log.clear();
    session.terminated = true;
    EXPECT_FALSE(connection->ExecInBlocks("UPDATE T SET A = 1", "src", 8192, false, 0));
    EXPECT_TRUE(connection->log.empty()) << "a stopped session runs no further block";
    session.terminated = false;

    connection->log.clear();
    // Fails the first block with an undefined-table state, so the rule for the second block is not
    // reached.
    auto &other = connection->On("> 0 ");
    other.fail = true;
    other.sqlState = "42P01";
    EXPECT_FALSE(connection->ExecInBlocks("UPDATE T SET A = 1", "src", 8192, false, 0));
    EXPECT_EQ(connection->log.size(), 1u) << "other failures are not retried";
}

// PackTable puts its own condition on deleted rows in front of the block range. A record count of
// 5000 needs two blocks, 0 to 4096 and 4096 to 8192.
TEST_F(GenericSQL, PackDeletesMarkedRowsInBlocks) {
    connection->tables["SA1010"] = IsamTable({{"A", 'C', 2, 0}});
    connection->recCounts["SA1010"] = 5000;
    EXPECT_TRUE(connection->PackTable("SA1010"));
    auto deletes = connection->Matching("DELETE FROM SA1010");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[0],
              "DELETE FROM SA1010 WHERE D_E_L_E_T_ = '*' AND R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096");

    // With large record numbers the range starts at 3000000000 instead of 0. The value 3000000100
    // lies within the first 4096 above that base, so the first block already covers it.
    connection->tables["SA2010"] = [](tTableDefinition &d) {
        IsamTable({})(d);
        d.SetLargeRecno(true);
    };
    connection->recCounts["SA2010"] = 3000000100LL;
    SetTestLargeRecno(true);
    connection->log.clear();
    EXPECT_TRUE(connection->PackTable("SA2010"));
    EXPECT_EQ(
        connection->Matching("DELETE FROM SA2010")[0],
        "DELETE FROM SA2010 WHERE D_E_L_E_T_ = '*' AND R_E_C_N_O_ > 3000000000 AND R_E_C_N_O_ <= 3000004096");

    // A negative record count makes the pack fail instead of being taken as an empty table.
    connection->recCounts["SA3010"] = -1;
    connection->tables["SA3010"] = IsamTable({});
    EXPECT_FALSE(connection->PackTable("SA3010"));
    connection->log.clear();
    // The name is checked before any statement is built, so the log stays empty.
    EXPECT_FALSE(connection->PackTable("X;DELETE FROM Y"));
    EXPECT_TRUE(connection->log.empty());
}

TEST_F(GenericSQL, TableCount) {
    connection->On("COUNT(*) AS TOTAL FROM SA1010 WHERE A = 1").rows = {{"42"}};
    EXPECT_EQ(connection->GetTableCount("SA1010", "A = 1"), 42);
    // A null condition leaves out the WHERE clause, so the rule above no longer matches and no row
    // comes back. That gives 0, while a failed query or a refused name gives -1; callers must keep
    // the two apart.
    EXPECT_EQ(connection->GetTableCount("SA1010", nullptr), 0) << "no row";
    EXPECT_EQ(connection->log.back(), "SELECT COUNT(*) AS TOTAL FROM SA1010");
    connection->On("FROM BROKEN").fail = true;
    EXPECT_EQ(connection->GetTableCount("BROKEN", ""), -1);
    EXPECT_EQ(connection->GetTableCount("A B", ""), -1);
}

TEST_F(GenericSQL, UniqueKeyOnTransactionalDDL) {
    connection->tables["SA1010"] = IsamTable({{"A1_COD", 'C', 6, 0}, {"A1_LOJA", 'C', 2, 0}});
    EXPECT_EQ(connection->UniqueKey("SA1010", "A1_COD"), -11) << "only a cached definition counts";
    // Loads the definition into the cache, which UniqueKey needs: without it the call above
    // returned -11 even though the table was known to the connection.
    ASSERT_TRUE(connection->GetCacheTableDef("SA1010", env.c_str(), true));
    connection->existing.insert("SA1010");
    connection->existing.insert("SA1010_UNQ");
    connection->log.clear();

    // The table name is trimmed and upper-cased, and the key is split at the plus signs. Deleted
    // rows get their own record number in R_E_C_D_E_L_, so deleted rows 7 and 9 with the same key
    // become distinct (7 and 9) and do not break the unique index. That update must therefore come
    // before the create. Only the drop and create sit inside the transaction.
    EXPECT_EQ(connection->UniqueKey("  sa1010 ", "a1_cod+a1_loja"), 0);
    EXPECT_EQ(connection->log, (std::vector<std::string>{
                                   "ALTER SA1010 A1_COD A1_LOJA R_E_C_D_E_L_+",
                                   "UPDATE SA1010 SET R_E_C_D_E_L_ = R_E_C_N_O_ WHERE D_E_L_E_T_ = '*' AND "
                                   "R_E_C_N_O_ != R_E_C_D_E_L_",
                                   "BEGIN",
                                   "DROP INDEX SA1010_UNQ",
                                   "CREATE UNIQUE INDEX SA1010_UNQ ON SA1010(A1_COD,A1_LOJA,R_E_C_D_E_L_)",
                                   "COMMIT",
                                   "END",
                               }));

    // A create that fails rolls the drop back with it.
    connection->tables["SA1010"] =
        IsamTable({{"A1_COD", 'C', 6, 0}, {"A1_LOJA", 'C', 2, 0}, {"R_E_C_D_E_L_", 'R', 15, 0}});
    // Loads the definition again now that the table includes R_E_C_D_E_L_, so UniqueKey has no
    // column to add and the log must show no ALTER.
    ASSERT_TRUE(connection->GetCacheTableDef("SA1010", env.c_str(), true));
    connection->On("CREATE UNIQUE INDEX").fail = true;
    connection->log.clear();
    EXPECT_EQ(connection->UniqueKey("SA1010", "A1_COD"), -19);
    // The entry before the last is checked because the transaction writes one more entry after its
    // rollback.
    EXPECT_EQ(connection->log[connection->log.size() - 2], "ROLLBACK");
    EXPECT_TRUE(connection->Matching("ALTER").empty());

    // Unknown key fields and views are refused before anything changes.
    connection->log.clear();
    EXPECT_EQ(connection->UniqueKey("SA1010", "A1_COD+X);DROP TABLE Y"), -19);
    EXPECT_EQ(connection->UniqueKey("SA1010", "NOPE"), -19);
    EXPECT_TRUE(connection->log.empty());
}

// Without a transaction around the two statements, a failed create would leave the table with no
// unique index, so UniqueKey rebuilds the old one from the cached definition. The call still
// returns -19, since the requested key was not created.
TEST_F(GenericSQL, UniqueKeyWithoutTransactionalDDLPutsTheOldIndexBack) {
    Use("MYSQL");
    connection->SetMode(2);
    connection->tables["SB1010"] = [](tTableDefinition &d) {
        IsamTable({{"B1_COD", 'C', 6, 0}, {"R_E_C_I_N_P_", 'R', 15, 0}})(d);
        // The keys are field positions: 0 is B1_COD and 1 is R_E_C_I_N_P_. This cached index is
        // the source for the statement that restores it.
        auto index = std::make_unique<tIndexDefinition>("SB1010_UNQ", false);
        index->AddKey(0);
        index->AddKey(1);
        d.AddIndex(std::move(index));
    };
    ASSERT_TRUE(connection->GetCacheTableDef("SB1010", env.c_str(), true));
    connection->existing.insert("SB1010");
    connection->existing.insert("SB1010_UNQ");
    connection->On("CREATE UNIQUE INDEX SB1010_UNQ ON SB1010(B1_COD,R_E_C_I_N_P_)").fail = true;
    connection->log.clear();
    EXPECT_EQ(connection->UniqueKey("SB1010", "B1_COD"), -19);
    // The two creates read the same because the old index has the same columns as the requested
    // one: the first is the new key, the second the restore. R_E_C_I_N_P_ closes the key here, and
    // no column is added or updated.
    EXPECT_EQ(connection->log, (std::vector<std::string>{
                                   "DROP INDEX SB1010_UNQ",
                                   "CREATE UNIQUE INDEX SB1010_UNQ ON SB1010(B1_COD,R_E_C_I_N_P_)",
                                   "CREATE UNIQUE INDEX SB1010_UNQ ON SB1010(B1_COD,R_E_C_I_N_P_)",
                               }));
    connection->rules.clear();
    // The earlier call dropped the index, so its name is entered again to give the next call
    // something to drop.
    connection->existing.insert("SB1010_UNQ");
    connection->log.clear();
    EXPECT_EQ(connection->UniqueKey("SB1010", ""), 0) << "an empty key only removes the index";
    EXPECT_EQ(connection->log, std::vector<std::string>{"DROP INDEX SB1010_UNQ"});
}

TEST_F(GenericSQL, UniqueKeyOnOpenEdgeFallsBackToAnInactiveIndex) {
    Use("OPENEDGE");
    connection->tables["SC1010"] = IsamTable({{"C1_COD", 'C', 6, 0}, {"R_E_C_D_E_L_", 'R', 15, 0}});
    ASSERT_TRUE(connection->GetCacheTableDef("SC1010", env.c_str(), true));
    auto &refused = connection->On("CREATE UNIQUE INDEX SC1010_UNQ ON SC1010(C1_COD,R_E_C_D_E_L_)");
    refused.fail = true;
    refused.nativeError = -210017;
    // The limit of one is essential: the fallback statement begins with the same text, so a
    // lasting rule would refuse it as well.
    refused.times = 1;
    connection->log.clear();
    // This native error leads to a second create with the index marked inactive. The result is
    // still 0, so the warning in the error log is what tells that the index is not active.
    EXPECT_EQ(connection->UniqueKey("SC1010", "C1_COD"), 0);
    EXPECT_EQ(connection->log.back(),
              "CREATE UNIQUE INDEX SC1010_UNQ ON SC1010(C1_COD,R_E_C_D_E_L_) PRO_ACTIVE 'n'");
    EXPECT_NE(test::ReadText(errorLog).find("[WARNING] Index SC1010_UNQ created as INACTIVE index."),
              std::string::npos);
}

// The drops differ in how they treat a missing object. The stamp trigger, insert trigger and
// sequence are looked up first, while DropTable and DropTrigger send their statement for T1 and
// T1_X although neither is listed as existing.
TEST_F(GenericSQL, DropFamily) {
    connection->existing = {"T1_STAMP", "T1_SEQ"};
    EXPECT_TRUE(connection->DropStampTrigger("T2", "s")) << "no stamp trigger is fine";
    EXPECT_FALSE(connection->DropInsertTrigger("T2", "s")) << "no insert trigger is not";
    EXPECT_FALSE(connection->DropSequence("T2", "s"));
    EXPECT_TRUE(connection->log.empty());
    EXPECT_TRUE(connection->DropStampTrigger("T1", "s"));
    EXPECT_TRUE(connection->DropSequence("T1", "s"));
    EXPECT_TRUE(connection->DropTable("T1", "s"));
    EXPECT_TRUE(connection->DropTrigger("T1_X"));
    EXPECT_EQ(connection->log, (std::vector<std::string>{"DROP TRIGGER T1_STAMP", "DROP SEQUENCE T1_SEQ",
                                                         "DROP TABLE T1", "DROP TRIGGER T1_X"}));
    tString text;
    connection->DropIndex(text, "T1", "T1_IDX");
    EXPECT_STREQ(text.c_str(), "DROP INDEX T1_IDX");
    // DropIndex only builds text and runs nothing. A refused name must also wipe the statement
    // left from the previous call, or the caller would run that one again.
    connection->DropIndex(text, "T1", "T1 ; DROP TABLE X");
    EXPECT_TRUE(text.IsEmpty());

    connection->log.clear();
    for (const char *bad : {"T1;DROP TABLE X", "T1 --", "T'1"}) {
        EXPECT_FALSE(connection->DropTable(bad, "s"));
        EXPECT_FALSE(connection->DropTrigger(bad));
        EXPECT_FALSE(connection->DropInsertTrigger(bad, "s"));
    }
    EXPECT_TRUE(connection->log.empty());

    Use("OPENEDGE");
    // On this DBMS the sequence name contains the user in upper case, and the lookup is
    // case-sensitive: "T1_user_SEQ" is not found, "T1_USER_SEQ" is.
    connection->existing = {"T1_user_SEQ"};
    EXPECT_FALSE(connection->DropSequence("T1", "s"));
    connection->existing = {"T1_USER_SEQ"};
    EXPECT_TRUE(connection->DropSequence("T1", "s"));
    EXPECT_EQ(connection->log.back(), "DROP SEQUENCE PUB.T1_USER_SEQ");
    EXPECT_STREQ(connection->GetUser(), "user") << "the user name itself stays as it is";
}

// AdjustFields brings a definition read from the database into line with the types, lengths and
// decimals stored in QOR_FIELD. Each row gives table, field, type, length and decimals.
TEST_F(GenericSQL, AdjustFieldsReconcilesWithQorField) {
    auto build = [] {
        auto d = std::make_unique<tTableDefinition>("SA1010", "E");
        d->AddField("A_NUM", 'N', 10, 0, true, true);
        d->AddField("A_DATE", 'C', 8, 0, true, true);
        d->AddField("A_LONG", 'C', 10, 0, true, true);
        d->AddField("A_FLAG", 'C', 1, 0, true, true);
        return d;
    };
    // The blanks around A_NUM must be trimmed for the field to be found. GONE has no field in the
    // definition and is passed over without failing the call.
    connection->On("QOR_FIELD WHERE FIELD_TABLE ='SA1010' ORDER BY 1,2").rows = {
        {"SA1010", " A_NUM ", "P", "12", "2"},
        {"SA1010", "A_DATE", "D", "8", "0"},
        {"SA1010", "A_FLAG", "L", "1", "0"},
        {"SA1010", "GONE", "P", "1", "0"},
    };
    auto d = build();
    EXPECT_TRUE(connection->AdjustFields(d.get()));
    EXPECT_EQ(d->FindField("A_NUM")->Length, 12);
    EXPECT_EQ(d->FindField("A_NUM")->Decimals, 2);
    EXPECT_EQ(d->FindField("A_DATE")->Type, 'D');
    EXPECT_EQ(d->FindField("A_FLAG")->Type, 'L');

    connection->rules.clear();
    // A C field of 8 became a date above, but one of 10 cannot. The field keeps its type and the
    // mismatch goes to the error log.
    connection->On("QOR_FIELD WHERE").rows = {{"SA1010", "A_LONG", "D", "8", "0"}};
    // Starts from a new definition, because the first run changed the fields of the old one.
    d = build();
    EXPECT_TRUE(connection->AdjustFields(d.get())) << "tolerated while AdjustError is off";
    EXPECT_EQ(d->FindField("A_LONG")->Type, 'C');
    EXPECT_NE(test::ReadText(errorLog).find(
                  "Table SA1010 QOR_Field A_LONG invalid conversion from [C / 10] to [D]."),
              std::string::npos);

    connection->rules.clear();
    connection->On("QOR_FIELD").fail = true;
    EXPECT_FALSE(connection->AdjustFields(d.get()));

    // Names reaching the text are literals: a quote cannot end them.
    auto quoted = std::make_unique<tTableDefinition>("O'NEIL", "E");
    connection->log.clear();
    connection->AdjustFields(quoted.get());
    EXPECT_NE(connection->log.back().find("FIELD_TABLE ='O''NEIL'"), std::string::npos);
}

TEST_F(GenericSQL, AdjustViewFindsTheMasterAfterTheOwnerPrefix) {
    connection->tables["SA1010"] = [](tTableDefinition &d) {
        IsamTable({})(d);
        d.SetAutoRecno(true);
    };
    // The stored master name has blanks and an owner, so both must be removed before the
    // definition of SA1010 can be looked up. The view then takes over the automatic record number
    // setting from it.
    connection->On("SELECT V.TABLE_NAME FROM QOR_VIEW V WHERE V.VIEW_NAME = 'VW1'").rows = {{" dbo.SA1010 "}};
    tTableDefinition view("VW1", env.c_str());
    EXPECT_TRUE(connection->AdjustView(&view));
    EXPECT_STREQ(view.GetMasterName(), "SA1010");
    EXPECT_TRUE(view.IsAutoRecno());
    EXPECT_NE(connection->Matching("VW1")[0].find(
                  "V.FLD_NAME = '                                ' AND V.FLD_ORDER = 0"),
              std::string::npos);

    // No rule answers for VW2, so the master name stays empty and appears as [] in the message.
    tTableDefinition orphan("VW2", env.c_str());
    EXPECT_FALSE(connection->AdjustView(&orphan));
    EXPECT_NE(std::string(connection->GetLastErrorText())
                  .find("View [VW2] Error - Master Definition [] empty or not found."),
              std::string::npos);
}

TEST_F(GenericSQL, TablePropertiesAndRecnoKeyViolation) {
    connection->tables["SA1010"] = [](tTableDefinition &d) {
        IsamTable({{"R_E_C_D_E_L_", 'R', 15, 0}})(d);
        d.SetAutoRecno(true);
    };
    tString out;
    EXPECT_TRUE(connection->GetTableProperties("SA1010", out));
    EXPECT_STREQ(out.c_str(), "SSSSNNPNN");
    out.Clear();
    EXPECT_FALSE(connection->GetTableProperties("", out));
    EXPECT_FALSE(connection->GetTableProperties("NOTHERE", out));
    EXPECT_FALSE(connection->GetTableProperties("#TMP", out)) << "no native temporary names on this DBMS";
    // A refused call does not leave the text empty, so callers have to go by the return value.
    EXPECT_STREQ(out.c_str(), "*NN");

    // Only the key the refusal names counts, not a duplicate value it quotes back after it.
    tTableDefinition definition("SA1010", env.c_str());
    // The decision rests on the last error text alone. The constraint name must match whole, so
    // "mysa1010_pk" does not count, but case and the style of quotes do not matter. Several texts
    // carry SA1010_PK inside a quoted value or the statement, which a plain search of the whole
    // message would wrongly accept.
    const struct {
        const char *Error;
        bool Recno;
    } cases[] = {
        {"duplicate key value violates unique constraint \"sa1010_pk\"\nDETAIL:  Key (r_e_c_n_o_)=(5) "
         "already exists.",
         true},
        {"duplicate key value violates unique constraint \"sa1010_unq\"", false},
        {"duplicate key value violates unique constraint \"sa1010_unq\"\nDETAIL:  Key (a1_cod)=(X_RECNO "
         "constraint \"sa1010_pk\") already exists.",
         false},
        {"duplicate key value violates unique constraint \"mysa1010_pk\"", false},
        {"Violation of PRIMARY KEY constraint 'SA1010_PK'. Cannot insert duplicate key in object "
         "'dbo.SA1010'. The duplicate key value is (5).",
         true},
        {"Cannot insert duplicate key row in object 'dbo.SA1010' with unique index 'SA1010_UNQ'. The "
         "duplicate key value is (_RECNO, index 'SA1010_PK').",
         false},
        {"Violation of UNIQUE KEY constraint 'SA1010_UQ'. Cannot insert duplicate key in object "
         "'dbo.SA1010'. The duplicate key value is (SA1010_PK).",
         false},
        // The statement after the message, with a value of the client's.
        {"Violation of PRIMARY KEY constraint ( From src )\nINSERT INTO SA1010 (A1_COD) VALUES ('constraint "
         "\"SA1010_PK\"')",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Error);
        connection->SetError(-1, "s", c.Error, false);
        EXPECT_EQ(connection->IsRecnoKeyViolation(definition), c.Recno);
    }
}

TEST_F(GenericSQL, NumericPrecisionUpdates) {
    tActionFieldList actions;
    auto add = [&](const char *name, char type, uint16_t flags) {
        auto action = new tActionField(name, type, 14, 3);
        action->Flags = flags;
        actions.Add(action);
    };
    // Only numeric fields with a changed length or decimals, and no change of type, yield an
    // update. N_TYPE is left out despite its length flag, and C_LEN because it is not numeric.
    add("N_LEN", 'N', tActionField::LENGTH_CHANGED);
    add("N_BOTH", 'N', tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED);
    add("N_TYPE", 'N', tActionField::LENGTH_CHANGED | tActionField::TYPE_CHANGED);
    add("C_LEN", 'C', tActionField::LENGTH_CHANGED);
    add("N_NONE", 'N', 0);
    EXPECT_TRUE(connection->AlterTableAlterNumericFields("SA1010", actions));
    // Precision and decimals are written together even for N_LEN, where only the length is
    // flagged; 14 and 3 come from the action itself.
    EXPECT_EQ(connection->log, (std::vector<std::string>{
                                   "UPDATE QOR_FIELD SET FIELD_PREC = 14,FIELD_DEC = 3 WHERE FIELD_TABLE = "
                                   "'SA1010'  AND FIELD_NAME = 'N_LEN' ",
                                   "UPDATE QOR_FIELD SET FIELD_PREC = 14,FIELD_DEC = 3 WHERE FIELD_TABLE = "
                                   "'SA1010'  AND FIELD_NAME = 'N_BOTH' ",
                               }));
    // The second of the two updates fails, and that is enough to make the whole call return false.
    connection->On("N_BOTH").fail = true;
    EXPECT_FALSE(connection->AlterTableAlterNumericFields("SA1010", actions));
}

} // namespace
} // namespace vandrel
