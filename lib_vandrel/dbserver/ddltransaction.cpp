/*
 * Runs an environment's DDL transaction as one virtual lock, in two layers. The free functions
 * work on the engine they are given, while the tDBServer methods supply the session's engine,
 * thread id and alias. End must therefore see the same thread id and alias as Begin, or the unlock
 * finds no match.
 */
#include "lib_vandrel/dbserver/ddltransaction.h"

#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

bool BeginDDLTransaction(tRecordLockEngine &engine, uint32_t owner, const char *alias, tString &text) {
    if (!engine.VLock(owner, kDDLTransactionLock, 0, alias, text))
        return false;
    text = "OK";
    return true;
}

bool EndDDLTransaction(tRecordLockEngine &engine, uint32_t owner, const char *alias, tString &text) {
    if (!engine.VUnLock(owner, kDDLTransactionLock, 0, alias)) {
        text = "FAILED";
        return false;
    }
    // Reached only after a successful unlock; a failed one leaves both caches as they were.
    if (tTableCache *cache = GetGlobalTableCache())
        cache->Flush();
    engine.FreeCacheStruct();
    text = "OK";
    return true;
}

bool IsDDLTransaction(tRecordLockEngine &engine, const char *alias, tString &text) {
    bool active = engine.ISVLock(kDDLTransactionLock, 0, alias, text);
    // The prefix goes in front of what ISVLock left in text, so "X" becomes "YES|X".
    text.Insert(0, active ? "YES|" : "NO|");
    return active;
}

tAutoVUnlock::~tAutoVUnlock() {
    if (engine_)
        engine_->VUnLock(owner_, name_.c_str(), 0, environment_.c_str());
}

bool tDBServer::BeginDDLTransaction(tString &text) {
    tRecordLockEngine *engine = GetLockEngine();
    if (engine == nullptr)
        return false;
    // Fills text with the owner text first, because VLock receives it; on success "OK" replaces
    // it.
    GetLockOwnerInfo(text);
    return vandrel::BeginDDLTransaction(*engine, GetThreadId(), GetAlias().c_str(), text);
}

bool tDBServer::EndDDLTransaction(tString &text) {
    tRecordLockEngine *engine = GetLockEngine();
    if (engine == nullptr) {
        text = "FAILED";
        return false;
    }
    return vandrel::EndDDLTransaction(*engine, GetThreadId(), GetAlias().c_str(), text);
}

bool tDBServer::IsDDLTransaction(tString &text) {
    tRecordLockEngine *engine = GetLockEngine();
    if (engine == nullptr) {
        text.Insert(0, "NO|");
        return false;
    }
    return vandrel::IsDDLTransaction(*engine, GetAlias().c_str(), text);
}

} // namespace vandrel
