// labels: pg
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/metadata.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/dbconn/sql_recorder.h"
#include "tests/support/testenv.h"

namespace vandrel {
namespace {

using test::tEngineSession;

// One schema per test process, made fresh and dropped at the end; each alias of the ini works in it
// through its search path. Tests that need an empty database get a schema of their own.
class tGenericPgEnv {
public:
    // Built on first use and shared by the fixture and the clean-up, so both see the same
    // directory and the same installed state.
    static tGenericPgEnv &Get() {
        static tGenericPgEnv env;
        return env;
    }
    // The process id keeps test processes that share a database apart. The bare name is the common
    // schema, "_e" the one that starts empty and "_r" the read-only one.
    static std::string Schema(const char *suffix = "") { return "vg_" + std::to_string(::getpid()) + suffix; }

    // SetUp calls this for each test, but the work is done once per process. The order counts: the
    // ini is written first, then the cache installed, then the admin connects through it, and only
    // then can the other aliases find their schemas.
    void Install(const std::string &conn) {
        if (installed_)
            return;
        // Set before the work, so a set-up that fails halfway is not repeated for each test and
        // Release still cleans up after it.
        installed_ = true;
        dir_ = std::filesystem::temp_directory_path() / ("vandrel-generic-pg-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        // Builds one ini section. With a schema, the connection string also sets the search path
        // when connecting; GPADMIN goes without, because it creates and drops the schemas
        // themselves.
        auto section = [&](const char *alias, const std::string &schema, const char *extra) {
            return std::string("[POSTGRES/") + alias + "]\nConnectionMode=2\nConnectionString=" + conn +
                   (schema.empty() ? "" : ";ConnSettings=set search_path to " + schema) + "\n" + extra;
        };
        std::ofstream(dir_ / "vandrel.ini")
            << "[General]\n"
            << section("GPADMIN", "", "") << section("GPA", Schema(), "") << section("GPB", Schema(), "")
            << section("GPTRACE", Schema(), "TraceIndex=1\n") << section("GPEMPTY", Schema("_e"), "")
            << section("GPRO", Schema("_r"), "ReadOnly=1\n");
        config_ = std::make_unique<tConfigCache>((dir_ / "vandrel.ini").c_str());
        tDBConnection::SetConfigCache(config_.get());
        if (auto admin = Connect("GPADMIN"))
            for (const char *suffix : {"", "_e", "_r"}) {
                // Process ids come round again, so a schema left by a run that was cut short has
                // to go before the new one is created.
                Exec(*admin, "drop schema if exists " + Schema(suffix) + " cascade");
                Exec(*admin, "create schema " + Schema(suffix));
            }
    }
    // Drops the schemas; runs from the test environment's tear-down, while the ODBC library is still loaded.
    void Release() {
        // If no test got as far as Install there is nothing to drop, and no connection is tried.
        if (!installed_)
            return;
        installed_ = false;
        // Connects while the cache is still installed, since the alias's settings come from it;
        // the pointer is cleared only afterwards.
        if (auto admin = Connect("GPADMIN"))
            for (const char *suffix : {"", "_e", "_r"})
                Exec(*admin, "drop schema if exists " + Schema(suffix) + " cascade");
        tDBConnection::SetConfigCache(nullptr);
        // Given an error code, remove_all does not throw, so a file that cannot be removed does
        // not break the tear-down.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // SetUp has to come first, as it reads the alias's connection settings. The result is null
    // when the connection fails, and callers must check for that.
    static std::unique_ptr<tPostgresConnection> Connect(const char *alias) {
        auto connection = std::make_unique<tPostgresConnection>("POSTGRES", alias, "", "");
        connection->SetUp();
        if (!connection->Connect())
            return nullptr;
        return connection;
    }
    static bool Exec(tDBConnection &connection, const std::string &sql) {
        tAutoStatement statement(connection.CreateStatement());
        return statement->ExecDirect(sql.c_str(), "test", true, false);
    }
    static std::string Value(tDBConnection &connection, const std::string &sql) {
        tAutoStatement statement(connection.CreateStatement());
        if (!statement->ExecDirect(sql.c_str(), "test", true, false) || !statement->Fetch())
            return "<none>";
        // Columns other than character ones are read as a double and printed without decimals, so
        // a count can be compared with a text such as "6667". A double holds whole numbers exactly
        // up to 2^53.
        if (statement->GetColumn(0).Kind != 'C') {
            char number[32];
            std::snprintf(number, sizeof number, "%.0f", statement->FieldAsDouble(0));
            return number;
        }
        tString value = statement->FieldAsString(0);
        value.TrimRight();
        return value.c_str();
    }
    std::string ErrorLog() const { return test::ReadText((dir_ / "vandrel.log").string()); }

private:
    bool installed_ = false;
    std::filesystem::path dir_;
    std::unique_ptr<tConfigCache> config_;
};

// Registered by a namespace-scope initialiser, hence before main starts the tests. googletest
// takes ownership of the object and deletes it.
class tGenericPgCleanup : public ::testing::Environment {
public:
    void TearDown() override { tGenericPgEnv::Get().Release(); }
};
::testing::Environment *const g_cleanup = ::testing::AddGlobalTestEnvironment(new tGenericPgCleanup);

// Each test gets its own table cache, lock engine, session and connection, but the schemas are
// shared, so tests must name their tables apart and not rely on an empty schema.
class GenericPg : public ::testing::Test {
protected:
    void SetUp() override {
        VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_PG");
        tGenericPgEnv::Get().Install(conn);
        SetGlobalTableCache(&cache);
        db = Open("GPA");
        ASSERT_TRUE(db);
    }
    // Also runs when SetUp stopped early, in which case db is null. The connection is closed while
    // the global table cache is still set; the members are destroyed later, with the fixture.
    void TearDown() override {
        if (db)
            db->Disconnect();
        SetGlobalTableCache(nullptr);
    }
    // Attaches the fixture's session only to a connection that was made; the result is null
    // otherwise.
    std::unique_ptr<tPostgresConnection> Open(const char *alias) {
        auto connection = tGenericPgEnv::Connect(alias);
        if (connection)
            connection->SetDBServer(&session);
        return connection;
    }
    // Passes the check-up once per alias, so the metadata tables exist.
    void CheckedUp(tPostgresConnection &connection) {
        tString report;
        ASSERT_TRUE(connection.InitialCheckUp(report)) << report.c_str() << tGenericPgEnv::Get().ErrorLog();
    }
    std::string Value(const std::string &sql) { return tGenericPgEnv::Value(*db, sql); }
    bool Exec(const std::string &sql) { return tGenericPgEnv::Exec(*db, sql); }
    // The base should be given in upper case where registry rows are looked up by it. The SQL
    // leaves the name unquoted, so PostgreSQL's own catalog holds it in lower case.
    static std::string Name(const char *base) { return std::string(base) + std::to_string(::getpid()); }
    // An ISAM table of `rows` rows, every third one marked deleted.
    void MakeTable(const std::string &table, int rows) {
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(
            Exec("create table " + table +
                 " (a1_cod varchar(6) not null default ' ', a1_val double precision not null default 0,"
                 " d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ bigint not null,"
                 " r_e_c_d_e_l_ bigint not null default 0, primary key (r_e_c_n_o_))"));
        // a1_cod is the row number padded to six digits, so comparing it as text follows the
        // numeric order. a1_val is not supplied and stays 0 in every row, which the unique key
        // test relies on.
        ASSERT_TRUE(Exec("insert into " + table +
                         " (a1_cod, d_e_l_e_t_, r_e_c_n_o_) select lpad(g::text, 6, '0'),"
                         " case when g % 3 = 0 then '*' else ' ' end, g from generate_series(1, " +
                         std::to_string(rows) + ") g"));
    }

    tTableCache cache;
    tRecordLockServer engine;
    tEngineSession session{&engine};
    // Declared last and so destroyed first, while the cache, engine and session it may still refer
    // to exist.
    std::unique_ptr<tPostgresConnection> db;
};

int Count(tDBConnection &connection, const std::string &schema, const char *what) {
    std::string sql = std::string("select count(*) from ") + what + " where schemaname = '" + schema + "'";
    return std::atoi(tGenericPgEnv::Value(connection, sql).c_str());
}

// Works in a schema of its own, because the shared one may already hold tables from tests that ran
// earlier and the count of six would then depend on their order.
TEST_F(GenericPg, FirstCheckUpCreatesTheMetadataTablesAndTheSecondNothing) {
    auto empty = Open("GPEMPTY");
    ASSERT_TRUE(empty);
    std::string schema = tGenericPgEnv::Schema("_e");
    CheckedUp(*empty);
    EXPECT_EQ(Count(*empty, schema, "pg_tables"), 6);
    for (const char *index : {"qor_fieldi", "qor_idxstatsi", "qor_virtualidxi", "qor_view_unq", "qor_view01",
                              "qor_view02", "qor_param1"})
        EXPECT_EQ(
            tGenericPgEnv::Value(*empty, std::string("select count(*) from pg_indexes where schemaname = '") +
                                             schema + "' and indexname = '" + index + "'"),
            "1")
            << index;
    // A second check-up leaves existing tables as they are: a dropped index stays dropped.
    ASSERT_TRUE(tGenericPgEnv::Exec(*empty, "drop index qor_view02"));
    // Counted after the drop, so an index made again by the second check-up would raise the
    // number.
    int indexes = Count(*empty, schema, "pg_indexes");
    CheckedUp(*empty);
    EXPECT_EQ(Count(*empty, schema, "pg_indexes"), indexes);
    EXPECT_EQ(Count(*empty, schema, "pg_tables"), 6);
    empty->Disconnect();
}

// The first count of 0 shows that the check-up created no table, the second that neither of the
// hidden create statements took effect.
TEST_F(GenericPg, ReadOnlyEnvironmentChecksUpWithoutDDLAndRefusesWrites) {
    auto readOnly = Open("GPRO");
    ASSERT_TRUE(readOnly);
    tString report;
    ASSERT_TRUE(readOnly->InitialCheckUp(report));
    EXPECT_NE(std::string(report.c_str()).find("*** PARTIAL CHECKUP COMPLETED ON READ ONLY CONNECTION ***"),
              std::string::npos);
    EXPECT_EQ(Count(*readOnly, tGenericPgEnv::Schema("_r"), "pg_tables"), 0);
    // A write behind a query's first word passes the text check; the session itself refuses it.
    EXPECT_FALSE(
        tGenericPgEnv::Exec(*readOnly, "with x as (select 1) select * from x; create table ro_made (a int)"));
    EXPECT_FALSE(tGenericPgEnv::Exec(*readOnly, "select 1; create table ro_made2 (a int)"));
    EXPECT_EQ(Count(*readOnly, tGenericPgEnv::Schema("_r"), "pg_tables"), 0);
    readOnly->Disconnect();
}

TEST_F(GenericPg, PackUniqueKeyAndDropsOnARealTable) {
    CheckedUp(*db);
    std::string table = Name("GPACK");
    MakeTable(table, 10000);
    EXPECT_TRUE(db->PackTable(table.c_str())) << db->GetLastErrorText();
    // Every third row of 10000 was marked, 3333 in all, and packing removes exactly those.
    EXPECT_EQ(Value("select count(*) from " + table), "6667");
    EXPECT_EQ(Value("select count(*) from " + table + " where d_e_l_e_t_ = '*'"), "0");
    // The codes 009001 to 010000 are 1000 rows, of which the 333 multiples of three are gone,
    // leaving 667.
    EXPECT_EQ(db->GetTableCount(table.c_str(), "A1_COD > '009000'"), 667);

    ASSERT_TRUE(db->GetCacheTableDef(table.c_str(), db->GetAlias(), true));
    EXPECT_EQ(db->UniqueKey(table.c_str(), "a1_cod"), 0) << db->GetLastErrorText();
    // The catalog holds unquoted names in lower case, so queries on it need the folded name. The
    // cast matters because tolower is undefined for a negative char.
    std::string lower = table;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string indexQuery = "select indexdef from pg_indexes where indexname = '" + lower + "_unq'";
    // UniqueKey appends r_e_c_d_e_l_ to the key it is given and names the index after the table
    // with _unq.
    EXPECT_NE(Value(indexQuery).find("(a1_cod, r_e_c_d_e_l_)"), std::string::npos) << Value(indexQuery);

    // A key the rows do not keep unique fails, and the previous unique index survives.
    EXPECT_EQ(db->UniqueKey(table.c_str(), "a1_val"), -19);
    // All rows hold 0 in both a1_val and r_e_c_d_e_l_, so the refused key could not be unique. The
    // index on a1_cod must still be in place, or a failed change would leave the table without its
    // constraint.
    EXPECT_NE(Value(indexQuery).find("(a1_cod, r_e_c_d_e_l_)"), std::string::npos);
    // A key has to be field names joined by plus signs; the text after the second name breaks that
    // form and is refused with the same code.
    EXPECT_EQ(db->UniqueKey(table.c_str(), "a1_cod+a1_val);drop table x;--"), -19);
    // Re-keying replaces the unique index; an empty key removes it.
    EXPECT_EQ(db->UniqueKey(table.c_str(), "a1_cod+a1_val"), 0) << db->GetLastErrorText();
    EXPECT_NE(Value(indexQuery).find("(a1_cod, a1_val, r_e_c_d_e_l_)"), std::string::npos) << Value(indexQuery);
    EXPECT_EQ(db->UniqueKey(table.c_str(), ""), 0) << db->GetLastErrorText();
    EXPECT_EQ(Value(indexQuery), "<none>");

    // Names with SQL in them never reach the database.
    EXPECT_EQ(db->GetTableCount((table + "; drop table " + table).c_str(), nullptr), -1);
    EXPECT_FALSE(db->DropTable((table + " cascade; select 1").c_str(), "test"));
    EXPECT_EQ(Value("select count(*) from " + table), "6667");

    // The table has neither trigger. Dropping the stamp trigger still succeeds, while the call for
    // the insert trigger returns false.
    EXPECT_TRUE(db->DropStampTrigger(table.c_str(), "test"));
    EXPECT_FALSE(db->DropInsertTrigger(table.c_str(), "test"));
    EXPECT_TRUE(db->DropTable(table.c_str(), "test"));
    EXPECT_EQ(Value("select count(*) from pg_tables where tablename = '" + lower + "'"), "0");
}

TEST_F(GenericPg, FieldRegistrationAdjustsTheDescribedTable) {
    CheckedUp(*db);
    std::string table = Name("GFLD");
    MakeTable(table, 3);
    tTableDefinition registered(table.c_str(), db->GetAlias());
    // The column is double precision, which carries no such length and decimals, so a 14 and 4
    // found in the description can only come from the registration.
    registered.AddField("A1_VAL", 'N', 14, 4, true, true);
    // Nothing is registered yet; deleting no rows counts as success.
    ASSERT_TRUE(db->Unregister(table.c_str(), false));
    ASSERT_TRUE(db->RegisterFields(registered));
    // Fetched after the registration, because the registered sizes are applied when the table is
    // described.
    tTableDefPtr definition = db->GetCacheTableDef(table.c_str(), db->GetAlias(), true);
    ASSERT_TRUE(definition) << db->GetLastErrorText();
    tField *value = definition->FindField("A1_VAL");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->Length, 14);
    EXPECT_EQ(value->Decimals, 4);
    ASSERT_TRUE(db->Unregister(table.c_str(), false));
    EXPECT_EQ(Value("select count(*) from qor_field where field_table = '" + table + "'"), "0");
    Exec("drop table " + table);
}

// A table's registrations change whole or not at all: fields added alone replace a row left of one of them
// (the unique index over the field names would refuse the insert on every try), and a new structure whose
// registration fails midway leaves the rows there were.
TEST_F(GenericPg, FieldRegistrationsChangeInOneTransaction) {
    CheckedUp(*db);
    std::string table = Name("GFRP");
    MakeTable(table, 1);
    // Lists the registered fields with their precision in name order as one text, so a single
    // comparison covers the whole set. coalesce turns the null of an empty set into an empty text.
    const std::string rows = "select coalesce(string_agg(field_name || ' ' || trim(field_prec), ',' order by "
                             "field_name), '') from qor_field where field_table = '" +
                             table + "'";
    tTableDefinition def(table.c_str(), db->GetAlias());
    def.AddField("A1_VAL", 'N', 14, 4, true, true);
    ASSERT_TRUE(db->Unregister(table.c_str(), false));
    ASSERT_TRUE(db->RegisterFields(def));
    // Plants the leftover row by hand, with precision 3, so that its replacement by 5 can be seen.
    ASSERT_TRUE(Exec("insert into qor_field (field_table, field_name, field_type, field_prec, field_dec) "
                     "values ('" +
                     table + "', 'A1_QTD', 'P', '3', '0')"));
    def.AddField("A1_QTD", 'N', 5, 0, true, true);
    // Limits the registration to this field, named in lower case although the definition has it in
    // upper case. A1_VAL keeps its row.
    const std::vector<tString> added = {"a1_qtd"};
    EXPECT_TRUE(db->RegisterFields(def, &added)) << db->GetLastErrorText();
    EXPECT_EQ(Value(rows), "A1_QTD 5,A1_VAL 14");

    // The new structure's second row of one name breaks the unique index after the deletes went out.
    tTableDefinition rebuilt(table.c_str(), db->GetAlias());
    rebuilt.AddField("A1_NEW", 'N', 9, 2, true, true);
    rebuilt.AddField("A1_NEW", 'N', 9, 2, true, true);
    EXPECT_FALSE(db->RegisterNewStructure(table.c_str(), rebuilt));
    // The deletes were rolled back together with the failed insert, so the old rows are all there
    // again.
    EXPECT_EQ(Value(rows), "A1_QTD 5,A1_VAL 14");
    ASSERT_TRUE(db->Unregister(table.c_str(), false));
    Exec("drop table " + table);
}

TEST_F(GenericPg, IndexTraceRowsAndVirtualIndexes) {
    CheckedUp(*db);
    // GPTRACE works in the same schema as GPA but with TraceIndex=1, so db can read the statistics
    // that traced writes.
    auto traced = Open("GPTRACE");
    ASSERT_TRUE(traced);
    CheckedUp(*traced);
    std::string table = Name("GTRC");
    MakeTable(table, 3);
    ASSERT_TRUE(Exec("create index " + table + "_1 on " + table + " (a1_cod, r_e_c_n_o_)"));
    // The blanks around the names in the key are deliberate: A1_VAL must still be recognised as
    // its first field.
    ASSERT_TRUE(
        Exec("insert into qor_virtualidx (idx_env, idx_table, idx_name, idx_key) values ('GPTRACE', '" +
             table + "', '" + table + "_V', ' A1_VAL , A1_COD ,D_E_L_E_T_')"));
    tTableDefPtr definition = traced->GetCacheTableDef(table.c_str(), traced->GetAlias(), true);
    ASSERT_TRUE(definition) << traced->GetLastErrorText();
    // Points into definition, which has to be held for as long as found is used.
    const tIndexDefinition *found = nullptr;
    for (int32_t i = 0; i < definition->GetIndexCount(); ++i)
        if (definition->GetIndex(i)->Virtual)
            found = definition->GetIndex(i);
    ASSERT_TRUE(found);
    EXPECT_STREQ(definition->GetField(found->GetKey(0))->Name.c_str(), "A1_VAL");
    EXPECT_TRUE(traced->IsVirtualIndex((table + "_V").c_str()));

    std::string rows =
        "select count(*) from qor_idxstats where idx_env = 'GPTRACE' and idx_table = '" + table + "'";
    // Describing the table with the trace on has already entered its indexes with a use of 0.
    int zeroUse = std::atoi(Value(rows + " and idx_use = 0").c_str());
    EXPECT_GE(zeroUse, 1);
    // Each use adds a row with idx_use 1 and does not raise a number in an existing one, so two
    // calls give two rows.
    traced->TraceIndex(*definition, *definition->GetIndex(0));
    traced->TraceIndex(*definition, *definition->GetIndex(0));
    EXPECT_EQ(Value(rows + " and idx_use = 1"), "2");

    // Another environment's check-up with the trace off clears only its own statistics.
    auto other = Open("GPB");
    ASSERT_TRUE(other);
    // GPB shares the schema and thus the statistics table, so clearing without regard to idx_env
    // would lose the two rows of GPTRACE.
    CheckedUp(*other);
    EXPECT_EQ(Value(rows + " and idx_use = 1"), "2");
    other->Disconnect();
    traced->Disconnect();
    Exec("drop table " + table);
}

// Four readers fetch the definition in a loop while this thread adds a column and reloads it. A
// reader may see the old field count or the new one; a null or another count is tallied in odd.
TEST_F(GenericPg, DefinitionCacheHitsAndRefreshesUnderConcurrentReaders) {
    CheckedUp(*db);
    std::string table = Name("GCONC");
    MakeTable(table, 10);
    tTableDefPtr first = db->GetCacheTableDef(table.c_str(), db->GetAlias(), true);
    ASSERT_TRUE(first);
    const uint16_t before = first->GetFieldCount();

    std::atomic<bool> stop{false};
    std::atomic<int> hits{0};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            // Each reader opens a connection of its own. A failure is counted and not asserted,
            // since a fatal assertion in a thread would leave only the lambda.
            auto reader = Open("GPA");
            if (!reader) {
                ++odd;
                return;
            }
            while (!stop.load()) {
                tTableDefPtr definition = reader->GetCacheTableDef(table.c_str(), reader->GetAlias(), true);
                if (!definition ||
                    (definition->GetFieldCount() != before && definition->GetFieldCount() != before + 1))
                    ++odd;
                ++hits;
            }
            reader->Disconnect();
        });
    ASSERT_TRUE(Exec("alter table " + table + " add column a1_new varchar(3) not null default ' '"));
    EXPECT_EQ(db->ReloadCacheTableDef(table.c_str()), 0) << db->GetLastErrorText();
    // Waits for 200 fetches over all readers. The check on odd ends the wait when something went
    // wrong; if no reader could connect, hits would stay at 0 and the loop would not end.
    while (hits.load() < 200 && odd.load() == 0)
        std::this_thread::yield();
    stop = true;
    // The counters are final only after the joins, and destroying a thread that is still joinable
    // would terminate the program.
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(db->GetCacheTableDef(table.c_str(), db->GetAlias(), false)->GetFieldCount(), before + 1);
    EXPECT_EQ(first->GetFieldCount(), before) << "the snapshot held from before the refresh is unchanged";
    Exec("drop table " + table);
}

} // namespace
} // namespace vandrel
