// The session's work areas: the open files, numbered from 1, and what every table request shares (the
// field reader, record numbers in replies, the lock-owner text).

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/lockowner.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

// Work-area numbers are 16-bit on the wire.
constexpr int32_t kMaxWorkAreas = 32767;

// The record locks of a work area's table and its file lock.
void UnlockFile(tGenericFile &file) {
    file.UnLock(false, 0);
    file.UnLock(true, 0);
}

} // namespace

// Area 1 is slot 0 of the list. A number out of range and a free area both give null, so callers
// need only one test.
tGenericFile *tDBServer::GetFile(int16_t area) {
    if (area < 1 || area > files_.Count())
        return nullptr;
    return files_.Get(area - 1);
}

// Returns the lowest free area, or 0 when all 32767 are taken: with areas 1 and 3 in use it gives
// 2. The area is not reserved, so a second call before StoreFile returns the same number.
int16_t tDBServer::GetFreeFileIndex() {
    for (int32_t i = 0; i < files_.Count(); ++i)
        if (files_.Get(i) == nullptr)
            return static_cast<int16_t>(i + 1);
    if (files_.Count() >= kMaxWorkAreas)
        return 0;
    files_.Add(nullptr);
    return static_cast<int16_t>(files_.Count());
}

// Puts an open file into a free area and tells the file its number. The slot must already exist,
// as GetFreeFileIndex leaves it. From here on the list owns the file until CloseWorkArea deletes
// it.
void tDBServer::StoreFile(int16_t area, tGenericFile *file) {
    if (area < 1 || area > files_.Count() || files_.Get(area - 1) != nullptr)
        DoAssert("workareas", __LINE__, "StoreFile into a work area that is not free");
    file->SetId(area);
    files_.Set(area - 1, file);
}

void tDBServer::CountOpenFiles(int32_t delta) {
    tDBProperties *properties = GetProperties();
    if (properties == nullptr)
        return;
    // The guard covers the count and its peak together. With 4 open, a peak of 5 and a delta of 2,
    // both become 6; a delta that would take the count below 0 leaves it at 0.
    tWaiting guard(properties);
    properties->OpenTables += delta;
    if (properties->OpenTables < 0)
        properties->OpenTables = 0;
    if (properties->OpenTables > properties->MaxOpenTables)
        properties->MaxOpenTables = properties->OpenTables;
}

void tDBServer::CloseWorkArea(int16_t area) {
    tGenericFile *file = GetFile(area);
    if (file == nullptr)
        return;
    // The slot is emptied first, so the area already counts as free while its file is being
    // closed.
    files_.Set(area - 1, nullptr);
    std::unique_ptr<tGenericFile> owned(file);
    tTableDefinition *definition = file->GetTableDef();
    if (definition && !file->IsQuery() && !file->IsTempTable()) {
        // The work area's file lock goes with it, not only its record locks.
        UnlockFile(*file);
        // A close the engine does not accept is only logged; the file is still deleted and its
        // area stays free.
        tRecordLockEngine *engine = GetLockEngine();
        if (engine &&
            !engine->SetClose(GetThreadId(), definition->GetHashId(), definition->GetFullName(), 0)) {
            tString text;
            text.sprintf(Tr("[WARNING] Close Table [%s] Failed or Already Closed (CloseFile).\n"),
                         definition->GetFullName());
            ConsoleLogPrintf("[WARN] %s", text.c_str());
        }
    }
    // The connection is fetched while the file still exists, and the file is deleted before the
    // connection goes back to the pool. Left to the end of the function, the deletion would come
    // after another user could have the connection.
    tDBConnection *fileConnection = file->GetConnection();
    owned.reset();
    if (fileConnection && fileConnection != GetConnection() && fileConnection != GetTempConnection() &&
        GetConnection())
        GetConnection()->ReleasePoolConnection(fileConnection);
}

void tDBServer::AddDBSessionId(const char *label, const char *id) {
    if (tDBProperties *properties = GetProperties()) {
        properties->SetDBSessionLabel(label);
        properties->AddDBSessionId(id);
    }
}

void tDBServer::RemoveDBSessionId(const char *id) {
    if (tDBProperties *properties = GetProperties())
        properties->RemoveDBSessionId(id);
}

// Closes the statements of the table files but leaves the files in their areas; queries are passed
// over.
void tDBServer::CloseTableStatements() {
    for (int32_t i = 0; i < files_.Count(); ++i) {
        tGenericFile *file = files_.Get(i);
        if (file != nullptr && !file->IsQuery())
            file->CloseStatements();
    }
}

void tDBServer::UnlockAllWorkAreas() {
    tDBConnection *connection = GetConnection();
    // Unlocking can overwrite the connection's last error, so code and text are saved here and put
    // back after the loop. The client can then still ask about the failure that came before.
    const int32_t code = connection ? connection->GetLastErrorCode() : 0;
    const tString text(connection ? connection->GetLastErrorText() : "");
    for (int16_t area = 1; area <= GetFileCount(); ++area)
        if (tGenericFile *file = GetFile(area);
            file != nullptr && file->GetTableDef() && !file->IsQuery() && !file->IsTempTable())
            UnlockFile(*file);
    if (connection)
        connection->RestoreLastError(code, text);
}

void tDBServer::CloseAllWorkAreas() {
    // CloseWorkArea empties slots without removing them, so the count stays fixed during the loop;
    // the list itself is cleared afterwards.
    for (int32_t i = 0; i < files_.Count(); ++i)
        CloseWorkArea(static_cast<int16_t>(i + 1));
    files_.Clear();
}

tFieldReader tDBServer::Fields() {
    return tFieldReader(Buffer(), RecnoAsDouble());
}

// Writes a record number in the form the session uses. As an integer only the low 32 bits go out:
// 3000000000 is sent as -1294967296, which has the same bits.
void tDBServer::PutRecno(int64_t recno) {
    if (RecnoAsDouble())
        Buffer().PutDouble(static_cast<double>(recno));
    else
        Buffer().PutInt(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(recno))));
}

void tDBServer::GetLockOwnerInfo(tString &out) {
    if (tDBProperties *properties = GetProperties())
        BuildLockOwnerText(*properties, out);
    else
        out = "| (:)";
}

void tDBServer::UpdateLockOwnerInfo() {
    if (!lockOwnerPending_)
        return;
    tRecordLockEngine *engine = GetLockEngine();
    if (engine == nullptr)
        return;
    tString text;
    GetLockOwnerInfo(text);
    engine->SetOwnerInfo(GetThreadId(), text.c_str(), 0);
    // The flag is cleared only once the text was handed to the engine. If there is no engine yet,
    // it stays set and a later call tries again.
    lockOwnerPending_ = false;
}

} // namespace vandrel
