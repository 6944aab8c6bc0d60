#include <gtest/gtest.h>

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
    {"SELECT a FROM t FOR NO KEY UPDATE", kEvery},
    {"SELECT a FROM t WITH RS USE AND KEEP UPDATE LOCKS", kEvery},
    {"SELECT 1 AS keep UPDATE t SET a = 1", kNone},
    {"SELECT a FROM t WHERE a BETWEEN 1 AND keep UPDATE t SET a = 1", kNone},
    {"WITH c AS (WITH d AS (SELECT 1) DELETE FROM t RETURNING 1) SELECT * FROM c", kNone},
    {"SELECT (SELECT update_date FROM u WHERE u.k = t.k) FROM t", kEvery},
    {"SHOW CREATE TABLE t", kEvery},
    {"SHOW CREATE TABLE t; DROP TABLE t", kNone},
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
    // Oracle and Tibero: q-quoted literals.
    {"SELECT q'[it's]' FROM dual", {"ORACLE", "TIBERO"}},
    {"SELECT q'{'; DROP TABLE t}' FROM dual", {"ORACLE", "TIBERO"}},
    {"SELECT Nq'<'>' FROM dual; DROP TABLE t", kNone},
    // Informix: { } comments.
    {"SELECT 1 { ; DROP TABLE t } FROM t", {"INFORMIX"}},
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

} // namespace
} // namespace vandrel
