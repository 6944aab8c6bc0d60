// labels: e2e
// The cases of the one restructuring rule (restructurecases.h) through the real server on the DBMS kinds
// served by the stand-in ODBC driver and, for Oracle and Tibero, the stand-in OCI library (whose catalogue
// answers their dictionary reads), in every mode each kind has, every statement answered by a rule or
// followed by the stand-in's catalogue. The table is declared as the gateway makes it on the kind: the
// record-number key, a client's index ending in D_E_L_E_T_, the unique key, the stamp column and its index
// where the kind stamps rows, two rows and one numbered 0. A stand-in keeps no rows, so each case checks
// what it can show: the answer (a refused change sends no DDL), the catalogue afterwards (every column with
// its type and length, its NULL rule and default, every index with its keys and uniqueness, the
// record-number key on its columns, no table left beside it), and that the copies carry every column and
// reach the rows numbered 0 or below.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib_common/opcodes.h"
#include "tests/e2e/restructurecases.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/catalogreplay.h"
#include "tests/support/rawodbc.h"
#include "tests/support/standinscript.h"
#include "tests/support/standinsession.h"
#include "tests/support/standinstrict.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;

std::string Upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsTextType(const std::string &type) {
    return type.find("CHAR") != std::string::npos;
}

// A column's NULL rule and default as a catalogue holds them after its type: "NOT NULL DEFAULT ''",
// "NULL DEFAULT 0", "NULL" (a key column takes no NULL). A quoted default is shown without its trailing
// blanks (each kind pads the empty text to the column's length) and a number as a number, so that "0.0"
// and "0" are one default.
std::string NullRuleOf(const std::string &written) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : written + " ") {
        if (c == '\'')
            quoted = !quoted;
        if (c == ' ' && !quoted) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    bool notNull = false;
    std::string value;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string up = Upper(words[i]);
        if (up == "NOT" && i + 1 < words.size() && Upper(words[i + 1]) == "NULL")
            notNull = true;
        else if (up == "PRIMARY")
            notNull = true;
        else if (up == "DEFAULT" && i + 1 < words.size()) {
            // SQL Server keeps a default in parentheses, "('X')" or "( 'X' )": shown without them.
            value.clear();
            int depth = 0;
            do {
                value += words[++i];
                for (char c : words[i])
                    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            } while (depth > 0 && i + 1 < words.size());
            while (value.size() >= 2 && value.front() == '(' && value.back() == ')')
                value = value.substr(1, value.size() - 2);
            if (value.size() >= 2 && value.front() == '\'') {
                value = value.substr(1, value.size() - 2);
                value.erase(value.find_last_not_of(' ') + 1);
                value = "'" + value + "'";
            } else if (!value.empty() &&
                       (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-')) {
                std::ostringstream number;
                number << std::strtod(value.c_str(), nullptr);
                value = number.str();
            } else {
                value = Upper(value);
            }
        }
    }
    return std::string(notNull ? "NOT NULL" : "NULL") + (value.empty() ? "" : " DEFAULT " + value);
}

// A name without its quotes or brackets, upper-cased.
std::string Bare(const std::string &name) {
    std::string out;
    for (char c : name)
        if (c != '[' && c != ']' && c != '"' && c != ' ')
            out += c;
    return Upper(out);
}

// A copy "INSERT INTO [owner.]table (columns) SELECT ...": the table without its owner and the columns it
// lists (none when it lists none).
struct tCopy {
    std::string Target;
    std::vector<std::string> Columns;
};

tCopy CopyOf(const std::string &sql) {
    tCopy copy;
    size_t at = std::strlen("INSERT INTO ");
    std::string name;
    while (at < sql.size() && sql[at] != '(' && sql[at] != ' ')
        name += sql[at++];
    const size_t dot = name.rfind('.');
    copy.Target = Bare(dot == std::string::npos ? name : name.substr(dot + 1));
    while (at < sql.size() && sql[at] == ' ')
        ++at;
    if (at >= sql.size() || sql[at] != '(')
        return copy;
    const size_t close = sql.find(')', at);
    if (close == std::string::npos)
        return copy;
    std::string item;
    for (char c : sql.substr(at + 1, close - at - 1)) {
        if (c == ',') {
            copy.Columns.push_back(Bare(item));
            item.clear();
        } else {
            item += c;
        }
    }
    copy.Columns.push_back(Bare(item));
    return copy;
}

// The numbers of a structure as the field metadata holds them: NAME -> "P size,decimals".
std::map<std::string, std::string> NumbersOf(const std::vector<tCol> &fields) {
    std::map<std::string, std::string> out;
    for (const tCol &f : fields)
        if (f.Type == 'N')
            out[f.Name] = "P " + std::to_string(f.Length) + "," + std::to_string(f.Decimals);
    return out;
}

// A statement with its markers replaced by the values of its first row of parameters.
std::string WithValues(const tStandinStatement &st) {
    std::vector<std::string> values;
    for (const std::string &p : st.Params)
        if (p.rfind("1 ", 0) == 0) {
            const size_t value = p.find(' ', 2);
            values.push_back(value == std::string::npos ? "" : p.substr(value + 1));
        }
    // ODBC's markers are "?", OCI's ":1", ":2".
    std::string out;
    size_t next = 0;
    bool quoted = false;
    const std::string &sql = st.Sql;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        quoted = c == '\'' ? !quoted : quoted;
        const bool oci = c == ':' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]));
        if ((c == '?' || oci) && !quoted && next < values.size()) {
            out += values[next++];
            while (oci && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The quoted or bare literals of a list "N'a',N'b',12": a, b, 12.
std::vector<std::string> Literals(const std::string &list) {
    std::vector<std::string> out;
    std::string item;
    bool quoted = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c == '\'') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.push_back(item);
            item.clear();
        } else if (quoted || (c != ' ' && !(c == 'N' && i + 1 < list.size() && list[i + 1] == '\''))) {
            item += c;
        }
    }
    out.push_back(item);
    return out;
}

// The literal after "COLUMN =" in a statement, or "" when it names none.
std::string ValueAfter(const std::string &sql, const std::string &column) {
    const size_t at = sql.find(column);
    if (at == std::string::npos)
        return "";
    size_t from = sql.find('=', at);
    if (from == std::string::npos)
        return "";
    ++from;
    size_t end = from;
    bool quoted = false;
    while (end < sql.size() && (quoted || (sql[end] != ',' && sql.compare(end, 5, " AND ") != 0 &&
                                           sql.compare(end, 7, " WHERE ") != 0))) {
        quoted = sql[end] == '\'' ? !quoted : quoted;
        ++end;
    }
    return Literals(sql.substr(from, end - from)).front();
}

// The field metadata of the table after the writes to it since the mark, from what the old structure left:
// the first statement holding each of `failed` (its rule answered an error) is left out, and what a
// transaction wrote is taken back by its ROLLBACK. Over ODBC a transaction begins when auto-commit is
// turned off; over the OCI library (`oci`) every statement run without OCI_COMMIT_ON_SUCCESS is in the
// transaction the last COMMIT ended (the server's field metadata writes are). Informix's COMMIT WORK and
// ROLLBACK WORK end one as well.
std::map<std::string, std::string> FieldMetadata(const std::string &table, const std::vector<tCol> &from,
                                                 const tStandinLog &log, size_t mark,
                                                 std::vector<std::string> failed = {}, bool oci = false) {
    std::map<std::string, std::string> rows = NumbersOf(from);
    std::optional<std::map<std::string, std::string>> begun;
    if (oci)
        begun = rows;
    auto ours = [&](const std::string &owned) {
        const size_t dot = owned.rfind('.');
        return Upper(dot == std::string::npos ? owned : owned.substr(dot + 1)) == table;
    };
    for (const tStandinStatement &st : log.Statements(mark, -1, true)) {
        if (st.Control) {
            if (st.Sql == "CONNATTR 102 0" || (st.Sql == "COMMIT" && begun))
                begun = rows;
            else if (st.Sql == "CONNATTR 102 1")
                begun.reset();
            else if (st.Sql == "ROLLBACK" && begun)
                rows = *begun;
            continue;
        }
        const std::string sql = WithValues(st);
        const std::string up = Upper(sql);
        // Informix ends a transaction by a statement of its own.
        if (up == "COMMIT WORK" && begun)
            begun = rows;
        else if (up == "ROLLBACK WORK" && begun)
            rows = *begun;
        if (up.find("QOR_FIELD") == std::string::npos || up.rfind("SELECT", 0) == 0)
            continue;
        if (auto it = std::find_if(failed.begin(), failed.end(),
                                   [&](const std::string &f) { return up.find(Upper(f)) != std::string::npos; });
            it != failed.end()) {
            failed.erase(it);
            continue;
        }
        if (up.rfind("INSERT ", 0) == 0) {
            const size_t values = up.find("VALUES");
            const size_t open = up.find('(', values == std::string::npos ? up.size() : values);
            const size_t close = up.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) {
                ADD_FAILURE() << "an unread field metadata write: " << sql;
                continue;
            }
            const std::vector<std::string> v = Literals(sql.substr(open + 1, close - open - 1));
            if (v.size() == 5 && ours(v[0]))
                rows[Upper(v[1])] = Upper(v[2]) + " " + v[3] + "," + v[4];
            else if (v.size() != 5)
                ADD_FAILURE() << "an unread field metadata write: " << sql;
            continue;
        }
        if (!ours(ValueAfter(up, "FIELD_TABLE")))
            continue;
        const std::string field = ValueAfter(up, "FIELD_NAME =");
        if (up.rfind("DELETE ", 0) == 0) {
            if (field.empty())
                rows.clear();
            else
                rows.erase(field);
        } else if (up.rfind("UPDATE ", 0) == 0 && rows.count(field) != 0) {
            const std::string set = up.substr(0, up.find(" WHERE "));
            std::string &row = rows[field];
            const std::string type = set.find("FIELD_TYPE") != std::string::npos
                                         ? ValueAfter(set, "FIELD_TYPE")
                                         : row.substr(0, row.find(' '));
            const size_t comma = row.find(',');
            const std::string prec = set.find("FIELD_PREC") != std::string::npos
                                         ? ValueAfter(set, "FIELD_PREC")
                                         : row.substr(row.find(' ') + 1, comma - row.find(' ') - 1);
            const std::string dec = set.find("FIELD_DEC") != std::string::npos ? ValueAfter(set, "FIELD_DEC")
                                                                               : row.substr(comma + 1);
            row = type + " " + prec + "," + dec;
        } else {
            ADD_FAILURE() << "an unread field metadata write: " << sql;
        }
    }
    return rows;
}

// The items of a list split at its top-level commas: "a, f(b,1) ,c" gives a, f(b,1), c (upper-cased,
// trimmed).
std::vector<std::string> Items(const std::string &list) {
    std::vector<std::string> out(1);
    int depth = 0;
    bool quoted = false;
    for (char c : list) {
        quoted = c == '\'' ? !quoted : quoted;
        depth += quoted ? 0 : c == '(' ? 1 : c == ')' ? -1 : 0;
        if (c == ',' && depth == 0 && !quoted)
            out.emplace_back();
        else
            out.back() += c;
    }
    for (std::string &item : out) {
        item = Upper(item);
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
    }
    return out;
}

// Where `word` first stands in `text` from `from` outside brackets and quotes, or npos.
size_t TopLevel(const std::string &text, const std::string &word, size_t from) {
    int depth = 0;
    bool quoted = false;
    for (size_t at = from; at < text.size(); ++at) {
        const char c = text[at];
        quoted = c == '\'' ? !quoted : quoted;
        depth += quoted ? 0 : c == '(' ? 1 : c == ')' ? -1 : 0;
        if (depth == 0 && !quoted && text.compare(at, word.size(), word) == 0)
            return at;
    }
    return std::string::npos;
}

// The words of an expression outside its quotes: names, function names and numbers.
std::vector<std::string> Words(const std::string &expression) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false;
    for (char c : expression + " ") {
        quoted = c == '\'' ? !quoted : quoted;
        if (!quoted && (std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
            word += c;
        } else if (!word.empty()) {
            out.push_back(Upper(word));
            word.clear();
        }
    }
    return out;
}

// What a copy or a conversion writes into the column `target` by `item`, judged against the change: the
// column's own old value, and where the field becomes a shorter text or text from a number, a conversion
// to the new length. An UPDATE may read the column's value from the change's temporary column. Returns
// what is wrong, or "".
// `refusesTooLong`: the kind fails a statement that writes a text longer than its column (Oracle's ORA-12899)
// instead of cutting it, so a number written as text needs no conversion to the new length.
std::string JudgeItem(const std::string &target, const std::string &item, const std::vector<tCol> &from,
                      const std::vector<tCol> &to, const std::set<std::string> &oldColumns, bool update,
                      bool refusesTooLong = false) {
    std::set<std::string> read;
    std::set<std::string> numbers;
    for (const std::string &w : Words(item)) {
        if (oldColumns.count(w) != 0 || (update && w.rfind("TMPC", 0) == 0))
            read.insert(w);
        if (std::isdigit(static_cast<unsigned char>(w[0])))
            numbers.insert(w);
    }
    if (read.size() != 1 || (*read.begin() != target && !(update && read.begin()->rfind("TMPC", 0) == 0)))
        return "writes " + target + " from " + item;
    const tCol *o = nullptr, *n = nullptr;
    for (const tCol &f : from)
        o = f.Name == target ? &f : o;
    for (const tCol &f : to)
        n = f.Name == target ? &f : n;
    if (n == nullptr || o == nullptr)
        return item == target ? "" : "copies the control column " + target + " as " + item;
    const bool cut = n->Type == 'C' && ((o->Type != 'C' && !refusesTooLong) || (o->Type == 'C' && n->Length < o->Length));
    if (cut && (item == target || numbers.count(std::to_string(n->Length)) == 0))
        return "writes " + target + " of length " + std::to_string(n->Length) + " as " + item;
    return "";
}

// The highest record number the tables hold.
constexpr long kHighest = 9000;

class RestructureStandin : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }

    std::string Kind() const { return GetParam().Name(); }
    bool RefusesTooLong() const { return Kind() == "ORACLE" || Kind() == "TIBERO"; }

    void Configure(tTableServer &server) override {
        const std::string kind = server.Dbms().Name();
        // MSSQL and the Oracle kinds stamp rows and make the stamp index; the other kinds have neither.
        std::vector<std::pair<std::string, std::string>> stamp;
        if (kind == "MSSQL" || kind == "ORACLE" || kind == "TIBERO")
            stamp = {{"UseRowStamp", "1"}, {"StampIndex", "1"}};
        server.AddEnvironment("RSINPLACE", stamp);
        // The warnings of a change (a default that cannot be written back) in the server's output.
        server.SetGeneral("MsgWarnings", "1");
        std::vector<std::pair<std::string, std::string>> nulls = stamp;
        nulls.emplace_back("AcceptNullContent", "1");
        server.AddEnvironment("RSNULLS", nulls);
        std::vector<std::pair<std::string, std::string>> rebuild = stamp;
        rebuild.emplace_back("ForceAlterTable", "0");
        server.AddEnvironment("RSREBUILD", rebuild);
        nulls.emplace_back("ForceAlterTable", "0");
        server.AddEnvironment("RSNULLSREBUILD", nulls);
        tStandinScript rules;
        if (kind == "MSSQL") {
            // Where the settings place a new table: on a partition scheme, in a file group of their own.
            for (const auto &[suffix, setting] : kPlacingSettings)
                for (const auto &[base, settings] :
                     {std::pair{"RSINPLACE", stamp}, std::pair{"RSREBUILD", rebuild}}) {
                    const std::string alias = base + suffix;
                    auto placed = settings;
                    placed.push_back(setting);
                    server.AddEnvironment(alias, placed);
                    rules.On("DELETE FROM QOR_IDXSTATS WHERE IDX_ENV = N'" + alias + "'");
                }
            for (const char *alias : {"RSINPLACE", "RSREBUILD", "RSNULLS"})
                rules.On(std::string("DELETE FROM QOR_IDXSTATS WHERE IDX_ENV = N'") + alias + "'");
        }
        if (kind == "DB2") {
            // No table of the suite is a view.
            rules
                .On("SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR READ "
                    "ONLY")
                .Columns({"VIEWNAME:C:128"});
            // A change in place asks whether the table waits for a REORG: it does not.
            rules
                .On("SELECT 1 FROM SYSCAT.FUNCTIONS WHERE FUNCSCHEMA='SYSPROC' AND "
                    "FUNCNAME='ADMIN_GET_TAB_INFO'")
                .Columns({"X:I"})
                .Row({"1"});
            rules.On("SELECT 1 AS REORG FROM TABLE (SYSPROC.ADMIN_GET_TAB_INFO({*})) WHERE REORG_PENDING='Y'")
                .Columns({"REORG:I"});
        }
        // DB2's and Informix's login fixtures take every field registration insert: the one the
        // failed-registration case refuses is answered ahead of them.
        if (kind == "DB2" || kind == "INFORMIX")
            RefuseRegistration(rules, std::string(kRefusedRegistrationTable) + "','A1_VAL'");
        // The Oracle kinds' suite tables, and what a run makes beside them, are looked up in the catalogue.
        rules.Append(StandinSessionRules(kind, true));
        server.AddStartRules(rules);
    }

    // The table whose field registration insert of A1_VAL is refused.
    static constexpr const char *kRefusedRegistrationTable = "RSREGF";
    // The rule that refuses the registration insert holding `fails` once, as a unique index would.
    static void RefuseRegistration(tStandinScript &rules, const std::string &fails) {
        rules.Contains(fails).Times(1).Diag("23505", -803, "The insert would break a unique index");
    }

    // Why the kind has no run under AcceptNullContent in a mode (in place: none but MSSQL's and the Oracle
    // kinds'; rebuilt and online: none but the Oracle kinds', which make columns again in those modes).
    std::string UnderAcceptNullContentOnlyInPlace() const {
        if (Kind() == "MSSQL")
            return Kind() + ": its NULL rules under AcceptNullContent are checked in place; its rebuild and "
                            "online run are checked with the table's own NULL rules";
        return Kind() + ": its columns' NULL rules do not follow AcceptNullContent";
    }

    // The modes the kind has, with the reason for each it lacks.
    std::vector<tRuleMode> Modes(std::string &lacking) const {
        lacking = "";
        if (Kind() == "MSSQL" || Kind() == "ORACLE" || Kind() == "TIBERO")
            return {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online};
        lacking = Kind() +
                  ": the online switch answers NOT_SUPPORTED and ALTERFILE then runs in place, which "
                  "the in-place case covers";
        return {tRuleMode::InPlace, tRuleMode::Rebuild};
    }

    // MSSQL's settings that place a new table, by the suffix of the environments that have them.
    static inline const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>
        kPlacingSettings = {{"PART", {"PartKey", "ON RSPS(R_E_C_N_O_)"}},
                            {"SPACE", {"TableSpace", "RSOTHER"}}};

    // A session in the mode, on the suite's environment for it (with `acceptNull`, the one under
    // AcceptNullContent) or on the one with these placing settings.
    std::unique_ptr<tTableClient> ModeSession(tRuleMode mode, bool acceptNull = false,
                                              const std::string &placing = "") {
        auto s = Session(mode == tRuleMode::Rebuild ? (acceptNull ? "RSNULLSREBUILD" : "RSREBUILD" + placing)
                                                    : (acceptNull ? "RSNULLS" : "RSINPLACE" + placing));
        if (mode == tRuleMode::Online) {
            tFrame reply;
            EXPECT_EQ(s->Call(s->Request(OP_CONFIG).Text("SETALTERSTRUCTONLINE=ON"), reply), 0);
        }
        return s;
    }

    // The table as the gateway makes it on the kind, of these fields: the client's index over A1_COD, the
    // unique key over A1_COD, the stamp column and its index where the kind stamps rows; two rows.
    tStandinTable RuleTable(const std::string &name, const std::vector<tCol> &fields) const {
        tStandinTable table(name);
        for (const tCol &c : fields)
            table.Field(c.Name, c.Type, c.Length, c.Decimals);
        table.Index(name + "1", {"A1_COD"});
        for (const tCol &c : fields)
            if (c.Name == "A1_NOME")
                table.Index(name + kNameIndex, {"A1_NOME"});
        tStandinTable::tShape shape;
        shape.DeletedInKeys = true;
        shape.UniqueKey = {"A1_COD"};
        // OpenEdge keeps a stamp column a table was made with, MSSQL and the Oracle kinds stamp rows with
        // its index and trigger; DB2's and Informix's tables have none.
        shape.Stamp = Kind() == "OPENEDGE" || Kind() == "MSSQL" || RefusesTooLong();
        table.Shape(shape);
        table.Record({{"A1_COD", "C001"}, {"A1_NOME", "NAME1"}});
        table.Record({{"A1_COD", "C002"}, {"A1_NOME", "NAME2"}});
        return table;
    }

    // What the table holds beside its two rows of the writer: a third row numbered 0 (the count), and the
    // values a refused case's probes find in its lossy column; the copies and the field metadata writes.
    tStandinScript CaseRules(const std::string &name, const tRuleCase &c) const {
        tStandinScript rules;
        // Each kind words its count its own way ("AS TOTAL", the owner, brackets); the table, its backup
        // and its new copy all hold the three rows.
        const std::string count = "SELECT COUNT(*) {*}FROM {*}" + name + "{*}";
        if (c.Lossy != nullptr)
            rules.On(count + " WHERE {*}" + c.Lossy + "{*}").Columns({"TOTAL:I"}).Row({"1"});
        rules.On(count + " WHERE {*}").Columns({"TOTAL:I"}).Row({"0"});
        // The highest record number is far past the first block of a copy.
        rules.On("SELECT MAX(R_E_C_N_O_) {*}" + name + "{*}")
            .Columns({"MAX_RECNO:I"})
            .Row({std::to_string(kHighest)});
        rules.On(count).Columns({"TOTAL:I"}).Row({"3"});
        for (const char *select : {" SELECT ", " select "})
            rules.On("INSERT INTO {*}" + name + "{*}" + select + "{*}").RowCount(1);
        rules.On("UPDATE {*}" + name + "{*} SET {*}").RowCount(1);
        rules.On("DELETE FROM {*}QOR_FIELD WHERE {*}");
        // The table's own: a later case's failing insert is not answered by an earlier case's rule.
        rules.On("INSERT INTO {*}QOR_FIELD{*}" + name + "{*}");
        rules.On("UPDATE {*}QOR_FIELD SET {*}");
        return rules;
    }

    // The rules of the table on the kind. Informix's describe is read from the stand-in's catalogue, where
    // the table is declared as the gateway makes it there; the others' table writers declare it so.
    tStandinScript TableRules(const tStandinTable &table) const {
        if (Kind() == "MSSQL")
            return MssqlRules(table);
        if (Kind() == "ORACLE" || Kind() == "TIBERO")
            return OracleRules(table);
        if (Kind() != "INFORMIX")
            return StandinTableRules(Kind(), table);
        const std::string &name = table.Name();
        tStandinScript script;
        std::string columns;
        for (const tStandinTable::tField &f : table.Fields())
            columns += f.Name +
                       (f.Type == 'N'   ? std::string(" FLOAT DEFAULT 0.0 NOT NULL")
                        : f.Type == 'J' ? std::string(" DATE") // nullable, as the gateway makes a date
                                        : " VARCHAR(" + std::to_string(f.Length) + ") DEFAULT ' ' NOT NULL") +
                       ", ";
        script.Line("catalogue INFORMIX");
        script.Line(
            "declare CREATE TABLE " + name + "(" + columns +
            "D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ INTEGER DEFAULT 0 NOT NULL PRIMARY "
            "KEY CONSTRAINT " +
            name + "_PK, R_E_C_D_E_L_ INTEGER DEFAULT 0 NOT NULL) LOCK MODE ROW");
        script.Line("declare CREATE INDEX " + name + "1 ON " + name + "(A1_COD,R_E_C_N_O_,D_E_L_E_T_)");
        script.Line("declare CREATE UNIQUE INDEX " + name + "_UNQ ON " + name + "(A1_COD,R_E_C_D_E_L_)");
        script.Contains("where object_name = lower(?)").ParamIs(1, S::LoggedText(name));
        script.Columns({"OBJECT_TYPE:C:50"});
        script.Row({"'TABLE'"});
        for (const std::string &match :
             {"QOR_FIELD WHERE FIELD_TABLE ='" + name + "'", "." + name + "' ORDER BY 1,2"}) {
            script.Contains(match);
            script.Columns(
                {"FIELD_TABLE:C:64", "FIELD_NAME:C:32", "FIELD_TYPE:C:2", "FIELD_PREC:C:4", "FIELD_DEC:C:4"});
            for (const tStandinTable::tField &f : table.Fields())
                if (f.Type == 'N')
                    script.Row({S::Value(name), S::Value(f.Name), "'P'", S::Value(std::to_string(f.Length)),
                                S::Value(std::to_string(f.Decimals))});
        }
        InformixStandinReads(table, script);
        return script;
    }

    // TableRules of the table with its CREATE TABLE declaration as `rewrite` makes it (as a DBA may have).
    tStandinScript RewrittenTableRules(const tStandinTable &table,
                                       const std::function<std::string(std::string)> &rewrite) const {
        tStandinScript out;
        std::istringstream in(TableRules(table).Text());
        for (std::string line; std::getline(in, line);)
            out.Line(line.rfind("declare CREATE TABLE ", 0) == 0 ? rewrite(line) : line);
        return out;
    }

    // Oracle's and Tibero's describe is read from the OCI stand-in's catalogue, where the table is declared
    // as the gateway makes it there; rules answer the highest number, the field registry and the reads.
    tStandinScript OracleRules(const tStandinTable &table) const {
        const std::string &name = table.Name();
        tStandinScript script;
        std::string columns;
        for (const tStandinTable::tField &f : table.Fields())
            columns += f.Name +
                       (f.Type == 'N' ? std::string(" NUMBER DEFAULT 0.0")
                                      : " CHAR(" + std::to_string(f.Length) + ") DEFAULT '" +
                                            std::string(static_cast<size_t>(f.Length), ' ') + "'") +
                       " NOT NULL, ";
        script.Line("catalogue " + Kind());
        script.Line("declare CREATE TABLE " + name + "(" + columns +
                    "D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ NUMBER DEFAULT 0.0 NOT NULL, "
                    "R_E_C_D_E_L_ NUMBER DEFAULT 0.0 NOT NULL, S_T_A_M_P_ TIMESTAMP DEFAULT "
                    "SYS_EXTRACT_UTC(SYSTIMESTAMP), CONSTRAINT " +
                    name + "_PK PRIMARY KEY (R_E_C_N_O_) )");
        // The stamp column's index and the trigger that stamps each write.
        script.Line("declare CREATE INDEX " + name + "_ST ON " + name + " (S_T_A_M_P_)");
        script.Line("declare CREATE TRIGGER " + name + "_STAMP BEFORE INSERT OR UPDATE ON " + name +
                    " FOR EACH ROW");
        for (const tStandinTable::tIndex &ix : table.Indexes()) {
            std::string keys;
            for (const std::string &k : ix.Fields)
                keys += k + ",";
            script.Line("declare CREATE INDEX " + ix.Name + " ON " + name + " (" + keys + "R_E_C_N_O_,D_E_L_E_T_)");
        }
        script.Line("declare CREATE UNIQUE INDEX " + name + "_UNQ ON " + name + " (A1_COD,R_E_C_D_E_L_)");
        // The highest number of the backup a rebuild copies back from, and the online run's: its copy, the
        // log of the writes meanwhile (empty) and its swap.
        script.On("select max(R_E_C_N_O_) from " + name + "_BKP").Columns({"M:#2:22"}).Row({std::to_string(kHighest)});
        script.On("SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM " + name + "_LOGOP")
            .Columns({"MAXID:#2:22", "MINID:#2:22"})
            .Row({"NULL", "NULL"});
        script.On("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE");
        script.On("SELECT DISTINCT RECNO FROM " + name + "_LOGOP WHERE ID <= {v}").Columns({"RECNO:#2:22"});
        script.On("DELETE FROM " + name + "_NEW D WHERE D.R_E_C_N_O_ IN {*}");
        script.On("UPDATE " + name + "_NEW D SET ( {*}");
        script.On("DELETE FROM " + name + "_LOGOP WHERE ID <= {v}");
        script.Contains("FROM QOR_FIELD WHERE FIELD_TABLE ='STANDIN." + name + "'");
        script.Columns({"T:#1:64", "N:#1:32", "Y:#1:2", "P:#1:4", "D:#1:4"});
        for (const tStandinTable::tField &f : table.Fields())
            if (f.Type == 'N')
                script.Row({S::Value("STANDIN." + name), S::Value(f.Name), "'P'", S::Value(std::to_string(f.Length)),
                            S::Value(std::to_string(f.Decimals))});
        OracleStandinReads(table, script);
        return script;
    }

    // MSSQL's describe and index reads are rules: here they answer the table as the gateway makes it, with
    // the stamp column and its index <table>_ST and the unique key, which the catalogue holds as well; the
    // table writer's rules answer the rest (its reads, QOR_FIELD, the highest number).
    static tStandinScript MssqlRules(const tStandinTable &table) {
        const std::string &name = table.Name();
        tStandinScript script;
        // The online copy: its log stays empty.
        script.On("SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM {*}" + name + "{*}")
            .Columns({"MAXID:N", "MINID:N"})
            .Row({"NULL", "NULL"});
        script.On("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[" + name + "_BKP]")
            .Columns({"MAX_RECNO:I"})
            .Row({std::to_string(table.Records())});
        script.On("sp_rename N'" + name + "_NEW_PK',N'" + name + "_PK','OBJECT'");
        script.On("set transaction isolation level read committed");
        script.On("SET IDENTITY_INSERT {*}" + name + "{*}");
        script.Append(StandinTableRules("MSSQL", table));
        return script;
    }

    // MSSQL's table rules with these fields as its creation makes them under AcceptNullContent: NULL, no
    // default.
    static tStandinScript NullFields(const tStandinScript &tableRules, const std::vector<tCol> &fields) {
        tStandinScript out;
        std::istringstream in(tableRules.Text());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("declare CREATE TABLE ", 0) == 0)
                for (const tCol &f : fields)
                    line = std::regex_replace(
                        line,
                        std::regex("\\[" + f.Name +
                                   "\\] ([A-Z0-9()]+) NOT NULL  CONSTRAINT \\[[^\\]]*\\] DEFAULT "
                                   "('[^']*'|[0-9.]+)"),
                        "[" + f.Name + "] $1 NULL ");
            out.Line(line);
        }
        return out;
    }

    // Where an MSSQL table and its indexes are made: its key and its indexes ON `space` (a file group
    // "[G]", a partition scheme "S(R_E_C_N_O_)", none: PRIMARY), but the index over A1_NOME ON `nameSpace`
    // (none: where the table is). A nonclustered key is made after the indexes, and numbered after them, ON
    // `keySpace` (none: where the table is).
    struct tPlacement {
        std::string space, nameSpace;
        bool clusteredKey = true;
        std::string keySpace;
    };
    // MSSQL's rules of RuleTable(name), its fields NULL, placed so, `declared` ahead of it.
    tStandinScript Placed(const std::string &name, const std::vector<std::string> &declared,
                          const tPlacement &placement) const {
        const auto on = [](const std::string &space) { return space.empty() ? "" : " ON " + space; };
        const std::string key = ", CONSTRAINT [" + name + "_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_) )";
        tStandinScript out;
        for (const std::string &d : declared)
            out.Line("declare " + d);
        std::istringstream in(NullFields(TableRules(RuleTable(name, kRuleTable)), kRuleTable).Text());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("declare CREATE TABLE ", 0) == 0) {
                const size_t at = line.find(key);
                EXPECT_NE(at, std::string::npos) << line;
                if (at != std::string::npos && !placement.clusteredKey)
                    line.replace(at, key.size(), ")");
                line += on(placement.space);
            } else if (line.rfind("declare CREATE UNIQUE INDEX ", 0) == 0) {
                line += on(placement.space);
                if (!placement.clusteredKey) {
                    out.Line(line);
                    line = "declare ALTER TABLE dbo.[" + name + "] ADD CONSTRAINT [" + name +
                           "_PK] PRIMARY KEY NONCLUSTERED (R_E_C_N_O_)" +
                           on(placement.keySpace.empty() ? placement.space : placement.keySpace);
                }
            } else if (line.rfind("declare CREATE INDEX ", 0) == 0) {
                const bool overName = line.find("[" + name + kNameIndex + "]") != std::string::npos;
                line += on(overName ? placement.nameSpace : placement.space);
            }
            out.Line(line);
        }
        return out;
    }
    // Where the catalogue has the table, its key and each of its indexes:
    // "TABLE g; KEY g CLUSTERED; I1 g; I2 g; " ("" PRIMARY).
    static std::string PlacementOf(const tCatalogueReplay &replay, const std::string &table) {
        const auto *tb = replay.Catalogue().FindTable(table);
        if (tb == nullptr)
            return "no table";
        std::vector<std::string> indexes;
        for (const auto *ix : replay.Catalogue().IndexesOf(table))
            indexes.push_back(Upper(ix->name) + " " + ix->fileGroup);
        std::sort(indexes.begin(), indexes.end());
        std::string out = "TABLE " + tb->fileGroup + "; KEY " + tb->keyFileGroup +
                          (tb->keyClustered ? " CLUSTERED; " : " NONCLUSTERED; ");
        for (const std::string &ix : indexes)
            out += ix + "; ";
        return out;
    }

    static std::vector<std::string> Declarations(const tStandinScript &script) {
        std::vector<std::string> out;
        std::istringstream in(script.Text());
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("declare ", 0) == 0)
                out.push_back(line.substr(8));
        return out;
    }

    // The indexes of the table in the catalogue: "NAME(KEYS) UNIQUE", in name order.
    // The indexes of the table: NAME(KEYS)[ UNIQUE]; with `kept` given, only those whose client keys are
    // all among its fields (or the control columns).
    static std::string IndexesOf(const tCatalogueReplay &replay, const std::string &table,
                                 const std::optional<std::vector<tCol>> &kept = std::nullopt) {
        std::vector<std::string> out;
        for (const auto *ix : replay.Catalogue().IndexesOf(table)) {
            std::string keys;
            bool stays = true;
            for (const std::string &k : ix->keys) {
                keys += (keys.empty() ? "" : ",") + Upper(k);
                if (kept && Upper(k).rfind("A1_", 0) == 0)
                    stays = stays && std::any_of(kept->begin(), kept->end(),
                                                 [&](const tCol &f) { return f.Name == Upper(k); });
            }
            if (!stays)
                continue;
            out.push_back(Upper(ix->name) + "(" + keys + ")" + (ix->unique ? " UNIQUE" : ""));
        }
        std::sort(out.begin(), out.end());
        std::string all;
        for (const std::string &o : out)
            all += o + "; ";
        return all;
    }
    // The NULL rule and default of every column the table has in both catalogues: NAME -> the rule. Where a
    // column's type is text in one and not in the other, a default that is the empty value of its type here
    // ('' or 0) is shown as EMPTY: each catalogue then shows the same rule.
    static std::map<std::string, std::string>
    NullRules(const tCatalogueReplay &replay, const std::string &table, const tCatalogueReplay &other) {
        std::map<std::string, std::string> out;
        const auto *t = replay.Catalogue().FindTable(table);
        const auto *o = other.Catalogue().FindTable(table);
        if (t == nullptr || o == nullptr)
            return out;
        for (const auto &[name, written] : t->columns)
            for (const auto &[otherName, otherWritten] : o->columns) {
                if (Upper(otherName) != Upper(name))
                    continue;
                std::string rule = NullRuleOf(written);
                const bool text = IsTextType(TypeOf(written));
                const size_t at = rule.find(" DEFAULT ");
                if (text != IsTextType(TypeOf(otherWritten)) && at != std::string::npos &&
                    rule.substr(at + 9) == (text ? "''" : "0"))
                    rule = rule.substr(0, at) + " DEFAULT EMPTY";
                out[Upper(name)] = rule;
            }
        return out;
    }
    // The warnings in the server's output so far that hold `text`.
    size_t Warnings(const std::string &text) const {
        size_t count = 0;
        std::istringstream output(server_->Process().Output());
        for (std::string line; std::getline(output, line);)
            count += line.find("[WARN]") != std::string::npos && line.find(text) != std::string::npos;
        return count;
    }
    // Every column of the table with its type: NAME TYPE.
    static std::map<std::string, std::string> ColumnsOf(const tCatalogueReplay &replay,
                                                        const std::string &table) {
        std::map<std::string, std::string> out;
        if (const auto *t = replay.Catalogue().FindTable(table))
            for (const auto &[name, type] : t->columns)
                out[Upper(name)] = TypeOf(type);
        return out;
    }

    // One ALTERFILE of the table from `from` to `to`, the rules given first: its answer, the log since it
    // began, and the catalogue before and after it (the statements `failed` names left out; on SQL Server
    // the DDL of a transaction rolled back taken back).
    struct tAlterRun {
        int16_t status = 0;
        std::string log;
        size_t mark = 0;
        tCatalogueReplay before, after;
    };
    // A run refused with -19 before any DDL of table `name`, its error naming `column` and `object` (the
    // session's own login writes aside): the table as it was.
    void ExpectRefusedBeforeAnyDdl(const tAlterRun &run, tTableClient &s, const std::string &name,
                                   const std::string &column, const std::string &object) {
        EXPECT_EQ(run.status, -19) << run.log;
        EXPECT_NE(s.Error().find(column), std::string::npos) << s.Error();
        EXPECT_NE(s.Error().find(object), std::string::npos) << s.Error();
        for (const tStandinStatement &st : StandinLog().Statements(run.mark)) {
            const std::string up = Upper(st.Sql);
            EXPECT_TRUE(up.find(name) == std::string::npos ||
                        (up.rfind("SELECT ", 0) == 0 && up.find(" INTO ") == std::string::npos) ||
                        IsAppLock(up))
                << "a write before the refusal: " << st.Sql;
        }
        EXPECT_EQ(run.after.Describe(name), run.before.Describe(name));
    }
    // SQL Server's application lock of an online change, taken or given back: no write.
    static bool IsAppLock(const std::string &up) {
        return up.find("EXEC @R = SP_GETAPPLOCK @RESOURCE = ") != std::string::npos ||
               up.rfind("EXEC SP_RELEASEAPPLOCK @RESOURCE = ", 0) == 0;
    }
    // What an online run of `name` cut short leaves beside the table, as the run makes it: its log, its new
    // table and the log triggers writing into the log.
    static std::vector<std::string> OnlineRunObjects(const std::string &name) {
        std::vector<std::string> out = {
            "CREATE TABLE dbo.[" + name + "_LOGOP] ( RECNO INT , OP CHAR(1) , ID INT IDENTITY (1,1) )",
            "CREATE TABLE dbo.[" + name + "_NEW] ([R_E_C_N_O_] INT NOT NULL, CONSTRAINT [" + name +
                "_NEW_PK] PRIMARY KEY ([R_E_C_N_O_]))"};
        const char *suffixes[] = {"_ILOG", "_ULOG", "_DLOG"};
        const char *events[] = {"INSERT", "UPDATE", "DELETE"};
        const char *ops[] = {"I", "U", "D"};
        for (int i = 0; i < 3; ++i)
            out.push_back("CREATE TRIGGER dbo.[" + name + suffixes[i] + "] ON dbo.[" + name + "] AFTER " +
                          events[i] + " AS BEGIN INSERT INTO dbo.[" + name +
                          "_LOGOP]( RECNO , OP ) SELECT R_E_C_N_O_ , '" + ops[i] + "' FROM " +
                          (i == 2 ? "DELETED" : "INSERTED") + "; END");
        return out;
    }
    tAlterRun AlterOnce(tTableClient &s, const std::string &name, const std::vector<tCol> &from,
                        const std::vector<tCol> &to, tStandinScript rules, const tStandinScript &tableRules,
                        const std::vector<std::string> &failed = {}) {
        rules.Append(tableRules);
        EXPECT_EQ(server_->AddStandinRules(rules), "");
        const std::vector<std::string> declared = Declarations(tableRules);
        tAlterRun run{0, "", StandinLog().Mark(), tCatalogueReplay(Kind(), declared),
                      tCatalogueReplay(Kind(), declared)};
        // The columns the table rules mark as holding NULLs ("nulls T A,B") hold them in both catalogues.
        std::istringstream lines(tableRules.Text());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("nulls ", 0) == 0) {
                std::istringstream words(line.substr(6));
                std::string table, list;
                words >> table >> list;
                std::vector<std::string> columns;
                std::istringstream names(list);
                for (std::string c; std::getline(names, c, ',');)
                    columns.push_back(c);
                run.before.HoldsNulls(table, columns);
                run.after.HoldsNulls(table, columns);
            }
        tFrame reply;
        run.status =
            s.Call(s.Request(OP_ALTERFILE).Text(name).Text(Structure(from)).Text(Structure(to)), reply);
        run.log = StandinLog().Text(run.mark);
        EXPECT_EQ(StandinUnanswered(run.mark), "") << run.log;
        EXPECT_EQ(run.log.find("CATALOGUE REFUSED"), std::string::npos) << run.log;
        // Their changes are one transaction, which a failure rolls back.
        if (Kind() == "MSSQL" || Kind() == "DB2" || Kind() == "INFORMIX" || Kind() == "OPENEDGE")
            run.after.ReplayTransactions(StandinLog(), run.mark, failed);
        else
            run.after.Replay(StandinLog(), run.mark, failed);
        return run;
    }

    // Every rule case in the mode. MSSQL's tables are the other way round from the session's
    // AcceptNullContent (NULL fields where it is off, NOT NULL under `acceptNull`), so that a column made
    // with the session's NULL rule in place of its own shows.
    void RunRule(tRuleMode mode, bool acceptNull = false) {
        auto s = ModeSession(mode, acceptNull);
        ASSERT_TRUE(s);
        std::vector<tCol> now = kRuleTable;
        int number = 0;
        for (const tRuleCase &c : RuleCases()) {
            SCOPED_TRACE(c.What);
            const std::string modeLetter(1, RuleModeName(mode)[0]);
            const std::string name =
                "RS" + (acceptNull ? "U" + (mode == tRuleMode::InPlace ? "" : modeLetter) : modeLetter) +
                std::to_string(++number);
            const std::vector<tCol> from = now;
            const tStandinTable table = RuleTable(name, from);
            tStandinScript rules = CaseRules(name, c);
            const tStandinScript tableRules =
                Kind() == "MSSQL" && !acceptNull ? NullFields(TableRules(table), from) : TableRules(table);
            rules.Append(tableRules);
            ASSERT_EQ(server_->AddStandinRules(rules), "");
            const std::vector<std::string> declared = Declarations(tableRules);
            const tCatalogueReplay before(Kind(), declared);
            ASSERT_TRUE(before.Has(name)) << tableRules.Text();

            const size_t mark = StandinLog().Mark();
            tFrame reply;
            const int16_t status = s->Call(
                s->Request(OP_ALTERFILE).Text(name).Text(Structure(from)).Text(Structure(c.To)), reply);
            const std::string log = StandinLog().Text(mark);
            EXPECT_EQ(StandinUnanswered(mark), "") << log;
            EXPECT_EQ(log.find("CATALOGUE REFUSED"), std::string::npos) << log;
            tCatalogueReplay after(Kind(), declared);
            after.Replay(StandinLog(), mark);
            // Nothing of the run is left beside the table.
            for (const std::string &t : after.Catalogue().TableNames())
                EXPECT_TRUE(Upper(t) == name || Upper(t).rfind(name + "_", 0) != 0) << t << "\n" << log;
            if (!c.Accepted) {
                EXPECT_EQ(status, -19) << log;
                // The refusal names the column whose values would be lost, and only reads came before it.
                EXPECT_NE(s->Error().find(c.Lossy), std::string::npos) << s->Error();
                for (const tStandinStatement &st : StandinLog().Statements(mark)) {
                    const std::string up = Upper(st.Sql);
                    EXPECT_TRUE(up.find(name) == std::string::npos ||
                                (up.rfind("SELECT ", 0) == 0 && up.find(" INTO ") == std::string::npos))
                        << "a write before the refusal: " << st.Sql;
                }
                EXPECT_EQ(after.Describe(name), before.Describe(name));
                continue;
            }
            now = c.To;
            if (status != 0) {
                ADD_FAILURE() << "answered " << status << ": " << s->Error() << "\n" << log;
                continue;
            }
            // Every field with its type and length; the control columns as they were.
            std::map<std::string, std::string> columns = ColumnsOf(after, name);
            std::map<std::string, std::string> controls = ColumnsOf(before, name);
            for (const tCol &f : from)
                controls.erase(f.Name);
            for (const tCol &f : c.To) {
                auto it = columns.find(f.Name);
                if (it == columns.end()) {
                    ADD_FAILURE() << f.Name << " is gone:\n" << after.Describe(name) << "\n" << log;
                    continue;
                }
                if (f.Type == 'C')
                    EXPECT_NE(it->second.find("CHAR(" + std::to_string(f.Length) + ")"), std::string::npos)
                        << f.Name << " " << it->second;
                else
                    EXPECT_FALSE(IsTextType(it->second)) << f.Name << " " << it->second;
                columns.erase(it);
            }
            EXPECT_EQ(columns, controls) << after.Describe(name);
            // Every column kept keeps its NULL rule and its default; one whose values become text (or text
            // no more) takes the empty value of its new type as its default where it had one.
            EXPECT_EQ(NullRules(after, name, before), NullRules(before, name, after)) << log;
            // The record-number key, on its columns, and every index with its keys and uniqueness.
            const auto *made = after.Catalogue().FindTable(name);
            EXPECT_TRUE(made != nullptr && !made->primaryKey.empty()) << after.Describe(name) << "\n" << log;
            if (made != nullptr && before.Catalogue().FindTable(name) != nullptr) {
                EXPECT_EQ(made->keyColumns, before.Catalogue().FindTable(name)->keyColumns)
                    << after.Describe(name);
            }
            // An index over a dropped column goes with it.
            EXPECT_EQ(IndexesOf(after, name), IndexesOf(before, name, c.To));
            // A field the change adds takes its default: no copy names it.
            std::set<std::string> added;
            for (const tCol &f : c.To)
                added.insert(f.Name);
            for (const tCol &f : from)
                added.erase(f.Name);
            CheckCopies(name, before, after, added, from, c.To, mark);
            // The field metadata a client then reads: every number with its size and decimals, nothing
            // of a field that is no number.
            EXPECT_EQ(FieldMetadata(name, from, StandinLog(), mark), NumbersOf(c.To)) << log;
        }
    }

    // Every copy into the table or its backup names every column the target has (but the fields the change
    // adds); a statement run in blocks of record numbers also reaches the rows numbered 0 or below (a block
    // of them, or the statement whole).
    void CheckCopies(const std::string &name, const tCatalogueReplay &before, const tCatalogueReplay &after,
                     const std::set<std::string> &added, const std::vector<tCol> &from,
                     const std::vector<tCol> &to, size_t mark) {
        std::set<std::string> oldColumns;
        for (const auto &[column, type] : ColumnsOf(before, name))
            oldColumns.insert(column);
        std::vector<std::string> texts;
        std::set<std::string> heads;
        // Each column an UPDATE assigns, with what it reads: a table (a query's) or a temporary column.
        std::map<std::string, std::set<std::string>> assigned;
        for (const tStandinStatement &st : StandinLog().Statements(mark))
            texts.push_back(st.Sql);
        for (const std::string &sql : texts) {
            const std::string up = Upper(sql);
            if (up.rfind("INSERT INTO ", 0) == 0 && up.find(" SELECT ") != std::string::npos &&
                up.find("QOR_") == std::string::npos) {
                const tCopy copy = CopyOf(up);
                // The table made again (or its online copy) holds the new columns; a backup the old table's.
                const bool made = copy.Target == name || copy.Target == name + "_NEW";
                std::set<std::string> wanted;
                for (const auto &[column, type] : ColumnsOf(made ? after : before, name))
                    if (!made || added.count(column) == 0)
                        wanted.insert(column);
                const std::set<std::string> got(copy.Columns.begin(), copy.Columns.end());
                EXPECT_EQ(got, wanted) << sql;
                // Each column from its own: the items of the SELECT by position, from the right table (the
                // table made again from its backup, a backup or new table from the table).
                const size_t select = up.find(" SELECT ");
                const size_t fromAt = up.find(" FROM ", select);
                ASSERT_NE(fromAt, std::string::npos) << sql;
                const std::vector<std::string> items = Items(up.substr(select + 8, fromAt - select - 8));
                ASSERT_EQ(items.size(), copy.Columns.size()) << sql;
                std::string source;
                for (size_t at = fromAt + 6; at < up.size() && up[at] != ' '; ++at)
                    source += up[at];
                const size_t dot = source.rfind('.');
                source = Bare(dot == std::string::npos ? source : source.substr(dot + 1));
                EXPECT_EQ(source, copy.Target == name ? name + "_BKP" : name) << sql;
                const bool backup = copy.Target == name + "_BKP";
                for (size_t i = 0; i < items.size(); ++i)
                    EXPECT_EQ(
                        JudgeItem(copy.Columns[i], items[i], from, backup ? from : to, oldColumns, false,
                                  RefusesTooLong()),
                        "")
                        << sql;
            }
            // The in-place conversions: each assignment from its own column (or its temporary copy), or a
            // default for the rows where the column has none. An assignment from a query (the Oracle
            // rebuild's copy back from its backup) is judged by what the query selects.
            if (up.rfind("UPDATE ", 0) == 0 && up.find("QOR_") == std::string::npos &&
                up.find(" SET ") != std::string::npos) {
                const size_t set = up.find(" SET ") + 5;
                const size_t where = TopLevel(up, " WHERE ", set);
                for (const std::string &assignment : Items(up.substr(set, where - set))) {
                    const size_t eq = assignment.find('=');
                    ASSERT_NE(eq, std::string::npos) << sql;
                    const std::string target = Bare(assignment.substr(0, eq));
                    std::string item = assignment.substr(eq + 1);
                    item.erase(0, item.find_first_not_of(' '));
                    item.erase(item.find_last_not_of(' ') + 1);
                    std::string source; // the table the query reads, or the temporary column read
                    if (item.rfind("( SELECT ", 0) == 0 || item.rfind("(SELECT ", 0) == 0) {
                        const size_t select = item.find("SELECT ") + 7;
                        const size_t fromAt = TopLevel(item, " FROM ", select);
                        ASSERT_NE(fromAt, std::string::npos) << sql;
                        for (size_t at = fromAt + 6; at < item.size() && item[at] != ' ' && item[at] != ')'; ++at)
                            source += item[at];
                        source = Bare(source.substr(source.rfind('.') + 1));
                        item = item.substr(select, fromAt - select);
                        item.erase(item.find_last_not_of(' ') + 1);
                    }
                    for (const std::string &w : Words(item))
                        if (w.rfind("TMPC", 0) == 0)
                            source = w;
                    if (!source.empty())
                        assigned[target].insert(source);
                    const std::vector<std::string> words = Words(item);
                    const bool literal = std::all_of(words.begin(), words.end(), [](const std::string &w) {
                        return std::isdigit(static_cast<unsigned char>(w[0]));
                    });
                    if (literal && where != std::string::npos &&
                        (up.find(target + " IS NULL", where) != std::string::npos ||
                         up.find("[" + target + "] IS NULL", where) != std::string::npos))
                        continue;
                    EXPECT_EQ(JudgeItem(target, item, from, to, oldColumns, true, RefusesTooLong()), "") << sql;
                }
            }
            const size_t block = up.find("R_E_C_N_O_ > ");
            if (block == std::string::npos || up.find("R_E_C_N_O_ <= ", block) == std::string::npos ||
                up.rfind("SELECT ", 0) == 0)
                continue;
            // The statement's head: the text before the block's condition.
            std::string head = up.substr(0, block);
            while (!head.empty() && head.back() == ' ')
                head.pop_back();
            for (const char *joint : {" WHERE", " AND"})
                if (head.size() >= std::strlen(joint) &&
                    head.compare(head.size() - std::strlen(joint), std::string::npos, joint) == 0)
                    head.erase(head.size() - std::strlen(joint));
            if (!heads.insert(head).second)
                continue;
            // The blocks of the statement, with the one for the rows numbered 0 or below, reach every number
            // up to the highest without a gap (or the statement runs whole).
            bool whole = false, below = false;
            std::vector<std::pair<long, long>> blocks;
            for (const std::string &other : texts) {
                const std::string o = Upper(other);
                if (o.rfind(head, 0) != 0)
                    continue;
                whole = whole || o == head;
                const size_t lo = o.find("R_E_C_N_O_ > ", head.size());
                const size_t hi = o.find("R_E_C_N_O_ <= ", head.size());
                if (hi == std::string::npos)
                    continue;
                const long top = std::atol(o.c_str() + hi + 14);
                if (lo == std::string::npos)
                    below = below || top == 0;
                else
                    blocks.emplace_back(std::atol(o.c_str() + lo + 13), top);
            }
            if (whole)
                continue;
            EXPECT_TRUE(below) << "no statement reaches the rows numbered 0 or below: " << sql;
            std::sort(blocks.begin(), blocks.end());
            long reached = 0;
            for (const auto &[lo, hi] : blocks) {
                EXPECT_LE(lo, reached) << "the numbers after " << reached << " are skipped: " << sql;
                reached = std::max(reached, hi);
            }
            EXPECT_GE(reached, kHighest) << "the blocks stop short of the highest number: " << sql;
        }
        if (RefusesTooLong())
            CheckOracleCopiesBack(name, from, to, texts, assigned);
    }

    // The Oracle kinds keep the table's rows: a column whose Oracle type changes (a text's length, a type)
    // is changed where it is (MODIFY), or moved aside and its values copied back: the rebuild selects it
    // into the backup and assigns it from there, the change in place renames it to a temporary column and
    // assigns it from that. The online copy's INSERT is checked with the other copies.
    void CheckOracleCopiesBack(const std::string &name, const std::vector<tCol> &from, const std::vector<tCol> &to,
                               const std::vector<std::string> &texts,
                               const std::map<std::string, std::set<std::string>> &assigned) const {
        std::vector<std::string> backup;
        std::map<std::string, std::string> renamed;
        bool copied = false; // the online copy
        for (const std::string &sql : texts) {
            const std::string up = Upper(sql);
            if (up.rfind("CREATE TABLE " + name + "_BKP AS ( SELECT ", 0) == 0) {
                const size_t list = up.find(" SELECT ") + 8;
                backup = Items(up.substr(list, TopLevel(up, " FROM ", list) - list));
            }
            const std::string rename = "ALTER TABLE " + name + " RENAME COLUMN ";
            if (up.rfind(rename, 0) == 0) {
                const size_t to = up.find(" TO ", rename.size());
                if (to != std::string::npos)
                    renamed[Bare(up.substr(rename.size(), to - rename.size()))] = Bare(up.substr(to + 4));
            }
            copied = copied || up.rfind("INSERT INTO " + name + "_NEW", 0) == 0;
        }
        if (copied)
            return;
        for (const tCol &o : from)
            for (const tCol &n : to) {
                if (n.Name != o.Name || (n.Type == o.Type && (n.Type != 'C' || n.Length == o.Length)))
                    continue;
                bool modified = false;
                for (const std::string &sql : texts)
                    modified = modified || Upper(sql).rfind("ALTER TABLE " + name + " MODIFY " + n.Name + " ", 0) == 0;
                if (modified)
                    continue;
                const auto reads = assigned.find(n.Name);
                const std::set<std::string> none;
                const std::set<std::string> &read = reads == assigned.end() ? none : reads->second;
                const auto aside = renamed.find(n.Name);
                if (aside != renamed.end()) {
                    EXPECT_EQ(read, std::set<std::string>{aside->second})
                        << n.Name << " is moved to " << aside->second << " and not copied back from it";
                    continue;
                }
                EXPECT_NE(std::find(backup.begin(), backup.end(), n.Name), backup.end())
                    << n.Name << " is changed but neither modified, moved aside nor in the backup";
                EXPECT_EQ(read, std::set<std::string>{name + "_BKP"})
                    << n.Name << " is not copied back from the backup";
            }
    }
};

// MSSQL's add-fields mode (the online switch, fields added alone) that fails midway takes back what it did
// (the default, the column, then the field metadata row of the field added) and the answer names the step;
// the other fields' registrations are never deleted, so a failed registration leaves them as they were.
// It stands first: the rules of the suite's other cases stay on the server, and their field metadata rules
// would answer the insert this case fails.
TEST_P(RestructureStandin, AFailedAddTakesTheAddedFieldsBack) {
    std::string lacking;
    Modes(lacking);
    if (RefusesTooLong())
        GTEST_SKIP() << Kind()
                     << ": the failures are SQL Server's statements; the Oracle suites fail its add-fields "
                        "mode at its field registration (test_oraclealter)";
    if (Kind() != "MSSQL")
        GTEST_SKIP() << lacking;
    auto s = ModeSession(tRuleMode::Online);
    ASSERT_TRUE(s);
    const struct {
        const char *name, *fails, *step; // `fails`: the statement answered with an error
    } cases[] = {
        // First: the rules of a case stay, and its field metadata rules would answer a later case's insert.
        {"RSADDR", "QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) VALUES(N'dbo.RSADDR'",
         "register the fields"},
        {"RSADDF", "UPDATE dbo.[RSADDF] SET [A1_QTD] = 0 ", "fill the rows"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        const std::string name = c.name;
        std::vector<tCol> to = kRuleTable;
        to.push_back({"A1_QTD", 'N', 5, 0});
        ASSERT_TRUE(OnlineInPlace(kRuleTable, to));
        tStandinScript rules;
        rules.Contains(c.fails).Times(1).Diag("40001", 1205,
                                              "Transaction was deadlocked on lock resources with another process");
        rules.Append(CaseRules(name, RuleCases().front()));
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, rules, TableRules(RuleTable(name, kRuleTable)), {c.fails});
        EXPECT_EQ(run.status, -19) << run.log;
        EXPECT_NE(s->Error().find(c.step), std::string::npos) << s->Error();
        EXPECT_NE(s->Error().find("taken back"), std::string::npos) << s->Error();
        EXPECT_EQ(run.after.Describe(name), run.before.Describe(name)) << run.log;
        EXPECT_EQ(FieldMetadata(name, kRuleTable, StandinLog(), run.mark, {c.fails}), NumbersOf(kRuleTable))
            << run.log;
    }
}

// A copy that comes up short is refused at the swap: -19, and the table stays as it was, nothing of the run
// left beside it. Short is a backup's count above the table's, and on DB2, which counts the table once the
// rows are back from the backup (rows others wrote since may add to it), a backup row whose record number
// the table lacks, though the counts agree. The Oracle kinds' table keeps its rows and takes the changed
// columns back from a backup of them: a backup row the table lacks refuses the change there too, and the
// backup, which alone holds that row's values, is kept.
TEST_P(RestructureStandin, ShortCopyIsRefused) {
    auto s = ModeSession(tRuleMode::Rebuild);
    ASSERT_TRUE(s);
    const std::vector<tCol> to = {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'C', 12, 0}};
    // DB2 and the Oracle kinds count the table once the rows are back from the backup: short is fewer than
    // the backup's there.
    const bool counted = Kind() == "DB2" || RefusesTooLong();
    const std::string backupRows = counted ? "4" : "2";
    const struct {
        std::string name, count, rows, reason;
    } cases[] = {
        {"RSSHORT", "", backupRows, "its backup " + backupRows},
        {"RSMISS", " WHERE NOT EXISTS {*}", "1", "lacks 1 of the rows of its backup"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "RSMISS" && !counted)
            continue;
        const std::string name = c.name;
        tStandinScript rules;
        rules.On("SELECT COUNT(*) {*}FROM {*}" + name + "_BKP{*}" + c.count).Columns({"TOTAL:I"}).Row({c.rows});
        rules.Append(CaseRules(name, RuleCases().front()));
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, rules, TableRules(RuleTable(name, kRuleTable)));
        EXPECT_EQ(run.status, -19) << run.log;
        EXPECT_NE(s->Error().find(c.reason), std::string::npos) << s->Error();
        // The Oracle kinds add a column taken back after the others (every column as it was, in another
        // order), and keep the backup, named in the answer.
        const std::string kept = RefusesTooLong() ? name + "_BKP" : name;
        if (RefusesTooLong()) {
            EXPECT_EQ(ColumnsOf(run.after, name), ColumnsOf(run.before, name)) << run.log;
            EXPECT_EQ(NullRules(run.after, name, run.before), NullRules(run.before, name, run.after))
                << run.log;
            EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name)) << run.log;
            EXPECT_NE(s->Error().find(kept), std::string::npos) << s->Error();
            EXPECT_NE(run.after.Catalogue().FindTable(kept), nullptr) << run.log;
        } else {
            EXPECT_EQ(run.after.Describe(name), run.before.Describe(name)) << run.log;
        }
        for (const std::string &t : run.after.Catalogue().TableNames())
            EXPECT_TRUE(Upper(t) == name || Upper(t) == kept || Upper(t).rfind(name + "_", 0) != 0)
                << t << "\n"
                << run.log;
        EXPECT_EQ(FieldMetadata(name, kRuleTable, StandinLog(), run.mark), NumbersOf(kRuleTable)) << run.log;
    }
}

// A rebuild whose field registration fails midway keeps the registrations the table had: the old rows'
// deletes and the new ones' inserts are one transaction.
TEST_P(RestructureStandin, AFailedRegistrationOfARebuildKeepsTheRowsThereWere) {
    auto s = ModeSession(tRuleMode::Rebuild);
    ASSERT_TRUE(s);
    const std::string name = kRefusedRegistrationTable;
    // DB2 widens a text in place whatever the session's switch says: it rebuilds for a shortening.
    const uint16_t nameLength = Kind() == "DB2" ? 10 : 30;
    const std::vector<tCol> to = {
        {"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', nameLength, 0}, {"A1_VAL", 'N', 14, 2}};
    const std::string fails = Kind() == "MSSQL" ? "N'dbo." + name + "',N'A1_VAL'" : name + "','A1_VAL'";
    const bool oci = Kind() == "ORACLE" || Kind() == "TIBERO";
    tStandinScript rules;
    // The OCI library reports an error record. DB2's and Informix's refusals stand ahead of their login
    // fixtures (Configure).
    if (oci)
        rules.Contains(fails)
            .Times(1)
            .Line("  ora execute 1 ORA-00001: unique constraint (QOR_FIELDI) violated")
            .Result("error");
    else if (Kind() != "INFORMIX" && Kind() != "DB2")
        RefuseRegistration(rules, fails);
    rules.Append(CaseRules(name, RuleCases().front()));
    const tAlterRun run =
        AlterOnce(*s, name, kRuleTable, to, rules, TableRules(RuleTable(name, kRuleTable)), {fails});
    EXPECT_NE(run.status, 0) << run.log;
    EXPECT_NE(run.log.find(fails), std::string::npos) << run.log;
    EXPECT_EQ(FieldMetadata(name, kRuleTable, StandinLog(), run.mark, {fails}, oci), NumbersOf(kRuleTable))
        << run.log;
}

std::string TakingNulls(std::string line, const std::string &column, bool keepDefault);

// Under AcceptNullContent, where the table's fields take NULLs and have no default: a field widened in place
// (or, where the kind has no such change, made again) keeps its NULL rule (a NOT NULL restated would fail on
// a NULL it holds) and gets no default. MSSQL's ALTER COLUMN, DB2's SET DATA TYPE, Informix's and the
// Oracle kinds' MODIFY.
TEST_P(RestructureStandin, AWidenedFieldKeepsItsNullsUnderAcceptNullContent) {
    if (Kind() != "MSSQL" && Kind() != "DB2" && Kind() != "INFORMIX" && !RefusesTooLong())
        GTEST_SKIP() << Kind() << ": its widened fields are covered by ColumnsKeepTheirOwnNullRules";
    auto s = Session("RSNULLS");
    ASSERT_TRUE(s);
    const std::string name = "RSNULL";
    const std::vector<tCol> to = {{"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 0}};
    // The fields as a DBA may make them: NULL, no default; A1_COD holds NULLs.
    tStandinScript tableRules;
    if (Kind() == "MSSQL") {
        tableRules = NullFields(TableRules(RuleTable(name, kRuleTable)), kRuleTable);
    } else {
        std::istringstream in(TableRules(RuleTable(name, kRuleTable)).Text());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("declare CREATE TABLE ", 0) == 0)
                for (const tCol &f : kRuleTable)
                    line = TakingNulls(line, f.Name, false);
            tableRules.Line(line);
        }
        tableRules.Line("nulls " + name + " A1_COD");
    }
    tStandinScript rules;
    // One rule, of this table only: the rules stay for the suite's later cases.
    if (Kind() == "MSSQL")
        rules.On("ALTER TABLE dbo.[" + name + "] ALTER COLUMN [A1_COD] {*} NOT NULL")
            .Diag("23000", 515,
                  "Cannot insert the value NULL into column 'A1_COD'; column does not allow nulls.");
    rules.Append(CaseRules(name, RuleCases().front()));
    const tAlterRun run = AlterOnce(*s, name, kRuleTable, to, rules, tableRules);
    ASSERT_EQ(NullRules(run.before, name, run.before).at("A1_COD"), "NULL") << run.before.Describe(name);
    ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
    EXPECT_NE(ColumnsOf(run.after, name).at("A1_COD").find("CHAR(8)"), std::string::npos)
        << run.after.Describe(name);
    EXPECT_EQ(NullRules(run.after, name, run.before), NullRules(run.before, name, run.after)) << run.log;
    EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
}

// MSSQL tables placed as a database may hold them, restructured in each mode: the table, its primary key
// (clustered or not) and every index stay in the file group or partition scheme they live in, whatever the
// settings (PartKey, TableSpace) would give a new table.
TEST_P(RestructureStandin, ARebuildKeepsTheTableInItsFileGroup) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": its catalogue has no file groups";
    struct tPlacing {
        const char *what;
        std::string settings; // the suffix of the environments (kPlacingSettings)
        std::vector<std::string> declared;
        tPlacement placement;
        std::string tableSpace; // where the catalogue has the table's rows
    };
    const std::vector<tPlacing> cases = {
        // Its primary key made after its other indexes (nonclustered, so numbered after them).
        {"a table in a file group of its own, one index and its key in PRIMARY",
         "",
         {"ALTER DATABASE CURRENT ADD FILEGROUP [RSDATA]"},
         {"[RSDATA]", "[PRIMARY]", false, "[PRIMARY]"},
         "RSDATA"},
        {"a table on a partition scheme, PartKey naming it",
         "PART",
         {"CREATE PARTITION FUNCTION RSPF (int) AS RANGE LEFT FOR VALUES (1000)",
          "CREATE PARTITION SCHEME RSPS AS PARTITION RSPF ALL TO ([PRIMARY])"},
         {"RSPS(R_E_C_N_O_)", "", true, ""},
         "RSPS"},
        {"a file group whose name needs brackets",
         "",
         {"ALTER DATABASE CURRENT ADD FILEGROUP [FG-DATA]"},
         {"[FG-DATA]", "", true, ""},
         "FG-DATA"},
        {"a table in PRIMARY, TableSpace naming another group",
         "SPACE",
         {"ALTER DATABASE CURRENT ADD FILEGROUP [RSOTHER]"},
         {"", "", true, ""},
         ""},
    };
    int number = 0;
    for (const tPlacing &c : cases) {
        ++number;
        for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online}) {
            SCOPED_TRACE(std::string(c.what) + ", " + RuleModeName(mode));
            auto s = ModeSession(mode, false, c.settings);
            ASSERT_TRUE(s);
            const std::string name = "RSPL" + std::to_string(number) + RuleModeName(mode)[0];
            std::vector<tCol> to = kRuleTable;
            to[1].Length = 15;
            const tAlterRun run = AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()),
                                            Placed(name, c.declared, c.placement));
            ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
            const auto *table = run.before.Catalogue().FindTable(name);
            ASSERT_NE(table, nullptr);
            ASSERT_EQ(table->fileGroup, c.tableSpace);
            EXPECT_EQ(PlacementOf(run.after, name), PlacementOf(run.before, name)) << run.log;
            EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
        }
    }
}

// An MSSQL rebuild of a table the database numbers (IDENTITY) that fails once it has turned IDENTITY_INSERT
// on, offline and online: it turns it off again, so that the next rebuild on the same connection, of another
// such table, can turn it on for that one.
TEST_P(RestructureStandin, AFailedRebuildTurnsIdentityInsertOff) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": its tables have no IDENTITY_INSERT";
    for (const tRuleMode mode : {tRuleMode::Rebuild, tRuleMode::Online}) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        std::vector<tCol> to = kRuleTable;
        to[1].Length = 15;
        auto identityTable = [&](const std::string &name) {
            tStandinTable table = RuleTable(name, kRuleTable);
            tStandinTable::tShape shape = table.GetShape();
            shape.Numbering = tStandinTable::tShape::Identity;
            table.Shape(shape);
            return NullFields(TableRules(table), kRuleTable);
        };
        const std::string failing = std::string("RSIDF") + RuleModeName(mode)[0];
        const std::string copy =
            "INSERT INTO dbo.[" + failing + (mode == tRuleMode::Online ? "_NEW" : "") + "](";
        tStandinScript rules;
        rules.Contains(copy).Times(1).Diag("40001", 1205,
                                           "Transaction was deadlocked on lock resources with another process");
        rules.Append(CaseRules(failing, RuleCases().front()));
        const tAlterRun failed = AlterOnce(*s, failing, kRuleTable, to, rules, identityTable(failing), {copy});
        ASSERT_EQ(failed.status, -19) << failed.log;
        EXPECT_NE(failed.log.find("SET IDENTITY_INSERT dbo.[" + failing +
                                  (mode == tRuleMode::Online ? "_NEW" : "") + "] OFF"),
                  std::string::npos)
            << failed.log;
        const std::string next = std::string("RSIDN") + RuleModeName(mode)[0];
        const tAlterRun run =
            AlterOnce(*s, next, kRuleTable, to, CaseRules(next, RuleCases().front()), identityTable(next));
        EXPECT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
    }
}

// A table with defaults of its own beside the gateway's empty ones, in every mode: a column kept as it was
// keeps its default, a widened one keeps it, and one shortened below its default's text takes the gateway's
// empty value (SQL Server would take the longer text, then refuse each insert that leaves the column to it).
// How a kind gives the rule table's columns defaults of their own, and how its catalogue shows them: one
// function per kind, a row of kOwnDefaults, so that each kind's row stands on its own.
struct tOwnDefaults {
    // The table's CREATE TABLE (one script line, as the gateway wrote it) with A1_COD defaulting to
    // 'C00000', A1_NOME to 'SEM NOME' and A1_VAL, which takes NULLs then, to 5; a failed expectation where
    // the line is not as the gateway writes it.
    std::function<std::string(const std::string &line, const std::string &table)> Rewrite;
    // The rules NullRules shows: A1_COD keeping its own default, A1_COD with the gateway's empty value
    // (shortened below its default's text), A1_NOME's and A1_VAL's (A1_VAL's NULL rule is the kind's).
    std::string CodeKept = "NOT NULL DEFAULT 'C00000'";
    std::string CodeEmpty = "NOT NULL DEFAULT ''";
    std::string Name = "NOT NULL DEFAULT 'SEM NOME'";
    std::string Value = "NOT NULL DEFAULT 5";
    // A text of the type the catalogue shows for A1_COD of `length` characters.
    std::function<std::string(uint16_t length)> CodeType = [](uint16_t length) {
        return "VARCHAR(" + std::to_string(length) + ")";
    };
};

tOwnDefaults MssqlOwnDefaults() {
    tOwnDefaults d;
    d.Rewrite = [](std::string line, const std::string &table) {
        for (const auto &[column, value] : {std::pair<std::string, std::string>{"A1_COD", "('C00000')"},
                                            {"A1_NOME", "('SEM NOME')"},
                                            {"A1_VAL", "((5))"}}) {
            const std::regex gateway("NOT NULL( +CONSTRAINT \\[" + table + "_" + column +
                                     "_DF\\] DEFAULT )('[^']*'|0)");
            EXPECT_TRUE(std::regex_search(line, gateway)) << line;
            line = std::regex_replace(line, gateway,
                                      std::string(column == "A1_VAL" ? "NULL" : "NOT NULL") + "$1" + value);
        }
        return line;
    };
    d.Value = "NULL DEFAULT 5";
    return d;
}

// OpenEdge and Informix write a plain DEFAULT after the column's type (Informix before its NULL rule).
// A1_VAL stays NOT NULL on both, the rule the table has for it.
tOwnDefaults PlainOwnDefaults() {
    tOwnDefaults d;
    d.Rewrite = [](std::string line, const std::string &) {
        for (const auto &[column, value] : {std::pair<std::string, std::string>{"A1_COD", "'C00000'"},
                                            {"A1_NOME", "'SEM NOME'"},
                                            {"A1_VAL", "5"}}) {
            const std::regex gateway(column + " ([A-Z]+(\\([0-9]+\\))?) DEFAULT ('[^']*'|0\\.0) ");
            EXPECT_TRUE(std::regex_search(line, gateway)) << line;
            line = std::regex_replace(line, gateway, column + " $1 DEFAULT " + value + " ");
        }
        return line;
    };
    return d;
}

// Oracle keeps what the DDL wrote after DEFAULT; A1_VAL takes NULLs there.
tOwnDefaults OracleOwnDefaults() {
    tOwnDefaults d;
    d.Rewrite = [](std::string line, const std::string &) {
        for (const auto &[column, value] : {std::pair<std::string, std::string>{"A1_COD", "'C00000' NOT NULL"},
                                            {"A1_NOME", "'SEM NOME' NOT NULL"},
                                            {"A1_VAL", "5"}}) {
            const std::regex gateway(column + " ([A-Z0-9()]+) DEFAULT ('[^']*'|0\\.0) NOT NULL");
            EXPECT_TRUE(std::regex_search(line, gateway)) << line;
            line = std::regex_replace(line, gateway, column + " $1 DEFAULT " + value);
        }
        return line;
    };
    d.Value = "NULL DEFAULT 5";
    d.CodeType = [](uint16_t length) { return "CHAR(" + std::to_string(length) + ")"; };
    return d;
}

// DB2 keeps a default's text as written; A1_VAL keeps the NOT NULL the table has for it.
tOwnDefaults Db2OwnDefaults() {
    tOwnDefaults d;
    d.Rewrite = [](std::string line, const std::string &) {
        for (const auto &[column, value] : {std::pair<std::string, std::string>{"A1_COD", "'C00000'"},
                                            {"A1_NOME", "'SEM NOME'"},
                                            {"A1_VAL", "5"}}) {
            const std::regex gateway("(\\b" + column +
                                     " [A-Z]+(\\([0-9]+\\))? NOT NULL +DEFAULT) +('[^']*'|0\\.0)");
            EXPECT_TRUE(std::regex_search(line, gateway)) << line;
            line = std::regex_replace(line, gateway, "$1 " + value);
        }
        return line;
    };
    return d;
}

const std::map<std::string, std::function<tOwnDefaults()>> kOwnDefaults = {
    {"MSSQL", MssqlOwnDefaults},
    {"OPENEDGE", PlainOwnDefaults},
    {"INFORMIX", PlainOwnDefaults},
    {"ORACLE", OracleOwnDefaults},
    {"TIBERO", OracleOwnDefaults},
    {"DB2", Db2OwnDefaults},
};

// A column's own default (a DBA's or an application's) stays through every mode where the column keeps
// its type and the default still fits it; the definition the server passes carries no default, so each one
// comes from the catalogue as it stands.
TEST_P(RestructureStandin, ColumnsKeepTheirOwnDefaults) {
    const auto kind = kOwnDefaults.find(Kind());
    if (kind == kOwnDefaults.end())
        GTEST_SKIP() << Kind()
                     << ": its restructurings still make each column with the gateway's empty default";
    const tOwnDefaults own = kind->second();
    struct tChange {
        const char *What;
        uint16_t CodeLength;
        const std::string &CodeRule;
        uint16_t NameLength = 20;
    };
    // A1_NOME shortened to 10 (its default 'SEM NOME' still fits) makes every kind rebuild the table.
    const tChange changes[] = {{"widened", 8, own.CodeKept},
                               {"shortened below its default", 4, own.CodeEmpty},
                               {"widened, A1_NOME shortened", 8, own.CodeKept, 10}};
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking)) {
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        for (const tChange &change : changes) {
            SCOPED_TRACE(std::string(RuleModeName(mode)) + ", A1_COD " + change.What);
            const std::string name = "RSDEF" + std::to_string(++number);
            const tStandinScript tableRules =
                RewrittenTableRules(RuleTable(name, kRuleTable), [&](const std::string &line) { return own.Rewrite(line, name); });
            std::vector<tCol> to = kRuleTable;
            to[0].Length = change.CodeLength;
            to[1].Length = change.NameLength;
            const tAlterRun run =
                AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
            ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
            const std::map<std::string, std::string> before = NullRules(run.before, name, run.after);
            const std::map<std::string, std::string> after = NullRules(run.after, name, run.before);
            ASSERT_EQ(before.at("A1_NOME"), own.Name) << run.before.Describe(name);
            EXPECT_NE(ColumnsOf(run.after, name).at("A1_COD").find(own.CodeType(change.CodeLength)),
                      std::string::npos)
                << run.after.Describe(name);
            EXPECT_EQ(after.at("A1_COD"), change.CodeRule) << run.log;
            // The other columns keep theirs, the gateway's own empty ones as they were.
            for (const char *kept : {"A1_NOME", "A1_VAL", "D_E_L_E_T_", "R_E_C_N_O_", "R_E_C_D_E_L_"})
                EXPECT_EQ(after.at(kept), before.at(kept)) << kept << "\n" << run.log;
            EXPECT_EQ(after.at("A1_VAL"), own.Value);
            EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
        }
    }
}

// A date's own default through every mode: OpenEdge keeps the current date (SYSDATE) and a yyyy-mm-dd
// literal; Informix keeps TODAY, and a date literal, whose stored text depends on the settings it was written
// under, only where the column is not made again (in place): a rebuild gives the column the gateway's empty
// value, none. A literal in another form (01/31/2026) fares so on both kinds, with a warning that names it.
TEST_P(RestructureStandin, ADateKeepsItsOwnDefault) {
    if (Kind() != "OPENEDGE" && Kind() != "INFORMIX")
        GTEST_SKIP() << Kind() << ": its catalogue gives a date's default as it gives any other column's";
    const bool openEdge = Kind() == "OPENEDGE";
    const std::string today = openEdge ? "SYSDATE" : "TODAY";
    std::vector<tCol> from = kRuleTable;
    from.push_back({"A1_DT", 'J', 8, 0});
    from.push_back({"A1_DTH", 'J', 8, 0});
    from.push_back({"A1_DTU", 'J', 8, 0});
    std::vector<tCol> to = from;
    to[0].Length = 8;
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking)) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = "RSDT" + std::to_string(++number);
        const tStandinScript tableRules = RewrittenTableRules(RuleTable(name, from), [&](std::string line) {
            for (const auto &[column, value] : {std::pair<std::string, std::string>{"A1_DT", "'2026-01-31'"},
                                                {"A1_DTH", today},
                                                {"A1_DTU", "'01/31/2026'"}}) {
                const size_t at = line.find(" " + column + " DATE");
                EXPECT_NE(at, std::string::npos) << line;
                if (at != std::string::npos)
                    line.insert(at + column.size() + 6, " DEFAULT " + value);
            }
            return line;
        });
        const tAlterRun run = AlterOnce(*s, name, from, to, CaseRules(name, RuleCases().front()), tableRules);
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        const std::map<std::string, std::string> before = NullRules(run.before, name, run.after);
        const std::map<std::string, std::string> after = NullRules(run.after, name, run.before);
        ASSERT_EQ(before.at("A1_DT"), "NULL DEFAULT '2026-01-31'") << run.before.Describe(name);
        EXPECT_EQ(after.at("A1_DTH"), "NULL DEFAULT " + today) << run.log;
        EXPECT_EQ(after.at("A1_DT"), openEdge || mode == tRuleMode::InPlace ? before.at("A1_DT") : "NULL")
            << run.log;
        // A literal in a form that reads differently under another date format is not written back where
        // the column is made again (on OpenEdge in every mode: it makes the table again for this change):
        // the column takes the empty value, and the change says so.
        const bool madeAgain = openEdge || mode != tRuleMode::InPlace;
        EXPECT_EQ(after.at("A1_DTU"), madeAgain ? "NULL" : before.at("A1_DTU")) << run.log;
        EXPECT_EQ(Warnings("Column [A1_DTU] of table [" + name +
                           "]: its default 01/31/2026 cannot be written back"),
                  madeAgain ? 1u : 0u)
            << server_->Process().Output();
        for (const char *kept : {"A1_NOME", "A1_VAL", "D_E_L_E_T_", "R_E_C_N_O_"})
            EXPECT_EQ(after.at(kept), before.at(kept)) << kept << "\n" << run.log;
        EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
    }
}

// A number's own default in another form than a plain number, on OpenEdge, which makes the table again for
// this change in every mode: an exponent (1E3) and a plus sign (+5) are written back as the plain number of
// their value, and a form the driver does not take OpenEdge to read after DEFAULT (0x10) gives the column
// the gateway's empty value, with a warning that names it.
TEST_P(RestructureStandin, ANumberDefaultInAnotherFormIsWrittenPlainOrWarnedOf) {
    if (Kind() != "OPENEDGE")
        GTEST_SKIP() << Kind() << ": the forms of a number's default are the OpenEdge driver's own";
    std::vector<tCol> from = kRuleTable;
    from.push_back({"A1_QTD", 'N', 10, 0});
    from.push_back({"A1_HEX", 'N', 10, 0});
    std::vector<tCol> to = from;
    to[0].Length = 8;
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking)) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = "RSNUMF" + std::to_string(++number);
        const tStandinScript tableRules = RewrittenTableRules(RuleTable(name, from), [&](std::string line) {
            for (const auto &[column, value] : {std::pair<std::string, std::string>{"A1_VAL", "1E3"},
                                                {"A1_QTD", "+5"},
                                                {"A1_HEX", "0x10"}}) {
                const std::regex gateway(column + " ([A-Z]+(\\([0-9,]+\\))?) DEFAULT 0\\.0 ");
                EXPECT_TRUE(std::regex_search(line, gateway)) << line;
                line = std::regex_replace(line, gateway, column + " $1 DEFAULT " + value + " ");
            }
            return line;
        });
        const tAlterRun run = AlterOnce(*s, name, from, to, CaseRules(name, RuleCases().front()), tableRules);
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        const std::map<std::string, std::string> before = NullRules(run.before, name, run.after);
        const std::map<std::string, std::string> after = NullRules(run.after, name, run.before);
        ASSERT_EQ(before.at("A1_VAL"), "NOT NULL DEFAULT 1000") << run.before.Describe(name);
        EXPECT_EQ(after.at("A1_VAL"), "NOT NULL DEFAULT 1000") << run.log;
        EXPECT_EQ(after.at("A1_QTD"), "NOT NULL DEFAULT 5") << run.log;
        EXPECT_EQ(after.at("A1_HEX"), "NOT NULL DEFAULT 0") << run.log;
        for (const auto &[column, warned] : {std::pair<std::string, std::string>{"A1_VAL", ""},
                                             {"A1_QTD", ""},
                                             {"A1_HEX", "0x10 cannot be written back"}}) {
            const std::string about = "Column [" + column + "] of table [" + name + "]: its default ";
            EXPECT_EQ(Warnings(about), warned.empty() ? 0u : 1u) << column << "\n"
                                                                 << server_->Process().Output();
            EXPECT_EQ(Warnings(about + warned), warned.empty() ? 0u : 1u) << column;
        }
        for (const char *kept : {"A1_NOME", "D_E_L_E_T_", "R_E_C_N_O_"})
            EXPECT_EQ(after.at(kept), before.at(kept)) << kept << "\n" << run.log;
        EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
    }
}

// A table of the name that another owner has beside the session's (an ANSI Informix database holds one for
// each owner), its columns in another order, with defaults and an index of its own: a restructuring in every
// mode takes the defaults and the indexes of the session's table only.
TEST_P(RestructureStandin, AnotherOwnersTableOfTheNameLendsItNothing) {
    if (Kind() != "INFORMIX")
        GTEST_SKIP() << Kind() << ": its stand-in holds no other owner's tables";
    const tOwnDefaults own = PlainOwnDefaults();
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking)) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = "RSOWN" + std::to_string(++number);
        tStandinScript tableRules = RewrittenTableRules(
            RuleTable(name, kRuleTable), [&](const std::string &line) { return own.Rewrite(line, name); });
        tableRules.Line(
            "owned OTHER CREATE TABLE " + name +
            "(A1_VAL FLOAT DEFAULT 7 NOT NULL, A1_NOME VARCHAR(20) DEFAULT 'OUTRO' NOT NULL, A1_COD "
            "VARCHAR(6) DEFAULT 'X9' NOT NULL, D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL, "
            "R_E_C_N_O_ INTEGER DEFAULT 0 NOT NULL PRIMARY KEY CONSTRAINT " +
            name + "_PK, R_E_C_D_E_L_ INTEGER DEFAULT 0 NOT NULL) LOCK MODE ROW");
        tableRules.Line("owned OTHER CREATE INDEX " + name + "_X ON " + name + "(A1_VAL,R_E_C_N_O_)");
        std::vector<tCol> to = kRuleTable;
        to[0].Length = 8;
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        const std::map<std::string, std::string> before = NullRules(run.before, name, run.after);
        const std::map<std::string, std::string> after = NullRules(run.after, name, run.before);
        EXPECT_EQ(after.at("A1_COD"), own.CodeKept) << run.log;
        for (const char *kept : {"A1_NOME", "A1_VAL"})
            EXPECT_EQ(after.at(kept), before.at(kept)) << kept << "\n" << run.log;
        EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name)) << run.log;
    }
}

// A view of the name that another owner has beside the session's table is none of the session's: the table
// is no view to the gateway, and a restructuring in every mode changes it as a table (a view's structure
// is refused).
TEST_P(RestructureStandin, AnotherOwnersViewOfTheNameLeavesTheTableATable) {
    if (Kind() != "INFORMIX")
        GTEST_SKIP() << Kind() << ": its stand-in holds no other owner's tables";
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking)) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = "RSOWV" + std::to_string(++number);
        tStandinScript tableRules = TableRules(RuleTable(name, kRuleTable));
        tableRules.Line("owned OTHER CREATE TABLE " + name + "_SRC (A1_COD VARCHAR(6))");
        tableRules.Line("owned OTHER CREATE VIEW " + name + " AS SELECT A1_COD FROM " + name + "_SRC");
        std::vector<tCol> to = kRuleTable;
        to[0].Length = 8;
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        EXPECT_NE(ColumnsOf(run.after, name).at("A1_COD").find("(8)"), std::string::npos)
            << run.after.Describe(name);
        EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name)) << run.log;
    }
}

// A number field the client's structure names by another number letter ('F', as CREATEFILE takes it and
// stores an 'N') is no change of type, in every mode: the table keeps the field as a number with its own
// default and its values, and its indexes.
TEST_P(RestructureStandin, ANumberSentAsAnotherNumberLetterKeepsItsOwnDefault) {
    const auto kind = kOwnDefaults.find(Kind());
    if (kind == kOwnDefaults.end())
        GTEST_SKIP() << Kind() << ": its restructurings make each column with the gateway's empty default";
    const tOwnDefaults own = kind->second();
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking)) {
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        for (const auto &[from, to] : {std::pair{'N', 'F'}, std::pair{'F', 'N'}}) {
            SCOPED_TRACE(std::string(RuleModeName(mode)) + ", A1_VAL sent as " + from + " then " + to);
            const std::string name = "RSNUM" + std::to_string(++number);
            const tStandinScript tableRules =
                RewrittenTableRules(RuleTable(name, kRuleTable), [&](const std::string &line) { return own.Rewrite(line, name); });
            std::vector<tCol> before = kRuleTable, after = kRuleTable;
            before[2].Type = from;
            after[2].Type = to;
            const tAlterRun run =
                AlterOnce(*s, name, before, after, CaseRules(name, RuleCases().front()), tableRules);
            ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
            EXPECT_FALSE(IsTextType(ColumnsOf(run.after, name).at("A1_VAL"))) << run.after.Describe(name);
            EXPECT_EQ(NullRules(run.after, name, run.before).at("A1_VAL"), own.Value) << run.log;
            EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
        }
    }
}

// On the kinds whose DBMS refuses a default its column cannot take (DB2 with the DDL, SQL Server at each
// insert that takes it), in every mode: a text column shortened below its own default's text, and a number
// with a default of 123.45 whose field is made N(4,2) from N(5,2) (on SQL Server a DBA's NUMERIC(5,2); DB2
// describes no DECIMAL as a field, its numbers are DOUBLE). The change sends no statement the DBMS refuses
// and leaves no default an insert then fails on: the text takes the gateway's empty value, and the number
// keeps its default, as its column never becomes a NUMERIC(4,2) (a rebuild makes the kind's floating-point
// number, a change in place leaves the column as it is).
TEST_P(RestructureStandin, NoDefaultIsLeftThatTheDbmsRefuses) {
    if (Kind() != "MSSQL" && Kind() != "DB2")
        GTEST_SKIP() << Kind() << ": its stand-in refuses a default that does not fit with the DDL, which "
                     << "ColumnsKeepTheirOwnDefaults runs";
    const bool mssql = Kind() == "MSSQL";
    // The gateway's text of A1_COD's and A1_VAL's column, and what the DBA made of it.
    auto rewrite = [&](std::string line, const std::string &table) {
        const std::vector<std::pair<std::string, std::string>> own =
            mssql ? std::vector<std::pair<
                        std::string, std::string>>{{"\\[A1_COD\\] (VARCHAR\\(6\\) NOT NULL +CONSTRAINT \\[" +
                                                        table + "_A1_COD_DF\\] DEFAULT )'[^']*'",
                                                    "[A1_COD] $1('C00000')"},
                                                   {"\\[A1_VAL\\] FLOAT( NOT NULL +CONSTRAINT \\[" + table +
                                                        "_A1_VAL_DF\\] DEFAULT )0",
                                                    "[A1_VAL] NUMERIC(5,2)$1((123.45))"}}
                  : std::vector<std::pair<std::string, std::string>>{
                        {"(\\bA1_COD VARCHAR\\(6\\) NOT NULL +DEFAULT) +'[^']*'", "$1 'C00000'"},
                        {"(\\bA1_VAL DOUBLE NOT NULL +DEFAULT) +0\\.0", "$1 123.45"}};
        for (const auto &[gateway, dba] : own) {
            EXPECT_TRUE(std::regex_search(line, std::regex(gateway))) << line;
            line = std::regex_replace(line, std::regex(gateway), dba);
        }
        return line;
    };
    const std::vector<tCol> from = {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 5, 2}};
    const std::vector<tCol> to = {{"A1_COD", 'C', 4, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 4, 2}};
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking)) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = "RSFIT" + std::to_string(++number);
        const tStandinScript tableRules =
            RewrittenTableRules(RuleTable(name, from), [&](const std::string &line) { return rewrite(line, name); });
        const tAlterRun run = AlterOnce(*s, name, from, to, CaseRules(name, RuleCases().front()), tableRules);
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        ASSERT_EQ(ColumnsOf(run.before, name).at("A1_VAL"), mssql ? "NUMERIC(5,2)" : "DOUBLE")
            << run.before.Describe(name);
        const std::map<std::string, std::string> after = NullRules(run.after, name, run.before);
        EXPECT_EQ(after.at("A1_COD"), "NOT NULL DEFAULT ''") << run.log;
        // The number's default as the catalogue reads it back (NullRules reads no decimals of a number the
        // catalogue keeps in tokens).
        const auto *made = run.after.Catalogue().FindTable(name);
        ASSERT_NE(made, nullptr) << run.log;
        for (const auto &[column, written] : made->columns)
            if (column == "A1_VAL") {
                EXPECT_EQ(standin::Catalogue::DefaultExpression(written), "123.45") << written;
            }
        EXPECT_EQ(after.at("A1_VAL").rfind("NOT NULL DEFAULT ", 0), 0u) << after.at("A1_VAL");
        EXPECT_EQ(ColumnsOf(run.after, name).at("A1_VAL").find("(4,2)"), std::string::npos)
            << run.after.Describe(name);
        // A client's row that leaves every field to its default is taken.
        standin::Catalogue catalogue = run.after.Catalogue();
        bool understood = false;
        const std::optional<standin::Refusal> refused = catalogue.Apply(
            "INSERT INTO " + std::string(mssql ? "dbo.[" + name + "]" : name) + " (R_E_C_N_O_) VALUES (900)",
            understood);
        EXPECT_FALSE(refused) << refused->state << " " << refused->native << " " << refused->message;
    }
}

// A number field named as a word SQL Server reserves (KEY) made text, in every mode: each probe for values
// the change would lose names it as the kind's statements do, bracketed on SQL Server (which refuses KEY
// bare, 156) and plain on DB2 (which takes KEY as a name; assumed, not checked against a server), and the
// change goes through with the column made text.
TEST_P(RestructureStandin, ANumberNamedAsAReservedWordIsProbedAsTheKindNamesIt) {
    if (Kind() != "MSSQL" && Kind() != "DB2")
        GTEST_SKIP() << Kind() << ": its statements name no column otherwise than its probes do";
    const std::vector<tCol> from = {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"KEY", 'N', 12, 2}};
    const std::vector<tCol> to = {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"KEY", 'C', 15, 0}};
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking)) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = "RSKEY" + std::to_string(++number);
        const tAlterRun run = AlterOnce(*s, name, from, to, CaseRules(name, RuleCases().front()),
                                        TableRules(RuleTable(name, from)));
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        EXPECT_NE(ColumnsOf(run.after, name).at("KEY").find("CHAR(15)"), std::string::npos)
            << run.after.Describe(name);
        EXPECT_EQ(NullRules(run.after, name, run.before).at("KEY").rfind("NOT NULL", 0), 0u);
        EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
        // The probes of its digits, its integer range and its decimals.
        int probes = 0;
        for (const tStandinStatement &st : StandinLog().Statements(run.mark)) {
            const std::string up = Upper(st.Sql);
            const size_t where = up.find(" WHERE ");
            if (up.rfind("SELECT COUNT(*)", 0) != 0 || where == std::string::npos ||
                up.find("KEY", where) == std::string::npos)
                continue;
            ++probes;
            if (Kind() == "MSSQL") {
                EXPECT_FALSE(std::regex_search(up.substr(where), std::regex("[^[]KEY"))) << st.Sql;
            }
        }
        EXPECT_GE(probes, 2) << run.log;
    }
}

// SQL Server alters and drops no column a default is bound to (sp_bindefault, 5074): in place, a change of
// such a column is refused before any DDL, naming the default, and the table keeps it bound, while a change
// of another column goes through with the binding kept. The rebuild and the online copy make the table
// again and bind the default again to the new column, a column it leaves alone or changes: a row that
// leaves the column out takes the bound value. A new column that cannot take that value (too short for it)
// takes the gateway's empty default, unbound. A default renamed after it was made keeps its first name in
// its definition; it is bound again by the name it has now, not to another default that took the old one.
// One made in another schema is bound again by its schema and name as made, not to one of that name in dbo.
TEST_P(RestructureStandin, AColumnWithABoundDefaultIsChangedOnlyWhereItIsMadeAgain) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": its defaults are never bound objects";
    struct tCase {
        tRuleMode Mode;
        size_t Field; // of kRuleTable: 0 (A1_COD, bound) or 1 (A1_NOME)
        uint16_t Length;
        bool Accepted;
        bool Bound; // A1_COD is bound afterwards
        bool Renamed = false; // the default renamed once bound, and another made under its first name
        std::string Schema = "dbo"; // the default's; another one's holds one of the same name in dbo
    };
    const tCase cases[] = {{tRuleMode::InPlace, 0, 8, false, true},  {tRuleMode::InPlace, 0, 4, false, true},
                           {tRuleMode::InPlace, 1, 30, true, true},  {tRuleMode::Rebuild, 0, 4, true, true},
                           {tRuleMode::Rebuild, 0, 8, true, true},   {tRuleMode::Rebuild, 1, 30, true, true},
                           {tRuleMode::Rebuild, 0, 2, true, false},  {tRuleMode::Online, 0, 8, true, true},
                           {tRuleMode::Online, 1, 30, true, true},   {tRuleMode::Rebuild, 0, 8, true, true, true},
                           {tRuleMode::Online, 0, 8, true, true, true},
                           {tRuleMode::InPlace, 0, 8, false, true, false, "Sales"},
                           {tRuleMode::Rebuild, 0, 8, true, true, false, "Sales"},
                           {tRuleMode::Online, 0, 4, true, true, false, "Sales"}};
    int number = 0;
    for (const tCase &c : cases) {
        const std::string field = kRuleTable[c.Field].Name;
        SCOPED_TRACE(std::string(RuleModeName(c.Mode)) + ", " + field + " to " + std::to_string(c.Length) +
                     (c.Renamed ? ", the default renamed" : "") + ", in " + c.Schema);
        auto s = ModeSession(c.Mode);
        ASSERT_TRUE(s);
        const std::string name = "RSBND" + std::to_string(++number);
        // Named with its owner and a blank, which the refusal names whole, as made.
        const std::string object = name + (c.Schema == "dbo" ? " BD" : " Bd");
        const std::string bound = "[" + c.Schema + "].[" + object + "]";
        // A1_COD without its default constraint, and the default bound to it.
        tStandinScript tableRules;
        std::istringstream in(TableRules(RuleTable(name, kRuleTable)).Text());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("declare CREATE TABLE ", 0) != 0) {
                tableRules.Line(line);
                continue;
            }
            const std::regex constraint("(\\[A1_COD\\] VARCHAR\\(6\\) NOT NULL) +CONSTRAINT \\[" + name +
                                        "_A1_COD_DF\\] DEFAULT '[^']*'");
            EXPECT_TRUE(std::regex_search(line, constraint)) << line;
            tableRules.Line(std::regex_replace(line, constraint, "$1"));
            tableRules.Line("declare CREATE DEFAULT " + bound + " AS 'C00'");
            if (c.Schema != "dbo")
                tableRules.Line("declare CREATE DEFAULT [dbo].[" + object + "] AS 'X99'");
            tableRules.Line("declare EXEC sp_bindefault N'" + bound + "', N'dbo." + name + ".A1_COD'");
            if (c.Renamed) {
                tableRules.Line("declare EXEC sp_rename N'" + bound + "', N'" + name + " BD OLD'");
                tableRules.Line("declare CREATE DEFAULT " + bound + " AS 'X99'");
            }
        }
        std::vector<tCol> to = kRuleTable;
        to[c.Field].Length = c.Length;
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
        const standin::Catalogue before = run.before.Catalogue(), after = run.after.Catalogue();
        ASSERT_NE(before.FindTable(name), nullptr) << tableRules.Text();
        const std::string definition = before.BoundDefault(*before.FindTable(name), "A1_COD");
        ASSERT_NE(definition.find(object + "]"), std::string::npos) << definition;
        const auto *made = after.FindTable(name);
        ASSERT_NE(made, nullptr) << run.log;
        EXPECT_EQ(after.BoundDefault(*made, "A1_COD"), c.Bound ? definition : "") << run.log;
        if (!c.Accepted) {
            ExpectRefusedBeforeAnyDdl(run, *s, name, "A1_COD", bound);
            continue;
        }
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        EXPECT_NE(ColumnsOf(run.after, name).at(field).find("CHAR(" + std::to_string(c.Length) + ")"),
                  std::string::npos)
            << run.after.Describe(name);
        EXPECT_EQ(NullRules(run.after, name, run.before).at("A1_COD").rfind("NOT NULL", 0), 0u) << run.log;
        EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
        // What a row that leaves A1_COD out gets: the bound value, or the empty one of the new length.
        EXPECT_EQ(after.TakenDefault(*made, "A1_COD"), c.Bound ? "'C00'" : "'  '") << run.log;
        standin::Catalogue taking = after;
        bool understood = false;
        const std::optional<standin::Refusal> refused =
            taking.Apply("INSERT INTO dbo.[" + name + "] (R_E_C_N_O_) VALUES (900)", understood);
        EXPECT_FALSE(refused) << refused->state << " " << refused->native << " " << refused->message;
    }
}

// The MSSQL table as the gateway makes it, with a default object bound to each of these columns in place of
// its DEFAULT constraint (a DBA's): "CREATE DEFAULT [dbo].[<table>_<n>] AS <value>", n the column's place
// in the list from 1.
tStandinScript BoundTableRules(const tStandinScript &tableRules, const std::string &name,
                               const std::vector<std::pair<std::string, std::string>> &bound) {
    tStandinScript out;
    std::istringstream in(tableRules.Text());
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("declare CREATE TABLE ", 0) != 0) {
            out.Line(line);
            continue;
        }
        for (const auto &[column, value] : bound) {
            const std::regex constraint(" +CONSTRAINT \\[" + name + "_" + column +
                                        "_DF\\] +DEFAULT (GETUTCDATE\\(\\)|'[^']*'|[0-9.]+)");
            EXPECT_TRUE(std::regex_search(line, constraint)) << column << ": " << line;
            line = std::regex_replace(line, constraint, " ");
        }
        out.Line(line);
        for (size_t i = 0; i < bound.size(); ++i) {
            const std::string object = "[dbo].[" + name + "_" + std::to_string(i + 1) + "]";
            out.Line("declare CREATE DEFAULT " + object + " AS " + bound[i].second);
            out.Line("declare EXEC sp_bindefault N'" + object + "', N'dbo." + name + "." + bound[i].first +
                     "'");
        }
    }
    return out;
}

// Every default bound to a column the change keeps is bound again to it, each to its own column, in every
// mode: a control column's (D_E_L_E_T_, R_E_C_N_O_, R_E_C_D_E_L_) and the stamp's, whose own DEFAULT the new
// table leaves out (SQL Server binds no default to a column with one), as well as a field's whose value is
// the gateway's empty one or a text the default scanner cannot word: bound by its name, its text is never
// written. No warning is given. In place the change (an added field) leaves every binding alone; the rebuild
// and the online copy make the table again, a bound field made longer and one made shorter.
TEST_P(RestructureStandin, EveryBoundDefaultIsBoundAgainToItsOwnColumn) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": its defaults are never bound objects";
    const std::vector<std::pair<std::string, std::string>> bound = {
        {"A1_COD", "' '"},
        {"A1_NOME", "'N1' COLLATE Latin1_General_BIN"},
        {"D_E_L_E_T_", "'*'"},
        {"R_E_C_N_O_", "0"},
        {"R_E_C_D_E_L_", "-1"},
        {"S_T_A_M_P_", "GETDATE()"}};
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking)) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = "RSBALL" + std::to_string(++number);
        const tStandinScript tableRules =
            BoundTableRules(TableRules(RuleTable(name, kRuleTable)), name, bound);
        std::vector<tCol> to = kRuleTable;
        if (mode == tRuleMode::InPlace) {
            to.push_back({"A1_NEW", 'C', 3, 0});
        } else {
            to[0].Length = 4;
            to[1].Length = 30;
        }
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        const standin::Catalogue before = run.before.Catalogue(), after = run.after.Catalogue();
        const auto *was = before.FindTable(name);
        const auto *made = after.FindTable(name);
        ASSERT_NE(was, nullptr) << tableRules.Text();
        ASSERT_NE(made, nullptr) << run.log;
        for (size_t i = 0; i < bound.size(); ++i) {
            const std::string &column = bound[i].first;
            SCOPED_TRACE(column);
            const std::string definition = before.BoundDefault(*was, column);
            ASSERT_NE(definition.find(name + "_" + std::to_string(i + 1) + "]"), std::string::npos)
                << definition;
            EXPECT_EQ(after.BoundDefault(*made, column), definition) << run.log;
            // A row that leaves the column out takes the bound value: no DEFAULT of the column's own.
            EXPECT_EQ(after.TakenDefault(*made, column), before.TakenDefault(*was, column)) << run.log;
        }
        EXPECT_EQ(ColumnsOf(run.after, name).at("A1_COD"),
                  mode == tRuleMode::InPlace ? "VARCHAR(6)" : "VARCHAR(4)")
            << run.after.Describe(name);
        EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
        std::istringstream output(server_->Process().Output());
        for (std::string line; std::getline(output, line);)
            EXPECT_FALSE(line.find("[WARN] Column [") != std::string::npos &&
                         line.find("of table [" + name + "]") != std::string::npos)
                << line;
    }
}

// A bound default whose definition the gateway cannot read (a DBA's comment before its CREATE DEFAULT) is
// still bound again by its object's name where the column keeps its length; where the column gets shorter,
// whether its value still fits is unknown, and the change is refused before any DDL, naming the default.
TEST_P(RestructureStandin, ABoundDefaultWhoseDefinitionIsUnreadIsBoundAgainOrRefused) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": its defaults are never bound objects";
    struct tCase {
        tRuleMode Mode;
        uint16_t Length; // A1_COD's, from 6
    };
    const tCase cases[] = {{tRuleMode::Rebuild, 6}, {tRuleMode::Rebuild, 4}, {tRuleMode::Online, 6},
                           {tRuleMode::Online, 4}};
    int number = 0;
    for (const tCase &c : cases) {
        SCOPED_TRACE(std::string(RuleModeName(c.Mode)) + ", A1_COD to " + std::to_string(c.Length));
        auto s = ModeSession(c.Mode);
        ASSERT_TRUE(s);
        const std::string name = "RSBUNR" + std::to_string(++number);
        const std::string object = "[dbo].[" + name + "_1]";
        tStandinScript tableRules;
        const tStandinScript bound =
            BoundTableRules(TableRules(RuleTable(name, kRuleTable)), name, {{"A1_COD", "'AB'"}});
        std::istringstream in(bound.Text());
        for (std::string line; std::getline(in, line);)
            tableRules.Line(line.rfind("declare CREATE DEFAULT ", 0) == 0
                                ? "declare /* dba */ " + line.substr(std::string("declare ").size())
                                : line);
        std::vector<tCol> to = kRuleTable;
        to[0].Length = c.Length;
        to[1].Length = 30;
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
        const standin::Catalogue before = run.before.Catalogue(), after = run.after.Catalogue();
        ASSERT_NE(before.FindTable(name), nullptr) << tableRules.Text();
        const std::string definition = before.BoundDefault(*before.FindTable(name), "A1_COD");
        ASSERT_EQ(definition.rfind("/* dba */ CREATE DEFAULT", 0), 0u) << definition;
        const auto *made = after.FindTable(name);
        ASSERT_NE(made, nullptr) << run.log;
        EXPECT_EQ(after.BoundDefault(*made, "A1_COD"), definition) << run.log;
        if (c.Length < 6) {
            ExpectRefusedBeforeAnyDdl(run, *s, name, "A1_COD", object);
            continue;
        }
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        EXPECT_EQ(ColumnsOf(run.after, name).at("A1_NOME"), "VARCHAR(30)") << run.after.Describe(name);
        // A row that leaves A1_COD out takes the bound value.
        EXPECT_EQ(after.TakenDefault(*made, "A1_COD"), "'AB'") << run.log;
    }
}

// A bind SQL Server refuses once the table is made again takes the whole change back: the rebuild's and the
// online swap's transaction rolls back, and the table is as it was, its rows, its columns and each binding
// kept, nothing of the run left beside it. Whether SQL Server runs sp_bindefault inside a transaction at all
// is not checked against a server; if it does not, every such change ends so.
TEST_P(RestructureStandin, ARefusedBindTakesTheTableMadeAgainBack) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": its defaults are never bound objects";
    const std::vector<std::pair<std::string, std::string>> bound = {{"A1_COD", "'C00'"},
                                                                    {"S_T_A_M_P_", "GETDATE()"}};
    for (const tRuleMode mode : {tRuleMode::Rebuild, tRuleMode::Online}) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = std::string("RSBREF") + RuleModeName(mode)[0];
        const tStandinScript tableRules =
            BoundTableRules(TableRules(RuleTable(name, kRuleTable)), name, bound);
        // The second bind, the stamp's, after the first went through.
        const std::string refused = "N'dbo." + name + ".S_T_A_M_P_'";
        tStandinScript rules;
        rules.Contains(refused).Times(1).Diag("42000", 15247,
                                              "User does not have permission to perform this action.");
        rules.Append(CaseRules(name, RuleCases().front()));
        std::vector<tCol> to = kRuleTable;
        to[0].Length = 8;
        const tAlterRun run = AlterOnce(*s, name, kRuleTable, to, rules, tableRules, {refused});
        EXPECT_NE(run.status, 0) << run.log;
        EXPECT_NE(s->Error().find("permission"), std::string::npos) << s->Error();
        if (mode == tRuleMode::Rebuild) {
            EXPECT_NE(s->Error().find("\"bind the defaults again\"; the table is kept as it was"),
                      std::string::npos)
                << s->Error();
        }
        EXPECT_NE(run.log.find("sp_bindefault N'[dbo].[" + name + "_1]', N'dbo." + name + ".A1_COD'"),
                  std::string::npos)
            << run.log;
        EXPECT_EQ(run.after.Describe(name), run.before.Describe(name)) << run.log;
        const standin::Catalogue before = run.before.Catalogue(), after = run.after.Catalogue();
        const auto *made = after.FindTable(name);
        ASSERT_NE(made, nullptr) << run.log;
        EXPECT_FALSE(made->emptied) << run.log;
        for (const auto &[column, value] : bound)
            EXPECT_EQ(after.BoundDefault(*made, column), before.BoundDefault(*before.FindTable(name), column))
                << column << "\n"
                << run.log;
        for (const std::string &t : after.TableNames())
            EXPECT_TRUE(Upper(t) == name || Upper(t).rfind(name + "_", 0) != 0) << t << "\n" << run.log;
    }
}

// What the statements since the mark write into `column` of the table (or its new table; not its backup,
// which holds the old values): each expression an UPDATE assigns to it, each item an INSERT ... SELECT
// copies into it (upper-cased).
std::vector<std::string> WrittenInto(const tStandinLog &log, size_t mark, const std::string &table,
                                     const std::string &column) {
    std::vector<std::string> out;
    for (const tStandinStatement &st : log.Statements(mark)) {
        const std::string up = Upper(st.Sql);
        if (up.find(table) == std::string::npos || up.find("QOR_") != std::string::npos)
            continue;
        if (up.rfind("UPDATE ", 0) == 0 && up.find(" SET ") != std::string::npos) {
            const size_t set = up.find(" SET ") + 5;
            const size_t where = TopLevel(up, " WHERE ", set);
            for (const std::string &assignment : Items(up.substr(set, where - set))) {
                const size_t eq = assignment.find('=');
                if (eq != std::string::npos && Bare(assignment.substr(0, eq)) == column)
                    out.push_back(assignment.substr(eq + 1));
            }
        } else if (up.rfind("INSERT INTO ", 0) == 0 && up.find(" SELECT ") != std::string::npos) {
            const tCopy copy = CopyOf(up);
            if (copy.Target == table + "_BKP")
                continue;
            const size_t select = up.find(" SELECT ");
            const size_t from = TopLevel(up, " FROM ", select + 8);
            const std::vector<std::string> items = Items(up.substr(select + 8, from - select - 8));
            for (size_t i = 0; i < copy.Columns.size() && i < items.size(); ++i)
                if (copy.Columns[i] == column)
                    out.push_back(items[i]);
        }
    }
    return out;
}

// Numbers and 'A' texts changed to characters, in every mode: a number is written through the kind's exact
// decimal type with its field's decimals (DECIMAL or NUMERIC, Oracle's TO_CHAR of an INTEGER or with a
// format of the decimals), never as the text of a float, which writes 1e15 and 0.00001 with an exponent; a
// fraction in a field without decimals, which that type would round, refuses the change before any DDL
// (the column of every kind holds one); an 'A' field, stored as 'C', is carried as text, and a shortening
// that would cut one of its values is refused.
TEST_P(RestructureStandin, NumbersAndATextsBecomeTheirText) {
    std::string lacking;
    int number = 0;
    const std::vector<tCol> table = {
        {"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 0}, {"A1_FR", 'N', 12, 5}};
    std::vector<tCol> from = table;
    from[1].Type = 'A';
    const std::vector<tCol> to = {
        {"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 9, 0}, {"A1_VAL", 'C', 17, 0}, {"A1_FR", 'C', 12, 0}};
    for (tRuleMode mode : Modes(lacking)) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        struct tRefusal {
            const char *What;
            std::string Rule; // the condition of the probe that finds the value
            const char *Column;
        };
        for (const tRefusal &r : {tRefusal{"a fraction without decimals", "{*}A1_VAL{*}<> {*}", "A1_VAL"},
                                  tRefusal{"an 'A' text cut", "{*}A1_NOME{*} > 9{*}", "A1_NOME"}}) {
            SCOPED_TRACE(r.What);
            const std::string name = "RSX" + std::string(1, RuleModeName(mode)[0]) + std::to_string(++number);
            tStandinScript rules;
            rules.On("SELECT COUNT(*) {*}FROM {*}" + name + "{*} WHERE " + r.Rule)
                .Columns({"TOTAL:I"})
                .Row({"1"});
            rules.Append(CaseRules(name, {r.What, to, true, nullptr, nullptr, nullptr}));
            const tAlterRun run = AlterOnce(*s, name, from, to, rules, TableRules(RuleTable(name, table)));
            ExpectRefusedBeforeAnyDdl(run, *s, name, r.Column, name);
        }
        const std::string name = "RSX" + std::string(1, RuleModeName(mode)[0]) + std::to_string(++number);
        const tAlterRun run =
            AlterOnce(*s, name, from, to, CaseRules(name, {"accepted", to, true, nullptr, nullptr, nullptr}),
                      TableRules(RuleTable(name, table)));
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        for (const tCol &f : to)
            EXPECT_NE(ColumnsOf(run.after, name).at(f.Name).find("CHAR(" + std::to_string(f.Length) + ")"),
                      std::string::npos)
                << f.Name << "\n"
                << run.after.Describe(name);
        CheckCopies(name, run.before, run.after, {}, table, to, run.mark);
        // Each number through an exact type, with its decimals.
        for (const auto &[column, decimals] : {std::pair<std::string, int>{"A1_VAL", 0}, {"A1_FR", 5}}) {
            const std::vector<std::string> written = WrittenInto(StandinLog(), run.mark, name, column);
            EXPECT_FALSE(written.empty()) << column << " is not carried:\n" << run.log;
            const std::string scale = "," + std::to_string(decimals) + ")";
            for (const std::string &item : written) {
                const bool exact =
                    item.find("DECIMAL(") != std::string::npos || item.find("NUMERIC(") != std::string::npos;
                const bool oracle =
                    RefusesTooLong() && (decimals == 0 ? item.find(" AS INTEGER") != std::string::npos
                                                       : item.find(",'FM") != std::string::npos &&
                                                             item.find("0.00000')") != std::string::npos);
                EXPECT_TRUE(oracle || (exact && item.find(scale) != std::string::npos))
                    << column << " is written as " << item;
            }
        }
        EXPECT_EQ(FieldMetadata(name, table, StandinLog(), run.mark), NumbersOf(to)) << run.log;
    }
}

INSTANTIATE_TEST_SUITE_P(Dbms, RestructureStandin,
                         ::testing::Values(tDbms::StandIn("OPENEDGE"), tDbms::StandIn("DB2"),
                                           tDbms::StandIn("INFORMIX"), tDbms::StandIn("MSSQL"),
                                           tDbms::StandIn("ORACLE"), tDbms::StandIn("TIBERO")),
                         DbmsParamName);

// An MSSQL rebuild locks the table in its transaction before it reads a row (the backup copy), so that a
// write another session commits meanwhile is not lost, and probes the rows again under that lock.
TEST_P(RestructureStandin, AnMssqlRebuildLocksTheTableBeforeItReadsIt) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": checked by its own kind's cases";
    auto s = ModeSession(tRuleMode::Rebuild);
    ASSERT_TRUE(s);
    const std::string name = "RSLOCK";
    std::vector<tCol> to = kRuleTable;
    to[1].Length = 15;
    const tAlterRun run = AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()),
                                    TableRules(RuleTable(name, kRuleTable)));
    ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
    size_t lock = std::string::npos, probe = std::string::npos, copy = std::string::npos, at = 0;
    for (const tStandinStatement &st : StandinLog().Statements(run.mark)) {
        const std::string up = Upper(st.Sql);
        if (lock == std::string::npos &&
            up == "SELECT COUNT(*) FROM DBO.[" + name + "] WITH (TABLOCKX, HOLDLOCK)")
            lock = at;
        if (lock != std::string::npos && probe == std::string::npos &&
            up.find("LEN([A1_NOME]) > 15") != std::string::npos)
            probe = at;
        if (copy == std::string::npos && up.rfind("SELECT * INTO DBO.[" + name + "_BKP]", 0) == 0)
            copy = at;
        ++at;
    }
    ASSERT_NE(lock, std::string::npos) << run.log;
    EXPECT_LT(lock, probe) << run.log;
    EXPECT_LT(probe, copy) << run.log;
}

// What SQL Server keeps of a table beside its columns, indexes and defaults goes with the table a rebuild or
// an online copy drops, and is not made again: a DBA's trigger, a CHECK, a foreign key of another table
// pointing at it each refuse those modes before any DDL, named; the change in place keeps them and runs.
TEST_P(RestructureStandin, WhatAnMssqlRebuildWouldLoseIsRefusedBeforeAnyDdl) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": checked by its own kind's cases";
    struct tObject {
        const char *what;
        std::vector<std::string> declared; // {T}: the table's name
        const char *named;
    };
    const std::vector<tObject> objects = {
        {"a trigger of the DBA's",
         {"CREATE TRIGGER [{T}_AUDIT] ON [{T}] FOR INSERT AS BEGIN END"},
         "_AUDIT]"},
        {"a CHECK", {"ALTER TABLE dbo.[{T}] ADD CONSTRAINT [{T}_CHK] CHECK (A1_VAL >= 0)"}, "_CHK]"},
        {"another table's foreign key",
         {"CREATE TABLE dbo.[{T}K] ([ID] INT NOT NULL, [REF] INT NULL)",
          "ALTER TABLE dbo.[{T}K] ADD CONSTRAINT [{T}K_FK] FOREIGN KEY ([REF]) REFERENCES dbo.[{T}] "
          "(R_E_C_N_O_)"},
         "K_FK]"},
    };
    int number = 0;
    for (const tObject &o : objects)
        for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild, tRuleMode::Online}) {
            SCOPED_TRACE(std::string(o.what) + ", " + RuleModeName(mode));
            auto s = ModeSession(mode);
            ASSERT_TRUE(s);
            const std::string name = "RSOBJ" + std::to_string(++number);
            tStandinScript tableRules = TableRules(RuleTable(name, kRuleTable));
            for (std::string d : o.declared) {
                for (size_t at; (at = d.find("{T}")) != std::string::npos;)
                    d.replace(at, 3, name);
                tableRules.Line("declare " + d);
            }
            // A shortening: MSSQL rebuilds only for a change it cannot make in place.
            std::vector<tCol> to = kRuleTable;
            to[1].Length = 15;
            const tAlterRun run =
                AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
            if (mode == tRuleMode::InPlace) {
                EXPECT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
                continue;
            }
            ExpectRefusedBeforeAnyDdl(run, *s, name, "[" + name, o.named);
        }
}

// What an online run cut short left beside an MSSQL table (its log triggers, its log table and its new
// table) goes with the next ALTERFILE of the table, in place or rebuilt, before its own DDL.
TEST_P(RestructureStandin, WhatAnMssqlOnlineRunLeftGoesWithTheNextChange) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": checked by its own kind's cases";
    int number = 0;
    for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild}) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = "RSLEFT" + std::to_string(++number);
        tStandinScript tableRules = TableRules(RuleTable(name, kRuleTable));
        for (const std::string &object : OnlineRunObjects(name))
            tableRules.Line("declare " + object);
        tableRules.On("DROP TRIGGER dbo.[" + name + "{*}]");
        tableRules.On("DROP TABLE dbo.[" + name + "_LOGOP]");
        tableRules.On("DROP TABLE dbo.[" + name + "_NEW]");
        std::vector<tCol> to = kRuleTable;
        to[1].Length = 24;
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        for (const char *left : {"_LOGOP", "_NEW"})
            EXPECT_FALSE(run.after.Has(name + left)) << left << "\n" << run.log;
        for (const char *suffix : {"_ILOG", "_ULOG", "_DLOG"})
            EXPECT_FALSE(run.after.Catalogue().HasObject("TRIGGER", name + suffix)) << suffix << "\n"
                                                                                    << run.log;
        EXPECT_TRUE(run.after.Catalogue().HasObject("TRIGGER", name + "_STAMP")) << run.log;
    }
}

// Objects a DBA made under an online run's names are not a run's: a trigger of the table that does not
// write the run's log, a table of the log's name without its columns, a new table beside neither. A change
// in place keeps them all; an online change, which needs the names, is refused before any DDL naming the
// table it would have dropped.
TEST_P(RestructureStandin, AnMssqlDbasObjectsOfAnOnlineRunsNamesAreKept) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": checked by its own kind's cases";
    int number = 0;
    for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Online}) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = "RSDBA" + std::to_string(++number);
        tStandinScript tableRules = TableRules(RuleTable(name, kRuleTable));
        tableRules.Line("declare CREATE TABLE dbo.[" + name +
                        "_LOGOP] ([ID] INT NOT NULL, [NOTE] VARCHAR(40) NULL)");
        tableRules.Line("declare CREATE TABLE dbo.[" + name +
                        "_NEW] ([R_E_C_N_O_] INT NOT NULL, CONSTRAINT [" + name +
                        "_NEW_PK] PRIMARY KEY ([R_E_C_N_O_]))");
        // An online change refuses a DBA's trigger on its own (it would go with the table).
        if (mode == tRuleMode::InPlace)
            tableRules.Line("declare CREATE TRIGGER dbo.[" + name + "_ILOG] ON dbo.[" + name +
                            "] AFTER INSERT AS BEGIN INSERT INTO dbo.[" + name +
                            "_LOGOP] ( ID , NOTE ) SELECT R_E_C_N_O_ , 'added' FROM INSERTED; END");
        std::vector<tCol> to = kRuleTable;
        to[1].Length = mode == tRuleMode::InPlace ? 24 : 15;
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
        if (mode == tRuleMode::InPlace) {
            EXPECT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
            EXPECT_TRUE(run.after.Catalogue().HasObject("TRIGGER", name + "_ILOG")) << run.log;
        } else {
            ExpectRefusedBeforeAnyDdl(run, *s, name, "[" + name + "_LOGOP]", "online");
        }
        for (const char *kept : {"_LOGOP", "_NEW"})
            EXPECT_TRUE(run.after.Has(name + kept)) << kept << "\n" << run.log;
    }
}

// An online change of an MSSQL table going on in another session (another environment, or another server on
// the same database) holds the table's application lock for its whole run: what it made is not swept, and
// another ALTERFILE of the table, in any mode, is refused naming the online change.
TEST_P(RestructureStandin, AnMssqlOnlineRunGoingOnElsewhereIsNotSwept) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": checked by its own kind's cases";
    int number = 0;
    for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Online}) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = "RSRUN" + std::to_string(++number);
        tStandinScript tableRules = TableRules(RuleTable(name, kRuleTable));
        for (const std::string &object : OnlineRunObjects(name))
            tableRules.Line("declare " + object);
        // The other run's session, on a connection of its own beside the server's.
        tRawOdbcSession other;
        std::string error, granted;
        ASSERT_TRUE(other.Open("DRIVER=" + StandinDriverPath() + ";SCRIPT=" + server_->ScriptPath() +
                                   ";LOG=" + server_->ScriptPath() + ".other.log",
                               error))
            << error;
        ASSERT_TRUE(other.Run("SET NOCOUNT ON; DECLARE @r INT; EXEC @r = sp_getapplock @Resource = "
                              "'vandrel.online.dbo." +
                                  name +
                                  "', @LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; "
                                  "SELECT @r",
                              &granted, error))
            << error;
        ASSERT_EQ(granted, "0");
        std::vector<tCol> to = kRuleTable;
        to[1].Length = 24;
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
        EXPECT_EQ(run.status, -19) << run.log;
        EXPECT_NE(s->Error().find("changed online"), std::string::npos) << s->Error();
        for (const char *kept : {"_LOGOP", "_NEW"})
            EXPECT_TRUE(run.after.Has(name + kept)) << kept << "\n" << run.log;
        for (const char *suffix : {"_ILOG", "_ULOG", "_DLOG"})
            EXPECT_TRUE(run.after.Catalogue().HasObject("TRIGGER", name + suffix)) << suffix << "\n"
                                                                                   << run.log;
        EXPECT_EQ(run.after.Describe(name), run.before.Describe(name));
    }
}

// An MSSQL index the key list does not show whole (INCLUDE columns, a filter, options of its own) would come
// back as a plain index of its keys: every mode refuses before any DDL, naming it. A descending key is
// made again as it was.
TEST_P(RestructureStandin, AnMssqlIndexIsMadeAgainAsItWasOrRefused) {
    if (Kind() != "MSSQL")
        GTEST_SKIP() << Kind() << ": checked by its own kind's cases";
    struct tIndexCase {
        const char *what;
        const char *made; // {T}: the table's name
        bool kept;
    };
    const std::vector<tIndexCase> cases = {
        {"INCLUDE columns", "CREATE INDEX [{T}_IX] ON dbo.[{T}] ([A1_NOME]) INCLUDE ([A1_COD])", false},
        {"a filter", "CREATE INDEX [{T}_IX] ON dbo.[{T}] ([A1_NOME]) WHERE [A1_VAL] > 0", false},
        {"an option",
         "CREATE UNIQUE INDEX [{T}_IX] ON dbo.[{T}] ([A1_NOME], [R_E_C_N_O_]) WITH (IGNORE_DUP_KEY = ON)",
         false},
        {"a descending key", "CREATE INDEX [{T}_IX] ON dbo.[{T}] ([A1_NOME] DESC, [R_E_C_N_O_])", true},
    };
    int number = 0;
    std::string lacking;
    for (const tIndexCase &c : cases)
        for (const tRuleMode mode : Modes(lacking)) {
            SCOPED_TRACE(std::string(c.what) + ", " + RuleModeName(mode));
            auto s = ModeSession(mode);
            ASSERT_TRUE(s);
            const std::string name = "RSIX" + std::to_string(++number);
            std::string made = c.made;
            for (size_t at; (at = made.find("{T}")) != std::string::npos;)
                made.replace(at, 3, name);
            tStandinScript tableRules = TableRules(RuleTable(name, kRuleTable));
            tableRules.Line("declare " + made);
            // A shortening of the indexed column, which makes its indexes again.
            std::vector<tCol> to = kRuleTable;
            to[1].Length = 15;
            const tAlterRun run =
                AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
            if (!c.kept) {
                ExpectRefusedBeforeAnyDdl(run, *s, name, "[" + name + "]", name + "_IX");
                continue;
            }
            ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
            bool found = false;
            for (const auto *ix : run.after.Catalogue().IndexesOf(name))
                if (ix->name == name + "_IX") {
                    found = true;
                    EXPECT_EQ(ix->keys, (std::vector<std::string>{"A1_NOME", "R_E_C_N_O_"})) << run.log;
                    EXPECT_EQ(ix->descending, (std::vector<bool>{true, false})) << run.log;
                }
            EXPECT_TRUE(found) << run.log;
        }
}

// What an online run cut short left beside an Oracle or Tibero table (its log triggers, which write into its
// log, the log of the log's columns and the copy) goes with the next ALTERFILE of the table, in place or
// rebuilt, before its own DDL; a trigger of a log trigger's name that is a DBA's refuses the change, naming
// it, and stays.
TEST_P(RestructureStandin, WhatAnOracleOnlineRunLeftGoesWithTheNextChange) {
    if (Kind() != "ORACLE" && Kind() != "TIBERO")
        GTEST_SKIP() << Kind() << ": checked by its own kind's cases";
    int number = 0;
    for (const bool dbas : {false, true})
        for (const tRuleMode mode : {tRuleMode::InPlace, tRuleMode::Rebuild}) {
            SCOPED_TRACE(std::string(RuleModeName(mode)) + (dbas ? ", a DBA's trigger" : ""));
            auto s = ModeSession(mode);
            ASSERT_TRUE(s);
            const std::string name = "RSLEFT" + std::to_string(++number);
            tStandinScript tableRules = TableRules(RuleTable(name, kRuleTable));
            tableRules.Line("declare CREATE TABLE " + name + "_LOGOP (RECNO NUMBER, OP CHAR(1), ID NUMBER)");
            tableRules.Line("declare CREATE TABLE " + name + "_NEW (R_E_C_N_O_ NUMBER NOT NULL)");
            for (const char *suffix : {"_ILOG", "_ULOG", "_DLOG"})
                tableRules.Line("declare CREATE TRIGGER " + name + suffix + " AFTER INSERT ON " + name +
                                " FOR EACH ROW BEGIN INSERT INTO " +
                                (dbas && std::string(suffix) == "_ULOG" ? "AUDIT_LOG" : name + "_LOGOP") +
                                "( RECNO , OP ) VALUES ( :new.R_E_C_N_O_ , 'I' ); END;");
            std::vector<tCol> to = kRuleTable;
            to[1].Length = 24;
            const tAlterRun run =
                AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
            if (dbas) {
                EXPECT_NE(run.status, 0) << run.log;
                EXPECT_NE(s->Error().find("[" + name + "_ULOG] is there that is not this gateway's"),
                          std::string::npos)
                    << s->Error();
                EXPECT_TRUE(run.after.Catalogue().HasObject("TRIGGER", name + "_ULOG")) << run.log;
                EXPECT_TRUE(run.after.Has(name + "_LOGOP")) << run.log;
                continue;
            }
            ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
            for (const char *left : {"_LOGOP", "_NEW"})
                EXPECT_FALSE(run.after.Has(name + left)) << left << "\n" << run.log;
            for (const char *suffix : {"_ILOG", "_ULOG", "_DLOG"})
                EXPECT_FALSE(run.after.Catalogue().HasObject("TRIGGER", name + suffix)) << suffix << "\n"
                                                                                        << run.log;
        }
}

// A DB2 index whose catalogue lists an INCLUDE column (or a key in random order) would come back with it as a
// plain key, a unique one unique over more columns: every mode refuses before any DDL, naming it.
TEST_P(RestructureStandin, ADb2IndexWithAnIncludeColumnIsRefusedBeforeAnyDdl) {
    if (Kind() != "DB2")
        GTEST_SKIP() << Kind() << ": its catalogue lists no INCLUDE columns";
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking))
        for (const char *order : {"I", "R"}) {
            SCOPED_TRACE(std::string(RuleModeName(mode)) + ", COLORDER " + order);
            auto s = ModeSession(mode);
            ASSERT_TRUE(s);
            const std::string name = "RSINC" + std::to_string(++number);
            tStandinScript rules = CaseRules(name, RuleCases().front());
            rules
                .On("SELECT COLNAME,COLORDER FROM SYSCAT.INDEXCOLUSE WHERE INDSCHEMA = ? AND INDNAME = ? "
                    "ORDER BY "
                    "COLSEQ FOR READ ONLY")
                .ParamIs(2, S::LoggedText(name + "_UNQ"))
                .Columns({"COLNAME:C:128", "COLORDER:C:1"})
                .Row({"'A1_COD'", "'A'"})
                .Row({"'R_E_C_D_E_L_'", S::Value(order)});
            // A shortening, which makes the indexes over the column again.
            std::vector<tCol> to = kRuleTable;
            to[1].Length = 15;
            const tAlterRun run =
                AlterOnce(*s, name, kRuleTable, to, rules, TableRules(RuleTable(name, kRuleTable)));
            ExpectRefusedBeforeAnyDdl(run, *s, name, "[R_E_C_D_E_L_]", name + "_UNQ");
        }
}

// What DB2, Informix and OpenEdge keep of a table beside its columns, indexes and defaults goes with the
// table a rebuild drops or renames, and is not made again: a CHECK, a foreign key either way, a DBA's
// trigger, the privileges of another user on the table or a column and (DB2) a comment each refuse the
// rebuild before any DDL, named; the change in place keeps them and runs.
TEST_P(RestructureStandin, WhatARebuildWouldLoseIsRefusedBeforeAnyDdl) {
    if (Kind() != "DB2" && Kind() != "INFORMIX" && Kind() != "OPENEDGE")
        GTEST_SKIP() << Kind() << ": checked by its own kind's cases";
    const bool informix = Kind() == "INFORMIX";
    auto named = [&](std::string n) {
        if (informix)
            std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
        return n;
    };
    struct tObject {
        const char *what;
        std::vector<std::string> declared; // {T}: the table's name
        std::string named;                 // after the table's name, or whole where it starts with '='
        bool db2Only = false;
    };
    const std::string other = "CREATE TABLE {T}K (ID INTEGER NOT NULL, REF INTEGER)";
    const std::vector<tObject> objects = {
        {"a CHECK", {"ALTER TABLE {T} ADD CONSTRAINT {T}_CHK CHECK (A1_VAL >= 0)"}, "_CHK"},
        {"a foreign key of the table",
         {other, "ALTER TABLE {T} ADD CONSTRAINT {T}_FK FOREIGN KEY (A1_VAL) REFERENCES {T}K (ID)"},
         "_FK"},
        {"another table's foreign key",
         {other, "ALTER TABLE {T}K ADD CONSTRAINT {T}K_FK FOREIGN KEY (REF) REFERENCES {T} (R_E_C_N_O_)"},
         "K_FK"},
        {"a trigger of the DBA's",
         {"CREATE TRIGGER {T}_AUDIT AFTER INSERT ON {T} FOR EACH ROW BEGIN END"},
         "_AUDIT"},
        {"another user's privileges", {"GRANT SELECT, INSERT ON {T} TO AUDITOR"}, "=AUDITOR"},
        {"another user's privileges on a column", {"GRANT UPDATE (A1_NOME) ON {T} TO CLERK"}, "=CLERK"},
        {"a comment of the table", {"COMMENT ON TABLE {T} IS 'kept'"}, "=", true},
        {"a comment of a column", {"COMMENT ON COLUMN {T}.A1_NOME IS 'kept'"}, "=A1_NOME", true},
    };
    int number = 0;
    auto declare = [](tStandinScript &rules, const std::vector<std::string> &lines, const std::string &name) {
        for (std::string d : lines) {
            for (size_t at; (at = d.find("{T}")) != std::string::npos;)
                d.replace(at, 3, name);
            rules.Line("declare " + d);
        }
    };
    for (const tObject &o : objects) {
        if (o.db2Only && Kind() != "DB2")
            continue;
        SCOPED_TRACE(o.what);
        auto s = ModeSession(tRuleMode::Rebuild);
        ASSERT_TRUE(s);
        const std::string name = "RSKEEP" + std::to_string(++number);
        tStandinScript tableRules = TableRules(RuleTable(name, kRuleTable));
        declare(tableRules, o.declared, name);
        std::vector<tCol> to = kRuleTable;
        to[1].Length = 15;
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
        const std::string object = o.named[0] == '=' ? o.named.substr(1) : name + o.named;
        ExpectRefusedBeforeAnyDdl(run, *s, name, "[" + name + "]", named(object.empty() ? name : object));
    }
    // In place (OpenEdge makes every change but an added column through the rebuild) every object stays.
    SCOPED_TRACE("in place");
    auto s = ModeSession(tRuleMode::InPlace);
    ASSERT_TRUE(s);
    const std::string name = "RSKEEP" + std::to_string(++number);
    tStandinScript tableRules = TableRules(RuleTable(name, kRuleTable));
    for (const tObject &o : objects)
        if (!o.db2Only || Kind() == "DB2")
            declare(tableRules, o.declared, name);
    std::vector<tCol> to = kRuleTable;
    to[1].Length = 24;
    const tAlterRun run =
        AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
    if (Kind() == "OPENEDGE") {
        ExpectRefusedBeforeAnyDdl(run, *s, name, "[" + name + "]", name + "_CHK");
        return;
    }
    ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
    const standin::Catalogue &after = run.after.Catalogue();
    EXPECT_EQ(after.TriggersOf(name), std::vector<std::string>{name + "_AUDIT"}) << run.log;
    EXPECT_EQ(after.ConstraintsOf(name), run.before.Catalogue().ConstraintsOf(name)) << run.log;
    EXPECT_EQ(after.ForeignKeysTo(name), std::vector<std::string>{name + "K_FK"}) << run.log;
    ASSERT_NE(after.FindTable(name), nullptr);
    EXPECT_EQ(after.FindTable(name)->grantees, std::set<std::string>{"AUDITOR"});
}

// Informix gives PUBLIC the database's default privileges on a table a rebuild makes again: where PUBLIC's
// privileges of the old table differ from those, the rebuild is taken back whole and refused, naming PUBLIC.
TEST_P(RestructureStandin, AnInformixRebuildKeepsThePrivilegesOfPublicOrIsTakenBack) {
    if (Kind() != "INFORMIX")
        GTEST_SKIP() << Kind() << ": only Informix gives PUBLIC privileges on a new table";
    auto s = ModeSession(tRuleMode::Rebuild);
    ASSERT_TRUE(s);
    const std::string name = "RSPUBLIC";
    tStandinScript tableRules = TableRules(RuleTable(name, kRuleTable));
    tableRules.Line("declare GRANT SELECT ON " + name + " TO PUBLIC");
    std::vector<tCol> to = kRuleTable;
    to[1].Length = 15;
    const tAlterRun run =
        AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
    EXPECT_EQ(run.status, -19) << run.log;
    EXPECT_NE(s->Error().find("PUBLIC"), std::string::npos) << s->Error();
    EXPECT_NE(s->Error().find("rolled back"), std::string::npos) << s->Error();
    EXPECT_EQ(run.after.Describe(name), run.before.Describe(name)) << run.log;
    EXPECT_FALSE(run.after.Has(name + "_BKP")) << run.log;
}

// DB2's CLUSTER index and Informix's CLUSTER INDEX keep the rows in the index's order: a change that makes
// the index again (a shortening of its column) makes it as a clustering one, in every mode.
TEST_P(RestructureStandin, AClusteringIndexComesBackClustering) {
    if (Kind() != "DB2" && Kind() != "INFORMIX")
        GTEST_SKIP() << Kind() << ": its clustering index is checked by its own kind's cases";
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking)) {
        SCOPED_TRACE(RuleModeName(mode));
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        const std::string name = "RSCLUS" + std::to_string(++number);
        tStandinScript tableRules = TableRules(RuleTable(name, kRuleTable));
        tableRules.Line("declare " +
                        (Kind() == "DB2" ? "CREATE INDEX " + name + "_CL ON " + name + " (A1_NOME) CLUSTER"
                                         : "CREATE CLUSTER INDEX " + name + "_CL ON " + name + " (A1_NOME)"));
        std::vector<tCol> to = kRuleTable;
        to[1].Length = 15;
        const tAlterRun run =
            AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
        ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
        int clustering = 0;
        for (const standin::Catalogue::Index *ix : run.after.Catalogue().IndexesOf(name))
            if (ix->clustered) {
                ++clustering;
                EXPECT_EQ(ix->name, name + "_CL") << run.log;
                EXPECT_EQ(ix->keys, std::vector<std::string>{"A1_NOME"}) << run.log;
            }
        EXPECT_EQ(clustering, 1) << run.log;
    }
}

TEST_P(RestructureStandin, InPlace) {
    RunRule(tRuleMode::InPlace);
}

TEST_P(RestructureStandin, Rebuild) {
    RunRule(tRuleMode::Rebuild);
}

TEST_P(RestructureStandin, InPlaceUnderAcceptNullContent) {
    if (Kind() != "MSSQL" && !RefusesTooLong())
        GTEST_SKIP() << UnderAcceptNullContentOnlyInPlace();
    RunRule(tRuleMode::InPlace, true);
}

// The Oracle kinds' rebuild and online copy make the changed columns (online, every column) again: each
// keeps its NULL rule under AcceptNullContent as well.
TEST_P(RestructureStandin, RebuildUnderAcceptNullContent) {
    if (!RefusesTooLong())
        GTEST_SKIP() << UnderAcceptNullContentOnlyInPlace();
    RunRule(tRuleMode::Rebuild, true);
}

TEST_P(RestructureStandin, OnlineUnderAcceptNullContent) {
    if (!RefusesTooLong())
        GTEST_SKIP() << UnderAcceptNullContentOnlyInPlace();
    RunRule(tRuleMode::Online, true);
}

TEST_P(RestructureStandin, Online) {
    std::string lacking;
    const std::vector<tRuleMode> modes = Modes(lacking);
    if (std::find(modes.begin(), modes.end(), tRuleMode::Online) == modes.end())
        GTEST_SKIP() << lacking;
    RunRule(tRuleMode::Online);
}

// The declaration line of a table with `column` written as a DBA may make it: its type alone, so that it
// takes NULLs and has no default, or (`keepDefault`) without its NOT NULL only.
std::string TakingNulls(std::string line, const std::string &column, bool keepDefault = false) {
    for (const std::string &name : {"[" + column + "] ", column + " "}) {
        size_t at = std::string::npos;
        for (const char *before : {" ", "(", ","})
            at = std::min(at, line.find(before + name));
        if (at == std::string::npos)
            continue;
        size_t end = at + 1 + name.size();
        while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
            ++end;
        if (end < line.size() && line[end] == '(')
            end = line.find(')', end) + 1;
        size_t next = end;
        int depth = 0;
        bool quoted = false;
        for (; next < line.size(); ++next) {
            quoted = line[next] == '\'' ? !quoted : quoted;
            depth += quoted ? 0 : line[next] == '(' ? 1 : line[next] == ')' ? -1 : 0;
            if (!quoted && (depth < 0 || (depth == 0 && line[next] == ',')))
                break;
        }
        std::string rest = keepDefault ? line.substr(end, next - end) : "";
        for (size_t notNull = rest.find("NOT NULL"); notNull != std::string::npos;
             notNull = rest.find("NOT NULL"))
            rest.erase(notNull, 8);
        return line.replace(end, next - end, rest);
    }
    ADD_FAILURE() << column << " is not in " << line;
    return line;
}

// Each column keeps its own NULL rule through every mode each kind has, whatever the session's
// AcceptNullContent says: A1_NOME takes NULLs and holds some (the stand-in refuses to copy or restate them
// into a NOT NULL column), A1_VAL takes NULLs, holds none and keeps its default (the gateway's 0), A1_COD
// takes none. Each change makes the
// columns again or restates them: a widened text (in place on DB2 and Informix), a shortened one (a
// rebuild, or Informix's UPDATE and MODIFY), and a widened A1_COD beside a resized A1_VAL.
TEST_P(RestructureStandin, ColumnsKeepTheirOwnNullRules) {
    if (Kind() == "MSSQL")
        GTEST_SKIP() << Kind()
                     << ": its describe answers are the suite's rules, which give every field NOT NULL";
    if (RefusesTooLong())
        GTEST_SKIP() << Kind()
                     << ": its rule tables hold no memo; OracleColumnsKeepNoDefaultAndOnNull runs its NULL rules";
    struct tChange {
        const char *What;
        uint16_t CodeLength, NameLength, ValueLength;
        // A fourth field the table has (none: no name) and what the change makes of it, with the NULL rule
        // its column then has (without, under AcceptNullContent), a default aside.
        tCol ExtraFrom, ExtraTo;
        const char *ExtraRule[2];
    };
    // A memo takes NULLs for its type alone: made text, it takes the session's rule as an added field does
    // (its values are not carried: each row takes its default, or NULL where it has none). A text made a
    // number keeps its own NOT NULL whatever the session says.
    const tChange changes[] = {
        {"A1_NOME widened", 6, 30, 12, {}, {}, {}},
        {"A1_NOME shortened", 6, 10, 12, {}, {}, {}},
        {"A1_COD widened, A1_VAL resized", 8, 20, 14, {}, {}, {}},
        {"A1_OBS, a memo, made text", 6, 20, 12, {"A1_OBS", 'M', 10, 0}, {"A1_OBS", 'C', 10, 0},
         {"NOT NULL", "NULL"}},
        {"A1_QTD, a text, made a number", 6, 20, 12, {"A1_QTD", 'C', 5, 0}, {"A1_QTD", 'N', 5, 0},
         {"NOT NULL", "NOT NULL"}},
        // A date takes NULLs for its type too: made text it takes the session's rule, and a text made a date
        // takes NULLs whatever the session says, as every date the gateway makes.
        {"A1_DT, a date, made text", 6, 20, 12, {"A1_DT", 'J', 8, 0}, {"A1_DT", 'C', 8, 0},
         {"NOT NULL", "NULL"}},
        {"A1_DTX, a text, made a date", 6, 20, 12, {"A1_DTX", 'C', 8, 0}, {"A1_DTX", 'J', 8, 0},
         {"NULL", "NULL"}}};
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking))
        for (const bool acceptNull : {false, true}) {
            auto s = ModeSession(mode, acceptNull);
            ASSERT_TRUE(s);
            for (const tChange &change : changes) {
                SCOPED_TRACE(std::string(RuleModeName(mode)) +
                             (acceptNull ? " under AcceptNullContent, " : ", ") + change.What);
                const std::string name = "RSNR" + std::to_string(++number);
                std::vector<tCol> from = kRuleTable;
                if (!change.ExtraFrom.Name.empty())
                    from.push_back(change.ExtraFrom);
                tStandinScript tableRules;
                std::istringstream in(TableRules(RuleTable(name, from)).Text());
                for (std::string line; std::getline(in, line);)
                    tableRules.Line(line.rfind("declare CREATE TABLE ", 0) == 0
                                        ? TakingNulls(TakingNulls(line, "A1_NOME"), "A1_VAL", true)
                                        : line);
                tableRules.Line("nulls " + name + " A1_NOME");
                std::vector<tCol> to = kRuleTable;
                to[0].Length = change.CodeLength;
                to[1].Length = change.NameLength;
                to[2].Length = change.ValueLength;
                const bool extra = !change.ExtraTo.Name.empty();
                if (extra)
                    to.push_back(change.ExtraTo);
                const tAlterRun run =
                    AlterOnce(*s, name, from, to, CaseRules(name, RuleCases().front()), tableRules);
                ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
                std::map<std::string, std::string> before = NullRules(run.before, name, run.after);
                ASSERT_EQ(before.at("A1_NOME"), "NULL") << run.before.Describe(name);
                ASSERT_EQ(before.at("A1_VAL"), "NULL DEFAULT 0") << run.before.Describe(name);
                std::map<std::string, std::string> after = NullRules(run.after, name, run.before);
                std::set<std::string> nulls = {"A1_NOME"};
                if (extra) {
                    const std::string rule = after[change.ExtraTo.Name];
                    const std::string expected = change.ExtraRule[acceptNull ? 1 : 0];
                    EXPECT_TRUE(rule == expected || rule.rfind(expected + " DEFAULT ", 0) == 0)
                        << change.ExtraTo.Name << ": " << rule << "\n" << run.log;
                    before.erase(change.ExtraTo.Name);
                    after.erase(change.ExtraTo.Name);
                    if (rule == "NULL")
                        nulls.insert(change.ExtraTo.Name);
                }
                EXPECT_EQ(after, before) << run.log;
                EXPECT_EQ(ColumnsOf(run.after, name).at("A1_NOME"),
                          "VARCHAR(" + std::to_string(change.NameLength) + ")")
                    << run.after.Describe(name);
                // The rows: A1_NOME's NULLs are still there, and no other column got any.
                const auto *table = run.after.Catalogue().FindTable(name);
                ASSERT_NE(table, nullptr) << run.log;
                EXPECT_EQ(table->nulls, nulls) << run.log;
                EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
            }
        }
}

// A column's NULL rule and default as Oracle's dictionary shows them (NullRuleOf), DEFAULT ON NULL marked
// " ON NULL" after the default: such a column takes no NULL, whatever else its declaration says.
std::string OracleRuleOf(const std::string &written) {
    const bool onNull = standin::Catalogue::DefaultOnNull(written);
    std::string rule = NullRuleOf(
        std::regex_replace(written, std::regex("DEFAULT +ON +NULL", std::regex::icase), "DEFAULT"));
    if (onNull) {
        if (rule.rfind("NULL", 0) == 0)
            rule = "NOT " + rule;
        rule += " ON NULL";
    }
    return rule;
}

// The Oracle kinds keep each column's default as it was through every mode: A1_NOME takes NULLs (and holds
// some) without a default, and has none afterwards (a widening MODIFY names none); A1_VAL takes NULLs with
// the gateway's empty default, and keeps it where it is made again; A1_COD's own default is DEFAULT ON NULL
// on Oracle, and stays so made again or restated, its text or, shortened below it, the empty value. Tibero
// has no ON NULL: its dictionary is not asked for it (the stand-in refuses the query there).
TEST_P(RestructureStandin, OracleColumnsKeepNoDefaultAndOnNull) {
    if (!RefusesTooLong())
        GTEST_SKIP() << Kind() << ": DEFAULT ON NULL and the widening MODIFY are the Oracle kinds'";
    const bool onNull = Kind() == "ORACLE";
    const std::string on = onNull ? " ON NULL" : "";
    struct tChange {
        const char *What;
        uint16_t CodeLength, NameLength, ValueLength;
        const char *CodeDefault;
    };
    const tChange changes[] = {{"A1_COD and A1_NOME widened", 8, 30, 12, "'C00000'"},
                               {"A1_COD below its default and A1_NOME shortened", 4, 10, 12, "''"},
                               {"A1_VAL resized and A1_NOME widened", 6, 30, 14, "'C00000'"}};
    int number = 0;
    std::string lacking;
    for (const tRuleMode mode : Modes(lacking)) {
        auto s = ModeSession(mode);
        ASSERT_TRUE(s);
        for (const tChange &change : changes) {
            SCOPED_TRACE(std::string(RuleModeName(mode)) + ", " + change.What);
            const std::string name = "RSON" + std::to_string(++number);
            tStandinScript tableRules =
                RewrittenTableRules(RuleTable(name, kRuleTable), [&](std::string line) {
                    line = TakingNulls(TakingNulls(line, "A1_NOME"), "A1_VAL", true);
                    const std::regex code("A1_COD (CHAR\\(6\\)) DEFAULT '[^']*' NOT NULL");
                    EXPECT_TRUE(std::regex_search(line, code)) << line;
                    return std::regex_replace(line, code, "A1_COD $1 DEFAULT" + on + " 'C00000' NOT NULL");
                });
            tableRules.Line("nulls " + name + " A1_NOME");
            std::vector<tCol> to = kRuleTable;
            to[0].Length = change.CodeLength;
            to[1].Length = change.NameLength;
            to[2].Length = change.ValueLength;
            const tAlterRun run =
                AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()), tableRules);
            ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
            const auto *before = run.before.Catalogue().FindTable(name);
            const auto *after = run.after.Catalogue().FindTable(name);
            ASSERT_TRUE(before != nullptr && after != nullptr) << run.log;
            std::map<std::string, std::string> was, now;
            for (const auto &[column, written] : before->columns)
                was[Upper(column)] = OracleRuleOf(written);
            for (const auto &[column, written] : after->columns)
                now[Upper(column)] = OracleRuleOf(written);
            ASSERT_EQ(was.at("A1_COD"), "NOT NULL DEFAULT 'C00000'" + on) << run.before.Describe(name);
            EXPECT_EQ(now.at("A1_COD"), "NOT NULL DEFAULT " + std::string(change.CodeDefault) + on)
                << run.log;
            EXPECT_EQ(now.at("A1_NOME"), "NULL") << run.log;
            EXPECT_EQ(now.at("A1_VAL"), "NULL DEFAULT 0") << run.log;
            for (const char *kept : {"D_E_L_E_T_", "R_E_C_N_O_", "R_E_C_D_E_L_"})
                EXPECT_EQ(now.at(kept), was.at(kept)) << kept << "\n" << run.log;
            EXPECT_EQ(after->nulls, std::set<std::string>{"A1_NOME"}) << run.log;
            EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
        }
    }
}

// An identity or a virtual column is no plain column with a default: what DATA_DEFAULT holds for it (its
// sequence, its expression) is never written as one. A mode that would make such a column again or alter
// it (the rebuild a changed column, the online copy every column, in place a widening or a column made
// again through a work column) refuses the change before any DDL, naming the column; a column the mode
// leaves as it is stays what it was.
TEST_P(RestructureStandin, OracleIdentityAndVirtualColumnsAreNeverMadePlain) {
    if (Kind() != "ORACLE")
        GTEST_SKIP() << Kind() << ": the identity and virtual columns are read on Oracle alone";
    std::vector<tCol> from = kRuleTable;
    from.push_back({"A1_SEQ", 'N', 10, 0});
    from.push_back({"A1_VIR", 'C', 12, 0});
    struct tChange {
        const char *What;
        std::vector<tCol> To;
        // The column named in each mode's refusal (in place, rebuilt, online); "" where it is accepted.
        const char *Refused[3];
    };
    auto with = [&](const char *column, uint16_t length) {
        std::vector<tCol> to = from;
        for (tCol &c : to)
            if (c.Name == column || c.Name == "A1_NOME")
                c.Length = c.Name == column ? length : 30;
        return to;
    };
    const tChange changes[] = {
        {"A1_NOME widened", with("A1_NOME", 30), {"", "", "A1_SEQ"}},
        {"A1_SEQ resized, A1_NOME widened", with("A1_SEQ", 12), {"", "A1_SEQ", "A1_SEQ"}},
        {"A1_VIR widened, A1_NOME widened", with("A1_VIR", 20), {"A1_VIR", "A1_VIR", "A1_SEQ"}}};
    int number = 0;
    std::string lacking;
    const std::vector<tRuleMode> modes = Modes(lacking);
    for (size_t m = 0; m < modes.size(); ++m) {
        auto s = ModeSession(modes[m]);
        ASSERT_TRUE(s);
        for (const tChange &change : changes) {
            SCOPED_TRACE(std::string(RuleModeName(modes[m])) + ", " + change.What);
            const std::string name = "RSGEN" + std::to_string(++number);
            const tStandinScript tableRules =
                RewrittenTableRules(RuleTable(name, from), [](std::string line) {
                    for (const auto &[gateway, dba] :
                         {std::pair<std::string, std::string>{
                              "A1_SEQ NUMBER DEFAULT 0\\.0 NOT NULL",
                              "A1_SEQ NUMBER GENERATED BY DEFAULT AS IDENTITY"},
                          {"A1_VIR CHAR\\(12\\) DEFAULT '[^']*' NOT NULL",
                           "A1_VIR CHAR(12) GENERATED ALWAYS AS (A1_COD||'X') VIRTUAL"}}) {
                        EXPECT_TRUE(std::regex_search(line, std::regex(gateway))) << line;
                        line = std::regex_replace(line, std::regex(gateway), dba);
                    }
                    return line;
                });
            const tAlterRun run =
                AlterOnce(*s, name, from, change.To, CaseRules(name, RuleCases().front()), tableRules);
            const std::string refused = change.Refused[m];
            const auto *after = run.after.Catalogue().FindTable(name);
            ASSERT_NE(after, nullptr) << run.log;
            std::map<std::string, std::string> columns;
            for (const auto &[column, written] : after->columns)
                columns[Upper(column)] = Upper(written);
            EXPECT_NE(columns.at("A1_SEQ").find(" AS IDENTITY"), std::string::npos) << run.log;
            EXPECT_NE(columns.at("A1_VIR").find("AS ( A1_COD"), std::string::npos) << run.log;
            if (refused.empty()) {
                EXPECT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
                EXPECT_NE(TypeOf(columns.at("A1_NOME")).find("CHAR(30)"), std::string::npos) << run.log;
                continue;
            }
            EXPECT_EQ(run.status, -19) << run.log;
            EXPECT_NE(s->Error().find("column " + refused + " is"), std::string::npos) << s->Error();
            // The online copy refuses an identity column it would only copy; the error says that the change
            // in place leaves it as it is.
            bool untouched = false;
            for (size_t c = 0; c < from.size(); ++c)
                untouched = untouched || (from[c].Name == refused && from[c].Length == change.To[c].Length);
            EXPECT_EQ(s->Error().find("in place (ALTERSTRUCTONLINE off) leaves an identity column it does "
                                      "not change as it is") != std::string::npos,
                      modes[m] == tRuleMode::Online && untouched)
                << s->Error();
            for (const tStandinStatement &st : StandinLog().Statements(run.mark)) {
                const std::string up = Upper(st.Sql);
                // Only the table's statements: a session that ends meanwhile removes its own parameters.
                EXPECT_TRUE(up.find(name) == std::string::npos ||
                            (up.rfind("SELECT ", 0) == 0 && up.find(" INTO ") == std::string::npos))
                    << "a write before the refusal: " << st.Sql;
            }
            EXPECT_EQ(run.after.Describe(name), run.before.Describe(name));
        }
    }
}

// Fields added at once (the online switch's add-fields mode) are filled in one UPDATE per block of record
// numbers whose WHERE names each added column's IS NULL: afterwards none of them holds a NULL, as the
// catalogue shows, on a table whose rows held none before, and the table keeps its other columns and
// indexes.
TEST_P(RestructureStandin, FieldsAddedAtOnceHoldNoNullsAfterTheirFill) {
    if (Kind() != "MSSQL" && !RefusesTooLong())
        GTEST_SKIP() << Kind() << ": its added fields take their default with the ADD itself, without a fill";
    auto s = ModeSession(tRuleMode::Online);
    ASSERT_TRUE(s);
    const std::string name = "RSADD2";
    std::vector<tCol> to = kRuleTable;
    to.push_back({"A1_QTD", 'N', 5, 0});
    to.push_back({"A1_OBS", 'C', 10, 0});
    ASSERT_TRUE(OnlineInPlace(kRuleTable, to));
    const tAlterRun run = AlterOnce(*s, name, kRuleTable, to, CaseRules(name, RuleCases().front()),
                                    TableRules(RuleTable(name, kRuleTable)));
    ASSERT_EQ(run.status, 0) << s->Error() << "\n" << run.log;
    // The fill names both columns in one statement.
    EXPECT_TRUE(std::regex_search(run.log, std::regex("A1_QTD\\]? IS NULL +AND +\\[?A1_OBS\\]? IS NULL")))
        << run.log;
    const auto *after = run.after.Catalogue().FindTable(name);
    ASSERT_NE(after, nullptr) << run.log;
    const std::map<std::string, std::string> columns = ColumnsOf(run.after, name);
    for (const char *added : {"A1_QTD", "A1_OBS"})
        EXPECT_EQ(columns.count(added), 1u) << added << "\n" << run.log;
    EXPECT_EQ(after->nulls, std::set<std::string>{}) << run.log;
    EXPECT_EQ(IndexesOf(run.after, name), IndexesOf(run.before, name));
}

} // namespace
} // namespace vandrel::test
