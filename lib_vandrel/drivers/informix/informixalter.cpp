// Informix table alteration: in place with column renames, one ALTER TABLE that drops and adds columns, one
// UPDATE that converts and fills values and one ALTER TABLE that drops work columns and modifies columns
// (every RENAME COLUMN and ALTER TABLE of the process under one lock); or a rebuild through the backup table
// <T>_BKP, after which the old indexes whose keys survive are made again.

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/informix/informixstatement.h"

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

// A type change whose values the new column cannot hold, but from a number to a text.
bool LosesValues(const tActionField &action) {
    return (action.Flags & kTypeChanged) && !(action.OldType == 'N' && action.Type == 'C');
}

} // namespace

// Whether every row holds the empty value of the column's old type (or NULL).
static bool HoldsOnlyEmpty(tInformixConnection &db, const tString &prefixed, const tActionField &action) {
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
        condition.sprintf("%s IS NOT NULL", c);
        break;
    case 'J':
        condition.sprintf("%s IS NOT NULL", c);
        break;
    default:
        condition.sprintf("%s IS NOT NULL AND %s <> 0", c, c);
        break;
    }
    tString sql("SELECT FIRST 1 R_E_C_N_O_ FROM ");
    sql += prefixed;
    sql += " WHERE ";
    sql += condition;
    std::unique_ptr<tInformixStmt> stmt(db.NewStmt());
    return stmt->ExecDirect(sql.c_str(), kAlter, true, false) &&
           !(stmt->GetColumnCount() > 0 && stmt->Fetch());
}

// The names and the values the change would lose, checked before any statement: -19 and false otherwise.
static bool CheckActions(tInformixConnection &db, tString &table, tActionFieldList &actions,
                         const char *where, bool checkValues) {
    if (!db.CheckName(table, where, 4))
        return false;
    tString prefixed(db.GetOwner());
    prefixed += table;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        tActionField &action = *actions[i];
        tString work("TMPC");
        work += tString(static_cast<int>(i));
        if (!db.CheckName(action.Name, where) || !db.CheckName(work, where))
            return false;
    }
    if (!checkValues)
        return true;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &action = *actions[i];
        if (!LosesValues(action) || HoldsOnlyEmpty(db, prefixed, action))
            continue;
        tString text;
        text.sprintf(
            Tr("Table [%s] field [%s]: the change of type %c to %c would lose its values; refused.\n"),
            table.c_str(), action.Name.c_str(), action.OldType, action.Type);
        db.SetError(-19, where, text.c_str(), true);
        return false;
    }
    return true;
}

bool tInformixConnection::AlterTable(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr)
        return false;
    const bool force = ConfigBool("ForceAlterTable", true);
    const bool clean = ConfigBool("CleanAddFields", false);
    tString table(definition->GetName());
    if (!CheckActions(*this, table, actions, kAlter, false))
        return false;
    if (!force) {
        for (int32_t i = 0; i < actions.Count(); ++i) {
            const tActionField &a = *actions[i];
            if ((a.Flags & (kAdded | kTypeChanged)) || ((a.Flags & kLengthChanged) && a.Type == 'C'))
                return AlterStructure(definition, actions);
        }
    }
    if (!CheckActions(*this, table, actions, kAlter, true))
        return false;
    const int64_t last = GetRecCount(table.c_str(), false);
    // Without the highest number a conversion would drop its column as if the table were empty.
    if (last < 0) {
        SetError(-19, kAlter, Tr("Unable to read the highest record number."), true);
        return false;
    }
    tString prefixed(m_ownerPrefix);
    prefixed += table;

    for (int32_t i = 0; i < actions.Count(); ++i) {
        tActionField &a = *actions[i];
        if (a.Flags & (kAdded | kDropped))
            continue;
        if (a.Flags & kTypeChanged)
            a.Flags = a.OldType == 'N' && a.Type == 'C' && last > 0 ? kConvert : kDropAdd;
        else if ((a.Flags & (kLengthChanged | kDecimalsChanged)) && a.Type == 'C')
            a.Flags = a.Length < a.OldLength ? kShorten : kWiden;
        else if ((a.Flags & (kLengthChanged | kDecimalsChanged)) && a.Type == 'N')
            a.Flags = 0;
    }

    auto locked = [this](const tString &sql, const char *where) {
        std::lock_guard<std::mutex> guard(AlterLock());
        return Exec(sql.c_str(), where);
    };
    tString drops, adds, native;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags == kConvert) {
            tString sql("RENAME COLUMN ");
            sql += prefixed;
            sql += ".";
            sql += a.Name;
            sql += " TO TMPC";
            sql += tString(static_cast<int>(i));
            if (!locked(sql, "tInformixConnection::AlterTable(1)"))
                return false;
        }
        if ((a.Flags & kDropped) || a.Flags == kDropAdd) {
            if (!drops.IsEmpty())
                drops += ",";
            drops += a.Name;
        }
        if ((a.Flags & kAdded) || a.Flags == kConvert || a.Flags == kDropAdd) {
            if (!adds.IsEmpty())
                adds += ",";
            adds += a.Name;
            adds += " ";
            GetColumnDDL(adds, a.Type, a.Length, a.Decimals, a.Name.c_str(), native, false, table.c_str(),
                         false);
        }
    }
    if (!drops.IsEmpty() || !adds.IsEmpty()) {
        tString sql("ALTER TABLE ");
        sql += prefixed;
        if (!drops.IsEmpty()) {
            sql += " DROP ( ";
            sql += drops;
            sql += ")";
        }
        if (!drops.IsEmpty() && !adds.IsEmpty())
            sql += " , ";
        if (!adds.IsEmpty()) {
            sql += " ADD ( ";
            sql += adds;
            sql += ")";
        }
        if (!locked(sql, "tInformixConnection::AlterTable(2)"))
            return false;
    }

    tString sets;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        tString item;
        if (a.Flags == kConvert) {
            item = a.Name;
            item += " = cast(round( TMPC";
            item += tString(static_cast<int>(i));
            item += ",";
            item += tString(static_cast<int>(a.OldDecimals));
            item += ") as ";
            item += GetStringTypeName();
            item += "(";
            item += tString(static_cast<int>(a.Length));
            item += "))";
        } else if (a.Flags == kShorten) {
            item = a.Name;
            item += " = nvl( substr(";
            item += a.Name;
            item += ",1,";
            item += tString(static_cast<int>(a.Length));
            item += ") , '";
            item += Blanks(a.Length).c_str();
            item += "' ) ";
        } else if (clean && ((a.Flags & kAdded) || a.Flags == kDropAdd) && (a.Type == 'C' || a.Type == 'D')) {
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
        tString sql("UPDATE ");
        sql += prefixed;
        sql += " SET ";
        sql += sets;
        if (!ExecInBlocks(sql.c_str(), "tInformixConnection::AlterTable(3)", last, false, 0))
            return false;
    }

    tString work, modify;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags == kConvert) {
            if (!work.IsEmpty())
                work += ",";
            work += " TMPC";
            work += tString(static_cast<int>(i));
        } else if (a.Flags == kShorten || a.Flags == kWiden) {
            if (!modify.IsEmpty())
                modify += ",";
            modify += a.Name;
            modify += " ";
            GetColumnDDL(modify, a.Type, a.Length, a.Decimals, a.Name.c_str(), native, false, table.c_str(),
                         false);
        }
    }
    if (work.IsEmpty() && modify.IsEmpty())
        return true;
    tString sql("ALTER TABLE ");
    sql += prefixed;
    if (!work.IsEmpty()) {
        sql += " DROP (";
        sql += work;
        sql += ")";
    }
    if (!work.IsEmpty() && !modify.IsEmpty())
        sql += " , ";
    if (!modify.IsEmpty()) {
        sql += " MODIFY (";
        sql += modify;
        sql += ")";
    }
    return locked(sql, "tInformixConnection::AlterTable(4)");
}

bool tInformixConnection::AlterStructure(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr)
        return false;
    tString table(definition->GetName());
    if (!CheckActions(*this, table, actions, kStructure, true))
        return false;
    tString backup(table);
    backup += "_BKP";
    // What an earlier rebuild left behind may be the only copy of its rows: never dropped here.
    if (CanOpen(backup.c_str())) {
        tString text;
        text.sprintf(Tr("Table [%s] cannot be rebuilt: the backup table [%s] of an earlier rebuild still "
                        "exists.\n"),
                     table.c_str(), backup.c_str());
        SetError(-19, kStructure, text.c_str(), true);
        return false;
    }
    const bool recDel = definition->GetRecDelPos() >= 0;
    const bool unified = GetUnifiedMode() == 2;
    const int64_t last = GetRecCount(table.c_str(), false);
    // Without the highest number the copy-out runs no block and the table would go with its rows.
    if (last < 0) {
        SetError(-19, kStructure, Tr("Unable to read the highest record number."), true);
        return false;
    }

    auto addControls = [&](tTableDefinition &def) {
        if (!unified)
            def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
        if (recDel)
            def.AddField("R_E_C_D_E_L_", 'R', 4, 0, false, true);
    };
    tString controls(unified ? "R_E_C_N_O_" : "D_E_L_E_T_,R_E_C_N_O_");
    if (recDel)
        controls += ",R_E_C_D_E_L_";

    tTableDefinition saved(backup.c_str(), GetAlias());
    saved.SetFieldCapacity(actions.Count() + 3);
    tString names;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags & kAdded)
            continue;
        saved.AddField(a.Name.c_str(), a.OldType, a.OldLength, a.OldDecimals, true, true);
        names += a.Name;
        names += ",";
    }
    addControls(saved);
    tString sql;
    GetCreateTableSQL(sql, &saved);
    if (!Exec(sql.c_str(), kStructure))
        return false;
    sql = "INSERT INTO ";
    sql += backup;
    sql += "(";
    sql += names;
    sql += controls;
    sql += ") SELECT ";
    sql += names;
    sql += controls;
    sql += " FROM ";
    sql += table;
    if (!ExecInBlocks(sql.c_str(), kStructure, last, false, 0))
        return false;
    // The rows are all in the backup table now: only then the table goes.
    if (!DropTable(table.c_str(), kStructure))
        return false;

    tTableDefinition rebuilt(table.c_str(), GetAlias());
    rebuilt.SetFieldCapacity(actions.Count() + 3);
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags & kDropped)
            continue;
        rebuilt.AddField(a.Name.c_str(), a.Type, a.Length, a.Decimals, true, true);
    }
    addControls(rebuilt);
    GetCreateTableSQL(sql, &rebuilt);
    if (!Exec(sql.c_str(), kStructure))
        return false;

    tString columns, values;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if ((a.Flags & (kAdded | kDropped)) ||
            ((a.Flags & kTypeChanged) && (a.OldType == 'M' || !(a.OldType == 'N' && a.Type == 'C'))))
            continue;
        columns += a.Name;
        columns += ",";
        if ((a.Flags & kLengthChanged) && a.Type == 'C' && a.Length < a.OldLength) {
            values += " nvl( substr(";
            values += a.Name;
            values += ",1,";
            values += tString(static_cast<int>(a.Length));
            values += ") , '";
            values += Blanks(a.Length).c_str();
            values += "' ) ,";
        } else {
            values += a.Name;
            values += ",";
        }
    }
    sql = "INSERT INTO ";
    sql += table;
    sql += "(";
    sql += columns;
    sql += controls;
    sql += ") SELECT ";
    sql += values;
    sql += controls;
    sql += " FROM ";
    sql += backup;
    sql += " ";
    if (!ExecInBlocks(sql.c_str(), kStructure, last, false, 0))
        return false;

    // The old indexes whose key columns all survive, under their names; the others are logged.
    for (int32_t x = 0; x < definition->GetIndexCount(); ++x) {
        const tIndexDefinition &index = *definition->GetIndex(x);
        tString keys;
        bool survives = IsSafeName(index.Name.c_str(), false);
        for (int32_t k = 0; k < index.GetKeyCount() && survives; ++k) {
            const tField *field = definition->GetField(index.GetKey(k));
            survives = rebuilt.FindField(field->Name.c_str()) != nullptr;
            if (!keys.IsEmpty())
                keys += ",";
            keys += field->Name;
        }
        if (!survives) {
            tString text;
            text.sprintf(
                Tr("Index [%s] of table [%s] lost a key column in the rebuild and is not made again.\n"),
                index.Name.c_str(), table.c_str());
            LogWarning(kStructure, text.c_str());
            continue;
        }
        sql = "CREATE INDEX ";
        sql += index.Name;
        sql += " ON ";
        sql += m_ownerPrefix;
        sql += table;
        sql += " (";
        sql += keys;
        sql += ")";
        GetIndexStorageClause(sql, table.c_str());
        if (!Exec(sql.c_str(), kStructure))
            return false;
    }
    // Every row is back in the table: the backup may go.
    DropTable(backup.c_str(), kStructure);
    return true;
}

} // namespace vandrel
