/*
 * Runs SQL text against tables held in memory, in stages: Lex cuts the text into tokens, Parser
 * turns them into Expr trees, Store::Parse wraps those into statements, and Store::Execute
 * evaluates them row by row. Two kinds of failure take separate paths: Unsupported is thrown and
 * ends up in Answer::why, while an error the database itself would give comes back as a Refusal.
 * Each value written passes through Store::Convert, which fixes its stored form, so comparing, key
 * checks and dumps can work on plain strings. Rows, identity numbers, session settings and undo
 * records are shared between calls, the last three kept per connection where they belong to one.
 * The catalogue has to take in a DDL statement before Store::Follow does, because the new
 * definition is looked up there, and End closes a transaction's undo records.
 */
#pragma once

// The rows a stand-in keeps of its catalogue's tables when its script says "rows on": the INSERT, UPDATE,
// DELETE and SELECT statements that no rule answers run on them as the DBMS would run them, so that what a
// test writes through the server is what the server reads back, byte for byte. The statements are those a
// driver of the gateway writes: one table (or none), no joins, no GROUP BY; a few functions, aggregates
// over the whole selection, SQL Server's batches. A statement outside that is not run: the stand-in then
// refuses it as one no rule answers, so nothing is answered that the store cannot tell.
// Values are kept as the DBMS keeps them for the column's type: CHAR padded, numbers as numbers, binary
// bytes whole, dates as dates. A value past a column's length, a text that is no number for a number
// column, a NULL for a NOT NULL column are refused with the kind's error.
// One store belongs to the shared catalogue of a script and is used under its lock. A connection with a
// transaction open has its changes taken back by its rollback; other connections see them meanwhile (no
// row locks, no isolation).

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"

namespace standin {
namespace rows {

// A stored value: its bytes (a number as its text), none for NULL.
using Datum = std::optional<std::string>;

// The class travels with a value through evaluation as well as describing a column. It decides how
// Compare reads two values: the texts '10' and '9' sort as text, with '10' first, but once one
// side is Integer or Number both are read as numbers and 10 is the greater.
enum class Class { Text, Binary, Integer, Number, Date, Stamp };

// A column type as a DDL wrote it.
struct Type {
    // Text is also what a type ends up as when its name is in none of TypeOf's lists. With no
    // length such a column has no limit, since Convert checks lengths above 0.
    Class cls = Class::Text;
    std::string name;      // its word(s), upper-cased
    int64_t length = -1;   // the first number in its parentheses: -1 none, 0 MAX
    int64_t scale = 0;     // the second
    bool fixed = false;    // CHAR(n), BINARY(n): filled to the length
    bool national = false; // counts characters, not bytes
    bool lob = false;      // TEXT, CLOB, BLOB, VARBINARY(MAX) and the like
};

// Works byte by byte. The cast to unsigned char is needed because toupper is undefined for
// negative values, which the bytes of a UTF-8 character are wherever char is signed. Keys of
// tables and columns are made with it, so both sides of a lookup have to go through it.
inline std::string Up(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Reads the type's words first, then its parentheses, then looks the full name up in the sets
// below to pick class, length and flags. DECIMAL(10,2) gives length 10 and scale 2, VARCHAR(MAX)
// gives length 0 and so lob, and an empty text gives the default Type.
inline Type TypeOf(const std::string &written) {
    Type t;
    const std::vector<std::string> w = Catalogue::TokensOf(written);
    size_t i = 0;
    if (w.empty())
        return t;
    t.name = Up(w[i++]);
    // Joins a following word to the name when it matches, so that "DOUBLE PRECISION" or "LONG RAW"
    // is looked up as one name. It reports whether it took the word, which lets the calls below be
    // chained with || to try alternatives and stop at the first that fits.
    auto next = [&](const char *word) {
        if (i < w.size() && Up(w[i]) == word) {
            t.name += std::string(" ") + word;
            ++i;
            return true;
        }
        return false;
    };
    if (t.name == "DOUBLE")
        next("PRECISION");
    else if (t.name == "LONG")
        next("VARCHAR") || next("RAW") || next("VARBINARY");
    else if (t.name == "CHARACTER" || t.name == "CHAR")
        next("VARYING");
    else if (t.name == "NATIONAL")
        next("CHAR") || next("CHARACTER");
    // The parentheses are read where they directly follow the words joined so far. The scale needs
    // a comma after the first number, so NUMBER(5) keeps scale 0.
    if (i < w.size() && w[i] == "(") {
        ++i;
        if (i < w.size())
            t.length = Up(w[i]) == "MAX" ? 0 : std::atoll(w[i].c_str());
        if (i + 2 < w.size() && w[i + 1] == ",")
            t.scale = std::atoll(w[i + 2].c_str());
    }
    static const std::set<std::string> fixedText = {"CHAR",    "CHARACTER",     "NCHAR",
                                                    "GRAPHIC", "NATIONAL CHAR", "NATIONAL CHARACTER"};
    static const std::set<std::string> varText = {
        "VARCHAR",           "NVARCHAR",     "VARCHAR2", "NVARCHAR2", "VARGRAPHIC",      "LVARCHAR",
        "CHARACTER VARYING", "CHAR VARYING", "STRING",   "SYSNAME",   "UNIQUEIDENTIFIER"};
    static const std::set<std::string> lobText = {"TEXT",   "NTEXT", "CLOB",        "NCLOB",
                                                  "DBCLOB", "LONG",  "LONG VARCHAR"};
    static const std::set<std::string> binary = {"BINARY", "VARBINARY", "RAW"};
    static const std::set<std::string> lobBinary = {"IMAGE",      "BLOB",     "BYTEA",         "BYTE",
                                                    "LVARBINARY", "LONG RAW", "LONG VARBINARY"};
    static const std::set<std::string> integer = {"INT",     "INTEGER", "SMALLINT", "BIGINT",
                                                  "TINYINT", "SERIAL",  "SERIAL8",  "BIGSERIAL",
                                                  "INT8",    "INT4",    "INT2",     "BIT"};
    static const std::set<std::string> number = {
        "FLOAT",  "DOUBLE", "DOUBLE PRECISION", "REAL",       "DECIMAL", "DEC",   "NUMERIC",
        "NUMBER", "MONEY",  "SMALLMONEY",       "SMALLFLOAT", "FLOAT8",  "FLOAT4"};
    static const std::set<std::string> stamp = {"DATETIME", "DATETIME2", "SMALLDATETIME", "TIMESTAMP",
                                                "TIME"};
    // The first test catches NCHAR, NVARCHAR, NTEXT and NCLOB by their letter, which is why NUMBER
    // and NUMERIC have to be taken out again at the end. The flag decides whether Convert measures
    // a text in characters or in bytes.
    t.national = !t.name.empty() &&
                 (t.name[0] == 'N' || t.name.find("GRAPHIC") != std::string::npos ||
                  t.name.rfind("NATIONAL", 0) == 0) &&
                 t.name != "NUMBER" && t.name != "NUMERIC";
    // A CHAR without a length is a CHAR(1), as in SQL. Without this the length would stay -1 and
    // Convert would neither pad nor limit the value.
    if (fixedText.count(t.name)) {
        t.fixed = true;
        if (t.length < 0)
            t.length = 1;
    } else if (varText.count(t.name)) {
        if (t.name == "UNIQUEIDENTIFIER")
            t.length = 36;
        // Length 0 stands for MAX, so VARCHAR(MAX) is marked as a large object and Convert skips
        // its length check. A VARCHAR with no parentheses has length -1 and is no large object,
        // yet it has no limit either.
        t.lob = t.length == 0;
    } else if (lobText.count(t.name)) {
        t.lob = true;
        // The length is reset so that a size written on a large type, as in BLOB(1000), limits
        // nothing.
        t.length = 0;
    } else if (binary.count(t.name)) {
        t.cls = Class::Binary;
        t.fixed = t.name == "BINARY";
        t.lob = t.length == 0;
    } else if (lobBinary.count(t.name)) {
        t.cls = Class::Binary;
        t.lob = true;
        t.length = 0;
    } else if (integer.count(t.name)) {
        t.cls = Class::Integer;
    } else if (number.count(t.name)) {
        // Oracle's NUMBER(p) without decimals holds whole numbers; NUMBER alone any.
        t.cls = Class::Number;
    } else if (t.name == "DATE") {
        t.cls = Class::Date;
    } else if (stamp.count(t.name)) {
        t.cls = Class::Stamp;
    }
    return t;
}

// What a driver of the kind describes a column of the type as: its ODBC SQL type, size and digits.
struct Described {
    int16_t sqlType = 12;
    uint64_t size = 0;
    int digits = 0;
};

// The tests inside a class run from the special names to the general rest, and their order
// matters: a name is caught by the first test that fits it. The kind is asked for where drivers
// differ, as for large objects on DB2, FLOAT on SQL Server and DATE on Oracle and Tibero.
inline Described Describe(const std::string &kind, const Type &t) {
    const bool oracle = kind == "ORACLE" || kind == "TIBERO";
    switch (t.cls) {
    case Class::Text:
        if (t.name == "UNIQUEIDENTIFIER")
            return {-11, 36, 0};
        if (t.name == "GRAPHIC")
            return {-95, static_cast<uint64_t>(t.length), 0};
        if (t.name == "VARGRAPHIC")
            return {-96, static_cast<uint64_t>(t.length), 0};
        if (t.lob && kind == "DB2" && t.name != "LONG VARCHAR")
            return {-99, 1073741824, 0};
        // VARCHAR(MAX) and NVARCHAR(MAX) are left out here on purpose of the test and reach the
        // last return, where their length 0 becomes size 0. A TEXT column stops here with the full
        // 2147483647. On DB2 both have already left through the test above.
        if (t.lob && t.name != "VARCHAR" && t.name != "NVARCHAR")
            return {static_cast<int16_t>(t.national ? -10 : -1), 2147483647, 0};
        if (t.fixed)
            return {static_cast<int16_t>(t.national ? -8 : 1), static_cast<uint64_t>(t.length), 0};
        // A length of -1, a type written without parentheses, is raised to 0 first. Cast straight
        // to an unsigned size it would become an enormous number.
        return {static_cast<int16_t>(t.national ? -9 : 12),
                static_cast<uint64_t>(std::max<int64_t>(t.length, 0)), 0};
    case Class::Binary:
        if (t.lob && kind == "DB2")
            return {-98, 1073741824, 0};
        // VARBINARY(MAX) comes out with size 0, the same way VARCHAR(MAX) does, and VARBINARY(20)
        // with 20. The types that reach the end of this case, such as IMAGE or BYTEA, have the
        // fixed large size.
        if (t.name == "VARBINARY" || t.name == "RAW")
            return {-3, static_cast<uint64_t>(std::max<int64_t>(t.length, 0)), 0};
        if (t.name == "BINARY")
            return {-2, static_cast<uint64_t>(t.length), 0};
        return {-4, 2147483647, 0};
    case Class::Integer:
        if (t.name == "SMALLINT" || t.name == "INT2")
            return {5, 5, 0};
        if (t.name == "TINYINT")
            return {-6, 3, 0};
        if (t.name == "BIT")
            return {-7, 1, 0};
        if (t.name == "BIGINT" || t.name == "INT8" || t.name == "SERIAL8" || t.name == "BIGSERIAL")
            return {-5, 19, 0};
        return {4, 10, 0};
    case Class::Number:
        // A decimal type without a precision is described with 18 digits. DECIMAL(10,2) gives size
        // 10 and digits 2, and plain DECIMAL gives 18 and 0.
        if (t.name == "DECIMAL" || t.name == "DEC" || t.name == "MONEY" || t.name == "SMALLMONEY")
            return {3, static_cast<uint64_t>(t.length > 0 ? t.length : 18), static_cast<int>(t.scale)};
        // NUMBER counts as an exact number only with a precision. Written alone it passes this
        // test by and is described at the end of the case as a floating type of 15 digits.
        if (t.name == "NUMERIC" || (t.name == "NUMBER" && t.length > 0))
            return {2, static_cast<uint64_t>(t.length > 0 ? t.length : 18), static_cast<int>(t.scale)};
        if (t.name == "REAL" || t.name == "FLOAT4" || t.name == "SMALLFLOAT")
            return {7, 24, 0};
        if (t.name == "FLOAT" && kind == "MSSQL")
            return {6, 53, 0};
        return {8, 15, 0};
    case Class::Date:
        // Oracle and Tibero have a DATE described as a timestamp, because their type carries a
        // time of day. The other kinds describe it as a plain date of 10 characters.
        if (oracle)
            return {93, 19, 0};
        return {91, 10, 0};
    case Class::Stamp:
        return {93, 23, 3};
    }
    return {};
}

// A column of a table as the store reads and writes it.
struct ColumnDef {
    // The same spelling is the key in a row's Values, so a lookup with a name in another case
    // finds nothing there. TableDef::Find folds the case of what it is given.
    std::string key;     // upper-cased
    std::string written; // the type as the DDL wrote it
    Type type;
    std::string defaultExpr; // what an insert that leaves it out writes ("" none)
    bool nullAllowed = true;
    bool identity = false; // numbered by the DBMS
};

// A key whose values no two rows may share: the primary key, or a unique index.
struct UniqueKey {
    // The name appears in the refusal a duplicate gets, so a test can see which key was hit.
    std::string name; // the constraint's or the index's
    std::vector<std::string> columns;
    bool primary = false;
};

// A snapshot of a table's definition, built by DefOf and used for one statement. Keys are checked
// in the order they stand in unique, and with the primary key put first its refusal wins over that
// of an index that clashes as well.
struct TableDef {
    std::string key; // upper-cased
    std::string name;
    std::vector<ColumnDef> columns;
    std::vector<UniqueKey> unique;
    bool view = false;
    // Takes the name in any case. The pointer leads into columns, so it is good while this
    // TableDef lives and its columns are not changed. Null means the table has no such column, and
    // the statements turn that into Unsupported.
    const ColumnDef *Find(const std::string &column) const {
        const std::string k = Up(column);
        for (const ColumnDef &c : columns)
            if (c.key == k)
                return &c;
        return nullptr;
    }
};

// Turns the catalogue's record of a table into the form the store works with, copying what it
// needs so that nothing here points back into the catalogue. The order of the columns is the
// catalogue's, and an INSERT without a column list and a SELECT * both follow it.
inline TableDef DefOf(const Catalogue &cat, const std::string &key, const Catalogue::Table &tb) {
    TableDef def;
    def.key = key;
    def.name = tb.name;
    def.view = tb.view;
    for (const auto &[column, written] : tb.columns) {
        ColumnDef c;
        c.key = column;
        c.written = written;
        c.type = TypeOf(written);
        c.identity = Catalogue::Numbered(written);
        // SQL Server's default is asked of the catalogue by table and column, while for the other
        // kinds it is read from the type text as the DDL wrote it. Either way an empty string
        // means there is none.
        c.defaultExpr = cat.Kind() == "MSSQL" ? cat.TakenDefault(tb, column) : Catalogue::DefaultOf(written);
        c.nullAllowed = Catalogue::NullAllowed(tb, column);
        def.columns.push_back(std::move(c));
    }
    // A table without key columns gets no primary entry. An entry with an empty column list would
    // make any two rows look like duplicates, because both would have the same empty key.
    if (!tb.keyColumns.empty())
        def.unique.push_back({tb.primaryKey, tb.keyColumns, true});
    for (const Catalogue::Index *ix : cat.IndexesOf(key))
        if (ix->unique) {
            // The names are folded because the duplicate check looks them up in a row's Values,
            // whose keys are upper-cased. A name in another case would be missed there and taken
            // for a NULL, and the key would then never clash.
            std::vector<std::string> columns;
            for (const std::string &k : ix->keys)
                columns.push_back(Up(k));
            def.unique.push_back({ix->name, columns, false});
        }
    return def;
}

// A value bound to a marker, as the driver read it.
struct Bound {
    // The kind chooses the class the value has in expressions: Store::Param maps Number to
    // Class::Number, Bytes to Binary, Timestamp to Stamp and the rest to Text. For Null the raw
    // bytes are not read.
    enum Kind { Null, Number, Text, Bytes, Timestamp } kind = Null;
    std::string raw;
};

// A result column and its description.
struct ResultColumn {
    std::string name;
    Described described;
};

// One result of a statement: rows under columns, or (no columns) the rows a write reached.
struct Result {
    // An empty list marks the result of a write. Run uses that to tell a count, which NOCOUNT can
    // suppress, from a row set, which is delivered regardless.
    std::vector<ResultColumn> columns;
    std::vector<std::vector<Datum>> rows;
    int64_t rowCount = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Text and number forms

inline bool ParseNumber(const std::string &text, double &out) {
    // Blanks around the number are allowed, anything else beside it is not: " 12 " is 12, "12ab"
    // is refused, and so is an empty or blank text. Infinities and NaN fail the last test. The
    // result argument can be overwritten even when the answer is false, so callers have to look at
    // the return value first.
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    if (b == e)
        return false;
    const std::string s = text.substr(b, e - b);
    char *end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(out);
}

// A number as its shortest text that reads back the same: 4, 12.345, 1e+20.
inline std::string NumberText(double v) {
    // Catches negative zero too, which would otherwise print as "-0" and differ as a string from
    // "0" in the key check.
    if (v == 0)
        return "0";
    // Whole numbers below 1e15 are printed without exponent or decimal point. This gives equal
    // numbers equal texts, which the duplicate check and COUNT(DISTINCT ..) rely on when they
    // compare strings.
    if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    char buf[40];
    // Tries 15 significant digits first and adds one until the text reads back as the same double.
    // 0.1 stops at once as "0.1", one third needs 16 digits, and 17 are enough for any double.
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v)
            break;
    }
    return buf;
}

// The characters of a UTF-8 text (a byte that starts no character counts as one).
inline size_t CharCount(const std::string &s) {
    // Counts the bytes that are not UTF-8 continuation bytes. "é" is the two bytes C3 A9, of which
    // C3 alone is counted, so it makes one character where size() says two.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Removes spaces and no other white space. SQL compares texts as if the shorter were padded with
// blanks, so Compare and the duplicate check call this first: a CHAR(5) holding "AB   " then
// equals the literal 'AB'.
inline std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// A date or a date and time as the store keeps it: "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS[.fff]"; from those
// forms, from "YYYYMMDD" and from a bound timestamp's "YYYY-MM-DD HH:MM:SS.fffffffff". False when it is none.
inline bool DateForm(const std::string &text, bool withTime, std::string &out) {
    // Parses, checks the ranges and writes the value anew in one fixed layout. Because the fields
    // have fixed widths and run from year to second, comparing two results as strings orders them
    // by time. The output is left alone when the answer is false.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char frac[16] = "";
    const std::string t = TrimRight(text);
    int n = 0;
    if (t.size() == 8 && t.find_first_not_of("0123456789") == std::string::npos) {
        // Eight digits with nothing between them can only be split by width, so "20240229" reads
        // as 2024, 2 and 29. The time fields stay 0.
        n = std::sscanf(t.c_str(), "%4d%2d%2d", &y, &mo, &d);
    } else {
        // The blank or T between date and time is matched but not counted in the return value. A
        // date alone therefore gives 3 and passes with time 00:00:00, and a full timestamp with a
        // fraction gives 7. The width 15 leaves room for the terminator in the 16-byte buffer.
        n = std::sscanf(t.c_str(), "%d-%d-%d%*[ T]%d:%d:%d.%15[0-9]", &y, &mo, &d, &h, &mi, &s, frac);
        if (n < 3)
            return false;
    }
    if (n < 3 || y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return false;
    // February stands with 29 days here, and the leap rule then decides about the 29th: 2024-02-29
    // and 2000-02-29 pass, 1900-02-29 is refused.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > days[mo - 1] || (mo == 2 && d == 29 && !leap))
        return false;
    char buf[48];
    if (!withTime) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    } else {
        // The fraction is cut to three digits, not rounded, and loses its trailing zeros:
        // "500000000" becomes ".5", "123987000" becomes ".123", and "000000000" leaves no point at
        // all. One moment thus has one stored text, however many digits it was bound with.
        std::string f(frac);
        f = f.substr(0, 3);
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d%s%s", y, mo, d, h, mi, s,
                      f.empty() ? "" : ".", f.c_str());
    }
    out = buf;
    return true;
}

// Returns -1 for a character that is no hex digit. Lex uses this both to find the end of a 0x
// literal and to reject a bad X'..' one.
inline int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Written in place: the rows' file is written again after every change, memos of 64 KB and more with it.
inline std::string HexOf(const std::string &bytes) {
    // A byte becomes two lower-case digits, high half first, so "A" gives 41. The HEX function
    // folds the result to upper case for itself.
    static const char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    char *to = out.data();
    for (unsigned char c : bytes) {
        *to++ = digits[c >> 4];
        *to++ = digits[c & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// The kind's refusals of a value

enum class Why { Truncated, NotNumber, Overflow, BadDate };

// Gives the state, the native code and the message for each reason in the wording of the kind. The
// kinds with a test of their own return early, and any other kind gets the last return of its
// case. The column is named where the text has room for it, and the other messages stay general.
inline Refusal ValueRefused(const std::string &kind, Why why, const std::string &column) {
    const bool ora = kind == "ORACLE" || kind == "TIBERO";
    switch (why) {
    case Why::Truncated:
        if (kind == "MSSQL")
            return {"22001", 8152, "String or binary data would be truncated."};
        if (ora)
            return {"22001", 12899, "ORA-12899: value too large for column \"" + column + "\""};
        if (kind == "DB2")
            return {"22001", -433, "SQL0433N Value \"\" is too long."};
        if (kind == "INFORMIX")
            return {"22001", -1279, "Value exceeds string column length."};
        return {"22001", -20150, "Value too long for column " + column + "."};
    case Why::NotNumber:
        if (kind == "MSSQL")
            return {"22018", 245, "Conversion failed when converting the varchar value to data type int."};
        if (ora)
            return {"22018", 1722, "ORA-01722: invalid number"};
        if (kind == "DB2")
            return {"22018", -420, "SQL0420N Invalid character found in a character string argument."};
        if (kind == "INFORMIX")
            return {"22018", -1213, "A character to numeric conversion process failed."};
        return {"22018", -20152, "Invalid number string for column " + column + "."};
    case Why::Overflow:
        if (kind == "MSSQL")
            return {"22003", 8115, "Arithmetic overflow error converting expression to data type int."};
        if (ora)
            return {"22003", 1438,
                    "ORA-01438: value larger than specified precision allowed for this column"};
        if (kind == "DB2")
            return {"22003", -413, "SQL0413N Overflow occurred during numeric data type conversion."};
        if (kind == "INFORMIX")
            return {"22003", -1226, "Decimal or money value exceeds maximum precision."};
        return {"22003", -20154, "Numeric overflow for column " + column + "."};
    case Why::BadDate:
        if (kind == "MSSQL")
            return {"22007", 241,
                    "Conversion failed when converting date and/or time from character string."};
        if (ora)
            return {"22007", 1861, "ORA-01861: literal does not match format string"};
        if (kind == "DB2")
            return {"22007", -180,
                    "SQL0180N The syntax of the string representation of a datetime value is "
                    "incorrect."};
        if (kind == "INFORMIX")
            return {"22007", -1205, "Invalid month in date."};
        return {"22007", -20159, "Invalid date string for column " + column + "."};
    }
    return {};
}

// The kind's refusal of a row whose key another row holds.
inline Refusal DuplicateRefused(const std::string &kind, const TableDef &def, const UniqueKey &key,
                                const std::string &values) {
    // SQL Server has one error for a primary key and another for a unique index, and its message
    // shows the clashing values as "(1, A)". The other kinds do not show the values, so that
    // argument goes unused for them.
    if (kind == "MSSQL")
        return key.primary ? Refusal{"23000", 2627,
                                     "Violation of PRIMARY KEY constraint '" + key.name +
                                         "'. Cannot insert duplicate key in object 'dbo." + def.name +
                                         "'. The duplicate key value is (" + values + ")."}
                           : Refusal{"23000", 2601,
                                     "Cannot insert duplicate key row in object 'dbo." + def.name +
                                         "' with unique index '" + key.name +
                                         "'. The duplicate key value is (" + values + ")."};
    if (kind == "ORACLE" || kind == "TIBERO")
        return {"23000", 1, "ORA-00001: unique constraint (" + key.name + ") violated"};
    if (kind == "DB2")
        return {
            "23505", -803,
            "SQL0803N One or more values in the INSERT statement, UPDATE statement, or foreign key update "
            "caused by a DELETE statement are not valid because the primary key, unique constraint or "
            "unique index constrains table \"" +
                def.name + "\" from having duplicate values for the index key."};
    if (kind == "INFORMIX")
        return key.primary
                   ? Refusal{"23000", -268, "Unique constraint (" + key.name + ") violated."}
                   : Refusal{"23000", -239,
                             "Could not insert new row - duplicate value in a UNIQUE INDEX column (Unique "
                             "Index:" +
                                 key.name + ")."};
    return {"23000", -10102, "Index " + key.name + ": uniqueness constraint violation"};
}

// ---------------------------------------------------------------------------------------------------------
// Statements: tokens, expressions, their values

struct Tok {
    // End is the default, so a plain Tok{} serves as the end mark. Parser relies on finding one as
    // the last token of its list.
    enum Kind { Word, Name, Str, Hex, Num, Param, Op, End } kind = End;
    std::string
        text;        // Word: upper-cased; Name: unquoted; Str: the value; Hex: the bytes; Num, Op: as written
    std::string raw; // a word as written
    int param = 0;   // Param: its number, from 1
};

// Why a statement cannot run on the store; the stand-in refuses it as one no rule answers.
struct Unsupported {
    // Thrown from any depth of lexing, parsing or evaluation and caught in Store::Run, which
    // copies the text into Answer::why. Refill catches it as well, for a default it cannot work
    // out.
    std::string why;
};

// Makes one pass and leaves comments and white space out. The tests are ordered by how specific
// they are: comments before operators, N'..' and X'..' before words, 0x before numbers. Swapped
// round, N'abc' would be read as a word N followed by a string.
inline std::vector<Tok> Lex(const std::string &sql) {
    std::vector<Tok> out;
    int params = 0;
    size_t i = 0;
    // Expects i on the opening quote and leaves it just after the closing one. The doubling rule
    // holds for the single quote: 'It''s' gives It's. A text that runs out before the close is
    // refused.
    auto quoted = [&](char close, std::string &value) {
        size_t j = i + 1;
        value.clear();
        for (; j < sql.size(); ++j) {
            if (sql[j] == close) {
                if (close == '\'' && j + 1 < sql.size() && sql[j + 1] == '\'') {
                    value += '\'';
                    ++j;
                    continue;
                }
                break;
            }
            value += sql[j];
        }
        if (j >= sql.size())
            throw Unsupported{"an unclosed quote"};
        i = j + 1;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        const char n = i + 1 < sql.size() ? sql[i + 1] : '\0';
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && n == '-') {
            while (i < sql.size() && sql[i] != '\n')
                ++i;
        } else if (c == '/' && n == '*') {
            const size_t end = sql.find("*/", i + 2);
            if (end == std::string::npos)
                throw Unsupported{"an unclosed comment"};
            i = end + 2;
        } else if (c == '\'') {
            Tok t;
            t.kind = Tok::Str;
            quoted('\'', t.text);
            out.push_back(t);
        } else if ((c == 'N' || c == 'n') && n == '\'') {
            // Steps over the prefix letter so that i stands on the quote, where the helper expects
            // it. The national prefix leaves no trace in the token.
            ++i;
            Tok t;
            t.kind = Tok::Str;
            quoted('\'', t.text);
            out.push_back(t);
        } else if ((c == 'X' || c == 'x') && n == '\'') {
            ++i;
            std::string digits;
            quoted('\'', digits);
            // Two digits make a byte, so X'4142' is the two bytes "AB" and an odd count cannot be
            // split. The 0x form below is more lenient and puts a zero in front.
            if (digits.size() % 2 != 0)
                throw Unsupported{"an odd hex literal"};
            Tok t;
            t.kind = Tok::Hex;
            for (size_t k = 0; k < digits.size(); k += 2) {
                const int hi = HexValue(digits[k]), lo = HexValue(digits[k + 1]);
                if (hi < 0 || lo < 0)
                    throw Unsupported{"a bad hex literal"};
                t.text += static_cast<char>(hi * 16 + lo);
            }
            out.push_back(t);
        } else if (c == '0' && (n == 'x' || n == 'X')) {
            size_t j = i + 2;
            Tok t;
            t.kind = Tok::Hex;
            std::string digits;
            while (j < sql.size() && HexValue(sql[j]) >= 0)
                digits += sql[j++];
            // A missing half byte is filled at the front, so 0xABC becomes the bytes 0A and BC.
            // The digits need no second check, since the loop above stopped at the first character
            // that is no hex digit.
            if (digits.size() % 2 != 0)
                digits = "0" + digits;
            for (size_t k = 0; k < digits.size(); k += 2)
                t.text += static_cast<char>(HexValue(digits[k]) * 16 + HexValue(digits[k + 1]));
            i = j;
            out.push_back(t);
        } else if (c == '"' || c == '[' || c == '`') {
            Tok t;
            t.kind = Tok::Name;
            // A bracket closes with its own counterpart, the other two quote marks with
            // themselves. As a Name rather than a Word the token is never taken for a keyword, so
            // a column called [Order] can be used.
            quoted(c == '[' ? ']' : c, t.text);
            t.raw = t.text;
            out.push_back(t);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && std::isdigit(static_cast<unsigned char>(n)))) {
            size_t j = i;
            while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])))
                ++j;
            if (j < sql.size() && sql[j] == '.') {
                ++j;
                while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])))
                    ++j;
            }
            // The exponent is taken over only when a digit follows the letter and an optional
            // sign. In "1e5" all three characters belong to the number, while in "1 else" or "1e"
            // the number ends after the 1 and the letter starts a word.
            if (j < sql.size() && (sql[j] == 'e' || sql[j] == 'E')) {
                size_t k = j + 1;
                if (k < sql.size() && (sql[k] == '+' || sql[k] == '-'))
                    ++k;
                if (k < sql.size() && std::isdigit(static_cast<unsigned char>(sql[k]))) {
                    j = k;
                    while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])))
                        ++j;
                }
            }
            Tok t;
            t.kind = Tok::Num;
            t.text = sql.substr(i, j - i);
            i = j;
            out.push_back(t);
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' ||
                   c == '$') {
            // The signs @, #, $ and _ are accepted inside and at the start of a word, so
            // @@IDENTITY and #temp arrive as one token each.
            size_t j = i;
            while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' ||
                                      sql[j] == '@' || sql[j] == '#' || sql[j] == '$'))
                ++j;
            Tok t;
            t.kind = Tok::Word;
            t.raw = sql.substr(i, j - i);
            t.text = Up(t.raw);
            i = j;
            out.push_back(t);
        } else if (c == '?') {
            Tok t;
            t.kind = Tok::Param;
            // Markers are numbered from 1 by their place in the whole text. Since a batch is lexed
            // before it is split, the second statement goes on counting where the first stopped.
            t.param = ++params;
            ++i;
            out.push_back(t);
        } else {
            static const char *const pairs[] = {"<=", ">=", "<>", "!=", "||"};
            Tok t;
            t.kind = Tok::Op;
            // The two-character operators are looked for first. Otherwise "<=" would come out as
            // "<" and "=", and the parser would meet an operator where it expects an operand.
            for (const char *p : pairs)
                if (c == p[0] && n == p[1])
                    t.text = p;
            if (t.text.empty()) {
                if (std::strchr("=<>+-*/%(),.;:", c) == nullptr)
                    throw Unsupported{std::string("the character ") + c};
                t.text = std::string(1, c);
            }
            i += t.text.size();
            out.push_back(t);
        }
    }
    // The end mark is part of the contract with Parser: its Peek and Take stop at the last token
    // and so return this one as often as they are asked.
    out.push_back(Tok{});
    return out;
}

// One node type serves all expressions, and kind tells which fields count. The evaluator indexes
// args without checking their number for the operators, so the parser has to fill them as the
// layout beside args says.
struct Expr {
    enum Kind {
        Lit,
        Param,
        Col,
        Func,
        Agg,
        Neg,
        Arith,
        Cmp,
        And,
        Or,
        Not,
        IsNull,
        Between,
        In,
        Like,
        Case,
        Cast,
        Star
    };
    Kind kind = Lit;
    std::string op; // a function's or operator's name, upper-cased
    Datum lit;
    Class litClass = Class::Text;
    int param = 0;
    std::string qualifier, column; // Col: upper-cased
    // The layout by kind: Between has value, low, high; In has the value, then the list; Cast has
    // the value, then a style if one was given; Case has its base if hasBase, then WHEN and THEN
    // in pairs, then the ELSE value if hasElse.
    std::vector<std::unique_ptr<Expr>> args;
    bool negated = false;  // NOT IN, NOT LIKE, NOT BETWEEN, IS NOT NULL
    bool distinct = false; // COUNT(DISTINCT x)
    Type cast;             // Cast: the type
    bool hasElse = false;  // Case
    bool hasBase = false;  // Case x WHEN ..
};
using ExprPtr = std::unique_ptr<Expr>;

// A recursive descent parser in which each level calls the next tighter one: OR, AND, NOT, a
// comparison, + - ||, then * / %, a sign, and a single operand. It also offers its token cursor to
// Store::Parse and Store::SelectOf, which read the statement around the expressions with the same
// object.
class Parser {
public:
    explicit Parser(std::vector<Tok> tokens) : t_(std::move(tokens)) {}

    // Looking past the end gives the end mark instead of leaving the list, so callers can look
    // ahead without checking the length. The list must not be empty, or size() - 1 would wrap
    // round.
    const Tok &Peek(size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
    bool AtEnd() const { return Peek().kind == Tok::End; }
    bool IsWord(const char *w, size_t ahead = 0) const {
        return Peek(ahead).kind == Tok::Word && Peek(ahead).text == w;
    }
    bool IsOp(const char *o, size_t ahead = 0) const {
        return Peek(ahead).kind == Tok::Op && Peek(ahead).text == o;
    }
    // Takes the word if it is next and leaves the cursor alone if not. Most of the grammar is
    // written with this pair: a call used as a condition both tests and consumes, and one whose
    // result is ignored skips an optional word.
    bool Word(const char *w) {
        if (!IsWord(w))
            return false;
        ++i_;
        return true;
    }
    bool Op(const char *o) {
        if (!IsOp(o))
            return false;
        ++i_;
        return true;
    }
    // The second argument is normally a call to Word or Op, which has run by the time this starts.
    // On success the token is already consumed, and on failure the cursor still stands on the
    // offending one, which the message then shows.
    void Need(const char *what, bool taken) {
        if (!taken)
            throw Unsupported{std::string("expected ") + what + " at " + Describe(Peek())};
    }
    static std::string Describe(const Tok &t) {
        switch (t.kind) {
        case Tok::End:
            return "the end";
        case Tok::Str:
            return "'" + t.text + "'";
        case Tok::Word:
            return t.raw;
        default:
            return t.text;
        }
    }
    // At the end it goes on returning the end mark while the cursor moves further. Peek clamps in
    // the same way, so the two stay in step.
    const Tok &Take() { return t_[std::min(i_++, t_.size() - 1)]; }
    size_t Pos() const { return i_; }
    void Seek(size_t at) { i_ = at; }

    // A name part: a word or a quoted name.
    bool IsNamePart(size_t ahead = 0) const {
        // A quoted name always counts, a bare word only if it is not reserved. This is what keeps
        // the WHERE in "FROM T WHERE .." from being read as an alias of T.
        return Peek(ahead).kind == Tok::Name ||
               (Peek(ahead).kind == Tok::Word && !Reserved(Peek(ahead).text));
    }
    std::string NamePart() {
        Need("a name", IsNamePart());
        const Tok &t = Take();
        return t.kind == Tok::Name ? t.text : t.raw;
    }
    // A possibly qualified name: its last part.
    std::string QualifiedName() {
        std::string name = NamePart();
        // After a dot a reserved word is accepted too, because nothing but a name can stand there.
        // From dbo.T the last part T is kept and the schema is dropped.
        while (IsOp(".") && (Peek(1).kind == Tok::Name || Peek(1).kind == Tok::Word)) {
            ++i_;
            const Tok &t = Take();
            name = t.kind == Tok::Name ? t.text : t.raw;
        }
        return name;
    }
    static bool Reserved(const std::string &w) {
        // Words that may follow a table, a column or an expression need to be listed, or they
        // would be swallowed as an alias. A listed word also cannot be called like a function,
        // since Primary checks this list before it reads a call.
        static const std::set<std::string> words = {
            "SELECT", "FROM",   "WHERE",  "ORDER",    "BY",    "AND",   "OR",     "NOT",      "NULL",
            "IS",     "IN",     "LIKE",   "BETWEEN",  "AS",    "ON",    "JOIN",   "INNER",    "LEFT",
            "RIGHT",  "OUTER",  "GROUP",  "HAVING",   "UNION", "INTO",  "VALUES", "SET",      "UPDATE",
            "DELETE", "INSERT", "TOP",    "DISTINCT", "LIMIT", "FETCH", "FOR",    "WITH",     "OFFSET",
            "CASE",   "WHEN",   "THEN",   "ELSE",     "END",   "ASC",   "DESC",   "OPTIMIZE", "DEFAULT",
            "CROSS",  "FULL",   "EXISTS", "ALL"};
        return words.count(w) > 0;
    }

    ExprPtr Expression() { return OrExpr(); }

private:
    ExprPtr Make(Expr::Kind kind, std::string op = "") {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->op = std::move(op);
        return e;
    }
    ExprPtr OrExpr() {
        // Builds the tree to the left: a OR b OR c becomes (a OR b) OR c. AndExpr works the same
        // way one level down, so in a OR b AND c the AND is bound first.
        ExprPtr left = AndExpr();
        while (Word("OR")) {
            ExprPtr e = Make(Expr::Or);
            e->args.push_back(std::move(left));
            e->args.push_back(AndExpr());
            left = std::move(e);
        }
        return left;
    }
    ExprPtr AndExpr() {
        ExprPtr left = NotExpr();
        while (Word("AND")) {
            ExprPtr e = Make(Expr::And);
            e->args.push_back(std::move(left));
            e->args.push_back(NotExpr());
            left = std::move(e);
        }
        return left;
    }
    ExprPtr NotExpr() {
        // Calls itself for the operand, so NOT NOT a is allowed. It sits below AND, which makes
        // NOT a = 1 AND b = 2 mean (NOT a = 1) AND (b = 2).
        if (Word("NOT")) {
            ExprPtr e = Make(Expr::Not);
            e->args.push_back(NotExpr());
            return e;
        }
        if (IsWord("EXISTS"))
            throw Unsupported{"EXISTS"};
        return Predicate();
    }
    ExprPtr Predicate() {
        // An operand followed by at most one comparison. Without any, the operand itself is
        // returned, which is how a plain value in a select list or a bracketed condition comes
        // through this level.
        ExprPtr left = Additive();
        for (const char *op : {"=", "<>", "!=", "<=", ">=", "<", ">"})
            if (Op(op)) {
                if (IsWord("ANY") || IsWord("ALL") || IsWord("SOME") || IsWord("SELECT"))
                    throw Unsupported{"a subquery"};
                // The two spellings of "not equal" are made one here, so the evaluator has a
                // single form to test for.
                ExprPtr e = Make(Expr::Cmp, std::string(op) == "!=" ? "<>" : op);
                e->args.push_back(std::move(left));
                e->args.push_back(Additive());
                return e;
            }
        if (Word("IS")) {
            ExprPtr e = Make(Expr::IsNull);
            e->negated = Word("NOT");
            Need("NULL", Word("NULL"));
            e->args.push_back(std::move(left));
            return e;
        }
        // NOT can only be judged together with the word after it. The place is remembered so that
        // a NOT followed by none of BETWEEN, IN and LIKE can be given back at the end, for the
        // caller to deal with.
        const size_t at = Pos();
        const bool negated = Word("NOT");
        if (Word("BETWEEN")) {
            ExprPtr e = Make(Expr::Between);
            e->negated = negated;
            e->args.push_back(std::move(left));
            // The bounds are read at the additive level, which does not take AND. In a BETWEEN 1
            // AND 5 AND b = 2 the first AND thus separates the bounds and the second is left for
            // AndExpr.
            e->args.push_back(Additive());
            Need("AND", Word("AND"));
            e->args.push_back(Additive());
            return e;
        }
        if (Word("IN")) {
            ExprPtr e = Make(Expr::In);
            e->negated = negated;
            e->args.push_back(std::move(left));
            Need("(", Op("("));
            if (IsWord("SELECT"))
                throw Unsupported{"a subquery"};
            do
                e->args.push_back(Additive());
            while (Op(","));
            Need(")", Op(")"));
            return e;
        }
        if (Word("LIKE")) {
            ExprPtr e = Make(Expr::Like);
            e->negated = negated;
            e->args.push_back(std::move(left));
            e->args.push_back(Additive());
            if (IsWord("ESCAPE"))
                throw Unsupported{"LIKE .. ESCAPE"};
            return e;
        }
        Seek(at);
        return left;
    }
    ExprPtr Additive() {
        // Operators of one level are collected from the left, so 10 - 3 - 2 is (10 - 3) - 2 = 5.
        // Joining with || has the same rank here as + and -.
        ExprPtr left = Multiplicative();
        for (;;) {
            std::string op;
            if (Op("+"))
                op = "+";
            else if (Op("-"))
                op = "-";
            else if (Op("||"))
                op = "||";
            else
                return left;
            ExprPtr e = Make(Expr::Arith, op);
            e->args.push_back(std::move(left));
            e->args.push_back(Multiplicative());
            left = std::move(e);
        }
    }
    ExprPtr Multiplicative() {
        ExprPtr left = Unary();
        for (;;) {
            std::string op;
            if (Op("*"))
                op = "*";
            else if (Op("/"))
                op = "/";
            else if (Op("%"))
                op = "%";
            else
                return left;
            ExprPtr e = Make(Expr::Arith, op);
            e->args.push_back(std::move(left));
            e->args.push_back(Unary());
            left = std::move(e);
        }
    }
    ExprPtr Unary() {
        // A negative number is a Neg node around a positive literal, not a literal itself. A
        // leading plus leaves no node.
        if (Op("-")) {
            ExprPtr e = Make(Expr::Neg);
            e->args.push_back(Unary());
            return e;
        }
        if (Op("+"))
            return Unary();
        return Primary();
    }
    ExprPtr Primary() {
        // Tries the forms of an operand in an order that matters: the words with a meaning of
        // their own, such as NULL, CASE or SYSDATE, come before the general name at the end, which
        // would otherwise read them as columns or refuse them.
        const Tok &t = Peek();
        if (t.kind == Tok::Str || t.kind == Tok::Hex || t.kind == Tok::Num) {
            ExprPtr e = Make(Expr::Lit);
            // The text is kept as written, and the class comes from the form: 5 is Integer, 5.0
            // and 5e2 are Number. ORDER BY depends on this, since it takes an Integer literal for
            // the position of a column.
            e->lit = t.text;
            e->litClass = t.kind == Tok::Str                                 ? Class::Text
                          : t.kind == Tok::Hex                               ? Class::Binary
                          : t.text.find_first_of(".eE") == std::string::npos ? Class::Integer
                                                                             : Class::Number;
            ++i_;
            return e;
        }
        if (t.kind == Tok::Param) {
            ExprPtr e = Make(Expr::Param);
            e->param = t.param;
            ++i_;
            return e;
        }
        if (Op("(")) {
            if (IsWord("SELECT"))
                throw Unsupported{"a subquery"};
            ExprPtr e = Expression();
            Need(")", Op(")"));
            return e;
        }
        // A star at the place of an operand is the one in COUNT(*). As a multiplication sign it
        // has already been taken by Multiplicative, after the left operand.
        if (Op("*"))
            return Make(Expr::Star);
        if (Word("NULL")) {
            ExprPtr e = Make(Expr::Lit);
            e->lit = std::nullopt;
            return e;
        }
        if (Word("CASE"))
            return CaseExpr();
        if (t.kind == Tok::Word && (t.text == "CAST" || t.text == "CONVERT") && IsOp("(", 1))
            return CastExpr();
        if (t.kind == Tok::Word &&
            (t.text == "CURRENT_TIMESTAMP" || t.text == "SYSDATE" || t.text == "CURRENT_DATE" ||
             t.text == "TODAY" || t.text == "SYSTIMESTAMP")) {
            // These words are functions although no parentheses follow. They become Func nodes
            // with no arguments, so the evaluator treats them like GETDATE().
            ++i_;
            return Make(Expr::Func, t.text);
        }
        if (t.kind == Tok::Word && t.text == "CURRENT" && IsWord("TIMESTAMP", 1)) {
            i_ += 2;
            return Make(Expr::Func, "CURRENT_TIMESTAMP");
        }
        if (t.kind == Tok::Word && t.text == "@@IDENTITY") {
            ++i_;
            return Make(Expr::Func, "SCOPE_IDENTITY");
        }
        if (t.kind == Tok::Word && IsOp("(", 1) && !Reserved(t.text))
            return Call();
        if (IsNamePart()) {
            ExprPtr e = Make(Expr::Col);
            std::string first = Up(NamePart());
            // With one dot the first part is the table or alias. With two, as in dbo.T.C, the
            // parts move along: T was read as the column first, then becomes the qualifier, C
            // becomes the column and dbo is dropped.
            if (Op(".")) {
                if (Op("*"))
                    throw Unsupported{"a qualified *"};
                e->qualifier = first;
                e->column = Up(NamePart());
                if (IsOp(".")) {
                    ++i_;
                    e->qualifier = e->column;
                    e->column = Up(NamePart());
                }
            } else {
                e->column = first;
            }
            if (e->column == "NEXTVAL" || e->column == "CURRVAL")
                throw Unsupported{"a sequence"};
            return e;
        }
        throw Unsupported{"an expression at " + Describe(t)};
    }
    ExprPtr Call() {
        const std::string name = Take().text;
        Op("(");
        // Whether a call is an aggregate is settled here by its name. HasAggregate and Aggregate
        // later go by the node's kind, so a new aggregate function has to be added to this set.
        static const std::set<std::string> aggregates = {"COUNT", "MAX", "MIN", "SUM", "AVG"};
        ExprPtr e = Make(aggregates.count(name) ? Expr::Agg : Expr::Func, name);
        if (!Op(")")) {
            // DISTINCT is looked for in aggregates. In other functions it is a reserved word that
            // no operand can start with, so it ends in Unsupported.
            if (e->kind == Expr::Agg)
                e->distinct = Word("DISTINCT");
            do
                e->args.push_back(Expression());
            while (Op(","));
            Need(")", Op(")"));
        }
        if (IsWord("OVER"))
            throw Unsupported{"a window function"};
        return e;
    }
    ExprPtr CaseExpr() {
        ExprPtr e = Make(Expr::Case);
        // With something between CASE and WHEN the branches are compared with that value, and
        // without it each WHEN is a condition of its own. The flag has to be kept because the
        // argument list alone does not show which of the two forms it holds.
        if (!IsWord("WHEN")) {
            e->hasBase = true;
            e->args.push_back(Expression());
        }
        Need("WHEN", IsWord("WHEN"));
        while (Word("WHEN")) {
            e->args.push_back(Expression());
            Need("THEN", Word("THEN"));
            e->args.push_back(Expression());
        }
        if (Word("ELSE")) {
            e->hasElse = true;
            e->args.push_back(Expression());
        }
        Need("END", Word("END"));
        return e;
    }
    // A type after AS of CAST or first in CONVERT: its words and parentheses.
    Type TypeText() {
        // Puts the type back together as text and gives it to TypeOf, so a cast understands the
        // same types as a column definition. In CAST(x AS decimal(10,2)) the text becomes
        // "decimal(10,2)".
        std::string text;
        while (Peek().kind == Tok::Word && !Reserved(Peek().text))
            text += (text.empty() ? "" : " ") + Take().raw;
        if (Op("(")) {
            text += "(";
            while (!AtEnd() && !IsOp(")")) {
                const Tok &t = Take();
                text += t.kind == Tok::Word ? t.raw : t.text;
            }
            Need(")", Op(")"));
            text += ")";
        }
        if (text.empty())
            throw Unsupported{"a type"};
        return TypeOf(text);
    }
    ExprPtr CastExpr() {
        const bool convert = Take().text == "CONVERT";
        Op("(");
        ExprPtr e = Make(Expr::Cast);
        if (convert) {
            // CONVERT names the type first and the value second, CAST the other way round. Both
            // leave the value in args[0], so the evaluator needs to know one layout.
            e->cast = TypeText();
            Need(",", Op(","));
            e->args.push_back(Expression());
            if (Op(","))
                e->args.push_back(Expression()); // the style
        } else {
            e->args.push_back(Expression());
            Need("AS", Word("AS"));
            e->cast = TypeText();
        }
        Need(")", Op(")"));
        return e;
    }

    std::vector<Tok> t_;
    size_t i_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The store

class Store {
public:
    using Values = std::map<std::string, Datum>; // by column key
    struct Row {
        // Unique in its table and rising in the order of insertion. The undo records find a row by
        // it, and a rollback uses the order to put a deleted row back in its place, so ids must
        // not be given out twice.
        uint64_t id = 0;
        Values values;
    };
    struct Kept {
        std::vector<Row> rows; // in the order they were written
        // The place in this vector is the order a SELECT without ORDER BY returns, which also
        // makes the ids rise from front to back.
        uint64_t nextId = 1;
        int64_t identity = 0; // the highest number the DBMS gave
    };
    using Lookup = std::function<std::optional<TableDef>(const std::string &name)>;

    // What a statement did: understood false when it is none the store runs (why says what it met).
    struct Answer {
        // When this is true, a set refusal means the statement ran into a database error, and
        // otherwise results holds at least one entry. When it is false the caller should look at
        // why and nothing else.
        bool understood = false;
        std::string why;
        std::optional<Refusal> refusal;
        std::vector<Result> results;
    };

    // Runs a statement (SQL Server: a batch) of connection conn; inTransaction: its changes are taken back by
    // its rollback.
    Answer Run(const std::string &kind, const Lookup &lookup, const std::string &sql,
               const std::vector<Bound> &params, int conn, bool inTransaction,
               const std::function<Refusal(const TableDef &, const std::string &)> &nullRefused) {
        Answer a;
        // The context holds references to the arguments, so it must not outlive this call.
        Context cx{kind, lookup, params, conn, inTransaction, nullRefused};
        try {
            std::vector<Tok> tokens = Lex(sql);
            // The statements of a batch, parted by ";" at the top level.
            std::vector<std::vector<Tok>> statements(1);
            for (const Tok &t : tokens) {
                // Splitting works on tokens, so a semicolon inside a literal or a comment does not
                // part anything. Each piece gets an end mark of its own, because each is given to
                // a separate Parser.
                if (t.kind == Tok::Op && t.text == ";") {
                    statements.back().push_back(Tok{});
                    statements.emplace_back();
                    continue;
                }
                statements.back().push_back(t);
            }
            // A semicolon at the very end leaves a last piece with nothing but the end mark. It is
            // dropped, so that "SELECT 1;" counts as one statement and is not mistaken for a batch
            // on the kinds that have none.
            while (!statements.empty() && statements.back().size() <= 1)
                statements.pop_back();
            if (statements.empty())
                throw Unsupported{"no statement"};
            if (statements.size() > 1 && kind != "MSSQL")
                throw Unsupported{"a batch"};
            // A batch is parsed whole before anything of it runs: one the store cannot run changes nothing.
            // The markers are numbered across the whole batch, as the driver binds them.
            std::vector<std::unique_ptr<Statement>> parsed;
            for (std::vector<Tok> &st : statements)
                parsed.push_back(Parse(std::move(st)));
            for (const auto &st : parsed) {
                std::optional<Result> r;
                // The first refusal ends the batch. Statements before it keep their effect and
                // their results, and those after it are not run.
                if (std::optional<Refusal> refused = Execute(*st, cx, r)) {
                    a.understood = true;
                    a.refusal = refused;
                    return a;
                }
                // A row set is always handed over, a count unless NOCOUNT is on. SET NOCOUNT ON;
                // INSERT ..; SELECT SCOPE_IDENTITY() thus answers with the one row set. A write
                // sent alone reports its count even then.
                if (r && (!r->columns.empty() || !NoCount(conn) || parsed.size() == 1))
                    a.results.push_back(std::move(*r));
            }
            // The caller gets at least one result. A count of -1 says that there is none to
            // report, as after SET NOCOUNT ON alone.
            if (a.results.empty()) {
                Result none;
                none.rowCount = -1;
                a.results.push_back(none);
            }
            a.understood = true;
        } catch (const Unsupported &u) {
            a.understood = false;
            a.why = u.why;
        }
        return a;
    }

    // The end of a connection's transaction: a rollback takes back its changes, last first.
    void End(int conn, bool commit) {
        auto it = journal_.find(conn);
        if (it == journal_.end())
            return;
        // The order from last to first is essential. If a row went from 1 to 2 to 3, the records
        // hold 1 and then 2, and undoing them backwards ends at 1, while forwards it would end at
        // 2. The row ids and identity numbers used up meanwhile are not given back.
        if (!commit)
            for (auto undo = it->second.rbegin(); undo != it->second.rend(); ++undo) {
                Kept &kept = tables_[undo->table];
                auto row = std::find_if(kept.rows.begin(), kept.rows.end(),
                                        [&](const Row &r) { return r.id == undo->id; });
                if (undo->inserted) {
                    if (row != kept.rows.end())
                        kept.rows.erase(row);
                } else if (row != kept.rows.end()) {
                    // The row is still there, so the record came from an UPDATE, and its values
                    // are put back whole.
                    row->values = undo->before;
                } else {
                    // The row is missing, so the record came from a DELETE. It goes in front of
                    // the first row with a higher id: with rows 1 and 3 left, row 2 returns
                    // between them. If no id is higher it goes to the end.
                    auto at = std::find_if(kept.rows.begin(), kept.rows.end(),
                                           [&](const Row &r) { return r.id > undo->id; });
                    kept.rows.insert(at, Row{undo->id, undo->before});
                }
            }
        // After a commit this is all that happens: the changes already stand in the tables, and
        // only the means to undo them goes.
        journal_.erase(it);
    }

    // A connection that ends: its session settings go.
    void EndSession(int conn) {
        // Undo records are not touched here. A transaction still open has to be closed through
        // End.
        noCount_.erase(conn);
        lastIdentity_.erase(conn);
    }

    // DDL the catalogue followed: a table made again or dropped holds no rows, a truncated one none, a
    // renamed one keeps its rows under its new name, a column added takes its default in every row (or
    // NULL), a dropped one goes.
    void Follow(const std::string &sql, const Lookup &lookup, int conn = 0, bool inTransaction = false) {
        // The tokens are kept twice: as written, for names whose quotes Key has to see, and
        // upper-cased, for comparing with keywords. Both lists share the cursor i, so they must
        // stay the same length.
        const std::vector<std::string> t = Catalogue::TokensOf(sql);
        std::vector<std::string> u;
        for (const std::string &s : t)
            u.push_back(Up(s));
        size_t i = 0;
        auto take = [&](const char *w) {
            if (i < u.size() && u[i] == w) {
                ++i;
                return true;
            }
            return false;
        };
        auto startsWith = [&](std::initializer_list<const char *> words) {
            // Starts again at the first token on each call. That is why the attempts below can be
            // tried one after another although a failed one has moved the cursor, and why the
            // cursor stands right behind the words after a match.
            i = 0;
            for (const char *w : words)
                if (!take(w))
                    return false;
            return true;
        };
        auto name = [&]() {
            std::string n;
            if (i < t.size())
                n = Key(t[i++]);
            // Moves on through a qualified name and keeps the last part, as QualifiedName does for
            // the other statements: dbo.T gives T.
            while (i + 1 < t.size() && t[i] == ".") {
                n = Key(t[i + 1]);
                i += 2;
            }
            return n;
        };
        // A truncation in a transaction is taken back by its rollback, as a DELETE is.
        if (startsWith({"TRUNCATE", "TABLE"})) {
            auto it = tables_.find(name());
            if (it == tables_.end())
                return;
            // Each row is recorded as a deleted one, so End puts them all back. This has to happen
            // before the rows are cleared, since the values are copied from them.
            if (inTransaction)
                for (const Row &row : it->second.rows)
                    journal_[conn].push_back({it->first, row.id, row.values, false});
            it->second.rows.clear();
            return;
        }
        if (startsWith({"CREATE", "TABLE"}) || startsWith({"CREATE", "GLOBAL", "TEMPORARY", "TABLE"}) ||
            startsWith({"DECLARE", "GLOBAL", "TEMPORARY", "TABLE"}) || startsWith({"DROP", "TABLE"})) {
            // The words of IF EXISTS and IF NOT EXISTS are stepped over to get to the name. Each
            // of the two is taken if present.
            if (take("IF")) {
                take("NOT");
                take("EXISTS");
            }
            tables_.erase(name());
            return;
        }
        if (startsWith({"SELECT"})) {
            // SELECT .. INTO t: the copy is not kept.
            while (i < u.size() && u[i] != "INTO")
                ++i;
            if (take("INTO"))
                tables_.erase(name());
            return;
        }
        std::string from, to;
        if (startsWith({"RENAME"})) {
            take("TABLE");
            from = name();
            if (take("TO"))
                to = name();
        } else if (startsWith({"SP_RENAME"}) || startsWith({"EXEC", "SP_RENAME"}) ||
                   startsWith({"EXECUTE", "SP_RENAME"})) {
            // The arguments of sp_rename are read as old name, comma, new name, and optionally a
            // comma and the type of object. A name with a dot means a column of a table: 'T.C',
            // 'D' renames C to D in T. With another type, such as an index, the rows are not
            // concerned and nothing happens.
            if (i + 2 < t.size() && t[i + 1] == ",") {
                const std::string a = Literal(t[i]), b = Literal(t[i + 2]);
                const bool typed = i + 4 < t.size() && t[i + 3] == ",";
                const size_t dot = a.rfind('.');
                if (!typed && dot == std::string::npos) {
                    from = Key(a);
                    to = Key(b);
                } else if (dot != std::string::npos && (!typed || Up(Literal(t[i + 4])) == "COLUMN")) {
                    RenameColumn(Key(a.substr(0, dot)), Key(a.substr(dot + 1)), Up(b));
                    return;
                }
            }
        } else if (startsWith({"ALTER", "TABLE"})) {
            const std::string table = name();
            if (take("RENAME")) {
                if (take("TO")) {
                    from = table;
                    to = name();
                } else if (take("COLUMN")) {
                    const std::string old = name();
                    if (take("TO"))
                        RenameColumn(table, old, name());
                    return;
                }
            } else {
                // Any other ALTER TABLE is handled by comparing the rows with the new definition
                // instead of reading the clauses. Adding and dropping columns both come out right
                // that way, also several at once.
                Refill(table, lookup);
                return;
            }
        }
        if (!from.empty() && !to.empty() && tables_.count(from)) {
            // The rows move together with their id and identity counters, so numbering goes on
            // under the new name. Holding them in a local variable also makes a rename that
            // changes nothing but the case work: both names have the same key, and the rows go
            // back after the erase.
            Kept kept = std::move(tables_[from]);
            tables_.erase(from);
            tables_[to] = std::move(kept);
        }
    }

    // The rows kept of a table (none when it holds none).
    const Kept *Rows(const std::string &table) const {
        // Null means nothing has been stored under the name, which is not the same as an entry
        // with no rows, though readers treat the two alike. The pointer is good until the table is
        // dropped, renamed or replaced.
        auto it = tables_.find(Key(table));
        return it == tables_.end() ? nullptr : &it->second;
    }
    const std::map<std::string, Kept> &All() const { return tables_; }
    // A table's rows as they are (a copy read from elsewhere: the test's view of the database).
    void Put(const std::string &table, Kept kept) { tables_[Key(table)] = std::move(kept); }

private:
    struct Context {
        const std::string &kind;
        const Lookup &lookup;
        const std::vector<Bound> &params;
        int conn;
        bool inTransaction;
        const std::function<Refusal(const TableDef &, const std::string &)> &nullRefused;
    };

    static std::string Key(const std::string &name) {
        std::string n = name;
        // Removes the first and last character when the name starts with a quote mark, then folds
        // the case, so [Orders], "orders" and ORDERS name the same table. Note that this makes
        // quoted names ignore case too.
        if (n.size() >= 2 && (n[0] == '"' || n[0] == '[' || n[0] == '`'))
            n = n.substr(1, n.size() - 2);
        return Up(n);
    }

    struct TableRef {
        std::string name, alias;
    };
    struct SelectItem {
        ExprPtr expr;
        std::string alias;
        bool star = false;
    };
    struct OrderItem {
        ExprPtr expr;
        bool desc = false;
    };
    struct Statement {
        enum Kind { Select, Insert, Update, Delete, Option } kind = Option;
        // The parsed form of one statement, with fields for all kinds side by side. In an UPDATE
        // columns and sets run in parallel, one expression per column.
        int paramBase = 0; // added to a marker's number (the batch numbers them all)
        // SELECT
        int64_t top = -1;
        bool distinct = false;
        std::vector<SelectItem> items;
        std::optional<TableRef> from;
        ExprPtr where;
        std::vector<OrderItem> order;
        int64_t offset = 0;
        // INSERT, UPDATE, DELETE
        TableRef target;
        std::vector<std::string> columns;            // INSERT's list, UPDATE's targets
        std::vector<std::vector<ExprPtr>> valueRows; // INSERT VALUES
        std::vector<ExprPtr> sets;                   // UPDATE
        bool defaultValues = false;
        std::unique_ptr<Statement> source; // INSERT .. SELECT
        // SET
        std::string option;
        bool on = false;
    };

    // A count in TOP, LIMIT, FETCH FIRST: a number, or a marker.
    int64_t Count(Parser &p) {
        const Tok &t = p.Take();
        if (t.kind == Tok::Num)
            return std::atoll(t.text.c_str());
        throw Unsupported{"a row count that is no number"};
    }

    TableRef Table(Parser &p) {
        TableRef ref;
        ref.name = p.QualifiedName();
        // The word AS announces an alias, and without it any name that is not reserved counts as
        // one. The alias is folded because qualifiers in expressions are folded as well.
        if (p.Word("AS") || (p.IsNamePart() && !p.IsWord("WITH")))
            ref.alias = Up(p.NamePart());
        // Table hints: WITH (NOLOCK), (NOLOCK).
        if ((p.IsWord("WITH") && p.IsOp("(", 1)) || (p.IsOp("(") && p.Peek(1).kind == Tok::Word)) {
            p.Word("WITH");
            p.Op("(");
            while (!p.AtEnd() && !p.IsOp(")"))
                p.Take();
            p.Need(")", p.Op(")"));
        }
        return ref;
    }

    std::unique_ptr<Statement> SelectOf(Parser &p) {
        auto st = std::make_unique<Statement>();
        st->kind = Statement::Select;
        // The limit before the list and the one behind it, as in LIMIT or FETCH FIRST, end up in
        // the same field, where -1 means no limit.
        if (p.Word("TOP")) {
            const bool paren = p.Op("(");
            st->top = Count(p);
            if (paren)
                p.Need(")", p.Op(")"));
        }
        if (p.Word("DISTINCT"))
            st->distinct = true;
        else
            p.Word("ALL");
        if (p.Word("FIRST") || p.Word("SKIP"))
            throw Unsupported{"FIRST or SKIP"};
        do {
            SelectItem item;
            if (p.IsOp("*")) {
                p.Take();
                item.star = true;
            } else {
                // After an expression a name that is not reserved is its alias, so in "a b, c" the
                // column a is called b. A string is accepted in the same place. FROM is reserved
                // and so ends the list.
                item.expr = p.Expression();
                if (p.Word("AS") || (p.IsNamePart() && !p.IsWord("FROM")))
                    item.alias = p.NamePart();
                else if (p.Peek().kind == Tok::Str && !p.IsWord("FROM"))
                    item.alias = p.Take().text;
            }
            st->items.push_back(std::move(item));
        } while (p.Op(","));
        if (p.Word("INTO"))
            throw Unsupported{"SELECT .. INTO"};
        if (p.Word("FROM")) {
            st->from = Table(p);
            // The store reads one table, so whatever would bring in a second one is refused here
            // instead of being left to a vaguer message later.
            if (p.Op(",") || p.IsWord("JOIN") || p.IsWord("INNER") || p.IsWord("LEFT") || p.IsWord("RIGHT") ||
                p.IsWord("CROSS") || p.IsWord("FULL"))
                throw Unsupported{"a join"};
        }
        if (p.Word("WHERE"))
            st->where = p.Expression();
        if (p.IsWord("GROUP") || p.IsWord("HAVING") || p.IsWord("UNION"))
            throw Unsupported{"GROUP BY, HAVING or UNION"};
        if (p.Word("ORDER")) {
            p.Need("BY", p.Word("BY"));
            do {
                OrderItem o;
                o.expr = p.Expression();
                if (p.Word("DESC"))
                    o.desc = true;
                else
                    p.Word("ASC");
                if (p.Word("NULLS"))
                    p.Word("FIRST") || p.Word("LAST");
                st->order.push_back(std::move(o));
            } while (p.Op(","));
        }
        // What follows: a limit, and words that lock or hint, which change no answer here.
        for (;;) {
            if (p.Word("LIMIT")) {
                st->top = Count(p);
                if (p.Word("OFFSET"))
                    st->offset = Count(p);
            } else if (p.Word("OFFSET")) {
                st->offset = Count(p);
                p.Word("ROWS") || p.Word("ROW");
            } else if (p.Word("FETCH")) {
                p.Word("FIRST") || p.Word("NEXT");
                // FETCH FIRST ROW ONLY names no number and means one row.
                st->top = p.Peek().kind == Tok::Num ? Count(p) : 1;
                p.Word("ROWS") || p.Word("ROW");
                p.Need("ONLY", p.Word("ONLY"));
            } else if (p.Word("FOR")) {
                if (p.Word("READ") || p.Word("FETCH")) {
                    p.Need("ONLY", p.Word("ONLY"));
                } else if (p.Word("UPDATE")) {
                    if (p.Word("OF"))
                        do
                            p.QualifiedName();
                        while (p.Op(","));
                    p.Word("NOWAIT");
                    if (p.Word("WAIT"))
                        Count(p);
                } else {
                    throw Unsupported{"FOR .."};
                }
            } else if (p.Word("OPTIMIZE")) {
                p.Need("FOR", p.Word("FOR"));
                Count(p);
                p.Word("ROWS") || p.Word("ROW");
            } else if (p.Word("WITH")) {
                if (p.Op("(")) {
                    // A table hint written last: WITH (NOLOCK).
                    while (!p.AtEnd() && !p.IsOp(")"))
                        p.Take();
                    p.Need(")", p.Op(")"));
                } else if (!(p.Word("UR") || p.Word("CS") || p.Word("RS") || p.Word("RR") ||
                             p.Word("NOLOCK"))) {
                    throw Unsupported{"WITH .."};
                }
            } else {
                break;
            }
        }
        return st;
    }

    std::unique_ptr<Statement> Parse(std::vector<Tok> tokens) {
        Parser p(std::move(tokens));
        std::unique_ptr<Statement> st;
        if (p.Word("SELECT")) {
            st = SelectOf(p);
        } else if (p.Word("INSERT")) {
            p.Need("INTO", p.Word("INTO"));
            st = std::make_unique<Statement>();
            st->kind = Statement::Insert;
            st->target.name = p.QualifiedName();
            // A bracket after the table can open the column list or a bracketed SELECT. One look
            // at the token behind it decides, before anything is consumed.
            if (p.IsOp("(") && !p.IsWord("SELECT", 1)) {
                p.Op("(");
                do
                    st->columns.push_back(Up(p.NamePart()));
                while (p.Op(","));
                p.Need(")", p.Op(")"));
            }
            if (p.Word("DEFAULT")) {
                p.Need("VALUES", p.Word("VALUES"));
                st->defaultValues = true;
            } else if (p.Word("VALUES")) {
                do {
                    p.Need("(", p.Op("("));
                    std::vector<ExprPtr> row;
                    do {
                        // DEFAULT is no expression, so it is put in as a function node of that
                        // name. Insert recognises it and uses the column's default, and anywhere
                        // else the evaluator refuses it.
                        if (p.Word("DEFAULT")) {
                            auto e = std::make_unique<Expr>();
                            e->kind = Expr::Func;
                            e->op = "DEFAULT";
                            row.push_back(std::move(e));
                        } else {
                            row.push_back(p.Expression());
                        }
                    } while (p.Op(","));
                    p.Need(")", p.Op(")"));
                    st->valueRows.push_back(std::move(row));
                } while (p.Op(","));
            } else {
                const bool paren = p.Op("(");
                p.Need("SELECT", p.Word("SELECT"));
                st->source = SelectOf(p);
                if (paren)
                    p.Need(")", p.Op(")"));
            }
        } else if (p.Word("UPDATE")) {
            st = std::make_unique<Statement>();
            st->kind = Statement::Update;
            st->target = Table(p);
            p.Need("SET", p.Word("SET"));
            do {
                std::string column = Up(p.NamePart());
                // A column may carry its table or alias, as in SET t.c = 1. The part behind the
                // dot is the column, and the qualifier is not compared with the table.
                if (p.Op("."))
                    column = Up(p.NamePart());
                p.Need("=", p.Op("="));
                st->columns.push_back(column);
                st->sets.push_back(p.Expression());
            } while (p.Op(","));
            // Checked before WHERE, because the rows of a second table could not be read here.
            if (p.IsWord("FROM"))
                throw Unsupported{"UPDATE .. FROM"};
            if (p.Word("WHERE"))
                st->where = p.Expression();
        } else if (p.Word("DELETE")) {
            st = std::make_unique<Statement>();
            st->kind = Statement::Delete;
            p.Word("FROM");
            st->target = Table(p);
            if (p.Word("WHERE"))
                st->where = p.Expression();
        } else if (p.Word("SET")) {
            st = std::make_unique<Statement>();
            st->kind = Statement::Option;
            st->option = p.Peek().text;
            p.Take();
            if (st->option != "NOCOUNT")
                throw Unsupported{"SET " + st->option};
            st->on = p.Word("ON");
            if (!st->on)
                p.Need("OFF", p.Word("OFF"));
        } else {
            throw Unsupported{"the statement " + Parser::Describe(p.Peek())};
        }
        // Leftover tokens mean that the statement has a part nobody read. Running it all the same
        // could answer something else than was asked, so it is refused.
        if (!p.AtEnd())
            throw Unsupported{"more after the statement at " + Parser::Describe(p.Peek())};
        return st;
    }

    // ----- values

    struct Val {
        // No value means NULL. The class is kept even then, so that a NULL column still has its
        // type.
        Datum v;
        Class cls = Class::Text;
    };

    // The row an expression reads: a table's definition and one of its rows (none outside a FROM).
    struct Scope {
        // What is set here decides what an expression may contain. With no definition a column is
        // refused, with no values a column cannot be read, and with no group an aggregate is
        // refused. Defaults and VALUES use an empty scope and so are limited to constants, markers
        // and functions.
        const TableDef *def = nullptr;
        const std::string *alias = nullptr;
        const Values *values = nullptr;
        const std::vector<const Values *> *group = nullptr; // the rows an aggregate reads
    };

    static bool IsNumeric(Class c) { return c == Class::Integer || c == Class::Number; }

    // Both values must be present, since they are read without a check. The answer is -1, 0 or 1.
    // The attempts go from number to date to bytes to text, and one that cannot read both sides
    // hands over to the next.
    static int Compare(const Val &a, const Val &b) {
        double x = 0, y = 0;
        if ((IsNumeric(a.cls) || IsNumeric(b.cls)) && ParseNumber(*a.v, x) && ParseNumber(*b.v, y))
            return x < y ? -1 : x > y ? 1 : 0;
        // Both sides are brought to the form with a time, so the date 2024-05-06 equals the
        // timestamp 2024-05-06 00:00:00. One date side is enough, which lets a column be compared
        // with a date written as text.
        if (a.cls == Class::Date || a.cls == Class::Stamp || b.cls == Class::Date || b.cls == Class::Stamp) {
            std::string da, db;
            if (DateForm(*a.v, true, da) && DateForm(*b.v, true, db))
                return da.compare(db) < 0 ? -1 : da == db ? 0 : 1;
        }
        // Bytes are compared as they are when both sides are binary. With text on one side the
        // comparison falls through to the one below, where trailing blanks do not count.
        if (a.cls == Class::Binary && b.cls == Class::Binary)
            return a.v->compare(*b.v) < 0 ? -1 : *a.v == *b.v ? 0 : 1;
        const std::string sa = TrimRight(*a.v), sb = TrimRight(*b.v);
        const int c = sa.compare(sb);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }

    static bool Like(const std::string &text, const std::string &pattern) {
        // % any run, _ one byte.
        std::function<bool(size_t, size_t)> at = [&](size_t ti, size_t pi) -> bool {
            // Matches from a position in the text and one in the pattern to the end of both. A %
            // tries every remaining length, the empty one included, so 'abc' fits 'a%c' and 'ac'
            // does too. Trailing blanks count here, unlike in Compare.
            if (pi == pattern.size())
                return ti == text.size();
            if (pattern[pi] == '%') {
                for (size_t k = ti; k <= text.size(); ++k)
                    if (at(k, pi + 1))
                        return true;
                return false;
            }
            if (ti == text.size())
                return false;
            return (pattern[pi] == '_' || pattern[pi] == text[ti]) && at(ti + 1, pi + 1);
        };
        return at(0, 0);
    }

    static std::string Now(bool withTime) {
        // The time is UTC, so what is stored does not depend on the time zone of the machine.
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[32];
        if (withTime)
            std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        else
            std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
        return buf;
    }

    static bool HasAggregate(const Expr &e) {
        // Searches the whole tree, so MAX(a) + 1 counts as well. Select uses the answer to choose
        // between one row for all and one row for each.
        if (e.kind == Expr::Agg)
            return true;
        for (const ExprPtr &a : e.args)
            if (a && HasAggregate(*a))
                return true;
        return false;
    }

    Val Param(const Expr &e, const Context &cx, int base) const {
        // Markers count from 1 and the list from 0. A marker with no value bound to it makes the
        // statement unsupported instead of reading past the end.
        const size_t n = static_cast<size_t>(base + e.param);
        if (n < 1 || n > cx.params.size())
            throw Unsupported{"a marker without its value"};
        const Bound &b = cx.params[n - 1];
        switch (b.kind) {
        case Bound::Null:
            return {std::nullopt, Class::Text};
        case Bound::Number:
            return {b.raw, Class::Number};
        case Bound::Bytes:
            return {b.raw, Class::Binary};
        case Bound::Timestamp:
            return {b.raw, Class::Stamp};
        default:
            return {b.raw, Class::Text};
        }
    }

    Val Column(const Expr &e, const Scope &s) const {
        if (s.def == nullptr)
            throw Unsupported{"a column outside a table: " + e.column};
        // A qualifier has to be the table's own name or its alias, both of which are in upper
        // case. Either is accepted when the table has an alias.
        if (!e.qualifier.empty() && e.qualifier != s.def->key &&
            (s.alias == nullptr || e.qualifier != *s.alias))
            throw Unsupported{"a column of another table: " + e.qualifier + "." + e.column};
        const ColumnDef *c = s.def->Find(e.column);
        if (c == nullptr)
            throw Unsupported{"no column " + e.column + " in " + s.def->key};
        if (s.values == nullptr)
            throw Unsupported{"a column outside a row: " + e.column};
        auto it = s.values->find(c->key);
        // A column that the row does not hold reads as NULL.
        return {it == s.values->end() ? std::nullopt : it->second, c->type.cls};
    }

    // Evaluates one node and, through it, its arguments. A condition gives 1, 0 or NULL as an
    // ordinary value, which is how SQL's third truth value, unknown, passes through AND, OR and
    // NOT. NULL in an arithmetic or comparison operand makes the whole result NULL.
    Val Eval(const Expr &e, const Scope &s, const Context &cx, int base) const {
        switch (e.kind) {
        case Expr::Lit:
            return {e.lit, e.litClass};
        case Expr::Param:
            return Param(e, cx, base);
        case Expr::Col:
            return Column(e, s);
        case Expr::Star:
            throw Unsupported{"* in an expression"};
        case Expr::Neg: {
            Val v = Eval(*e.args[0], s, cx, base);
            double x = 0;
            if (!v.v)
                return v;
            if (!ParseNumber(*v.v, x))
                throw Unsupported{"- of no number"};
            return {NumberText(-x), Class::Number};
        }
        case Expr::Arith: {
            Val a = Eval(*e.args[0], s, cx, base), b = Eval(*e.args[1], s, cx, base);
            if (!a.v || !b.v)
                return {std::nullopt, Class::Number};
            double x = 0, y = 0;
            // One side has to be a number by its class, not just look like one. With + on SQL
            // Server '1' + '2' therefore joins to "12", while '1' + 2 adds up to 3.
            const bool numbers =
                ParseNumber(*a.v, x) && ParseNumber(*b.v, y) && (IsNumeric(a.cls) || IsNumeric(b.cls));
            // || joins on every kind, while + joins on SQL Server when the operands are not
            // numbers. NULL on either side has already given NULL above.
            if (e.op == "||" || (e.op == "+" && !numbers && cx.kind == "MSSQL"))
                return {*a.v + *b.v, Class::Text};
            if (!numbers)
                throw Unsupported{"arithmetic on no numbers"};
            double r = e.op == "+" ? x + y : e.op == "-" ? x - y : e.op == "*" ? x * y : 0;
            if (e.op == "/" || e.op == "%") {
                if (y == 0)
                    throw Unsupported{"a division by zero"};
                r = e.op == "/" ? x / y : std::fmod(x, y);
            }
            return {NumberText(r), Class::Number};
        }
        case Expr::Cmp: {
            Val a = Eval(*e.args[0], s, cx, base), b = Eval(*e.args[1], s, cx, base);
            if (!a.v || !b.v)
                return {std::nullopt, Class::Integer};
            const int c = Compare(a, b);
            // The last branch stands for >=, which is all that remains of the operators the parser
            // lets through.
            const bool r = e.op == "="    ? c == 0
                           : e.op == "<>" ? c != 0
                           : e.op == "<"  ? c < 0
                           : e.op == "<=" ? c <= 0
                           : e.op == ">"  ? c > 0
                                          : c >= 0;
            return Truth(r);
        }
        case Expr::And: {
            const std::optional<bool> a = Test(*e.args[0], s, cx, base), b = Test(*e.args[1], s, cx, base);
            // False on one side settles the matter even if the other is unknown, so this test has
            // to come before the one for NULL. OR mirrors it with true.
            if ((a && !*a) || (b && !*b))
                return Truth(false);
            if (!a || !b)
                return {std::nullopt, Class::Integer};
            return Truth(true);
        }
        case Expr::Or: {
            const std::optional<bool> a = Test(*e.args[0], s, cx, base), b = Test(*e.args[1], s, cx, base);
            if ((a && *a) || (b && *b))
                return Truth(true);
            if (!a || !b)
                return {std::nullopt, Class::Integer};
            return Truth(false);
        }
        case Expr::Not: {
            const std::optional<bool> a = Test(*e.args[0], s, cx, base);
            return a ? Truth(!*a) : Val{std::nullopt, Class::Integer};
        }
        case Expr::IsNull: {
            const Val a = Eval(*e.args[0], s, cx, base);
            // Comparing with the flag flips the result for the NOT form: for IS NOT NULL and a
            // present value, false differs from true, and the answer is true. BETWEEN, IN and LIKE
            // use the same trick.
            return Truth(!a.v != e.negated);
        }
        case Expr::Between: {
            const Val a = Eval(*e.args[0], s, cx, base), lo = Eval(*e.args[1], s, cx, base),
                      hi = Eval(*e.args[2], s, cx, base);
            if (!a.v || !lo.v || !hi.v)
                return {std::nullopt, Class::Integer};
            return Truth((Compare(a, lo) >= 0 && Compare(a, hi) <= 0) != e.negated);
        }
        case Expr::In: {
            const Val a = Eval(*e.args[0], s, cx, base);
            if (!a.v)
                return {std::nullopt, Class::Integer};
            bool found = false;
            // The search starts at 1 because the value looked for is in args[0]. It stops at the
            // first match.
            for (size_t k = 1; k < e.args.size() && !found; ++k) {
                const Val b = Eval(*e.args[k], s, cx, base);
                found = b.v && Compare(a, b) == 0;
            }
            return Truth(found != e.negated);
        }
        case Expr::Like: {
            const Val a = Eval(*e.args[0], s, cx, base), b = Eval(*e.args[1], s, cx, base);
            if (!a.v || !b.v)
                return {std::nullopt, Class::Integer};
            return Truth(Like(*a.v, *b.v) != e.negated);
        }
        case Expr::Case: {
            size_t k = 0;
            std::optional<Val> baseValue;
            if (e.hasBase)
                baseValue = Eval(*e.args[k++], s, cx, base);
            // Leaves the ELSE value out of the pairs. In CASE x WHEN 1 THEN 'a' ELSE 'b' END there
            // are four arguments and end is 3, so with k starting at 1 the loop runs once, over 1
            // and 'a'.
            const size_t end = e.args.size() - (e.hasElse ? 1 : 0);
            for (; k + 2 <= end; k += 2) {
                bool hit = false;
                if (baseValue) {
                    const Val w = Eval(*e.args[k], s, cx, base);
                    // A NULL base matches no branch, not even WHEN NULL, because NULL equals
                    // nothing. The ELSE value is then returned, or NULL without one.
                    hit = baseValue->v && w.v && Compare(*baseValue, w) == 0;
                } else {
                    const std::optional<bool> w = Test(*e.args[k], s, cx, base);
                    hit = w && *w;
                }
                if (hit)
                    return Eval(*e.args[k + 1], s, cx, base);
            }
            if (e.hasElse)
                return Eval(*e.args.back(), s, cx, base);
            return {std::nullopt, Class::Text};
        }
        case Expr::Cast: {
            const Val v = Eval(*e.args[0], s, cx, base);
            // A NULL stays NULL under any cast but takes on the class of the target. Convert must
            // not be called for it, since it reads the value without a check.
            if (!v.v)
                return {std::nullopt, e.cast.cls};
            std::string out;
            if (std::optional<Why> why = Convert(v, e.cast, out)) {
                // CONVERT(varchar(8), d, 112): the date's YYYYMMDD.
                throw Unsupported{"a value the cast cannot take"};
            }
            if (e.args.size() > 1 && e.cast.cls == Class::Text &&
                (v.cls == Class::Date || v.cls == Class::Stamp)) {
                const Val style = Eval(*e.args[1], s, cx, base);
                if (style.v && *style.v == "112") {
                    std::string d;
                    if (DateForm(*v.v, false, d))
                        out = d.substr(0, 4) + d.substr(5, 2) + d.substr(8, 2);
                }
            }
            return {out, e.cast.cls};
        }
        case Expr::Agg:
            return Aggregate(e, s, cx, base);
        case Expr::Func:
            return Function(e, s, cx, base);
        }
        throw Unsupported{"an expression"};
    }

    static Val Truth(bool b) { return {std::string(b ? "1" : "0"), Class::Integer}; }

    // A condition's truth: unknown (NULL) none.
    std::optional<bool> Test(const Expr &e, const Scope &s, const Context &cx, int base) const {
        const Val v = Eval(e, s, cx, base);
        // Keeps unknown apart from false. A WHERE treats the two alike and drops the row, but NOT
        // has to tell them apart: NOT unknown is unknown, not true.
        if (!v.v)
            return std::nullopt;
        double x = 0;
        if (!ParseNumber(*v.v, x))
            throw Unsupported{"a condition that is no truth"};
        return x != 0;
    }

    Val Aggregate(const Expr &e, const Scope &s, const Context &cx, int base) const {
        if (s.group == nullptr)
            throw Unsupported{"an aggregate outside a selection"};
        const bool star = e.args.size() == 1 && e.args[0]->kind == Expr::Star;
        // COUNT(*) counts rows and never looks at a value, so rows full of NULLs are included.
        if (e.op == "COUNT" && (star || e.args.empty()))
            return {std::to_string(s.group->size()), Class::Integer};
        if (e.args.size() != 1)
            throw Unsupported{e.op + " of more than one value"};
        std::vector<Val> values;
        std::set<std::string> seen;
        for (const Values *row : *s.group) {
            Scope one = s;
            one.values = row;
            // The argument is evaluated for each row with the group taken away, so an aggregate
            // inside an aggregate is refused.
            one.group = nullptr;
            Val v = Eval(*e.args[0], one, cx, base);
            // NULLs are left out of all aggregates over a value. DISTINCT goes by the exact stored
            // text, and insert reports whether it was new.
            if (!v.v || (e.distinct && !seen.insert(*v.v).second))
                continue;
            values.push_back(std::move(v));
        }
        if (e.op == "COUNT")
            return {std::to_string(values.size()), Class::Integer};
        // With no value left, SUM, AVG, MIN and MAX are NULL, while COUNT has already returned 0.
        if (values.empty())
            return {std::nullopt, Class::Number};
        if (e.op == "MAX" || e.op == "MIN") {
            Val best = values[0];
            for (const Val &v : values)
                if ((e.op == "MAX") == (Compare(v, best) > 0) && Compare(v, best) != 0)
                    best = v;
            return best;
        }
        double sum = 0, x = 0;
        for (const Val &v : values) {
            if (!ParseNumber(*v.v, x))
                throw Unsupported{e.op + " of no number"};
            sum += x;
        }
        return {NumberText(e.op == "AVG" ? sum / static_cast<double>(values.size()) : sum), Class::Number};
    }

    Val Function(const Expr &e, const Scope &s, const Context &cx, int base) const {
        const std::string &f = e.op;
        if (f == "SCOPE_IDENTITY" || f == "IDENT_CURRENT") {
            // The number belongs to the connection that asks, so an insert on another connection
            // does not change it. Before its first numbered insert the answer is NULL.
            auto it = lastIdentity_.find(cx.conn);
            if (f == "IDENT_CURRENT" || it == lastIdentity_.end())
                return {std::nullopt, Class::Number};
            return {std::to_string(it->second), Class::Number};
        }
        if (f == "GETDATE" || f == "GETUTCDATE" || f == "CURRENT_TIMESTAMP" || f == "SYSDATE" || f == "NOW" ||
            f == "SYSTIMESTAMP" || f == "SYSDATETIME")
            return {Now(true), Class::Stamp};
        if (f == "CURRENT_DATE" || f == "TODAY")
            return {Now(false), Class::Date};
        if (f == "DEFAULT")
            throw Unsupported{"DEFAULT outside VALUES"};
        std::vector<Val> a;
        // Arguments are evaluated once, before the name is looked at further. The functions that
        // give meaning to a NULL come first, because below need(1) a NULL first argument makes the
        // result NULL.
        for (const ExprPtr &arg : e.args)
            a.push_back(Eval(*arg, s, cx, base));
        auto need = [&](size_t n) {
            if (a.size() < n)
                throw Unsupported{f + " without its arguments"};
        };
        if (f == "COALESCE" || f == "ISNULL" || f == "NVL" || f == "IFNULL") {
            for (const Val &v : a)
                if (v.v)
                    return v;
            return {std::nullopt, a.empty() ? Class::Text : a[0].cls};
        }
        if (f == "CONCAT") {
            std::string out;
            for (const Val &v : a)
                out += v.v ? *v.v : "";
            return {out, Class::Text};
        }
        need(1);
        if (!a[0].v)
            return {std::nullopt, a[0].cls};
        const std::string &x = *a[0].v;
        if (f == "RTRIM")
            return {TrimRight(x), a[0].cls};
        if (f == "LTRIM" || f == "TRIM") {
            std::string out = x;
            // If the text is nothing but blanks no other character is found, and the whole of it
            // is erased.
            out.erase(0, out.find_first_not_of(' ') == std::string::npos ? out.size()
                                                                         : out.find_first_not_of(' '));
            return {f == "TRIM" ? TrimRight(out) : out, a[0].cls};
        }
        if (f == "UPPER" || f == "UCASE")
            return {Up(x), Class::Text};
        if (f == "LOWER" || f == "LCASE") {
            std::string out = x;
            for (char &c : out)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return {out, Class::Text};
        }
        // LEN leaves trailing blanks out, LENGTH counts them, and OCTET_LENGTH counts bytes. For
        // "é " the three give 1, 2 and 3.
        if (f == "LEN")
            return {std::to_string(CharCount(TrimRight(x))), Class::Integer};
        if (f == "LENGTH" || f == "CHAR_LENGTH")
            return {std::to_string(a[0].cls == Class::Binary ? x.size() : CharCount(x)), Class::Integer};
        if (f == "OCTET_LENGTH" || f == "DATALENGTH")
            return {std::to_string(x.size()), Class::Integer};
        if (f == "HEX")
            return {Up(HexOf(x)), Class::Text};
        if (f == "SUBSTRING" || f == "SUBSTR") {
            need(2);
            double from = 1, count = 1e18;
            if (!a[1].v || !ParseNumber(*a[1].v, from) ||
                (a.size() > 2 && (!a[2].v || !ParseNumber(*a[2].v, count))))
                return {std::nullopt, a[0].cls};
            // SQL counts from 1, the string from 0, and a start below 1 is taken as 1.
            // SUBSTRING('abcdef', 2, 3) gives start 1 and so "bcd". Positions and count are in
            // bytes.
            const int64_t start = std::max<int64_t>(static_cast<int64_t>(from), 1) - 1;
            // A start past the end gives an empty text. Without this test substr would throw for a
            // start beyond the size.
            if (start >= static_cast<int64_t>(x.size()))
                return {std::string(), a[0].cls};
            return {x.substr(static_cast<size_t>(start), static_cast<size_t>(std::max(count, 0.0))),
                    a[0].cls};
        }
        if (f == "ABS" || f == "FLOOR" || f == "CEILING" || f == "CEIL") {
            double v = 0;
            if (!ParseNumber(x, v))
                throw Unsupported{f + " of no number"};
            v = f == "ABS" ? std::fabs(v) : f == "FLOOR" ? std::floor(v) : std::ceil(v);
            return {NumberText(v), Class::Number};
        }
        throw Unsupported{"the function " + f};
    }

    // A value for a column of the type: its stored form, or why the DBMS refuses it.
    static std::optional<Why> Convert(const Val &v, const Type &type, std::string &out) {
        // The value must not be NULL; callers deal with that case first. On a refusal the reason
        // is returned and the output should not be used.
        const std::string &x = *v.v;
        switch (type.cls) {
        case Class::Text: {
            std::string text = x;
            // A number written into a text column takes its normal form first, so a bound 7.50 is
            // stored as 7.5. A text that looks like a number is left as it is.
            if (v.cls == Class::Number || v.cls == Class::Integer) {
                double d = 0;
                if (ParseNumber(x, d))
                    text = NumberText(d);
            }
            if (type.length > 0 && !type.lob) {
                const size_t limit = static_cast<size_t>(type.length);
                const size_t have = type.national ? CharCount(text) : text.size();
                if (have > limit) {
                    // Blanks past the length are dropped, as the DBMS drops them; anything else is refused.
                    std::string trimmed = TrimRight(text);
                    // The length is measured again after trimming: "ab   " fits a VARCHAR(3),
                    // since "ab" is left, while "abcd " does not.
                    if ((type.national ? CharCount(trimmed) : trimmed.size()) > limit)
                        return Why::Truncated;
                    text = trimmed;
                }
                if (type.fixed) {
                    // Padding is counted in the unit of the type. In a CHAR(5) "ab" gets three
                    // blanks, and "é", with its two bytes, also three. In an NCHAR(5) "é" gets
                    // four.
                    const size_t now = type.national ? CharCount(text) : text.size();
                    text.append(limit - std::min(limit, now), ' ');
                }
            }
            out = text;
            return std::nullopt;
        }
        case Class::Binary:
            if (type.length > 0 && !type.lob && x.size() > static_cast<size_t>(type.length))
                return Why::Truncated;
            out = x;
            // The check above has refused anything longer, so the difference cannot go below zero.
            // Two bytes in a BINARY(4) are followed by two zero bytes.
            if (type.fixed && type.length > 0)
                out.append(static_cast<size_t>(type.length) - out.size(), '\0');
            return std::nullopt;
        case Class::Integer:
        case Class::Number: {
            double d = 0;
            if (!ParseNumber(x, d))
                return Why::NotNumber;
            if (type.cls == Class::Integer) {
                // Decimals are cut off and not rounded, so 3.9 becomes 3 and -3.9 becomes -3. This
                // comes before the range test, and 255.9 therefore still fits a TINYINT.
                d = std::trunc(d);
                const double limit = type.name == "SMALLINT" || type.name == "INT2" ? 32767.0
                                     : type.name == "TINYINT"                       ? 255.0
                                     : type.name == "BIGINT" || type.name == "INT8" ||
                                             type.name == "SERIAL8" || type.name == "BIGSERIAL"
                                         ? 9.2233720368547758e18
                                         : 2147483647.0;
                // The lower bound lies one further out than the upper, as in two's complement:
                // SMALLINT runs from -32768 to 32767. TINYINT has no negative values and starts at
                // 0.
                if (d > limit || d < (type.name == "TINYINT" ? 0.0 : -limit - 1))
                    return Why::Overflow;
            } else if ((type.name == "DECIMAL" || type.name == "DEC" || type.name == "NUMERIC" ||
                        (type.name == "NUMBER" && type.length > 0)) &&
                       type.length > 0) {
                const double scale = std::pow(10.0, static_cast<double>(type.scale));
                // Rounding has to come before the range test, as it can add a digit. For
                // DECIMAL(5,2) the bound is 10^3: 123.456 is stored as 123.46, but 999.996 rounds
                // to 1000 and is refused as an overflow.
                d = std::round(d * scale) / scale;
                if (std::fabs(d) >= std::pow(10.0, static_cast<double>(type.length - type.scale)))
                    return Why::Overflow;
            }
            out = NumberText(d);
            return std::nullopt;
        }
        case Class::Date:
        case Class::Stamp:
            // The flag makes a DATE column drop the time of a timestamp and a stamp column add
            // 00:00:00 to a plain date.
            if (!DateForm(x, type.cls == Class::Stamp, out))
                return Why::BadDate;
            return std::nullopt;
        }
        return std::nullopt;
    }

    // ----- statements

    std::optional<TableDef> Resolve(const Context &cx, const std::string &name) const {
        // The lookup goes to the catalogue, so a table can exist here without having any rows
        // stored. A view has no rows of its own in the store and is refused.
        std::optional<TableDef> def = cx.lookup(name);
        if (!def)
            throw Unsupported{"no table " + name};
        if (def->view)
            throw Unsupported{"the view " + name};
        return def;
    }

    // The rows of a table a WHERE keeps, in the order they were written.
    std::vector<Row *> Matching(Kept &kept, const TableDef &def, const std::string &alias, const Expr *where,
                                const Context &cx, int base) const {
        // The pointers lead into the table's vector and hold until a row is added or removed.
        // Update writes through them before anything moves, and Delete collects the ids before it
        // erases.
        std::vector<Row *> out;
        for (Row &row : kept.rows) {
            Scope s{&def, &alias, &row.values, nullptr};
            if (where != nullptr) {
                const std::optional<bool> keep = Test(*where, s, cx, base);
                // A condition that comes out unknown leaves the row out, as a false one does.
                if (!keep || !*keep)
                    continue;
            }
            out.push_back(&row);
        }
        return out;
    }

    std::optional<Refusal> Execute(const Statement &st, Context &cx, std::optional<Result> &result) {
        switch (st.kind) {
        // A setting leaves the result empty, and Run then has nothing to add for it.
        case Statement::Option:
            noCount_[cx.conn] = st.on;
            return std::nullopt;
        case Statement::Select:
            result = Select(st, cx);
            return std::nullopt;
        case Statement::Insert:
            return Insert(st, cx, result);
        case Statement::Update:
            return Update(st, cx, result);
        case Statement::Delete:
            return Delete(st, cx, result);
        }
        return std::nullopt;
    }

    // The description of a result column of an expression.
    Described DescribeItem(const Expr &e, const TableDef *def, const Context &cx,
                           const std::vector<std::vector<Datum>> &rows, size_t column) const {
        // Goes from the most exact knowledge to the least: the column's own type, then what the
        // form of the expression implies, and at the end the values. MAX and MIN ask again for
        // their argument, so MAX(c) is described like c.
        if (e.kind == Expr::Col && def != nullptr)
            if (const ColumnDef *c = def->Find(e.column))
                return Describe(cx.kind, c->type);
        if (e.kind == Expr::Agg && (e.op == "MAX" || e.op == "MIN") && e.args.size() == 1)
            return DescribeItem(*e.args[0], def, cx, rows, column);
        if (e.kind == Expr::Agg && e.op == "COUNT")
            return {4, 10, 0};
        if (e.kind == Expr::Func && e.op == "SCOPE_IDENTITY")
            return {2, 38, 0};
        if (e.kind == Expr::Cast)
            return Describe(cx.kind, e.cast);
        if (e.kind == Expr::Lit && (e.litClass == Class::Integer || e.litClass == Class::Number))
            return {4, 10, 0};
        if (e.kind == Expr::Agg || e.kind == Expr::Arith || e.kind == Expr::Neg ||
            (e.kind == Expr::Func && (e.op == "LEN" || e.op == "LENGTH" || e.op == "OCTET_LENGTH" ||
                                      e.op == "DATALENGTH" || e.op == "ABS" || e.op == "FLOOR")))
            return {8, 15, 0};
        if (e.kind == Expr::Func &&
            (e.op == "GETDATE" || e.op == "GETUTCDATE" || e.op == "CURRENT_TIMESTAMP" || e.op == "SYSDATE"))
            return {93, 23, 3};
        // For anything else, such as CONCAT or a text literal, the size is that of the longest
        // value in the result, and at least 1. The rows must therefore be complete when this is
        // called.
        uint64_t widest = 1;
        for (const auto &row : rows)
            if (column < row.size() && row[column])
                widest = std::max<uint64_t>(widest, row[column]->size());
        return {12, widest, 0};
    }

    static std::string NameOf(const SelectItem &item) {
        if (!item.alias.empty())
            return item.alias;
        if (item.expr && item.expr->kind == Expr::Col)
            return item.expr->column;
        return "";
    }

    Result Select(const Statement &st, const Context &cx) const {
        Result r;
        std::optional<TableDef> def;
        const Kept *kept = nullptr;
        // Stands in for a table that has no entry yet, because looking it up with [] would add one
        // and is not possible in a const method.
        static const Kept none;
        std::string alias;
        bool oneRow = !st.from;
        if (st.from) {
            const std::string key = Key(st.from->name);
            // A SELECT without FROM, or from one of these one-row tables, is evaluated once
            // against an empty row. There is no definition then, so a column in it is refused.
            if (key == "DUAL" || key == "SYSDUMMY1") {
                oneRow = true;
            } else {
                def = Resolve(cx, st.from->name);
                auto it = tables_.find(def->key);
                kept = it == tables_.end() ? &none : &it->second;
                alias = st.from->alias;
            }
        }
        bool aggregate = false;
        for (const SelectItem &item : st.items)
            aggregate = aggregate || (item.expr && HasAggregate(*item.expr));
        // The rows in the selection.
        std::vector<const Values *> rows;
        static const Values empty;
        if (oneRow) {
            rows.push_back(&empty);
        } else {
            for (const Row &row : kept->rows) {
                // Filtering comes first, then sorting, then the values of the list. Sorting works
                // on the source rows so that ORDER BY can use a column that is not selected.
                Scope s{&*def, &alias, &row.values, nullptr};
                if (st.where) {
                    const std::optional<bool> keep = Test(*st.where, s, cx, st.paramBase);
                    if (!keep || !*keep)
                        continue;
                }
                rows.push_back(&row.values);
            }
        }
        const TableDef *d = def ? &*def : nullptr;
        // An aggregate gives one row, so there is nothing to sort.
        if (!st.order.empty() && !aggregate) {
            // Each row's keys, then a stable sort.
            std::vector<std::pair<std::vector<Val>, const Values *>> keyed;
            for (const Values *row : rows) {
                Scope s{d, &alias, row, nullptr};
                std::vector<Val> keys;
                for (const OrderItem &o : st.order) {
                    // An integer stands for a place in the select list: ORDER BY 2 evaluates the
                    // second item. A star has no single expression to evaluate and is refused.
                    if (o.expr->kind == Expr::Lit && o.expr->litClass == Class::Integer) {
                        const size_t n = static_cast<size_t>(std::atoll(o.expr->lit->c_str()));
                        if (n < 1 || n > st.items.size() || st.items[n - 1].star)
                            throw Unsupported{"ORDER BY a column number past the list"};
                        keys.push_back(Eval(*st.items[n - 1].expr, s, cx, st.paramBase));
                    } else {
                        keys.push_back(Eval(*o.expr, s, cx, st.paramBase));
                    }
                }
                keyed.emplace_back(std::move(keys), row);
            }
            // NULLs sort first ascending on SQL Server, Informix and OpenEdge; last on the others.
            const bool nullsLow = cx.kind == "MSSQL" || cx.kind == "INFORMIX" || cx.kind == "OPENEDGE";
            // Stable, so rows with equal keys stay in the order they were written, and a repeated
            // query gives the same answer.
            std::stable_sort(keyed.begin(), keyed.end(), [&](const auto &x, const auto &y) {
                for (size_t k = 0; k < st.order.size(); ++k) {
                    const Val &a = x.first[k], &b = y.first[k];
                    int c = 0;
                    if (!a.v || !b.v)
                        c = !a.v && !b.v ? 0 : (!a.v ? -1 : 1) * (nullsLow ? 1 : -1);
                    else
                        c = Compare(a, b);
                    if (c != 0)
                        return st.order[k].desc ? c > 0 : c < 0;
                }
                return false;
            });
            rows.clear();
            for (const auto &k : keyed)
                rows.push_back(k.second);
        }
        // The columns, then the values.
        std::vector<const SelectItem *> items;
        // Owns the column expressions made for a star. The list further down holds plain pointers
        // to them, so this has to live until the result has been described.
        std::vector<ExprPtr> starred;
        for (const SelectItem &item : st.items) {
            if (item.star) {
                if (d == nullptr)
                    throw Unsupported{"* without a table"};
                for (const ColumnDef &c : d->columns) {
                    auto e = std::make_unique<Expr>();
                    e->kind = Expr::Col;
                    e->column = c.key;
                    starred.push_back(std::move(e));
                }
            }
        }
        std::vector<const Expr *> exprs;
        std::vector<std::string> names;
        size_t star = 0;
        for (const SelectItem &item : st.items) {
            if (item.star) {
                for (const ColumnDef &c : d->columns) {
                    // The two loops go over the same items and columns in the same order, so the
                    // running index finds the expression made for each column.
                    exprs.push_back(starred[star++].get());
                    names.push_back(c.key);
                }
            } else {
                exprs.push_back(item.expr.get());
                names.push_back(NameOf(item));
            }
        }
        if (aggregate) {
            for (const Expr *e : exprs)
                if (!HasAggregate(*e) && e->kind == Expr::Col)
                    throw Unsupported{"a column beside an aggregate without GROUP BY"};
            Scope s{d, &alias, nullptr, &rows};
            std::vector<Datum> row;
            for (const Expr *e : exprs)
                row.push_back(Eval(*e, s, cx, st.paramBase).v);
            // The one row is produced even if no row was selected, which gives COUNT(*) its 0.
            r.rows.push_back(std::move(row));
        } else {
            std::set<std::vector<Datum>> seen;
            int64_t skipped = 0;
            for (const Values *values : rows) {
                // Tested before a row is worked out, so a limit of 0 returns nothing. Rows skipped
                // by the offset are not in the result and do not use up the limit.
                if (st.top >= 0 && static_cast<int64_t>(r.rows.size()) >= st.top)
                    break;
                Scope s{d, &alias, values, nullptr};
                std::vector<Datum> row;
                for (const Expr *e : exprs)
                    row.push_back(Eval(*e, s, cx, st.paramBase).v);
                // Duplicates are removed before the offset counts, so the offset applies to
                // distinct rows. With LIMIT 2 OFFSET 1, the values a, a, b, c, d give b and c.
                if (st.distinct && !seen.insert(row).second)
                    continue;
                if (skipped++ < st.offset)
                    continue;
                r.rows.push_back(std::move(row));
            }
        }
        for (size_t k = 0; k < exprs.size(); ++k)
            r.columns.push_back({names[k], DescribeItem(*exprs[k], d, cx, r.rows, k)});
        r.rowCount = static_cast<int64_t>(r.rows.size());
        return r;
    }

    // The first unique key two of the rows share values of (rows with a NULL in the key share none): the
    // table's rows as they would be, those of `ignore` left out (rows an update replaces).
    static std::optional<Refusal> Duplicate(const Context &cx, const TableDef &def,
                                            const std::vector<Row> &kept, const std::set<uint64_t> &ignore,
                                            const std::vector<const Values *> &fresh) {
        // Each key gets a set of its own. The rows that stay fill it first and the new ones are
        // tried against it after that, so new rows are also checked against each other.
        for (const UniqueKey &key : def.unique) {
            std::set<std::vector<std::string>> seen;
            auto check = [&](const Values &values) -> std::optional<std::string> {
                std::vector<std::string> k;
                for (const std::string &c : key.columns) {
                    auto it = values.find(c);
                    // A NULL in the key takes the row out of the check, so several rows may have a
                    // NULL there.
                    if (it == values.end() || !it->second)
                        return std::nullopt;
                    // Trailing blanks are removed as in a comparison, so 'AB' and 'AB ' are the
                    // same key.
                    k.push_back(TrimRight(*it->second));
                }
                if (seen.insert(k).second)
                    return std::nullopt;
                std::string shown;
                for (const std::string &v : k)
                    shown += (shown.empty() ? "" : ", ") + v;
                return shown;
            };
            for (const Row &row : kept)
                if (!ignore.count(row.id))
                    check(row.values);
            for (const Values *values : fresh)
                if (std::optional<std::string> shown = check(*values))
                    return DuplicateRefused(cx.kind, def, key, *shown);
        }
        return std::nullopt;
    }

    void Journal(const Context &cx, const std::string &table, const Row &row, bool inserted,
                 const Values &before) {
        // Outside a transaction nothing can be rolled back, so nothing is recorded. Callers have
        // to call this before they change, move or erase the row, since its id and old values are
        // copied here.
        if (!cx.inTransaction)
            return;
        journal_[cx.conn].push_back({table, row.id, before, inserted});
    }

    // A value for a column, stored as its type keeps it; the refusal of one it cannot take.
    std::optional<Refusal> Store1(const Context &cx, const TableDef &def, const ColumnDef &c, const Val &v,
                                  Datum &out) const {
        if (!v.v) {
            // The refusal for a NULL is made by a function that the caller of Run passes in,
            // unlike the others, which come from ValueRefused.
            if (!c.nullAllowed)
                return cx.nullRefused(def, c.key);
            out = std::nullopt;
            return std::nullopt;
        }
        std::string stored;
        if (std::optional<Why> why = Convert(v, c.type, stored))
            return ValueRefused(cx.kind, *why, c.key);
        out = stored;
        return std::nullopt;
    }

    std::optional<Refusal> Insert(const Statement &st, Context &cx, std::optional<Result> &result) {
        // The definition is copied, so it stays valid and unchanged for the whole statement. The
        // work goes in steps: values, rows, key check, then the changes to the table.
        const TableDef def = *Resolve(cx, st.target.name);
        std::vector<std::string> targets = st.columns;
        // Without a column list the values belong to all columns in the order of the definition.
        // DEFAULT VALUES keeps the list empty, and each column then goes to its default.
        if (targets.empty() && !st.defaultValues)
            for (const ColumnDef &c : def.columns)
                targets.push_back(c.key);
        for (const std::string &t : targets)
            if (def.Find(t) == nullptr)
                throw Unsupported{"no column " + t + " in " + def.key};
        // The rows of values, a value per target (none: DEFAULT).
        std::vector<std::vector<std::optional<Val>>> rows;
        if (st.source) {
            // The source is read to its end before a row is added, so copying a table into itself
            // does not find its own new rows.
            const Result from = Select(*st.source, cx);
            if (from.columns.size() != targets.size())
                throw Unsupported{"an INSERT .. SELECT of another width"};
            for (const auto &row : from.rows) {
                std::vector<std::optional<Val>> values;
                // The class of the source is lost, but Convert reads numbers and dates from their
                // text, so the value still arrives in the form of the target column.
                for (const Datum &d : row)
                    values.push_back(Val{d, Class::Text});
                rows.push_back(std::move(values));
            }
        } else if (st.defaultValues) {
            rows.emplace_back();
        } else {
            for (const auto &exprs : st.valueRows) {
                if (exprs.size() != targets.size())
                    throw Unsupported{"VALUES of another width than the columns"};
                std::vector<std::optional<Val>> values;
                for (const ExprPtr &e : exprs)
                    if (e->kind == Expr::Func && e->op == "DEFAULT")
                        values.emplace_back();
                    else
                        values.push_back(Eval(*e, Scope{}, cx, st.paramBase));
                rows.push_back(std::move(values));
            }
        }
        Kept &kept = tables_[def.key];
        std::vector<Row> made;
        // Counted in a local copy and written back after the checks, so a refused insert uses up
        // no number.
        int64_t identity = kept.identity;
        std::optional<int64_t> given;
        // A missing value here means DEFAULT or a column that was not named. Both take the same
        // way: the next number for an identity, else the default, else NULL if the column allows
        // it.
        for (const auto &values : rows) {
            Row row;
            row.id = kept.nextId + made.size();
            for (const ColumnDef &c : def.columns) {
                auto at = std::find(targets.begin(), targets.end(), c.key);
                std::optional<Val> v;
                if (at != targets.end())
                    v = values[static_cast<size_t>(at - targets.begin())];
                // An Informix serial given 0 (or NULL) takes the next number, as does any identity left out.
                if (c.identity && v && (!v->v || (cx.kind == "INFORMIX" && *v->v == "0")))
                    v.reset();
                Datum stored;
                if (v) {
                    if (std::optional<Refusal> refused = Store1(cx, def, c, *v, stored))
                        return refused;
                    double n = 0;
                    // A number given by the statement raises the counter if it is higher. After an
                    // explicit 50 the next automatic number is 51.
                    if (c.identity && stored && ParseNumber(*stored, n) && n > static_cast<double>(identity))
                        identity = static_cast<int64_t>(n);
                } else if (c.identity) {
                    stored = std::to_string(++identity);
                    given = identity;
                } else if (!c.defaultExpr.empty()) {
                    // The default is SQL text and is read and evaluated for each row. The empty
                    // scope means that it cannot refer to a column. The result is converted like
                    // any other value and can be refused like one.
                    Parser p(Lex(c.defaultExpr));
                    ExprPtr e = p.Expression();
                    if (std::optional<Refusal> refused = Store1(cx, def, c, Eval(*e, Scope{}, cx, 0), stored))
                        return refused;
                } else if (!c.nullAllowed) {
                    return cx.nullRefused(def, c.key);
                }
                // Stored for every column, NULLs included. Refill takes a missing entry as the
                // sign of a column that was added later.
                row.values[c.key] = stored;
            }
            made.push_back(std::move(row));
        }
        std::vector<const Values *> fresh;
        for (const Row &row : made)
            fresh.push_back(&row.values);
        if (std::optional<Refusal> refused = Duplicate(cx, def, kept.rows, {}, fresh))
            return refused;
        // From here on nothing can be refused, so the counters and the rows are changed together.
        kept.nextId += made.size();
        kept.identity = identity;
        if (given)
            lastIdentity_[cx.conn] = *given;
        for (Row &row : made) {
            // The record is written first, because the next line moves the row away. The rows in
            // made are emptied by that, but their number is still right for the count below.
            Journal(cx, def.key, row, true, {});
            kept.rows.push_back(std::move(row));
        }
        result = Result{};
        result->rowCount = static_cast<int64_t>(made.size());
        return std::nullopt;
    }

    std::optional<Refusal> Update(const Statement &st, Context &cx, std::optional<Result> &result) {
        const TableDef def = *Resolve(cx, st.target.name);
        for (const std::string &t : st.columns)
            if (def.Find(t) == nullptr)
                throw Unsupported{"no column " + t + " in " + def.key};
        Kept &kept = tables_[def.key];
        std::vector<Row *> rows = Matching(kept, def, st.target.alias, st.where.get(), cx, st.paramBase);
        // Every new value first: a refused one changes no row.
        std::vector<Values> changed;
        for (Row *row : rows) {
            Values values = row->values;
            // Expressions read the row as it was, while the new values go to the copy. SET a = b,
            // b = a therefore swaps the two.
            Scope s{&def, &st.target.alias, &row->values, nullptr};
            for (size_t k = 0; k < st.columns.size(); ++k) {
                const ColumnDef &c = *def.Find(st.columns[k]);
                if (c.identity)
                    throw Unsupported{"an identity column updated"};
                Datum stored;
                if (std::optional<Refusal> refused =
                        Store1(cx, def, c, Eval(*st.sets[k], s, cx, st.paramBase), stored))
                    return refused;
                values[c.key] = stored;
            }
            changed.push_back(std::move(values));
        }
        std::set<uint64_t> replaced;
        std::vector<const Values *> fresh;
        for (size_t k = 0; k < rows.size(); ++k) {
            // The old versions of the changed rows are left out of the key check. With ids 1 and
            // 2, SET id = id + 1 gives 2 and 3, and the new 2 does not clash with the old one.
            replaced.insert(rows[k]->id);
            fresh.push_back(&changed[k]);
        }
        if (std::optional<Refusal> refused = Duplicate(cx, def, kept.rows, replaced, fresh))
            return refused;
        for (size_t k = 0; k < rows.size(); ++k) {
            // The old values are copied to the record before the next line overwrites them.
            Journal(cx, def.key, *rows[k], false, rows[k]->values);
            rows[k]->values = std::move(changed[k]);
        }
        result = Result{};
        result->rowCount = static_cast<int64_t>(rows.size());
        return std::nullopt;
    }

    std::optional<Refusal> Delete(const Statement &st, Context &cx, std::optional<Result> &result) {
        const TableDef def = *Resolve(cx, st.target.name);
        Kept &kept = tables_[def.key];
        std::vector<Row *> rows = Matching(kept, def, st.target.alias, st.where.get(), cx, st.paramBase);
        std::set<uint64_t> gone;
        for (Row *row : rows) {
            // An update and a delete are recorded alike. End tells them apart by whether the row
            // still exists.
            Journal(cx, def.key, *row, false, row->values);
            gone.insert(row->id);
        }
        // Goes by id, since the pointers in rows no longer hold once elements move. The rest keep
        // their order, which End depends on when it puts a row back.
        kept.rows.erase(std::remove_if(kept.rows.begin(), kept.rows.end(),
                                       [&](const Row &r) { return gone.count(r.id) > 0; }),
                        kept.rows.end());
        result = Result{};
        result->rowCount = static_cast<int64_t>(gone.size());
        return std::nullopt;
    }

    void RenameColumn(const std::string &table, const std::string &from, const std::string &to) {
        auto it = tables_.find(table);
        if (it == tables_.end())
            return;
        for (Row &row : it->second.rows) {
            auto v = row.values.find(from);
            if (v == row.values.end())
                continue;
            // The value is copied out before the entry is erased, because its iterator is no
            // longer valid then. The new name must come in upper case, as the keys of Values are.
            Datum d = v->second;
            row.values.erase(v);
            row.values[to] = d;
        }
    }

    // After an ALTER TABLE: a column the rows lack takes its default (or NULL), one the table lost goes.
    void Refill(const std::string &table, const Lookup &lookup) {
        auto it = tables_.find(table);
        if (it == tables_.end())
            return;
        // Gives the definition after the change, provided the catalogue has already taken the
        // statement in. If the table is not known the rows stay as they are.
        const std::optional<TableDef> def = lookup(table);
        if (!def)
            return;
        std::vector<Bound> noParams;
        // Evaluating a default needs a context but no markers and no refusals, so it gets empty
        // ones. This function is there to fill the place and is not called by Eval.
        const std::function<Refusal(const TableDef &, const std::string &)> noRefusal =
            [](const TableDef &, const std::string &) { return Refusal{}; };
        const std::string kind;
        Context cx{kind, lookup, noParams, 0, false, noRefusal};
        for (Row &row : it->second.rows) {
            for (auto v = row.values.begin(); v != row.values.end();)
                v = def->Find(v->first) == nullptr ? row.values.erase(v) : std::next(v);
            for (const ColumnDef &c : def->columns) {
                // A column the row already has keeps its value as stored. A change of its type
                // does not convert it again.
                if (row.values.count(c.key))
                    continue;
                Datum stored;
                if (!c.defaultExpr.empty()) {
                    try {
                        Parser p(Lex(c.defaultExpr));
                        ExprPtr e = p.Expression();
                        const Val v = Eval(*e, Scope{}, cx, 0);
                        std::string s;
                        // A default that cannot be evaluated or does not fit the type leaves NULL
                        // in the new column, as an ALTER has no way here to return a refusal.
                        if (v.v && !Convert(v, c.type, s))
                            stored = s;
                    } catch (const Unsupported &) {
                    }
                }
                row.values[c.key] = stored;
            }
        }
    }

    bool NoCount(int conn) const {
        // Looks without adding an entry. A connection that has said nothing has the setting off.
        auto it = noCount_.find(conn);
        return it != noCount_.end() && it->second;
    }

    struct Undo {
        std::string table;
        uint64_t id = 0;
        Values before;
        // True for an INSERT, whose undoing is to remove the row. The earlier values are empty
        // then.
        bool inserted = false;
    };
    std::map<std::string, Kept> tables_;
    std::map<int, int64_t> lastIdentity_; // per connection: SQL Server's SCOPE_IDENTITY()
    std::map<int, bool> noCount_;         // per connection: SET NOCOUNT ON
    std::map<int, std::vector<Undo>> journal_;
};

// ---------------------------------------------------------------------------------------------------------
// The store as a file: what a test reads of the database. Written by the stand-in after each change, read
// by the test: each table with its columns (name and type as the DDL wrote them), then its rows, each value
// in hex (N for NULL).

inline std::string DumpText(const std::string &kind, const Catalogue &cat, const Store &store) {
    // The format goes line by line: the kind, then for each table a line with its name, its
    // columns and its rows. The cells of a row have no names, so they follow the order of the
    // column lines above them, and ReadDump counts on that.
    std::string out = "kind " + kind + "\n";
    for (const auto &[key, tb] : cat.Tables()) {
        if (tb.view)
            continue;
        out += "table " + key + "\n";
        for (const auto &[column, written] : tb.columns) {
            std::string w = written;
            // A type written over several lines is brought onto one, since a line break ends an
            // entry in this format.
            std::replace(w.begin(), w.end(), '\n', ' ');
            out += "column " + column + " " + w + "\n";
        }
        const Store::Kept *kept = store.Rows(key);
        if (kept == nullptr)
            continue;
        for (const Store::Row &row : kept->rows) {
            out += "row";
            for (const auto &[column, written] : tb.columns) {
                auto v = row.values.find(column);
                out += " ";
                // The x in front keeps an empty text apart from NULL: the first is written "x",
                // the second "N". "A" becomes "x41". Hex also keeps blanks and line breaks in a
                // value from upsetting the format.
                out += v == row.values.end() || !v->second ? "N" : "x" + HexOf(*v->second);
            }
            out += "\n";
        }
    }
    return out;
}

// A dump read back: the kind, the tables' definitions and their rows.
struct Dumped {
    // The definitions hold what a dump contains: names and types of the columns. Keys, defaults
    // and the NOT NULL rule are not in it and keep their initial values.
    std::string kind;
    std::map<std::string, TableDef> tables;
    Store store;
};

inline Dumped ReadDump(const std::string &text) {
    Dumped d;
    size_t at = 0;
    std::string current;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its line break.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("kind ", 0) == 0) {
            d.kind = line.substr(5);
        } else if (line.rfind("table ", 0) == 0) {
            current = line.substr(6);
            d.tables[current].key = current;
            d.tables[current].name = current;
            // Enters the table at once, so that one without rows is still found, and the row lines
            // below can read the entry without checking for null.
            d.store.Put(current, Store::Kept{});
        } else if (line.rfind("column ", 0) == 0 && !current.empty()) {
            // The name ends at the first blank after "column ", and the rest is the type, which
            // may contain blanks itself, as DOUBLE PRECISION does.
            const size_t space = line.find(' ', 7);
            ColumnDef c;
            c.key = line.substr(7, space == std::string::npos ? std::string::npos : space - 7);
            c.written = space == std::string::npos ? "" : line.substr(space + 1);
            c.type = TypeOf(c.written);
            d.tables[current].columns.push_back(c);
        } else if (line.rfind("row", 0) == 0 && !current.empty()) {
            // Rows gives read access, so the table is copied, extended and put back. The ids start
            // at 1 again and follow the order of the dump.
            Store::Kept kept = *d.store.Rows(current);
            Store::Row row;
            row.id = kept.nextId++;
            size_t k = 0;
            size_t p = 3;
            const TableDef &def = d.tables[current];
            while (p < line.size() && k < def.columns.size()) {
                // Here p stands on the blank before a cell. In "row x41 N" it goes from 3 to 4,
                // the cell "x41" ends at 7, and the next round reads "N" from 8. The loop also
                // stops when all columns have their value.
                ++p;
                size_t q = line.find(' ', p);
                if (q == std::string::npos)
                    q = line.size();
                const std::string cell = line.substr(p, q - p);
                Datum v;
                if (cell != "N") {
                    std::string bytes;
                    // Starts behind the x and takes two digits at a time: 4 and 1 give 4 * 16 + 1
                    // = 65, the letter A. For a bare "x" it does not run, and the value is an
                    // empty text.
                    for (size_t i = 1; i + 1 < cell.size(); i += 2)
                        bytes += static_cast<char>(HexValue(cell[i]) * 16 + HexValue(cell[i + 1]));
                    v = bytes;
                }
                row.values[def.columns[k++].key] = v;
                p = q;
            }
            kept.rows.push_back(std::move(row));
            d.store.Put(current, std::move(kept));
        }
    }
    return d;
}

} // namespace rows
} // namespace standin
