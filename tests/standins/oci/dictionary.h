#pragma once

// The Oracle data dictionary as the stand-in OCI library answers it from its catalogue: the USER_ views the
// Oracle and Tibero drivers read to describe a table (USER_TAB_COLUMNS, USER_IND_COLUMNS, USER_INDEXES), and
// to look up a name (USER_TABLES, USER_VIEWS, USER_SEQUENCES, USER_TRIGGERS, USER_OBJECTS). A query is
// matched whole, after its markers (:1, :2) took the values bound to them; a name is compared as Oracle
// compares it, case and all, with the upper-cased names an unquoted DDL makes. A query of another text is
// no answer (the strict stand-in then fails it): the SYS.*$ tables, procedures and their arguments, the
// temporary tables.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../common/scriptcore.h"

namespace standin::oracle {

// The statement with each marker (:1, :name) outside quotes replaced by the literal of the value bound at
// its position, so that it reads as the text a driver could have written (the markers become the "?" the
// shared writer fills in; Oracle's SQL has no "?" of its own).
inline std::string WithOciValues(const std::string &sql, const std::map<int, ParamValue> &row) {
    std::string marked;
    bool quoted = false;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'')
            quoted = !quoted;
        auto word = [&](size_t at) {
            return at < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[at])) || sql[at] == '_');
        };
        if (quoted || c != ':' || !word(i + 1)) {
            marked += c;
            continue;
        }
        marked += '?';
        while (word(i + 1))
            ++i;
    }
    return WithValues(marked, row);
}

// A column as USER_TAB_COLUMNS shows it: DATA_TYPE, DATA_LENGTH, CHAR_COL_DECL_LENGTH (-1 for NULL: none but
// the character types have one), NULLABLE, DEFAULT_LENGTH (-1 for NULL: no default), DATA_DEFAULT; and as
// USER_TAB_COLS shows it (Oracle 12c): DEFAULT_ON_NULL, IDENTITY_COLUMN, VIRTUAL_COLUMN, and (Oracle 23)
// DEFAULT_ON_NULL_UPD.
struct DictColumn {
    std::string type;
    long length = 0;
    long declared = -1;
    bool nullable = true;
    long defaultLength = -1;
    std::optional<std::string> defaultText = std::nullopt;
    bool onNull = false;
    bool onNullUpdate = false;
    bool identity = false;
    bool virtualColumn = false;
};

// The expression of a virtual column as written ("CHAR(9) GENERATED ALWAYS AS (A1_COD||'X') VIRTUAL" ->
// "A1_COD||'X'", its tokens joined as WrittenDefault joins them), or none for a column that is not one.
inline std::optional<std::string> VirtualExpression(const std::string &written) {
    const std::vector<std::string> t = Catalogue::TokensOf(written);
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (Upper(t[i]) != "AS" || t[i + 1] != "(")
            continue;
        std::string value;
        int depth = 0;
        for (size_t k = i + 1; k < t.size(); ++k) {
            depth += t[k] == "(" ? 1 : t[k] == ")" ? -1 : 0;
            if (depth == 0)
                return value;
            if (k == i + 1)
                continue;
            const bool word = std::isalnum(static_cast<unsigned char>(t[k][0])) || t[k][0] == '_';
            if (word && !value.empty() &&
                (std::isalnum(static_cast<unsigned char>(value.back())) || value.back() == '_'))
                value += " ";
            value += t[k];
        }
    }
    return std::nullopt;
}

// The default's text as Oracle keeps it in DATA_DEFAULT: what the DDL wrote after DEFAULT, up to the clause
// that follows it (NOT NULL, NULL, a constraint) with the blank before that clause; none without DEFAULT.
inline std::optional<std::string> OracleDefaultText(const std::string &written) {
    bool followed = false;
    const std::string value = Catalogue::WrittenDefault(written, &followed);
    if (value.empty())
        return std::nullopt;
    return followed ? value + " " : value;
}

inline DictColumn DictionaryColumn(const std::string &written, bool key) {
    const reader::ColumnType t = reader::TypeOf(written);
    const std::string name = Upper(t.name);
    const long n = t.numbers.empty() ? -1 : t.numbers[0];
    DictColumn c;
    if (name == "VARCHAR2" || name == "VARCHAR") {
        c = {"VARCHAR2", n < 0 ? 1 : n, n < 0 ? 1 : n};
    } else if (name == "CHAR" || name == "CHARACTER") {
        c = {"CHAR", n < 0 ? 1 : n, n < 0 ? 1 : n};
    } else if (name == "NVARCHAR2" || name == "NCHAR") {
        c = {name, 2 * (n < 0 ? 1 : n), n < 0 ? 1 : n};
    } else if (name == "NUMBER" || name == "INTEGER" || name == "INT" || name == "SMALLINT" ||
               name == "DECIMAL" || name == "NUMERIC") {
        c = {"NUMBER", 22};
    } else if (name == "FLOAT") {
        c = {"FLOAT", 22};
    } else if (name == "DATE") {
        c = {"DATE", 7};
    } else if (name == "TIMESTAMP") {
        c = {"TIMESTAMP(" + std::to_string(n < 0 ? 6 : n) + ")", 11};
    } else if (name == "BLOB" || name == "CLOB" || name == "NCLOB") {
        c = {name, 4000};
    } else if (name == "RAW") {
        c = {"RAW", n < 0 ? 1 : n};
    } else if (name == "LONG") {
        // LONG RAW is two words: the second is read below.
        const std::string up = Upper(written);
        c = {up.rfind("LONG RAW", 0) == 0 ? "LONG RAW" : "LONG", 0};
    } else {
        c = {name, n < 0 ? 0 : n};
    }
    const std::string up = Upper(written);
    c.identity = up.find(" AS IDENTITY") != std::string::npos;
    c.onNull = Catalogue::DefaultOnNull(written);
    c.onNullUpdate = Catalogue::DefaultOnNullForUpdate(written);
    c.defaultText = OracleDefaultText(written);
    // Oracle keeps an identity column's sequence as its default (assumed:
    // "<owner>"."ISEQ$$_<object>".nextval, the owner the suites' STANDIN, the number a fixed one), a virtual
    // column's expression as the DDL wrote it.
    if (c.identity) {
        c.defaultText = "\"STANDIN\".\"ISEQ$$_70001\".nextval";
    } else if (std::optional<std::string> expression = VirtualExpression(written)) {
        c.virtualColumn = true;
        c.defaultText = expression;
    }
    // A key column takes no NULL, whatever its declaration said, nor does an identity or one that takes its
    // default on NULL.
    c.nullable = t.nullable && !key && !c.identity && !c.onNull;
    if (c.defaultText)
        c.defaultLength = static_cast<long>(c.defaultText->size());
    return c;
}

inline Cell Number(long n) {
    Cell c;
    if (n < 0)
        c.kind = Cell::Null;
    else
        c.text = std::to_string(n);
    return c;
}

inline Cell Null() {
    Cell c;
    c.kind = Cell::Null;
    return c;
}

// The answer of a dictionary query from the catalogue, or none for a text it does not know.
inline std::optional<ResultSet> Dictionary(const Catalogue &cat, const std::string &sql) {
    using reader::Col;
    using reader::Text;
    std::vector<std::string> v;
    ResultSet set;
    // A name bound or written as a literal, as the dictionary compares it: only the upper-cased form is there.
    auto exact = [](const std::string &literal) {
        const std::string name = Literal(literal);
        return name == Upper(name) ? name : std::string();
    };
    auto table = [&](const std::string &literal) -> const Catalogue::Table * {
        const std::string name = exact(literal);
        const Catalogue::Table *tb = name.empty() ? nullptr : cat.FindTable(name);
        return tb != nullptr && !tb->view ? tb : nullptr;
    };
    auto relation = [&](const std::string &literal) -> const Catalogue::Table * {
        const std::string name = exact(literal);
        return name.empty() ? nullptr : cat.FindTable(name);
    };
    auto isKey = [](const Catalogue::Table &tb, const std::string &column) {
        return std::find(tb.keyColumns.begin(), tb.keyColumns.end(), column) != tb.keyColumns.end();
    };
    auto one = [](bool found, const std::string &value) {
        return reader::NameIfFound(found, "FNAMF1", value, 128);
    };

    // DescribeTable: every column in order, of a table or a view.
    if (MatchesWhole("SELECT COLUMN_NAME, CAST ( DATA_TYPE AS VARCHAR(64) ) , DATA_LENGTH , "
                     "CHAR_COL_DECL_LENGTH , NULLABLE , COLUMN_ID FROM USER_TAB_COLUMNS WHERE TABLE_NAME = {v} "
                     "ORDER BY 6",
                     sql, &v)) {
        set.columns = {Col("COLUMN_NAME", 'C', 128), Col("DATA_TYPE", 'C', 64), Col("DATA_LENGTH", 'N', 22),
                       Col("CHAR_COL_DECL_LENGTH", 'N', 22), Col("NULLABLE", 'C', 1),
                       Col("COLUMN_ID", 'N', 22)};
        if (const Catalogue::Table *tb = relation(v[0])) {
            long id = 0;
            for (const auto &[name, written] : tb->columns) {
                const DictColumn c = DictionaryColumn(written, isKey(*tb, name));
                set.rows.push_back({Text(name), Text(c.type), Number(c.length), Number(c.declared),
                                    Text(c.nullable ? "Y" : "N"), Number(++id)});
            }
        }
        return set;
    }
    // The default lengths of some columns, the table and the names written in.
    if (MatchesWhole("SELECT COLUMN_NAME, DEFAULT_LENGTH FROM USER_TAB_COLUMNS WHERE TABLE_NAME = {v} AND "
                     "COLUMN_NAME IN ({list}) ORDER BY COLUMN_ID",
                     sql, &v)) {
        set.columns = {Col("COLUMN_NAME", 'C', 128), Col("DEFAULT_LENGTH", 'N', 22)};
        std::vector<std::string> asked;
        std::istringstream list(v[1]);
        for (std::string item; std::getline(list, item, ',');)
            asked.push_back(Literal(Trim(item)));
        if (const Catalogue::Table *tb = relation(v[0]))
            for (const auto &[name, written] : tb->columns)
                if (std::find(asked.begin(), asked.end(), name) != asked.end())
                    set.rows.push_back(
                        {Text(name), Number(DictionaryColumn(written, isKey(*tb, name)).defaultLength)});
        return set;
    }
    // The columns' defaults: DATA_DEFAULT is a LONG, the text as the DDL wrote it (NULL for none).
    if (MatchesWhole("SELECT C.COLUMN_NAME, C.DATA_DEFAULT FROM USER_TAB_COLUMNS C WHERE C.TABLE_NAME = {v} "
                     "ORDER BY C.COLUMN_ID",
                     sql, &v)) {
        Column text = Col("DATA_DEFAULT", 'C', 0);
        text.ociType = 8; // SQLT_LNG
        set.columns = {Col("COLUMN_NAME", 'C', 128), text};
        if (const Catalogue::Table *tb = relation(v[0]))
            for (const auto &[name, written] : tb->columns) {
                const DictColumn c = DictionaryColumn(written, isKey(*tb, name));
                set.rows.push_back({Text(name), c.defaultText ? Text(*c.defaultText) : Null()});
            }
        return set;
    }
    // The columns whose default is written on NULL, the identity and the virtual ones (Oracle 12c and later;
    // the 11g form reads the virtual ones alone; the 23 one whether ON NULL holds for an UPDATE too, where
    // DEFAULT_ON_NULL is taken to say YES as well: assumed from Oracle's documentation, not checked against
    // a server). Hidden columns are not kept here.
    const bool traits23 = MatchesWhole(
        "SELECT COLUMN_NAME, DEFAULT_ON_NULL, IDENTITY_COLUMN, VIRTUAL_COLUMN, DEFAULT_ON_NULL_UPD FROM "
        "USER_TAB_COLS WHERE TABLE_NAME = {v} AND ( DEFAULT_ON_NULL = 'YES' OR DEFAULT_ON_NULL_UPD = "
        "'YES' OR IDENTITY_COLUMN = 'YES' OR VIRTUAL_COLUMN = 'YES' )",
        sql, &v);
    const bool traits12 = traits23 || MatchesWhole("SELECT COLUMN_NAME, DEFAULT_ON_NULL, IDENTITY_COLUMN, "
                                                   "VIRTUAL_COLUMN FROM USER_TAB_COLS WHERE TABLE_NAME = {v} "
                                                   "AND ( DEFAULT_ON_NULL = 'YES' OR IDENTITY_COLUMN = 'YES' "
                                                   "OR VIRTUAL_COLUMN = 'YES' )",
                                                   sql, &v);
    if (traits12 || MatchesWhole("SELECT COLUMN_NAME, 'NO', 'NO', VIRTUAL_COLUMN FROM USER_TAB_COLS WHERE "
                                 "TABLE_NAME = {v} AND VIRTUAL_COLUMN = 'YES'",
                                 sql, &v)) {
        set.columns = {Col("COLUMN_NAME", 'C', 128), Col("DEFAULT_ON_NULL", 'C', 3),
                       Col("IDENTITY_COLUMN", 'C', 3), Col("VIRTUAL_COLUMN", 'C', 3)};
        if (traits23)
            set.columns.push_back(Col("DEFAULT_ON_NULL_UPD", 'C', 3));
        auto yes = [](bool b) { return Text(b ? "YES" : "NO"); };
        if (const Catalogue::Table *tb = relation(v[0]))
            for (const auto &[name, written] : tb->columns) {
                const DictColumn c = DictionaryColumn(written, isKey(*tb, name));
                const bool onNull = traits12 && c.onNull, identity = traits12 && c.identity;
                if (!onNull && !identity && !c.virtualColumn)
                    continue;
                set.rows.push_back({Text(name), yes(onNull), yes(identity), yes(c.virtualColumn)});
                if (traits23)
                    set.rows.back().push_back(yes(c.onNullUpdate));
            }
        return set;
    }
    if (MatchesWhole("SELECT COLUMN_NAME FROM USER_TAB_COLUMNS WHERE TABLE_NAME = {v} ORDER BY COLUMN_ID", sql,
                     &v)) {
        set.columns = {Col("COLUMN_NAME", 'C', 128)};
        if (const Catalogue::Table *tb = relation(v[0]))
            for (const auto &column : tb->columns)
                set.rows.push_back({Text(column.first)});
        return set;
    }
    if (MatchesWhole("SELECT NULLABLE FROM USER_TAB_COLUMNS WHERE COLUMN_NAME = 'R_E_C_N_O_' AND TABLE_NAME = "
                     "{v}",
                     sql, &v)) {
        set.columns = {Col("NULLABLE", 'C', 1)};
        if (const Catalogue::Table *tb = relation(v[0]))
            for (const auto &[name, written] : tb->columns)
                if (name == "R_E_C_N_O_")
                    set.rows.push_back({Text(DictionaryColumn(written, isKey(*tb, name)).nullable ? "Y" : "N")});
        return set;
    }
    // The indexes of a table with their keys in order; a primary key's index is named after its constraint
    // (an index made before on exactly its keys serves it).
    const bool restruct = MatchesWhole(
        "SELECT I.INDEX_NAME, I.UNIQUENESS, I.TABLESPACE_NAME, CAST ( C.COLUMN_NAME AS VARCHAR(64) ) , "
        "C.DESCEND FROM USER_INDEXES I, USER_IND_COLUMNS C WHERE I.TABLE_NAME = {v} AND C.TABLE_NAME = "
        "I.TABLE_NAME AND C.INDEX_NAME = I.INDEX_NAME ORDER BY I.INDEX_NAME, C.COLUMN_POSITION",
        sql, &v);
    if (restruct || MatchesWhole("SELECT INDEX_NAME, CAST ( COLUMN_NAME AS VARCHAR(64) ) , COLUMN_POSITION "
                                 "FROM USER_IND_COLUMNS WHERE TABLE_NAME = {v} ORDER BY 1, 3",
                                 sql, &v)) {
        if (restruct)
            set.columns = {Col("INDEX_NAME", 'C', 128), Col("UNIQUENESS", 'C', 9), Col("TABLESPACE_NAME", 'C', 30),
                           Col("COLUMN_NAME", 'C', 64), Col("DESCEND", 'C', 4)};
        else
            set.columns = {Col("INDEX_NAME", 'C', 128), Col("COLUMN_NAME", 'C', 64), Col("COLUMN_POSITION", 'N', 22)};
        const Catalogue::Table *tb = table(v[0]);
        if (tb == nullptr)
            return set;
        std::vector<reader::ListedIndex> listed = reader::IndexList(cat, tb->name, "SYS_C" + Upper(tb->name));
        std::sort(listed.begin(), listed.end(),
                  [](const reader::ListedIndex &a, const reader::ListedIndex &b) { return a.name < b.name; });
        for (const reader::ListedIndex &ix : listed)
            for (size_t k = 0; k < ix.keys.size(); ++k) {
                const bool desc = k < ix.descending.size() && ix.descending[k];
                if (restruct)
                    // The tablespace is not kept: NULL, as for an index of the default one.
                    set.rows.push_back({Text(ix.name), Text(ix.rule == 'D' ? "NONUNIQUE" : "UNIQUE"), Null(),
                                        Text(ix.keys[k]), Text(desc ? "DESC" : "ASC")});
                else
                    set.rows.push_back({Text(ix.name), Text(ix.keys[k]), Number(static_cast<long>(k + 1))});
            }
        return set;
    }
    if (std::optional<ResultSet> record = reader::OracleChangeRecord(cat, sql))
        return record;
    // The name look-ups.
    if (MatchesWhole("SELECT TABLE_NAME FNAMF1 FROM USER_TABLES WHERE TABLE_NAME = {v}", sql, &v))
        return one(table(v[0]) != nullptr, exact(v[0]));
    if (MatchesWhole("SELECT TABLE_NAME FNAMF1 FROM USER_TABLES WHERE TABLE_NAME = {v} UNION SELECT VIEW_NAME "
                     "FNAMF1 FROM USER_VIEWS WHERE VIEW_NAME = {v}",
                     sql, &v)) {
        const Catalogue::Table *view = relation(v[1]);
        return one(table(v[0]) != nullptr || (view != nullptr && view->view),
                   table(v[0]) != nullptr ? exact(v[0]) : exact(v[1]));
    }
    if (MatchesWhole("SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS WHERE VIEW_NAME = {v}", sql, &v)) {
        const Catalogue::Table *view = relation(v[0]);
        return one(view != nullptr && view->view, exact(v[0]));
    }
    for (const char *type : {"SEQUENCE", "TRIGGER"})
        if (MatchesWhole(std::string("SELECT ") + type + "_NAME FNAMF1 FROM USER_" + type + "S WHERE " + type +
                             "_NAME = {v}",
                         sql, &v)) {
            const std::string name = exact(v[0]);
            return one(!name.empty() && cat.HasObject(type, name), name);
        }
    if (MatchesWhole("SELECT DISTINCT OBJECT_TYPE FROM USER_OBJECTS WHERE OBJECT_NAME = {v}", sql, &v)) {
        set.columns = {Col("OBJECT_TYPE", 'C', 23)};
        const std::string name = exact(v[0]);
        if (!name.empty())
            for (const std::string &kind : cat.KindsOf(name))
                set.rows.push_back({Text(kind)});
        // A primary key's own index carries the constraint's name.
        for (const std::string &t : cat.TableNames()) {
            const Catalogue::Table *tb = cat.FindTable(t);
            if (!name.empty() && tb->primaryKey == name && cat.FindIndex(t, name) == nullptr) {
                set.rows.push_back({Text("INDEX")});
                break;
            }
        }
        return set;
    }
    // The table list: the tables (but those ending in FK), in name order; with views, those of QOR_VIEW
    // are not known here.
    if (MatchesWhole("SELECT T.TABLE_NAME FNAMF1 FROM USER_TABLES T WHERE T.TABLE_NAME NOT LIKE '%FK' ORDER BY 1",
                     sql, &v)) {
        set.columns = {Col("FNAMF1", 'C', 128)};
        for (const std::string &name : cat.TableNames())
            if (name.size() < 2 || name.compare(name.size() - 2, 2, "FK") != 0)
                set.rows.push_back({Text(name)});
        return set;
    }
    return std::nullopt;
}

// Whether a query uses DATA_DEFAULT, a LONG, where Oracle refuses one (ORA-00997): anywhere but as an item
// of its own in a select list or in IS [NOT] NULL (a function, a comparison, ORDER BY).
inline bool LongMisused(const std::string &sql) {
    const std::string up = Upper(Normalised(sql));
    if (up.rfind("SELECT ", 0) != 0)
        return false;
    auto word = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
    };
    auto begins = [](const std::string &text, const std::string &head) { return text.rfind(head, 0) == 0; };
    const std::string name = "DATA_DEFAULT";
    for (size_t at = up.find(name); at != std::string::npos; at = up.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at > 0 && word(up[at - 1])) || (end < up.size() && word(up[end])))
            continue;
        size_t begin = at;
        if (begin > 0 && up[begin - 1] == '.')
            for (--begin; begin > 0 && word(up[begin - 1]);)
                --begin;
        std::string before = up.substr(0, begin), after = up.substr(end);
        before.erase(before.find_last_not_of(' ') + 1);
        after.erase(0, after.find_first_not_of(' ') == std::string::npos ? after.size()
                                                                         : after.find_first_not_of(' '));
        if (begins(after, "IS NULL") || begins(after, "IS NOT NULL"))
            continue;
        // An alias after it: "DATA_DEFAULT D" or "DATA_DEFAULT AS D".
        if (begins(after, "AS "))
            after.erase(0, 3);
        if (!after.empty() && word(after[0]) && !begins(after, "FROM ")) {
            size_t skip = 0;
            while (skip < after.size() && word(after[skip]))
                ++skip;
            after.erase(0, skip);
            after.erase(0, std::min(after.size(), after.find_first_not_of(' ')));
        }
        const bool item = (before.size() >= 6 && before.compare(before.size() - 6, 6, "SELECT") == 0) ||
                          (!before.empty() && before.back() == ',');
        if (!item || !(after.empty() || after[0] == ',' || begins(after, "FROM ")))
            return true;
    }
    return false;
}

// Whether a query names a column of the dictionary that came with a later Oracle release than the one the
// connection's server claims (`release`, from its v$version banner; 0 where none was read, taken for an
// older one): DEFAULT_ON_NULL_UPD, from 23. Oracle refuses it as a column it does not know (ORA-00904).
inline bool UnknownToRelease(const std::string &sql, int release) {
    return release < 23 && Upper(sql).find("DEFAULT_ON_NULL_UPD") != std::string::npos;
}

// Whether DDL writes Oracle 23's DEFAULT ON NULL FOR INSERT (AND UPDATE | ONLY) to a server of an earlier
// release (`release` as above, 0 taken for an older one) or to Tibero, whose parser knows only the plain
// DEFAULT ON NULL and stops at the FOR. The error such a server gives is taken to be ORA-00907 (missing right
// parenthesis, as where a column definition goes on past what the parser reads); assumed, not checked
// against a server.
inline bool ClauseUnknownToRelease(const std::string &sql, int release, bool tibero) {
    if (!tibero && release >= 23)
        return false;
    std::string words;
    for (const char c : Upper(sql)) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!space)
            words += c;
        else if (!words.empty() && words.back() != ' ')
            words += ' ';
    }
    return words.find("ON NULL FOR INSERT") != std::string::npos;
}

// The release a v$version banner names ("Oracle Database 23ai Free Release 23.0.0.0.0 - ..." gives 23), 0
// for none.
inline int BannerRelease(const std::string &banner) {
    const size_t at = banner.find("Release ");
    return at == std::string::npos ? 0 : std::atoi(banner.c_str() + at + 8);
}

// Whether a query names a column of the dictionary that Tibero's lacks (DEFAULT_ON_NULL, IDENTITY_COLUMN,
// VIRTUAL_COLUMN), on a catalogue of Tibero: Tibero refuses it as a column it does not know (its own error
// code for that is not known here; the stand-in answers ORA-00904's).
inline bool IsTibero(SharedCatalogue &shared) {
    std::lock_guard<std::mutex> guard(shared.mutex);
    return shared.catalogue.Kind() == "TIBERO";
}

inline bool UnknownToTibero(SharedCatalogue &shared, const std::string &sql) {
    if (!IsTibero(shared))
        return false;
    const std::string up = Upper(sql);
    for (const char *column : {"DEFAULT_ON_NULL", "IDENTITY_COLUMN", "VIRTUAL_COLUMN"})
        if (up.find(column) != std::string::npos)
            return true;
    return false;
}

// The dictionary's answer to a statement with the values bound to its markers, or none.
inline std::optional<ResultSet> ReadDictionary(SharedCatalogue &shared, const std::string &sql,
                                               const std::map<int, ParamValue> &row) {
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (shared.catalogue.Kind() != "ORACLE" && shared.catalogue.Kind() != "TIBERO")
        return std::nullopt;
    return Dictionary(shared.catalogue, Normalised(WithOciValues(sql, row)));
}

} // namespace standin::oracle
