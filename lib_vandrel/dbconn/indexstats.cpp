// The index trace (QOR_IDXSTATS) and the virtual indexes (QOR_VIRTUALIDX) of the connection base.
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBConnection", text);
}

// One statistics definition for the whole process: environments may share a database and with it its
// QOR_IDXSTATS, so their rows take record numbers from one counter in the lock engine, which every
// environment raises to the highest number of its own table when it prepares the statistics. Built once,
// only read afterwards.
std::mutex g_statsLock;
// Stays null until the first environment prepares successfully; later environments share this same
// definition instead of replacing it.
tTableDefPtr g_statsDef;
// Aliases whose preparation ran to the end. Membership here, not the mere existence of g_statsDef,
// decides whether an environment may trace.
std::set<std::string> g_statsEnvs;

// Returns null for an environment that PrepareIndexStats has not completed, and the trace methods
// take that as a reason to do nothing. A null alias is looked up as the empty one.
tTableDefPtr StatsDefinition(const char *alias) {
    std::lock_guard<std::mutex> guard(g_statsLock);
    return g_statsEnvs.count(alias ? alias : "") ? g_statsDef : nullptr;
}

// The alias as the statistics rows hold it: upper-cased, a single blank when empty.
tString EnvValue(const char *alias) {
    tString env(alias && *alias ? alias : " ");
    env.Upper();
    return env;
}

tString Upper(const char *text) {
    tString copy(text ? text : "");
    copy.Upper();
    return copy;
}

// Joins the key's column names with commas in key order, so keys 1,0 over the fields COD,NAME give
// "NAME,COD". The result identifies the key in IDX_KEY, so a change in its format would make
// existing rows look unknown.
tString IndexKey(const tTableDefinition &definition, const tIndexDefinition &index) {
    tString key;
    for (int32_t k = 0; k < index.GetKeyCount(); ++k) {
        int16_t number = index.GetKey(k);
        // Key numbers past the last field have no name to add and are left out of the text.
        if (number >= definition.GetFieldCount())
            continue;
        if (!key.IsEmpty())
            key += ",";
        key += definition.GetField(number)->Name;
    }
    return key;
}

} // namespace

// Must succeed once per alias before the trace methods write anything for it. The mutex is held
// across the database calls and is not recursive, so nothing called from here may come back to
// this method or to StatsDefinition on the same thread.
bool tDBConnection::PrepareIndexStats() {
    std::lock_guard<std::mutex> guard(g_statsLock);
    if (g_statsEnvs.count(GetAlias()))
        return true;
    tRecordLockEngine *engine = m_session ? m_session->GetLockEngine() : nullptr;
    if (!engine)
        return false;
    auto definition = std::make_unique<tTableDefinition>("QOR_IDXSTATS", "");
    definition->SetSystemTable(true);
    definition->SetFieldCapacity(10);
    // Runs for each new environment, even when g_statsDef already exists, so a table that cannot
    // be described keeps that environment unregistered.
    if (!DescribeTable(definition.get()))
        return false;
    // A negative count means failure, while 0 is a valid empty table.
    int64_t highest = GetRecCount("QOR_IDXSTATS", false);
    if (highest < 0)
        return false;
    // With a definition already shared, the one just described is dropped on return, and its
    // table's highest number is still applied below under the shared hash and name.
    if (!g_statsDef)
        g_statsDef = ShareTableDef(std::move(definition));
    // Only raised: 0 would restart the numbering of a table another environment is filling.
    if (highest > 0 && highest > engine->RecCount(g_statsDef->GetHashId(), g_statsDef->GetFullName()))
        engine->SetRecCount(g_statsDef->GetHashId(), g_statsDef->GetFullName(), highest);
    // Registered last, so any earlier failure leaves the alias out and the next call tries the
    // whole preparation again.
    g_statsEnvs.insert(GetAlias());
    return true;
}

namespace {

// Writes one statistics row with a record number from the lock engine; a refused number writes nothing.
void InsertStatsRow(tDBConnection &connection, tRecordLockEngine &engine, const tTableDefinition &stats,
                    const char *table, const char *index, const char *key, int use, const char *source) {
    // The calling thread is the owner for both the number request and its release, so the two must
    // stay on one thread.
    uint32_t owner = static_cast<uint32_t>(os::GetThreadId());
    int64_t recno = engine.NextRecno(owner, stats.GetHashId(), stats.GetFullName(), 1, 0);
    if (recno <= 0)
        return;
    const char *alias = connection.GetAlias();
    // Without an alias, IDX_ENV is left out of both the column list and the values, which must
    // stay in step.
    bool withEnv = alias && *alias;
    tString sql("INSERT INTO QOR_IDXSTATS(");
    if (withEnv)
        sql += "IDX_ENV,";
    sql += "IDX_TABLE,IDX_NAME,IDX_KEY,IDX_USE,R_E_C_N_O_) VALUES(";
    if (withEnv) {
        connection.AppendLiteral(sql, Upper(alias).c_str());
        sql += ",";
    }
    connection.AppendLiteral(sql, Upper(table).c_str());
    sql += ",";
    connection.AppendLiteral(sql, Upper(index).c_str());
    sql += ",";
    connection.AppendLiteral(sql, Upper(key).c_str());
    // The longest tail is 34 characters plus the terminator: three punctuation marks, 11 for the
    // smallest 32-bit int and 20 for the smallest 64-bit number.
    char tail[48];
    std::snprintf(tail, sizeof tail, ",%d,%lld)", use, static_cast<long long>(recno));
    sql += tail;
    tAutoStatement statement(connection.CreateStatement());
    // The result is not used, so a failed insert does not reach the traced operation.
    if (statement.Get())
        statement->ExecDirect(sql.c_str(), source, true, false);
    // Released only after the insert was attempted, and also when no statement could be created,
    // so each number granted above is given back to the lock engine.
    engine.RUnLock(owner, stats.GetHashId(), stats.GetFullName(), recno, 0);
}

} // namespace

// Gives each index of the table a base row with use 0 unless a row with the same environment, name
// and key text is already there. An index whose key has changed therefore gets a new row beside
// the old one.
void tDBConnection::PrepareTraceIndex(const tTableDefinition &definition) {
    if (!GetSettings().TraceIndex)
        return;
    tTableDefPtr stats = StatsDefinition(GetAlias());
    tRecordLockEngine *engine = m_session ? m_session->GetLockEngine() : nullptr;
    if (!stats || !engine)
        return;
    for (int32_t i = 0; i < definition.GetIndexCount(); ++i) {
        const tIndexDefinition &index = *definition.GetIndex(i);
        tString key = IndexKey(definition, index);
        tString sql("SELECT R_E_C_N_O_ FROM QOR_IDXSTATS WHERE IDX_ENV = ");
        AppendLiteral(sql, EnvValue(GetAlias()).c_str());
        sql += " AND IDX_NAME = ";
        AppendLiteral(sql, Upper(index.Name.c_str()).c_str());
        sql += " AND IDX_KEY =";
        AppendLiteral(sql, Upper(key.c_str()).c_str());
        bool known;
        {
            // The inner block ends the query's statement before InsertStatsRow creates its own.
            // When the lookup cannot run, the index is skipped, since inserting without an answer
            // could duplicate its row.
            tAutoStatement statement(CreateStatement());
            if (!statement.Get() ||
                !statement->ExecDirect(sql.c_str(), "tDBConnection::TraceIndex", true, false))
                continue;
            known = statement->Fetch();
        }
        if (!known)
            InsertStatsRow(*this, *engine, *stats, definition.GetName(), index.Name.c_str(), key.c_str(), 0,
                           "tDBConnection::PrepareTraceIndex");
    }
}

// Adds a new row with use 1 on every call instead of updating a counter, so the uses of an index
// are spread over many rows.
void tDBConnection::TraceIndex(const tTableDefinition &definition, const tIndexDefinition &index) {
    if (!GetSettings().TraceIndex)
        return;
    tTableDefPtr stats = StatsDefinition(GetAlias());
    tRecordLockEngine *engine = m_session ? m_session->GetLockEngine() : nullptr;
    if (!stats || !engine)
        return;
    tString key = IndexKey(definition, index);
    InsertStatsRow(*this, *engine, *stats, definition.GetName(), index.Name.c_str(), key.c_str(), 1,
                   "tDBConnection::TraceIndex");
}

// Adds the indexes defined in QOR_VIRTUALIDX for this environment and table to the definition. A
// failed query leaves the definition as it was, and a rejected row does not stop the rows after
// it.
void tDBConnection::LoadVirtualIndex(tTableDefinition &definition) {
    const char *source = "tDBConnection::LoadVirtualIndex";
    tString sql("SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = ");
    AppendLiteral(sql, EnvValue(GetAlias()).c_str());
    sql += " AND IDX_TABLE = ";
    AppendLiteral(sql, Upper(definition.GetName()).c_str());
    // Sorts by IDX_NAME, so the indexes are appended in a repeatable order.
    sql += " ORDER BY 1";
    tAutoStatement statement(CreateStatement());
    if (!statement.Get() || !statement->ExecDirect(sql.c_str(), source, true, false))
        return;
    while (statement->Fetch()) {
        tString name = statement->FieldAsString(0);
        name.Trim();
        tString key = statement->FieldAsString(1);
        auto index = std::make_unique<tIndexDefinition>(name.c_str(), false);
        tString missing;
        // Splits the key at commas. For "A1,B2" (length 5) the first item ends at 2 and start
        // becomes 3; the second ends at 5 and start becomes 6, which ends the loop. An empty key
        // makes one pass with an empty item.
        for (int start = 0; start <= key.Length();) {
            int comma = key.FindChar(',', start);
            int end = comma < 0 ? key.Length() : comma;
            tString item = key.Copy(start, end - start);
            item.Trim();
            start = end + 1;
            if (item.IsEmpty() || item == "D_E_L_E_T_")
                continue;
            tField *field = FindFieldAnyCase(definition, item.c_str());
            if (!field) {
                // Each missing field overwrites the text, so only the last one is reported, but a
                // single one is enough to reject the index below.
                missing.sprintf(Tr("Missing virtual index field [%s] on index [%s]"), item.c_str(),
                                name.c_str());
                continue;
            }
            index->AddKey(field->Number);
        }
        // An index on the record number alone is dropped without a message; this test comes before
        // the missing-field report, so it also silences that.
        if (index->GetKeyCount() == 1 && index->GetKey(0) == definition.GetRecnoPos())
            continue;
        if (!missing.IsEmpty()) {
            LogError(missing.c_str(), false, 0, 1);
            continue;
        }
        if (index->GetKeyCount() == 0 || name.IsEmpty())
            continue;
        // The flag has to be set before the move, because index no longer owns the object
        // afterwards.
        index->Virtual = true;
        definition.AddIndex(std::move(index));
    }
}

// Only reports, without changing the definition. At most one column per index is named: the one
// FindKeyOutsideImage returns.
void tDBConnection::LogKeysOutsideImage(const tTableDefinition &definition) {
    for (int32_t i = 0; i < definition.GetIndexCount(); ++i) {
        const tIndexDefinition &index = *definition.GetIndex(i);
        // This is a position within the index's key list, not a field number; GetKey turns it into
        // the field number below.
        const int32_t at = definition.FindKeyOutsideImage(index);
        if (at < 0)
            continue;
        const int16_t key = index.GetKey(at);
        // A key number outside the field list has no column to name, so the message shows "?".
        const char *column =
            key >= 0 && key < definition.GetFieldCount() ? definition.GetField(key)->Name.c_str() : "?";
        ConsoleLogPrintf(Tr("[WARN] Index [%s] of table [%s] has the key column [%s], which the record image "
                            "does not hold; the index is not offered as an order.\n"),
                         index.Name.c_str(), definition.GetName(), column);
    }
}

// Matches by environment and index name only; the table plays no part.
bool tDBConnection::IsVirtualIndex(const char *index) {
    tString sql("SELECT IDX_NAME FROM QOR_VIRTUALIDX WHERE IDX_ENV=");
    AppendLiteral(sql, EnvValue(GetAlias()).c_str());
    sql += " AND IDX_NAME = ";
    AppendLiteral(sql, Upper(index).c_str());
    tAutoStatement statement(CreateStatement());
    if (!statement.Get())
        return false;
    statement->SetRetrieveData(0);
    // A row's existence is the answer, and a query that fails counts as not virtual.
    return statement->ExecDirect(sql.c_str(), "tDBConnection::IsVirtualIndex", true, false) &&
           statement->Fetch();
}

} // namespace vandrel
