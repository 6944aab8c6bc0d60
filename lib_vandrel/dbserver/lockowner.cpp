/*
 * Joins a session's items into one line of text, reading each through a guarded copy.
 */
#include "lib_vandrel/dbserver/lockowner.h"

#include "lib_vandrel/dbconn/threadstatus.h"

namespace vandrel {

namespace {

tString Copy(tThreadStatusInfo &info, const tString &item) {
    // The guard lives until the return value is built, so the caller gets a finished copy.
    tWaiting guard(&info);
    return item;
}

} // namespace

void BuildLockOwnerText(tThreadStatusInfo &info, tString &out) {
    out.Clear();
    out += Copy(info, info.User);
    out.Trim();
    out += "|";
    out += Copy(info, info.Comment);
    out.Trim();
    tString address = Copy(info, info.ClientAddress);
    tString detail = Copy(info, info.ClientDetail);
    out += " (";
    out += address;
    out += ":";
    out += detail;
    out += ")";
}

} // namespace vandrel
