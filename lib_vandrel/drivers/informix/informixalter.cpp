// Informix table alteration: in place with column renames to work columns, one ALTER TABLE that adds
// columns, one UPDATE that converts and fills values, the indexes made again, and one last ALTER TABLE that
// drops the work and dropped columns and modifies columns (every RENAME COLUMN and ALTER TABLE of the process
// under one lock; a failure before the last takes back what was done); or a rebuild through the backup table
// <T>_BKP, after which the old indexes whose keys survive are made again.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/rebuildsequence.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/informix/informixstatement.h"
#include "lib_vandrel/odbc/catalogrows.h"

namespace vandrel {

namespace {

const char *const kStructure = "tInformixConnection::AlterStructure";
const char *const kAlter = "tInformixConnection::AlterTable";

constexpr uint16_t kAdded = tActionField::ADDED;
constexpr uint16_t kDropped = tActionField::DROPPED;
constexpr uint16_t kTypeChanged = tActionField::TYPE_CHANGED;
constexpr uint16_t kLengthChanged = tActionField::LENGTH_CHANGED;
constexpr uint16_t kDecimalsChanged = tActionField::DECIMALS_CHANGED;
// Plan codes of AlterTable.
constexpr uint16_t kConvert = 512;
constexpr uint16_t kDropAdd = 1024;
constexpr uint16_t kWiden = 2048;
constexpr uint16_t kShorten = 4096;

const char *Tr(const char *text) {
    return Translate("tInformixConnection", text);
}

// Serialises the RENAME COLUMN and ALTER TABLE statements of every Informix connection of the process.
std::mutex &AlterLock() {
    static std::mutex lock;
    return lock;
}

std::string Blanks(int n) {
    return std::string(static_cast<size_t>(n > 0 ? n : 0), ' ');
}

// The most digits DECIMAL holds.
constexpr int kDecimalDigits = 32;

// A number as text with its field's decimals: through DECIMAL, whose text has no exponent (FLOAT's may), so
// that every digit is written; the plan refuses a value with more decimals or digits first.
tString NumberText(const char *column, const tActionField &a, const char *textType) {
    tString out;
    out.sprintf("cast(cast( %s as DECIMAL(%d,%u)) as %s(%u))", column, kDecimalDigits,
                static_cast<unsigned>(a.OldDecimals), textType, static_cast<unsigned>(a.Length));
    return out;
}

// A shortened column's value cut to its new length. Where the column takes NULLs (`keepNull`, its own rule)
// a NULL stays NULL: turned into blanks it would change the row, and could not be taken back if a later step
// failed. Elsewhere the column holds no NULL, and one read as such becomes the blanks of the empty value.
tString ShortenedValue(const tActionField &a, bool keepNull) {
    tString cut("substr(");
    cut += a.Name;
    cut += ",1,";
    cut += tString(static_cast<int>(a.Length));
    cut += ")";
    tString out;
    if (keepNull) {
        out = "CASE WHEN ";
        out += a.Name;
        out += " IS NULL THEN NULL ELSE ";
        out += cut;
        out += " END";
    } else {
        out = "nvl( ";
        out += cut;
        out += " , '";
        out += Blanks(a.Length).c_str();
        out += "' )";
    }
    return out;
}

} // namespace

// The condition of a row whose column holds more than the empty value of its old type.
static tString FilledCondition(const tActionField &action) {
    const char *c = action.Name.c_str();
    tString condition;
    switch (action.OldType) {
    case 'A':
    case 'C':
    case 'D':
    case 'L':
        condition.sprintf("%s IS NOT NULL AND TRIM(%s) <> ''%s", c, c,
                          action.OldType == 'L' ? " AND TRIM(" : "");
        if (action.OldType == 'L') {
            condition += c;
            condition += ") <> 'F'";
        }
        break;
    case 'M':
    case 'J':
        condition.sprintf("%s IS NOT NULL", c);
        break;
    default:
        condition.sprintf("%s IS NOT NULL AND %s <> 0", c, c);
        break;
    }
    return condition;
}

// The names of the table, the fields and their work columns, checked before any statement: -19 and false
// otherwise.
static bool CheckNames(tInformixConnection &db, tString &table, tActionFieldList &actions,
                       const char *where) {
    if (!db.CheckName(table, where, 4))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        tActionField &action = *actions[i];
        tString work("TMPC");
        work += tString(static_cast<int>(i));
        if (!db.CheckName(action.Name, where) || !db.CheckName(work, where))
            return false;
    }
    return true;
}

tRestructureTexts tInformixConnection::RestructureTexts(const char *where) {
    tRestructureTexts texts;
    texts.ReadIndexes = [this, where](const char *table, std::vector<tRestructIndex> &out) {
        return ReadIndexes(tString(table), out, where);
    };
    texts.ReadDefaults = [this, where](const char *table, std::vector<std::pair<tString, tString>> &out) {
        return ReadDefaults(tString(table), out, where);
    };
    texts.CreateIndex = [this](const tRestructIndex &index, const char *table) {
        tString sql = IndexText(index, m_ownerPrefix.c_str(), table);
        // CREATE [UNIQUE] CLUSTER INDEX: the rows are ordered by the index again.
        if (index.Clustered)
            sql.Insert(static_cast<int>(std::strlen(index.Unique ? "CREATE UNIQUE " : "CREATE ")),
                       "CLUSTER ");
        GetIndexStorageClause(sql, table);
        return sql;
    };
    // LENGTH leaves trailing blanks out; a number becomes the text of its value as DECIMAL with the old
    // decimals (NumberText), so its length counts the decimals, more decimals than the field's are rounded
    // away (a fraction too, in a field without decimals: the column is a FLOAT), and DECIMAL's digits are
    // the most before the point.
    texts.LossCondition = [](tLossTest test, const tActionField &a) {
        return RebuildLossCondition(test, a, "LENGTH(%s)", true, FilledCondition(a),
                                    kDecimalDigits - static_cast<int>(a.OldDecimals));
    };
    // A date or a logical changed to characters is not copied (neither in place nor by the rebuild): the
    // change goes through only while no row holds a value of it.
    texts.CarriesToText = false;
    return texts;
}

bool tInformixConnection::AlterTable(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr)
        return false;
    const bool force = ConfigBool("ForceAlterTable", true);
    const bool clean = ConfigBool("CleanAddFields", false);
    tString table(definition->GetName());
    if (!CheckNames(*this, table, actions, kAlter))
        return false;
    if (!force) {
        for (int32_t i = 0; i < actions.Count(); ++i) {
            const tActionField &a = *actions[i];
            if ((a.Flags & (kAdded | kTypeChanged)) || ((a.Flags & kLengthChanged) && a.Type == 'C'))
                return AlterStructure(definition, actions);
        }
    }
    if (!NotInTransaction(*this, kAlter, table.c_str()) || !SettleLeftovers(table.c_str(), kAlter))
        return false;
    // Before any statement: the rows (a table whose rows are all numbered 0 or below has them too), every
    // change that would lose or alter values, the indexes.
    tRestructurePlan plan(*this, RestructureTexts(kAlter), kAlter);
    if (!plan.Prepare(*definition, actions))
        return false;
    int64_t last = plan.Highest();
    tString prefixed(m_ownerPrefix);
    prefixed += table;

    for (int32_t i = 0; i < actions.Count(); ++i) {
        tActionField &a = *actions[i];
        if (a.Flags & (kAdded | kDropped))
            continue;
        if (a.Flags & kTypeChanged)
            a.Flags = a.OldType == 'N' && a.Type == 'C' && plan.HasRows() ? kConvert : kDropAdd;
        else if ((a.Flags & (kLengthChanged | kDecimalsChanged)) && a.Type == 'C')
            a.Flags = a.Length < a.OldLength ? kShorten : kWiden;
        else if ((a.Flags & (kLengthChanged | kDecimalsChanged)) && a.Type == 'N')
            a.Flags = 0;
    }

    // A column made again, converted or resized keeps the NULL rule the catalogue gives it: MODIFY and ADD
    // restate the whole column, and a rule left out would make it take NULLs (or refuse those it holds).
    tTableDefinition described(table.c_str(), definition->GetEnvironment());
    bool restates = false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const uint16_t flags = actions[i]->Flags;
        restates = restates || flags == kConvert || flags == kDropAdd || flags == kShorten || flags == kWiden;
    }
    if (restates && !DescribeTable(&described)) {
        if (GetLastErrorCode() == 0) {
            tString text;
            text.sprintf(Tr("The columns of table [%s] could not be read; the change is refused.\n"),
                         table.c_str());
            SetError(-19, kAlter, text.c_str(), true);
        }
        return false;
    }
    auto nullRule = [&](const tActionField &a) {
        return NewColumnNullRule(a, described, GetSettings().AcceptNullContent);
    };

    bool anything = false;
    for (int32_t i = 0; i < actions.Count(); ++i)
        anything = anything || actions[i]->Flags != 0;
    if (!anything)
        return true;
    auto locked = [this](const tString &sql, const char *where) {
        std::lock_guard<std::mutex> guard(AlterLock());
        return Exec(sql.c_str(), where);
    };
    auto work = [](int32_t i) {
        tString name("TMPC");
        name += tString(static_cast<int>(i));
        return name;
    };
    auto renameColumn = [&](const tString &from, const tString &to) {
        tString sql("RENAME COLUMN ");
        sql += prefixed;
        sql += ".";
        sql += from;
        sql += " TO ";
        sql += to;
        return locked(sql, "tInformixConnection::AlterTable(1)");
    };
    auto dropIndex = [&](const tRestructIndex &index, const char *where) {
        tString sql;
        DropIndex(sql, table.c_str(), index.Name.c_str());
        return !sql.IsEmpty() && Exec(sql.c_str(), where);
    };
    // One transaction over the table locked first: a write of another session is either in the table before
    // its rows are read or waits for the changed one, and a failure, a lost connection or a killed server
    // leaves the table as it was. The answer names the step that failed.
    return ChangeInOneTransaction(
        *this, kAlter, table.c_str(), plan, [&](tChangeStep &step) {
            // The rows written before the lock are carried as well.
            step.Name = "read the highest record number";
            if ((last = GetRecCount(table.c_str(), false)) < 0)
                return false;
            if (!StillWithoutRows(*this, plan, table.c_str(), kAlter)) {
                step.Refused = true;
                return false;
            }
            // An index over a column the change converts or makes again would go with the column (or stay on
            // its work column): it is dropped first and made again before the last step, with its name,
            // uniqueness and every key part.
            std::vector<const tRestructIndex *> remade;
            for (const tRestructIndex *index : plan.Affected())
                for (int32_t i = 0; i < actions.Count(); ++i) {
                    const tActionField &a = *actions[i];
                    if ((a.Flags == kConvert || a.Flags == kDropAdd) && index->Uses(a.Name.c_str())) {
                        remade.push_back(index);
                        break;
                    }
                }
            step.Name = "drop the indexes over the changed columns";
            for (const tRestructIndex *index : remade)
                if (!dropIndex(*index, "tInformixConnection::AlterTable(0)"))
                    return false;

            step.Name = "rename the changed columns";
            tString adds, native;
            for (int32_t i = 0; i < actions.Count(); ++i) {
                const tActionField &a = *actions[i];
                if ((a.Flags == kConvert || a.Flags == kDropAdd) && !renameColumn(a.Name, work(i)))
                    return false;
                if ((a.Flags & kAdded) || a.Flags == kConvert || a.Flags == kDropAdd) {
                    if (!adds.IsEmpty())
                        adds += ",";
                    adds += a.Name;
                    adds += " ";
                    // A column made again keeps its own default where it still fits its new type.
                    const tString own =
                        a.Flags & kAdded ? tString() : plan.DefaultFor(a.Name.c_str(), a.Type, a.Length);
                    GetColumnDDL(adds, a.Type, a.Length, a.Decimals, a.Name.c_str(), native, false,
                                 table.c_str(), false, own.c_str(), nullRule(a),
                                 plan.HasDefault(a.Name.c_str()));
                }
            }
            if (!adds.IsEmpty()) {
                step.Name = "add the columns";
                tString sql("ALTER TABLE ");
                sql += prefixed;
                sql += " ADD ( ";
                sql += adds;
                sql += ")";
                if (!locked(sql, "tInformixConnection::AlterTable(2)"))
                    return false;
            }

            tString sets;
            for (int32_t i = 0; i < actions.Count(); ++i) {
                const tActionField &a = *actions[i];
                tString item;
                if (a.Flags == kConvert) {
                    item = a.Name;
                    item += " = ";
                    item += NumberText(work(i).c_str(), a, GetStringTypeName());
                } else if (a.Flags == kShorten) {
                    item = a.Name;
                    item += " = ";
                    item += ShortenedValue(a, nullRule(a));
                    item += " ";
                } else if (clean && ((a.Flags & kAdded) || a.Flags == kDropAdd) &&
                           (a.Type == 'C' || a.Type == 'D')) {
                    item = a.Name;
                    item += " = '";
                    item += Blanks(a.Length).c_str();
                    item += "'";
                }
                if (item.IsEmpty())
                    continue;
                if (!sets.IsEmpty())
                    sets += ",";
                sets += item;
            }
            if (!sets.IsEmpty()) {
                step.Name = "carry the values";
                tString sql("UPDATE ");
                sql += prefixed;
                sql += " SET ";
                sql += sets;
                const char *where = "tInformixConnection::AlterTable(3)";
                if (!RunOnEveryRow(*this, where, sql, last,
                                   [&](const char *text) { return Exec(text, where); }))
                    return false;
            }

            step.Name = "make the indexes again";
            for (const tRestructIndex *index : remade)
                if (plan.Survives(*index, nullptr) &&
                    !Exec(plan.CreateIndexText(*index).c_str(), "tInformixConnection::AlterTable(5)"))
                    return false;

            // Last, in one statement: the work columns and the dropped ones go, the resized columns take
            // their new size.
            tString drops, modify;
            for (int32_t i = 0; i < actions.Count(); ++i) {
                const tActionField &a = *actions[i];
                if (a.Flags == kConvert || a.Flags == kDropAdd || (a.Flags & kDropped)) {
                    drops += drops.IsEmpty() ? " " : ", ";
                    drops += a.Flags & kDropped ? a.Name : work(i);
                } else if (a.Flags == kShorten || a.Flags == kWiden) {
                    if (!modify.IsEmpty())
                        modify += ",";
                    modify += a.Name;
                    modify += " ";
                    // MODIFY drops a default the statement does not name, and takes NULLs unless it says NOT
                    // NULL: the column's own default and NULL rule are named again.
                    GetColumnDDL(modify, a.Type, a.Length, a.Decimals, a.Name.c_str(), native, false,
                                 table.c_str(), false,
                                 plan.DefaultFor(a.Name.c_str(), a.Type, a.Length).c_str(), nullRule(a),
                                 plan.HasDefault(a.Name.c_str()));
                }
            }
            if (drops.IsEmpty() && modify.IsEmpty())
                return true;
            tString sql("ALTER TABLE ");
            sql += prefixed;
            if (!drops.IsEmpty()) {
                sql += " DROP (";
                sql += drops;
                sql += ")";
            }
            if (!drops.IsEmpty() && !modify.IsEmpty())
                sql += " , ";
            if (!modify.IsEmpty()) {
                sql += " MODIFY (";
                sql += modify;
                sql += ")";
            }
            step.Name = "drop and resize columns";
            if (!locked(sql, "tInformixConnection::AlterTable(4)"))
                return false;
            step.Name = "commit";
            return true;
        });
}

bool tInformixConnection::ReadIndexes(const tString &table, std::vector<tRestructIndex> &out,
                                      const char *where) {
    out.clear();
    tString lower(table);
    lower.Lower();
    std::vector<std::string> columns; // by colno
    {
        tString sql("select C.colno, C.colname from informix.syscolumns C, informix.systables A where "
                    "A.tabname = '");
        sql += lower; // a checked name
        sql += "' and C.tabid = A.tabid";
        sql += OwnerCondition("A");
        if (!CatalogueRows(sql, 2, where, table.c_str(), [&](tInformixStmt &row) {
                int32_t colno = 0;
                if (!TakeWholeNumber(row.FieldAsDouble(0), 1, 32767, colno, where, table.c_str(), "colno"))
                    return false;
                tString name = row.FieldText(1);
                name.Trim();
                name.Upper();
                if (columns.size() < static_cast<size_t>(colno) + 1)
                    columns.resize(static_cast<size_t>(colno) + 1);
                columns[static_cast<size_t>(colno)] = name.c_str();
                return true;
            }))
            return false;
    }
    tString sql("select B.idxname, B.idxtype");
    for (int k = 1; k <= 16; ++k) {
        sql += ", B.part";
        sql += tString(k);
    }
    sql += ", B.clustered from informix.sysindexes B, informix.systables A where A.tabname = '";
    sql += lower;
    sql += "' and B.tabid = A.tabid";
    sql += OwnerCondition("A");
    return CatalogueRows(sql, 19, where, table.c_str(), [&](tInformixStmt &row) {
        tString name = row.FieldText(0), type = row.FieldText(1), clustered = row.FieldText(18);
        name.Trim();
        name.Upper();
        type.Trim();
        clustered.Trim();
        tRestructIndex index;
        index.Name = name;
        index.Unique = type == "U" || type == "u";
        index.Clustered = clustered == "C" || clustered == "c";
        bool whole = true;
        for (int k = 0; k < 16 && whole; ++k) {
            int32_t part = 0;
            if (!TakeWholeNumber(row.FieldAsDouble(2 + k), -32767, 32767, part, where, table.c_str(), "part"))
                return false;
            if (part == 0)
                break;
            // A descending part is the column's number negated.
            const size_t colno = static_cast<size_t>(part < 0 ? -part : part);
            whole = colno < columns.size() && !columns[colno].empty();
            if (whole) {
                index.Keys.emplace_back(columns[colno].c_str());
                index.Descending.push_back(part < 0);
            }
        }
        // The record-number key comes with the table (under a name of the DBMS's own).
        const bool recnoKey =
            (index.Keys.size() == 1 && index.Keys[0] == "R_E_C_N_O_") ||
            (index.Keys.size() == 2 && index.Keys[0] == "D_E_L_E_T_" && index.Keys[1] == "R_E_C_N_O_");
        if (whole && (index.Keys.empty() || recnoKey))
            return true;
        // Any other index the change could not make again would be lost with success: refused before it.
        if (!whole || !IsSafeName(index.Name.c_str(), false)) {
            tString text;
            text.sprintf(Tr("Index [%s] of table [%s] cannot be read from the catalogue to be made again; "
                            "refused.\n"),
                         index.Name.c_str(), table.c_str());
            SetError(-19, where, text.c_str(), true);
            return false;
        }
        out.push_back(index);
        return true;
    });
}

namespace {

// syscolumns' type codes (coltype without its NOT NULL bit) of the character types and of the numbers.
bool IsCharacterCode(int32_t code) {
    return code == 0 || code == 13 || code == 15 || code == 16 || code == 40 || code == 43;
}

bool IsNumberCode(int32_t code) {
    return (code >= 1 && code <= 6) || code == 8 || code == 17 || code == 18 || code == 52 || code == 53;
}

// A number as DEFAULT takes it: an optional sign, digits with at most one point, an exponent; else empty.
std::string NumberText(const std::string &text) {
    size_t i = 0, digits = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            ++digits;
    if (digits > 0 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t at = i + 1;
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        const size_t from = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
            ++at;
        i = at > from ? at : text.size() + 1;
    }
    return digits > 0 && i == text.size() ? text : std::string();
}

// A literal between quotes, each quote doubled. A DEFAULT takes no concatenation, so a line feed stays as
// it is (and the shared decision keeps no such text).
tString Quoted(const std::string &text) {
    tString out("'");
    for (char c : text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

} // namespace

bool tInformixConnection::ReadDefaults(const tString &table, std::vector<std::pair<tString, tString>> &out,
                                       const char *where) {
    out.clear();
    tString lower(table);
    lower.Lower();
    tString sql("select C.colname, C.coltype, D.type, D.default from informix.sysdefaults D, "
                "informix.syscolumns C, informix.systables A where A.tabname = '");
    sql += lower; // a checked name
    sql += "' and C.tabid = A.tabid and D.tabid = A.tabid and D.colno = C.colno and D.class = 'T'";
    sql += OwnerCondition("A");
    return CatalogueRows(sql, 4, where, table.c_str(), [&](tInformixStmt &row) {
        tString name = row.FieldText(0), kind = row.FieldText(2);
        name.Trim();
        name.Upper();
        kind.Trim();
        int32_t coltype = 0;
        if (!TakeWholeNumber(row.FieldAsDouble(1), INT16_MIN, INT16_MAX, coltype, where, table.c_str(),
                             "coltype"))
            return false;
        const int32_t code = coltype & 255;
        std::string value = row.FieldText(3).c_str();
        value.erase(value.find_last_not_of(' ') + 1);
        tString text;
        if (kind == "L") {
            // sysdefaults keeps a character literal without its quotes, padded with blanks to its width; any
            // other literal as its encoded binary form, a blank, then its text.
            if (IsCharacterCode(code)) {
                text = Quoted(value);
            } else {
                value.erase(0, value.find_first_not_of(' '));
                const size_t blank = value.find(' ');
                if (blank != std::string::npos)
                    value.erase(0, value.find_first_not_of(' ', blank));
                if (IsNumberCode(code))
                    text = NumberText(value).c_str();
                // A DATE or DATETIME literal (and any other kind's) is kept in a form that depends on the
                // settings it was written under: it is not written back.
                if (text.IsEmpty())
                    text = UnwordedDefault(value.c_str());
            }
        } else if (kind == "U") {
            text = "USER";
        } else if (kind == "C") {
            text = "CURRENT";
        } else if (kind == "N") {
            text = "NULL";
        } else if (kind == "T") {
            text = "TODAY";
        } else if (kind == "S") {
            text = "DBSERVERNAME";
        } else {
            // A kind the driver has no word for.
            value.erase(0, value.find_first_not_of(' '));
            std::string shown = "(sysdefaults type " + std::string(kind.c_str()) + ")";
            if (!value.empty())
                shown += " " + value;
            text = UnwordedDefault(shown.c_str());
        }
        // A default the driver cannot word takes the gateway's empty value where the column is made again,
        // and is warned of.
        if (!name.IsEmpty())
            out.emplace_back(name, text);
        return true;
    });
}

bool tInformixConnection::SettleLeftovers(const char *table, const char *where) {
    tString t(table), b(table);
    b += "_BKP";
    // The backup is the table as it was, made with its own key: it takes the table's name.
    return SettleLeftBackup(*this, where, table, [&] {
        tString sql("RENAME TABLE ");
        sql += m_ownerPrefix;
        sql += b;
        sql += " TO ";
        sql += t;
        return Exec(sql.c_str(), where);
    });
}

bool tInformixConnection::RefuseUnkeptObjects(const char *table, const char *where) {
    tString lower(table);
    lower.Lower();
    // Each object on the table with its kind: its CHECK and referential constraints, those of other tables
    // referring to it, its triggers, the privileges of anyone but its owner (PUBLIC's are compared on the
    // table made again), and the comments of the table and of its columns.
    tString sql(
        "select O.objname, O.kind from (select tabid, constrname, 'C' from informix.sysconstraints where "
        "constrtype = 'C' union all select tabid, constrname, 'F' from informix.sysconstraints where "
        "constrtype = 'R' union all select R.ptabid, C.constrname, 'RF' from informix.sysreferences R, "
        "informix.sysconstraints C where C.constrid = R.constrid and C.tabid <> R.ptabid union all select "
        "tabid, trigname, 'TR' from informix.systriggers union all select tabid, grantee, 'GR' from "
        "informix.systabauth where grantee <> 'public' union all select tabid, grantee, 'GR' from "
        "informix.syscolauth union all select tabid, 'table', 'CM' from informix.syscomments union all "
        "select M.tabid, L.colname, 'CM' from informix.syscolcomms M, informix.syscolumns L where L.tabid = "
        "M.tabid and L.colno = M.colno) as O(tabid, objname, kind), informix.systables A where "
        "A.tabname = '");
    sql += lower; // a checked name
    sql += "' and O.tabid = A.tabid and not (O.kind = 'GR' and O.objname = A.owner)";
    sql += OwnerCondition("A");
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    return stmt->ExecDirect(sql.c_str(), where, true, false) &&
           RefuseUnkeptObjectRows(*stmt, where, table, false);
}

bool tInformixConnection::ReadPublicPrivileges(const char *table, tString &out, const char *where) {
    out.Clear();
    tString lower(table);
    lower.Lower();
    tString sql("select U.tabauth from informix.systabauth U, informix.systables A where A.tabname = '");
    sql += lower; // a checked name
    sql += "' and U.tabid = A.tabid and U.grantee = 'public'";
    sql += OwnerCondition("A");
    std::vector<std::string> texts;
    if (!CatalogueRows(sql, 1, where, table, [&](tInformixStmt &row) {
            tString text = row.FieldText(0);
            text.Trim();
            texts.emplace_back(text.c_str());
            return true;
        }))
        return false;
    std::sort(texts.begin(), texts.end());
    for (const std::string &text : texts) {
        out += text.c_str();
        out += ";";
    }
    return true;
}

namespace {

// Informix's rebuild: the rows copied into a backup made as the table was, the table dropped and made again
// from the request, the rows copied back.
class tInformixRebuild : public tRebuildSequence {
public:
    tInformixRebuild(tInformixConnection &db, tTableDefinition &definition, tActionFieldList &actions)
        : tRebuildSequence(db, kStructure, definition, actions), m_db(db) {}

protected:
    bool CheckNames() override { return vandrel::CheckNames(m_db, Table(), Actions(), Where()); }
    bool SettleLeftovers() override { return m_db.SettleLeftovers(Table().c_str(), Where()); }
    tRestructureTexts Texts() override { return m_db.RestructureTexts(Where()); }
    bool BeforeAnyDdl() override {
        return m_db.RefuseUnkeptObjects(Table().c_str(), Where()) &&
               m_db.ReadPublicPrivileges(Table().c_str(), m_publicBefore, Where());
    }
    void MakeNewTable(tTableDefinition &fresh) override {
        AddNewFields(fresh);
        AddControls(fresh, m_db.GetUnifiedMode() != 2, Controls().CopyRecDel, 4);
    }
    // The backup is the table as it was, its own defaults and NULL rules too.
    void MakeBackupTable(tTableDefinition &backup) override {
        AddOldFields(backup, true);
        AddControls(backup, m_db.GetUnifiedMode() != 2, Controls().CopyRecDel, 4);
    }
    // The table a definition describes, numbered by the DBMS (SERIAL) or not whatever the session's switch
    // says: the backup holds the numbers as they are.
    tString CreateText(tTableDefinition &table, bool backup) override {
        const bool mode = m_db.GetAutoRecnoMode();
        m_db.SetAutoRecnoMode(!backup && Definition().IsAutoRecno());
        tString sql;
        m_db.GetCreateTableSQL(sql, &table, &Plan());
        m_db.SetAutoRecnoMode(mode);
        return sql;
    }
    tString NumberAsText(const tActionField &a) override {
        return NumberText(a.Name.c_str(), a, m_db.GetStringTypeName());
    }
    tString CutText(const tActionField &a) override {
        tString cut(" ");
        cut += ShortenedValue(a, NewColumnNullRule(a, Described(), m_db.GetSettings().AcceptNullContent));
        cut += " ";
        return cut;
    }
    // The copies name both tables without the owner, the copy back's source followed by a blank.
    tString CopyText(const char *to, const tString &targets, const tString &sources, const char *from,
                     bool back) override {
        tString source(from);
        if (back)
            source += " ";
        return InsertSelectText("", to, targets, sources, source.c_str());
    }
    // The new table holds the privileges the database gives PUBLIC on a new table, which a DBA may have
    // changed on the old one: it must hold PUBLIC's as they were.
    bool CheckNewTable(tChangeStep &step) override {
        step.Name = "keep the privileges of PUBLIC";
        tString publicAfter;
        if (!m_db.ReadPublicPrivileges(Table().c_str(), publicAfter, Where()))
            return false;
        if (publicAfter == m_publicBefore)
            return true;
        tString text;
        text.sprintf(Tr("Table [%s] has privileges granted to PUBLIC [%s] that the table made again would "
                        "not have [%s]; refused.\n"),
                     Table().c_str(), m_publicBefore.c_str(), publicAfter.c_str());
        m_db.SetError(-19, Where(), text.c_str(), true);
        return false;
    }

private:
    tInformixConnection &m_db;
    tString m_publicBefore;
};

} // namespace

bool tInformixConnection::AlterStructure(tTableDefinition *definition, tActionFieldList &actions) {
    return definition != nullptr && tInformixRebuild(*this, *definition, actions).Run();
}

} // namespace vandrel
