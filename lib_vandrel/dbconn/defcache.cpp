// The connection's table-definition operations: where definitions are found, built and stored.
#include <cctype>
#include <vector>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBConnection", text);
}

// Limits for tables whose definition is not marked as large: NewCacheTableDef refuses a table that
// has reached the first and only warns above the second.
constexpr int64_t kMaxSmallRecno = 2147483647;
constexpr int64_t kSmallRecnoWarning = 2040109465;

// ENV|TABLE upper-cased: the table's key in the lock engine.
tString LockKey(const char *environment, const char *table) {
    tString key(environment ? environment : "");
    key += "|";
    key += table ? table : "";
    key.Upper();
    return key;
}

tRecordLockEngine *SessionEngine(tDBSessionServices *session) {
    return session ? session->GetLockEngine() : nullptr;
}

} // namespace

// Definitions live in one of two places: the global table cache, or, on a slave server, the
// session's lock engine, which holds them as text that is parsed again on each find. Null means
// not found, or that the store itself is absent.
tTableDefPtr tDBConnection::FindCacheTableDef(const char *table, const char *environment) {
    if (!IsSlaveServer()) {
        tTableCache *cache = GetGlobalTableCache();
        return cache ? cache->FindTable(table, environment) : nullptr;
    }
    tRecordLockEngine *engine = SessionEngine(m_session);
    if (!engine)
        return nullptr;
    tString key = LockKey(environment, table);
    std::vector<char> buffer(static_cast<size_t>(kLockStructSize), '\0');
    if (!engine->GetStruct(TableKeyHash(key.c_str()), key.c_str(), buffer.data()))
        return nullptr;
    // Ends the text inside the buffer whatever the engine wrote, so the parser cannot read past
    // it.
    buffer.back() = '\0';
    tString error;
    std::unique_ptr<tTableDefinition> definition =
        tTableDefinition::FromDefStr(table, environment, buffer.data(), &error);
    if (!definition) {
        // A stored text that does not parse is treated as absent: the caller builds the table again.
        tString text;
        text.sprintf("%s [%s]", Tr("Stored table definition refused:"), error.c_str());
        LogWarning("tDBConnection::FindCacheTableDef", text.c_str());
        return nullptr;
    }
    return ShareTableDef(std::move(definition));
}

// With create false this is a pure lookup. With create true a miss runs the full build of
// NewCacheTableDef, so null then means that the build failed or the store gave nothing back.
tTableDefPtr tDBConnection::GetCacheTableDef(const char *table, const char *environment, bool create) {
    tTableDefPtr found = FindCacheTableDef(table, environment);
    if (found || !create)
        return found;
    std::unique_ptr<tTableDefinition> built = NewCacheTableDef(table, environment);
    if (!built)
        return nullptr;
    return AddCacheTableDef(std::move(built), environment);
}

// Takes over the definition, so the caller must go on with the returned pointer. Where there is no
// store to keep it, the definition is still shared with the caller, and the next lookup misses
// again.
tTableDefPtr tDBConnection::AddCacheTableDef(std::unique_ptr<tTableDefinition> definition,
                                             const char *environment) {
    if (!definition)
        return nullptr;
    if (definition->IsTemporary())
        DoAssert("dbconn", __LINE__, Tr("Internal Operation Failed - AddCacheTableDef"));
    // What the describe put off is done by the next one, which a kept definition would spare.
    if (definition->IsCompletionPutOff())
        return ShareTableDef(std::move(definition));
    if (!IsSlaveServer()) {
        tTableCache *cache = GetGlobalTableCache();
        if (!cache)
            return ShareTableDef(std::move(definition));
        tTableDefPtr kept = cache->AddTable(std::move(definition), environment);
        return kept;
    }
    if (tRecordLockEngine *engine = SessionEngine(m_session)) {
        tString text;
        // The text has to be taken before the definition is moved into ShareTableDef below.
        definition->GetDefStr(text); // an overflow leaves it empty, which the engine does not store
        // FindCacheTableDef looks under LockKey's upper-cased ENV|TABLE, so GetFullName must have
        // that same form for the text to be found again.
        engine->SetStruct(TableKeyHash(definition->GetFullName()), definition->GetFullName(), text.c_str());
    }
    return ShareTableDef(std::move(definition));
}

bool tDBConnection::RemoveCacheTableDef(const char *table, const char *environment) {
    if (!IsSlaveServer()) {
        tTableCache *cache = GetGlobalTableCache();
        return cache && cache->RemoveTable(table, environment);
    }
    tRecordLockEngine *engine = SessionEngine(m_session);
    if (!engine)
        return false;
    tString key = LockKey(environment, table);
    // A null text stands for removal, under the key the find uses.
    return engine->SetStruct(TableKeyHash(key.c_str()), key.c_str(), nullptr);
}

// Replaces what the store holds with a copy of the definition's content; the caller keeps its
// object. The slave branch writes without asking for the alter lock, and the global branch asks
// only when the session has an engine to ask.
void tDBConnection::RefreshCacheTableDef(const tTableDefinition &definition, const char *environment) {
    tRecordLockEngine *engine = SessionEngine(m_session);
    if (IsSlaveServer()) {
        if (!engine)
            return;
        tString text;
        definition.GetDefStr(text);
        engine->SetStruct(TableKeyHash(definition.GetFullName()), definition.GetFullName(), text.c_str());
        return;
    }
    tTableCache *cache = GetGlobalTableCache();
    if (!cache)
        return;
    if (engine) {
        tString lockName;
        tString owner;
        engine->GetAlterTableLockName(lockName, definition.GetName());
        // While the table is being altered the cached definition stays as it was, and the console
        // line is the only sign of it.
        if (engine->ISVLock(lockName.c_str(), 0, environment, owner)) {
            ConsoleLogPrintf("[WARN] %s", Tr("'[tDBConnection::RefreshCacheTableDef] Unable to Update file "
                                             "definition due currently running Alter Table."));
            return;
        }
    }
    cache->ReplaceTable(definition, environment);
}

// Builds without looking in the cache first, so the database is described again even when a
// definition is already kept. The result 0 says that the build succeeded; RefreshCacheTableDef may
// still have left the cache unchanged.
int32_t tDBConnection::ReloadCacheTableDef(const char *table) {
    std::unique_ptr<tTableDefinition> built = NewCacheTableDef(table, GetAlias());
    if (!built)
        return -19;
    RefreshCacheTableDef(*built, GetAlias());
    return 0;
}

std::unique_ptr<tTableDefinition> tDBConnection::DescribeNewTable(const char *table,
                                                                  const char *environment) {
    auto definition = std::make_unique<tTableDefinition>(table, environment);
    // The view flag must be set before the next test, which reads it to decide whether AdjustView
    // runs ahead of the describes.
    definition->SetView(isView(definition->GetName()));
    if (definition->IsView() && !AdjustView(definition.get()))
        return nullptr;
    if (!DescribeTable(definition.get()) || !DescribeIndexes(definition.get()))
        return nullptr;
    return definition;
}

// Builds a definition from the database and checks it, without storing it: GetCacheTableDef passes
// it to AddCacheTableDef, ReloadCacheTableDef to RefreshCacheTableDef. The checks that need no
// describe come first.
std::unique_ptr<tTableDefinition> tDBConnection::NewCacheTableDef(const char *table,
                                                                  const char *environment) {
    const char *source = "tDBConnection::NewCacheTableDef";
    tString text;
    if (!CheckSQLName(table, source))
        return nullptr;
    tRecordLockEngine *engine = SessionEngine(m_session);
    if (!engine) {
        // Pool and job connections have no session: they may read cached definitions but not build them.
        text.sprintf(Tr("Unable to create Table Definition of %s/%s -- connection without session\n"),
                     environment ? environment : "", table);
        SetError(-19, source, text.c_str(), true);
        return nullptr;
    }
    tString upperTable(table);
    upperTable.Upper();
    tString lockName;
    tString owner;
    engine->GetAlterTableLockName(lockName, upperTable.c_str());
    // A describe made in the middle of an alter could read a half-changed structure, so the build
    // is refused and the lock's owner is named in the error.
    if (engine->ISVLock(lockName.c_str(), 0, environment, owner)) {
        text.sprintf(Tr("Unable to create Table Definition os %s/%s -- File is being altered by %s\n"),
                     environment ? environment : "", table, owner.c_str());
        SetError(-19, source, text.c_str(), true);
        return nullptr;
    }

    std::unique_ptr<tTableDefinition> definition = DescribeNewTable(table, environment);
    if (!definition)
        return nullptr;

    // Formats given to this helper must take exactly one %s, the table name. It reads the
    // definition by reference, so it can be used only while this function still owns it.
    auto fail = [&](const char *format) -> std::unique_ptr<tTableDefinition> {
        text.sprintf(Tr(format), definition->GetName());
        SetError(-19, source, text.c_str(), true);
        return nullptr;
    };
    if (definition->GetRecnoPos() < 0)
        return fail("Table [%s] Error - R_E_C_N_O_ field NOT FOUND.\n");
    // Unified mode 2 is the one mode that accepts a table without D_E_L_E_T_; tables that pass go
    // on to AdjustFields.
    if (definition->GetDeletedPos() < 0 && GetUnifiedMode() != 2)
        return fail("Table [%s] Error - D_E_L_E_T_ field NOT FOUND.\n");
    if ((GetUnifiedMode() == 2 || definition->GetDeletedPos() >= 0) && !AdjustFields(definition.get()))
        return fail("Table [%s] Error - ADJUSTFIELDS FAILED.\n");

    PrepareTraceIndex(*definition);
    LoadVirtualIndex(*definition);
    LogKeysOutsideImage(*definition);

    // The answer is used as the highest record number. Negative means that the query failed, while
    // 0 passes as a valid answer.
    int64_t highest = GetRecCount(definition->GetName(), false);
    if (highest < 0)
        return fail("Table [%s] Error - GETRECCOUNT FAILED.\n");
    bool large = definition->IsLargeRecno();
    // Equality is refused too: at 2147483647 the next number would no longer fit in 32 bits, while
    // 2147483646 passes and gets the warning below.
    if (!large && highest >= kMaxSmallRecno) {
        text.sprintf(Tr("Table [%s] Error - Maximum record number (%f) over 2147483647.\n"),
                     definition->GetName(), static_cast<double>(highest));
        SetError(-19, source, text.c_str(), true);
        return nullptr;
    }
    // Set only after the limit check, so a refused table leaves no number in the engine.
    engine->SetRecCount(definition->GetHashId(), definition->GetFullName(), highest);
    // Sets a text without the -19 code and lets the build go on: 2040109465 is still silent,
    // 2040109466 warns.
    if (!large && highest > kSmallRecnoWarning) {
        text.sprintf(Tr("[WARNING] Table [%s] - Maximum record number (%f) near limit 2147483647.\n"),
                     definition->GetName(), static_cast<double>(highest));
        SetErrorText(text.c_str(), source, true);
    }

    // AuditAll switches auditing on for all tables; otherwise the environment's section is asked
    // by table name. For environment "PROD" and table "ABC" that is key "ABC" in section
    // "AUDIT/PROD". Without a configuration or an entry the table is not auditable.
    bool auditable = false;
    if (tConfigCache *config = GetConfigCache()) {
        auditable = config->GetBoolean("General", "AuditAll", false);
        if (!auditable) {
            tString section("AUDIT/");
            section += environment ? environment : "";
            auditable = config->GetBoolean(section.c_str(), definition->GetName(), false);
        }
    }
    definition->SetAuditable(auditable);
    return definition;
}

} // namespace vandrel
