// labels: mariadb
// MySQL tables against the real MariaDB: CREATE TABLE texts executed and described back, indexes, record
// numbers the database gives, catalogue lookups, emptying a table, and names that must never reach SQL.

#include <algorithm>
#include <string>
#include <vector>

#include "tests/lib_vandrel/drivers/mysql/mytestenv.h"

namespace vandrel::test {
namespace {

using MyTablesTest = MyTest;

// Builds the definition in memory only; no table exists until a test executes the text made from
// it. The order of the AddField calls is the column order the tests expect in that text, with the
// two control columns first. Each call gives a fresh object owned by the caller, so one test can
// add fields without changing another's.
std::unique_ptr<tTableDefinition> Cust(const char *name = "CUST") {
    auto definition = std::make_unique<tTableDefinition>(name, "MYT");
    definition->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    definition->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    definition->AddField("NAME", 'C', 30, 0, true, true);
    definition->AddField("VALUE", 'N', 12, 2, true, true);
    return definition;
}

// Feeds one definition to three connections whose settings differ, so any difference between the
// texts comes from the connection. Only the temporary table's text at the end is run on the
// server; the rest are compared as text.
TEST_F(MyTablesTest, CreateTableTextsFollowTheSettings) {
    auto cust = Cust();
    tString sql;
    db_->GetCreateTableSQL(sql, cust.get());
    // A character column's default is as wide as the column: NAME has length 30, so its literal
    // holds exactly 30 blanks, while D_E_L_E_T_ with length 1 gets one.
    const std::string blanks30(30, ' ');
    EXPECT_EQ(
        std::string(sql.c_str()),
        "CREATE TABLE CUST(R_E_C_N_O_ int not null default 0, D_E_L_E_T_ varchar(1) not null default ' ', "
        "NAME varchar(30) not null default '" +
            blanks30 +
            "', VALUE double not null default 0.0, CONSTRAINT CUST_PK PRIMARY KEY (R_E_C_N_O_) )  "
            "ENGINE=InnoDB");
    tString index;
    db_->GetRecnoIndex(index, cust.get());
    EXPECT_STREQ(index.c_str(), "ALTER TABLE CUST ADD PRIMARY KEY (R_E_C_N_O_)");

    auto unified = tMyTestEnv::Connect("MYUNI");
    unified->GetCreateTableSQL(sql, cust.get());
    // When the database numbers the records, auto_increment takes the place of "default 0" on
    // R_E_C_N_O_.
    EXPECT_NE(std::string(sql.c_str()).find("R_E_C_N_O_ int not null auto_increment, "), std::string::npos);
    // The string still holds the ALTER TABLE text from the call on db_, so finding it empty also
    // shows that the call clears its output when there is nothing to add.
    unified->GetRecnoIndex(index, cust.get());
    EXPECT_TRUE(index.IsEmpty());

    auto trim = tMyTestEnv::Connect("MYTRIM");
    // These fields join the shared definition only now, because the exact text checked for db_
    // above must not contain them.
    cust->AddField("NOTE", 'M', 10, 0, true, true);
    cust->AddField("WIDE", 'C', 300, 0, true, true);
    // On this connection NAME, VALUE and WIDE lose both "not null" and their default, and the memo
    // becomes text. R_E_C_N_O_ and D_E_L_E_T_ keep theirs, so the control columns still cannot be
    // null.
    trim->GetCreateTableSQL(sql, cust.get());
    EXPECT_EQ(
        std::string(sql.c_str()),
        "CREATE TABLE CUST(R_E_C_N_O_ int not null default 0, D_E_L_E_T_ varchar(1) not null default ' ', "
        "NAME varchar(30), VALUE double, NOTE text, WIDE varchar(300), CONSTRAINT CUST_PK PRIMARY KEY "
        "(R_E_C_N_O_) )  ENGINE=InnoDB");
    // Back on db_ the same memo is a longblob. The blank default stops at 252 characters although
    // WIDE has 300, and the closing quote in the searched text pins that number: 253 blanks would
    // not match.
    db_->GetCreateTableSQL(sql, cust.get());
    EXPECT_NE(std::string(sql.c_str())
                  .find("NOTE longblob, WIDE varchar(300) not null default '" + std::string(252, ' ') + "'"),
              std::string::npos);

    // For a temporary table db_ writes auto_increment even though it wrote "default 0" for the
    // permanent CUST, and the large record number turns int into bigint.
    tTableDefinition temp("TMPWORK", "MYT");
    temp.SetTemporary(true);
    temp.SetLargeRecno(true);
    temp.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    db_->GetCreateTableSQL(sql, &temp);
    EXPECT_STREQ(sql.c_str(), "CREATE TEMPORARY TABLE TMPWORK(R_E_C_N_O_ bigint not null auto_increment, "
                              "CONSTRAINT TMPWORK_PK PRIMARY KEY (R_E_C_N_O_) )  ENGINE=InnoDB");
    // Here sql still holds the TMPWORK text, so this shows that MariaDB accepts the statement as
    // well as that its wording is right.
    ASSERT_TRUE(Exec(sql.c_str())) << db_->GetLastErrorText();
}

// A round trip: a definition becomes SQL, the server creates the table, and a second definition
// that starts without fields is filled from what the server reports. Whatever the column type
// cannot carry is lost on the way, which is why each case states its own expected result.
TEST_F(MyTablesTest, EveryTypeComesBackAsItWasCreated) {
    tTableDefinition created("ALLTYPES", "MYT");
    created.SetLargeRecno(true);
    // The first four values go into AddField and the last four are expected back. AMOUNT goes in
    // as N 12,2, is stored as double and returns as N 15,6, since a double keeps no declared size.
    // DAY and FLAG return as plain C columns of 8 and 1. For memos the length picks the type: 10
    // gives longblob and 11 gives text, and each is read back as that length.
    const struct {
        const char *name;
        char type;
        int length;
        int decimals;
        const char *column; // as SHOW COLUMNS reports it
        char backType;
        int backLength;
        int backDecimals;
    } cases[] = {
        {"R_E_C_N_O_", 'R', 15, 0, "bigint(20)", 'R', 15, 0},
        {"D_E_L_E_T_", 'C', 1, 0, "varchar(1)", 'C', 1, 0},
        {"NAME", 'C', 40, 0, "varchar(40)", 'C', 40, 0},
        {"AMOUNT", 'N', 12, 2, "double", 'N', 15, 6},
        {"DAY", 'D', 8, 0, "char(8)", 'C', 8, 0},
        {"FLAG", 'L', 1, 0, "char(1)", 'C', 1, 0},
        {"STAMP", 'J', 8, 0, "date", 'J', 8, 0},
        {"BIN", 'M', 10, 0, "longblob", 'M', 10, 0},
        {"TXT", 'M', 11, 0, "text", 'M', 11, 0},
    };
    // Columns are added in the order of the cases, and the comparison below relies on it because
    // it matches field i with case i.
    for (const auto &c : cases)
        created.AddField(c.name, c.type, c.length, c.decimals, true, true);
    tString sql;
    db_->GetCreateTableSQL(sql, &created);
    ASSERT_TRUE(Exec(sql.c_str())) << sql.c_str();

    tTableDefinition back("ALLTYPES", "MYT");
    ASSERT_TRUE(db_->DescribeTable(&back));
    // This must stop the test on a mismatch, since the loop below asks for a field at each case's
    // position and uses the pointer at once.
    ASSERT_EQ(back.GetFieldCount(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const tField *field = back.GetField(static_cast<int32_t>(i));
        EXPECT_EQ(field->Name, cases[i].name);
        EXPECT_EQ(field->Type, cases[i].backType) << cases[i].name;
        EXPECT_EQ(field->Length, cases[i].backLength) << cases[i].name;
        EXPECT_EQ(field->Decimals, cases[i].backDecimals) << cases[i].name;
        EXPECT_EQ(field->DBTypeName, cases[i].column) << cases[i].name;
        // Only the memo and J columns are created without "not null", so those are the ones that
        // come back nullable.
        EXPECT_EQ(field->Nullable, cases[i].type == 'M' || cases[i].type == 'J') << cases[i].name;
    }
    // Both flags are worked out from the server's answer: bigint makes the record number large,
    // and without auto_increment in the text it is not numbered by the database.
    EXPECT_TRUE(back.IsLargeRecno());
    EXPECT_FALSE(back.IsAutoRecno());
    // Position 0 is R_E_C_N_O_, which is described like any field but does not belong to the
    // record image.
    EXPECT_FALSE(back.GetField(0)->Registered);
}

TEST_F(MyTablesTest, ColumnsTheModelHasNoTypeForAreKeptOut) {
    // An auto_increment column other than R_E_C_N_O_ numbers nothing for the model.
    ASSERT_TRUE(
        Exec("create table ODD (R_E_C_N_O_ int primary key, A tinyint, B decimal(10,2), C mediumtext, "
             "D timestamp, E float, F char, G int auto_increment, key (G))"));
    tTableDefinition odd("ODD", "MYT");
    ASSERT_TRUE(db_->DescribeTable(&odd));
    EXPECT_FALSE(odd.IsAutoRecno());
    EXPECT_FALSE(odd.IsLargeRecno());
    // Each column is written as name, type and length, then "+" if it is registered or "-" if not.
    // An unsupported type is not dropped: A, a tinyint, becomes "A:X0-", so the columns after it
    // keep their positions. F, a char without a length, has length 1 and gives "F:C1+".
    std::string kinds;
    for (int32_t i = 0; i < odd.GetFieldCount(); ++i) {
        const tField *f = odd.GetField(i);
        kinds += std::string(f->Name.c_str()) + ":" + f->Type + std::to_string(f->Length) +
                 (f->Registered ? "+" : "-") + " ";
    }
    EXPECT_EQ(kinds, "R_E_C_N_O_:R15- A:X0- B:X0- C:X0- D:X0- E:X0- F:C1+ G:N15+ ");
}

TEST_F(MyTablesTest, IndexesAndTheRecordNumberKey) {
    // The table is made without a primary key on purpose, so that DescribeIndexes has to decide
    // whether one of the indexes below already serves as the record-number key.
    ASSERT_TRUE(
        Exec("create table T (R_E_C_N_O_ int not null, D_E_L_E_T_ varchar(1), A varchar(5), B double)"));
    ASSERT_TRUE(Exec("create index T_A on T (A, R_E_C_N_O_)"));
    ASSERT_TRUE(Exec("create index T_RD on T (R_E_C_N_O_, D_E_L_E_T_)"));
    // Its only column is one that never becomes a key part, so the index stays in the list with no
    // keys and reads "T_D()".
    ASSERT_TRUE(Exec("create index T_D on T (D_E_L_E_T_)"));
    tTableDefinition t("T", "MYT");
    // Fields have to be described before indexes, because an index key is a position in the
    // definition's field list.
    ASSERT_TRUE(db_->DescribeTable(&t));
    ASSERT_TRUE(db_->DescribeIndexes(&t));
    std::string indexes;
    for (int32_t i = 0; i < t.GetIndexCount(); ++i) {
        const tIndexDefinition *index = t.GetIndex(i);
        indexes += std::string(index->Name.c_str()) + "(";
        for (int32_t k = 0; k < index->GetKeyCount(); ++k)
            indexes += std::string(k ? "," : "") + t.GetField(index->GetKey(k))->Name.c_str();
        indexes += ") ";
    }
    // T_RD counts as the record-number index (D_E_L_E_T_ is never a key part): no primary key was added.
    EXPECT_EQ(indexes, "T_A(A,R_E_C_N_O_) T_D() ");
    // The server is asked directly, as the definition alone could not show whether a primary key
    // had been added behind it.
    EXPECT_EQ(Value("select count(*) from information_schema.statistics where table_schema = database() and "
                    "table_name = 'T' and index_name = 'PRIMARY'"),
              "0");
    // Table and index names match whatever their case: "t_a" finds T_A, and "t" below finds T. A
    // missing index makes the call fail even though the table exists.
    EXPECT_TRUE(db_->CanOpen("T", "t_a"));
    EXPECT_FALSE(db_->CanOpen("T", "T_B"));
    EXPECT_TRUE(db_->CanOpen("t"));
    EXPECT_FALSE(db_->CanOpen("NOSUCH"));

    // Without one, a writable connection adds the primary key; one whose database numbers records does not.
    ASSERT_TRUE(Exec("create table U (R_E_C_N_O_ int not null, A varchar(5))"));
    tTableDefinition u("U", "MYT");
    // The connection that must not add a key goes first. Once db_ has added it, U would have a
    // primary key and the statement count below would prove nothing.
    auto unified = tMyTestEnv::Connect("MYUNI");
    ASSERT_TRUE(unified->DescribeTable(&u));
    const size_t before = tMyTestEnv::Statements(*unified).size();
    ASSERT_TRUE(unified->DescribeIndexes(&u));
    // Statement counts are compared only when this variable names a log; the checks against the
    // server run either way.
    if (!EnvOrEmpty("VANDREL_TEST_MYSQL_LOG").empty()) {
        EXPECT_EQ(tMyTestEnv::Statements(*unified).size(), before + 1); // SHOW INDEX only
    }
    ASSERT_TRUE(db_->DescribeIndexes(&u));
    EXPECT_EQ(
        Value("select index_name from information_schema.statistics where table_schema = database() and "
              "table_name = 'U'"),
        "PRIMARY");
}

TEST_F(MyTablesTest, TheDatabaseNumbersRecordsUnderDBUnified) {
    auto unified = tMyTestEnv::Connect("MYUNI");
    auto cust = Cust();
    tString sql;
    unified->GetCreateTableSQL(sql, cust.get());
    ASSERT_TRUE(tMyTestEnv::Exec(*unified, sql.c_str()));
    // The insert names neither R_E_C_N_O_ nor the other columns, so the server numbers the rows 1
    // and 2. The number is asked for after each insert on the same session, because MariaDB keeps
    // the last generated number per session.
    for (int expected = 1; expected <= 2; ++expected) {
        ASSERT_TRUE(tMyTestEnv::Exec(*unified, "insert into CUST (NAME) values ('x')"));
        EXPECT_EQ(unified->GetInsertedRecno(nullptr, cust.get()), expected);
    }
    tTableDefinition back("CUST", "MYT");
    ASSERT_TRUE(unified->DescribeTable(&back));
    EXPECT_TRUE(back.IsAutoRecno());

    // Nothing numbered on this session: 0, reported.
    EXPECT_EQ(db_->GetInsertedRecno(nullptr, cust.get()), 0);
    // A result of 0 comes with an error code, so a caller can tell that no number was given from a
    // valid record number.
    EXPECT_EQ(db_->GetLastErrorCode(), -19);
    EXPECT_EQ(db_->GetRecCount("CUST", false), 2);
    ASSERT_TRUE(Exec("create table EMPTY (R_E_C_N_O_ int)"));
    // An empty table counts 0 and a missing one gives -1, so callers must test for a negative
    // result before using the count.
    EXPECT_EQ(db_->GetRecCount("EMPTY", false), 0);
    EXPECT_EQ(db_->GetRecCount("NOSUCH", false), -1);
}

TEST_F(MyTablesTest, CatalogueLookups) {
    ASSERT_TRUE(Exec("create table SA1010 (R_E_C_N_O_ int primary key, A int)"));
    ASSERT_TRUE(Exec("create table OTHER (R_E_C_N_O_ int primary key, A int)"));
    // Gives an index on OTHER the name that the next statement gives a table, so a single lookup
    // has to report both kinds.
    ASSERT_TRUE(Exec("create index SA1020 on OTHER (A)"));
    ASSERT_TRUE(Exec("create table SA1020 (R_E_C_N_O_ int primary key)"));
    ASSERT_TRUE(Exec("create procedure sp_calc() begin end"));
    ASSERT_TRUE(Exec("create trigger tr_sa1010 before insert on SA1010 for each row set new.A = 1"));
    tString kind;
    EXPECT_TRUE(db_->GetObject("SA1010", kind));
    EXPECT_STREQ(kind.c_str(), "BASE TABLE");
    kind.Clear();
    EXPECT_TRUE(db_->GetObject("SA1020", kind));
    // Both kinds are joined by a comma, and either order passes because the order of the two
    // catalogue rows is not fixed.
    EXPECT_TRUE(kind == "BASE TABLE,index" || kind == "index,BASE TABLE") << kind.c_str();
    // A marker value shows that a failed lookup leaves the caller's string as it was instead of
    // emptying it.
    kind = "untouched";
    EXPECT_FALSE(db_->GetObject("NOSUCH", kind));
    EXPECT_STREQ(kind.c_str(), "untouched");
    EXPECT_TRUE(db_->SPExist("sp_calc"));
    EXPECT_FALSE(db_->SPExist("sp_none"));
    EXPECT_TRUE(db_->isTrigger("TR_SA1010"));
    EXPECT_FALSE(db_->isTrigger("TR_NONE"));
    tString list;
    db_->GetTableListSQL(list);
    EXPECT_STREQ(list.c_str(), "show tables");
    // Value gives the first row, and OTHER sorts ahead of SA1010 and SA1020.
    EXPECT_EQ(Value(list.c_str()), "OTHER");
}

TEST_F(MyTablesTest, ClearTableKeepsAnOpenTransaction) {
    // InnoDB is named because the rollback below needs a transactional engine.
    ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ int primary key) ENGINE=InnoDB"));
    ASSERT_TRUE(Exec("insert into T values (1), (2)"));
    ASSERT_TRUE(db_->StrCmtCtl());
    // Within a transaction the table has to be emptied with DELETE: TRUNCATE commits implicitly in
    // MariaDB, so the rollback could not bring the two rows back.
    ASSERT_TRUE(db_->ClearTable("T", false));
    ASSERT_TRUE(db_->Rollback());
    ASSERT_TRUE(db_->EndCmtCtl());
    EXPECT_EQ(Value("select count(*) from T"), "2");
    // With no transaction open the faster TRUNCATE is used, and the lower-case name reaches the
    // server as T.
    ASSERT_TRUE(db_->ClearTable("t", false));
    EXPECT_EQ(Value("select count(*) from T"), "0");
    const std::vector<std::string> sent = tMyTestEnv::Statements(*db_);
    // Row counts cannot tell a DELETE from a TRUNCATE in the second call, so the log is searched
    // for both statements.
    if (!EnvOrEmpty("VANDREL_TEST_MYSQL_LOG").empty()) {
        EXPECT_NE(std::find(sent.begin(), sent.end(), "DELETE FROM T"), sent.end());
        EXPECT_NE(std::find(sent.begin(), sent.end(), "TRUNCATE TABLE T"), sent.end());
    }
}

TEST_F(MyTablesTest, SessionParameterTableAndDateExpressions) {
    EXPECT_TRUE(db_->CanOpen("QOR_PARAM", "QOR_PARAM1"));
    tString text;
    db_->DateToCharExpr(text, "D");
    EXPECT_STREQ(text.c_str(), "COALESCE( DATE_FORMAT( D , '%Y%m%d' ), '        ' )");
    // The word NULL, an empty text and a value starting with a blank all mean "no date" and must
    // give the literal NULL.
    for (const char *empty : {"NULL", "", " 2024"}) {
        text.Clear();
        db_->CharToDateExpr(text, empty);
        EXPECT_STREQ(text.c_str(), "NULL") << empty;
    }
    // DateToCharExpr appends to its output, which lets the select list be built piece by piece in
    // one string.
    text = "select ";
    db_->DateToCharExpr(text, "cast(null as date)");
    text += ", ";
    tString date;
    db_->CharToDateExpr(date, "'20240131'");
    db_->DateToCharExpr(text, date.c_str());
    std::unique_ptr<tMySQLStmt> stmt(db_->NewStmt());
    ASSERT_TRUE(stmt->ExecDirect(text.c_str(), "test", true, false) && stmt->Fetch()) << text.c_str();
    // A null date comes back as eight blanks, the same width as a real date such as 20240131.
    EXPECT_STREQ(stmt->FieldText(0).c_str(), "        ");
    EXPECT_STREQ(stmt->FieldText(1).c_str(), "20240131");

    tString name("work");
    EXPECT_TRUE(db_->MakeNativeTempName(name));
    EXPECT_STREQ(name.c_str(), "TMPWORK");
    // A leading "#" is dropped before the prefix goes on, so "work" and "#work" both end as
    // TMPWORK.
    name = "#work";
    EXPECT_TRUE(db_->ToNativeTempName(name));
    EXPECT_STREQ(name.c_str(), "TMPWORK");
}

TEST_F(MyTablesTest, NamesThatAreNoPlainNamesNeverReachTheServer) {
    ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ int primary key)"));
    ASSERT_TRUE(Exec("insert into T values (1)"));
    // The mark is taken after the setup statements, so whatever is counted beyond it was sent by a
    // call that should have been refused.
    const size_t before = tMyTestEnv::Statements(*db_).size();
    // The names hold quote, comment and separator characters, a blank, a schema prefix, nothing at
    // all, and 65 characters, one more than the 64 MariaDB allows.
    const std::vector<std::string> names = {
        "T#", "T'", "T`", "T;", "T--", "T X", "DB.T", "", std::string(65, 'T')};
    for (const std::string &text : names) {
        const char *name = text.c_str();
        // The tested call has already run when this is entered, as it is the argument. Clearing
        // the error afterwards keeps one refusal's code from satisfying the check of the next
        // call.
        auto expectRefused = [&](bool refused, const char *what) {
            EXPECT_TRUE(refused) << what << " [" << name << "]";
            EXPECT_EQ(db_->GetLastErrorCode(), -19) << what << " [" << name << "]";
            db_->ClearLastError();
        };
        expectRefused(!db_->CanOpen(name), "CanOpen");
        if (*name)
            expectRefused(!db_->CanOpen("T", name), "CanOpen index");
        tTableDefinition definition(name, "MYT");
        expectRefused(!db_->DescribeTable(&definition), "DescribeTable");
        definition.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        tString sql;
        db_->GetCreateTableSQL(sql, &definition);
        expectRefused(sql.IsEmpty(), "GetCreateTableSQL");
        // Here the table name is good and only the field name is bad; the whole statement must be
        // withheld, not just that column.
        tTableDefinition field("T", "MYT");
        field.AddField(name, 'C', 5, 0, true, true);
        db_->GetCreateTableSQL(sql, &field);
        expectRefused(sql.IsEmpty(), "GetCreateTableSQL field");
        expectRefused(db_->GetRecCount(name, false) == -1, "GetRecCount");
        expectRefused(!db_->ClearTable(name, false), "ClearTable");
        expectRefused(!db_->DropTable(name, "test"), "DropTable");
        tString kind;
        expectRefused(!db_->GetObject(name, kind), "GetObject");
        expectRefused(!db_->SPExist(name), "SPExist");
        expectRefused(db_->SPExec(name, nullptr, nullptr) == -19, "SPExec");
        db_->DropIndex(sql, "T", name);
        expectRefused(sql.IsEmpty(), "DropIndex");
        tActionFieldList actions;
        actions.Add(new tActionField(name, 'C', 5, 0));
        // The flag marks the field as one to add, so its name would otherwise become part of an
        // ALTER TABLE statement.
        actions[0]->Flags = tActionField::ADDED;
        tTableDefinition t("T", "MYT");
        expectRefused(!db_->AlterTable(&t, actions), "AlterTable");
    }
    // This comparison comes before the select below, which sends a statement of its own. The row
    // count then shows, even without a log, that T was neither dropped nor emptied.
    if (!EnvOrEmpty("VANDREL_TEST_MYSQL_LOG").empty()) {
        EXPECT_EQ(tMyTestEnv::Statements(*db_).size(), before);
    }
    EXPECT_EQ(Value("select count(*) from T"), "1");
}

} // namespace
} // namespace vandrel::test
