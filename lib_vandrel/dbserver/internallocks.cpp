// The internal commands on locks (virtual locks, direct unlocks, listings, statistics), the index helpers,
// the audit custom fields, the server's reports and the client-cache and master/mirror links.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/alterstatus.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/dbserverlist.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/qorglobals/auditlink.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

namespace {

// Handles the sub-codes that deal with locks, indexes, triggers, audit fields, session reports and
// server links, and is asked before the general switch. InternalLockCall returns true for a code
// it owns even when it had nothing to answer, and false to pass the code on. Lock commands act
// under the session's thread id, with the count and last owner text of its virtual locks kept in
// config_. Releasing another session's locks needs an administrative session, and ids and record
// numbers sent as text are parsed in full before the engine is called.
const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

// A whole decimal number and nothing else (blanks around it allowed).
bool ParseWhole(const char *text, long long &out) {
    if (text == nullptr)
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // reject a good number.
    errno = 0;
    char *end = nullptr;
    out = std::strtoll(text, &end, 10);
    // end equal to text means no digits were found. "12 " is accepted as 12, while "", "12x" and a
    // number too large for long long are refused.
    if (end == text || errno == ERANGE)
        return false;
    while (*end == ' ')
        ++end;
    return *end == '\0';
}

// A thread id: a whole number in 1..2^32-1.
bool ParseOwner(const char *text, uint32_t &owner) {
    long long value;
    // value is read only after ParseWhole has succeeded, because it may be unset otherwise. The
    // range is checked in 64 bits before narrowing: 4294967296 would turn into 0.
    if (!ParseWhole(text, value) || value <= 0 || value > 0xffffffffLL)
        return false;
    owner = static_cast<uint32_t>(value);
    return true;
}

const char *Flag(bool on) {
    return on ? "1" : "0";
}

// Null and the empty text count as blank. Sub-code 52 uses this to recognise a release that names
// no lock.
bool IsBlank(const char *text) {
    for (; text && *text; ++text)
        if (*text != ' ')
            return false;
    return true;
}

} // namespace

// The fields go to the audit server first; the session's list only follows what it accepted.
void tDBServer::AuditCustomField(const char *argument, tString &reply) {
    if (!audit_.AuditLog || auditClient_ == nullptr) {
        reply = "0001|Audit Trail not enabled.";
        return;
    }
    // An empty argument clears every field by writing each one to the audit server with an empty
    // value. A failed write is reported and the loop goes on with the next; the list is emptied
    // afterwards.
    if (argument == nullptr || *argument == '\0') {
        for (const auto &entry : auditCustomFields_)
            if (const int16_t status =
                    auditClient_->WriteAuditCustom(entry.first.c_str(), "", auditUser_.c_str());
                status != 0)
                InternalAuditFailed(status);
        auditCustomFields_.clear();
        reply = "0000|FieldList Cleared.";
        return;
    }
    // Splits at the first equals sign, so "cost=a=b" gives the name COST and the value "a=b".
    const char *equals = std::strchr(argument, '=');
    if (equals == nullptr) {
        reply = "0002|Invalid custom field format.";
        return;
    }
    std::string name(argument, static_cast<size_t>(equals - argument));
    // Only a to z are raised, independent of locale, so "Cost" and "COST" are one entry while
    // other bytes keep their value.
    for (char &c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const std::string value(equals + 1);
    // Returning here on failure leaves auditCustomFields_ as it was, so a refused value is not
    // resent as empty by a later clear.
    if (const int16_t status =
            auditClient_->WriteAuditCustom(name.c_str(), value.c_str(), auditUser_.c_str());
        status != 0) {
        reply.sprintf("0003|Audit Custom Field Error %d", static_cast<int>(status));
        InternalAuditFailed(status);
        return;
    }
    // For a name already listed, an empty value removes the entry and any other replaces it.
    auto found = auditCustomFields_.find(name);
    if (found == auditCustomFields_.end())
        auditCustomFields_.emplace(name, value);
    else if (value.empty())
        auditCustomFields_.erase(found);
    else
        found->second = value;
    reply = "0000|Ok.";
}

// The result says whether the code belongs here, not whether the command worked. arg is never null
// and suits plain text use; argument is kept beside it for the cases where null has its own
// meaning.
bool tDBServer::InternalLockCall(uint8_t code, const char *argument, tString &reply) {
    tQORGlobals *globals = QORGlobals();
    tDBConnection *connection = GetConnection();
    tRecordLockEngine *engine = GetLockEngine();
    const uint32_t self = static_cast<uint32_t>(GetThreadId());
    const bool has = argument != nullptr && *argument != '\0';
    const char *arg = argument ? argument : "";
    switch (code) {
    case 13:
        if (has)
            GetUniqueIndexKey(arg, reply);
        return true;
    case 26:
        AuditCustomField(argument, reply);
        return true;
    case 36:
        // With no argument the reply lists the accepted operations; a text sent empty falls
        // through to UNKNOWN OPERATION instead.
        if (argument == nullptr)
            reply = "GETLOCKSTATS;SETPROFILEON;SETPROFILEOFF;";
        else if (std::strcmp(arg, "GETLOCKSTATS") == 0) {
            if (engine)
                engine->LockStats(reply, false);
        } else if (std::strcmp(arg, "SETPROFILEON") == 0 || std::strcmp(arg, "SETPROFILEOFF") == 0) {
            const bool on = std::strcmp(arg, "SETPROFILEON") == 0;
            if (tDBProperties *properties = GetProperties())
                properties->SetProfiling(on);
            reply = on ? "THREAD PROFILE ENABLED" : "THREAD PROFILE DISABLED";
        } else {
            reply = "UNKNOWN OPERATION [";
            reply += arg;
            reply += "]";
        }
        return true;
    case 50:
        reply = "Virtual Locks Ok";
        return true;
    case 51:
        // Starts from the session's own owner information, which is handed to VLock. After a
        // failure the text is left as VLock returns it, for sub-code 54 to fetch; success clears
        // it, and an empty lock name stores a fixed message instead.
        config_.VirtualLockOwner.Clear();
        GetLockOwnerInfo(config_.VirtualLockOwner);
        if (!has) {
            config_.VirtualLockOwner = "Invalid Empty Virtual Lock";
            reply = "0";
        } else if (engine && engine->VLock(self, arg, 0, GetAlias().c_str(), config_.VirtualLockOwner)) {
            ++config_.VirtualLockCount;
            config_.VirtualLockOwner.Clear();
            reply = "1";
        } else {
            reply = "0";
        }
        return true;
    case 52:
        // A session that has counted no virtual lock gets "0" without the engine being asked.
        if (config_.VirtualLockCount < 1 || engine == nullptr) {
            reply = "0";
            return true;
        }
        if (engine->VUnLock(self, argument, 0, GetAlias().c_str())) {
            --config_.VirtualLockCount;
            reply = "1";
        } else {
            reply = "0";
        }
        // With no name given the count drops straight to 0, whatever the engine answered: from 3 a
        // successful call first makes it 2, and this line then makes it 0.
        if (argument == nullptr || IsBlank(argument))
            config_.VirtualLockCount = 0;
        return true;
    case 53:
        reply = GetLockMessage();
        return true;
    case 54:
        reply = config_.VirtualLockOwner;
        return true;
    case 55:
        if (connection)
            reply = RunningAlterTables().Report(argument, connection->GetAlias());
        return true;
    case 60:
        // The && stops at an empty name, so DropOneIndex is not called and the reply is "0". The
        // other Flag replies built on has work the same way.
        reply = Flag(has && DropOneIndex(arg));
        return true;
    case 61:
        reply = Flag(has && connection && connection->RecnoAcceptNull(arg));
        return true;
    case 62:
        // The read-only test comes before DropTrigger, so on such a connection nothing is
        // attempted and the reply is "0".
        reply = Flag(has && connection && !connection->IsReadOnly() && connection->DropTrigger(arg));
        return true;
    case 68:
        if (!has)
            reply = "Virtual Index Ok";
        else
            reply = Flag(connection && connection->IsVirtualIndex(arg));
        return true;
    case 69:
        reply = Flag(has && DropAllIndexes(arg));
        return true;
    case 70:
        reply = Flag(has && IsIndexReverse(arg));
        return true;
    case 71:
        if (has)
            GetIndexList(arg, reply);
        return true;
    case 80:
        reply = GetBuildString();
        return true;
    case 81:
    case 82:
        if (globals)
            DbSessions(*globals).GetThreadList(reply);
        return true;
    case 83: {
        uint32_t owner;
        if (engine && ParseOwner(arg, owner))
            engine->InspectLocks(reply, 0, owner);
        return true;
    }
    case 84:
        DirectUnlock(arg, reply);
        return true;
    case 85:
        if (globals)
            DbSessions(*globals).GetThreadObs(reply);
        return true;
    case 87:
        if (globals)
            reply = globals->GetSystemText();
        // This hook is optional and may be unset, so it is tested before the call. It adds to the
        // reply, and so must come after the system text has been assigned.
        if (ServerParts().appendMemoryStatus)
            ServerParts().appendMemoryStatus(reply);
        return true;
    case 88:
        if (globals)
            DbSessions(*globals).GetSummary(reply, false, false);
        return true;
    case 91: {
        uint32_t thread;
        if (globals && ParseOwner(arg, thread))
            DbSessions(*globals).GetThreadXMLInfo(static_cast<int32_t>(thread), reply);
        return true;
    }
    case 97:
        LinkWord(arg, reply);
        return true;
    case 98: {
        uint32_t owner;
        if (engine == nullptr || !ParseOwner(arg, owner))
            return true;
        // A session may release its own locks freely; another owner's need an administrative
        // session. The reply stays empty on every path of this command.
        if (owner != self && !config_.Administrative) {
            RefuseNotAdministrative("release of an owner's locks");
            return true;
        }
        engine->FUnLock(owner, 0, nullptr, 0);
        engine->VUnLock(owner, nullptr, 0, GetAlias().c_str());
        // The count describes this session's virtual locks alone, so it is reset only when those
        // were the ones released.
        if (owner == self)
            config_.VirtualLockCount = 0;
        return true;
    }
    case 99: {
        char *end = nullptr;
        const double age = std::strtod(arg, &end);
        // end equal to arg rules out text with no number, and isfinite rules out "inf" and "nan",
        // which strtod accepts. Text after the number is ignored, unlike in ParseWhole: "2.5x" is
        // taken as 2.5.
        if (engine && has && end != arg && std::isfinite(age))
            engine->InspectLocks(reply, age, 0);
        return true;
    }
    // Sends the code back to InternalCall for its own switch.
    default:
        return false;
    }
}

// "ENVIRONMENT|TABLE|RECNO|OWNER": releases one record lock of any owner. Another session's lock only for an
// administrative session.
void tDBServer::DirectUnlock(const char *argument, tString &reply) {
    tString text(argument);
    tString parts[4];
    int at = 0;
    // Cuts at the first three bars and leaves the rest as owner: "PROD|ORDERS|42|1234" gives PROD,
    // ORDERS, 42 and 1234. With fewer bars the method returns with an empty reply; a fourth bar
    // stays in the owner part, which then fails to parse.
    for (int i = 0; i < 3; ++i) {
        const int bar = text.FindChar('|', at);
        if (bar < 0)
            return;
        parts[i] = text.Copy(at, bar - at);
        at = bar + 1;
    }
    parts[3] = text.Copy(at);
    uint32_t owner;
    long long recno;
    if (parts[3].IsEmpty() || !ParseOwner(parts[3].c_str(), owner) || !ParseWhole(parts[2].c_str(), recno))
        return;
    if (owner != static_cast<uint32_t>(GetThreadId()) && !config_.Administrative) {
        RefuseNotAdministrative("direct unlock");
        return;
    }
    tDBConnection *connection = GetConnection();
    tRecordLockEngine *engine = GetLockEngine();
    if (connection == nullptr || engine == nullptr)
        return;
    // The table goes first here, although the argument names the environment first. "*" tells the
    // client that no definition was found, as distinct from "0" for a lock the engine did not
    // release.
    tTableDefPtr definition = connection->GetCacheTableDef(parts[1].c_str(), parts[0].c_str(), false);
    if (!definition) {
        reply = "*";
        return;
    }
    // The lock is addressed by the hash id and full name from the definition, not by the table
    // name as the client typed it.
    if (!engine->RUnLock(owner, definition->GetHashId(), definition->GetFullName(), recno, 0)) {
        reply = "0";
        return;
    }
    tString line;
    line.sprintf(Tr("Direct RUnlock on Table %s Env %s RECNO %s Thread (%ld)\n"), parts[1].c_str(),
                 parts[0].c_str(), parts[2].c_str(), static_cast<long>(owner));
    // Printed through "%s" so that a percent sign in a client's table name is not read as a
    // format.
    ConsoleLogPrintf("%s", line.c_str());
    reply = "1";
}

// The client-cache location and switch, and the server mode with its master and mirror addresses.
void tDBServer::LinkWord(const char *word, tString &reply) {
    tQORGlobals *globals = QORGlobals();
    const tString w(word);
    // Matched by prefix because fields follow the word after commas; the remaining words must
    // match whole.
    if (w.Find("SET_KVAPI_LOCATION") == 0 || w.Find("SET_CACHE_LOCATION") == 0) {
        const int first = w.FindChar(',');
        const int second = first < 0 ? -1 : w.FindChar(',', first + 1);
        if (second >= 0) {
            const int third = w.FindChar(',', second + 1);
            // Takes the field between the second and third comma, or up to the end if there is no
            // third. "SET_CACHE_LOCATION,a,7,b" sets location_ to 7, the member ROP_SETLOCATION
            // also sets. With a single comma, or a field that is not a 32-bit whole number, the
            // earlier location stays.
            tString field = third < 0 ? w.Copy(second + 1) : w.Copy(second + 1, third - second - 1);
            long long location;
            if (ParseWhole(field.c_str(), location) && location >= INT32_MIN && location <= INT32_MAX)
                location_ = static_cast<int32_t>(location);
        }
        return;
    }
    if (w == "CACHE_ON" || w == "CACHE_OFF") {
        SetCacheNotify(w == "CACHE_ON");
        reply = "OK";
        return;
    }
    if (globals == nullptr)
        return;
    const int32_t mode = globals->GetServerMode();
    if (w == "GET_QOR_MODE") {
        reply.sprintf("%d", static_cast<int>(mode));
        return;
    }
    // The mode itself is answered above for every server; the address words below answer only on a
    // slave and otherwise leave the reply empty.
    if (mode != SERVER_SLAVE)
        return;
    tString host;
    int32_t port = 0;
    if (w == "GET_MASTER" || w == "GET_MIRROR") {
        const bool set =
            w == "GET_MASTER" ? globals->GetMasterAddress(host, port) : globals->GetMirrorAddress(host, port);
        if (set)
            reply.sprintf("%s,%d", host.c_str(), static_cast<int>(port));
        return;
    }
    if (w == "GET_ACTIVE_MASTER") {
        bool connected = false;
        {
            // The link is fetched and used entirely under this guard, and the address is copied
            // into locals. The inner block ends the guard before the reply is built or the console
            // written.
            tWaiting guard(globals);
            if (tLockClientLink *link = globals->GetLockClientLink())
                connected = link->GetConnectedMaster(host, port);
        }
        // A link that reports a connection but gives no host or a port of 0 counts as having no
        // master. The client then gets an empty text and the warning goes to the console.
        if (connected && !host.IsEmpty() && port > 0)
            reply.sprintf("%s,%d", host.c_str(), static_cast<int>(port));
        else
            ConsoleLogPrintf("[WARN] %s", Tr("GET_MASTER Failed - There is NO ACIVE MASTER NOW.\n"));
    }
}

} // namespace vandrel
