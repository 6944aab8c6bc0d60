// labels: pg
#include <string>

#include "tests/lib_vandrel/drivers/postgres/pgtestenv.h"

namespace vandrel::test {
namespace {

using PgCatalogTest = PgTest;

// The objects are created with unquoted names, which PostgreSQL folds to lower case, and then
// looked up mostly in upper case. A lookup that compared names as given would miss them in the
// catalogue.
TEST_F(PgCatalogTest, ExistenceTestsAndObjectKinds) {
    std::string t = Name("c1");
    ASSERT_TRUE(Exec("create table " + t + " (a int)"));
    ASSERT_TRUE(Exec("create index " + t + "_i on " + t + " (a)"));
    ASSERT_TRUE(Exec("create view " + t + "_v as select a from " + t));
    ASSERT_TRUE(Exec("create sequence " + t + "_s"));
    // The function shares the table's name on purpose: PostgreSQL keeps functions and relations in
    // separate catalogues, so both can exist, and GetObject below has two kinds to report for one
    // name.
    ASSERT_TRUE(Exec("create function " + t + "() returns int as 'select 1' language sql"));
    std::string upper = t;
    // The cast to unsigned char matters because std::toupper is undefined for negative values
    // other than EOF, which a plain char may hold.
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    EXPECT_TRUE(db_->CanOpen(upper.c_str()));
    // The second argument narrows the test to an index of the table: "_I" was created above, "_X"
    // was not, so the table alone is not enough.
    EXPECT_TRUE(db_->CanOpen(upper.c_str(), (upper + "_I").c_str()));
    EXPECT_FALSE(db_->CanOpen(upper.c_str(), (upper + "_X").c_str()));
    EXPECT_FALSE(db_->CanOpen((t + "_v").c_str()));
    EXPECT_TRUE(db_->isView((upper + "_V").c_str()));
    EXPECT_FALSE(db_->isView(upper.c_str()));
    // A view of a later schema of the search path is found like the other objects there.
    const std::string other = tPgTestEnv::Get().Schema() + "_x";
    ASSERT_TRUE(Exec("create schema " + other));
    ASSERT_TRUE(Exec("create view " + other + "." + t + "_w as select 1 as a"));
    ASSERT_TRUE(Exec("set search_path to " + tPgTestEnv::Get().Schema() + ", " + other));
    EXPECT_TRUE(db_->isView((upper + "_W").c_str()));
    // With the path back to one schema the view still exists but must no longer be found, so
    // isView has to follow the search path rather than look in every schema.
    ASSERT_TRUE(Exec("set search_path to " + tPgTestEnv::Get().Schema()));
    EXPECT_FALSE(db_->isView((upper + "_W").c_str()));
    EXPECT_TRUE(Exec("drop schema " + other + " cascade"));
    EXPECT_TRUE(db_->isSequence((t + "_s").c_str()));
    // Unlike the table, view and function tests, the sequence test takes the name as given: the
    // lower-case name is found, the upper-case one is not.
    EXPECT_FALSE(db_->isSequence((upper + "_S").c_str()));
    EXPECT_TRUE(db_->SPExist(upper.c_str()));
    EXPECT_FALSE(db_->SPExist((upper + "_nope").c_str()));
    tString kinds;
    EXPECT_TRUE(db_->GetObject(upper.c_str(), kinds));
    // Both orders are accepted, as the test relies on no order between the two kinds.
    EXPECT_TRUE(kinds == "TABLE,FUNCTION" || kinds == "FUNCTION,TABLE") << kinds.c_str();
    kinds.Clear();
    EXPECT_FALSE(db_->GetObject("no_such_object_x", kinds));

    tString list;
    db_->GetTableListSQL(list);
    EXPECT_NE(Value(list.c_str()), "<failed>");
    // The text is set beforehand to show that the call reports success and leaves its argument
    // untouched.
    tString locks("x");
    EXPECT_TRUE(db_->GetObjectLockInfo(t.c_str(), locks));
    EXPECT_STREQ(locks.c_str(), "x");
    // The view goes first, since PostgreSQL refuses to drop a table that a view depends on unless
    // told to cascade. The index goes with its table.
    EXPECT_TRUE(Exec("drop view " + t + "_v"));
    EXPECT_TRUE(Exec("drop table " + t));
    EXPECT_TRUE(Exec("drop sequence " + t + "_s"));
    EXPECT_TRUE(Exec("drop function " + t + "()"));
}

TEST_F(PgCatalogTest, NamesWithSQLInThemAreRefusedBeforeAnySQL) {
    // Each entry breaks the name rule differently: a second statement, a quote with a comment, a
    // blank, a quoted identifier, a leading digit, and no name at all.
    const char *bad[] = {"T1; DROP TABLE X", "T1'--", "T1 T2", "\"T1\"", "1T", ""};
    for (const char *name : bad) {
        EXPECT_EQ(db_->GetRecCount(name, false), -1) << name;
        EXPECT_FALSE(db_->ClearTable(name, false)) << name;
        // The temporary definition lives until the end of the full expression, so the raw pointer
        // stays valid throughout the call.
        EXPECT_FALSE(db_->DescribeTable(std::make_unique<tTableDefinition>(name, "PGT").get())) << name;
        tString sql;
        // The refusal shows only in the output text here, which must stay empty.
        db_->GetRecnoIndex(name, sql, false);
        EXPECT_TRUE(sql.IsEmpty()) << name;
    }
    tTableDefinition def(Name("c2").c_str(), "PGT");
    // The table name is valid here, so the refusal can only come from the field name; it gives no
    // SQL and error -19.
    def.AddField("A) ; DROP TABLE X; --", 'C', 1, 0, true, true);
    tString sql;
    db_->GetCreateTableSQL(sql, &def);
    EXPECT_TRUE(sql.IsEmpty());
    EXPECT_EQ(db_->GetLastErrorCode(), -19);
    // Values are bound or quoted: a quote in a name cannot widen a catalogue test.
    EXPECT_FALSE(db_->CanOpen("x' or '1'='1"));
    EXPECT_FALSE(db_->isView("x' or '1'='1"));
}

TEST_F(PgCatalogTest, SessionParametersAndTheirCleanUp) {
    if (!db_->CanOpen("QOR_PARAM")) {
        ASSERT_TRUE(db_->CreateQORParam());
    }
    EXPECT_TRUE(db_->CheckQORParam());
    tString mine;
    db_->GetDBSessionId(mine);
    ASSERT_TRUE(db_->SetParam("P1", "it's"));
    // Setting P1 again replaces its value: the name lists further down show P1 once. The quotes
    // and the backslash must come back unchanged.
    ASSERT_TRUE(db_->SetParam("P1", "a\\b 'x'"));
    EXPECT_EQ(Value("select param_value from qor_param where param_name = 'P1' and param_session = " +
                    std::string(mine.c_str())),
              "a\\b 'x'");

    auto idle = tPgTestEnv::Connect("PGT");
    auto ended = tPgTestEnv::Connect("PGT");
    ASSERT_TRUE(idle && ended);
    ASSERT_TRUE(idle->SetParam("P2", "idle"));
    ASSERT_TRUE(ended->SetParam("P3", "ended"));
    tString endedId;
    ended->GetDBSessionId(endedId);
    // Session 0 stands for no connection of this test, yet its row must outlive the clean-up.
    ASSERT_TRUE(Exec("insert into qor_param values ('P4', 0, 'zero')"));
    // A session that ends without its destructor leaves its rows behind.
    ASSERT_EQ(db_->KillInDatabase(endedId.c_str()), 0);

    // Of four rows only P3 goes, as its backend has ended. P1 and P2 belong to live sessions, and
    // P4 to session 0.
    EXPECT_EQ(db_->CleanQorParam(), 1);
    EXPECT_EQ(Value("select string_agg(trim(param_name), ',' order by param_name) from qor_param"),
              "P1,P2,P4");
    idle.reset(); // the destructor removes the session's own rows
    EXPECT_EQ(Value("select string_agg(trim(param_name), ',' order by param_name) from qor_param"), "P1,P4");
    EXPECT_TRUE(Exec("delete from qor_param"));
}

TEST_F(PgCatalogTest, TypeMappingAndExpressions) {
    // Some pairs differ in one input only: 'M' turns from bytea to text between lengths 10 and 11,
    // and 'R' of length 15 is bigint or int4 by the large flag alone. An unknown type gives empty
    // texts.
    struct {
        char type;
        int length;
        bool large;
        const char *text;
        const char *native;
    } cases[] = {
        {'C', 6, false, "char(6)", "char"},        {'N', 12, false, "float8", "float8"},
        {'D', 8, false, "CHAR(8)", "char"},        {'L', 1, false, "CHAR(1)", "char"},
        {'J', 8, false, "timestamp", "timestamp"}, {'M', 10, false, "bytea", "bytea"},
        {'M', 11, false, "text", "text"},          {'R', 15, true, "bigint", "bigint"},
        {'R', 15, false, "int4", "int4"},          {'?', 1, false, "", ""},
    };
    for (const auto &c : cases) {
        tString out, native;
        db_->GetFieldType(out, c.type, c.length, 0, native, c.large);
        EXPECT_STREQ(out.c_str(), c.text) << c.type;
        EXPECT_STREQ(native.c_str(), c.native) << c.type;
    }
    tString expr;
    db_->DateToCharExpr(expr, "cast(null as date)");
    EXPECT_EQ(Value(("select " + std::string(expr.c_str())).c_str()), "");
    // CharToDateExpr appends to its output, so the earlier expression must be cleared first. The
    // three calls then add "20220317", "NULL" for a blank and "NULL" for an empty text.
    expr.Clear();
    db_->CharToDateExpr(expr, "20220317");
    db_->CharToDateExpr(expr, " ");
    db_->CharToDateExpr(expr, "");
    EXPECT_STREQ(expr.c_str(), "20220317NULLNULL");
    tString name("#abc");
    db_->ToNativeTempName(name);
    EXPECT_STREQ(name.c_str(), "TMPABC");
    name = "abc";
    // Both calls arrive at the same name: "#abc" loses its "#", "abc" has none, and each is
    // upper-cased behind "TMP".
    db_->MakeNativeTempName(name);
    EXPECT_STREQ(name.c_str(), "TMPABC");
}

TEST_F(PgCatalogTest, CheckUpReportsAndPreparesTheDatabase) {
    tString report;
    bool ok = db_->InitialCheckUp(report);
    EXPECT_TRUE(ok) << report.c_str() << db_->GetLastErrorText();
    for (const char *line : {"Database.............: POSTGRES\n", "Environment..........: PGT\n",
                             "Memo Field ..........: BYTEA\n", "Server Version.......: 15",
                             "Server Encoding......: UTF8\n", "Lock timeout ........: 0\n"})
        EXPECT_NE(report.Find(line), -1) << line << report.c_str();
    EXPECT_EQ(report.Find("Config File"), -1);
    // PostgreSQL itself has two-argument round only for numeric, so this call on a float8 needs
    // the overload that the check-up puts in place.
    EXPECT_EQ(Value("select round(cast(2.345 as float8), 2)"), "2.35");
    EXPECT_FALSE(db_->CanOpen("qortemp"));
    for (const char *table :
         {"QOR_FIELD", "QOR_PARAM", "QOR_IDXSTATS", "QOR_VIRTUALIDX", "QOR_SP", "QOR_VIEW"})
        EXPECT_TRUE(db_->CanOpen(table)) << table;
    // Counting pg_class covers indexes and sequences as well as tables, so a second check-up that
    // created any of them again would change the number.
    const std::string objects =
        "select count(*) from pg_class where relnamespace = current_schema()::regnamespace";
    std::string before = Value(objects);
    report.Clear();
    EXPECT_TRUE(db_->InitialCheckUp(report));
    EXPECT_EQ(Value(objects), before);
    EXPECT_TRUE(db_->CheckGrants());
    EXPECT_FALSE(db_->CheckCodePage());

    auto ro = tPgTestEnv::Connect("PGRO");
    ASSERT_TRUE(ro);
    // The overload is dropped before the read-only session's check-up, so the count of 0 at the
    // end shows that this check-up did not create it again.
    ASSERT_TRUE(Exec("drop function round(float8, integer)"));
    report.Clear();
    ro->InitialCheckUp(report);
    EXPECT_NE(report.Find("Environment..........: PGRO\n"), -1);
    EXPECT_EQ(Value("select count(*) from pg_proc where proname = 'round' and pronamespace = "
                    "current_schema()::regnamespace"),
              "0");
}

} // namespace
} // namespace vandrel::test
