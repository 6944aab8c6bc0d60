// The table restructuring request: the client's old and new field lists become field actions, one of four
// ways of carrying them out is chosen, and the connection does the DBMS work, while the restructuring lock
// "#ALTERTABLE_" + table keeps other restructurings (and new builds of the table's definition) away and the
// running-alter registry shows the progress.

#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/alterstatus.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/ddltransaction.h"
#include "lib_vandrel/dbserver/fieldreader.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

constexpr const char *kAlterSource = "tDBServer::ROP_ALTERFILE";
constexpr const char *kAlterFile = "tDBServer::AlterFile()";

struct tStructField {
    tString Name;
    char Type;
    int32_t Length;
    int32_t Decimals;
};

// The session's online-restructuring switch (configuration command SETALTERSTRUCTONLINE).
bool OnlineMode(tDBServer &session) {
    return session.Config().AlterStructOnline;
}

bool ParseNumber(const tString &text, int32_t &out) {
    tString t(text);
    t.Trim();
    if (t.IsEmpty() || t.Length() > 9)
        return false;
    int32_t value = 0;
    for (int i = 0; i < t.Length(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        value = value * 10 + (t[i] - '0');
    }
    out = value;
    return value <= 32767;
}

// Records of 0x01-separated items of 0x02-separated values: name, type, length, decimals, and more that
// are ignored. False for a record with fewer than four items or values that cannot be what they stand for.
bool ParseStructure(const tString &text, bool unified, bool clob, std::vector<tStructField> &out) {
    auto split = [](const tString &s, char separator) {
        std::vector<tString> parts;
        int start = 0;
        for (;;) {
            int at = s.FindChar(separator, start);
            parts.push_back(s.Copy(start, (at < 0 ? s.Length() : at) - start));
            if (at < 0)
                break;
            start = at + 1;
        }
        return parts;
    };
    if (text.IsEmpty())
        return true;
    for (const tString &record : split(text, '\x01')) {
        if (record.IsEmpty())
            continue;
        std::vector<tString> items = split(record, '\x02');
        if (items.size() < 4)
            return false;
        tStructField field;
        field.Name = items[0];
        field.Name.Trim();
        field.Name.Upper();
        tString type(items[1]);
        type.Trim();
        if (field.Name.IsEmpty() || type.IsEmpty() || !ParseNumber(items[2], field.Length) ||
            !ParseNumber(items[3], field.Decimals))
            return false;
        field.Type = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
        if (field.Type == 'D' && unified)
            field.Type = 'J';
        // The number letters a client may send are the one number type of the table model, as CREATEFILE
        // stores them: a field sent as 'F' that the table holds as 'N' is no change of type (and keeps its
        // values and its own default on every kind). So is 'A' the text type, as CREATEFILE stores it: an
        // 'A' field made 'C' keeps its values, and is changed only where its length is.
        if (field.Type == 'B' || field.Type == 'F' || field.Type == 'P')
            field.Type = 'N';
        if (field.Type == 'A')
            field.Type = 'C';
        // Only the types of the table model ('R' is the control columns'): any other letter would reach the
        // definition's assertion.
        if (!tTableDefinition::IsKnownType(field.Type) || field.Type == 'R')
            return false;
        if (field.Type == 'M' && clob)
            field.Length = 11;
        out.push_back(field);
    }
    return true;
}

bool IsControlColumn(const tString &name) {
    return name == "D_E_L_E_T_" || name == "R_E_C_N_O_" || name == "R_E_C_D_E_L_" || name == "R_E_C_I_N_P_" ||
           name == "S_T_A_M_P_" || name == "I_N_S_D_T_";
}

} // namespace

void RegisterAlterRequests(tRequestTable &table) {
    table.Add(OP_ALTERFILE, &tDBServer::ROP_ALTERFILE);
}

void tDBServer::ROP_ALTERFILE() {
    AlterFile();
}

void tDBServer::AlterFile() {
    tFieldReader fields = Fields();
    tString table = fields.Text();
    tString oldText = fields.Text();
    tString newText = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    table.Trim();
    table.Upper();
    tDBConnection *connection = GetConnection();
    auto reply = [&](int16_t status) {
        Buffer().Reset();
        Buffer().SetRetCode(status);
    };
    auto refuse = [&](const char *source, const tString &text) {
        connection->SetError(COMMAND_FAILED, source, text.c_str(), true);
        reply(COMMAND_FAILED);
    };
    if (connection == nullptr) {
        reply(COMMAND_FAILED);
        return;
    }
    if (!CheckNoTransaction(kAlterSource, table.c_str())) {
        reply(COMMAND_FAILED);
        return;
    }
    tString text;
    if (!connection->SupportsISAM() || !connection->GetSettings().IsamConnection) {
        refuse(kAlterSource, Tr("AlterFile only supported when ISAM support is ENABLED.\n"));
        return;
    }
    if (connection->IsReadOnly() || connection->GetSettings().DataReadOnly) {
        refuse(kAlterSource, Tr("AlterFile not supported on READONLY Connection.\n"));
        return;
    }
    if (connection->IsNativeTempName(table.c_str())) {
        text.sprintf(Tr("[ERROR] Alter Table [%s] - Invalid operation with temporary table.\n"),
                     table.c_str());
        refuse(kAlterSource, text);
        return;
    }
    if (!connection->CheckSQLName(table.c_str(), kAlterSource) ||
        !connection->CheckNameRoom(table.c_str(), tRegistryName::Table, kAlterSource)) {
        reply(COMMAND_FAILED);
        return;
    }
    if (!connection->CanOpen(table.c_str(), nullptr)) {
        text.sprintf(Tr("[ERROR] File [%s] does NOT exists.\n"), table.c_str());
        refuse(kAlterSource, text);
        return;
    }
    tTableDefPtr cached = connection->GetCacheTableDef(table.c_str(), connection->GetAlias(), true);
    if (!cached) {
        reply(COMMAND_FAILED);
        return;
    }
    std::unique_ptr<tTableDefinition> oldDef = connection->CopyTableDef(*cached);
    cached.reset();

    // The restructuring lock; an engine that cannot answer counts as a holder.
    tRecordLockEngine *engine = GetLockEngine();
    tString lockName;
    tString holder;
    GetLockOwnerInfo(holder);
    if (engine)
        engine->GetAlterTableLockName(lockName, table.c_str());
    if (engine == nullptr ||
        !engine->VLock(GetThreadId(), lockName.c_str(), 0, connection->GetAlias(), holder)) {
        text.sprintf(Tr("Unable to Alter Table -- File %s already being altered by %s"), table.c_str(),
                     engine ? holder.c_str() : "");
        refuse(kAlterSource, text);
        return;
    }
    tAutoVUnlock unlock(engine, GetThreadId(), lockName.c_str(), connection->GetAlias());
    tAlterStatus status(table.c_str(), connection->GetAlias());
    // From here every outcome drops the cached definition unless a DDL transaction keeps a successful one.
    auto forget = [&] { connection->RemoveCacheTableDef(table.c_str(), connection->GetAlias()); };

    if (oldDef->IsView()) {
        text.sprintf(Tr("Unable to Alter View Structure %s using ZQ_ALTER."), table.c_str());
        refuse(kAlterSource, text);
        return;
    }
    tStringList views;
    if (connection->TableHasView(table.c_str(), views)) {
        text.sprintf(Tr("Unable to ZQAlter : TABLE %s STILL REFERENCED IN VIEW(s) "), table.c_str());
        for (int32_t i = 0; i < views.Count(); ++i) {
            if (i)
                text += ",";
            text += views.Get(i);
        }
        refuse(kAlterFile, text);
        return;
    }

    const bool unified = connection->GetUnifiedMode() == 2;
    std::vector<tStructField> oldList;
    std::vector<tStructField> newList;
    bool valid = ParseStructure(oldText, unified, false, oldList) &&
                 ParseStructure(newText, unified, connection->GetSettings().Clob, newList) &&
                 !newList.empty();
    for (const auto *list : {&oldList, &newList})
        for (const tStructField &f : *list)
            valid = valid && connection->IsSafeName(f.Name.c_str(), false) && !IsControlColumn(f.Name);
    // The old list must be the table's own fields: a stale list must not drop or mis-copy a column.
    if (valid) {
        int32_t registered = 0;
        for (uint16_t i = 0; i < oldDef->GetFieldCount(); ++i) {
            const tField *f = oldDef->GetField(i);
            if (f->Registered && !IsControlColumn(f->Name))
                ++registered;
        }
        valid = registered == static_cast<int32_t>(oldList.size());
        for (const tStructField &f : oldList)
            valid =
                valid && oldDef->FindField(f.Name.c_str()) && oldDef->FindField(f.Name.c_str())->Registered;
    }
    if (!valid) {
        refuse(kAlterFile, Tr("Invalid column structure on ZQ_ALTER."));
        return;
    }
    // Before any DDL: an added field's name must fit the database (the others are in it already), and a
    // field of a registered type, registered again once the table is changed, QOR_FIELD.
    for (const tStructField &n : newList) {
        bool added = true;
        for (const tStructField &o : oldList)
            added = added && o.Name != n.Name;
        const bool registered = tDBConnection::IsRegisteredFieldType(n.Type);
        if ((added || registered) &&
            !connection->CheckNameRoom(n.Name.c_str(), tRegistryName::Field, kAlterSource, registered,
                                       added ? 0 : INT32_MAX)) {
            reply(COMMAND_FAILED);
            return;
        }
    }

    tActionFieldList actions;
    for (const tStructField &o : oldList) {
        // A memo's length in the client's text tells nothing (the structure it reads gives the string size
        // limit, the CLOB switch gives 11 to every memo): a memo keeps the kind the table has, text or
        // binary, as the new definition below does.
        const tField *registered = oldDef->FindField(o.Name.c_str());
        const bool memo = o.Type == 'M' && registered->Type == 'M';
        auto action = new tActionField(o.Name.c_str(), o.Type,
                                       static_cast<uint16_t>(memo ? registered->Length : o.Length),
                                       static_cast<uint16_t>(o.Decimals));
        actions.Add(action);
        const tStructField *match = nullptr;
        for (const tStructField &n : newList)
            if (n.Name == o.Name)
                match = &n;
        if (match == nullptr) {
            action->Flags = tActionField::DROPPED;
            continue;
        }
        if (match->Type != o.Type) {
            action->Flags |= tActionField::TYPE_CHANGED;
            action->Type = match->Type;
        }
        if (match->Length != o.Length && match->Type != 'M') {
            action->Flags |= tActionField::LENGTH_CHANGED;
            action->Length = static_cast<uint16_t>(match->Length);
        }
        if (match->Decimals != o.Decimals) {
            action->Flags |= tActionField::DECIMALS_CHANGED;
            action->Decimals = static_cast<uint16_t>(match->Decimals);
        }
    }
    for (const tStructField &n : newList) {
        bool known = false;
        for (const tStructField &o : oldList)
            known = known || o.Name == n.Name;
        if (known)
            continue;
        auto action = new tActionField(n.Name.c_str(), n.Type, static_cast<uint16_t>(n.Length),
                                       static_cast<uint16_t>(n.Decimals));
        action->Flags = tActionField::ADDED;
        actions.Add(action);
    }
    int32_t additions = 0, numeric = 0, others = 0;
    constexpr uint16_t sized = tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags == tActionField::ADDED)
            ++additions;
        else if (a.Type == 'N' && a.Flags != 0 && (a.Flags & ~sized) == 0)
            ++numeric;
        else if (a.Flags != 0)
            ++others;
    }
    enum { kAddFields, kNumeric, kOnline, kOffline } mode = kOffline;
    if (OnlineMode(*this)) {
        if (additions > 0 && numeric == 0 && others == 0)
            mode = kAddFields;
        else if (additions == 0 && numeric > 0 && others == 0)
            mode = kNumeric;
        else
            mode = kOnline;
    }

    // What an online change of the table that was cut short left behind (its log triggers go on logging every
    // write) goes first, in any mode: no change of the table goes on while this one holds its lock.
    if (!connection->DropOnlineLeftovers(table.c_str(), kAlterSource)) {
        reply(COMMAND_FAILED);
        return;
    }
    bool opened = false;
    if (mode == kOffline) {
        if (!engine->SetOpen(GetThreadId(), oldDef->GetHashId(), oldDef->GetFullName(), 1, 0)) {
            tString openers;
            engine->GetOpen(oldDef->GetHashId(), oldDef->GetFullName(), openers);
            text.sprintf(Tr("Table [%s] still in use by %s\n"), oldDef->GetFullName(), openers.c_str());
            connection->SetError(FILE_IN_USE, kAlterSource, text.c_str(), true);
            reply(FILE_IN_USE);
            return;
        }
        opened = true;
    }
    connection->EndImplicitTran();
    connection->ClearLastError();

    auto newDef = std::make_unique<tTableDefinition>(table.c_str(), connection->GetAlias());
    newDef->SetAutoRecnoKind(oldDef->GetAutoRecnoKind());
    newDef->SetLargeRecno(oldDef->IsLargeRecno());
    newDef->SetFieldCapacity(static_cast<int32_t>(newList.size()) + 3);
    for (const tStructField &n : newList) {
        // A memo keeps its storage (binary or text): its length is no change.
        int32_t length = n.Length;
        if (const tField *old = oldDef->FindField(n.Name.c_str()); old && n.Type == 'M' && old->Type == 'M')
            length = old->Length;
        newDef->AddField(n.Name.c_str(), n.Type, length, n.Decimals, true, true);
    }
    if (!unified)
        newDef->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    newDef->AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
    // The table keeps its own control columns: a unified table's unique key ends in R_E_C_I_N_P_.
    if (oldDef->GetRecDelPos() >= 0 || oldDef->GetRecInpPos() < 0)
        newDef->AddField("R_E_C_D_E_L_", 'R', 4, 0, false, true);
    if (oldDef->GetRecInpPos() >= 0)
        newDef->AddField("R_E_C_I_N_P_", 'R', 4, 0, false, true);
    if (oldDef->HasRowStamp() || oldDef->GetStampPos() >= 0)
        newDef->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
    if (oldDef->HasRowInsDt() || oldDef->GetInsDtPos() >= 0)
        newDef->AddField("I_N_S_D_T_", 'J', 8, 0, false, true);

    // A change the driver refuses says why (the field whose values it would lose): the client gets that.
    connection->ClearLastError();
    bool ok = false;
    switch (mode) {
    case kAddFields:
        ok = connection->AlterTableAddFields(oldDef.get(), actions, newDef.get(), &status);
        break;
    case kNumeric:
        ok = connection->AlterTableAlterNumericFields(table.c_str(), actions);
        break;
    case kOnline:
        ok = connection->AlterStructOnline(oldDef.get(), actions, newDef.get(), &status);
        break;
    case kOffline:
        ok = connection->AlterTable(oldDef.get(), actions);
        break;
    }
    // The field metadata follows the new structure.
    if (ok && (mode == kOnline || mode == kOffline))
        ok = connection->RegisterNewStructure(table.c_str(), *newDef);
    const tString reason(ok ? "" : connection->GetLastErrorText());
    // The old definition leaves the cache before the table is released: an open in between would find it
    // and register with the old layout.
    tString ddl;
    if (!ok || !IsDDLTransaction(ddl))
        forget();
    if (opened && !engine->SetClose(GetThreadId(), oldDef->GetHashId(), oldDef->GetFullName(), 0)) {
        text.sprintf(Tr("[WARNING] Close Table [%s] Failed or Already Closed on AlterTable.\n"),
                     oldDef->GetFullName());
        ConsoleLogPrintf("[WARN] %s", text.c_str());
    }
    newDef.reset();
    connection->BeginImplicitTran();
    if (!ok && (reason.IsEmpty() || std::strcmp(reason.c_str(), connection->GetLastErrorText()) != 0)) {
        text.sprintf(
            Tr("ZQ_ALTER FAILED on file [%s]. Table DATA or STRUCTURE should be INVALID or CORRUPTED."),
            table.c_str());
        connection->SetError(COMMAND_FAILED, kAlterSource, text.c_str(), true);
    }
    reply(ok ? ZQ_NO_ERROR : COMMAND_FAILED);
}

} // namespace vandrel
