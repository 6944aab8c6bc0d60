#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/sqllexer.h"
#include "tests/lib_vandrel/dbconn/standin_connection.h"

namespace vandrel {
namespace {

const std::vector<std::string> kKinds = {"POSTGRES", "MYSQL",    "MSSQL",    "ORACLE", "TIBERO",
                                         "DB2",      "INFORMIX", "OPENEDGE", "ODBC"};
const std::set<std::string> kEvery(kKinds.begin(), kKinds.end());
const std::set<std::string> kNone;

// Every kind but the ones named and the generic ODBC kind, which reads each text in every way but
// Informix's (braces are ODBC escapes there).
std::set<std::string> AllBut(std::set<std::string> left) {
    std::set<std::string> out;
    for (const std::string &kind : kKinds)
        if (kind != "ODBC" && left.count(kind) == 0)
            out.insert(kind);
    if (left.size() == 1 && left.count("INFORMIX") == 1)
        out.insert("ODBC");
    return out;
}

// A text and the kinds on which the statement-kind test takes it for a query: the faults each kind's
// dialect hides, and their twins with the same words inside a literal, a quoted name or a comment.
struct tQueryCase {
    const char *sql;
    std::set<std::string> queryOn;
};

const tQueryCase kQueryCases[] = {
    {"SELECT 1 AS a\nINTO t2 FROM t", kNone},
    {"SELECT 1 AS a\tINTO t2 FROM t", kNone},
    {"SELECT 1 AS a, 'x\nINTO t2' FROM t", kEvery},
    {"SELECT 1 AS a --'\n INTO t2 FROM t", kNone},
    {"SELECT 1 AS a -- ' INTO t2\n FROM t", kEvery},
    {"SELECT 1; DROP TABLE t", kNone},
    {"SELECT 1 -- x\n; DROP TABLE t", kNone},
    {"SELECT '1; DROP TABLE t'", kEvery},
    {"SELECT 1 /* ; DROP TABLE t */", kEvery},
    {"SELECT 1;", kEvery},
    {"SELECT 1; -- done", kEvery},
    {"WITH c AS (SELECT 1 AS a) DELETE FROM t", kNone},
    {"WITH c AS (SELECT 1 AS a) SELECT a FROM c /* DELETE FROM t */", kEvery},
    {"WITH c AS (DELETE FROM t RETURNING *) SELECT * FROM c", kNone},
    {"SELECT 1 DELETE FROM t", kNone},
    {"SELECT 1DELETE FROM t", kNone},
    {"SELECT 1 AS \"DELETE\" FROM t", kEvery},
    {"SELECT t.delete, t.into FROM t", kEvery},
    {"SELECT a FROM t FOR UPDATE", kEvery},
    // SQL Server reserves KEY and USE for other statements.
    {"SELECT a FROM t FOR NO KEY UPDATE", AllBut({"MSSQL"})},
    {"SELECT a FROM t WITH RS USE AND KEEP UPDATE LOCKS", AllBut({"MSSQL"})},
    {"SELECT 1 AS keep UPDATE t SET a = 1", kNone},
    {"SELECT a FROM t WHERE a BETWEEN 1 AND keep UPDATE t SET a = 1", kNone},
    {"WITH c AS (WITH d AS (SELECT 1) DELETE FROM t RETURNING 1) SELECT * FROM c", kNone},
    {"SELECT (SELECT update_date FROM u WHERE u.k = t.k) FROM t", kEvery},
    // SHOW is a statement of MySQL and PostgreSQL only; elsewhere its words would stand before another.
    {"SHOW CREATE TABLE t", {"POSTGRES", "MYSQL"}},
    {"SHOW CREATE TABLE t; DROP TABLE t", kNone},
    {"SHOW 1 DELETE FROM t", {"POSTGRES", "MYSQL"}},
    {"SHOW t DROP TABLE t", {"POSTGRES", "MYSQL"}},
    {"SHOW x EXEC sp_configure", {"POSTGRES", "MYSQL"}},
    {"SELECT * FROM FINAL TABLE (INSERT INTO t VALUES (1))", kNone},
    {"SELECT * FROM OLD TABLE /* c */ (\nDELETE FROM t)", kNone},
    {"(SELECT 1) UNION (SELECT 2)", kEvery},
    {"  (select 1", kEvery},
    {"SELECT 1) DELETE FROM t WHERE (1=1", kNone},
    {"SELECT 'open", kNone},
    {"SELECT 1 /* open", kNone},
    // PostgreSQL: dollar quotes, E'' escapes, nested comments.
    {"SELECT $$; DROP TABLE t$$", {"POSTGRES"}},
    {"SELECT $q$'$q$; DROP TABLE t", kNone},
    {"SELECT E'\\'; DROP TABLE t --'", {"POSTGRES", "MYSQL"}},
    {"SELECT E'\\''; DROP TABLE t", kNone},
    {"SELECT 1 /* /* */ ; DROP TABLE t */", {"POSTGRES", "MSSQL"}},
    // With standard_conforming_strings off PostgreSQL reads backslashes in '...' only, never in "...".
    {R"(SELECT '\' "\" ' "\" INTO t2 FROM t -- ' -- ")", AllBut({"POSTGRES", "INFORMIX"})},
    {R"(SELECT '\' "\" ' "\" ; DELETE FROM t -- ' -- ")", AllBut({"POSTGRES", "INFORMIX"})},
    // MySQL: backslash escapes, `names`, # and "-- " comments, comments whose text runs.
    {"SELECT 'a\\'; DROP TABLE t; --'", {"MYSQL"}},
    {"SELECT `a;b` FROM t", {"MYSQL"}},
    {"SELECT 1 # ; DROP TABLE t", {"MYSQL"}},
    {"SELECT 1 --1; DROP TABLE t", AllBut({"MYSQL"})},
    {"SELECT 1 /*! ; DROP TABLE t */", AllBut({"MYSQL"})},
    {"SELECT 1 /*!99999 'x */ INTO OUTFILE '/tmp/x' -- '*/", kNone},
    {"SELECT 1 /*M! 'x */ INTO OUTFILE '/tmp/x' -- '*/", kNone},
    {"SELECT /*!40001 SQL_NO_CACHE */ a FROM t", kEvery},
    {"SELECT 1 --\x7f'\nINTO OUTFILE '/tmp/x' -- '", kNone},
    // A line comment that a carriage return alone would end.
    {"SELECT 1 -- \r'\nINTO OUTFILE '/tmp/x' -- '", kNone},
    {"SELECT 1 -- x\r\nFROM t", kEvery},
    // SQL Server: [names], and statements that follow with no separator.
    {"SELECT 1 AS [a;b] FROM t", {"MSSQL"}},
    {"SELECT 1 AS [a'] DELETE FROM t --']", AllBut({"MSSQL"})},
    {"SELECT 1 DBCC CHECKIDENT('t', RESEED, 0)", AllBut({"MSSQL"})},
    {"SELECT 1 RECEIVE TOP (1) * FROM q", AllBut({"MSSQL"})},
    {"SELECT 1 SEND ON CONVERSATION @h (0x01)", AllBut({"MSSQL"})},
    {"SELECT 1 END CONVERSATION @h", AllBut({"MSSQL"})},
    {"SELECT 1 DECLARE @x INT", AllBut({"MSSQL"})},
    {"SELECT 1 WAITFOR DELAY '01:00'", AllBut({"MSSQL"})},
    {"SELECT * FROM OPENQUERY(s, 'DELETE FROM t')", AllBut({"MSSQL"})},
    {"SELECT * FROM OPENQUERY(s, 'SELECT a FROM t WHERE b = ''x''') q", kEvery},
    {"SELECT * FROM OPENQUERY(s, 'SELECT * FROM OPENQUERY(t, ''DELETE FROM u'')')", AllBut({"MSSQL"})},
    {"SELECT * FROM OPENQUERY(s, 'SELECT * FROM OPENQUERY(t, ''SELECT 1'')')", kEvery},
    {"SELECT * FROM OPENQUERY(s, 'SELECT a FROM t; DELETE FROM t')", AllBut({"MSSQL"})},
    {"SELECT * FROM OPENROWSET(BULK '/etc/passwd', SINGLE_CLOB) AS f", AllBut({"MSSQL"})},
    // The words a query holds outside parentheses.
    {"SELECT TOP 5 WITH TIES a FROM t ORDER BY a OFFSET 5 ROWS FETCH NEXT 5 ROWS ONLY", kEvery},
    {"SELECT CASE WHEN a = 1 THEN 'x' ELSE 'y' END AS c, COALESCE(a, 0) FROM t WITH (NOLOCK) WHERE a IS NOT "
     "NULL AND b LIKE 'x%' GROUP BY a HAVING COUNT(*) > 1 UNION ALL SELECT 1, 2 FOR XML PATH",
     kEvery},
    // Oracle and Tibero: q-quoted literals.
    {"SELECT q'[it's]' FROM dual", {"ORACLE", "TIBERO"}},
    {"SELECT q'{'; DROP TABLE t}' FROM dual", {"ORACLE", "TIBERO"}},
    {"SELECT Nq'<'>' FROM dual; DROP TABLE t", kNone},
    // Informix: { } comments, but not the ODBC escapes the driver rewrites.
    {"SELECT 1 { ; DROP TABLE t } FROM t", {"INFORMIX"}},
    {"SELECT * FROM {oj t ; DELETE FROM t}", kNone},
    {"SELECT * FROM { FN x() ; DELETE FROM t}", kNone},
    {"SELECT {fn concat(a, 'b')} FROM t", kEvery},
};

TEST(SqlLexer, StatementKindOnEveryDialect) {
    for (const tQueryCase &c : kQueryCases)
        for (const std::string &kind : kKinds) {
            test::tStandInConnection conn(kind.c_str(), "ENV");
            EXPECT_EQ(conn.IsQueryStatement(c.sql), c.queryOn.count(kind) == 1) << kind << ": " << c.sql;
        }
}

// A raw condition set inside a page select's parentheses: what would end the statement, hide its rest or
// leave the parentheses is refused, as each dialect reads the text.
struct tConditionCase {
    const char *sql;
    std::set<std::string> staysOn;
};

const tConditionCase kConditionCases[] = {
    {"NAME = 'a;b' AND CODE <> '--'", kEvery},
    {"(NAME = ')' OR CODE = '(') AND (1=1)", kEvery},
    {"1=1; DELETE FROM T1", kNone},
    {"1=1 -- x", kNone},
    {"1=1 /* x */", kNone},
    {"1=1) OR (1=1", kNone},
    {"(1=1", kNone},
    {"NAME = ')' OR CODE = 'x", kNone},
    {"(SELECT 1 AS [a']) IS NULL) OR (1=1 OR (SELECT 1 AS [a']) IS NULL", AllBut({"MSSQL"})},
    {"1=1 OR [a'] IS NULL) ; DROP TABLE T -- ']", AllBut({"MSSQL"})},
    {"NAME = [a)]", {"MSSQL"}},
    {"{'} 1=1) OR (1=1 {'}", AllBut({"INFORMIX"})},
    {"q'[']' IS NULL) OR (1=1 OR q'[']' IS NULL", AllBut({"ORACLE", "TIBERO", "MSSQL"})},
    {"NAME = q'[)']'", {"ORACLE", "TIBERO"}},
    {"q'\xE2\x82\xACx\xE2\x82\xAC') OR (1=1 OR 'a\xE2' IS NULL", kNone},
    {"$$'$$ IS NULL) OR (1=1 OR $$'$$ IS NULL", AllBut({"POSTGRES"})},
    {"NAME = $$)$$", {"POSTGRES"}},
    {"`'` IS NULL) OR (1=1 OR `'` IS NULL", AllBut({"MYSQL"})},
    {"A = '\\' OR B = ')'", AllBut({"POSTGRES", "MYSQL", "INFORMIX"})},
    {"A = 'a\\' OR B = ') ; DROP TABLE T; SELECT 1 WHERE (1=1 OR 'b\\' = '",
     AllBut({"POSTGRES", "MYSQL", "INFORMIX"})},
    // A top-level OR with standard_conforming_strings off, where "\" is a whole name.
    {R"(A = (SELECT '\'' "\") ) OR (1=1 OR A = (SELECT '\" "' || '\''))", AllBut({"POSTGRES", "INFORMIX"})},
};

TEST(SqlLexer, RawConditionsStayInTheirParenthesesOnEveryDialect) {
    for (const tConditionCase &c : kConditionCases)
        for (const std::string &kind : kKinds) {
            const char *fault = SqlConditionFault(c.sql, SqlReadingsOf(StrDB2Enum(kind.c_str())));
            EXPECT_EQ(fault == nullptr, c.staysOn.count(kind) == 1)
                << kind << ": " << c.sql << " (" << (fault ? fault : "stays") << ")";
        }
}

// The pieces of one text in the Oracle dialect: markers outside q-quoted literals are plain bytes.
TEST(SqlLexer, PiecesOfAText) {
    const std::string sql = "SELECT q'[it's ?]', \"A?\" FROM T WHERE A = ? -- ?\n AND B=1.5e3";
    tSqlDialect oracle = SqlReadingsOf(DBMS_ORACLE).front();
    tSqlLexer lexer(sql, oracle);
    std::vector<std::string> pieces;
    tSqlPiece piece;
    while (lexer.Next(piece))
        pieces.emplace_back(lexer.Text(piece));
    EXPECT_EQ(pieces, (std::vector<std::string>{"SELECT", "q'[it's ?]'", ",", "\"A?\"", "FROM", "T", "WHERE",
                                                "A", "=", "?", "-- ?", "AND", "B", "=", "1.5e3"}));
}

// The "?" markers a text has in every reading of its kind: none inside literals, names or comments; -1 where
// the readings of one kind count differently (PostgreSQL's '...' with and without backslash escapes).
TEST(SqlLexer, ParameterMarkersCountedInEveryReading) {
    const struct {
        DBMSType kind;
        const char *sql;
        int64_t markers;
    } cases[] = {
        {DBMS_ORACLE, "SELECT q'[?]', \"A?\" FROM T WHERE A = ? AND B = ? -- ?", 2},
        {DBMS_POSTGRES, "select ?::text, '?', $q$?$q$ /* ? */", 1},
        {DBMS_MYSQL, "select `?`, ? # ?", 1},
        {DBMS_MSSQL, "select [?], ?", 1},
        {DBMS_POSTGRES, "select 'a\\', ?", -1},
        {DBMS_ORACLE, "SELECT 1 FROM DUAL", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SqlParamMarkerCount(c.sql, SqlReadingsOf(c.kind)), c.markers);
    }
}

// Oracle's own markers: a colon right before a name, a quoted name or a number; not the colon of ":=", nor
// one inside a literal, a quoted name or a comment.
TEST(SqlLexer, OracleBindNames) {
    const struct {
        const char *sql;
        int64_t names;
    } cases[] = {
        {"SELECT * FROM T WHERE A = :1 AND B = :name AND C = :\"Q\"", 3},
        {"SELECT ':a', \"::b\" FROM T -- :c\n /* :d */", 0},
        {"BEGIN X := 1; END;", 0},
        {"SELECT : a FROM T", 0},
        {"select 1 as one", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SqlBindNameCount(c.sql, SqlReadingsOf(DBMS_ORACLE)), c.names);
    }
}

// Each reading a kind's server can give a text, written out here apart from the lexer's own list: the
// statement-kind and condition tests hold only when the kind's readings include every one of them.
TEST(SqlLexer, EveryKindReadsAsItsServersCan) {
    const tSqlDialect postgres{.nestedComments = true, .dollarQuotes = true, .showStatement = true};
    tSqlDialect postgresBackslashes = postgres; // standard_conforming_strings off
    postgresBackslashes.backslashEscapes = true;
    postgresBackslashes.doubleQuotedNames = true;
    const tSqlDialect mysql{.backslashEscapes = true,
                            .backquoteNames = true,
                            .hashComments = true,
                            .dashCommentNeedsBlank = true,
                            .executableComments = true,
                            .showStatement = true};
    tSqlDialect mysqlSkipping = mysql; // an older server, or MySQL before /*M!
    mysqlSkipping.executableComments = false;
    const tSqlDialect mssql{.bracketNames = true, .nestedComments = true, .statementsWithoutSeparator = true};
    const tSqlDialect oracle{.qQuotes = true};
    const tSqlDialect informix{.braceComments = true};
    tSqlDialect informixBackslashes = informix;
    informixBackslashes.backslashEscapes = true;
    tSqlDialect informixDelimident = informixBackslashes;
    informixDelimident.doubleQuotedNames = true;
    const std::vector<std::pair<DBMSType, std::vector<tSqlDialect>>> servers = {
        {DBMS_POSTGRES, {postgres, postgresBackslashes}},
        {DBMS_MYSQL, {mysql, mysqlSkipping}},
        {DBMS_MSSQL, {mssql}},
        {DBMS_ORACLE, {oracle}},
        {DBMS_TIBERO, {oracle}},
        {DBMS_DB2, {tSqlDialect{}, tSqlDialect{.nestedComments = true}}},
        {DBMS_INFORMIX, {informix, informixBackslashes, informixDelimident}},
        {DBMS_OPENEDGE, {tSqlDialect{}}},
    };
    auto has = [](const std::vector<tSqlDialect> &readings, const tSqlDialect &reading) {
        return std::find(readings.begin(), readings.end(), reading) != readings.end();
    };
    const std::vector<tSqlDialect> generic = SqlReadingsOf(DBMS_ODBC);
    for (const auto &[kind, readings] : servers)
        for (size_t i = 0; i < readings.size(); ++i) {
            SCOPED_TRACE(std::to_string(kind) + " reading " + std::to_string(i));
            EXPECT_TRUE(has(SqlReadingsOf(kind), readings[i]));
            // A generic source may be a server of any kind.
            if (kind != DBMS_INFORMIX) {
                EXPECT_TRUE(has(generic, readings[i]));
            }
        }
    // MySQL in each sql_mode: NO_BACKSLASH_ESCAPES and ANSI_QUOTES, each on or off.
    for (bool backslashes : {true, false})
        for (bool ansiQuotes : {true, false}) {
            tSqlDialect mode = mysql;
            mode.backslashEscapes = backslashes;
            mode.doubleQuotedNames = ansiQuotes;
            EXPECT_TRUE(has(generic, mode)) << backslashes << ansiQuotes;
        }
}

// The names a read-only session's text may not call, found as a word or a quoted name in any reading, with
// or without a schema; not inside a literal or a comment. A name spelled with escapes may be any of them.
TEST(SqlLexer, NamesOfATextInEveryReading) {
    const std::vector<tSqlDialect> postgres = SqlReadingsOf(DBMS_POSTGRES);
    const struct {
        const char *sql;
        bool named;
    } cases[] = {
        {"SELECT set_config('a', 'b', false)", true},
        {"SELECT pg_catalog.SET_CONFIG('a', 'b', false)", true},
        {"SELECT \"set_config\"('a', 'b', false)", true},
        {"SELECT \"set\"\"config\"('a')", false},
        {"SELECT pg_try_advisory_lock(1)", true},
        {"SELECT U&\"s\\0065t_config\"('a', 'b', false)", true},
        {"SELECT 'set_config(1)' /* set_config */ -- set_config", false},
        {"SELECT a_set_config FROM t", false},
        // One reading reads the name inside a literal of the other.
        {"SELECT 'a\\', set_config('x', 'y', false) --'", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SqlNamesAny(c.sql, postgres, "SET_CONFIG", "PG_ADVISORY_ PG_TRY_ADVISORY_"), c.named)
            << c.sql;
}

} // namespace
} // namespace vandrel
