// labels: pg
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/drivers/postgres/pgtestenv.h"
#include "tests/support/tcpproxy.h"

namespace vandrel::test {
namespace {

using PgTablesTest = PgTest;

// Builds the five-field definition the tests start from. Field positions matter: A1_COD is 0,
// A1_VAL 1, D_E_L_E_T_ 2, R_E_C_N_O_ 3 and R_E_C_D_E_L_ 4, and tests address them by number, so a
// field added by a test takes position 5 or later. Inserting one here would shift the index keys
// and type checks below.
std::unique_ptr<tTableDefinition> SampleTable(const std::string &name) {
    auto def = std::make_unique<tTableDefinition>(name.c_str(), "PGT");
    def->AddField("A1_COD", 'C', 6, 0, true, true);
    def->AddField("A1_VAL", 'N', 12, 2, true, true);
    def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    def->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
    return def;
}

// Reads a table back from the catalogue into a fresh definition, the columns first and then the
// indexes into the same object. Gives null when either step fails. It is not a pure read:
// describing may also repair the table, for example add a missing primary key or move a sequence,
// and several tests call it for that effect.
std::unique_ptr<tTableDefinition> Describe(tPostgresConnection &db, const std::string &name) {
    auto def = std::make_unique<tTableDefinition>(name.c_str(), "PGT");
    if (!db.DescribeTable(def.get()) || !db.DescribeIndexes(def.get()))
        return nullptr;
    return def;
}

// Pins the exact CREATE TABLE text, runs it and describes the result. The expected definition is
// SampleTable again, adjusted only where the database cannot give back what was asked for.
TEST_F(PgTablesTest, CreateTableTextsAndTheirTables) {
    std::string t = Name("T1");
    auto def = SampleTable(t);
    tString sql;
    db_->GetCreateTableSQL(sql, def.get());
    EXPECT_EQ(
        std::string(sql.c_str()),
        "CREATE TABLE " + t +
            "(A1_COD char(6) not null default '      ', A1_VAL float8 not null default 0.0, D_E_L_E_T_ "
            "char(1) not null default ' ', R_E_C_N_O_ int4 not null default 0, R_E_C_D_E_L_ int4 not null "
            "default 0, CONSTRAINT " +
            t + "_PK PRIMARY KEY (R_E_C_N_O_) )");
    // The definition passed in carries the column's database type name once the text has been
    // made, so callers can rely on it without asking the catalogue.
    EXPECT_STREQ(def->GetField(1)->DBTypeName.c_str(), "float8");
    ASSERT_TRUE(Exec(sql.c_str()));
    ASSERT_TRUE(Exec("create index " + t + "_1 on " + t + " (a1_cod, r_e_c_n_o_, d_e_l_e_t_)"));

    auto back = Describe(*db_, t);
    ASSERT_TRUE(back);
    auto expected = SampleTable(t);
    expected->GetField(1)->Decimals = 6; // float8 carries no scale; numbers come back with 6 decimals
    expected->GetField(1)->Length = 15;
    // The index was created on a1_cod, r_e_c_n_o_ and d_e_l_e_t_, yet only fields 0 and 3 are
    // expected as keys: the description leaves the deletion mark out. The index behind the primary
    // key is not listed either.
    auto index = std::make_unique<tIndexDefinition>((t + "_1").c_str(), false);
    index->AddKey(0);
    index->AddKey(3);
    expected->AddIndex(std::move(index));
    EXPECT_EQ(DefinitionShape(*back), DefinitionShape(*expected));
    EXPECT_FALSE(back->IsAutoRecno());
    EXPECT_FALSE(back->GetField(0)->Nullable);
    EXPECT_EQ(db_->GetRecCount(t.c_str(), false), 0);
    ASSERT_TRUE(Exec("insert into " + t + " (a1_cod, r_e_c_n_o_) values ('x', 41)"));
    // GetRecCount answers with the highest record number, not the number of rows: the single row
    // carries number 41, so the answer is 41. An empty table gives 0, before the insert and again
    // after ClearTable.
    EXPECT_EQ(db_->GetRecCount(t.c_str(), false), 41);
    EXPECT_TRUE(db_->ClearTable(t.c_str(), false));
    EXPECT_EQ(db_->GetRecCount(t.c_str(), false), 0);
    EXPECT_TRUE(Exec("drop table " + t));
}

// Checks fragments of the CREATE TABLE text for each variant with Find, which gives an offset, or
// -1 when the fragment is absent. The string sql is reused throughout, so each check speaks of the
// text made last, and the text for def has to be made again before the table is created.
TEST_F(PgTablesTest, SerialTemporaryTrimmedAndNullableVariants) {
    std::string t = Name("T2");
    auto def = SampleTable(t);
    // Both flags must be set before the text is made: together they turn the record number into
    // bigserial and widen R_E_C_D_E_L_ to bigint.
    def->SetAutoRecno(true);
    def->SetLargeRecno(true);
    def->AddField("A1_MEMO", 'M', 10, 0, true, true);
    def->AddField("A1_DT", 'D', 8, 0, true, true);
    tString sql;
    db_->GetCreateTableSQL(sql, def.get());
    EXPECT_NE(sql.Find("R_E_C_N_O_ bigserial, R_E_C_D_E_L_ bigint not null default 0"), -1) << sql.c_str();
    EXPECT_NE(sql.Find("A1_MEMO bytea, A1_DT CHAR(8) not null default '        '"), -1) << sql.c_str();
    // Two fields were added after the five of SampleTable, so position 6 is A1_DT, a date kept as
    // eight characters.
    EXPECT_STREQ(def->GetField(6)->DBTypeName.c_str(), "char");

    auto temp = SampleTable(Name("T2TMP"));
    temp->SetTemporary(true);
    db_->GetCreateTableSQL(sql, temp.get());
    // Offset 0 means that the text begins with these words. The definition never asked for an
    // automatic record number, yet the temporary table gets a serial column.
    EXPECT_EQ(sql.Find("CREATE TEMPORARY TABLE "), 0);
    EXPECT_NE(sql.Find("R_E_C_N_O_ serial"), -1);
    EXPECT_NE(sql.Find(") ON COMMIT PRESERVE ROWS"), -1);
    // The temporary table's text is never run here, and AfterCreateTable still answers 0 for it.
    EXPECT_EQ(db_->AfterCreateTable(temp.get()), 0);

    // The unified layout and the session's AUTORECNO mode number every table through a serial column and
    // need no separate primary key.
    auto unified = tPgTestEnv::Connect("PGUNI");
    ASSERT_TRUE(unified);
    auto plain = SampleTable(t);
    unified->GetCreateTableSQL(sql, plain.get());
    EXPECT_NE(sql.Find("R_E_C_N_O_ serial, "), -1) << sql.c_str();
    // The string still holds the CREATE TABLE text at this point, so finding it empty shows that
    // GetRecnoIndex clears it when there is nothing to add. The ordinary connection below gives an
    // ALTER TABLE for the same name.
    unified->GetRecnoIndex(t.c_str(), sql, false);
    EXPECT_TRUE(sql.IsEmpty());
    db_->GetRecnoIndex(t.c_str(), sql, false);
    EXPECT_EQ(std::string(sql.c_str()), "ALTER TABLE " + t + " ADD PRIMARY KEY (R_E_C_N_O_)");
    db_->SetAutoRecnoMode(true);
    db_->GetCreateTableSQL(sql, plain.get());
    EXPECT_NE(sql.Find("R_E_C_N_O_ serial, "), -1) << sql.c_str();
    // Switched back off so that the texts made later on this connection follow their definitions
    // alone.
    db_->SetAutoRecnoMode(false);

    auto trim = tPgTestEnv::Connect("PGTRIM");
    ASSERT_TRUE(trim);
    auto wide = SampleTable(t);
    wide->AddField("A1_LONG", 'C', 300, 0, true, true);
    trim->GetCreateTableSQL(sql, wide.get());
    // On this connection character columns become varchar and lose their not null and default
    // clauses, as does the number. D_E_L_E_T_ is the exception and keeps its blank default, so a
    // new row is never left with a NULL mark.
    EXPECT_NE(sql.Find("A1_COD varchar(6), A1_VAL float8, D_E_L_E_T_ varchar(1) not null default ' '"), -1)
        << sql.c_str();
    EXPECT_NE(sql.Find("A1_LONG varchar(300), CONSTRAINT"), -1) << sql.c_str();
    db_->GetCreateTableSQL(sql, wide.get());
    // The blank default stops at 252 characters although the column is 300 wide. PostgreSQL pads
    // char(n) values to their full width, so the stored value is still 300 blanks.
    EXPECT_NE(sql.Find(("A1_LONG char(300) not null default '" + std::string(252, ' ') + "'").c_str()), -1);

    // Serial table for real: the inserted record number comes back from the sequence.
    db_->GetCreateTableSQL(sql, def.get());
    ASSERT_TRUE(Exec(sql.c_str()));
    ASSERT_TRUE(Exec("insert into " + t + " (a1_cod) values ('a')"));
    // The insert named no record number, so the sequence supplied it, and the first value of a new
    // sequence is 1.
    EXPECT_EQ(db_->GetInsertedRecno(nullptr, def.get()), 1);
    auto back = Describe(*db_, t);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->IsAutoRecno());
    EXPECT_TRUE(back->IsLargeRecno());
    EXPECT_EQ(DefinitionShape(*back).find("A1_MEMO:M:10:0:r"), DefinitionShape(*back).find("A1_MEMO"));
    // Clearing must restart the sequence as well as remove the rows. The first row took number 1,
    // so without a restart the next insert would get 2 and the max below would not be 1.
    EXPECT_TRUE(db_->ClearTable(t.c_str(), false));
    ASSERT_TRUE(Exec("insert into " + t + " (a1_cod) values ('b')"));
    EXPECT_EQ(Value("select max(r_e_c_n_o_) from " + t), "1");
    EXPECT_TRUE(Exec("drop table " + t));
}

// Follows the stamp column from the CREATE TABLE text to the objects that keep it current, and
// then to their removal, which takes a step beyond dropping the table.
TEST_F(PgTablesTest, RowStampTriggerAndIndex) {
    std::string t = Name("T3");
    auto def = SampleTable(t);
    def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
    tString sql;
    db_->GetCreateTableSQL(sql, def.get());
    EXPECT_NE(sql.Find("S_T_A_M_P_ timestamp default timezone('utc', now()) "), -1) << sql.c_str();
    ASSERT_TRUE(Exec(sql.c_str()));
    // This call makes what the CREATE TABLE text does not: the trigger, its function and the index
    // on the stamp, which the next three checks look up by the suffixes _STAMP, _FN_STAMP and _ST.
    EXPECT_EQ(db_->AfterCreateTable(def.get()), 0);
    EXPECT_TRUE(db_->isTrigger((t + "_STAMP").c_str()));
    EXPECT_TRUE(db_->isFunction((t + "_FN_STAMP").c_str()));
    EXPECT_TRUE(db_->CanOpen(t.c_str(), (t + "_ST").c_str()));
    ASSERT_TRUE(Exec("insert into " + t + " (a1_cod, r_e_c_n_o_) values ('a', 1)"));
    // The update tries to set a stamp from the year 2000. The trigger must overrule it with the
    // current time, so the count of stamps later than 2020 is 1.
    ASSERT_TRUE(Exec("update " + t + " set s_t_a_m_p_ = '2000-01-01' where r_e_c_n_o_ = 1"));
    EXPECT_EQ(Value("select count(*) from " + t + " where s_t_a_m_p_ > '2020-01-01'"), "1");
    EXPECT_TRUE(Exec("drop table " + t));
    // In PostgreSQL a dropped table takes its triggers along but not the functions they call.
    // DropStampTrigger therefore still has work to do after the drop, and the function is gone
    // only afterwards.
    EXPECT_TRUE(db_->DropStampTrigger(t.c_str(), "test"));
    EXPECT_FALSE(db_->isFunction((t + "_FN_STAMP").c_str()));
}

// Describes a table the driver did not make, with column types, indexes and leftovers it would not
// produce itself, and checks both the description and the repairs made on the way.
TEST_F(PgTablesTest, DescriptionOfHandMadeTablesWithRepairs) {
    std::string t = Name("T4");
    ASSERT_TRUE(
        Exec("create table " + t +
             " (gone int, a1_cod char(4) not null default '    ', a1_nome varchar, a1_num numeric(5,2), "
             "a1_id uuid, a1_txt text, a1_dt date, d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ "
             "serial)"));
    // PostgreSQL keeps a row for a dropped column in its catalogue. The description must pass over
    // it, which is why the expected shape starts at A1_COD.
    ASSERT_TRUE(Exec("alter table " + t + " drop column gone"));
    ASSERT_TRUE(Exec("create index " + t + "_r on " + t + " (d_e_l_e_t_, r_e_c_n_o_)"));
    // An index on an expression has no plain field as its key, and the next one has a blank in its
    // name. Neither appears in the expected shape, which lists no index at all.
    ASSERT_TRUE(Exec("create index " + t + "_u on " + t + " (upper(a1_cod))"));
    ASSERT_TRUE(Exec("create index \"" + t + " q\" on " + t + " (a1_cod)"));
    ASSERT_TRUE(Exec("select setval('" + t + "_r_e_c_n_o__seq', 10)"));
    // An explicit record number does not advance the sequence, which stays at 10 and would hand
    // out 11 next, below the 25 already stored. Describing the table moves it up to 25, so nextval
    // gives 26 further down.
    ASSERT_TRUE(Exec("insert into " + t + " (a1_cod, r_e_c_n_o_) values ('x', 25)"));
    // The same name in another schema is not the table the session sees.
    ASSERT_TRUE(Exec("create schema " + Name("other")));
    ASSERT_TRUE(Exec("create table " + Name("other") + "." + t + " (zz int)"));
    // Only the other schema has a table whose name ends in x. If CanOpen found it, the lookup
    // would be ignoring the session's search path. Unquoted names fold to lower case, so X and x
    // are the same name here.
    ASSERT_TRUE(Exec("create table " + Name("other") + "." + t + "x (zz int)"));
    EXPECT_FALSE(db_->CanOpen((t + "X").c_str()));

    auto back = Describe(*db_, t);
    ASSERT_TRUE(back);
    // Each entry reads name, type, length and decimals. An unbounded varchar and a text both come
    // back as memos of length 11, a uuid as 36 characters and a date as type J, while numeric(5,2)
    // gets type X with no length.
    EXPECT_EQ(DefinitionShape(*back),
              "A1_COD:C:4:0:r A1_NOME:M:11:0:r A1_NUM:X:0:0:- A1_ID:C:36:0:r A1_TXT:M:11:0:r "
              "A1_DT:J:8:0:r D_E_L_E_T_:C:1:0:r R_E_C_N_O_:R:15:0:- ");
    EXPECT_TRUE(back->IsAutoRecno());
    EXPECT_EQ(Value("select nextval('" + t + "_r_e_c_n_o__seq')"), "26");
    // The recno index was found, so no primary key was added.
    EXPECT_EQ(Value("select count(*) from pg_constraint where conrelid = '" + t + "'::regclass"), "0");
    EXPECT_TRUE(Exec("drop table " + t));
    EXPECT_TRUE(Exec("drop schema " + Name("other") + " cascade"));
}

// A cold description costs one round trip for each catalogue query it needs (the columns, which also tell
// whether the record number's sequence exists, and the indexes), as the same queries sent directly do: no
// parse exchange, no DEALLOCATE. (The first on a connection also lets psqlODBC read the catalogue tables'
// columns once, for itself.)
TEST_F(PgTablesTest, ADescriptionSendsEachCatalogueQueryInOneRoundTrip) {
    std::string t = Name("T9");
    // The primary key is made along with the table so that the description has none to add: a
    // repair would send statements beyond the queries being counted.
    ASSERT_TRUE(Exec("create table " + t +
                     " (a1_cod char(6) not null default ' ', a1_val float8 not null default 0, "
                     "d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ int4 primary key)"));
    ASSERT_TRUE(Exec("create index " + t + "_1 on " + t + " (a1_cod, r_e_c_n_o_)"));
    tTcpProxy proxy(tPgTestEnv::ServerPort());
    auto db = tPgTestEnv::ConnectOn(proxy.Port());
    ASSERT_TRUE(db);
    ASSERT_TRUE(Describe(*db, t));
    // The count starts after a first description on the same connection, so that what is read only
    // once per connection stays out of it.
    proxy.ResetRoundTrips();
    auto back = Describe(*db, t);
    ASSERT_TRUE(back);
    EXPECT_EQ(proxy.RoundTrips(), 2);
    EXPECT_EQ(DefinitionShape(*back),
              "A1_COD:C:6:0:r A1_VAL:N:15:6:r D_E_L_E_T_:C:1:0:r R_E_C_N_O_:R:15:0:- [" + t +
                  "_1 A1_COD R_E_C_N_O_]");
    EXPECT_TRUE(Exec("drop table " + t));
}

// A session that lends its lock engine, which building a cache entry needs.
class tLockEngineSession : public tDBSessionServices {
public:
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return &engine; }
    // Owned by the session and lent out by address, so it must outlive its use by the connection.
    tRecordLockServer engine;
};

// A cold build of a cache entry sends one round trip for each thing it reads: the columns (whether the name
// is a view and whether the record number has a sequence come with them), the indexes, QOR_FIELD,
// QOR_VIRTUALIDX and the highest record number. A view still takes the way through its master table, and
// the entry is what the step-by-step build makes of it.
TEST_F(PgTablesTest, AColdCacheEntryBuildSendsOneRoundTripForEachRead) {
    tString report;
    ASSERT_TRUE(db_->InitialCheckUp(report)) << report.c_str() << db_->GetLastErrorText();
    std::string t = Name("T10");
    ASSERT_TRUE(Exec("create table " + t +
                     " (a1_cod char(6) not null default ' ', a1_val float8 not null default 0, "
                     "d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ int4 primary key)"));
    ASSERT_TRUE(Exec("create index " + t + "_1 on " + t + " (a1_cod, r_e_c_n_o_)"));
    // One row with number 7 tells the highest record number apart from a row count, which would be
    // 1.
    ASSERT_TRUE(Exec("insert into " + t + " (r_e_c_n_o_) values (7)"));
    ASSERT_TRUE(Exec("create view " + t + "_v as select a1_cod, a1_val, d_e_l_e_t_, r_e_c_n_o_ from " + t));
    tStringList none;
    ASSERT_TRUE(db_->RegisterView((t + "_V").c_str(), t.c_str(), none, none));

    tTcpProxy proxy(tPgTestEnv::ServerPort());
    auto db = tPgTestEnv::ConnectOn(proxy.Port());
    ASSERT_TRUE(db);
    tLockEngineSession session;
    db->SetDBServer(&session);
    ASSERT_TRUE(db->NewCacheTableDef(t.c_str(), "PGPROXY")) << db->GetLastErrorText();
    proxy.ResetRoundTrips();
    auto built = db->NewCacheTableDef(t.c_str(), "PGPROXY");
    ASSERT_TRUE(built) << db->GetLastErrorText();
    EXPECT_EQ(proxy.RoundTrips(), 5);
    const std::string shape = "A1_COD:C:6:0:r A1_VAL:N:15:6:r D_E_L_E_T_:C:1:0:r R_E_C_N_O_:R:15:0:- [" + t +
                              "_1 A1_COD R_E_C_N_O_]";
    EXPECT_EQ(DefinitionShape(*built), shape);
    EXPECT_FALSE(built->IsView());
    EXPECT_FALSE(built->IsAutoRecno());
    // The build leaves the highest record number with the lock engine, filed under the entry's
    // hash id and full name, so it is read from there and not from the entry.
    EXPECT_EQ(session.engine.RecCount(built->GetHashId(), built->GetFullName()), 7);

    auto view = db->NewCacheTableDef((t + "_V").c_str(), "PGPROXY");
    ASSERT_TRUE(view) << db->GetLastErrorText();
    EXPECT_TRUE(view->IsView());
    EXPECT_STREQ(view->GetMasterName(), t.c_str());
    // The view shows the same columns as its master but no index, although the master table has
    // one.
    EXPECT_EQ(DefinitionShape(*view),
              "A1_COD:C:6:0:r A1_VAL:N:15:6:r D_E_L_E_T_:C:1:0:r R_E_C_N_O_:R:15:0:- ");
    // A name the catalogue does not know is refused as before.
    EXPECT_FALSE(db->NewCacheTableDef((t + "_NONE").c_str(), "PGPROXY"));
    // The session is declared after the connection and so is destroyed before it. Detaching it
    // here keeps the connection from holding a pointer to a session that is gone.
    db->SetDBServer(nullptr);
    db->UnRegisterView((t + "_V").c_str());
    // The view goes first, because PostgreSQL refuses to drop a table that a view still depends
    // on.
    EXPECT_TRUE(Exec("drop view " + t + "_v"));
    EXPECT_TRUE(Exec("drop table " + t));
}

// The views over a table, which every write open asks for, come from one plan that the connection keeps:
// the second ask is one round trip that neither parses nor plans the text again, and both give the views.
TEST_F(PgTablesTest, TheViewsOverATableAreAskedOnOneKeptPlan) {
    tString report;
    ASSERT_TRUE(db_->InitialCheckUp(report)) << report.c_str() << db_->GetLastErrorText();
    std::string t = Name("T11");
    ASSERT_TRUE(Exec("create table " + t + " (a1_cod char(6), r_e_c_n_o_ int4 primary key)"));
    ASSERT_TRUE(Exec("create view " + t + "_v as select a1_cod, r_e_c_n_o_ from " + t));
    tStringList none;
    ASSERT_TRUE(db_->RegisterView((t + "_V").c_str(), t.c_str(), none, none));

    tTcpProxy proxy(tPgTestEnv::ServerPort());
    auto db = tPgTestEnv::ConnectOn(proxy.Port());
    ASSERT_TRUE(db);
    // Gives the number of matching plans and the time each was prepared. The count alone would not
    // reveal a plan dropped and made again, but the time would. pg_prepared_statements shows only
    // the session that asks, so the query must run on the connection under test. The coalesce
    // keeps the result from being NULL when no plan matches.
    const std::string plans = "select count(*) || ' ' || coalesce(string_agg(prepare_time::text, ','), '') from "
                              "pg_prepared_statements where statement like '%QOR_VIEW%'";
    std::string made;
    for (int ask = 0; ask < 2; ++ask) {
        SCOPED_TRACE(ask);
        // Reset directly before the ask, and read directly after it, so that the other queries in
        // the loop body are not counted.
        proxy.ResetRoundTrips();
        tStringList views;
        ASSERT_TRUE(db->TableHasView(t.c_str(), views)) << db->GetLastErrorText();
        if (ask == 1) {
            EXPECT_EQ(proxy.RoundTrips(), 1);
        }
        ASSERT_EQ(views.Count(), 1);
        EXPECT_STREQ(views.Get(0), (t + "_V").c_str());
        tStringList nothing;
        EXPECT_FALSE(db->TableHasView((t + "_X").c_str(), nothing));
        // False alone does not tell a table without views from a failed query. The error code
        // does: 0 here means that the query ran and found nothing. This ask also uses another
        // table name on the same plan.
        EXPECT_EQ(db->GetLastErrorCode(), 0) << db->GetLastErrorText();
        EXPECT_EQ(nothing.Count(), 0);
        const std::string now = tPgTestEnv::Value(*db, plans);
        if (ask == 0)
            made = now;
        EXPECT_EQ(now, made);
    }
    // Searching back from position 0 tests how the text begins: the blank after the digit makes it
    // exactly one plan, not ten or more.
    EXPECT_EQ(made.rfind("1 ", 0), 0u) << made;
    // A view another session registers meanwhile is seen on the kept plan.
    ASSERT_TRUE(Exec("create view " + t + "_w as select a1_cod, r_e_c_n_o_ from " + t));
    // Registered through the fixture's own connection, so the connection under test can learn of
    // it only by reading the database again.
    ASSERT_TRUE(db_->RegisterView((t + "_W").c_str(), t.c_str(), none, none));
    tStringList both;
    ASSERT_TRUE(db->TableHasView(t.c_str(), both)) << db->GetLastErrorText();
    ASSERT_EQ(both.Count(), 2);
    EXPECT_STREQ(both.Get(1), (t + "_W").c_str());
    EXPECT_EQ(tPgTestEnv::Value(*db, plans), made);
    db_->UnRegisterView((t + "_W").c_str());
    EXPECT_TRUE(Exec("drop view " + t + "_w"));
    // Where the settings keep no statement prepared, none is kept for the views either.
    auto unprepared = tPgTestEnv::Connect("PGNOPREP");
    ASSERT_TRUE(unprepared);
    // Asked twice, as above, so that a plan kept on either ask would show in the count.
    for (int ask = 0; ask < 2; ++ask) {
        tStringList views;
        ASSERT_TRUE(unprepared->TableHasView(t.c_str(), views)) << unprepared->GetLastErrorText();
    }
    EXPECT_EQ(tPgTestEnv::Value(*unprepared, plans), "0");
    db_->UnRegisterView((t + "_V").c_str());
    EXPECT_TRUE(Exec("drop view " + t + "_v"));
    EXPECT_TRUE(Exec("drop table " + t));
}

// Everything a cache entry keeps of a description, for comparing two builds of one name (not the time each
// was made).
std::string EntryText(const tTableDefinition &def) {
    // The time is cleared on a copy, since the definition under comparison is const and must keep
    // its own.
    tTableDefinition copy(def);
    copy.SetTimerStart(0);
    tString text;
    copy.GetDefStr(text);
    std::string s = DefinitionShape(def, true) + (def.IsView() ? " view of " : " table ") +
                    def.GetMasterName() + (def.IsAutoRecno() ? " autorecno" : "") +
                    (def.HasRowStamp() ? " stamp" : "") + (def.HasRowInsDt() ? " insdt" : "") + " mismatch";
    // Adds one digit for each field in order, so a difference between two builds also shows which
    // field it is in: a mismatch in the second of three fields reads 010.
    for (int i = 0; i < def.GetFieldCount(); ++i)
        s += def.GetField(i)->DefaultMismatch ? "1" : "0";
    return s + " " + text.c_str();
}

// The driver's one-query description of a new entry gives what the step-by-step way gives, for each kind of
// name it meets: memos, stamps and deleted marks, no record number, a record-number sequence renamed,
// dropped or standing alone, the same name a view in one schema of the search path and a table in another
// (whichever comes first), and a temporary table hiding a view or a table.
TEST_F(PgTablesTest, TheOneQueryDescriptionOfANewEntryIsTheStepByStepOne) {
    tString report;
    ASSERT_TRUE(db_->InitialCheckUp(report)) << report.c_str() << db_->GetLastErrorText();
    const std::string schema = tPgTestEnv::Get().Schema();
    const std::string other = Name("o2");
    const std::string m = Name("M11");
    ASSERT_TRUE(Exec("create schema " + other));
    ASSERT_TRUE(Exec("create table " + m +
                     " (a1_cod char(6) not null default '      ', d_e_l_e_t_ char(1) not null default ' ', "
                     "r_e_c_n_o_ serial primary key)"));
    tStringList none;
    // Makes the view in the given schema and registers it, the latter only if the view was
    // created. The registration carries the bare name without a schema, so it cannot say by itself
    // whether the view or a table of the same name is meant.
    auto view = [&](const std::string &name, const std::string &in) {
        return Exec("create view " + in + "." + name + " as select a1_cod, d_e_l_e_t_, r_e_c_n_o_ from " +
                    schema + "." + m) &&
               db_->RegisterView(name.c_str(), m.c_str(), none, none);
    };
    // The table has b1_x where the view has a1_cod, so a description shows which of the two it was
    // taken from.
    auto table = [&](const std::string &name, const std::string &in) {
        return Exec("create table " + in + "." + name +
                    " (b1_x char(2) not null default '  ', d_e_l_e_t_ char(1) not null default ' ', "
                    "r_e_c_n_o_ int4 primary key)");
    };
    const std::string full = Name("C1"), bare = Name("C2"), renamed = Name("C3"), dropped = Name("C4"),
                      alone = Name("C5"), viewFirst = Name("C6"), tableFirst = Name("C7"),
                      overView = Name("C8"), overTable = Name("C9");
    ASSERT_TRUE(
        Exec("create table " + full +
             " (a1_cod char(6) not null default '      ', a1_memo bytea, a1_txt text, a1_dt timestamp, "
             "d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ serial primary key, r_e_c_d_e_l_ "
             "int4 not null default 0, s_t_a_m_p_ timestamp, i_n_s_d_t_ timestamp)"));
    ASSERT_TRUE(Exec("create table " + bare + " (a1_cod char(3), d_e_l_e_t_ char(1))"));
    ASSERT_TRUE(Exec("create table " + renamed + " (a1_cod char(3), r_e_c_n_o_ serial primary key)"));
    // The column's default follows the renamed sequence, so numbering still works, but no sequence
    // is left under the name that serial gave it.
    ASSERT_TRUE(Exec("alter sequence " + renamed + "_r_e_c_n_o__seq rename to " + renamed + "_moved"));
    ASSERT_TRUE(Exec("create table " + dropped + " (a1_cod char(3), r_e_c_n_o_ serial primary key)"));
    // The default depends on the sequence, and PostgreSQL would refuse the drop below while it is
    // there.
    ASSERT_TRUE(Exec("alter table " + dropped + " alter r_e_c_n_o_ drop default"));
    ASSERT_TRUE(Exec("drop sequence " + dropped + "_r_e_c_n_o__seq"));
    ASSERT_TRUE(Exec("create table " + alone + " (a1_cod char(3), r_e_c_n_o_ int4 primary key)"));
    // This sequence has the name a serial column would give it, but nothing ties it to the table,
    // whose record number has no default.
    ASSERT_TRUE(Exec("create sequence " + alone + "_r_e_c_n_o__seq"));
    ASSERT_TRUE(view(viewFirst, schema) && table(viewFirst, other));
    ASSERT_TRUE(table(tableFirst, schema) && view(tableFirst, other));
    ASSERT_TRUE(view(overView, schema));
    ASSERT_TRUE(table(overTable, schema));

    auto db = tPgTestEnv::Connect("PGT");
    ASSERT_TRUE(db);
    tLockEngineSession session;
    db->SetDBServer(&session);
    // The path is set on this connection alone. The fixture's schema comes first, so its object
    // wins wherever a name exists in both.
    ASSERT_TRUE(tPgTestEnv::Exec(*db, "set search_path to " + schema + ", " + other));
    // PostgreSQL looks in the session's temporary schema before the schemas of the path unless the
    // path says otherwise, so these tables hide the view and the table of the same names. They
    // must be made on the connection under test, as no other session sees them.
    for (const std::string &name : {overView, overTable})
        ASSERT_TRUE(tPgTestEnv::Exec(*db, "create temporary table " + name +
                                              " (t1_x char(4) not null default '    ', r_e_c_n_o_ serial)"));
    struct tCase {
        std::string name;
        bool view;
    };
    // Only viewFirst counts as a view. tableFirst is registered as one too, but the table comes
    // first on the path, and overView is hidden by the temporary table.
    const tCase cases[] = {{full, false},       {bare, false},     {renamed, false},
                           {dropped, false},    {alone, false},    {viewFirst, true},
                           {tableFirst, false}, {overView, false}, {overTable, false}};
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The first build makes the repairs (stamp trigger, primary key, sequence moved); both ways then
        // read the same catalogue.
        db->tDBConnection::DescribeNewTable(c.name.c_str(), "PGT");
        // Naming the base class bypasses the driver's override and runs the step-by-step way. The
        // unqualified call below runs the override.
        auto stepwise = db->tDBConnection::DescribeNewTable(c.name.c_str(), "PGT");
        ASSERT_TRUE(stepwise) << db->GetLastErrorText();
        auto joined = db->DescribeNewTable(c.name.c_str(), "PGT");
        ASSERT_TRUE(joined) << db->GetLastErrorText();
        EXPECT_EQ(joined->IsView(), c.view);
        EXPECT_EQ(EntryText(*joined), EntryText(*stepwise));
    }
    // A name without columns fails both ways alike.
    EXPECT_FALSE(db->tDBConnection::DescribeNewTable(Name("C0").c_str(), "PGT"));
    // Copied before the second call, which sets the connection's error text anew.
    const std::string stepwiseError = db->GetLastErrorText();
    EXPECT_FALSE(db->DescribeNewTable(Name("C0").c_str(), "PGT"));
    EXPECT_EQ(std::string(db->GetLastErrorText()), stepwiseError);
    db->SetDBServer(nullptr);
    for (const std::string &name : {viewFirst, tableFirst, overView})
        db_->UnRegisterView(name.c_str());
    // The cascade takes along the table of viewFirst and the view of tableFirst, so only the
    // objects in the fixture's own schema are left to drop by name. The views go before the table
    // m that they select from.
    EXPECT_TRUE(Exec("drop schema " + other + " cascade"));
    for (const std::string &name : {viewFirst, overView})
        EXPECT_TRUE(Exec("drop view " + name));
    for (const std::string &name : {full, bare, renamed, dropped, alone, tableFirst, overTable, m})
        EXPECT_TRUE(Exec("drop table " + name));
}

TEST_F(PgTablesTest, MissingPrimaryKeyAddedAndTextMemoConvertedKeepingItsBytes) {
    std::string t = Name("T5");
    ASSERT_TRUE(Exec("create table " + t + " (a1_txt text, r_e_c_n_o_ int4 not null default 0)"));
    // After C++ and SQL have each removed a level of backslashes, the stored text is the seven
    // characters a\x41\b. The bytea input format gives the backslash a meaning of its own, so a
    // conversion that went through it would not keep these bytes.
    ASSERT_TRUE(Exec("insert into " + t + " values (E'a\\\\x41\\\\b', 1)"));
    auto memo = tPgTestEnv::Connect("PGMEMO");
    ASSERT_TRUE(memo);
    // One description makes both repairs: the table has no index on its record number, so it gets
    // a primary key, and its text column becomes bytea.
    auto back = Describe(*memo, t);
    ASSERT_TRUE(back);
    EXPECT_EQ(
        Value("select count(*) from pg_constraint where contype = 'p' and conrelid = '" + t + "'::regclass"),
        "1");
    EXPECT_EQ(Value("select format_type(atttypid, atttypmod) from pg_attribute where attrelid = '" + t +
                    "'::regclass and attname = 'a1_txt'"),
              "bytea");
    EXPECT_EQ(Value("select convert_from(a1_txt, 'UTF8') from " + t), "a\\x41\\b");
    EXPECT_TRUE(Exec("drop table " + t));
}

// Describes one table twice, inside a transaction and then outside, with both adjustments switched
// on. The insert date column is added the first time, the stamp column only the second, and the
// column order in the second shape shows it.
TEST_F(PgTablesTest, StampAndInsertDateColumnsAddedOutsideTransactions) {
    std::string t = Name("T7");
    ASSERT_TRUE(
        Exec("create table " + t + " (a1_cod char(2) not null default '  ', r_e_c_n_o_ int4 primary key)"));
    db_->SetUseRowStamp(true);
    db_->SetUseRowInsDt(true);
    db_->SetAutoStampAdjust(true);
    db_->SetAutoInsDtAdjust(true);
    ASSERT_TRUE(db_->StrCmtCtl());
    auto inTran = Describe(*db_, t);
    // The transaction is closed before the result is asserted, so that a failed description does
    // not end the test with it still open.
    ASSERT_TRUE(db_->Commit());
    ASSERT_TRUE(db_->EndCmtCtl());
    ASSERT_TRUE(inTran);
    EXPECT_FALSE(inTran->HasRowStamp());
    EXPECT_TRUE(inTran->HasRowInsDt());
    EXPECT_EQ(DefinitionShape(*inTran), "A1_COD:C:2:0:r R_E_C_N_O_:R:15:0:- I_N_S_D_T_:J:8:0:- ");

    auto back = Describe(*db_, t);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->HasRowStamp());
    EXPECT_EQ(DefinitionShape(*back),
              "A1_COD:C:2:0:r R_E_C_N_O_:R:15:0:- I_N_S_D_T_:J:8:0:- S_T_A_M_P_:J:8:0:- [" + t +
                  "_ST S_T_A_M_P_]");
    EXPECT_TRUE(db_->isTrigger((t + "_STAMP").c_str()));
    ASSERT_TRUE(Exec("insert into " + t + " (r_e_c_n_o_) values (1)"));
    // The insert names neither column, so both values must come from what the repairs attached to
    // the table.
    EXPECT_EQ(Value("select count(*) from " + t + " where i_n_s_d_t_ is not null and s_t_a_m_p_ is not null"),
              "1");

    // A view is described by its own columns; the repairs are the master table's business.
    ASSERT_TRUE(Exec("create view " + t + "_v as select a1_cod, r_e_c_n_o_ from " + t));
    tTableDefinition view((t + "_V").c_str(), "PGT");
    // The view flag and the master name are set before describing, as they decide that no repair
    // is tried on the view, although both adjustments are still on.
    view.SetView(true);
    view.SetMasterName(t.c_str());
    ASSERT_TRUE(db_->DescribeTable(&view));
    ASSERT_TRUE(db_->DescribeIndexes(&view));
    EXPECT_EQ(DefinitionShape(view), "A1_COD:C:2:0:r R_E_C_N_O_:R:15:0:- ");
    EXPECT_TRUE(Exec("drop view " + t + "_v"));
    EXPECT_TRUE(Exec("drop table " + t));
    EXPECT_TRUE(db_->DropStampTrigger(t.c_str(), "test"));
}

// The flag compares a column's default with a full width of blanks. For A ten blanks match
// char(10), for B a single blank does not, and C has no default at all. D_E_L_E_T_ is one wide, so
// its single blank is a full match.
TEST_F(PgTablesTest, TrimFlagFollowsTheColumnDefault) {
    auto trim = tPgTestEnv::Connect("PGTRIM");
    ASSERT_TRUE(trim);
    std::string t = Name("T8");
    ASSERT_TRUE(
        Exec("create table " + t +
             " (a char(10) not null default '          ', b char(10) not null default ' ', c varchar(10), "
             "d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ int4 primary key)"));
    auto back = Describe(*trim, t);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->FindField("A")->DefaultMismatch);
    EXPECT_TRUE(back->FindField("B")->DefaultMismatch);
    EXPECT_TRUE(back->FindField("C")->DefaultMismatch);
    EXPECT_TRUE(back->FindField("C")->Nullable);
    EXPECT_FALSE(back->FindField("D_E_L_E_T_")->DefaultMismatch);
    EXPECT_TRUE(Exec("drop table " + t));
}

TEST_F(PgTablesTest, LongValuesAndBytea) {
    std::string t = Name("T6");
    ASSERT_TRUE(Exec("create table " + t + " (b bytea, c text)"));
    // Seven bytes chosen to break careless handling: a zero that would end a C string, the
    // characters \x41 that could be read as an escape, and a byte that is not valid UTF-8. The
    // length has to be passed along, since the zero makes strlen useless.
    const char bytes[] = {'A', 0, '\\', 'x', '4', '1', '\xff'};
    std::unique_ptr<tPostgresStmt> stmt(db_->NewStmt());
    ASSERT_TRUE(stmt->ExecParam(("insert into " + t + " (b, c) values (?, 'z')").c_str(),
                                const_cast<char *>(bytes), sizeof bytes, 10));
    std::string big(100000, 'q');
    ASSERT_TRUE(stmt->ExecParam(("update " + t + " set c = ?").c_str(), big.data(),
                                static_cast<int32_t>(big.size()), 11));
    // Length 0 with a valid pointer must store an empty text and not NULL: the count below
    // compares with '', which a NULL never equals.
    ASSERT_TRUE(stmt->ExecParam(("insert into " + t + " (c) values (?)").c_str(), big.data(), 0, 11));
    EXPECT_EQ(Value("select count(*) from " + t + " where c = ''"), "1");
    // Leaves a single row again, so that the select of c further down can only give the long text.
    ASSERT_TRUE(Exec("delete from " + t + " where c = ''"));
    tString out;
    ASSERT_TRUE(stmt->GetBlob(("select b from " + t).c_str(), out));
    EXPECT_EQ(std::string(out.c_str(), out.Length()), std::string(bytes, sizeof bytes));
    out.Clear();
    ASSERT_TRUE(stmt->GetBlob(("select c from " + t).c_str(), out));
    // A text comes back with a closing NUL that counts in the length, so 100000 characters give
    // 100001. The bytea above came back with exactly its seven bytes.
    EXPECT_EQ(out.Length(), 100001);
    EXPECT_EQ(std::string(out.c_str()), big);
    out.Clear();
    // A text that reads like hex digits after "\\x" is a text, with the NUL that ends it.
    ASSERT_TRUE(stmt->GetBlob("select cast('\\x4142' as text)", out));
    // Six characters and the NUL make 7. The length is given explicitly because the string
    // constructor would otherwise stop before the NUL.
    EXPECT_EQ(std::string(out.c_str(), out.Length()), std::string("\\x4142\0", 7));
    stmt.reset();
    EXPECT_TRUE(Exec("drop table " + t));
}

} // namespace
} // namespace vandrel::test
