// labels: mariadb
// The MySQL connection against the real MariaDB: connect sequence and session settings, description, error
// classes, memo writes, bulk inserts, session parameters, literals in both backslash modes.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/drivers/mysql/mysqlsql.h"
#include "tests/lib_vandrel/drivers/mysql/mytestenv.h"
#include "tests/support/bulkrows.h"

namespace vandrel::test {
namespace {

using MyConnectionTest = MyTest;

// Writes two upper-case digits per byte, high half first, which is the form MySQL's hex() returns.
// Byte 0xE9 gives 14 and 9, so "E9". The loop variable is unsigned because a signed char from 0x80
// up would give a negative index into digits.
std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Both ends are included, so Range(0, 255) holds 256 bytes, the NUL among them. The counter is an
// int: an unsigned char could never pass 255 and the loop would not end.
std::string Range(int first, int last) {
    std::string s;
    for (int c = first; c <= last; ++c)
        s += static_cast<char>(c);
    return s;
}

TEST(MySQLNames, OnlyPlainNamesOfUpToSixtyFourBytes) {
    // The 64 and 65 byte names stand on either side of the length limit. The refused ones hold a
    // character that would end or split a bare name, a leading digit, a byte beyond ASCII, or
    // nothing at all.
    const struct {
        std::string name;
        bool ok;
    } cases[] = {{"SA1010", true},
                 {"_T$1", true},
                 {std::string(64, 'A'), true},
                 {std::string(65, 'A'), false},
                 {"T#", false},
                 {"T'", false},
                 {"T`", false},
                 {"T;", false},
                 {"T--", false},
                 {"T X", false},
                 {"DB.T", false},
                 {"1T", false},
                 {"", false},
                 {"T\xe9", false}};
    for (const auto &c : cases)
        EXPECT_EQ(MyIsIdentifier(c.name.c_str()), c.ok) << c.name;
    EXPECT_FALSE(MyIsIdentifier(nullptr));
}

// A column's name in the restructuring's statements: the gateway's own names bare, as every other statement
// writes them; a reserved word, a name in another case than upper and one with any other character quoted.
TEST(MySQLNames, AColumnNameIsQuotedWhereMySQLWouldNotTakeItBare) {
    // KEYS2 stays bare although it begins with a reserved word, so the whole name is compared. A
    // backtick inside a name is doubled, which turns my`col into `my``col`, and an empty name
    // gives just the two quotes.
    const struct {
        const char *name, *written;
    } cases[] = {{"A1_COD", "A1_COD"},
                 {"R_E_C_N_O_", "R_E_C_N_O_"},
                 {"OLD", "OLD"},
                 {"KEYS2", "KEYS2"},
                 {"KEY", "`KEY`"},
                 {"key", "`key`"},
                 {"ORDER", "`ORDER`"},
                 {"Desc", "`Desc`"},
                 {"RANGE", "`RANGE`"},
                 {"GROUP", "`GROUP`"},
                 {"MixName", "`MixName`"},
                 {"ODD COL", "`ODD COL`"},
                 {"my`col", "`my``col`"},
                 {"1ST", "`1ST`"},
                 {"", "``"}};
    for (const auto &c : cases)
        EXPECT_STREQ(MyColumnName(c.name).c_str(), c.written) << c.name;
    // Given in lower case on purpose: the lookup ignores case.
    EXPECT_TRUE(MyIsReservedWord("current_timestamp"));
    // Taken as a column's name, not as a SELECT list's first word.
    EXPECT_TRUE(MyIsReservedWord("SQL_CACHE"));
    // DATE is a keyword that MySQL accepts as a bare column name, so it does not count as
    // reserved.
    EXPECT_FALSE(MyIsReservedWord("DATE"));
    // Neither the beginning of a reserved word nor a reserved word with more text behind it may
    // match.
    EXPECT_FALSE(MyIsReservedWord("KE"));
    EXPECT_FALSE(MyIsReservedWord("KEY Y"));
    EXPECT_FALSE(MyIsReservedWord(nullptr));
}

// A new field is refused only for a word the connected server refuses; every reserved word of either server
// is quoted all the same.
TEST(MySQLNames, ANameIsRefusedOnlyWhereTheServerRefusesIt) {
    // The two flags are the expected answers for each server. RANK and RETURNING pull in opposite
    // directions, so one shared list could not satisfy both columns.
    const struct {
        const char *name;
        bool mariaDB, mySQL;
    } cases[] = {{"KEY", true, true},
                 {"order", true, true},
                 {"SQL_BIG_RESULT", true, true},
                 {"OPTION", false, true},
                 {"row", false, true},
                 {"RANK", false, true},
                 {"RETURNING", true, false},
                 {"OFFSET", true, false},
                 {"SQL_CACHE", false, false},
                 {"SQL_NO_CACHE", false, false},
                 {"DATE", false, false},
                 {"KEY Y", false, false},
                 {"", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MyRefusesColumnName(c.name, tMyServer::MariaDB), c.mariaDB);
        EXPECT_EQ(MyRefusesColumnName(c.name, tMyServer::MySQL), c.mySQL);
        // When the server is not known, a word is refused if either server refuses it: RANK is
        // false on MariaDB and true on MySQL, so it is refused here.
        EXPECT_EQ(MyRefusesColumnName(c.name, tMyServer::Unknown), c.mariaDB || c.mySQL);
        // The rule runs one way: a refused word must be a reserved one, but SQL_CACHE is reserved
        // and still refused by neither server.
        if (c.mariaDB || c.mySQL) {
            EXPECT_TRUE(MyIsReservedWord(c.name));
        }
    }
    EXPECT_FALSE(MyRefusesColumnName(nullptr, tMyServer::Unknown));
    // This goes over the driver's complete list, not just the samples above, so a word added there
    // without being known as reserved fails here.
    const std::vector<std::string> either = MyRefusedColumnNames(tMyServer::Unknown);
    for (const std::string &word : either)
        EXPECT_TRUE(MyIsReservedWord(word.c_str())) << word;
}

// The automatic update EXTRA shows, as MariaDB gives it (checked here) and as MySQL 8 and 5.7 give it (as
// their manuals show it; no such server runs here), written back with the column's fractional digits.
TEST(MySQLDefaults, AnAutomaticUpdateIsWrittenBackWithItsDigits) {
    // The clause is found wherever it stands in the text, whatever its case, and written in upper
    // case. DEFAULT_GENERATED before it and INVISIBLE after it are dropped, and (3) or (6) is
    // kept. Another function, or something other than digits in the parentheses, gives an empty
    // clause.
    const struct {
        const char *extra, *clause;
    } cases[] = {{"on update current_timestamp()", " ON UPDATE CURRENT_TIMESTAMP"},
                 {"on update current_timestamp(3)", " ON UPDATE CURRENT_TIMESTAMP(3)"},
                 {"DEFAULT_GENERATED on update CURRENT_TIMESTAMP", " ON UPDATE CURRENT_TIMESTAMP"},
                 {"DEFAULT_GENERATED on update CURRENT_TIMESTAMP(6)", " ON UPDATE CURRENT_TIMESTAMP(6)"},
                 {"on update CURRENT_TIMESTAMP INVISIBLE", " ON UPDATE CURRENT_TIMESTAMP"},
                 {"", ""},
                 {"auto_increment", ""},
                 {"DEFAULT_GENERATED", ""},
                 {"on update now()", ""},
                 {"on update current_timestamp(x)", ""}};
    for (const auto &c : cases)
        EXPECT_STREQ(MyOnUpdateClause(c.extra).c_str(), c.clause) << c.extra;
}

// A full-text index's parser shows only in SHOW CREATE TABLE, on the index's own line and before its comment.
TEST(MySQLFullText, AParserIsReadFromTheTablesText) {
    // The text sets several traps: a parser inside a version comment, an index name with a doubled
    // backtick, a comment that merely contains the words WITH PARSER, and a last index with no
    // comma after it.
    const char *text = "CREATE TABLE `T` (\n"
                       "  `A` varchar(10) DEFAULT NULL,\n"
                       "  FULLTEXT KEY `T_P` (`A`) /*!50100 WITH PARSER `simple_parser` */ ,\n"
                       "  FULLTEXT KEY `T``Q` (`A`) COMMENT 'not WITH PARSER',\n"
                       "  FULLTEXT KEY `T_LAST` (`A`) WITH PARSER `ngram`\n"
                       ") ENGINE=InnoDB";
    EXPECT_TRUE(MyFullTextHasParser(text, "T_P"));
    // The name is passed unquoted and has to match `T``Q` in the text. The words in that index's
    // comment must not count as a parser.
    EXPECT_FALSE(MyFullTextHasParser(text, "T`Q"));
    EXPECT_TRUE(MyFullTextHasParser(text, "T_LAST"));
    // T is the table's name and the beginning of the index names, but no index is called that.
    EXPECT_FALSE(MyFullTextHasParser(text, "T"));
    EXPECT_FALSE(MyFullTextHasParser(nullptr, "T_P"));
}

TEST(MySQLLiterals, QuotesAlwaysAndBackslashesUnlessTheModeSaysOtherwise) {
    // The second field is the literal expected where a backslash is an escape character, the third
    // where it is an ordinary one.
    const struct {
        const char *value;
        const char *escaped;
        const char *plain;
    } cases[] = {{"O'Brien", "'O''Brien'", "'O''Brien'"},
                 {"a\\b", "'a\\\\b'", "'a\\b'"},
                 {"x\\' OR 1=1 #", "'x\\\\'' OR 1=1 #'", "'x\\'' OR 1=1 #'"},
                 {"", "''", "''"}};
    for (const auto &c : cases) {
        tString escaped, plain;
        // The last argument tells whether the session treats a backslash as an escape. Left single
        // with escapes on, the backslash in the third value would swallow the first of the two
        // quotes, and the second would end the literal early.
        MyAppendLiteral(escaped, c.value, true);
        MyAppendLiteral(plain, c.value, false);
        EXPECT_STREQ(escaped.c_str(), c.escaped) << c.value;
        EXPECT_STREQ(plain.c_str(), c.plain) << c.value;
    }
    // A column's default written back: MySQL gives a text bare, so only a number's type keeps it bare.
    const struct {
        // The same kind of value is read differently per server. MySQL's 0001 for a char is a bare
        // text and gets quotes, while MariaDB's '0001' is already SQL and stays as it is. An
        // expression gets its own parentheses even if it has some, so (2 + 3) becomes ((2 + 3)).
        // The type's name is matched in any case, as DECIMAL shows.
        const char *value;
        bool mariaDB;
        const char *extra, *dataType, *sql;
    } defaults[] = {{"0001", false, "", "char", "'0001'"},
                    {"-", false, "", "varchar", "'-'"},
                    {"NULL", false, "", "char", "'NULL'"},
                    {"it's", false, "", "varchar", "'it''s'"},
                    {"-5", false, "", "int", "-5"},
                    {"2.50", false, "", "DECIMAL", "2.50"},
                    {"(2 + 3)", false, "DEFAULT_GENERATED", "int", "((2 + 3))"},
                    {"curdate()", false, "DEFAULT_GENERATED", "date", "(curdate())"},
                    {"'0001'", true, "", "char", "'0001'"},
                    {"NULL", true, "", "char", "NULL"},
                    {"-5", true, "", "int", "-5"},
                    {"current_timestamp()", true, "", "datetime", "(current_timestamp())"}};
    for (const auto &d : defaults)
        EXPECT_STREQ(MyDefaultClauseText(d.value, d.mariaDB, d.extra, d.dataType, false).c_str(), d.sql)
            << d.value << (d.mariaDB ? " on MariaDB" : " on MySQL");
    tString quoted;
    // A backtick in a name is doubled, as a quote is in a literal.
    MyAppendQuotedName(quoted, "my`db");
    EXPECT_STREQ(quoted.c_str(), "`my``db`");
    tString number;
    // The numbers are appended to what the string already holds. 0.1 must not show its binary
    // remainder, and the last number needs 17 significant digits, which gives
    // 1.2345678901234568e+17.
    MyAppendNumber(number, 12.75);
    number += " ";
    MyAppendNumber(number, 0.1);
    number += " ";
    MyAppendNumber(number, 123456789012345678.0);
    EXPECT_STREQ(number.c_str(), "12.75 0.1 1.2345678901234568e+17");
}

// What the driver writes after DEFAULT for a column made again, from information_schema.columns as each
// server answers it: MySQL 8 gives an expression's text without the parentheses it was written in and marks
// it DEFAULT_GENERATED in EXTRA (before 8.0.13 it marks none, and a date-time's CURRENT_TIMESTAMP is the
// only expression), a text bare; MariaDB gives SQL, an expression bare. An expression goes back as one, in
// parentheses or as the date-time's CURRENT_TIMESTAMP, never as a quoted text; and the restructuring's
// decision keeps it as it stands (a default holding a backslash or a prefixed literal it cannot read whole
// takes the gateway's empty value, with a warning).
TEST(MySQLDefaults, AnExpressionGoesBackAsAnExpressionAndATextAsALiteral) {
    // The field server labels the row and also selects the MariaDB reading below. The field
    // written is the expected text after DEFAULT, and kept tells whether the restructuring's
    // decision returns that text or an empty one.
    const struct {
        const char *server, *value, *extra, *dataType, *written;
        bool kept;
    } rows[] = {
        {"MySQL 8", "curdate()", "DEFAULT_GENERATED", "date", "(curdate())", true},
        {"MySQL 8", "(now() + interval 1 day)", "DEFAULT_GENERATED", "datetime", "((now() + interval 1 day))",
         true},
        {"MySQL 8", "CURRENT_TIMESTAMP", "DEFAULT_GENERATED", "timestamp", "(CURRENT_TIMESTAMP)", true},
        {"MySQL 8", "CURRENT_TIMESTAMP(3)", "DEFAULT_GENERATED on update CURRENT_TIMESTAMP(3)", "datetime",
         "(CURRENT_TIMESTAMP(3))", true},
        {"MySQL 8", "concat(_utf8mb4\\'a\\',_utf8mb4\\'b\\')", "DEFAULT_GENERATED", "varchar",
         "(concat(_utf8mb4\\'a\\',_utf8mb4\\'b\\'))", false},
        {"MySQL 5.7", "CURRENT_TIMESTAMP", "", "timestamp", "CURRENT_TIMESTAMP", true},
        {"MySQL 5.7", "CURRENT_TIMESTAMP(6)", "on update CURRENT_TIMESTAMP(6)", "datetime",
         "CURRENT_TIMESTAMP(6)", true},
        // The same words as a text's value, and a text that only looks like a call.
        {"MySQL 8", "CURRENT_TIMESTAMP", "", "varchar", "'CURRENT_TIMESTAMP'", true},
        {"MySQL 8", "curdate()", "", "char", "'curdate()'", true},
        {"MySQL 8", "2024-01-01", "", "date", "'2024-01-01'", true},
        {"MySQL 8", "b'101'", "", "bit", "b'101'", false},
        {"MariaDB", "curdate()", "", "date", "(curdate())", true},
        {"MariaDB", "current_timestamp() + interval 1 day", "", "datetime",
         "(current_timestamp() + interval 1 day)", true},
        {"MariaDB", "current_timestamp()", "on update current_timestamp()", "timestamp",
         "(current_timestamp())", true},
        {"MariaDB", "'curdate()'", "", "varchar", "'curdate()'", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.server) + ": " + r.value);
        // Both MySQL labels give false here, so 5.7 and 8 are told apart by EXTRA and the data
        // type alone. CURRENT_TIMESTAMP with an empty EXTRA stays bare for a timestamp but becomes
        // a quoted text for a varchar.
        const tString written =
            MyDefaultClauseText(r.value, std::string(r.server) == "MariaDB", r.extra, r.dataType, false);
        EXPECT_STREQ(written.c_str(), r.written);
        // The text just written is fed straight into the decision, so the two steps are checked
        // together. For b'101' the clause is written correctly, but the decision answers with an
        // empty string.
        EXPECT_STREQ(KeptDefault(written, 'C', 20, 'C', 20, true).c_str(), r.kept ? r.written : "");
    }
}

// Every word of the server's own keyword list that it refuses as a bare column name is one the driver
// quotes.
TEST_F(MyConnectionTest, EveryWordTheServerRefusesAsAColumnNameIsQuoted) {
    std::vector<std::string> words;
    {
        // The block ends this statement before the words are tried on statements of their own.
        std::unique_ptr<tMySQLStmt> stmt(db_->NewStmt());
        if (!stmt->ExecDirect("select word from information_schema.keywords", "test", false, false))
            GTEST_SKIP() << "the server gives no keyword list";
        while (stmt->Fetch())
            words.emplace_back(stmt->FieldText(0).c_str());
    }
    // A list that came back empty or cut short would let the loop below pass without testing much.
    ASSERT_GT(words.size(), 200u);
    int refused = 0;
    for (const std::string &word : words) {
        // The list also holds entries that are not plain names; those cannot be put into the
        // CREATE statement below as a bare column name.
        if (!MyIsIdentifier(word.c_str()))
            continue;
        std::unique_ptr<tMySQLStmt> stmt(db_->NewStmt());
        // The word is written bare on purpose, so that the server itself decides whether it takes
        // it as a column's name.
        const std::string sql = "create temporary table KW_T (" + word + " int)";
        if (stmt->ExecDirect(sql.c_str(), "test", false, false)) {
            // KW_T has to go before the next word: if it were left, the next CREATE would fail
            // because the table exists and the word would be counted as refused.
            ASSERT_TRUE(Exec("drop temporary table KW_T"));
            continue;
        }
        // From here the server has refused the word, so the driver must know it as reserved,
        // refuse it for a new field on MariaDB, and quote it.
        ++refused;
        EXPECT_TRUE(MyIsReservedWord(word.c_str())) << word;
        EXPECT_TRUE(MyRefusesColumnName(word.c_str(), tMyServer::MariaDB)) << word;
        EXPECT_EQ(MyColumnName(word.c_str()).c_str()[0], '`') << word;
    }
    // Guards against a run in which nearly every word was accepted and the checks above hardly
    // ran.
    EXPECT_GT(refused, 200);

    // And the converse: every word a new field is refused for on MariaDB is one it refuses.
    EXPECT_EQ(db_->ServerKind(), tMyServer::MariaDB);
    const std::vector<std::string> listed = MyRefusedColumnNames(tMyServer::MariaDB);
    EXPECT_GT(listed.size(), 200u);
    for (const std::string &word : listed) {
        std::unique_ptr<tMySQLStmt> stmt(db_->NewStmt());
        const std::string sql = "create temporary table KW_T (" + word + " int)";
        // Success is the failure here. The loop goes on to report every such word, and drops the
        // table so that the next CREATE is judged by its word and not by a leftover table.
        if (stmt->ExecDirect(sql.c_str(), "test", false, false)) {
            ADD_FAILURE() << word << " is taken as a column's name";
            ASSERT_TRUE(Exec("drop temporary table KW_T"));
        }
    }
}

TEST_F(MyConnectionTest, ConnectSetsTheSessionUp) {
    EXPECT_EQ(Value("select @@tx_isolation"), "READ-COMMITTED"); // level 0 is taken as 2
    EXPECT_EQ(Value("select @@innodb_lock_wait_timeout"), "50"); // no LockTimeout: the server's own
    EXPECT_EQ(Value("select @@character_set_client"), "latin1");
    EXPECT_EQ(Value("select @@character_set_results"), "latin1");
    tString id;
    db_->GetDBSessionId(id);
    // The session id must be the server's own connection_id().
    EXPECT_EQ(Value("select connection_id()"), id.c_str());
    EXPECT_FALSE(db_->HasMSCharIndex()); // the test user may not read mysql.func: quietly off
    EXPECT_TRUE(db_->IsMemoAsBlob());
    EXPECT_TRUE(db_->HasBackslashEscapes());
    EXPECT_EQ(db_->GetMaxPacket(), std::atoll(Value("select @@max_allowed_packet").c_str()));
    EXPECT_STREQ(db_->GetStringTypeName(), "varchar");
    EXPECT_EQ(db_->GetUnifiedMode(), 1);

    // This environment has a lock timeout of its own, so the connect sequence includes the
    // statement that sets it, which the first connection had no need of.
    auto other = tMyTestEnv::Connect("MYLT");
    ASSERT_TRUE(other);
    EXPECT_EQ(tMyTestEnv::Value(*other, "select @@tx_isolation"), "READ-COMMITTED");
    EXPECT_EQ(tMyTestEnv::Value(*other, "select @@innodb_lock_wait_timeout"), "5");
    EXPECT_STREQ(other->GetStringTypeName(), "nvarchar"); // " NVarChar " trimmed and lower-cased
    EXPECT_EQ(tMyTestEnv::Connect("MYUNI")->GetUnifiedMode(), 2);
    auto readOnly = tMyTestEnv::Connect("MYRO");
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(tMyTestEnv::Value(*readOnly, "select @@tx_read_only"), "1");
    // Setting the session read only must not leave an error behind on the connection.
    EXPECT_EQ(readOnly->GetLastErrorCode(), 0) << readOnly->GetLastErrorText();

    // The connect sequence as the server logged it for that connection, in order.
    const std::vector<std::string> sent = tMyTestEnv::Statements(*other);
    // Without a server log there is nothing to compare with, but the checks above have already
    // run, so the test ends normally instead of being skipped.
    if (EnvOrEmpty("VANDREL_TEST_MYSQL_LOG").empty())
        return;
    const std::vector<std::string> expected = {
        "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED",
        "select connection_id()",
        "select @@session.sql_mode, @@max_allowed_packet, @@innodb_rollback_on_timeout",
        "set innodb_lock_wait_timeout=5",
    };
    // Finds the expected statements as a subsequence: next moves on a match only, so other
    // statements may stand between them but the order must hold. If the sql_mode query were
    // missing, next would stop at 2 and the message would name that query.
    size_t next = 0;
    for (const std::string &text : sent)
        if (next < expected.size() && text == expected[next])
            ++next;
    // The condition keeps the message from reading past the end of expected when everything was
    // found.
    EXPECT_EQ(next, expected.size()) << "missing: " << (next < expected.size() ? expected[next] : "");
}

TEST_F(MyConnectionTest, AnUpdateThatWritesEqualValuesCountsItsRow) {
    ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ int primary key, NAME varchar(10))"));
    ASSERT_TRUE(Exec("insert into T values (1, 'same')"));
    std::unique_ptr<tMySQLStmt> stmt(db_->NewStmt());
    ASSERT_TRUE(stmt->ExecDirect("update T set NAME = 'same' where R_E_C_N_O_ = 1", "test", true, false));
    // MySQL by default counts the rows an update changed, which would be 0 here. The connection
    // has to ask for the rows it found, or a caller would take an existing record for a missing
    // one.
    EXPECT_EQ(stmt->GetRowCount(), 1);
}

TEST_F(MyConnectionTest, KeysReachTheConnectorThroughADataSourceToo) {
    // Mode 0 names the data source by the alias; the driver's keys still go with it.
    tConnString server(EnvOrEmpty("VANDREL_TEST_MYSQL"));
    // The process id keeps test runs going on at the same time from sharing a data source or its
    // file.
    const std::string alias = "MYDSN_" + std::to_string(::getpid());
    const std::string ini = (std::filesystem::temp_directory_path() / (alias + ".ini")).string();
    {
        // The stream lives in its own block, so that the file is written out and closed before the
        // connection looks up the data source.
        std::ofstream out(ini);
        out << "[ODBC Data Sources]\n" << alias << "=test\n\n[" << alias << "]\n";
        for (const char *key : {"DRIVER", "SERVER", "PORT"})
            out << key << "=" << server.Get(key) << "\n";
        // OPTION=0 means the data source asks for nothing itself, so the character set and row
        // count checked below have to come from the keys the driver adds.
        out << "DATABASE=" << tMyTestEnv::Get().Database() << "\nOPTION=0\n";
    }
    ::setenv("ODBCINI", ini.c_str(), 1);
    // The user and password are passed to the constructor, as the data source's file holds
    // neither.
    tMySQLConnection conn("MYSQL", alias.c_str(), server.Get("UID").c_str(), server.Get("PWD").c_str());
    conn.SetUp();
    ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
    EXPECT_EQ(tMyTestEnv::Value(conn, "select @@character_set_client"), "latin1");
    ASSERT_TRUE(tMyTestEnv::Exec(conn, "create table T (R_E_C_N_O_ int primary key, NAME varchar(10))"));
    ASSERT_TRUE(tMyTestEnv::Exec(conn, "insert into T values (1, 'same')"));
    std::unique_ptr<tMySQLStmt> stmt(conn.NewStmt());
    ASSERT_TRUE(stmt->ExecDirect("update T set NAME = 'same' where R_E_C_N_O_ = 1", "test", true, false));
    // The row counts although its value did not change, which shows that the found-rows setting
    // arrived by this route as well.
    EXPECT_EQ(stmt->GetRowCount(), 1);
    std::filesystem::remove(ini);
}

TEST_F(MyConnectionTest, DescriptionPingAndAddress) {
    tString info;
    db_->GetConnStrInfo(info);
    const std::string text = info.c_str();
    tConnString server(EnvOrEmpty("VANDREL_TEST_MYSQL"));
    // The newline at the end makes the whole value match: without it, a port 3306 would also be
    // found in 33060.
    EXPECT_NE(text.find("DATABASE=" + tMyTestEnv::Get().Database() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("UID=" + server.Get("UID") + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PORT=" + server.Get("PORT") + "\n"), std::string::npos) << text;
    // The description is meant to be shown, so the password must not be part of it, not even its
    // key.
    EXPECT_EQ(text.find("PWD"), std::string::npos) << text;
    tString address;
    db_->GetDBAddr(address);
    EXPECT_FALSE(address.IsEmpty());

    EXPECT_TRUE(db_->Ping());
    // Counted after the plain Ping, so that the difference below comes from the two calls with a
    // number alone.
    const size_t before = tMyTestEnv::Statements(*db_).size();
    EXPECT_EQ(db_->Ping(0), 0u);
    EXPECT_LT(db_->Ping(3), 5000u);
    if (!EnvOrEmpty("VANDREL_TEST_MYSQL_LOG").empty()) {
        // Ping(0) sends nothing and Ping(3) sends three statements, 0 + 3 in all.
        EXPECT_EQ(tMyTestEnv::Statements(*db_).size(), before + 3);
    }
}

TEST_F(MyConnectionTest, DuplicateKeysAndWhetherTheRecordNumberCausedThem) {
    tTableDefinition definition("T", "MYT");
    // The key's name must match as a whole: key 1 is the primary key but key 10 is not, and
    // PRIMARY_2 is an ordinary index. A table name before the dot is allowed.
    const struct {
        const char *message;
        bool recno;
    } texts[] = {{"Duplicate entry '5' for key 'PRIMARY'", true},
                 {"Duplicate entry '5' for key 'T.PRIMARY'", true},
                 {"Duplicate entry '5' for key 1", true},
                 {"Duplicate entry '5' for key 10", false},
                 {"Duplicate entry '5' for key 'T_IDX'", false},
                 {"Duplicate entry '5' for key 'PRIMARY_2'", false},
                 {"Lock wait timeout exceeded", false}};
    for (const auto &t : texts) {
        // The error is set by hand, with no server involved, and the code is 1062 for each text,
        // so the answer depends on the message alone.
        db_->SetError(1062, "test", t.message, false);
        EXPECT_EQ(db_->IsRecnoKeyViolation(definition), t.recno) << t.message;
    }
    // The second unique index lets the server raise the same error code for two different causes.
    ASSERT_TRUE(
        Exec("create table T (R_E_C_N_O_ int primary key, CODE varchar(5), unique index T_IDX (CODE))"));
    ASSERT_TRUE(Exec("insert into T values (1, 'a')"));
    // Record number 1 is taken while CODE is new, so the primary key is what fails.
    EXPECT_FALSE(Exec("insert into T values (1, 'b')"));
    EXPECT_TRUE(db_->IsDuplicateKey(db_->GetLastErrorCode(), ""));
    EXPECT_TRUE(db_->IsRecnoKeyViolation(definition)) << db_->GetLastErrorText();
    // Now the record number is new and CODE repeats, so T_IDX fails: still a duplicate key, but
    // not one that a new record number would cure.
    EXPECT_FALSE(Exec("insert into T values (2, 'a')"));
    EXPECT_TRUE(db_->IsDuplicateKey(db_->GetLastErrorCode(), ""));
    EXPECT_FALSE(db_->IsRecnoKeyViolation(definition)) << db_->GetLastErrorText();
    // 1205 is MySQL's lock wait timeout, which must not pass for a duplicate.
    EXPECT_FALSE(db_->IsDuplicateKey(1205, ""));
}

TEST_F(MyConnectionTest, MemosKeepEveryByte) {
    ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ int primary key, BIN longblob, TXT text)"));
    ASSERT_TRUE(Exec("insert into T (R_E_C_N_O_) values (1)"));
    const std::string bytes = Range(0, 255);
    // The text column's value starts at 1, leaving out the NUL that the longblob's value includes.
    const std::string text = Range(1, 255);
    std::unique_ptr<tMySQLStmt> stmt(db_->NewStmt());
    // The length goes along separately because the value starts with a NUL, where a C string would
    // already end.
    ASSERT_TRUE(stmt->ExecParam("UPDATE T SET BIN = ? WHERE R_E_C_N_O_ = 1", const_cast<char *>(bytes.data()),
                                static_cast<int32_t>(bytes.size()), 10))
        << db_->GetLastErrorText();
    ASSERT_TRUE(stmt->ExecParam("UPDATE T SET TXT = ? WHERE R_E_C_N_O_ = 1", const_cast<char *>(text.data()),
                                static_cast<int32_t>(text.size()), 11))
        << db_->GetLastErrorText();
    // Reading through hex() compares the stored bytes themselves, untouched by any character set
    // conversion on the way back.
    EXPECT_EQ(Value("select hex(BIN) from T"), Hex(bytes));
    EXPECT_EQ(Value("select hex(TXT) from T"), Hex(text));
    tString back;
    ASSERT_TRUE(stmt->GetBlob("select BIN from T where R_E_C_N_O_ = 1", back));
    // Built from pointer and length for the same reason: the first byte is a NUL, and c_str()
    // alone would give an empty string.
    EXPECT_EQ(std::string(back.c_str(), static_cast<size_t>(back.Length())), bytes) << "no NUL added";
    // Writing the same value again still finds its row; a missing row is no success.
    EXPECT_TRUE(stmt->ExecParam("UPDATE T SET TXT = ? WHERE R_E_C_N_O_ = 1", const_cast<char *>(text.data()),
                                static_cast<int32_t>(text.size()), 11));
    EXPECT_FALSE(stmt->ExecParam("UPDATE T SET TXT = ? WHERE R_E_C_N_O_ = 2", const_cast<char *>(text.data()),
                                 static_cast<int32_t>(text.size()), 11));
}

TEST_F(MyConnectionTest, AMemoTheServerWouldNotTakeIsRefusedBeforeItIsSent) {
    ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ int primary key, NAME varchar(10), BIN longblob)"));
    ASSERT_TRUE(Exec("insert into T (R_E_C_N_O_) values (1)"));
    // The value alone is as large as the biggest packet, so together with the rest of its
    // statement it cannot fit.
    const std::string big(static_cast<size_t>(db_->GetMaxPacket()), 'x');
    std::unique_ptr<tMySQLStmt> stmt(db_->NewStmt());
    EXPECT_FALSE(stmt->ExecParam("UPDATE T SET BIN = ? WHERE R_E_C_N_O_ = 1", const_cast<char *>(big.data()),
                                 static_cast<int32_t>(big.size()), 10));
    // The code is negative, unlike the server's own error numbers, so it shows that the driver
    // made the refusal.
    EXPECT_EQ(db_->GetLastErrorCode(), -29);
    tBulk bulk;
    bulk.Field("R_E_C_N_O_", 'R').Field("NAME", 'C', 10).Field("BIN", 'M', 10);
    // Two rows, of which only the second is too big. No record numbers are in the stream, since
    // the call below has them numbered from 10.
    bulk.Value("a").Value("small").Value("b").Value(big);
    EXPECT_FALSE(stmt->ExecArrayFromStream("INSERT INTO T (R_E_C_N_O_, NAME, BIN) VALUES (?,?,?)", "test",
                                           bulk.Fields(), bulk.Stream(), 2, true, 10));
    EXPECT_EQ(db_->GetLastErrorCode(), -29);
    // The session goes on, and 1 MiB is no problem.
    EXPECT_TRUE(db_->Ping());
    // 1 << 20 is 1048576 bytes, the length read back below.
    const std::string mib(1 << 20, 'm');
    EXPECT_TRUE(stmt->ExecParam("UPDATE T SET BIN = ? WHERE R_E_C_N_O_ = 1", const_cast<char *>(mib.data()),
                                static_cast<int32_t>(mib.size()), 10));
    EXPECT_EQ(Value("select length(BIN) from T where R_E_C_N_O_ = 1"), "1048576");
    // Still the one row from the start: the small first row of the refused bulk insert did not go
    // in either.
    EXPECT_EQ(Value("select count(*) from T"), "1");
}

TEST_F(MyConnectionTest, BulkInsertsWithGrowingAndEmptyMemos) {
    ASSERT_TRUE(
        Exec("create table T (R_E_C_N_O_ int primary key, NAME varchar(10), BIN longblob, TXT text)"));
    tBulk bulk;
    bulk.Field("R_E_C_N_O_", 'R').Field("NAME", 'C', 10).Field("BIN", 'M', 10).Field("TXT", 'M', 11);
    // The memo sizes differ from row to row: BIN goes 100, 5000, 0 and TXT 2, 0, 60000. Room
    // measured by the first row would be too small for a later one.
    bulk.Value("a").Value(std::string(100, 'b')).Value("t1");
    bulk.Value("b").Value(std::string(5000, 'c')).Value("");
    bulk.Value("c").Value("").Value(std::string(60000, 't'));
    std::unique_ptr<tMySQLStmt> stmt(db_->NewStmt());
    // The last three arguments are the number of rows, the request to number the records, and the
    // first number, so the rows become 1001 to 1003 and the stream holds three values for each.
    ASSERT_TRUE(stmt->ExecArrayFromStream("INSERT INTO T (R_E_C_N_O_, NAME, BIN, TXT) VALUES (?,?,?,?)",
                                          "test", bulk.Fields(), bulk.Stream(), 3, true, 1001))
        << db_->GetLastErrorText();
    // An empty memo is stored as null, not as an empty value, which coalesce makes visible: the
    // second row reads 1002:b:5000:null.
    EXPECT_EQ(
        Value("select group_concat(concat(R_E_C_N_O_, ':', NAME, ':', coalesce(length(BIN), 'null'), ':', "
              "coalesce(length(TXT), 'null')) order by R_E_C_N_O_) from T"),
        "1001:a:100:2,1002:b:5000:null,1003:c:null:60000");

    tBulk bad;
    bad.Field("R_E_C_N_O_", 'R').Field("NAME", 'C', 10).Field("BIN", 'M', 10);
    // Here the record numbers 5 and 6 are in the stream, as the call below does not ask for
    // numbering. The first name fills its 10 characters exactly, and the second has 11.
    bad.Value("5").Value("tenletters").Value("m").Value("6").Value("elevenchars").Value("m");
    EXPECT_FALSE(stmt->ExecArrayFromStream("INSERT INTO T (R_E_C_N_O_, NAME, BIN) VALUES (?,?,?)", "test",
                                           bad.Fields(), bad.Stream(), 2, false, 0));
    EXPECT_EQ(db_->GetLastErrorCode(), -19);
    // Rows and columns are counted from 1, and the record number is column 1, so the long name is
    // at row 2, column 2.
    EXPECT_NE(std::string(db_->GetLastErrorText())
                  .find("Invalid bind parameter size 11 - Expected 10 (Row 2 Col 2)"),
              std::string::npos)
        << db_->GetLastErrorText();
}

TEST_F(MyConnectionTest, SessionParametersBelongToTheirSessionUntilItEnds) {
    auto other = tMyTestEnv::Connect("MYT");
    ASSERT_TRUE(other);
    // Holds a backslash before a quote, so it comes back whole only if the value is written as a
    // correct literal for this session.
    const std::string hostile = "x\\' OR 1=1 #";
    EXPECT_TRUE(db_->SetParam("P1", "first"));
    // Setting P1 again must replace the first value, which the count of 1 below confirms.
    EXPECT_TRUE(db_->SetParam("P1", hostile.c_str()));
    // The same name in another session is a row of its own and leaves this session's value alone.
    EXPECT_TRUE(other->SetParam("P1", "theirs"));
    tString mine, theirs;
    db_->GetDBSessionId(mine);
    other->GetDBSessionId(theirs);
    const std::string rows = "select count(*) from QOR_PARAM where PARAM_SESSION = ";
    EXPECT_EQ(Value(rows + mine.c_str()), "1");
    EXPECT_EQ(Value("select PARAM_VALUE from QOR_PARAM where PARAM_SESSION = " + std::string(mine.c_str())),
              hostile);
    EXPECT_EQ(Value("select PARAM_VALUE from QOR_PARAM where PARAM_SESSION = " + std::string(theirs.c_str())),
              "theirs");
    // Ending the connection removes its parameters. The check is made from the session that
    // remains, whose own row must survive.
    other.reset();
    EXPECT_EQ(Value(rows + theirs.c_str()), "0");
    EXPECT_EQ(Value(rows + mine.c_str()), "1");
}

TEST_F(MyConnectionTest, LiteralsHoldTheirBytesInBothBackslashModes) {
    auto plain = tMyTestEnv::Connect("MYNBE");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->HasBackslashEscapes());
    EXPECT_NE(tMyTestEnv::Value(*plain, "select @@sql_mode").find("NO_BACKSLASH_ESCAPES"), std::string::npos);
    // Quotes and backslashes come alone and combined, followed by the control characters and the
    // upper half of the code page. Byte 0 is left out because the values are passed as C strings.
    const std::vector<std::string> values = {
        "'", "\\", "x\\' OR 1=1 #", "\\'", Range(1, 31), Range(128, 255), "a''b\\\\c"};
    // Both modes get the same values, as a literal that is right in one can be wrong in the other:
    // a single backslash needs doubling on the first connection and must stay single on the
    // second.
    for (tMySQLConnection *conn : {db_.get(), plain.get()}) {
        for (const std::string &value : values) {
            tString sql("select hex(");
            conn->AppendLiteral(sql, value.c_str());
            sql += ")";
            // The server parses the literal and returns its bytes in hex, so a wrongly written one
            // shows up as other bytes or as a statement that fails. A lone quote must give 27 and
            // a lone backslash 5C in both modes.
            EXPECT_EQ(tMyTestEnv::Value(*conn, sql.c_str()), Hex(value))
                << sql.c_str() << " backslashes " << conn->HasBackslashEscapes();
        }
    }
}

} // namespace
} // namespace vandrel::test
