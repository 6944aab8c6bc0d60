#pragma once

// The catalogue a stand-in keeps of the DDL it is sent: tables with their columns and primary key, indexes
// with their uniqueness and keys, sequences, triggers and views. It refuses what the DBMS kind would refuse
// (a second object of one name, a drop of a missing object, a rename onto a name in use, a name past the
// kind's identifier limit, a second primary key, a unique index on keys the script marks as duplicated)
// with that kind's error. It keeps no rows, only whether a table holds any (one made by the DDL it follows
// holds none until an INSERT) and which columns hold a NULL in some row: a script marks them, copies and
// updates carry the mark, and a NULL written into a NOT NULL column (or a NOT NULL restated over one) is
// refused. See tests/standins/odbc/README.md.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace standin {

// The text of a SQL literal: 'T' -> T, '' a quote; anything else as it is.
inline std::string Literal(const std::string &v) {
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            out += v[i];
            if (v[i] == '\'' && i + 2 < v.size() && v[i + 1] == '\'')
                ++i;
        }
        return out;
    }
    return v;
}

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
        std::set<std::string> constraints; // named UNIQUE, CHECK and FOREIGN KEY constraints, upper-cased
        // SQL Server: each named constraint's kind as sysobjects gives it (UQ, C, F), and the table a foreign
        // key points at (upper-cased).
        std::map<std::string, std::string> constraintKinds, references;
        // Oracle: the columns (upper-cased) each named constraint covers, and the key a foreign key points
        // at.
        std::map<std::string, std::vector<std::string>> constraintColumns;
        std::map<std::string, std::string> referencedKeys, conditions; // conditions: a CHECK's, as written
        // Holds no rows: made by CREATE TABLE (a declared table is taken to hold some), or truncated or
        // deleted from without a WHERE since, and no INSERT into it since (a SELECT is taken to give rows).
        bool emptied = false;
        std::set<std::string> nulls; // the columns (upper-cased) a row holds NULL in
        // SQL Server: the file group or partition scheme of its rows ("" the default, PRIMARY); its primary
        // key's, the order the key was made in among the indexes, and whether it is clustered (numbered first)
        std::string fileGroup, keyFileGroup;
        int keySerial = 0;
        bool keyClustered = true;
        // SQL Server: the defaults bound to its columns (sp_bindefault), upper-cased column -> the default's
        // key (DefaultKey: its schema and name, upper-cased).
        std::map<std::string, std::string> bound;
        // Oracle: COMMENT ON TABLE's text, and COMMENT ON COLUMN's by upper-cased column ("" none).
        std::string comment;
        std::map<std::string, std::string> columnComments;
        // GRANT's grantees (upper-cased) of the whole table and of some of its columns; they go with it.
        std::set<std::string> grantees, columnGrantees;
    };
    struct Index {
        std::string name;
        std::string table; // upper-cased
        std::vector<std::string> keys;
        bool unique = false;
        std::vector<bool> descending; // per key: made DESC
        int serial = 0;               // indexes are numbered in the order they were made
        std::string fileGroup;        // SQL Server: where it was made ("" PRIMARY), or its partition scheme
        bool clustered = false;
        // SQL Server: its INCLUDE columns (upper-cased), whether it has a WHERE, and whether its WITH sets
        // an option other than DATA_COMPRESSION.
        std::vector<std::string> included;
        bool filtered = false;
        bool options = false;
    };

    // kind: MSSQL, ORACLE, TIBERO, DB2, INFORMIX, OPENEDGE; limit 0: the kind's identifier limit.
    void Configure(const std::string &kind, int limit) {
        kind_ = kind;
        limit_ = limit > 0 ? limit : kind == "OPENEDGE" ? 32 : kind == "ORACLE" ? 30 : 128;
    }
    bool On() const { return !kind_.empty(); }
    const std::string &Kind() const { return kind_; }

    // A table (or an index of it) another owner has beside the sessions' own, who all log in as one user:
    // an ANSI Informix database holds a table of one name for each owner. Its DDL is applied apart, to that
    // owner's catalogue, which the statements the sessions send never reach; refused as the DDL would be.
    std::optional<Refusal> DeclareOwned(const std::string &owner, const std::string &ddl, bool &understood) {
        std::shared_ptr<Catalogue> &other = owned_[Key(owner)];
        if (!other) {
            other = std::make_shared<Catalogue>();
            other->Configure(kind_, limit_);
        }
        return other->Apply(ddl, understood);
    }
    // The other owners' catalogues, by owner (upper-cased).
    const std::map<std::string, std::shared_ptr<Catalogue>> &Owned() const { return owned_; }

    // Keys a script marks as holding duplicated values: a unique index on exactly them is refused.
    void MarkDuplicates(const std::string &table, const std::vector<std::string> &keys) {
        duplicates_.insert(Key(table) + "(" + Join(UpperAll(keys)) + ")");
    }

    // Columns of a table that hold NULL in some row (the table must be there already, and holds rows then);
    // false when it is not.
    bool MarkNulls(const std::string &table, const std::vector<std::string> &columns) {
        auto it = tables_.find(Key(table));
        if (it == tables_.end())
            return false;
        it->second.emptied = false;
        for (const std::string &c : columns)
            it->second.nulls.insert(Key(c));
        return true;
    }

    // What the catalogue knows of a table's rows: whether it holds none, and its columns holding NULL.
    struct Rows {
        bool emptied = false;
        std::set<std::string> nulls;
        bool operator==(const Rows &) const = default;
    };
    // Every table's (not a view's), by its upper-cased name.
    std::map<std::string, Rows> RowsOfTables() const {
        std::map<std::string, Rows> out;
        for (const auto &[key, tb] : tables_)
            if (!tb.view)
                out.emplace(key, Rows{tb.emptied, tb.nulls});
        return out;
    }
    // Gives a table that is there what it knew of its rows (the marks of columns it has no more go).
    void SetRows(const std::string &key, const Rows &rows) {
        auto it = tables_.find(key);
        if (it == tables_.end() || it->second.view)
            return;
        it->second.emptied = rows.emptied;
        it->second.nulls.clear();
        for (const std::string &c : rows.nulls)
            if (HasColumn(it->second, c))
                it->second.nulls.insert(c);
    }

    // Applies a statement. understood: it is DDL the catalogue follows (it changed it or refused it).
    // declared: a script's declaration, an object the database held already (a table made so is taken to
    // hold rows).
    std::optional<Refusal> Apply(const std::string &sql, bool &understood, std::string *change = nullptr,
                                 bool declared = false) {
        understood = false;
        statement_ = sql;
        std::vector<std::string> t = Tokens(sql);
        std::vector<std::string> u = UpperAll(t);
        Parser p{t, u, 0};
        std::optional<Refusal> out;
        std::string what;
        if (kind_ == "MSSQL")
            if (std::optional<Refusal> r = ReservedWordRefused(t)) {
                understood = true;
                return r;
            }
        // A CREATE DEFAULT may begin with a comment, which its definition keeps as written.
        std::string comment;
        const size_t start = sql.find_first_not_of(" \t\r\n");
        if (kind_ == "MSSQL" && start != std::string::npos && sql.compare(start, 2, "/*") == 0 &&
            sql.find("*/", start + 2) != std::string::npos) {
            const size_t end = sql.find("*/", start + 2) + 2;
            std::vector<std::string> rest = Tokens(sql.substr(end));
            if (rest.size() > 2 && Up(rest[0]) == "CREATE" && Up(rest[1]) == "DEFAULT") {
                comment = sql.substr(start, end - start) + " ";
                t = std::move(rest);
                u = UpperAll(t);
            }
        }
        if (kind_ == "MSSQL" && u.size() > 2 && u[0] == "CREATE" && u[1] == "DEFAULT")
            out = CreateDefault(t, understood, what, comment);
        else if (p.Take("CREATE"))
            out = Create(p, understood, what, declared);
        else if (p.Take("DROP"))
            out = Drop(p, understood, what);
        else if (kind_ != "MSSQL" && u.size() > 1 && u[0] == "ALTER" && u[1] == "INDEX" && p.Take("ALTER") &&
                 p.Take("INDEX"))
            out = AlterIndex(p, understood, what);
        else if (kind_ == "MSSQL" && u.size() > 1 && u[0] == "ALTER" && u[1] == "INDEX" && p.Take("ALTER") &&
                 p.Take("INDEX"))
            out = RebuildIndex(p, understood);
        else if (kind_ == "MSSQL" && u.size() > 1 && u[0] == "ALTER" && u[1] == "DATABASE" && p.Take("ALTER") &&
                 p.Take("DATABASE"))
            out = AddFileGroup(p, understood, what);
        else if (kind_ == "MSSQL" && p.Take("SET"))
            out = IdentityInsert(p, understood);
        else if (p.Take("TRUNCATE") && p.Take("TABLE"))
            out = Truncate(p, understood);
        else if ((kind_ == "ORACLE" || kind_ == "TIBERO" || kind_ == "DB2") && p.Take("COMMENT") &&
                 p.Take("ON"))
            out = Comment(p, understood);
        else if ((kind_ == "ORACLE" || kind_ == "TIBERO") && (p.Take("GRANT") || p.Take("REVOKE")))
            out = Grant(p, u[0] == "GRANT", understood);
        else if (kind_ != "MSSQL" && p.Take("GRANT"))
            out = Grant(p, understood);
        else if (p.Take("ALTER") && p.Take("TABLE"))
            out = Alter(p, understood, what);
        else if (p.Take("RENAME"))
            out = Rename(p, understood, what);
        else if (p.Take("DECLARE") && p.Take("GLOBAL")) // DB2's session table: DECLARE GLOBAL TEMPORARY TABLE
            out = Create(p, understood, what, declared);
        else if (p.Take("INSERT") && p.Take("INTO"))
            out = Inserted(p);
        else if (p.Take("UPDATE"))
            out = Updated(p, u);
        else if (p.Take("DELETE"))
            Deleted(p);
        else if (p.Take("SELECT"))
            out = SelectInto(p, understood, what);
        else if ((p.Take("EXEC") || p.Take("EXECUTE") || true) && p.Take("SP_RENAME"))
            out = SpRename(p, understood, what);
        else if (kind_ == "MSSQL" && !p.End() && (u[p.i] == "SP_BINDEFAULT" || u[p.i] == "SP_UNBINDEFAULT"))
            out = BindDefault(p, u[p.i++] == "SP_UNBINDEFAULT", understood, what);
        if (change != nullptr)
            *change = out ? std::string() : what;
        return out;
    }

    // SQL Server's IDENTITY_INSERT, a setting of the session, on one connection whose setting is ON for
    // `on` (upper-cased, "" for none): SET IDENTITY_INSERT t ON for a second table is refused (8107), ON and
    // OFF change `on`; an INSERT that names an identity column of a table whose setting is OFF is refused
    // (544). Other statements pass.
    std::optional<Refusal> IdentityInsertState(const std::string &sql, std::string &on) const {
        std::vector<std::string> t = Tokens(sql);
        std::vector<std::string> u = UpperAll(t);
        Parser p{t, u, 0};
        if (p.Take("SET") && p.Take("IDENTITY_INSERT")) {
            const std::string table = Key(p.Name());
            if (p.Take("OFF")) {
                if (on == table)
                    on.clear();
            } else if (p.Take("ON")) {
                if (!on.empty() && on != table)
                    return Refusal{"42000", 8107,
                                   "IDENTITY_INSERT is already ON for table '" + on +
                                       "'. Cannot perform SET operation for table '" + table + "'."};
                on = table;
            }
            return std::nullopt;
        }
        p.i = 0;
        if (!p.Take("INSERT") || !p.Take("INTO"))
            return std::nullopt;
        const std::string table = p.Name();
        const Table *tb = FindTable(table);
        if (tb == nullptr || tb->view || Key(table) == on || !p.Take("("))
            return std::nullopt;
        for (; !p.End() && p.t[p.i] != ")"; ++p.i)
            for (const auto &c : tb->columns)
                if (c.first == Key(p.t[p.i]) && Up(c.second).find("IDENTITY") != std::string::npos)
                    return Refusal{"23000", 544,
                                   "Cannot insert explicit value for identity column in table '" +
                                       Key(table) + "' when IDENTITY_INSERT is set to OFF."};
        return std::nullopt;
    }

    // Whether a data space (a table's or an index's fileGroup) is a partition scheme, not a file group.
    bool PartitionScheme(const std::string &space) const { return schemes_.count(space) > 0; }

    // SQL Server: the definition of the default bound to a column ("CREATE DEFAULT D AS 'x'" as it was
    // written), "" for none.
    std::string BoundDefault(const Table &tb, const std::string &column) const {
        auto b = tb.bound.find(Key(column));
        if (b == tb.bound.end())
            return "";
        auto d = defaults_.find(b->second);
        return d == defaults_.end() ? "" : d->second.text;
    }

    // SQL Server's default object (CREATE DEFAULT): its schema and name as created (or renamed to), and its
    // definition as written.
    struct DefaultObject {
        std::string schema, name, text;
    };
    // A default object's key, its schema's and its name's: "DBO.D". A table's bound column names one.
    static std::string DefaultKey(const std::string &schema, const std::string &name) {
        return Key(schema) + "." + Key(name);
    }
    // The default object of `key` (empty where there is none).
    DefaultObject DefaultObjectOf(const std::string &key) const {
        auto d = defaults_.find(key);
        return d == defaults_.end() ? DefaultObject{} : d->second;
    }

    // SQL Server: what an INSERT that leaves a column out writes into it: its default constraint's
    // expression, else the value of the default bound to it (what follows AS), "" for none.
    std::string TakenDefault(const Table &tb, const std::string &column) const {
        for (const auto &c : tb.columns)
            if (c.first == Key(column) && !DefaultExpression(c.second).empty())
                return DefaultExpression(c.second);
        return BoundValue(BoundDefault(tb, column));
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
    // SQL Server: a trigger's definition as it was made; "" for none.
    std::string TriggerText(const std::string &name) const {
        if (!Has("TRIGGER", name))
            return "";
        auto it = triggerTexts_.find(Key(name));
        return it == triggerTexts_.end() ? "" : it->second;
    }
    // Oracle's USER_CONSTRAINTS joined to USER_CONS_COLUMNS for a table's CHECK (C), foreign key (R) and
    // unique (U) constraints: a row per constraint and column (a column "" for a check over none), the
    // NOT NULL checks of its columns among them, as Oracle names and words those.
    struct OracleConstraint {
        std::string name, type, column, condition;
    };
    std::vector<OracleConstraint> OracleConstraintsOf(const std::string &table) const {
        std::vector<OracleConstraint> out;
        const Table *tb = FindTable(table);
        if (tb == nullptr || tb->view)
            return out;
        int n = 0;
        for (const auto &[column, type] : tb->columns) {
            ++n;
            if (Up(type).find("NOT NULL") != std::string::npos)
                out.push_back({"SYS_C" + std::to_string(900000 + n) + "_" + Key(table), "C", column,
                               "\"" + column + "\" IS NOT NULL"});
        }
        for (const std::string &name : tb->constraints) {
            auto kind = tb->constraintKinds.find(name);
            const std::string k = kind == tb->constraintKinds.end() ? "C" : kind->second;
            const std::string type = k == "UQ" ? "U" : k == "F" ? "R" : "C";
            auto cond = tb->conditions.find(name);
            auto cols = tb->constraintColumns.find(name);
            std::vector<std::string> columns =
                cols == tb->constraintColumns.end() ? std::vector<std::string>() : cols->second;
            if (columns.empty())
                columns.push_back("");
            for (const std::string &c : columns)
                out.push_back({name, type, c, cond == tb->conditions.end() ? "" : cond->second});
        }
        std::sort(out.begin(), out.end(), [](const OracleConstraint &a, const OracleConstraint &b) {
            return std::tie(a.name, a.column) < std::tie(b.name, b.column);
        });
        return out;
    }
    // Oracle: the foreign keys of other tables that point at a key of the table, with the table each is of
    // and the key's columns (a row per column), in name order.
    std::vector<std::array<std::string, 3>> ForeignKeysToKeysOf(const std::string &table) const {
        std::vector<std::array<std::string, 3>> out;
        const Table *target = FindTable(table);
        if (target == nullptr)
            return out;
        for (const auto &[k, tb] : tables_)
            for (const auto &[fk, to] : tb.references) {
                auto key = tb.referencedKeys.find(fk);
                if (to != Key(table) || k == Key(table) || key == tb.referencedKeys.end())
                    continue;
                std::vector<std::string> columns;
                if (key->second == target->primaryKey)
                    columns = target->keyColumns;
                else if (auto c = target->constraintColumns.find(key->second);
                         c != target->constraintColumns.end())
                    columns = c->second;
                for (const std::string &c : columns)
                    out.push_back({fk, k, c});
            }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Oracle: the grants on a table (grantee, privilege), in that order.
    std::vector<std::pair<std::string, std::string>> GrantsOn(const std::string &table) const {
        auto it = grants_.find(Key(table));
        return it == grants_.end()
                   ? std::vector<std::pair<std::string, std::string>>()
                   : std::vector<std::pair<std::string, std::string>>(it->second.begin(), it->second.end());
    }
    // A trigger's table and its body as Oracle's TRIGGER_BODY holds it (its block, from DECLARE or BEGIN);
    // none for no trigger of that name.
    std::optional<std::pair<std::string, std::string>> Trigger(const std::string &name) const {
        auto it = named_.find("TRIGGER");
        if (it == named_.end() || it->second.count(Key(name)) == 0)
            return std::nullopt;
        auto text = triggerTexts_.find(Key(name));
        return std::make_pair(it->second.at(Key(name)),
                              text == triggerTexts_.end() ? std::string() : BodyOf(text->second));
    }
    // The triggers that fire on a table, upper-cased, in name order.
    std::vector<std::string> TriggersOf(const std::string &table) const {
        std::vector<std::string> out;
        auto it = named_.find("TRIGGER");
        if (it != named_.end())
            for (const auto &[name, on] : it->second)
                if (on == Key(table))
                    out.push_back(name);
        return out;
    }
    // SQL Server: a table's named constraints with their kinds (UQ, C, F), in name order.
    std::vector<std::pair<std::string, std::string>> ConstraintsOf(const std::string &table) const {
        std::vector<std::pair<std::string, std::string>> out;
        if (const Table *tb = FindTable(table))
            for (const std::string &name : tb->constraints) {
                auto kind = tb->constraintKinds.find(name);
                out.emplace_back(name, kind == tb->constraintKinds.end() ? "C" : kind->second);
            }
        return out;
    }
    // SQL Server: the foreign keys of other tables that point at a table.
    std::vector<std::string> ForeignKeysTo(const std::string &table) const {
        std::vector<std::string> out;
        for (const auto &[k, tb] : tables_)
            for (const auto &[name, to] : tb.references)
                if (to == Key(table) && k != Key(table))
                    out.push_back(name);
        return out;
    }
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

    // The name of the default constraint a column's type names ("INT NOT NULL CONSTRAINT [T_A_DF] DEFAULT
    // 0" -> T_A_DF), as written, or "".
    static std::string DefaultConstraint(const std::string &written) {
        const std::vector<std::string> t = Tokens(written);
        for (size_t i = 0; i + 2 < t.size(); ++i)
            if (Up(t[i]) == "CONSTRAINT" && Up(t[i + 2]) == "DEFAULT")
                return Unquote(t[i + 1]);
        return "";
    }

    // A column's default as SQL Server keeps its text (OBJECT_DEFINITION of the constraint): the expression
    // after DEFAULT in one pair of parentheses, a number in two ("INT DEFAULT 0" -> "((0))", "DEFAULT
    // ('X')" -> "('X')"), or "" for none.
    static std::string DefaultText(const std::string &written) {
        const std::string value = DefaultExpression(written);
        if (value.empty())
            return "";
        char *end = nullptr;
        std::strtod(value.c_str(), &end);
        return *end == '\0' ? "((" + value + "))" : "(" + value + ")";
    }

    // Whether a column's type names NULL as its default ("VARCHAR(4) DEFAULT NULL").
    static bool DefaultsNull(const std::string &written) {
        const std::vector<std::string> t = Tokens(written);
        for (size_t i = 0; i + 1 < t.size(); ++i)
            if (Up(t[i]) == "DEFAULT")
                return Up(t[i + 1]) == "NULL";
        return false;
    }
    // Whether a column's written type gives its default as Oracle's DEFAULT ON NULL: written in place of a
    // NULL as well.
    static bool DefaultOnNull(const std::string &written) {
        const std::vector<std::string> t = Tokens(written);
        for (size_t i = 0; i + 2 < t.size(); ++i)
            if (Up(t[i]) == "DEFAULT")
                return Up(t[i + 1]) == "ON" && Up(t[i + 2]) == "NULL";
        return false;
    }
    // Whether that default is Oracle 23's DEFAULT ON NULL FOR INSERT AND UPDATE: written in place of the
    // NULL an UPDATE sets too (FOR INSERT ONLY is the plain ON NULL).
    static bool DefaultOnNullForUpdate(const std::string &written) {
        const std::vector<std::string> t = Tokens(written);
        for (size_t i = 0; i < t.size(); ++i)
            if (Up(t[i]) == "DEFAULT") {
                const char *const words[] = {"ON", "NULL", "FOR", "INSERT", "AND", "UPDATE"};
                for (size_t k = 0; k < 6; ++k)
                    if (i + 1 + k >= t.size() || Up(t[i + 1 + k]) != words[k])
                        return false;
                return true;
            }
        return false;
    }
    // The expression a column's written type gives after DEFAULT (and Oracle's ON NULL), its tokens joined
    // without blanks but between two words ("DEFAULT 0.0 NOT NULL" -> "0.0"), or "" for none; `followed`
    // tells whether a clause comes after it.
    static std::string WrittenDefault(const std::string &written, bool *followed = nullptr) {
        const std::vector<std::string> t = Tokens(written);
        size_t i = 0;
        while (i < t.size() && Up(t[i]) != "DEFAULT")
            ++i;
        if (i + 2 < t.size() && Up(t[i + 1]) == "ON" && Up(t[i + 2]) == "NULL") {
            i += 2;
            // Oracle 23 says when: FOR INSERT ONLY, FOR INSERT AND UPDATE.
            if (i + 2 < t.size() && Up(t[i + 1]) == "FOR" && Up(t[i + 2]) == "INSERT") {
                i += 2;
                if (i + 1 < t.size() && Up(t[i + 1]) == "ONLY")
                    i += 1;
                else if (i + 2 < t.size() && Up(t[i + 1]) == "AND" && Up(t[i + 2]) == "UPDATE")
                    i += 2;
            }
        }
        std::string value;
        int depth = 0;
        for (++i; i < t.size(); ++i) {
            const std::string up = Up(t[i]);
            if (depth == 0 &&
                (up == "NOT" || up == "NULL" || up == "CONSTRAINT" || up == "PRIMARY" || up == "IDENTITY" ||
                 up == "COLLATE" || up == "UNIQUE" || up == "CHECK" || up == "," || up == ")"))
                break;
            depth += t[i] == "(" ? 1 : t[i] == ")" ? -1 : 0;
            const bool word = std::isalnum(static_cast<unsigned char>(t[i][0])) || t[i][0] == '_';
            if (word && !value.empty() &&
                (std::isalnum(static_cast<unsigned char>(value.back())) || value.back() == '_'))
                value += " ";
            value += t[i];
        }
        if (followed != nullptr)
            *followed = i < t.size();
        return value;
    }

    // The expression after DEFAULT in a column's written type, without the parentheses around all of it
    // ("VARCHAR(6) DEFAULT ('X') NOT NULL" -> 'X', "FLOAT DEFAULT -0.5" -> -0.5), or "" for none.
    static std::string DefaultExpression(const std::string &written) {
        std::string value = WrittenDefault(written);
        auto wrapped = [](const std::string &v) {
            if (v.size() < 2 || v.front() != '(' || v.back() != ')')
                return false;
            int d = 0;
            bool quoted = false;
            for (size_t k = 0; k < v.size(); ++k) {
                quoted = v[k] == '\'' ? !quoted : quoted;
                d += quoted ? 0 : v[k] == '(' ? 1 : v[k] == ')' ? -1 : 0;
                if (d == 0 && k + 1 < v.size())
                    return false;
            }
            return true;
        };
        while (wrapped(value))
            value = value.substr(1, value.size() - 2);
        return value;
    }

    // Why a column's default is no value of the type written before it: a text literal longer than a
    // character column, a default that reads as no number on a number column, a number past an integer's
    // range or past the integer digits of a DECIMAL (p,s) (decimals past its scale do not count).
    enum class Misfit { None, TooLong, NotANumber, TooLarge };
    struct DefaultRules {
        // How a character column's width counts: in characters on every such type, or in characters on the
        // national and graphic types only (NCHAR, NVARCHAR, GRAPHIC, VARGRAPHIC) and in bytes elsewhere, or
        // in bytes on all.
        enum class Width { Characters, NationalInCharacters, Bytes } width = Width::Bytes;
        bool blanksFit = false;   // blanks past the width are cut without a word (SQL Server, DB2)
        bool expressions = false; // a number column refuses an expression too, not only a literal
        long double tinyLow = 0, tinyHigh = 255; // a TINYINT's range: SQL Server's; OpenEdge's is signed
    };
    struct DefaultJudgement {
        Misfit why = Misfit::None;
        std::string type;     // the column's type name, upper-cased
        std::string value;    // the default's text: a literal's characters
        size_t width = 0;     // a character column's width
        bool literal = false; // the default is a quoted literal
    };
    static DefaultJudgement JudgeDefault(const std::string &written, const DefaultRules &rules) {
        DefaultJudgement out;
        std::string value = DefaultExpression(written);
        const std::vector<std::string> t = Tokens(written);
        if (value.empty() || Up(value) == "NULL" || t.empty())
            return out;
        out.type = Up(t[0]);
        std::vector<long> size; // the numbers in the parentheses after the type's name
        for (size_t i = 2; t.size() > 1 && t[1] == "(" && i < t.size() && t[i] != ")"; ++i)
            if (std::isdigit(static_cast<unsigned char>(t[i][0])))
                size.push_back(std::atol(t[i].c_str()));
            else if (Up(t[i]) == "MAX")
                size.push_back(2147483647L);
        // N'..' (SQL Server) and G'..' (DB2) are literals of the national and graphic types.
        const bool prefixed = value.size() > 2 &&
                              (Up(value.substr(0, 1)) == "N" || Up(value.substr(0, 1)) == "G") &&
                              value[1] == '\'';
        const bool literal = value.front() == '\'' || prefixed;
        out.value = literal ? Literal(value.substr(prefixed ? 1 : 0)) : value;
        out.literal = literal;
        static const std::set<std::string> texts = {"CHAR",     "CHARACTER", "VARCHAR", "NCHAR",
                                                    "NVARCHAR", "LVARCHAR",  "GRAPHIC", "VARGRAPHIC"};
        if (texts.count(out.type) > 0) {
            if (!literal)
                return out;
            const bool national = out.type == "NCHAR" || out.type == "NVARCHAR" || out.type == "GRAPHIC" ||
                                  out.type == "VARGRAPHIC";
            const bool characters = rules.width == DefaultRules::Width::Characters ||
                                    (rules.width == DefaultRules::Width::NationalInCharacters && national);
            std::string text = out.value;
            if (rules.blanksFit)
                text.erase(text.find_last_not_of(' ') + 1);
            size_t length = 0;
            for (unsigned char c : text)
                length += !characters || (c & 0xC0) != 0x80 ? 1 : 0;
            out.width = size.empty() ? 1 : static_cast<size_t>(size[0]);
            if (length > out.width)
                out.why = Misfit::TooLong;
            return out;
        }
        static const std::map<std::string, long double> integers = {{"TINYINT", 255.0L},
                                                                    {"SMALLINT", 32767.0L},
                                                                    {"INT", 2147483647.0L},
                                                                    {"INTEGER", 2147483647.0L},
                                                                    {"BIGINT", 9223372036854775807.0L}};
        static const std::set<std::string> numbers = {"FLOAT",   "REAL",    "DOUBLE", "DECFLOAT",
                                                      "NUMERIC", "DECIMAL", "DEC"};
        const auto integer = integers.find(out.type);
        if (integer == integers.end() && numbers.count(out.type) == 0)
            return out;
        const bool numeric = !value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) ||
                                                value[0] == '-' || value[0] == '+' || value[0] == '.');
        if (!literal && !numeric && !rules.expressions)
            return out;
        std::string text = out.value;
        text.erase(0, text.find_first_not_of(' '));
        text.erase(text.find_last_not_of(' ') + 1);
        char *end = nullptr;
        const long double number = std::strtold(text.c_str(), &end);
        if (text.empty() || *end != '\0') {
            out.why = Misfit::NotANumber;
            return out;
        }
        const long double magnitude = number < 0 ? -number : number;
        if (integer != integers.end()) {
            const bool tiny = out.type == "TINYINT";
            const long double high = tiny ? rules.tinyHigh : integer->second;
            const long double low = tiny ? rules.tinyLow : -integer->second - 1;
            if (number > high || number < low)
                out.why = Misfit::TooLarge;
        }
        if ((out.type == "NUMERIC" || out.type == "DECIMAL" || out.type == "DEC") && !size.empty()) {
            const long scale = size.size() > 1 ? size[1] : 0;
            long double limit = 1;
            for (long k = 0; k < size[0] - scale; ++k)
                limit *= 10;
            if (magnitude >= limit)
                out.why = Misfit::TooLarge;
        }
        return out;
    }

    // OpenEdge refuses a column whose default is no value of it: a text longer than a varchar's width (in
    // characters), a default that is no number on a number column, a number past its column's integer
    // digits or range. (The native code is the stand-in's own: OpenEdge's is not known here.)
    static std::optional<Refusal> OpenEdgeDefaultRefused(const std::string &column,
                                                         const std::string &written) {
        DefaultRules rules;
        rules.width = DefaultRules::Width::Characters;
        rules.expressions = true;
        rules.tinyLow = -128;
        rules.tinyHigh = 127;
        if (JudgeDefault(written, rules).why == Misfit::None)
            return std::nullopt;
        return Refusal{"22001", -20150,
                       "Default value of column " + Key(column) + " does not fit its data type"};
    }

    // DB2 refuses, when a table is made or altered, a default that its column could not take: a literal
    // longer than a character column (blanks past its width aside: DB2 cuts them), one that is no number on a
    // number column, a number past an integer's range or a DECIMAL's integer digits (SQL0574N). A column
    // whose type SET DATA TYPE changes keeps its default, which is judged against the new type. Dates and
    // times are not judged.
    static std::optional<Refusal> Db2DefaultRefused(const std::string &table, const std::string &column,
                                                    const std::string &written) {
        DefaultRules rules;
        rules.width = DefaultRules::Width::NationalInCharacters;
        rules.blanksFit = true;
        if (JudgeDefault(written, rules).why == Misfit::None)
            return std::nullopt;
        return Refusal{"42894", -574,
                       "SQL0574N  DEFAULT value or IDENTITY attribute value is not valid for column \"" +
                           Key(column) + "\" in table \"" + Key(table) + "\".  SQLSTATE=42894"};
    }

    // SQL Server takes any default when a table is made or altered, and converts it when a row takes it: a
    // literal longer than a character column (blanks past its width aside) is refused then with 2628 (22001),
    // a text that is no number on an integer column with 245, on another number column with 8114 (22018; an
    // empty text is 0 but for a DECIMAL), a number past an integer's range or a DECIMAL's integer digits with
    // 8115 (22003). A quoted text converts to an integer only as a sign and digits, to a DECIMAL only without
    // an exponent (blanks around it aside); one past the integer's range overflows as a text: 248 for an int,
    // 244 for a smallint or tinyint (22003), and 8114 for a bigint. These codes are assumed, not checked
    // against a server. Dates are not judged.
    static std::optional<Refusal> MssqlDefaultTakenRefused(const std::string &table,
                                                           const std::string &column,
                                                           const std::string &written) {
        DefaultRules rules;
        rules.width = DefaultRules::Width::NationalInCharacters;
        rules.blanksFit = true;
        const DefaultJudgement j = JudgeDefault(written, rules);
        const bool integer = j.type == "INT" || j.type == "INTEGER" || j.type == "SMALLINT" ||
                             j.type == "TINYINT" || j.type == "BIGINT";
        // An empty or blank text converts to 0 but for a DECIMAL.
        if (j.why == Misfit::NotANumber && j.value.find_first_not_of(' ') == std::string::npos &&
            (integer || j.type == "FLOAT" || j.type == "REAL"))
            return std::nullopt;
        const bool decimal = j.type == "DECIMAL" || j.type == "DEC" || j.type == "NUMERIC";
        Misfit why = j.why;
        if (j.literal && why != Misfit::NotANumber && (integer || decimal)) {
            const size_t first = j.value.find_first_not_of(' ');
            const std::string text = j.value.substr(first, j.value.find_last_not_of(' ') + 1 - first);
            size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
            size_t digits = 0, points = 0;
            for (; i < text.size(); ++i) {
                if (std::isdigit(static_cast<unsigned char>(text[i])))
                    ++digits;
                else if (text[i] == '.' && decimal && points++ == 0)
                    continue;
                else
                    break;
            }
            if (i < text.size() || digits == 0)
                why = Misfit::NotANumber;
        }
        // SQL Server names a DECIMAL's type numeric in these messages.
        const std::string type = j.type == "INTEGER" ? "int" : decimal ? "numeric" : Lower(j.type);
        switch (why) {
        case Misfit::None:
            return std::nullopt;
        case Misfit::TooLong:
            return Refusal{"22001", 2628,
                           "String or binary data would be truncated in table '" + Key(table) +
                               "', column '" + Key(column) + "'. Truncated value: '" +
                               j.value.substr(0, j.width) + "'."};
        case Misfit::NotANumber:
            if (integer)
                return Refusal{"22018", 245,
                               "Conversion failed when converting the varchar value '" + j.value +
                                   "' to data type " + type + "."};
            return Refusal{"22018", 8114, "Error converting data type varchar to " + type + "."};
        case Misfit::TooLarge:
            if (j.literal && (j.type == "INT" || j.type == "INTEGER"))
                return Refusal{"22003", 248,
                               "The conversion of the varchar value '" + j.value +
                                   "' overflowed an int column."};
            if (j.literal && (j.type == "SMALLINT" || j.type == "TINYINT"))
                return Refusal{"22003", 244,
                               "The conversion of the varchar value '" + j.value + "' overflowed an " +
                                   (j.type == "SMALLINT" ? "INT2" : "INT1") +
                                   " column. Use a larger integer column."};
            if (j.literal && j.type == "BIGINT")
                return Refusal{"22018", 8114, "Error converting data type varchar to bigint."};
            return Refusal{"22003", 8115,
                           "Arithmetic overflow error converting " +
                               std::string(j.literal ? "varchar"
                                           : integer ? "expression"
                                                     : "numeric") +
                               " to data type " + type + "."};
        }
        return std::nullopt;
    }

    // A column's default as OpenEdge keeps it in SYSCOLUMNS' DFLT_VALUE: a literal's characters without its
    // quotes, any other expression as written; none (NULL) for a column without one or with DEFAULT NULL.
    // Assumed, not checked against a server: a DATE column's literal keeps the characters it was written
    // with (2026-01-31), and DEFAULT SYSDATE reads SYSDATE (a schema's own may read TODAY).
    static std::optional<std::string> OpenEdgeStoredDefault(const std::string &written) {
        const std::string value = DefaultExpression(written);
        if (value.empty() || Up(value) == "NULL")
            return std::nullopt;
        return value.front() == '\'' ? Literal(value) : value;
    }

    // The words, quoted names, literals and single punctuation characters of a text, as the catalogue reads
    // DDL.
    static std::vector<std::string> TokensOf(const std::string &sql) { return Tokens(sql); }

    // For the rows a stand-in keeps (rowstore.h): the expression a column's written type gives as its
    // default ("" for none), whether the DBMS numbers the column itself, whether a table's column takes
    // NULL, and the kind's refusal of a NULL written into it.
    static std::string DefaultOf(const std::string &written) { return DefaultExpression(written); }
    static bool Numbered(const std::string &written) { return Generated(written); }
    static bool NullAllowed(const Table &tb, const std::string &column) { return !RefusesNull(tb, column); }
    Refusal NullInto(const std::string &table, const std::string &column) const {
        return NullRefused(table, column, false);
    }
    // Every table and view, by its upper-cased name.
    const std::map<std::string, Table> &Tables() const { return tables_; }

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
        // A key column may be followed by its order (A ASC, B DESC).
        for (auto it = open == part.end() ? open : open + 1; it != part.end() && *it != ")"; ++it)
            if (*it != "," && Up(*it) != "ASC" && Up(*it) != "DESC")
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

    bool Mssql() const { return kind_ == "MSSQL"; }
    // On SQL Server every object of a schema shares one name space: tables, views, sequences, triggers and
    // the constraints (keys, defaults and the others).
    bool ObjectInUse(const std::string &name) const {
        if (NameInUse(name) || Has("TRIGGER", name))
            return true;
        const std::string k = Key(name);
        for (const auto &[key, tb] : tables_) {
            if (tb.primaryKey == k || tb.constraints.count(k) > 0)
                return true;
            for (const auto &c : tb.columns)
                if (!DefaultConstraint(c.second).empty() && Key(DefaultConstraint(c.second)) == k)
                    return true;
        }
        return false;
    }
    // A constraint SQL Server refuses to name: past the limit (103), or by a name in use (2714), also by
    // another constraint of the same statement (taken).
    std::optional<Refusal> ConstraintNameRefused(const std::string &name, std::set<std::string> *taken = nullptr) const {
        if (!Mssql() || name.empty())
            return std::nullopt;
        if (TooLong(name))
            return Refuse(Why::TooLong, name);
        if (ObjectInUse(name) || (taken != nullptr && !taken->insert(Key(name)).second))
            return Refuse(Why::Exists, name);
        return std::nullopt;
    }
    // A key of an index or of the primary key that is no column of the table, where the kind's error is
    // known. A key written as an expression (more than a name with ASC or DESC) is not checked.
    std::optional<Refusal> MissingKeyColumn(const Table &tb, const std::vector<std::vector<std::string>> &parts) const {
        if (tb.view || (kind_ != "MSSQL" && kind_ != "DB2" && kind_ != "INFORMIX"))
            return std::nullopt;
        for (const auto &part : parts) {
            if (part.empty() || part.size() > 2 ||
                (part.size() == 2 && Up(part[1]) != "ASC" && Up(part[1]) != "DESC") || HasColumn(tb, part[0]))
                continue;
            if (Mssql())
                return Refusal{"42S22", 1911,
                               "Column name '" + Key(part[0]) + "' does not exist in the target table or view."};
            return ColumnRefusal(false, part[0], tb.name);
        }
        return std::nullopt;
    }
    static std::vector<std::vector<std::string>> OnePerName(const std::vector<std::string> &names) {
        std::vector<std::vector<std::string>> parts;
        for (const std::string &n : names)
            parts.push_back({n});
        return parts;
    }
    // Whether SQL Server lets a column as written take NULL: not when NOT NULL or IDENTITY, otherwise yes
    // (ANSI_NULL_DFLT_ON, as ODBC connections have it).
    static bool TakesNull(const std::string &written) {
        const std::string up = Up(written);
        return up.find("NOT NULL") == std::string::npos && up.find("IDENTITY") == std::string::npos;
    }
    // Whether a column is written NULL (not NOT NULL, not DEFAULT NULL).
    static bool WrittenNull(const std::string &written) {
        const std::vector<std::string> t = UpperAll(Tokens(written));
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i] == "NULL" && (i == 0 || (t[i - 1] != "NOT" && t[i - 1] != "DEFAULT")))
                return true;
        return false;
    }
    Refusal NullableKey(const std::string &table) const {
        return {"42000", 8111,
                "Cannot define PRIMARY KEY constraint on nullable column in table '" + Key(table) + "'."};
    }
    // A column's type name and its first size ("VARCHAR(10)" -> VARCHAR, 10; MAX the largest; -1 for none).
    static std::pair<std::string, long> TypeAndSize(const std::string &written) {
        const std::vector<std::string> t = UpperAll(Tokens(written));
        if (t.empty())
            return {"", -1};
        if (t.size() > 2 && t[1] == "(")
            return {t[0], t[2] == "MAX" ? 2147483647L : std::atol(t[2].c_str())};
        return {t[0], -1};
    }
    // Why Informix refuses a column's default: NULL on a NOT NULL column (-592), a literal longer than its
    // character column (-591).
    std::optional<Refusal> InformixDefaultRefused(const std::string &column,
                                                  const std::string &written) const {
        if (kind_ != "INFORMIX")
            return std::nullopt;
        const std::vector<std::string> t = UpperAll(Tokens(written));
        bool notNull = false;
        for (size_t i = 0; i + 1 < t.size(); ++i)
            notNull = notNull || (t[i] == "NOT" && t[i + 1] == "NULL");
        if (notNull && DefaultsNull(written))
            return Refusal{"42000", -592,
                           "Cannot specify NULL as default value for column (" + Lower(Key(column)) + ")."};
        if (JudgeDefault(written, DefaultRules()).why == Misfit::TooLong)
            return Refusal{"42000", -591,
                           "Invalid default value for column/variable (" + Lower(Key(column)) + ")."};
        return std::nullopt;
    }
    // Why the kind refuses a column's default when a table is made or a column added (Informix: changed as
    // well): OpenEdge's, Informix's and DB2's rules; the others take any.
    std::optional<Refusal> DefaultRefused(const std::string &table, const std::string &column,
                                          const std::string &written) const {
        if (kind_ == "OPENEDGE")
            return OpenEdgeDefaultRefused(column, written);
        if (kind_ == "DB2")
            return Db2DefaultRefused(table, column, written);
        return InformixDefaultRefused(column, written);
    }
    // Why SQL Server refuses ALTER COLUMN: the primary key over it, an index over it (unless a varchar,
    // nvarchar or varbinary keeps its type and does not shrink), or its named default when the type changes.
    std::optional<Refusal> AlterColumnRefused(const Table &tb, const std::string &column, const std::string &was,
                                              const std::string &now) const {
        const std::string col = Key(column);
        auto dependent = [&](const std::string &object) {
            return Refusal{"42000", 5074,
                           "The object '" + object + "' is dependent on column '" + col +
                               "'. ALTER TABLE ALTER COLUMN " + col +
                               " failed because one or more objects access this column."};
        };
        if (std::find(tb.keyColumns.begin(), tb.keyColumns.end(), col) != tb.keyColumns.end())
            return dependent(tb.primaryKey);
        // A default bound to the column (sp_bindefault), whatever the change. Assumed from SQL Server's
        // documentation, not checked against a server.
        if (auto b = tb.bound.find(col); b != tb.bound.end())
            return dependent(DefaultObjectOf(b->second).name);
        const auto before = TypeAndSize(was), after = TypeAndSize(now);
        const bool sameType = before.first == after.first;
        const bool grows = sameType &&
                           (after.first == "VARCHAR" || after.first == "NVARCHAR" || after.first == "VARBINARY") &&
                           after.second >= before.second;
        for (const Index *ix : IndexesOf(tb.name))
            if (std::find(ix->keys.begin(), ix->keys.end(), col) != ix->keys.end() && !grows)
                return dependent(ix->name);
        if (!sameType && !DefaultConstraint(was).empty())
            return dependent(Key(DefaultConstraint(was)));
        return std::nullopt;
    }
    // A column's type as SELECT .. INTO gives it to the new table: without its defaults, named or not.
    static std::string WithoutDefaults(const std::string &written) {
        const std::vector<std::string> t = Tokens(written);
        std::vector<std::string> kept;
        for (size_t i = 0; i < t.size(); ++i) {
            if (Up(t[i]) == "CONSTRAINT" && i + 2 < t.size() && Up(t[i + 2]) == "DEFAULT") {
                ++i; // the name; DEFAULT comes next
                continue;
            }
            if (Up(t[i]) != "DEFAULT") {
                kept.push_back(t[i]);
                continue;
            }
            // The value: a sign, then a call or parentheses, or a literal or number (with its decimals).
            if (++i < t.size() && (t[i] == "-" || t[i] == "+"))
                ++i;
            if (i + 1 < t.size() && (t[i] == "(" || t[i + 1] == "(")) {
                int depth = 0;
                for (i += t[i] == "(" ? 0 : 1; i < t.size(); ++i)
                    if (t[i] == "(")
                        ++depth;
                    else if (t[i] == ")" && --depth == 0)
                        break;
            } else {
                while (i + 2 < t.size() && t[i + 1] == ".")
                    i += 2;
            }
        }
        return Join(kept, " ");
    }

    // A view's columns, from CREATE VIEW v [(names)] AS [(] SELECT <items> FROM <tables> ..: each item a
    // column of a table it reads (qualified by the table or its alias, or not), bare or as the first argument
    // of COALESCE or ISNULL, or "*"; named by the list, else by its alias or column. Each takes its column's
    // type without its default. On SQL Server a table it does not find (208), a column none of its tables
    // has (207), or a list longer (8159) or shorter (8158) than the items is refused; other kinds' views
    // keep the columns found.
    std::optional<Refusal> ViewColumns(Parser &p, Table &view) const {
        std::vector<std::string> names;
        if (!p.End() && p.t[p.i] == "(")
            for (const auto &part : p.List())
                if (!part.empty())
                    names.push_back(Key(part[0]));
        if (!p.Take("AS"))
            return std::nullopt;
        p.Take("(");
        if (!p.Take("SELECT"))
            return std::nullopt;
        std::vector<std::vector<std::string>> items = ItemsUpTo(p, "FROM");
        if (!p.Take("FROM"))
            return std::nullopt;
        // The tables it reads: FROM t [AS] [alias], then each ", t [alias]" or JOIN t [AS] [alias]; by name
        // and by alias.
        std::vector<std::pair<std::string, const Table *>> sources;
        std::string missing;
        for (bool first = true; !p.End();) {
            if (!first) {
                while (!p.End() && p.u[p.i] != "JOIN" && p.t[p.i] != ",")
                    ++p.i;
                if (!p.Take("JOIN") && !(!p.End() && p.t[p.i] == "," && ++p.i))
                    break;
            }
            first = false;
            const std::string table = p.Name();
            const Table *tb = FindTable(table);
            if (tb == nullptr && missing.empty())
                missing = table;
            sources.emplace_back(Key(table), tb);
            p.Take("AS");
            static const std::set<std::string> after = {"ON", "LEFT", "RIGHT", "INNER", "OUTER", "FULL",
                                                        "CROSS", "JOIN", "WHERE", "GROUP", "ORDER", ")"};
            if (!p.End() && after.count(p.u[p.i]) == 0 && p.t[p.i] != ",")
                sources.emplace_back(Key(p.t[p.i++]), tb);
        }
        if (!missing.empty())
            return Mssql() ? std::optional<Refusal>(
                                 Refusal{"42S02", 208, "Invalid object name '" + Unquote(missing) + "'."})
                           : std::nullopt;
        std::vector<std::pair<std::string, std::string>> columns;
        for (std::vector<std::string> item : items) {
            if (item.empty())
                continue;
            if (item.size() == 1 && item[0] == "*") {
                for (const auto &[key, tb] : sources)
                    if (tb != nullptr && key == Key(tb->name))
                        for (const auto &c : tb->columns)
                            columns.emplace_back(c.first, WithoutDefaults(c.second));
                continue;
            }
            std::string alias;
            if (item.size() > 2 && Up(item[item.size() - 2]) == "AS") {
                alias = Key(item.back());
                item.resize(item.size() - 2);
            }
            // COALESCE(t.c, v) and ISNULL(t.c, v) take the type of their column.
            if (item.size() > 2 && (Up(item[0]) == "COALESCE" || Up(item[0]) == "ISNULL") && item[1] == "(") {
                std::vector<std::string> inner;
                for (size_t k = 2; k < item.size() && item[k] != "," && item[k] != ")"; ++k)
                    inner.push_back(item[k]);
                item = inner;
            } else if (alias.empty() && item.size() == 2) {
                alias = Key(item.back());
                item.resize(1);
            }
            std::string qualifier, column;
            if (item.size() == 1) {
                column = Key(item[0]);
            } else if (item.size() >= 3 && item[item.size() - 2] == ".") {
                qualifier = Key(item[item.size() - 3]);
                column = Key(item.back());
            }
            std::string written;
            bool found = false;
            for (const auto &[key, tb] : sources)
                if (tb != nullptr && (qualifier.empty() || key == qualifier))
                    for (const auto &c : tb->columns)
                        if (!found && c.first == column) {
                            written = WithoutDefaults(c.second);
                            found = true;
                        }
            if (!found && Mssql() && !column.empty() && column[0] != '\'' &&
                !std::isdigit(static_cast<unsigned char>(column[0])))
                return Refusal{"42S22", 207, "Invalid column name '" + column + "'."};
            columns.emplace_back(alias.empty() ? column : alias, written);
        }
        if (!names.empty() && names.size() != columns.size() && Mssql())
            return Refusal{"42000", names.size() < columns.size() ? 8158 : 8159,
                           "'" + view.name + "' has " + (names.size() < columns.size() ? "more" : "fewer") +
                               " columns than were specified in the column list."};
        for (size_t k = 0; k < columns.size() && k < (names.empty() ? columns.size() : names.size()); ++k)
            view.columns.emplace_back(names.empty() ? columns[k].first : names[k], columns[k].second);
        return std::nullopt;
    }

    // SQL Server's ALTER DATABASE <name> ADD FILEGROUP <group>: a second one of a name is refused (1914).
    std::optional<Refusal> AddFileGroup(Parser &p, bool &understood, std::string &what) {
        p.Name();
        if (!p.Take("ADD") || !p.Take("FILEGROUP"))
            return std::nullopt;
        const std::string group = Key(p.Name());
        understood = true;
        if (group.empty())
            return std::nullopt;
        if (group == "PRIMARY" || schemes_.count(group) > 0 || !fileGroups_.insert(group).second)
            return Refusal{"42000", 1914, "The filegroup '" + group + "' already exists in this database."};
        what = "ADD FILEGROUP " + group;
        return std::nullopt;
    }
    // SQL Server's CREATE PARTITION SCHEME <name> AS PARTITION <function> ..: a data space beside the file
    // groups, of a name of its own (1913 for a second one).
    std::optional<Refusal> CreatePartitionScheme(Parser &p, std::string &what) {
        const std::string scheme = Key(p.Name());
        if (scheme.empty())
            return std::nullopt;
        if (scheme == "PRIMARY" || fileGroups_.count(scheme) > 0 || !schemes_.insert(scheme).second)
            return Refusal{"42000", 1913, "There is already an object named '" + scheme + "' in the database."};
        what = "CREATE PARTITION SCHEME " + scheme;
        return std::nullopt;
    }
    // The data space a statement's storage clause names after its column list (ON <group>, or
    // ON <scheme>(<column>), among WITH(..) clauses), `otherwise` for none, "" for PRIMARY; `refused` when
    // SQL Server would not know it (1921).
    std::string StorageGroup(Parser &p, std::optional<Refusal> &refused, const std::string &otherwise = "") const {
        std::optional<std::string> group;
        for (int depth = 0; !p.End(); ++p.i) {
            depth += p.t[p.i] == "(" ? 1 : p.t[p.i] == ")" ? -1 : 0;
            if (depth != 0 || p.u[p.i] != "ON" || p.i + 1 >= p.t.size())
                continue;
            const bool scheme = p.i + 2 < p.t.size() && p.t[p.i + 2] == "(";
            group = Key(p.t[p.i + 1]);
            if (Mssql() && scheme && schemes_.count(*group) == 0)
                refused = Refusal{"42000", 1921, "Invalid partition scheme '" + *group + "' specified."};
            else if (Mssql() && !scheme && *group != "PRIMARY" && fileGroups_.count(*group) == 0)
                refused = Refusal{"42000", 1921, "Invalid filegroup '" + *group + "' specified."};
        }
        return !group ? otherwise : *group == "PRIMARY" ? "" : *group;
    }

    std::optional<Refusal> Create(Parser &p, bool &understood, std::string &what, bool declared) {
        bool replace = false;
        if (p.Take("OR") && p.Take("REPLACE"))
            replace = true;
        const bool unique = p.Take("UNIQUE");
        // Informix's CREATE [UNIQUE] CLUSTER INDEX keeps the rows in the index's order.
        bool clustered = p.Take("CLUSTERED") || (kind_ == "INFORMIX" && p.Take("CLUSTER"));
        (void)(clustered || p.Take("NONCLUSTERED"));
        (void)(p.Take("GLOBAL") || p.Take("LOCAL"));
        (void)(p.Take("TEMPORARY") || p.Take("TEMP"));
        if (Mssql() && p.Take("PARTITION")) {
            // The function only maps values to partitions: the scheme is what tables and indexes name.
            if (p.Take("SCHEME")) {
                understood = true;
                return CreatePartitionScheme(p, what);
            }
            understood = p.Take("FUNCTION");
            return std::nullopt;
        }
        if (p.Take("INDEX")) {
            const std::string name = p.Name();
            if (name.empty() || !p.Take("ON"))
                return std::nullopt;
            const std::string table = p.Name();
            std::vector<std::string> keys;
            std::vector<bool> descending;
            const std::vector<std::vector<std::string>> parts = p.List();
            for (const auto &part : parts)
                if (!part.empty()) {
                    keys.push_back(Key(part[0]));
                    descending.push_back(part.size() > 1 && Up(part[1]) == "DESC");
                }
            // DB2's CLUSTER after the key list.
            if (kind_ == "DB2" && p.Take("CLUSTER"))
                clustered = true;
            understood = true;
            // SQL Server: what follows the keys, as sys.indexes and sys.index_columns show it.
            std::vector<std::string> included;
            bool filtered = false, options = false;
            if (Mssql())
                for (size_t at = p.i, depth = 0; at < p.t.size(); ++at) {
                    if (p.t[at] == ")" && depth > 0)
                        --depth;
                    if (p.t[at] == "(")
                        ++depth;
                    if (depth != 0)
                        continue;
                    if (p.u[at] == "WHERE")
                        filtered = true;
                    else if (p.u[at] == "INCLUDE" && at + 1 < p.t.size() && p.t[at + 1] == "(") {
                        for (at += 2; at < p.t.size() && p.t[at] != ")"; ++at)
                            if (p.t[at] != ",")
                                included.push_back(Key(p.t[at]));
                    } else if (p.u[at] == "WITH" && at + 1 < p.t.size() && p.t[at + 1] == "(") {
                        // Every option but the compression, which the gateway's settings decide.
                        for (at += 2; at < p.t.size() && p.t[at] != ")"; ++at)
                            if (p.t[at] != "," && p.t[at] != "=" && p.u[at] != "DATA_COMPRESSION" &&
                                p.u[at] != "ROW" && p.u[at] != "PAGE" && p.u[at] != "NONE")
                                options = true;
                    }
                }
            std::optional<Refusal> badGroup;
            const auto made = tables_.find(Key(table));
            const std::string group = StorageGroup(p, badGroup, made == tables_.end() ? "" : made->second.fileGroup);
            if (TooLong(name))
                return Refuse(Why::TooLong, name);
            if (tables_.count(Key(table)) == 0)
                return Refuse(Why::NoTable, table);
            if (badGroup)
                return badGroup;
            if (indexes_.count(IndexKey(table, name)) > 0)
                return Refuse(Why::IndexExists, name, kind_ == "DB2" ? "INDEX" : Key(table));
            if (std::optional<Refusal> r = MissingKeyColumn(tables_.at(Key(table)), parts))
                return r;
            if (unique && duplicates_.count(Key(table) + "(" + Join(keys) + ")") > 0)
                return Refuse(Why::Duplicates, name, Key(table));
            // Oracle refuses a second index on a column list an index of the table has already.
            if (kind_ == "ORACLE" || kind_ == "TIBERO")
                for (const auto &entry : indexes_)
                    if (entry.second.table == Key(table) && entry.second.keys == keys)
                        return Refusal{"HY000", 1408, "ORA-01408: such column list already indexed"};
            indexes_[IndexKey(table, name)] =
                Index{Key(name), Key(table), keys,     unique,   descending, ++serial_,
                      group,     clustered,  included, filtered, options};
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
                if ((Has("TRIGGER", name) || (Mssql() && ObjectInUse(name))) && !replace)
                    return Refuse(Why::Exists, name, t);
                // A trigger belongs to the table it fires on (the first ON after its name): it goes with it.
                std::string on;
                while (!p.End() && on.empty())
                    if (p.Take("ON"))
                        on = Key(p.Name());
                    else
                        ++p.i;
                if (!on.empty() && FindTable(on) == nullptr)
                    return Refuse(Why::NoTable, on);
                Objects(t, name) = on;
                triggerTexts_[Key(name)] = statement_;
            } else if (t == "SEQUENCE") {
                if (NameInUse(name) || (Mssql() && ObjectInUse(name)))
                    return Refuse(Why::Exists, name, t);
                Objects(t, name) = name;
            } else {
                const Table *old = FindTable(name);
                if (old != nullptr && !(replace && old->view && t == "VIEW"))
                    return Refuse(Why::Exists, name, t);
                if (Has("SEQUENCE", name) || (Mssql() && old == nullptr && ObjectInUse(name)))
                    return Refuse(Why::Exists, name, t);
                Table tb;
                tb.name = name;
                tb.view = t == "VIEW";
                tb.emptied = !declared && !tb.view;
                std::set<std::string> named; // the constraint names this statement gives
                std::optional<std::string> keyGroup; // the file group its key names
                if (!tb.view)
                    for (const auto &part : p.List()) {
                        if (part.empty())
                            continue;
                        const std::string first = Up(part[0]);
                        if (first == "CONSTRAINT" || first == "PRIMARY") {
                            const bool hasName = first == "CONSTRAINT" && part.size() > 2;
                            if (hasName)
                                if (std::optional<Refusal> r = ConstraintNameRefused(part[1], &named))
                                    return r;
                            if (std::find(part.begin(), part.end(), std::string("PRIMARY")) != part.end() ||
                                (hasName && Up(part[2]) == "PRIMARY")) {
                                tb.primaryKey = hasName ? Key(part[1]) : "PRIMARY KEY";
                                tb.keyColumns = ListedNames(part);
                                tb.keyClustered = std::find(part.begin(), part.end(), std::string("NONCLUSTERED")) ==
                                                  part.end();
                                // A nonclustered key may name a file group of its own after its columns.
                                const auto on = std::find_if(part.begin(), part.end(),
                                                             [](const std::string &w) { return Up(w) == "ON"; });
                                if (on != part.end() && on + 1 != part.end())
                                    keyGroup = Key(*(on + 1));
                            } else if (hasName) {
                                tb.constraints.insert(Key(part[1]));
                                if (std::optional<Refusal> r =
                                        RecordConstraint(tb, Key(part[1]), {part.begin() + 2, part.end()}))
                                    return r;
                            }
                            continue;
                        }
                        if (first == "UNIQUE" || first == "FOREIGN" || first == "CHECK") {
                            // Oracle names an unnamed constraint itself.
                            const std::string generated = "SYS_C" + std::to_string(100000 + ++serial_);
                            tb.constraints.insert(generated);
                            if (std::optional<Refusal> r = RecordConstraint(tb, generated, part))
                                return r;
                            continue;
                        }
                        if (HasColumn(tb, part[0]))
                            if (std::optional<Refusal> r = ColumnRefusal(true, part[0], name))
                                return r;
                        std::vector<std::string> type(part.begin() + 1, part.end());
                        tb.columns.emplace_back(Key(part[0]), Join(type, " "));
                        if (std::optional<Refusal> r = DefaultRefused(name, part[0], Join(type, " ")))
                            return r;
                        if (std::optional<Refusal> r =
                                ConstraintNameRefused(DefaultConstraint(Join(type, " ")), &named))
                            return r;
                        if (Join(UpperAll(type), " ").find("PRIMARY KEY") != std::string::npos) {
                            tb.primaryKey = "PRIMARY KEY";
                            tb.keyColumns = {Key(part[0])};
                        }
                    }
                // CREATE TABLE .. AS (SELECT ..) fills the table as it makes it: taken to hold rows, as
                // SELECT INTO's is.
                if (!tb.view && !p.End() && p.u[p.i] == "AS")
                    tb.emptied = false;
                if (tb.view) {
                    if (std::optional<Refusal> r = ViewColumns(p, tb))
                        return r;
                } else {
                    std::optional<Refusal> badGroup;
                    tb.fileGroup = StorageGroup(p, badGroup);
                    if (badGroup)
                        return badGroup;
                    tb.keyFileGroup = tb.keyClustered || !keyGroup ? tb.fileGroup
                                      : *keyGroup == "PRIMARY"     ? ""
                                                                   : *keyGroup;
                    if (Mssql() && !tb.keyFileGroup.empty() && fileGroups_.count(tb.keyFileGroup) == 0 &&
                        schemes_.count(tb.keyFileGroup) == 0)
                        return Refusal{"42000", 1921, "Invalid filegroup '" + tb.keyFileGroup + "' specified."};
                    tb.keySerial = ++serial_;
                }
                if (std::optional<Refusal> r = MissingKeyColumn(tb, OnePerName(tb.keyColumns)))
                    return r;
                // SQL Server makes a key column NOT NULL unless it is written NULL, which it refuses.
                if (Mssql())
                    for (const auto &c : tb.columns)
                        if (std::find(tb.keyColumns.begin(), tb.keyColumns.end(), c.first) != tb.keyColumns.end() &&
                            WrittenNull(c.second))
                            return NullableKey(name);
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
        if (NameInUse(name) || (Mssql() && ObjectInUse(name)))
            return Refuse(Why::Exists, name);
        const Table *src = FindTable(from);
        if (src == nullptr)
            return Refuse(Why::NoTable, from);
        // The new table takes the columns' types, nullability and identity, not their defaults.
        Table tb;
        tb.name = name;
        for (const auto &c : src->columns)
            if ((list.size() == 1 && list[0] == "*") ||
                std::find(list.begin(), list.end(), c.first) != list.end()) {
                tb.columns.emplace_back(c.first, WithoutDefaults(c.second));
                if (src->nulls.count(c.first) > 0)
                    tb.nulls.insert(c.first);
            }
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
                // Oracle keeps a table another table's foreign key points at, unless its constraints go too.
                const bool cascade = std::find(p.u.begin(), p.u.end(), std::string("CASCADE")) != p.u.end();
                if ((kind_ == "ORACLE" || kind_ == "TIBERO") && !cascade)
                    for (const auto &[k, other] : tables_)
                        for (const auto &[fk, to] : other.references)
                            if (to == Key(name) && k != Key(name))
                                return Refusal{
                                    "HY000", 2449,
                                    "ORA-02449: unique/primary keys in table referenced by foreign "
                                    "keys"};
                for (auto &[k, other] : tables_)
                    for (auto it = other.references.begin(); it != other.references.end();)
                        if (it->second == Key(name) && k != Key(name)) {
                            other.constraints.erase(it->first);
                            other.constraintKinds.erase(it->first);
                            other.constraintColumns.erase(it->first);
                            other.referencedKeys.erase(it->first);
                            it = other.references.erase(it);
                        } else {
                            ++it;
                        }
                grants_.erase(Key(name));
                tables_.erase(Key(name));
                for (auto it = indexes_.begin(); it != indexes_.end();)
                    it = it->second.table == Key(name) ? indexes_.erase(it) : std::next(it);
                auto &triggers = named_["TRIGGER"];
                for (auto it = triggers.begin(); it != triggers.end();)
                    it = it->second == Key(name) ? triggers.erase(it) : std::next(it);
            } else if (named_[t].erase(Key(name)) == 0 && !ifExists) {
                return Refuse(Why::Missing, name, t);
            }
            what = "DROP " + t + " " + Key(name);
            return std::nullopt;
        }
        return std::nullopt;
    }

    // A constraint's kind, columns, condition and, for a foreign key, the table and key it points at, from
    // its tokens from its kind word on (UNIQUE (A, B) / CHECK (..) / FOREIGN KEY (A) REFERENCES T (K)). A
    // foreign key over no key of the table it names is refused as Oracle refuses it.
    std::optional<Refusal> RecordConstraint(Table &tb, const std::string &name,
                                            const std::vector<std::string> &w) {
        if (w.empty())
            return std::nullopt;
        const std::string kind = Up(w[0]);
        if (kind == "UNIQUE") {
            tb.constraintKinds[name] = "UQ";
            tb.constraintColumns[name] = ListedNames(w);
        } else if (kind == "CHECK") {
            tb.constraintKinds[name] = "C";
            std::vector<std::string> columns;
            std::string text;
            for (size_t k = 1; k < w.size(); ++k) {
                text += (text.empty() ? "" : " ") + w[k];
                if (HasColumn(tb, w[k]) &&
                    std::find(columns.begin(), columns.end(), Key(w[k])) == columns.end())
                    columns.push_back(Key(w[k]));
            }
            tb.constraintColumns[name] = columns;
            tb.conditions[name] = text;
        } else if (kind == "FOREIGN") {
            tb.constraintKinds[name] = "F";
            tb.constraintColumns[name] = ListedNames(w);
            auto at =
                std::find_if(w.begin(), w.end(), [](const std::string &x) { return Up(x) == "REFERENCES"; });
            if (at == w.end() || at + 1 == w.end())
                return std::nullopt;
            ++at;
            while (at + 2 < w.end() && *(at + 1) == ".")
                at += 2;
            const std::string to = Key(*at);
            const std::vector<std::string> listed = ListedNames({at + 1, w.end()});
            const Table *target = to == Key(tb.name) ? &tb : FindTable(to);
            if (target == nullptr)
                return Refuse(Why::NoTable, to);
            std::string key;
            if (!target->primaryKey.empty() && (listed.empty() || listed == target->keyColumns))
                key = target->primaryKey;
            for (const auto &[c, kd] : target->constraintKinds)
                if (key.empty() && kd == "UQ" && !listed.empty() && target->constraintColumns.count(c) != 0 &&
                    target->constraintColumns.at(c) == listed)
                    key = c;
            // Oracle wants the key a foreign key points at; the other kinds' checks are not modelled.
            if (key.empty() && (kind_ == "ORACLE" || kind_ == "TIBERO"))
                return Refusal{"HY000", 2270,
                               "ORA-02270: no matching unique or primary key for this column-list"};
            tb.references[name] = to;
            if (!key.empty())
                tb.referencedKeys[name] = key;
        }
        return std::nullopt;
    }

    // GRANT privileges ON [owner.]table TO grantees / REVOKE privileges ON table FROM grantees (Oracle).
    std::optional<Refusal> Grant(Parser &p, bool grant, bool &understood) {
        std::vector<std::string> privileges;
        std::string current;
        for (; !p.End() && p.u[p.i] != "ON"; ++p.i) {
            if (p.t[p.i] == ",") {
                privileges.push_back(current);
                current.clear();
            } else {
                current += (current.empty() ? "" : " ") + p.u[p.i];
            }
        }
        privileges.push_back(current);
        if (!p.Take("ON"))
            return std::nullopt;
        const std::string table = p.Name();
        if (table.empty() || !(p.Take(grant ? "TO" : "FROM")))
            return std::nullopt;
        understood = true;
        if (FindTable(table) == nullptr)
            return Refuse(Why::NoTable, table);
        auto &held = grants_[Key(table)];
        for (; !p.End(); ++p.i) {
            if (p.t[p.i] == ",")
                continue;
            for (const std::string &privilege : privileges)
                if (grant)
                    held.insert({Key(p.t[p.i]), privilege});
                else
                    held.erase({Key(p.t[p.i]), privilege});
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
        if (kind_ == "DB2" && !Db2KeepsName(from))
            return Refusal{"42986", -750,
                           "SQL0750N  The source table cannot be renamed because it is referenced in a view, "
                           "materialized query table, trigger, SQL function, SQL method, check constraint, "
                           "or referential constraint.  SQLSTATE=42986"};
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
        for (auto &[trigger, on] : named_["TRIGGER"])
            if (on == Key(from))
                on = Key(to);
        // Foreign keys and grants follow the table.
        for (auto &[k, other] : tables_)
            for (auto &[fk, table] : other.references)
                if (table == Key(from))
                    table = Key(to);
        if (auto node = grants_.extract(Key(from)))
            grants_[Key(to)] = node.mapped();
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
        const std::string table = names[names.size() - 2], column = names.back(), to = p.Name();
        understood = true;
        std::optional<Refusal> refused = RenameColumnOf(table, column, to);
        if (!refused)
            what = "RENAME COLUMN " + Key(table) + "." + Key(column) + " TO " + Key(to);
        return refused;
    }

    // A column renamed: it keeps its place, type and keys. A column the table lacks, or a new name one of
    // its columns has, is refused where the kind's error is known.
    std::optional<Refusal> RenameColumnOf(const std::string &table, const std::string &from,
                                          const std::string &to) {
        if (TooLong(to))
            return Refuse(Why::TooLong, to);
        auto it = tables_.find(Key(table));
        if (it == tables_.end())
            return Refuse(Why::NoTable, table);
        Table &tb = it->second;
        if (!HasColumn(tb, from)) {
            if (std::optional<Refusal> r = ColumnRefusal(false, from, table))
                return r;
        } else if (Key(to) != Key(from) && HasColumn(tb, to)) {
            if (std::optional<Refusal> r = ColumnRefusal(true, to, table))
                return r;
        }
        for (auto &c : tb.columns)
            if (c.first == Key(from))
                c.first = Key(to);
        if (tb.nulls.erase(Key(from)) > 0)
            tb.nulls.insert(Key(to));
        for (std::string &k : tb.keyColumns)
            k = k == Key(from) ? Key(to) : k;
        if (auto b = tb.bound.find(Key(from)); b != tb.bound.end() && Key(to) != Key(from)) {
            tb.bound[Key(to)] = b->second;
            tb.bound.erase(Key(from));
        }
        for (auto &[key, ix] : indexes_)
            if (ix.table == Key(table))
                for (std::string &k : ix.keys)
                    k = k == Key(from) ? Key(to) : k;
        return std::nullopt;
    }

    // What follows AS in a CREATE DEFAULT, "" for none.
    static std::string BoundValue(const std::string &definition) {
        const std::vector<std::string> t = Tokens(definition);
        for (size_t i = 0; i < t.size(); ++i)
            if (Up(t[i]) == "AS")
                return Join(std::vector<std::string>(t.begin() + static_cast<std::ptrdiff_t>(i) + 1, t.end()),
                            " ");
        return "";
    }

    // SQL Server's CREATE DEFAULT name AS expression: a default object that sp_bindefault binds to columns.
    // A name in use is refused (2714).
    std::optional<Refusal> CreateDefault(const std::vector<std::string> &t, bool &understood,
                                         std::string &what, const std::string &comment = "") {
        std::vector<std::string> u = UpperAll(t);
        Parser p{t, u, 2};
        const size_t first = p.i;
        const std::string written = p.Name();
        // The schema as written, else the login's (dbo).
        const std::string schema = p.i - first >= 3 ? Unquote(t[p.i - 3]) : "dbo";
        if (written.empty() || !p.Take("AS") || p.End())
            return std::nullopt;
        understood = true;
        const std::string key = DefaultKey(schema, written);
        if (defaults_.count(key) > 0 || tables_.count(Key(written)) > 0)
            return Refusal{"42S01", 2714,
                           "There is already an object named '" + written + "' in the database."};
        defaults_[key] = {schema, written, comment + Join(t, " ")};
        what = "CREATE DEFAULT " + key;
        return std::nullopt;
    }

    // SQL Server's sp_bindefault 'default', '[owner.]table.column' and sp_unbindefault
    // '[owner.]table.column'. A default that is not there is refused (15016), and so is a column that is not
    // (15148) or that has a default constraint already (15137).
    std::optional<Refusal> BindDefault(Parser &p, bool unbind, bool &understood, std::string &what) {
        std::vector<std::string> args;
        for (; !p.End(); ++p.i)
            if (p.t[p.i] != "," && p.t[p.i] != "N")
                args.push_back(p.t[p.i]);
        if (args.size() != (unbind ? 1u : 2u))
            return std::nullopt;
        for (const std::string &a : args)
            if (a.size() < 2 || a[0] != '\'')
                return std::nullopt;
        std::vector<std::string> parts(1);
        for (const char c : Literal(args.back()))
            if (c == '.')
                parts.emplace_back();
            else
                parts.back() += c;
        for (std::string &part : parts)
            part = Key(Unquote(part));
        understood = true;
        const std::string objname = Literal(args.back());
        auto it = parts.size() >= 2 ? tables_.find(parts[parts.size() - 2]) : tables_.end();
        if (it == tables_.end() || !HasColumn(it->second, parts.back()))
            return Refusal{"42000", 15148,
                           "The data type or table column '" + objname +
                               "' does not exist or you do not have permission."};
        Table &tb = it->second;
        const std::string column = parts.back();
        if (unbind) {
            tb.bound.erase(column);
            what = "UNBIND DEFAULT " + Key(tb.name) + "." + column;
            return std::nullopt;
        }
        // The default's name may carry its schema ("[dbo].[D]"); else it is the login's (dbo).
        const std::string given = Literal(args[0]);
        const size_t dot = given.rfind('.');
        const std::string name = DefaultKey(dot == std::string::npos ? "dbo" : Unquote(given.substr(0, dot)),
                                            Unquote(given.substr(dot == std::string::npos ? 0 : dot + 1)));
        if (defaults_.count(name) == 0)
            return Refusal{"42000", 15016, "The default '" + given + "' does not exist."};
        // A DEFAULT constraint, named or not, and an IDENTITY column take no bound default. Assumed from
        // SQL Server's documentation, numbers and texts included, not checked against a server.
        for (const auto &c : tb.columns) {
            if (c.first != column)
                continue;
            if (!DefaultExpression(c.second).empty() || !DefaultConstraint(c.second).empty())
                return Refusal{"42000", 15137,
                               "Cannot bind a default to column '" + objname +
                                   "' because it has a DEFAULT constraint."};
            if (Up(c.second).find("IDENTITY") != std::string::npos)
                return Refusal{"42000", 15102, "Cannot bind a default to an identity column."};
        }
        tb.bound[column] = name;
        what = "BIND DEFAULT " + name + " TO " + Key(tb.name) + "." + column;
        return std::nullopt;
    }

    // SQL Server takes no reserved word unbracketed where a name stands in an expression ("KEY <>
    // FLOOR(KEY)", "LEN(KEY)"): 156. The words are those a column of a client's table may be named; an
    // operand is a word next to a comparison or an arithmetic operator, or alone between parentheses or
    // commas of a call.
    static std::optional<Refusal> ReservedWordRefused(const std::vector<std::string> &t) {
        static const std::set<std::string> reserved = {"CHECK", "COLUMN", "FILE",   "GROUP", "INDEX", "KEY",
                                                       "ORDER", "PLAN",   "SCHEMA", "TABLE", "VIEW"};
        auto operatorToken = [](const std::string &tok) {
            return tok == "=" || tok == "<" || tok == ">" || tok == "!" || tok == "+" || tok == "-" ||
                   tok == "*" || tok == "/" || tok == "%";
        };
        for (size_t i = 0; i < t.size(); ++i) {
            if (reserved.count(Up(t[i])) == 0)
                continue;
            const std::string before = i > 0 ? t[i - 1] : "", after = i + 1 < t.size() ? t[i + 1] : "";
            const bool operand = operatorToken(before) || operatorToken(after) ||
                                 ((before == "(" || before == ",") && (after == ")" || after == ","));
            if (operand)
                return Refusal{"42000", 156, "Incorrect syntax near the keyword '" + Up(t[i]) + "'."};
        }
        return std::nullopt;
    }

    // What keeps SQL Server from dropping a column: an index or the primary key over it, or its named
    // default.
    std::optional<std::string> DependentOn(const Table &tb, const std::string &column) const {
        const std::string col = Key(column);
        for (const Index *ix : IndexesOf(tb.name))
            if (std::find(ix->keys.begin(), ix->keys.end(), col) != ix->keys.end())
                return ix->name;
        if (std::find(tb.keyColumns.begin(), tb.keyColumns.end(), col) != tb.keyColumns.end())
            return tb.primaryKey;
        for (const auto &c : tb.columns)
            if (c.first == col && !DefaultConstraint(c.second).empty())
                return Key(DefaultConstraint(c.second));
        if (auto b = tb.bound.find(col); b != tb.bound.end())
            return Key(DefaultObjectOf(b->second).name);
        return std::nullopt;
    }

    // What a column's written type holds after the type itself (" NOT NULL DEFAULT ' '"), or "".
    // Oracle's MODIFY of a column: what it names (a type, a default, a NULL rule) changes, what it leaves
    // out stays as the column had it. A default it names takes the place of the column's whole, so that a
    // plain DEFAULT ends a DEFAULT ON NULL (assumed from Oracle's documentation, not checked on a server).
    static std::string OracleModified(const std::string &was, const std::vector<std::string> &modified) {
        struct Parts {
            std::string type, defaults, nulls;
        };
        auto split = [](const std::vector<std::string> &t) {
            Parts out;
            std::string *into = &out.type;
            for (size_t i = 0; i < t.size(); ++i) {
                const std::string up = Up(t[i]);
                if (up == "DEFAULT")
                    into = &out.defaults;
                else if (up == "NOT" || (up == "NULL" && into != &out.defaults))
                    into = &out.nulls;
                else if (up == "NULL" && into == &out.defaults && out.defaults.size() > 7 &&
                         Up(out.defaults) != "DEFAULT ON")
                    into =
                        &out.nulls; // DEFAULT 0 NULL: the rule after a default's value (not DEFAULT ON NULL)
                *into += (into->empty() ? "" : " ") + t[i];
            }
            return out;
        };
        const Parts before = split(Tokens(was)), after = split(modified);
        std::string out = after.type.empty() ? before.type : after.type;
        for (const std::string *part : {after.defaults.empty() ? &before.defaults : &after.defaults,
                                        after.nulls.empty() ? &before.nulls : &after.nulls})
            if (!part->empty())
                out += " " + *part;
        return out;
    }

    static std::string AfterType(const std::string &written) {
        bool quoted = false;
        for (size_t at = 0; at < written.size(); ++at) {
            quoted = written[at] == '\'' ? !quoted : quoted;
            if (quoted || written[at] != ' ')
                continue;
            size_t end = written.find(' ', at + 1);
            const std::string word =
                Up(written.substr(at + 1, end == std::string::npos ? end : end - at - 1));
            for (const char *clause :
                 {"NOT", "NULL", "DEFAULT", "CONSTRAINT", "PRIMARY", "GENERATED", "WITH"})
                if (word == clause)
                    return written.substr(at);
        }
        return "";
    }

    static bool HasColumn(const Table &tb, const std::string &column) {
        return std::any_of(tb.columns.begin(), tb.columns.end(),
                           [&](const auto &c) { return c.first == Key(column); });
    }

    // A column added that the table has (exists), or dropped, changed or renamed that it lacks, as the kinds
    // whose errors are known here refuse it (Oracle's ADD has its own check; OpenEdge's codes are not known).
    std::optional<Refusal> ColumnRefusal(bool exists, const std::string &column,
                                         const std::string &table) const {
        const std::string c = Key(column), t = Key(table);
        if (kind_ == "MSSQL")
            return exists ? Refusal{"42S21", 2705,
                                    "Column names in each table must be unique. Column name '" + c +
                                        "' in table '" + t + "' is specified more than once."}
                          : Refusal{"42S22", 4924,
                                    "ALTER TABLE failed because column '" + c +
                                        "' does not exist in table '" + t + "'."};
        if (kind_ == "DB2")
            return exists ? Refusal{"42711", -612, "SQL0612N \"" + c + "\" is a duplicate name."}
                          : Refusal{"42703", -205,
                                    "SQL0205N Column, attribute, or period \"" + c +
                                        "\" is not defined in \"" + t + "\"."};
        if (kind_ == "INFORMIX")
            return exists ? Refusal{"42S21", -328, "Column (" + Lower(c) + ") already exists in table."}
                          : Refusal{"42S22", -217,
                                    "Column (" + Lower(c) +
                                        ") not found in any table in the query (or SLV is undefined)."};
        return std::nullopt;
    }

    // sp_rename 'old', 'new' [, 'COLUMN' | 'INDEX' | 'OBJECT']: a table ('[owner.]T'), a column ('T.A', with
    // 'COLUMN' or without a kind when T has a column A), an index ('T.I', 'INDEX') or a constraint
    // ('OBJECT': a primary key, a column's default or another named constraint). The new name is taken as
    // written, dots and all, as SQL Server takes it. What is not there is refused with 15248, a new name in
    // use with 15335.
    std::optional<Refusal> SpRename(Parser &p, bool &understood, std::string &what) {
        std::vector<std::string> args;
        for (; !p.End(); ++p.i)
            if (p.t[p.i] != "," && p.t[p.i] != "N")
                args.push_back(p.t[p.i]);
        if (args.size() < 2 || args.size() > 3)
            return std::nullopt;
        for (const std::string &a : args)
            if (a.size() < 2 || a[0] != '\'')
                return std::nullopt;
        auto parts = [&](const std::string &s) {
            std::vector<std::string> out(1);
            for (const char c : Literal(s))
                if (c == '.')
                    out.emplace_back();
                else
                    out.back() += c;
            for (std::string &part : out)
                part = Unquote(part);
            return out;
        };
        const std::vector<std::string> from = parts(args[0]);
        const std::string to = Literal(args[1]);
        const std::string kind = args.size() == 3 ? Up(Literal(args[2])) : "";
        const std::string owner = from.size() >= 2 ? from[from.size() - 2] : "";
        auto missing = [&]() {
            return Refusal{"42000", 15248,
                           "Either the parameter @objname is ambiguous or the claimed @objtype (" + kind +
                               ") is wrong."};
        };
        auto inUse = [&](const char *type) {
            return Refusal{"42000", 15335,
                           "Error: The new name '" + to + "' is already in use as a " + type +
                               " name and would cause a duplicate that is not permitted."};
        };
        understood = true;
        // A default object (CREATE DEFAULT): renamed with the columns it is bound to; its definition keeps
        // the name it was made with, as SQL Server's does.
        const std::string defaultSchema = owner.empty() ? "dbo" : owner;
        if (Mssql() && (kind.empty() || kind == "OBJECT") &&
            defaults_.count(DefaultKey(defaultSchema, from.back())) > 0) {
            const std::string old = DefaultKey(defaultSchema, from.back());
            const std::string renamed = DefaultKey(defaultSchema, to);
            if (renamed != old && (defaults_.count(renamed) > 0 || ObjectInUse(to)))
                return inUse("OBJECT");
            DefaultObject made = defaults_[old];
            made.name = to;
            defaults_.erase(old);
            defaults_[renamed] = made;
            for (auto &[key, table] : tables_)
                for (auto &[column, name] : table.bound)
                    if (name == old)
                        name = renamed;
            what = "RENAME DEFAULT " + old + " TO " + renamed;
            return std::nullopt;
        }
        Table *tb = tables_.count(Key(owner)) > 0 ? &tables_[Key(owner)] : nullptr;
        if (kind == "COLUMN" || (kind.empty() && tb != nullptr && HasColumn(*tb, from.back()))) {
            if (from.size() < 2 || tb == nullptr || tb->view || !HasColumn(*tb, from.back()))
                return missing();
            if (Key(to) != Key(from.back()) && HasColumn(*tb, to))
                return inUse("COLUMN");
            std::optional<Refusal> refused = RenameColumnOf(owner, from.back(), to);
            if (!refused)
                what = "RENAME COLUMN " + Key(owner) + "." + Key(from.back()) + " TO " + Key(to);
            return refused;
        }
        if (kind == "INDEX") {
            auto it = indexes_.find(IndexKey(owner, from.back()));
            if (from.size() < 2 || it == indexes_.end())
                return missing();
            const std::string old = Key(from.back());
            if (Key(to) != old && indexes_.count(IndexKey(owner, to)) > 0)
                return inUse("INDEX");
            if (TooLong(to))
                return Refuse(Why::TooLong, to);
            Index ix = it->second;
            ix.name = Key(to);
            indexes_.erase(it);
            indexes_[IndexKey(owner, to)] = ix;
            // The index of a unique constraint carries the constraint's name: both are renamed.
            if (tb != nullptr && tb->constraints.erase(old) > 0)
                tb->constraints.insert(Key(to));
            what = "RENAME INDEX " + Key(owner) + "." + Key(from.back()) + " TO " + Key(to);
            return std::nullopt;
        }
        if (kind == "OBJECT") {
            const std::string old = Key(from.back());
            if (!ObjectInUse(old))
                return missing();
            if (Key(to) != old && ObjectInUse(to))
                return inUse("OBJECT");
            for (auto &[key, table] : tables_) {
                bool renamed = false;
                if (table.primaryKey == old) {
                    table.primaryKey = Key(to);
                    renamed = true;
                }
                if (table.constraints.erase(old) > 0) {
                    table.constraints.insert(Key(to));
                    auto ix = indexes_.find(IndexKey(key, old));
                    if (ix != indexes_.end()) {
                        Index moved = ix->second;
                        moved.name = Key(to);
                        indexes_.erase(ix);
                        indexes_[IndexKey(key, to)] = moved;
                    }
                    renamed = true;
                }
                // A column's named default.
                for (auto &c : table.columns) {
                    if (renamed || DefaultConstraint(c.second).empty() || Key(DefaultConstraint(c.second)) != old)
                        continue;
                    std::vector<std::string> t = Tokens(c.second);
                    for (size_t i = 0; i + 2 < t.size(); ++i)
                        if (Up(t[i]) == "CONSTRAINT" && Up(t[i + 2]) == "DEFAULT")
                            t[i + 1] = "[" + to + "]";
                    c.second = Join(t, " ");
                    renamed = true;
                }
                if (renamed) {
                    what = "RENAME CONSTRAINT " + key + "." + old + " TO " + Key(to);
                    return std::nullopt;
                }
            }
            if (FindTable(old) != nullptr)
                return RenameTable(from.back(), to, what);
            return missing();
        }
        if (!kind.empty()) {
            understood = false;
            return std::nullopt;
        }
        if (FindTable(from.back()) == nullptr)
            return missing();
        if (Key(to) != Key(from.back()) && (NameInUse(to) || (Mssql() && ObjectInUse(to))))
            return inUse("OBJECT");
        return RenameTable(from.back(), to, what);
    }

    // ALTER INDEX i RENAME TO j, of an index the catalogue holds (a key's own index is not followed).
    std::optional<Refusal> AlterIndex(Parser &p, bool &understood, std::string &what) {
        const std::string name = p.Name();
        if (name.empty() || !p.Take("RENAME") || !p.Take("TO"))
            return std::nullopt;
        const std::string to = p.Name();
        auto it = indexes_.find(IndexKey("", name));
        // Oracle: the index of a primary key, which carries its constraint's name here; the constraint is
        // renamed on its own (RENAME CONSTRAINT), and the index is listed under the constraint's name.
        if (!to.empty() && it == indexes_.end() && (kind_ == "ORACLE" || kind_ == "TIBERO"))
            for (const auto &[key, tb] : tables_)
                if (Key(tb.primaryKey) == Key(name)) {
                    understood = true;
                    if (indexes_.count(IndexKey("", to)) > 0)
                        return Refuse(Why::IndexExists, to, key);
                    what = "ALTER INDEX " + Key(name) + " RENAME TO " + Key(to) + " (the key's index)";
                    return std::nullopt;
                }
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

    // ADD [CONSTRAINT n] DEFAULT v FOR c (after DEFAULT): the column gets its named default, as the columns
    // a CREATE TABLE writes with theirs. SQL Server refuses a column the table lacks (1752) and a column
    // with a default already (1781); a default without a name gets one of the system's.
    std::optional<Refusal> AddDefault(Table &tb, std::string constraint, Parser &p, std::string &what) {
        std::vector<std::string> value;
        for (int depth = 0; !p.End(); ++p.i) {
            depth += p.t[p.i] == "(" ? 1 : p.t[p.i] == ")" ? -1 : 0;
            if (depth == 0 && p.u[p.i] == "FOR")
                break;
            value.push_back(p.t[p.i]);
        }
        const std::string column = p.Take("FOR") ? p.Name() : "";
        if (value.empty() || column.empty())
            return Refusal{"42000", 102, "Incorrect syntax near 'DEFAULT'."};
        auto found = std::find_if(tb.columns.begin(), tb.columns.end(),
                                  [&](const auto &c) { return c.first == Key(column); });
        if (found == tb.columns.end())
            return Refusal{"42000", 1752,
                           "Column '" + Key(column) + "' in table '" + Key(tb.name) +
                               "' is invalid for creating a default constraint."};
        // A default object bound to the column (sp_bindefault) counts as its default as well (assumed from
        // SQL Server's documentation, not checked against a server).
        if (Up(found->second).find("DEFAULT") != std::string::npos || tb.bound.count(Key(column)) > 0)
            return Refusal{"42000", 1781, "Column already has a DEFAULT bound to it."};
        if (Up(found->second).find("IDENTITY") != std::string::npos)
            return Refusal{"42000", 1754,
                           "Defaults cannot be created on columns with an IDENTITY attribute. Table '" +
                               Key(tb.name) + "', column '" + Key(column) + "'."};
        // SQL Server names an unnamed default after the table and column with a number of its own at the end,
        // which no driver can know beforehand.
        if (constraint.empty()) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%08X", 0x3C5A0000u + static_cast<unsigned>(++serial_));
            constraint = "DF__" + Key(tb.name) + "__" + Key(column) + "__" + suffix;
        }
        found->second += " CONSTRAINT [" + Unquote(constraint) + "] DEFAULT " + Join(value, " ");
        what = "ALTER TABLE " + Key(tb.name) + " ADD DEFAULT " + Key(constraint) + " FOR " + Key(column);
        return std::nullopt;
    }

    // SQL Server's ALTER INDEX {ALL | i} ON t REBUILD (after ALTER INDEX): changes nothing the catalogue
    // holds; a table or index that is not there is refused.
    std::optional<Refusal> RebuildIndex(Parser &p, bool &understood) {
        const std::string name = p.Name();
        if (name.empty() || !p.Take("ON"))
            return std::nullopt;
        const std::string table = p.Name();
        if (table.empty() || !p.Take("REBUILD"))
            return std::nullopt;
        understood = true;
        const Table *tb = FindTable(table);
        if (tb == nullptr)
            return Refuse(Why::NoTable, table);
        if (Up(name) != "ALL" && FindIndex(table, name) == nullptr && tb->primaryKey != Key(name) &&
            tb->constraints.count(Key(name)) == 0)
            return Refusal{"42S12", 1088, "Cannot find index '" + name + "'."};
        return std::nullopt;
    }

    // SQL Server's SET IDENTITY_INSERT t ON | OFF (after SET): refused for a table without an identity
    // column (8106) or one that is not there. Other SET statements are not the catalogue's.
    std::optional<Refusal> IdentityInsert(Parser &p, bool &understood) {
        if (!p.Take("IDENTITY_INSERT"))
            return std::nullopt;
        const std::string table = p.Name();
        if (table.empty() || !(p.Take("ON") || p.Take("OFF")) || !p.End())
            return std::nullopt;
        understood = true;
        const Table *tb = FindTable(table);
        if (tb == nullptr || tb->view)
            return Refuse(Why::NoTable, table);
        for (const auto &c : tb->columns)
            if (Up(c.second).find("IDENTITY") != std::string::npos)
                return std::nullopt;
        return Refusal{"42000", 8106,
                       "Table '" + Key(table) + "' does not have the identity property. Cannot perform SET operation."};
    }

    // TRUNCATE TABLE t on SQL Server (after TRUNCATE TABLE): the table holds no rows then; a table that is
    // not there is refused (4701).
    std::optional<Refusal> Truncate(Parser &p, bool &understood) {
        const std::string table = p.Name();
        if (!Mssql() || table.empty() || !p.End())
            return std::nullopt;
        understood = true;
        auto it = tables_.find(Key(table));
        if (it == tables_.end() || it->second.view)
            return Refusal{"42S02", 4701,
                           "Cannot find the object \"" + Key(table) +
                               "\" because it does not exist or you do not have permissions."};
        it->second.emptied = true;
        it->second.nulls.clear();
        return std::nullopt;
    }
    // Oracle's COMMENT ON TABLE t IS '..' and COMMENT ON COLUMN t.c IS '..' (an empty text takes it away),
    // refused with ORA-00942 for a table that is not there and ORA-00904 for a column it lacks.
    std::optional<Refusal> Comment(Parser &p, bool &understood) {
        const bool column = p.Take("COLUMN");
        if (!column && !p.Take("TABLE"))
            return std::nullopt;
        std::vector<std::string> parts;
        while (!p.End()) {
            parts.push_back(Key(p.t[p.i++]));
            if (p.End() || p.t[p.i] != ".")
                break;
            ++p.i;
        }
        if (parts.size() < (column ? 2u : 1u) || !p.Take("IS") || p.End() || p.t[p.i].empty() ||
            p.t[p.i][0] != '\'')
            return std::nullopt;
        const std::string text = Literal(p.t[p.i++]);
        if (!p.End())
            return std::nullopt;
        understood = true;
        const std::string table = column ? parts[parts.size() - 2] : parts.back();
        auto it = tables_.find(table);
        if (it == tables_.end())
            return Refuse(Why::Missing, table);
        if (!column) {
            it->second.comment = text;
            return std::nullopt;
        }
        const std::string name = parts.back();
        // A table made AS SELECT has columns the catalogue does not list.
        const auto &columns = it->second.columns;
        if (!columns.empty() &&
            std::none_of(columns.begin(), columns.end(), [&](const auto &c) { return c.first == name; }))
            return Refusal{"42S22", 904, "ORA-00904: \"" + name + "\": invalid identifier"};
        it->second.columnComments[name] = text;
        return std::nullopt;
    }
    // GRANT privileges [(columns)] ON [TABLE] [owner.]t TO grantee, ... [WITH GRANT OPTION]: a list of
    // columns makes it a grant on those columns. Refused for a table that is not there.
    std::optional<Refusal> Grant(Parser &p, bool &understood) {
        bool columns = false;
        for (; !p.End() && p.u[p.i] != "ON"; ++p.i)
            columns = columns || p.t[p.i] == "(";
        if (!p.Take("ON"))
            return std::nullopt;
        p.Take("TABLE");
        const std::string table = Key(p.Name());
        if (table.empty() || !p.Take("TO"))
            return std::nullopt;
        understood = true;
        auto it = tables_.find(table);
        if (it == tables_.end() || it->second.view)
            return Refuse(Why::Missing, table);
        while (!p.End() && p.u[p.i] != "WITH") {
            const std::string grantee = Key(p.Name());
            if (!grantee.empty())
                (columns ? it->second.columnGrantees : it->second.grantees).insert(grantee);
            p.Take(",");
        }
        return std::nullopt;
    }
    // DB2 renames no table a trigger fires on, nor one with a CHECK or in a referential constraint
    // (SQL0750N).
    bool Db2KeepsName(const std::string &table) const {
        const Table *tb = FindTable(table);
        if (tb == nullptr)
            return true;
        for (const auto &[name, kind] : ConstraintsOf(table))
            if (kind == "C" || kind == "F")
                return false;
        return TriggersOf(table).empty() && ForeignKeysTo(table).empty();
    }
    // DELETE [FROM] t without a WHERE (after DELETE) leaves the table without rows, whatever a rule answers;
    // one with a WHERE changes nothing the catalogue knows.
    void Deleted(Parser &p) {
        p.Take("FROM");
        auto it = tables_.find(Key(p.Name()));
        if (it != tables_.end() && !it->second.view && p.End()) {
            it->second.emptied = true;
            it->second.nulls.clear();
        }
    }
    // SQL Server adds a column NOT NULL to a table that holds rows only with a DEFAULT, or as an identity,
    // a rowversion (timestamp) or a computed column (4901). The SQLSTATE is assumed, not checked against a
    // server.
    static std::optional<Refusal> MssqlMandatoryAddRefused(const std::string &table,
                                                           const std::string &column,
                                                           const std::string &written) {
        const std::string type = TypeAndSize(written).first;
        if (TakesNull(written) || !DefaultExpression(written).empty() || Generated(written) ||
            type == "TIMESTAMP" || type == "ROWVERSION" || type == "AS")
            return std::nullopt;
        return Refusal{
            "42000", 4901,
            "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT "
            "definition specified, or the column being added is an identity or timestamp column, or "
            "alternatively if none of the previous conditions are satisfied the table must be empty "
            "to allow addition of this column. Column '" +
                Key(column) + "' cannot be added to non-empty table '" + Key(table) +
                "' because it does not satisfy these conditions."};
    }
    // Whether a column takes no NULL: written NOT NULL (or IDENTITY), or a key column.
    static bool RefusesNull(const Table &tb, const std::string &column) {
        for (const auto &c : tb.columns)
            if (c.first == Key(column))
                return !TakesNull(c.second) ||
                       std::find(tb.keyColumns.begin(), tb.keyColumns.end(), c.first) != tb.keyColumns.end();
        return false;
    }
    // Whether an expression of a copy or an update may give NULL: NULL itself, or one that reads a column
    // holding NULLs of `from` (or of the table a query inside it reads), but through NVL, COALESCE, ISNULL
    // or IFNULL (which give a value in its place).
    bool MayBeNull(const std::vector<std::string> &expression, const Table *from) const {
        if (expression.empty())
            return false;
        const std::string first = Up(expression[0]);
        if (expression.size() == 1 && first == "NULL")
            return true;
        if ((first == "NVL" || first == "COALESCE" || first == "ISNULL" || first == "IFNULL") &&
            expression.size() > 1 && expression[1] == "(")
            return false;
        std::vector<const Table *> read = {from};
        for (size_t i = 0; i + 1 < expression.size(); ++i)
            if (Up(expression[i]) == "FROM") {
                std::vector<std::string> rest(expression.begin() + static_cast<long>(i) + 1,
                                              expression.end());
                std::vector<std::string> up = UpperAll(rest);
                Parser q{rest, up, 0};
                read.push_back(FindTable(q.Name()));
            }
        for (const std::string &token : expression)
            for (const Table *tb : read)
                if (tb != nullptr && tb->nulls.count(Key(token)) > 0)
                    return true;
        return false;
    }
    // The kind's refusal of a NULL written into a NOT NULL column (`restated`: by an ALTER that makes a
    // column holding NULLs NOT NULL).
    Refusal NullRefused(const std::string &table, const std::string &column, bool restated) const {
        const std::string t = Key(table), c = Key(column);
        if (kind_ == "MSSQL")
            return {"23000", 515,
                    "Cannot insert the value NULL into column '" + c + "', table '" + t +
                        "'; column does not allow nulls. " + (restated ? "UPDATE" : "INSERT") + " fails."};
        if (kind_ == "ORACLE" || kind_ == "TIBERO")
            return restated ? Refusal{"HY000", 2296,
                                      "ORA-02296: cannot enable (" + t + "." + c + ") - null values found"}
                            : Refusal{"HY000", 1400,
                                      "ORA-01400: cannot insert NULL into (\"" + t + "\".\"" + c + "\")"};
        if (kind_ == "DB2")
            return {"23502", -407,
                    "SQL0407N Assignment of a NULL value to a NOT NULL column \"" + c + "\" is not allowed."};
        if (kind_ == "INFORMIX")
            return restated
                       ? Refusal{"23000", -386, "Column (" + Lower(c) + ") contains null values."}
                       : Refusal{"23000", -391,
                                 "Cannot insert a null into column (" + Lower(t) + "." + Lower(c) + ")."};
        return {"HY000", -20116, "Null value supplied for a mandatory (NOT NULL) column " + c + "."};
    }
    // The items of a list at the top level up to `stop` (a word at depth 0, upper-cased) or the end; p.i
    // ends at `stop`.
    static std::vector<std::vector<std::string>> ItemsUpTo(Parser &p, const char *stop) {
        std::vector<std::vector<std::string>> items(1);
        for (int depth = 0; !p.End(); ++p.i) {
            const std::string &tok = p.t[p.i];
            if (depth == 0 && p.u[p.i] == stop)
                break;
            depth += tok == "(" ? 1 : tok == ")" ? -1 : 0;
            if (depth == 0 && tok == ",")
                items.emplace_back();
            else
                items.back().push_back(tok);
        }
        return items;
    }
    // INSERT INTO t [(columns)] {VALUES .. | SELECT .. | DEFAULT VALUES} (after INTO): the table holds rows
    // unless it is refused. On SQL Server every column the statement leaves out takes its default, which
    // refuses the statement where the column cannot take it (MssqlDefaultTakenRefused); the rows are assumed
    // to be there (a SELECT is taken to give some). From SELECT items FROM s, each column takes the NULLs its
    // item may give; a NOT NULL column given one is refused, and nothing changes then.
    std::optional<Refusal> Inserted(Parser &p) {
        const std::string name = p.Name();
        auto it = tables_.find(Key(name));
        if (it == tables_.end())
            return std::nullopt;
        std::optional<Refusal> refused = InsertedInto(it->second, name, p);
        if (!refused)
            it->second.emptied = false;
        return refused;
    }
    std::optional<Refusal> InsertedInto(Table &tb, const std::string &name, Parser &p) {
        std::vector<std::string> targets;
        bool listed = false;
        if (!p.End() && p.t[p.i] == "(" && !(p.i + 1 < p.u.size() && p.u[p.i + 1] == "SELECT")) {
            for (const auto &part : p.List())
                targets.push_back(part.empty() ? "" : Key(part[0]));
            listed = true;
        } else {
            for (const auto &c : tb.columns)
                targets.push_back(c.first);
        }
        if (Mssql() && !tb.view) {
            const bool defaults = p.Take("DEFAULT") && p.Take("VALUES");
            if (listed || defaults) {
                const std::set<std::string> named(targets.begin(), targets.end());
                for (const auto &c : tb.columns) {
                    if ((!defaults && named.count(c.first) > 0) ||
                        Up(c.second).find("IDENTITY") != std::string::npos)
                        continue;
                    // A column without a default constraint takes the one bound to it.
                    std::string written = c.second;
                    if (const std::string value = BoundValue(BoundDefault(tb, c.first));
                        !value.empty() && DefaultExpression(written).empty())
                        written += " DEFAULT " + value;
                    if (std::optional<Refusal> r = MssqlDefaultTakenRefused(name, c.first, written))
                        return r;
                }
            }
            if (defaults)
                return std::nullopt;
        }
        if (!p.Take("SELECT"))
            return std::nullopt;
        const std::vector<std::vector<std::string>> items = ItemsUpTo(p, "FROM");
        if (!p.Take("FROM"))
            return std::nullopt;
        const Table *from = FindTable(p.Name());
        std::set<std::string> nulls;
        for (size_t i = 0; i < items.size() && i < targets.size(); ++i)
            if (MayBeNull(items[i], from)) {
                if (RefusesNull(tb, targets[i]))
                    return NullRefused(tb.name, targets[i], false);
                nulls.insert(targets[i]);
            }
        // DB2, Informix and OpenEdge give a column the copy leaves out its default, or NULL where it has
        // none (refused where it takes no NULL). SQL Server's are judged above; Oracle's may be filled by a
        // trigger.
        if (listed && (kind_ == "DB2" || kind_ == "INFORMIX" || kind_ == "OPENEDGE"))
            for (const auto &c : tb.columns) {
                if (std::find(targets.begin(), targets.end(), c.first) != targets.end() ||
                    !DefaultExpression(c.second).empty() || Generated(c.second))
                    continue;
                if (RefusesNull(tb, c.first))
                    return NullRefused(tb.name, c.first, false);
                nulls.insert(c.first);
            }
        tb.nulls.insert(nulls.begin(), nulls.end());
        return std::nullopt;
    }
    // Whether the DBMS gives a column as written its own value in each new row: an identity (GENERATED ..
    // AS IDENTITY, IDENTITY) or a serial.
    static bool Generated(const std::string &written) {
        const std::string up = Up(written);
        return up.find("IDENTITY") != std::string::npos || up.find("SERIAL") != std::string::npos;
    }
    // Whether a WHERE (its tokens upper-cased, WHERE itself left out) of an UPDATE of `table` that sets the
    // columns `assigned` reaches every row where `column` (one of them) is NULL: "column IS NULL" (the column
    // maybe qualified by the table), that ANDed with the IS NULL of other columns of `assigned` and bounds of
    // the record number only (R_E_C_N_O_ <, <=, >, >=, BETWEEN), or an OR one of whose terms does,
    // parentheses around any. The bounds stand for the gateway's fill of a column in blocks (the rows at or
    // below 0, then the blocks above 0): the catalogue knows no record numbers, so it takes the blocks to run
    // up to the highest number the gateway read, as the gateway does. The IS NULL of the other columns the
    // UPDATE sets stand for the gateway's fill of several columns it added at once, NULL in the same rows:
    // the catalogue knows no rows either, so it takes the NULLs of those columns to be in the same rows, as
    // they are in columns added together. Anything else (an AND with a condition on a column the UPDATE does
    // not set, one record, a column of another table) may leave such rows out.
    static bool HoldsWhereNull(std::vector<std::string> where, const std::string &table,
                               const std::string &column, const std::set<std::string> &assigned) {
        auto bare = [](std::vector<std::string> &term) { // drops parentheses around the whole term
            auto closes = [&]() { // whether the "(" first closes at the end
                int depth = 0;
                for (size_t k = 0; k < term.size(); ++k) {
                    depth += term[k] == "(" ? 1 : term[k] == ")" ? -1 : 0;
                    if (depth == 0)
                        return k + 1 == term.size();
                }
                return false;
            };
            while (term.size() > 2 && term.front() == "(" && closes())
                term = std::vector<std::string>(term.begin() + 1, term.end() - 1);
        };
        // The terms at the top level split at `word` (OR, AND; the AND of a BETWEEN is not one).
        auto split = [](const std::vector<std::string> &term, const char *word) {
            std::vector<std::vector<std::string>> terms(1);
            bool between = false;
            int depth = 0;
            for (const std::string &tok : term) {
                depth += tok == "(" ? 1 : tok == ")" ? -1 : 0;
                if (depth == 0 && tok == "BETWEEN")
                    between = true;
                if (depth == 0 && tok == word && !(between && tok == "AND")) {
                    terms.emplace_back();
                    continue;
                }
                if (depth == 0 && tok == "AND")
                    between = false;
                terms.back().push_back(tok);
            }
            return terms;
        };
        // The name a term starts with, the table's qualifier dropped (another's leaves it unnamed), and
        // where the rest starts.
        auto named = [&](const std::vector<std::string> &term, size_t &rest) {
            rest = term.size() > 2 && term[1] == "." ? 3 : 1;
            if (term.size() < rest || (rest == 3 && Key(term[0]) != table))
                return std::string();
            return Key(term[rest - 1]);
        };
        auto number = [](const std::vector<std::string> &term, size_t &k) {
            if (k < term.size() && (term[k] == "-" || term[k] == "+"))
                ++k;
            return k < term.size() && std::isdigit(static_cast<unsigned char>(term[k][0])) != 0 && ++k;
        };
        // The column a term "column IS NULL" names, or "".
        auto nullOf = [&](std::vector<std::string> term) {
            bare(term);
            size_t k = 0;
            const std::string name = named(term, k);
            return term.size() == k + 2 && term[k] == "IS" && term[k + 1] == "NULL" ? name : std::string();
        };
        auto isNull = [&](const std::vector<std::string> &term) { return nullOf(term) == column; };
        auto setNull = [&](const std::vector<std::string> &term) {
            const std::string name = nullOf(term);
            return !name.empty() && assigned.count(name) > 0;
        };
        auto bound = [&](std::vector<std::string> term) {
            bare(term);
            size_t k = 0;
            if (named(term, k) != "R_E_C_N_O_" || k >= term.size())
                return false;
            if (term[k] == "BETWEEN") {
                ++k;
                if (!number(term, k) || k >= term.size() || term[k] != "AND")
                    return false;
                ++k;
            } else {
                if (term[k] != "<" && term[k] != ">")
                    return false;
                k += k + 1 < term.size() && term[k + 1] == "=" ? 2 : 1;
            }
            return number(term, k) && k == term.size();
        };
        bare(where);
        const std::vector<std::vector<std::string>> any = split(where, "OR");
        if (any.size() > 1)
            return std::any_of(any.begin(), any.end(), [&](const std::vector<std::string> &t) {
                return HoldsWhereNull(t, table, column, assigned);
            });
        const std::vector<std::vector<std::string>> all = split(where, "AND");
        const auto nulls = std::count_if(all.begin(), all.end(), isNull);
        return nulls > 0 && std::all_of(all.begin(), all.end(), [&](const std::vector<std::string> &t) {
                   return setNull(t) || bound(t);
               });
    }
    // UPDATE t SET column = expression, ... [WHERE ..]: a column takes the NULLs its expression may give (a
    // NOT NULL one refuses them), and loses its own where the expression gives none and the statement
    // reaches every row holding one: it has no WHERE, or its WHERE holds wherever the column is NULL
    // (HoldsWhereNull, which takes the columns the statement sets to hold their NULLs in the same rows). Any
    // other WHERE may leave rows holding NULL, so the mark stays: the catalogue knows no rows, only that some
    // hold NULL, so an update of some rows (one record, those a condition on another column picks) cannot
    // tell whether they were all. An UPDATE with a FROM (SQL Server's, a join) reaches only the rows the join
    // finds, so it keeps the mark too.
    std::optional<Refusal> Updated(Parser &p, const std::vector<std::string> &u) {
        auto it = tables_.find(Key(p.Name()));
        if (it == tables_.end() || !p.Take("SET") || p.End() || p.t[p.i] == "(")
            return std::nullopt;
        Table &tb = it->second;
        const std::vector<std::vector<std::string>> items = ItemsUpTo(p, "WHERE");
        bool joined = false;
        for (const auto &item : items)
            for (int depth = 0; const std::string &tok : item) {
                depth += tok == "(" ? 1 : tok == ")" ? -1 : 0;
                joined = joined || (depth == 0 && Up(tok) == "FROM");
            }
        const bool all = !p.Take("WHERE");
        const std::vector<std::string> where(u.begin() + static_cast<long>(p.i), u.end());
        std::set<std::string> add, cleared, assigned;
        // Only a set column whose NULLs are still marked shares the rows of the others' NULLs: one that holds
        // none makes its own IS NULL term reach no row, and so the whole WHERE.
        for (const auto &item : items)
            if (item.size() >= 3 && item[1] == "=" && tb.nulls.count(Key(item[0])) > 0)
                assigned.insert(Key(item[0]));
        for (const auto &item : items) {
            if (item.size() < 3 || item[1] != "=")
                continue;
            const std::string column = Key(item[0]);
            if (MayBeNull(std::vector<std::string>(item.begin() + 2, item.end()), &tb)) {
                if (RefusesNull(tb, column))
                    return NullRefused(tb.name, column, false);
                add.insert(column);
            } else if (!joined && (all || HoldsWhereNull(where, it->first, column, assigned))) {
                cleared.insert(column);
            }
        }
        for (const std::string &c : cleared)
            tb.nulls.erase(c);
        tb.nulls.insert(add.begin(), add.end());
        return std::nullopt;
    }

    // DB2 writes the clauses of one ALTER TABLE one after another: a top-level ADD or ALTER starts the next,
    // and so does DROP unless it drops an attribute of the column an ALTER clause changes (DROP NOT NULL,
    // DROP DEFAULT).
    static bool StartsDb2Clause(const Parser &p, bool inAlterClause) {
        const std::string &word = p.u[p.i];
        if (word == "ADD" || word == "ALTER")
            return true;
        if (word != "DROP")
            return false;
        const std::string next = p.i + 1 < p.u.size() ? p.u[p.i + 1] : std::string();
        return !(inAlterClause && (next == "NOT" || next == "DEFAULT" || next == "IDENTITY" ||
                                   next == "EXPRESSION" || next == "ROW"));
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
                std::optional<Refusal> refused = RenameColumnOf(name, from, to);
                if (!refused)
                    what = "ALTER TABLE " + Key(name) + " RENAME COLUMN " + Key(from) + " TO " + Key(to);
                return refused;
            }
            // Oracle's RENAME CONSTRAINT a TO b: the primary key or a named constraint of the table; a
            // constraint it lacks is refused (ORA-23292), a name another of its constraints has too (ORA-02264).
            if ((kind_ == "ORACLE" || kind_ == "TIBERO") && p.Take("CONSTRAINT")) {
                const std::string from = p.Name();
                if (from.empty() || !p.Take("TO"))
                    return std::nullopt;
                const std::string to = p.Name();
                understood = true;
                if (it == tables_.end())
                    return Refuse(Why::NoTable, name);
                Table &tb = it->second;
                const bool key = Key(tb.primaryKey) == Key(from);
                if (!key && tb.constraints.count(Key(from)) == 0)
                    return Refusal{"HY000", 23292, "ORA-23292: The constraint does not exist"};
                if (Key(tb.primaryKey) == Key(to) || tb.constraints.count(Key(to)) > 0)
                    return Refusal{"HY000", 2264, "ORA-02264: name already used by an existing constraint"};
                if (key) {
                    tb.primaryKey = Key(to);
                } else {
                    tb.constraints.erase(Key(from));
                    tb.constraints.insert(Key(to));
                    for (auto *m : {&tb.constraintKinds, &tb.references, &tb.referencedKeys})
                        if (auto node = m->extract(Key(from)))
                            (*m)[Key(to)] = node.mapped();
                    if (auto node = tb.constraintColumns.extract(Key(from)))
                        tb.constraintColumns[Key(to)] = node.mapped();
                }
                // A foreign key points at its key by the key's identity: it follows the new name.
                for (auto &[k, other] : tables_)
                    for (auto &[fk, key] : other.referencedKeys)
                        if (key == Key(from) && other.references[fk] == Key(name))
                            key = Key(to);
                what = "ALTER TABLE " + Key(name) + " RENAME CONSTRAINT " + Key(from) + " TO " + Key(to);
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
            // SQL Server's DROP CONSTRAINT IF EXISTS n: a constraint the table lacks is no error.
            const bool ifExists = drop && Mssql() && p.i + 2 < p.u.size() && p.u[p.i] == "IF" &&
                                  p.u[p.i + 1] == "EXISTS" && p.Take("IF") && p.Take("EXISTS");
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
                bool found = false;
                if (Key(constraint) == tb.primaryKey) {
                    tb.primaryKey.clear();
                    tb.keyColumns.clear();
                    found = true;
                }
                // A column's named default (SQL Server's CONSTRAINT n DEFAULT v) goes with its constraint.
                for (auto &c : tb.columns)
                    if (!DefaultConstraint(c.second).empty() && Key(DefaultConstraint(c.second)) == Key(constraint)) {
                        c.second = c.second.substr(0, Up(c.second).find("CONSTRAINT"));
                        found = true;
                    }
                if (tb.constraints.erase(Key(constraint)) > 0) {
                    indexes_.erase(IndexKey(name, constraint));
                    tb.constraintKinds.erase(Key(constraint));
                    tb.references.erase(Key(constraint));
                    found = true;
                }
                // SQL Server drops only a constraint the table has.
                if (!found && Mssql() && !ifExists)
                    return Refusal{"42000", 3728, "'" + Unquote(constraint) + "' is not a constraint."};
                what = "ALTER TABLE " + Key(name) + " DROP CONSTRAINT " + Key(constraint);
                return std::nullopt;
            }
            if (std::optional<Refusal> r = ConstraintNameRefused(constraint))
                return r;
        }
        if (p.Take("PRIMARY")) {
            if (drop) {
                tb.primaryKey.clear();
                tb.keyColumns.clear();
            } else {
                if (!tb.primaryKey.empty())
                    return Refuse(Why::SecondKey, Key(name));
                p.Take("KEY");
                const bool nonclustered = p.Take("NONCLUSTERED");
                (void)(nonclustered || p.Take("CLUSTERED"));
                const std::vector<std::vector<std::string>> parts = p.List();
                std::optional<Refusal> badGroup;
                const std::string group = StorageGroup(p, badGroup, tb.fileGroup);
                if (badGroup)
                    return badGroup;
                std::vector<std::string> listed;
                for (const auto &part : parts)
                    if (!part.empty())
                        listed.push_back(Key(part[0]));
                if (std::optional<Refusal> r = MissingKeyColumn(tb, parts))
                    return r;
                if (Mssql())
                    for (const auto &c : tb.columns)
                        if (std::find(listed.begin(), listed.end(), c.first) != listed.end() && TakesNull(c.second))
                            return NullableKey(name);
                tb.primaryKey = constraint.empty() ? "PRIMARY KEY" : Key(constraint);
                tb.keyColumns = listed;
                // A clustered key holds the rows: they move to its file group.
                tb.keyClustered = !nonclustered;
                tb.keySerial = ++serial_;
                tb.keyFileGroup = group;
                if (!nonclustered)
                    tb.fileGroup = group;
            }
            what = "ALTER TABLE " + Key(name) + (drop ? " DROP" : " ADD") + " PRIMARY KEY";
            return std::nullopt;
        }
        // SQL Server's default of a column: ADD [CONSTRAINT n] DEFAULT v FOR c.
        if (Mssql() && add && p.Take("DEFAULT"))
            return AddDefault(tb, constraint, p, what);
        if (!constraint.empty() || p.Take("UNIQUE") || p.Take("FOREIGN") || p.Take("CHECK")) {
            if (!constraint.empty()) {
                tb.constraints.insert(Key(constraint));
                const std::string kind = p.End() ? "" : p.u[p.i];
                tb.constraintKinds[Key(constraint)] = kind == "UNIQUE" ? "UQ" : kind == "FOREIGN" ? "F" : "C";
                // REFERENCES [owner.]table: the table's name is the last part.
                for (size_t k = p.i; kind == "FOREIGN" && k + 1 < p.u.size(); ++k)
                    if (p.u[k] == "REFERENCES") {
                        size_t at = k + 1;
                        while (at + 2 < p.t.size() && p.t[at + 1] == ".")
                            at += 2;
                        tb.references[Key(constraint)] = Key(p.t[at]);
                        break;
                    }
                if (std::optional<Refusal> r = RecordConstraint(
                        tb, Key(constraint), {p.t.begin() + static_cast<std::ptrdiff_t>(p.i), p.t.end()})) {
                    tb.constraints.erase(Key(constraint));
                    return r;
                }
                // A unique constraint is an index of its own name.
                if (p.Take("UNIQUE")) {
                    (void)(p.Take("CLUSTERED") || p.Take("NONCLUSTERED"));
                    const std::vector<std::vector<std::string>> parts = p.List();
                    if (std::optional<Refusal> r = MissingKeyColumn(tb, parts))
                        return r;
                    std::vector<std::string> keys;
                    for (const auto &part : parts)
                        if (!part.empty())
                            keys.push_back(Key(part[0]));
                    indexes_[IndexKey(name, constraint)] = Index{Key(constraint), Key(name), keys, true,
                                                                 std::vector<bool>(keys.size(), false), ++serial_,
                                                                 tb.fileGroup, false, {}, false, false};
                }
            }
            what = "ALTER TABLE " + Key(name) + " ADD CONSTRAINT";
            return std::nullopt;
        }
        // One clause or more (Informix: DROP (A), ADD (B CHAR(1)), MODIFY (C CHAR(5)); DB2, without commas:
        // ADD A INT DROP COLUMN B ALTER C SET DATA TYPE ..). A clause refused leaves the table as it was
        // before the statement, whatever the clauses before it did.
        const bool db2 = kind_ == "DB2";
        struct Undo {
            Table &table;
            std::map<std::string, Index> &indexes;
            Table savedTable;
            std::map<std::string, Index> savedIndexes;
            bool keep = false;
            ~Undo() {
                if (!keep) {
                    table = savedTable;
                    indexes = savedIndexes;
                }
            }
        } undo{tb, indexes_, tb, indexes_};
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
                    if (db2 && depth == 0 && !parts.back().empty() && StartsDb2Clause(p, modify))
                        break;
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
            // The others refuse a column added twice, or one dropped or changed that is not there, and SQL
            // Server the drop of a column an index, the key or a default constraint still depends on.
            std::set<std::string> named, added;
            for (const auto &part : parts) {
                if (part.empty())
                    continue;
                const bool has = HasColumn(tb, part[0]) || (add && !added.insert(Key(part[0])).second);
                if (add == has)
                    if (std::optional<Refusal> r = ColumnRefusal(has, part[0], name))
                        return r;
                if (drop && kind_ == "MSSQL")
                    if (std::optional<std::string> object = DependentOn(tb, part[0]))
                        return Refusal{"42000", 5074,
                                       "The object '" + *object + "' is dependent on column '" +
                                           Key(part[0]) + "'."};
                const std::string written = Join(std::vector<std::string>(part.begin() + 1, part.end()), " ");
                if (add)
                    if (std::optional<Refusal> r = ConstraintNameRefused(DefaultConstraint(written), &named))
                        return r;
                if (add || (modify && kind_ == "INFORMIX"))
                    if (std::optional<Refusal> r = DefaultRefused(name, part[0], written))
                        return r;
                // SQL Server fills the rows there are with the default of a column added NOT NULL (or WITH
                // VALUES), and refuses one NOT NULL that has none to give them: a table not known empty is
                // taken to hold some.
                if (add && Mssql() && !tb.emptied) {
                    if (std::optional<Refusal> r = MssqlMandatoryAddRefused(name, part[0], written))
                        return r;
                    if (!TakesNull(written) || Up(written).find("WITH VALUES") != std::string::npos)
                        if (std::optional<Refusal> r = MssqlDefaultTakenRefused(name, part[0], written))
                            return r;
                }
                if (modify && Mssql() && has)
                    for (const auto &c : tb.columns)
                        if (c.first == Key(part[0]))
                            if (std::optional<Refusal> r = AlterColumnRefused(tb, part[0], c.second, written))
                                return r;
            }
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
                // DB2's SET DATA TYPE changes the type alone: the column keeps its NULL rule and default.
                const bool typeOnly = type != part.begin() + 1;
                const std::string written =
                    Join(std::vector<std::string>(type, part.end()), " ") +
                    (typeOnly && found != tb.columns.end() ? AfterType(found->second) : std::string());
                // DB2 judges the default the column keeps against its new type.
                if (typeOnly && db2)
                    if (std::optional<Refusal> r = Db2DefaultRefused(name, col, written))
                        return r;
                if (drop) {
                    if (found != tb.columns.end())
                        tb.columns.erase(found);
                    tb.nulls.erase(col);
                    // Elsewhere the indexes over a dropped column, and the key, go with it.
                    for (auto it = indexes_.begin(); it != indexes_.end();)
                        it = it->second.table == Key(name) &&
                                     std::find(it->second.keys.begin(), it->second.keys.end(), col) !=
                                         it->second.keys.end()
                                 ? indexes_.erase(it)
                                 : std::next(it);
                    if (std::find(tb.keyColumns.begin(), tb.keyColumns.end(), col) != tb.keyColumns.end()) {
                        tb.primaryKey.clear();
                        tb.keyColumns.clear();
                    }
                } else if (modify && (kind_ == "ORACLE" || kind_ == "TIBERO") && found != tb.columns.end()) {
                    found->second = OracleModified(found->second, std::vector<std::string>(type, part.end()));
                    if (tb.nulls.count(col) > 0 && !TakesNull(found->second))
                        return NullRefused(name, col, true);
                } else if (modify) {
                    // SQL Server's ALTER COLUMN keeps the column's named default.
                    const size_t named =
                        Up(found == tb.columns.end() ? std::string() : found->second).find("CONSTRAINT");
                    if (found != tb.columns.end())
                        found->second = written + (kind_ == "MSSQL" && named != std::string::npos &&
                                                           !DefaultConstraint(found->second).empty()
                                                       ? " " + found->second.substr(named)
                                                       : std::string());
                    if (found != tb.columns.end() && tb.nulls.count(col) > 0 && !TakesNull(found->second))
                        return NullRefused(name, col, true);
                } else if (found == tb.columns.end()) {
                    tb.columns.emplace_back(col, written);
                    // The rows a table may hold take NULL in a column added without a default.
                    if (!tb.emptied && TakesNull(written) && DefaultExpression(written).empty() &&
                        !Generated(written))
                        tb.nulls.insert(col);
                }
            }
            did += drop ? " DROP" : modify ? " MODIFY" : " ADD";
            if (!p.Take(",") && !(db2 && !p.End()))
                break;
            add = p.Take("ADD");
            drop = !add && p.Take("DROP");
            modify = !add && !drop && (p.Take("MODIFY") || (db2 && p.Take("ALTER")));
            if (!add && !drop && !modify)
                break;
        }
        undo.keep = true;
        what = "ALTER TABLE " + Key(name) + did;
        return std::nullopt;
    }

    std::string kind_;
    int limit_ = 128;
    int serial_ = 0;                                                  // the last index made
    std::map<std::string, Table> tables_;                             // tables and views by upper-cased name
    std::map<std::string, Index> indexes_;                            // by IndexKey
    std::map<std::string, DefaultObject> defaults_; // SQL Server's default objects, by DefaultKey
    std::map<std::string, std::map<std::string, std::string>> named_; // SEQUENCE, TRIGGER
    // Each trigger's CREATE TRIGGER as it was sent (SQL Server's OBJECT_DEFINITION), by upper-cased name.
    std::map<std::string, std::string> triggerTexts_;
    std::string statement_;                                   // the statement Apply is taking
    // Oracle: the grants on a table (grantee, privilege), upper-cased, by table.
    std::map<std::string, std::set<std::pair<std::string, std::string>>> grants_;
    // The block of a CREATE TRIGGER text: from its first DECLARE or BEGIN word on ("" for none).
    static std::string BodyOf(const std::string &sql) {
        const std::string up = Up(sql);
        auto word = [&](size_t at, size_t n) {
            auto inWord = [&](size_t k) {
                return k < up.size() && (std::isalnum(static_cast<unsigned char>(up[k])) || up[k] == '_');
            };
            return (at == 0 || !inWord(at - 1)) && !inWord(at + n);
        };
        for (size_t at = 0; at < up.size(); ++at)
            for (const char *head : {"DECLARE", "BEGIN"})
                if (up.compare(at, std::strlen(head), head) == 0 && word(at, std::strlen(head)))
                    return sql.substr(at);
        return "";
    }
    std::set<std::string> duplicates_;                        // "T(A,B)"
    std::map<std::string, std::shared_ptr<Catalogue>> owned_; // other owners' tables, by owner
    std::set<std::string> fileGroups_; // SQL Server: the file groups added beside PRIMARY, upper-cased
    std::set<std::string> schemes_;    // SQL Server: its partition schemes, upper-cased
};

namespace rows {
class Store;
}

// The catalogue of a script: one for all connections of the process that read the same script, so that a
// table made on one is there for the others and stays through a reload of the script.
struct SharedCatalogue {
    std::mutex mutex;
    Catalogue catalogue;
    // The rows of its tables, when the script keeps them ("rows on"; rowstore.h); none else.
    std::shared_ptr<rows::Store> rows;
    std::set<std::string> seeded; // the declaration lines already applied
    long long inode = -1;         // of the script file the catalogue was made for
    int limit = 0;
    // DDL inside a transaction (every kind but Oracle's, whose DDL commits): the catalogue as it was before
    // the first change of a transaction still open, and the changes since, each with its connection (0: a
    // declaration). A rollback marks its connection's changes undone and makes the catalogue again from
    // that start with the changes left, so that it takes back that connection's changes only, however the
    // transactions of several connections interleave.
    struct Change {
        int conn = 0;
        std::string sql;
        bool undone = false;
        bool declared = false; // a declaration of the script
    };
    std::map<int, size_t> open; // a connection whose open transaction changed the catalogue: its first change
    std::optional<Catalogue> start;
    std::vector<Change> journal;
    // The statements a connection ran while the script had no catalogue line, and whether each is inside a
    // transaction still open: a catalogue turned on later starts from the DDL among them (after the
    // declarations, which stand for what the database held before), as if it had followed it all along.
    struct Earlier {
        int conn = 0;
        std::string sql;
        bool pending = false; // inside a transaction not yet ended
    };
    std::vector<Earlier> earlier;
    std::map<int, std::string>
        identityInsert; // SQL Server: the table a connection's IDENTITY_INSERT is ON for

    void Forget() {
        open.clear();
        start.reset();
        journal.clear();
    }
    // Records a change a statement made (declared: a declaration's); before: the catalogue before it, when
    // it is a transaction's.
    void Journal(int conn, const std::string &sql, const Catalogue *before, bool declared = false) {
        if (before != nullptr) {
            if (!start)
                start = *before;
            open.emplace(conn, journal.size());
        }
        if (start)
            journal.push_back({conn, sql, false, declared});
    }
    // What the catalogue knew of the rows of each table an open transaction changed the rows or NULL marks
    // of (or dropped, renamed), as it was before that transaction's first such change; by connection. The
    // journal holds DDL only, so a rollback gives these back, and every other table keeps what it knows.
    std::map<int, std::map<std::string, Catalogue::Rows>> rowsBefore;

    // Notes the tables whose rows a statement of a connection's open transaction changed; before: the
    // catalogue's rows before it.
    void NoteRows(int conn, const std::map<std::string, Catalogue::Rows> &before) {
        const std::map<std::string, Catalogue::Rows> after = catalogue.RowsOfTables();
        auto &noted = rowsBefore[conn];
        for (const auto &[key, rows] : before) {
            auto now = after.find(key);
            if (now == after.end() || !(now->second == rows))
                noted.emplace(key, rows);
        }
        if (noted.empty())
            rowsBefore.erase(conn);
    }
    // Whether a connection's open transaction changed what the catalogue holds.
    bool Changed(int conn) const { return open.count(conn) > 0 || rowsBefore.count(conn) > 0; }
    // The end of a connection's transaction: a commit keeps its changes, a rollback takes them back. The
    // replay of the journal makes its tables again as their DDL left them, without the rows written since:
    // each table keeps what the catalogue knew of its rows, and those the rolled-back work changed get back
    // what it knew before that work.
    void EndTransaction(int conn, bool commit) {
        auto noted = rowsBefore.find(conn);
        std::map<std::string, Catalogue::Rows> before;
        if (noted != rowsBefore.end()) {
            before = std::move(noted->second);
            rowsBefore.erase(noted);
        }
        auto it = open.find(conn);
        if (commit || (it == open.end() && before.empty())) {
            if (it != open.end())
                open.erase(it);
            if (open.empty())
                Forget();
            return;
        }
        const std::map<std::string, Catalogue::Rows> known = catalogue.RowsOfTables();
        if (it != open.end()) {
            const size_t first = it->second;
            open.erase(it);
            Catalogue restored = *start;
            for (size_t i = 0; i < journal.size(); ++i) {
                Change &change = journal[i];
                if (change.conn == conn && i >= first)
                    change.undone = true;
                if (!change.undone) {
                    bool understood = false;
                    restored.Apply(change.sql, understood, nullptr, change.declared);
                }
            }
            catalogue = restored;
        }
        for (const auto &[key, rows] : known)
            if (before.count(key) == 0)
                catalogue.SetRows(key, rows);
        for (const auto &[key, rows] : before)
            catalogue.SetRows(key, rows);
        if (open.empty())
            Forget();
    }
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
