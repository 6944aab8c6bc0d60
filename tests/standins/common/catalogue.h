#pragma once

// The catalogue a stand-in keeps of the DDL it is sent: tables with their columns and primary key, indexes
// with their uniqueness and keys, sequences, triggers and views. It refuses what the DBMS kind would refuse
// (a second object of one name, a drop of a missing object, a rename onto a name in use, a name past the
// kind's identifier limit, a second primary key, a unique index on keys the script marks as duplicated)
// with that kind's error. It keeps no rows. See tests/standins/odbc/README.md.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace standin {

// A refusal: the SQLSTATE and native code an ODBC driver of the kind answers (an OCI library: the ORA code
// in native), and the message.
struct Refusal {
    std::string state;
    int32_t native = 0;
    std::string message;
};

class Catalogue {
public:
    struct Table {
        std::string name;                                         // as first written
        std::vector<std::pair<std::string, std::string>> columns; // upper-cased name, type as written
        std::string primaryKey;                                   // its constraint name, or "PRIMARY KEY"
        std::vector<std::string> keyColumns;                      // the primary key's, upper-cased
        bool view = false;
    };
    struct Index {
        std::string name;
        std::string table; // upper-cased
        std::vector<std::string> keys;
        bool unique = false;
        std::vector<bool> descending; // per key: made DESC
    };

    // kind: MSSQL, ORACLE, TIBERO, DB2, INFORMIX, OPENEDGE; limit 0: the kind's identifier limit.
    void Configure(const std::string &kind, int limit) {
        kind_ = kind;
        limit_ = limit > 0 ? limit : kind == "OPENEDGE" ? 32 : kind == "ORACLE" ? 30 : 128;
    }
    bool On() const { return !kind_.empty(); }
    const std::string &Kind() const { return kind_; }

    // Keys a script marks as holding duplicated values: a unique index on exactly them is refused.
    void MarkDuplicates(const std::string &table, const std::vector<std::string> &keys) {
        duplicates_.insert(Key(table) + "(" + Join(UpperAll(keys)) + ")");
    }

    // Applies a statement. understood: it is DDL the catalogue follows (it changed it or refused it).
    std::optional<Refusal> Apply(const std::string &sql, bool &understood, std::string *change = nullptr) {
        understood = false;
        std::vector<std::string> t = Tokens(sql);
        std::vector<std::string> u = UpperAll(t);
        Parser p{t, u, 0};
        std::optional<Refusal> out;
        std::string what;
        if (p.Take("CREATE"))
            out = Create(p, understood, what);
        else if (p.Take("DROP"))
            out = Drop(p, understood, what);
        else if (kind_ != "MSSQL" && u.size() > 1 && u[0] == "ALTER" && u[1] == "INDEX" && p.Take("ALTER") &&
                 p.Take("INDEX"))
            out = AlterIndex(p, understood, what);
        else if (p.Take("ALTER") && p.Take("TABLE"))
            out = Alter(p, understood, what);
        else if (p.Take("RENAME"))
            out = Rename(p, understood, what);
        else if (p.Take("DECLARE") && p.Take("GLOBAL"))
            out = Create(p, understood, what); // DB2's session table: DECLARE GLOBAL TEMPORARY TABLE
        else if (p.Take("SELECT"))
            out = SelectInto(p, understood, what);
        else if ((p.Take("EXEC") || p.Take("EXECUTE") || true) && p.Take("SP_RENAME"))
            out = SpRename(p, understood, what);
        if (change != nullptr)
            *change = out ? std::string() : what;
        return out;
    }

    const Table *FindTable(const std::string &name) const {
        auto it = tables_.find(Key(name));
        return it == tables_.end() ? nullptr : &it->second;
    }
    std::vector<const Index *> IndexesOf(const std::string &table) const {
        std::vector<const Index *> out;
        for (const auto &[k, ix] : indexes_)
            if (ix.table == Key(table))
                out.push_back(&ix);
        return out;
    }

    // What the catalogue holds of a table, one line: "TABLE T (A CHAR(3),B INT) PRIMARY KEY T_PK" and
    // "INDEX T_1 ON T (A,B) UNIQUE" lines; "" for none.
    std::string Describe(const std::string &table) const {
        const Table *tb = FindTable(table);
        if (tb == nullptr)
            return "";
        std::string out = (tb->view ? "VIEW " : "TABLE ") + Key(table) + " (";
        for (size_t i = 0; i < tb->columns.size(); ++i)
            out += (i ? "," : "") + tb->columns[i].first + (tb->columns[i].second.empty() ? "" : " ") +
                   tb->columns[i].second;
        out += ")";
        if (!tb->primaryKey.empty())
            out += " PRIMARY KEY " + tb->primaryKey;
        for (const Index *ix : IndexesOf(table))
            out += "\nINDEX " + ix->name + " ON " + ix->table + " (" + Join(ix->keys) + ")" +
                   (ix->unique ? " UNIQUE" : "");
        return out;
    }

    bool HasObject(const std::string &type, const std::string &name) const { return Has(type, name); }
    // The tables (not the views), upper-cased, in name order.
    std::vector<std::string> TableNames() const {
        std::vector<std::string> out;
        for (const auto &[k, tb] : tables_)
            if (!tb.view)
                out.push_back(k);
        return out;
    }
    // The views, upper-cased, in name order.
    std::vector<std::string> ViewNames() const {
        std::vector<std::string> out;
        for (const auto &[k, tb] : tables_)
            if (tb.view)
                out.push_back(k);
        return out;
    }
    // What kinds of object carry a name: TABLE, VIEW, SEQUENCE, TRIGGER, INDEX (in that order).
    std::vector<std::string> KindsOf(const std::string &name) const {
        std::vector<std::string> out;
        if (const Table *tb = FindTable(name))
            out.push_back(tb->view ? "VIEW" : "TABLE");
        for (const char *type : {"SEQUENCE", "TRIGGER"})
            if (Has(type, name))
                out.push_back(type);
        for (const auto &[k, ix] : indexes_)
            if (ix.name == Key(name)) {
                out.push_back("INDEX");
                break;
            }
        return out;
    }
    // An index by name (on SQL Server: of that table).
    const Index *FindIndex(const std::string &table, const std::string &name) const {
        auto it = indexes_.find(IndexKey(table, name));
        return it == indexes_.end() || (!table.empty() && it->second.table != Key(table)) ? nullptr
                                                                                          : &it->second;
    }

private:
    struct Parser {
        const std::vector<std::string> &t, &u;
        size_t i;
        bool Take(const char *word) {
            if (i < u.size() && u[i] == word) {
                ++i;
                return true;
            }
            return false;
        }
        bool End() const { return i >= t.size(); }
        // A possibly qualified name: owner.name; the last part, its quotes taken off.
        std::string Name() {
            if (End())
                return "";
            std::string n = Unquote(t[i++]);
            while (i + 1 < t.size() && t[i] == ".") {
                n = Unquote(t[i + 1]);
                i += 2;
            }
            return n;
        }
        // The parts of a parenthesised list at the top level, each as its tokens; i ends after ")".
        std::vector<std::vector<std::string>> List() {
            std::vector<std::vector<std::string>> parts;
            if (!Take("("))
                return parts;
            parts.emplace_back();
            int depth = 0;
            for (; i < t.size(); ++i) {
                if (t[i] == "(")
                    ++depth;
                else if (t[i] == ")" && depth-- == 0) {
                    ++i;
                    break;
                } else if (t[i] == "," && depth == 0) {
                    parts.emplace_back();
                    continue;
                }
                parts.back().push_back(t[i]);
            }
            return parts;
        }
    };

    static std::string Unquote(const std::string &s) {
        if (s.size() >= 2 && (s[0] == '"' || s[0] == '[' || s[0] == '`'))
            return s.substr(1, s.size() - 2);
        return s;
    }
    static std::string Up(std::string s) {
        for (char &c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    static std::vector<std::string> UpperAll(std::vector<std::string> v) {
        for (std::string &s : v)
            s = Up(s);
        return v;
    }
    static std::string Join(const std::vector<std::string> &v, const char *by = ",") {
        std::string out;
        for (const std::string &s : v)
            out += (out.empty() ? "" : by) + s;
        return out;
    }
    static std::string Key(const std::string &name) { return Up(Unquote(name)); }
    // The names in the parentheses of a constraint's tokens: "PRIMARY KEY (A, B)" -> A, B.
    static std::vector<std::string> ListedNames(const std::vector<std::string> &part) {
        std::vector<std::string> out;
        auto open = std::find(part.begin(), part.end(), std::string("("));
        for (auto it = open == part.end() ? open : open + 1; it != part.end() && *it != ")"; ++it)
            if (*it != ",")
                out.push_back(Key(*it));
        return out;
    }

    // Words, quoted names, literals and single punctuation characters.
    static std::vector<std::string> Tokens(const std::string &sql) {
        std::vector<std::string> out;
        size_t i = 0;
        while (i < sql.size()) {
            const char c = sql[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (c == '\'' || c == '"' || c == '[' || c == '`') {
                const char close = c == '[' ? ']' : c;
                size_t j = i + 1;
                while (j < sql.size() && !(sql[j] == close && !(close == '\'' && j + 1 < sql.size() &&
                                                                sql[j + 1] == '\'' && (++j, true))))
                    ++j;
                out.push_back(sql.substr(i, std::min(j + 1, sql.size()) - i));
                i = j + 1;
            } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
                       c == '@') {
                size_t j = i;
                while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' ||
                                          sql[j] == '$' || sql[j] == '#' || sql[j] == '@'))
                    ++j;
                out.push_back(sql.substr(i, j - i));
                i = j;
            } else {
                out.emplace_back(1, c);
                ++i;
            }
        }
        return out;
    }

    // The kind's errors.
    enum class Why { Exists, IndexExists, Missing, IndexMissing, TooLong, SecondKey, Duplicates, NoTable };
    Refusal Refuse(Why why, const std::string &name, const std::string &type = "TABLE") const {
        const std::string n = name;
        const bool ora = kind_ == "ORACLE" || kind_ == "TIBERO";
        if (ora) {
            switch (why) {
            case Why::Exists:
            case Why::IndexExists:
                return {"HY000", 955, "ORA-00955: name is already used by an existing object"};
            case Why::Missing:
            case Why::NoTable:
                if (type == "SEQUENCE")
                    return {"HY000", 2289, "ORA-02289: sequence does not exist"};
                if (type == "TRIGGER")
                    return {"HY000", 4080, "ORA-04080: trigger '" + n + "' does not exist"};
                return {"42S02", 942, "ORA-00942: table or view does not exist"};
            case Why::IndexMissing:
                return {"HY000", 1418, "ORA-01418: specified index does not exist"};
            case Why::TooLong:
                return {"HY000", 972, "ORA-00972: identifier is too long"};
            case Why::SecondKey:
                return {"HY000", 2260, "ORA-02260: table can have only one primary key"};
            case Why::Duplicates:
                return {"HY000", 1452, "ORA-01452: cannot CREATE UNIQUE INDEX; duplicate keys found"};
            }
        }
        if (kind_ == "DB2") {
            switch (why) {
            case Why::Exists:
            case Why::IndexExists:
                return {"42710", -601,
                        "SQL0601N The name of the object to be created is identical to the existing name \"" +
                            n + "\" of type \"" + type + "\"."};
            case Why::Missing:
            case Why::IndexMissing:
            case Why::NoTable:
                return {"42704", -204, "SQL0204N \"" + n + "\" is an undefined name."};
            case Why::TooLong:
                return {"42622", -107,
                        "SQL0107N The name \"" + n + "\" is too long. The maximum length is \"" +
                            std::to_string(limit_) + "\"."};
            case Why::SecondKey:
                return {"42889", -624, "SQL0624N Table \"" + n + "\" already has a \"PRIMARY KEY\"."};
            case Why::Duplicates:
                return {
                    "23515", -603,
                    "SQL0603N A unique index cannot be created because the table contains data that would "
                    "result in duplicate index entries."};
            }
        }
        if (kind_ == "INFORMIX") {
            switch (why) {
            case Why::Exists:
                return {"42S01", -310, "Table (" + n + ") already exists in database."};
            case Why::IndexExists:
                return {"42S11", -316, "Index (" + n + ") already exists in database."};
            case Why::Missing:
            case Why::NoTable:
                return {"42S02", -206, "The specified table (" + n + ") is not in the database."};
            case Why::IndexMissing:
                return {"42S12", -319, "Index (" + n + ") does not exist."};
            case Why::TooLong:
                return {"42000", -19840,
                        "Identifier length exceeds the maximum allowed by this version of the server."};
            case Why::SecondKey:
                return {"42000", -585, "Primary key already exists on the table."};
            case Why::Duplicates:
                return {"23000", -371, "Cannot create unique index on column with duplicate data."};
            }
        }
        if (kind_ == "OPENEDGE") {
            switch (why) {
            case Why::Exists:
                return {"42S01", -20041, "Table/View/Synonym already exists (7870)"};
            case Why::IndexExists:
                return {"42S11", -20042, "Index " + n + " already exists (7871)"};
            case Why::Missing:
            case Why::NoTable:
                return {"42S02", -20005, "Table/View/Synonym not found (7519)"};
            case Why::IndexMissing:
                return {"42S12", -20006, "Index " + n + " not found (7520)"};
            case Why::TooLong:
                return {"42000", -20014, "Identifier " + n + " is too long (7528)"};
            case Why::SecondKey:
                return {"42000", -20115, "Table already has a primary key (7941)"};
            case Why::Duplicates:
                return {"23000", -20116, "Unique index " + n + " cannot be built: duplicate keys (7942)"};
            }
        }
        switch (why) { // MSSQL
        case Why::Exists:
            return {"42S01", 2714, "There is already an object named '" + n + "' in the database."};
        case Why::IndexExists:
            return {"42S11", 1913,
                    "The operation failed because an index or statistics with name '" + n +
                        "' already exists on "
                        "table '" +
                        type + "'."};
        case Why::Missing:
            return {"42S02", 3701,
                    "Cannot drop the " + Lower(type) + " '" + n +
                        "', because it does not exist or you do not have permission."};
        case Why::IndexMissing:
            return {"42S12", 3701,
                    "Cannot drop the index '" + n +
                        "', because it does not exist or you do not have permission."};
        case Why::NoTable:
            return {"42S02", 1088,
                    "Cannot find the object \"" + n +
                        "\" because it does not exist or you do not have permissions."};
        case Why::TooLong:
            return {"42000", 103,
                    "The identifier that starts with '" + n.substr(0, 128) +
                        "' is too long. Maximum length is 128."};
        case Why::SecondKey:
            return {"42000", 1779, "Table '" + n + "' already has a primary key defined on it."};
        case Why::Duplicates:
            return {"23000", 1505,
                    "The CREATE UNIQUE INDEX statement terminated because a duplicate key was found for the "
                    "object "
                    "name '" +
                        type + "' and the index name '" + n + "'."};
        }
        return {};
    }
    static std::string Lower(std::string s) {
        for (char &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    bool TooLong(const std::string &name) const { return static_cast<int>(name.size()) > limit_; }
    // Index names are the table's own on SQL Server, the schema's elsewhere.
    std::string IndexKey(const std::string &table, const std::string &name) const {
        return kind_ == "MSSQL" ? Key(table) + "." + Key(name) : Key(name);
    }
    std::string &Objects(const std::string &type, const std::string &name) { return named_[type][Key(name)]; }
    bool Has(const std::string &type, const std::string &name) const {
        auto it = named_.find(type);
        return it != named_.end() && it->second.count(Key(name)) > 0;
    }
    // Tables, views and sequences share one name space.
    bool NameInUse(const std::string &name) const {
        return tables_.count(Key(name)) > 0 || Has("SEQUENCE", name);
    }

    std::optional<Refusal> Create(Parser &p, bool &understood, std::string &what) {
        bool replace = false;
        if (p.Take("OR") && p.Take("REPLACE"))
            replace = true;
        const bool unique = p.Take("UNIQUE");
        (void)(p.Take("CLUSTERED") || p.Take("NONCLUSTERED"));
        (void)(p.Take("GLOBAL") || p.Take("LOCAL"));
        (void)(p.Take("TEMPORARY") || p.Take("TEMP"));
        if (p.Take("INDEX")) {
            const std::string name = p.Name();
            if (name.empty() || !p.Take("ON"))
                return std::nullopt;
            const std::string table = p.Name();
            std::vector<std::string> keys;
            std::vector<bool> descending;
            for (const auto &part : p.List())
                if (!part.empty()) {
                    keys.push_back(Key(part[0]));
                    descending.push_back(part.size() > 1 && Up(part[1]) == "DESC");
                }
            understood = true;
            if (TooLong(name))
                return Refuse(Why::TooLong, name);
            if (tables_.count(Key(table)) == 0)
                return Refuse(Why::NoTable, table);
            if (indexes_.count(IndexKey(table, name)) > 0)
                return Refuse(Why::IndexExists, name, kind_ == "DB2" ? "INDEX" : Key(table));
            if (unique && duplicates_.count(Key(table) + "(" + Join(keys) + ")") > 0)
                return Refuse(Why::Duplicates, name, Key(table));
            indexes_[IndexKey(table, name)] = Index{Key(name), Key(table), keys, unique, descending};
            what = "CREATE INDEX " + Key(name);
            return std::nullopt;
        }
        for (const char *type : {"TABLE", "VIEW", "SEQUENCE", "TRIGGER"}) {
            if (!p.Take(type))
                continue;
            const std::string name = p.Name();
            if (name.empty())
                return std::nullopt;
            understood = true;
            if (TooLong(name))
                return Refuse(Why::TooLong, name);
            const std::string t = type;
            if (t == "TRIGGER") {
                if (Has("TRIGGER", name) && !replace)
                    return Refuse(Why::Exists, name, t);
                Objects(t, name) = name;
            } else if (t == "SEQUENCE") {
                if (NameInUse(name))
                    return Refuse(Why::Exists, name, t);
                Objects(t, name) = name;
            } else {
                const Table *old = FindTable(name);
                if (old != nullptr && !(replace && old->view && t == "VIEW"))
                    return Refuse(Why::Exists, name, t);
                if (Has("SEQUENCE", name))
                    return Refuse(Why::Exists, name, t);
                Table tb;
                tb.name = name;
                tb.view = t == "VIEW";
                if (!tb.view)
                    for (const auto &part : p.List()) {
                        if (part.empty())
                            continue;
                        const std::string first = Up(part[0]);
                        if (first == "CONSTRAINT" || first == "PRIMARY") {
                            const bool named = first == "CONSTRAINT" && part.size() > 2;
                            if (std::find(part.begin(), part.end(), std::string("PRIMARY")) != part.end() ||
                                (named && Up(part[2]) == "PRIMARY")) {
                                tb.primaryKey = named ? Key(part[1]) : "PRIMARY KEY";
                                tb.keyColumns = ListedNames(part);
                            }
                            continue;
                        }
                        if (first == "UNIQUE" || first == "FOREIGN" || first == "CHECK")
                            continue;
                        std::vector<std::string> type(part.begin() + 1, part.end());
                        tb.columns.emplace_back(Key(part[0]), Join(type, " "));
                        if (Join(UpperAll(type), " ").find("PRIMARY KEY") != std::string::npos) {
                            tb.primaryKey = "PRIMARY KEY";
                            tb.keyColumns = {Key(part[0])};
                        }
                    }
                tables_[Key(name)] = tb;
                if (!tb.view) {
                    std::vector<std::string> names;
                    for (const auto &c : tb.columns)
                        names.push_back(c.first);
                    what = "CREATE TABLE " + Key(name) + " (" + Join(names) + ")";
                    return std::nullopt;
                }
            }
            what = "CREATE " + t + " " + Key(name);
            return std::nullopt;
        }
        return std::nullopt;
    }

    // SELECT <list> INTO <table> FROM <table> ...: a new table with the columns of the one it reads (all of
    // them for "*", else those the list names), no index, no key.
    std::optional<Refusal> SelectInto(Parser &p, bool &understood, std::string &what) {
        std::vector<std::string> list;
        int depth = 0;
        for (; !p.End(); ++p.i) {
            depth += p.t[p.i] == "(" ? 1 : p.t[p.i] == ")" ? -1 : 0;
            if (depth == 0 && p.u[p.i] == "INTO")
                break;
            if (depth == 0 && p.u[p.i] == "FROM")
                return std::nullopt;
            list.push_back(p.u[p.i]);
        }
        if (!p.Take("INTO"))
            return std::nullopt;
        p.Take("TEMP");
        const std::string name = p.Name();
        if (name.empty() || !p.Take("FROM"))
            return std::nullopt;
        const std::string from = p.Name();
        understood = true;
        if (TooLong(name))
            return Refuse(Why::TooLong, name);
        if (NameInUse(name))
            return Refuse(Why::Exists, name);
        const Table *src = FindTable(from);
        if (src == nullptr)
            return Refuse(Why::NoTable, from);
        Table tb;
        tb.name = name;
        for (const auto &c : src->columns)
            if (list.size() == 1 && list[0] == "*")
                tb.columns.push_back(c);
            else if (std::find(list.begin(), list.end(), c.first) != list.end())
                tb.columns.push_back(c);
        tables_[Key(name)] = tb;
        what = "CREATE TABLE " + Key(name) + " AS SELECT FROM " + Key(from);
        return std::nullopt;
    }

    std::optional<Refusal> Drop(Parser &p, bool &understood, std::string &what) {
        if (p.Take("INDEX")) {
            std::string first = p.End() ? "" : Unquote(p.t[p.i]), table;
            std::string name = p.Name();
            if (name.empty())
                return std::nullopt;
            if (p.Take("ON"))
                table = p.Name();
            else if (kind_ == "MSSQL" && first != name)
                table = first; // DROP INDEX T.I
            understood = true;
            std::string key = IndexKey(table, name);
            if (kind_ == "MSSQL" && table.empty())
                return Refuse(Why::IndexMissing, name);
            if (indexes_.erase(key) == 0)
                return Refuse(Why::IndexMissing, name);
            what = "DROP INDEX " + Key(name);
            return std::nullopt;
        }
        for (const char *type : {"TABLE", "VIEW", "SEQUENCE", "TRIGGER"}) {
            if (!p.Take(type))
                continue;
            const bool ifExists = p.Take("IF") && p.Take("EXISTS");
            const std::string name = p.Name();
            if (name.empty())
                return std::nullopt;
            understood = true;
            const std::string t = type;
            if (t == "TABLE" || t == "VIEW") {
                const Table *tb = FindTable(name);
                if (tb == nullptr || tb->view != (t == "VIEW")) {
                    if (ifExists)
                        return std::nullopt;
                    return Refuse(Why::Missing, name, t);
                }
                tables_.erase(Key(name));
                for (auto it = indexes_.begin(); it != indexes_.end();)
                    it = it->second.table == Key(name) ? indexes_.erase(it) : std::next(it);
            } else if (named_[t].erase(Key(name)) == 0 && !ifExists) {
                return Refuse(Why::Missing, name, t);
            }
            what = "DROP " + t + " " + Key(name);
            return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<Refusal> RenameTable(const std::string &from, const std::string &to, std::string &what) {
        if (TooLong(to))
            return Refuse(Why::TooLong, to);
        if (FindTable(from) == nullptr)
            return Refuse(Why::NoTable, from);
        if (NameInUse(to))
            return Refuse(Why::Exists, to);
        Table tb = tables_[Key(from)];
        tb.name = to;
        tables_.erase(Key(from));
        tables_[Key(to)] = tb;
        std::map<std::string, Index> moved;
        for (auto &[k, ix] : indexes_) {
            if (ix.table == Key(from))
                ix.table = Key(to);
            moved[IndexKey(ix.table, ix.name)] = ix;
        }
        indexes_ = moved;
        what = "RENAME TABLE " + Key(from) + " TO " + Key(to);
        return std::nullopt;
    }

    std::optional<Refusal> Rename(Parser &p, bool &understood, std::string &what) {
        if (p.Take("COLUMN"))
            return RenameColumn(p, understood, what);
        p.Take("TABLE");
        const std::string from = p.Name();
        if (from.empty() || !p.Take("TO"))
            return std::nullopt;
        const std::string to = p.Name();
        understood = true;
        return RenameTable(from, to, what);
    }

    // RENAME COLUMN [owner.]table.column TO name (Informix): the column keeps its place, type and keys.
    std::optional<Refusal> RenameColumn(Parser &p, bool &understood, std::string &what) {
        std::vector<std::string> names;
        if (!p.End())
            names.push_back(Unquote(p.t[p.i++]));
        while (p.i + 1 < p.t.size() && p.t[p.i] == ".") {
            names.push_back(Unquote(p.t[p.i + 1]));
            p.i += 2;
        }
        if (names.size() < 2 || !p.Take("TO"))
            return std::nullopt;
        const std::string table = names[names.size() - 2], column = Key(names.back()), to = p.Name();
        understood = true;
        if (TooLong(to))
            return Refuse(Why::TooLong, to);
        auto it = tables_.find(Key(table));
        if (it == tables_.end())
            return Refuse(Why::NoTable, table);
        RenameColumnOf(it->second, table, column, to);
        what = "RENAME COLUMN " + Key(table) + "." + column + " TO " + Key(to);
        return std::nullopt;
    }

    // A column of a table takes another name, in the table's key and its indexes too.
    void RenameColumnOf(Table &tb, const std::string &table, const std::string &from, const std::string &to) {
        for (auto &column : tb.columns)
            if (column.first == Key(from))
                column.first = Key(to);
        for (std::string &key : tb.keyColumns)
            if (key == Key(from))
                key = Key(to);
        for (auto &[k, ix] : indexes_)
            if (ix.table == Key(table))
                for (std::string &key : ix.keys)
                    if (key == Key(from))
                        key = Key(to);
    }

    // sp_rename 'old', 'new': a table ('[owner.]table'), or a column of one ('[owner.]table.column' naming a
    // column the table has); with a third argument, something else, not followed.
    std::optional<Refusal> SpRename(Parser &p, bool &understood, std::string &what) {
        std::vector<std::string> args;
        for (; !p.End(); ++p.i)
            if (p.t[p.i] != "," && p.t[p.i] != "N")
                args.push_back(p.t[p.i]);
        if (args.size() != 2 || args[0][0] != '\'' || args[1][0] != '\'')
            return std::nullopt;
        auto parts = [](const std::string &s) {
            std::vector<std::string> out(1);
            for (char c : s.substr(1, s.size() - 2))
                if (c == '.')
                    out.emplace_back();
                else
                    out.back() += c;
            return out;
        };
        const std::vector<std::string> from = parts(args[0]), to = parts(args[1]);
        understood = true;
        if (from.size() >= 2) {
            const std::string table = from[from.size() - 2], column = Unquote(from.back());
            auto it = tables_.find(Key(table));
            if (it != tables_.end() && std::any_of(it->second.columns.begin(), it->second.columns.end(),
                                                   [&](const auto &c) { return c.first == Key(column); })) {
                if (TooLong(to.back()))
                    return Refuse(Why::TooLong, to.back());
                RenameColumnOf(it->second, table, column, to.back());
                what = "RENAME COLUMN " + Key(table) + "." + Key(column) + " TO " + Key(to.back());
                return std::nullopt;
            }
        }
        return RenameTable(from.back(), to.back(), what);
    }

    // ALTER INDEX i RENAME TO j, of an index the catalogue holds (a key's own index is not followed).
    std::optional<Refusal> AlterIndex(Parser &p, bool &understood, std::string &what) {
        const std::string name = p.Name();
        if (name.empty() || !p.Take("RENAME") || !p.Take("TO"))
            return std::nullopt;
        const std::string to = p.Name();
        auto it = indexes_.find(IndexKey("", name));
        if (to.empty() || it == indexes_.end())
            return std::nullopt;
        understood = true;
        if (indexes_.count(IndexKey("", to)) > 0)
            return Refuse(Why::IndexExists, to, kind_ == "DB2" ? "INDEX" : it->second.table);
        Index ix = it->second;
        ix.name = to;
        indexes_.erase(it);
        indexes_[IndexKey("", to)] = ix;
        what = "ALTER INDEX " + Key(name) + " RENAME TO " + Key(to);
        return std::nullopt;
    }

    std::optional<Refusal> Alter(Parser &p, bool &understood, std::string &what) {
        const std::string name = p.Name();
        if (name.empty())
            return std::nullopt;
        auto it = tables_.find(Key(name));
        if (p.Take("RENAME")) {
            if (p.Take("TO")) {
                const std::string to = p.Name();
                understood = true;
                return RenameTable(name, to, what);
            }
            // Oracle's RENAME COLUMN a TO b, followed so that a column added under the old name is new.
            if ((kind_ == "ORACLE" || kind_ == "TIBERO") && p.Take("COLUMN")) {
                const std::string from = p.Name();
                if (from.empty() || !p.Take("TO"))
                    return std::nullopt;
                const std::string to = p.Name();
                understood = true;
                if (it == tables_.end())
                    return Refuse(Why::NoTable, name);
                RenameColumnOf(it->second, name, from, to);
                what = "ALTER TABLE " + Key(name) + " RENAME COLUMN " + Key(from) + " TO " + Key(to);
                return std::nullopt;
            }
            return std::nullopt;
        }
        bool add = p.Take("ADD"), drop = !add && p.Take("DROP");
        bool modify = !add && !drop && (p.Take("MODIFY") || p.Take("ALTER"));
        if (!add && !drop && !modify)
            return std::nullopt;
        understood = true;
        if (it == tables_.end())
            return Refuse(Why::NoTable, name);
        Table &tb = it->second;
        std::string constraint;
        if (p.Take("CONSTRAINT")) {
            if (!p.End() && (p.u[p.i] == "PRIMARY" || p.u[p.i] == "UNIQUE" || p.u[p.i] == "FOREIGN" ||
                             p.u[p.i] == "CHECK")) {
                // Informix names a constraint after its definition: ADD CONSTRAINT PRIMARY KEY (A) CONSTRAINT
                // N
                auto named = std::find(p.u.begin() + static_cast<std::ptrdiff_t>(p.i), p.u.end(),
                                       std::string("CONSTRAINT"));
                if (named != p.u.end() && named + 1 != p.u.end())
                    constraint = Unquote(p.t[static_cast<size_t>(named + 1 - p.u.begin())]);
            } else {
                constraint = p.Name();
            }
            if (drop) {
                if (Key(constraint) == tb.primaryKey) {
                    tb.primaryKey.clear();
                    tb.keyColumns.clear();
                }
                what = "ALTER TABLE " + Key(name) + " DROP CONSTRAINT " + Key(constraint);
                return std::nullopt;
            }
        }
        if (p.Take("PRIMARY")) {
            if (drop) {
                tb.primaryKey.clear();
                tb.keyColumns.clear();
            } else {
                if (!tb.primaryKey.empty())
                    return Refuse(Why::SecondKey, Key(name));
                tb.primaryKey = constraint.empty() ? "PRIMARY KEY" : Key(constraint);
                p.Take("KEY");
                std::vector<std::string> listed;
                for (const auto &part : p.List())
                    if (!part.empty())
                        listed.push_back(Key(part[0]));
                tb.keyColumns = listed;
            }
            what = "ALTER TABLE " + Key(name) + (drop ? " DROP" : " ADD") + " PRIMARY KEY";
            return std::nullopt;
        }
        if (!constraint.empty() || p.Take("UNIQUE") || p.Take("FOREIGN") || p.Take("CHECK")) {
            what = "ALTER TABLE " + Key(name) + " ADD CONSTRAINT";
            return std::nullopt;
        }
        // One clause or more (Informix: DROP (A), ADD (B CHAR(1)), MODIFY (C CHAR(5))).
        std::string did;
        for (;;) {
            p.Take("COLUMN");
            std::vector<std::vector<std::string>> parts;
            if (!p.End() && p.t[p.i] == "(") {
                parts = p.List();
            } else {
                // ADD A INT, B INT / DROP COLUMN A, B: parts at the top level up to the end
                parts.emplace_back();
                int depth = 0;
                for (; !p.End(); ++p.i) {
                    const std::string &tok = p.t[p.i];
                    depth += tok == "(" ? 1 : tok == ")" ? -1 : 0;
                    if (tok == "," && depth == 0) {
                        parts.emplace_back();
                        continue;
                    }
                    if (!(parts.back().empty() &&
                          (Up(tok) == "COLUMN" || Up(tok) == "ADD" || Up(tok) == "DROP")))
                        parts.back().push_back(tok);
                }
            }
            // Oracle refuses to add a column the table has, and adds none of the list then.
            if (add && (kind_ == "ORACLE" || kind_ == "TIBERO"))
                for (const auto &part : parts)
                    if (!part.empty() && std::any_of(tb.columns.begin(), tb.columns.end(),
                                                     [&](const auto &c) { return c.first == Key(part[0]); }))
                        return Refusal{"HY000", 1430,
                                       "ORA-01430: column being added already exists in table"};
            for (const auto &part : parts) {
                if (part.empty())
                    continue;
                const std::string col = Key(part[0]);
                auto found = std::find_if(tb.columns.begin(), tb.columns.end(),
                                          [&](const auto &c) { return c.first == col; });
                auto type = part.begin() + 1;
                // DB2: ALTER A SET DATA TYPE VARCHAR(20)
                if (modify && part.size() > 4 && Up(part[1]) == "SET" && Up(part[2]) == "DATA" &&
                    Up(part[3]) == "TYPE")
                    type += 3;
                // A default or a null rule set on a column (SET DEFAULT, DROP NOT NULL) keeps its type.
                if (modify && type == part.begin() + 1 && part.size() > 1 &&
                    (Up(part[1]) == "SET" || Up(part[1]) == "DROP"))
                    continue;
                const std::string written = Join(std::vector<std::string>(type, part.end()), " ");
                if (drop) {
                    if (found != tb.columns.end())
                        tb.columns.erase(found);
                } else if (modify) {
                    if (found != tb.columns.end())
                        found->second = written;
                } else if (found == tb.columns.end()) {
                    tb.columns.emplace_back(col, written);
                }
            }
            did += drop ? " DROP" : modify ? " MODIFY" : " ADD";
            if (!p.Take(","))
                break;
            add = p.Take("ADD");
            drop = !add && p.Take("DROP");
            modify = !add && !drop && p.Take("MODIFY");
            if (!add && !drop && !modify)
                break;
        }
        what = "ALTER TABLE " + Key(name) + did;
        return std::nullopt;
    }

    std::string kind_;
    int limit_ = 128;
    std::map<std::string, Table> tables_;                             // tables and views by upper-cased name
    std::map<std::string, Index> indexes_;                            // by IndexKey
    std::map<std::string, std::map<std::string, std::string>> named_; // SEQUENCE, TRIGGER
    std::set<std::string> duplicates_;                                // "T(A,B)"
};

// The catalogue of a script: one for all connections of the process that read the same script, so that a
// table made on one is there for the others and stays through a reload of the script.
struct SharedCatalogue {
    std::mutex mutex;
    Catalogue catalogue;
    std::set<std::string> seeded; // the declaration lines already applied
    long long inode = -1;         // of the script file the catalogue was made for
    int limit = 0;
};

inline SharedCatalogue &CatalogueOf(const std::string &scriptPath) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<SharedCatalogue>> all;
    std::lock_guard<std::mutex> guard(mutex);
    auto &slot = all[scriptPath];
    if (!slot)
        slot = std::make_unique<SharedCatalogue>();
    return *slot;
}

} // namespace standin
