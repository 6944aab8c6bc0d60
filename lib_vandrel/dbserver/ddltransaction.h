#pragma once

#include <cstdint>

#include "lib_base/stringz.h"

namespace vandrel {

class tRecordLockEngine;

// The virtual lock that marks an environment's DDL transaction.
inline constexpr const char *kDDLTransactionLock = "#DDLTRANSACTION#";

// The DDL transaction of an environment: a session that groups structural changes holds the virtual lock
// "#DDLTRANSACTION#" of the environment's alias in the lock engine, so that every session (and every
// instance sharing the engine) sees the transaction as active. The lock engine arbitrates; any thread.
//
// Begin takes the lock for owner with the owner text given in `text`: granted, `text` becomes "OK" and the
// answer is true; refused, `text` becomes the holder's owner text and the answer false.
bool BeginDDLTransaction(tRecordLockEngine &engine, uint32_t owner, const char *alias, tString &text);
// Releases the owner's lock: "OK" and true, after the global definition cache and the engine's cached table
// structures were flushed (the DDL may have changed any table); "FAILED" and false when the owner did not
// hold it.
bool EndDDLTransaction(tRecordLockEngine &engine, uint32_t owner, const char *alias, tString &text);
// "YES|" and the holder's owner text, or "NO|"; true while some session holds the lock.
bool IsDDLTransaction(tRecordLockEngine &engine, const char *alias, tString &text);

// Holds a virtual lock that its creator took, and releases it (owner, name, environment) when it goes out
// of scope; the release's answer is not checked. One thread.
class tAutoVUnlock {
public:
    tAutoVUnlock(tRecordLockEngine *engine, uint32_t owner, const char *name, const char *environment)
        : engine_(engine), owner_(owner), name_(name ? name : ""),
          environment_(environment ? environment : "") {}
    virtual ~tAutoVUnlock();
    tAutoVUnlock(const tAutoVUnlock &) = delete;
    tAutoVUnlock &operator=(const tAutoVUnlock &) = delete;

private:
    tRecordLockEngine *engine_;
    uint32_t owner_;
    tString name_;
    tString environment_;
};

} // namespace vandrel
