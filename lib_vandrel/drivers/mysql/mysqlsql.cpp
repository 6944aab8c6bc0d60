#include "lib_vandrel/drivers/mysql/mysqlsql.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace vandrel {

namespace {
bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
// CURRENT_TIMESTAMP, with its fractional digits or without ("CURRENT_TIMESTAMP(3)"), in any case.
bool IsCurrentTimestamp(const std::string &text) {
    static const char kWord[] = "CURRENT_TIMESTAMP";
    const size_t word = sizeof kWord - 1;
    if (text.size() < word || strncasecmp(text.c_str(), kWord, word) != 0)
        return false;
    if (text.size() == word)
        return true;
    if (text[word] != '(' || text.back() != ')')
        return false;
    for (size_t i = word + 1; i + 1 < text.size(); ++i)
        if (!IsAsciiDigit(text[i]))
            return false;
    return true;
}
// The words MariaDB (10.11, each of its keyword list that it refuses bare as a column's name) and MySQL 8
// (its manual's reserved words; no such server runs here) refuse as a column's name, kept apart by server.
// Both refuse these.
const char kBothRefuse[] =
    " ACCESSIBLE ADD ALL ALTER ANALYZE AND AS ASC ASENSITIVE BEFORE BETWEEN BIGINT BINARY BLOB BOTH BY "
    "CALL CASCADE CASE CHANGE CHAR CHARACTER CHECK COLLATE COLUMN CONDITION CONSTRAINT CONTINUE CONVERT "
    "CREATE CROSS CURRENT_DATE CURRENT_TIME CURRENT_TIMESTAMP CURRENT_USER CURSOR DATABASES DAY_HOUR "
    "DAY_MICROSECOND DAY_MINUTE DAY_SECOND DEC DECIMAL DECLARE DEFAULT DELAYED DELETE DESC DESCRIBE "
    "DETERMINISTIC DISTINCT DISTINCTROW DIV DOUBLE DROP DUAL EACH ELSE ELSEIF ENCLOSED ESCAPED EXCEPT "
    "EXISTS EXIT EXPLAIN FALSE FETCH FLOAT FLOAT4 FLOAT8 FOR FORCE FOREIGN FROM FULLTEXT GRANT GROUP "
    "HAVING HIGH_PRIORITY HOUR_MICROSECOND HOUR_MINUTE HOUR_SECOND IF IGNORE IN INDEX INFILE INNER INOUT "
    "INSENSITIVE INSERT INT INT1 INT2 INT3 INT4 INT8 INTEGER INTERSECT INTERVAL INTO IS ITERATE JOIN KEY "
    "KEYS KILL LEADING LEAVE LEFT LIKE LIMIT LINEAR LINES LOAD LOCALTIME LOCALTIMESTAMP LOCK LONG "
    "LONGBLOB LONGTEXT LOOP LOW_PRIORITY MASTER_SSL_VERIFY_SERVER_CERT MATCH MAXVALUE MEDIUMBLOB "
    "MEDIUMINT MEDIUMTEXT MIDDLEINT MINUTE_MICROSECOND MINUTE_SECOND MOD MODIFIES NATURAL NOT "
    "NO_WRITE_TO_BINLOG NULL NUMERIC ON OPTIMIZE OPTIONALLY OR ORDER OUT OUTER OUTFILE OVER PARTITION "
    "PRECISION PRIMARY PROCEDURE PURGE RANGE READ READS READ_WRITE REAL RECURSIVE REFERENCES REGEXP "
    "RELEASE RENAME REPEAT REPLACE REQUIRE RESIGNAL RESTRICT RETURN REVOKE RIGHT RLIKE ROWS ROW_NUMBER "
    "SCHEMAS SECOND_MICROSECOND SELECT SENSITIVE SEPARATOR SET SHOW SIGNAL SMALLINT SPATIAL SPECIFIC SQL "
    "SQLEXCEPTION SQLSTATE SQLWARNING SQL_BIG_RESULT SQL_CALC_FOUND_ROWS SQL_SMALL_RESULT SSL STARTING "
    "STRAIGHT_JOIN TABLE TERMINATED THEN TINYBLOB TINYINT TINYTEXT TO TRAILING TRIGGER TRUE UNDO UNION "
    "UNIQUE UNLOCK UNSIGNED UPDATE USAGE USE USING UTC_DATE UTC_TIME UTC_TIMESTAMP VALUES VARBINARY "
    "VARCHAR VARCHARACTER VARYING WHEN WHERE WHILE WITH WRITE XOR YEAR_MONTH ZEROFILL ";
// MariaDB refuses these; MySQL 8 takes them.
const char kMariaDBRefuses[] =
    " CURRENT_ROLE DELETE_DOMAIN_ID DO_DOMAIN_IDS IGNORE_DOMAIN_IDS MASTER_DEMOTE_TO_REPLICA "
    "MASTER_DEMOTE_TO_SLAVE OFFSET PAGE_CHECKSUM PARSE_VCOL_EXPR PORTION REF_SYSTEM_ID RETURNING "
    "STATS_AUTO_RECALC STATS_PERSISTENT STATS_SAMPLE_PAGES ";
// MySQL 8 refuses these; MariaDB takes them. GENERAL, IGNORE_SERVER_IDS, MASTER_HEARTBEAT_PERIOD, SLOW and
// POSITION may be taken by a later MySQL: refusing a new field so named costs less than a rebuild that
// fails on it.
const char kMySQLRefuses[] =
    " CUBE CUME_DIST DATABASE DENSE_RANK EMPTY FIRST_VALUE FUNCTION GENERAL GENERATED GET GROUPING "
    "GROUPS IGNORE_SERVER_IDS IO_AFTER_GTIDS IO_BEFORE_GTIDS JSON_TABLE LAG LAST_VALUE LATERAL LEAD "
    "MANUAL MASTER_BIND MASTER_HEARTBEAT_PERIOD NTH_VALUE NTILE OF OPTIMIZER_COSTS OPTION PARALLEL "
    "PERCENT_RANK POSITION QUALIFY RANK ROW SCHEMA SLOW STORED SYSTEM TABLESAMPLE VIRTUAL WINDOW ";
// Either server takes these as a column's name, but a SELECT list would read one first as its option, as
// a backup's column list would start with it: quoted, never refused.
const char kSelectOptions[] = " SQL_BUFFER_RESULT SQL_CACHE SQL_NO_CACHE ";

bool IsUpperName(const char *name) {
    for (const char *p = name; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            return false;
    return true;
}
} // namespace

namespace {
// The name upper-cased between blanks, as the word lists hold their words; empty for a name that is no word.
std::string ListedForm(const char *name) {
    std::string word;
    if (name == nullptr || *name == '\0')
        return word;
    word = " ";
    for (const char *p = name; *p; ++p) {
        if (!(IsAsciiLetter(*p) || IsAsciiDigit(*p) || *p == '_'))
            return std::string();
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    word += ' ';
    return word;
}

bool Lists(const char *list, const std::string &word) {
    return !word.empty() && std::strstr(list, word.c_str()) != nullptr;
}

// The lists of the words the server refuses.
std::vector<const char *> RefusedLists(tMyServer server) {
    std::vector<const char *> lists{kBothRefuse};
    if (server != tMyServer::MySQL)
        lists.push_back(kMariaDBRefuses);
    if (server != tMyServer::MariaDB)
        lists.push_back(kMySQLRefuses);
    return lists;
}
} // namespace

bool MyIsReservedWord(const char *name) {
    const std::string word = ListedForm(name);
    return MyRefusesColumnName(name, tMyServer::Unknown) || Lists(kSelectOptions, word);
}

bool MyRefusesColumnName(const char *name, tMyServer server) {
    const std::string word = ListedForm(name);
    for (const char *list : RefusedLists(server))
        if (Lists(list, word))
            return true;
    return false;
}

std::vector<std::string> MyRefusedColumnNames(tMyServer server) {
    std::vector<std::string> out;
    for (const char *list : RefusedLists(server)) {
        std::istringstream words(list);
        std::string word;
        while (words >> word)
            out.push_back(word);
    }
    return out;
}

tString MyColumnName(const char *name) {
    tString out;
    if (MyIsIdentifier(name) && IsUpperName(name) && !MyIsReservedWord(name))
        out = name;
    else
        MyAppendQuotedName(out, name);
    return out;
}

tString MyOnUpdateClause(const char *extra) {
    tString out;
    const std::string text(extra ? extra : "");
    static const char kMark[] = "on update ";
    size_t at = std::string::npos;
    for (size_t i = 0; i + sizeof kMark - 1 <= text.size() && at == std::string::npos; ++i)
        if (strncasecmp(text.c_str() + i, kMark, sizeof kMark - 1) == 0)
            at = i + sizeof kMark - 1;
    if (at == std::string::npos)
        return out;
    // The call runs to the next blank: "current_timestamp()", "CURRENT_TIMESTAMP(3)".
    const size_t end = text.find(' ', at);
    const std::string call = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!IsCurrentTimestamp(call))
        return out;
    out = " ON UPDATE CURRENT_TIMESTAMP";
    const size_t open = call.find('(');
    // MariaDB writes "()" for a column without fractional digits.
    if (open != std::string::npos && call.size() > open + 2)
        out += call.substr(open).c_str();
    return out;
}

tString MyNumberText(const char *column) {
    tString out("trim(trailing '.' from trim(trailing '0' from cast(");
    out += column;
    out += " as decimal(65,30))))";
    return out;
}

tString MyNumberTextLost(const char *column, int length) {
    // The cast is never reached for a value DECIMAL(65,30) cannot hold: it would warn.
    const tString text = MyNumberText(column);
    tString out;
    out.sprintf("case when abs(%s) >= 1e35 then 1 when char_length(%s) > %d then 1 when cast(%s as double) "
                "<> %s then 1 else 0 end = 1",
                column, text.c_str(), length, text.c_str(), column);
    return out;
}

bool MyIsIdentifier(const char *name) {
    if (name == nullptr || !(IsAsciiLetter(name[0]) || name[0] == '_'))
        return false;
    int n = 0;
    for (const char *p = name; *p; ++p, ++n) {
        if (n >= kMyMaxNameLength)
            return false;
        char c = *p;
        if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '$'))
            return false;
    }
    return true;
}

void MyAppendLiteral(tString &sql, const char *value, bool backslashEscapes) {
    sql += '\'';
    for (const char *p = value ? value : ""; *p; ++p) {
        if (*p == '\'' || (*p == '\\' && backslashEscapes))
            sql += *p;
        sql += *p;
    }
    sql += '\'';
}

void MyAppendQuotedName(tString &sql, const char *name) {
    sql += '`';
    for (const char *p = name ? name : ""; *p; ++p) {
        if (*p == '`')
            sql += '`';
        sql += *p;
    }
    sql += '`';
}

bool MyFullTextHasParser(const char *createTable, const char *shownName) {
    const std::string text(createTable ? createTable : "");
    tString key("FULLTEXT KEY ");
    MyAppendQuotedName(key, shownName);
    key += " (";
    const size_t at = text.find(key.c_str());
    if (at == std::string::npos)
        return false;
    std::string line = text.substr(at, text.find('\n', at) - at);
    // The comment comes last and may say anything.
    const size_t comment = line.find(" COMMENT '");
    if (comment != std::string::npos)
        line.resize(comment);
    return line.find("WITH PARSER") != std::string::npos;
}

void MyAppendNumber(tString &sql, double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    if (std::strtod(buffer, nullptr) != value)
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
    sql += buffer;
}

tString MyDefaultClauseText(const char *value, bool mariaDB, const char *extra, const char *dataType,
                            bool backslashEscapes) {
    const std::string text(value);
    tString out;
    if (mariaDB) {
        const char first = text.empty() ? '\0' : text[0];
        if (first == '\'' || text == "NULL" || (first >= '0' && first <= '9') || first == '-')
            out = value;
        else
            out = ("(" + text + ")").c_str();
        return out;
    }
    if (std::strstr(extra, "DEFAULT_GENERATED") != nullptr) {
        out = ("(" + text + ")").c_str();
        return out;
    }
    // Before 8.0.13 EXTRA marks no expression: a date-time's CURRENT_TIMESTAMP is the only one there is.
    if ((strcasecmp(dataType, "datetime") == 0 || strcasecmp(dataType, "timestamp") == 0) &&
        IsCurrentTimestamp(text)) {
        out = value;
        return out;
    }
    // A number's default is written as it comes, and so is a bit's literal (b'101').
    static const char *const numeric[] = {"tinyint", "smallint", "mediumint", "int",   "integer",
                                          "bigint",  "decimal",  "numeric",   "float", "double",
                                          "real",    "year",     "bit"};
    for (const char *type : numeric)
        if (strcasecmp(dataType, type) == 0) {
            out = value;
            return out;
        }
    MyAppendLiteral(out, value, backslashEscapes);
    return out;
}

} // namespace vandrel
