#pragma once

// What a client would find in the database after a driver's DDL, for stand-in tests: the statements a
// connection sent (read from the stand-in's log) applied again to a catalogue of the kind seeded with the
// same declarations, leaving out those a test's rule failed. The summary names every table with its columns
// and key, and every index with its keys and uniqueness, so that a test compares the tables before and after.

#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/standins/common/catalogue.h"
#include "tests/support/standinscript.h"

namespace vandrel::test {

// A column's type as a catalogue holds it, upper-cased and without its default and NULL clauses:
// "VARCHAR(8)" (the catalogue writes "varchar ( 8 ) NOT NULL").
inline std::string TypeOf(const std::string &written) {
    std::istringstream in(written);
    std::string word, out;
    while (in >> word) {
        for (char &c : word)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (word == "NOT" || word == "NULL" || word == "DEFAULT" || word == "GENERATED" || word == "PRIMARY" ||
            word == "CONSTRAINT" || word == "COLLATE")
            break;
        out += word;
    }
    return out;
}

class tCatalogueReplay {
public:
    tCatalogueReplay(const std::string &kind, const std::vector<std::string> &declared) {
        catalogue_.Configure(kind, 0);
        for (const std::string &ddl : declared)
            Apply(ddl, true);
    }
    // Applies the statements since the mark; the first statement holding each of `failed` (as a rule's
    // fragment matches: case ignored) is the one its rule answered with an error, and is left out.
    void Replay(const tStandinLog &log, size_t mark, std::vector<std::string> failed = {}) {
        for (const tStandinStatement &st : log.Statements(mark))
            if (!Failed(st.Sql, failed))
                Apply(st.Sql);
    }
    // The same for a kind whose DDL is transactional (SQL Server, DB2, Informix, OpenEdge): the DDL a
    // connection ran with autocommit off since its last COMMIT is taken back by its ROLLBACK (the lines of
    // every connection are read: a test of one connection).
    void ReplayTransactions(const tStandinLog &log, size_t mark, std::vector<std::string> failed = {}) {
        std::optional<standin::Catalogue> begun;
        std::string prepared;
        for (const std::string &line : log.Lines(mark)) {
            std::string sql;
            if (line == "CONNATTR 102 0")
                begun = catalogue_;
            else if (line == "CONNATTR 102 1")
                begun.reset();
            else if (line == "COMMIT" && begun)
                begun = catalogue_;
            else if (line == "ROLLBACK" && begun)
                catalogue_ = *begun;
            else if (line.rfind("PREPARE ", 0) == 0)
                prepared = line.substr(8);
            else if (line.rfind("EXEC ", 0) == 0)
                sql = line.substr(5);
            else if (line.rfind("EXECUTE", 0) == 0)
                sql = line.size() > 8 ? line.substr(8) : prepared;
            // Informix ends a transaction by its text too.
            if ((sql == "COMMIT WORK" || sql == "ROLLBACK WORK") && begun) {
                if (sql == "ROLLBACK WORK")
                    catalogue_ = *begun;
                else
                    begun = catalogue_;
                continue;
            }
            if (!sql.empty() && !Failed(sql, failed))
                Apply(sql);
        }
    }
    // A column's type (TypeOf), "" when the table or the column is not there.
    std::string ColumnType(const std::string &table, const std::string &column) const {
        if (const standin::Catalogue::Table *t = catalogue_.FindTable(table))
            for (const auto &[name, written] : t->columns)
                if (name == Upper(column))
                    return TypeOf(written);
        return "";
    }
    // "T(A,B,C) KEY; INDEX T1(A,R_E_C_N_O_); UNIQUE T2(B)" for a table; "" when it is not there.
    std::string Table(const std::string &name) const {
        const standin::Catalogue::Table *t = catalogue_.FindTable(name);
        if (t == nullptr)
            return "";
        std::string out = Upper(name) + "(";
        for (size_t i = 0; i < t->columns.size(); ++i)
            out += (i ? "," : "") + t->columns[i].first;
        out += ")";
        if (!t->primaryKey.empty())
            out += " KEY";
        for (const auto *ix : catalogue_.IndexesOf(name)) {
            out += std::string("; ") + (ix->unique ? "UNIQUE " : "INDEX ") + ix->name + "(";
            for (size_t k = 0; k < ix->keys.size(); ++k)
                out += (k ? "," : "") + ix->keys[k];
            out += ")";
        }
        return out;
    }
    bool Has(const std::string &name) const { return catalogue_.FindTable(name) != nullptr; }
    // Columns of a declared table that hold NULL in some row, as a script's "nulls" line marks them.
    void HoldsNulls(const std::string &table, const std::vector<std::string> &columns) {
        catalogue_.MarkNulls(table, columns);
    }
    // The table with its column types and key as written, then its indexes (the catalogue's Describe).
    std::string Describe(const std::string &name) const { return catalogue_.Describe(name); }
    // The catalogue itself, for a test that looks at each column's type or each object.
    const standin::Catalogue &Catalogue() const { return catalogue_; }

private:
    static bool Failed(const std::string &sql, std::vector<std::string> &failed) {
        for (auto it = failed.begin(); it != failed.end(); ++it)
            if (Upper(sql).find(Upper(*it)) != std::string::npos) {
                failed.erase(it);
                return true;
            }
        return false;
    }
    // declared: a declaration, whose table holds rows as the stand-in takes it.
    void Apply(const std::string &sql, bool declared = false) {
        bool understood = false;
        catalogue_.Apply(sql, understood, nullptr, declared);
    }
    static std::string Upper(std::string s) {
        for (char &c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    standin::Catalogue catalogue_;
};

} // namespace vandrel::test
