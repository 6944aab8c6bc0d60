/*
 * Builds the status line of one session thread as a run of labelled items, each in the form "label
 * [value]" and a tab. The shorter AppendThreadStatus supplies the current time and calls the
 * longer one, which holds the info's lock from its first item to its last, so the values come from
 * one moment. It also stores the durations it computes back into the info, which is why the info
 * is not const.
 */
#include "lib_vandrel/dbconn/threadstatus.h"

#include <cinttypes>
#include <cstdio>

#include "lib_base/dates.h"

namespace vandrel {

namespace {

void Item(tString &text, const char *label, const char *value) {
    text += label;
    text += " [";
    text += value;
    text += "]\t";
}

// The widest 64-bit value takes 20 characters with its sign, so 32 leave room for the NUL.
void Item(tString &text, const char *label, int64_t value) {
    char number[32];
    std::snprintf(number, sizeof number, "%" PRId64, value);
    Item(text, label, number);
}

tString Seconds(double seconds) {
    char number[48];
    std::snprintf(number, sizeof number, "%.0f s.", seconds);
    return tString(number);
}

} // namespace

void AppendThreadStatus(tThreadStatusInfo &info, tString &text, double now) {
    tWaiting guard(info);
    Item(text, "Thread ID", info.ThreadId);
    Item(text, "User", info.User.c_str());
    Item(text, "IO", info.IOCount);
    Item(text, "Tables", info.OpenTables);
    Item(text, "MaxTables", info.MaxOpenTables);
    Item(text, "Comment", info.Comment.c_str());
    Item(text, "SP", info.StoredProcedure.IsEmpty() ? " " : info.StoredProcedure.c_str());
    Item(text, "Traced", info.Traced ? "Yes" : "No");
    Item(text, "SQLReplay", info.SQLReplay ? "Yes" : "No");
    Item(text, "InTran", info.InTransaction ? "Yes" : "No");
    Item(text, "DBEnv", info.Environment.c_str());
    Item(text, "DBThread", info.DBThread.c_str());
    Item(text, "Started", info.Started.c_str());
    tString address = info.ClientAddress;
    if (!info.ClientDetail.IsEmpty()) {
        address += ":";
        address += info.ClientDetail;
    }
    Item(text, "IP", address.c_str());
    // An empty operation text is the sole mark of an idle thread; it decides whether the idle time
    // or the running time is computed.
    bool running = !info.CurrentOperation.IsEmpty();
    if (!running) {
        info.LastIdleSeconds = SecondsOfDaySince(info.LastOperationEnd, now);
        Item(text, "IDLE", Seconds(info.LastIdleSeconds).c_str());
    } else {
        Item(text, "IDLE", " ");
    }
    // Independent of the idle test: a thread idle inside an open transaction shows both times.
    if (info.InTransaction) {
        info.LastTransactionSeconds = SecondsOfDaySince(info.TransactionStart, now);
        Item(text, "InTransact", Seconds(info.LastTransactionSeconds).c_str());
    } else {
        Item(text, "InTransact", " ");
    }
    Item(text, "Memory", info.Memory);
    tString operation = info.CurrentOperation;
    if (running) {
        // Stored while the guard still holds the lock. In idle state this field keeps the duration
        // of the last status line that saw an operation.
        info.LastOperationSeconds = SecondsOfDaySince(info.OperationStart, now);
        operation += " for ";
        operation += Seconds(info.LastOperationSeconds);
    }
    Item(text, "Running", operation.c_str());
    Item(text, "RCV", info.BytesReceived);
    Item(text, "SND", info.BytesSent);
}

void AppendThreadStatus(tThreadStatusInfo &info, tString &text) {
    AppendThreadStatus(info, text, GetSecondsOfDay());
}

} // namespace vandrel
