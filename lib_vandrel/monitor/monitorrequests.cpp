// The handlers of the monitor requests: each reads its fields, then resets the buffer and writes its reply.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/os/osfile.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/inifile.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/dbserver/dbserverlist.h"
#include "lib_vandrel/dbserver/traceserver.h"
#include "lib_vandrel/listeners/memorystatus.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/monitor/diagreport.h"
#include "lib_vandrel/monitor/monitorconfig.h"
#include "lib_vandrel/monitor/monitorjob.h"
#include "lib_vandrel/monitor/sockmonitor.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/sysinfo.h"

namespace vandrel {

namespace {

constexpr const char *kTag = "tMonitor";
constexpr const char *kWarnTag = "tMonitor][WARN";
// Logs and diagnostic files go out in parts of at most this size.
constexpr int64_t kFilePart = 1000000;

const char *Tr(const char *text) {
    return Translate("tMonitor", text);
}

// Up to limit bytes from the descriptor's current position; false on a read error.
bool ReadPart(int fd, int64_t limit, std::string &out) {
    // The whole limit is allocated and zeroed before reading, so the caller's limit decides the
    // memory used even for a small file.
    out.assign(static_cast<size_t>(limit), '\0');
    int64_t done = 0;
    // One read may return less than asked, so reading goes on until the limit or the end of the
    // file. For a file of 300 bytes and a limit of 1000000, the first read gives 300, the second
    // 0, and the text is cut to 300.
    while (done < limit) {
        int err = 0;
        int64_t n = os::ReadFile(fd, out.data() + done, limit - done, err);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += n;
    }
    out.resize(static_cast<size_t>(done));
    return true;
}

// The first limit bytes of a regular file that is not a link; empty when it cannot be read.
std::string ReadHead(const char *path, int64_t limit) {
    int err = 0;
    int fd = os::OpenReadNoFollow(path, err);
    if (fd < 0)
        return std::string();
    std::string text;
    os::tFileInfo info;
    // The test for a regular file uses the open descriptor, not the path, so it holds for the very
    // file that is read. A partly read text is dropped on a read error.
    if (os::StatHandle(fd, info) != 0 || !info.isRegular || !ReadPart(fd, limit, text))
        text.clear();
    os::CloseFile(fd);
    return text;
}

// A text reply: NUL bytes of a file would end the text early, so they are left out.
tString FileText(const std::string &bytes) {
    std::string kept;
    kept.reserve(bytes.size());
    for (char c : bytes)
        if (c != '\0')
            kept += c;
    return tString(kept.c_str());
}

} // namespace

// Answers from the snapshot that the monitor job fills, not from the live sessions, so the list
// can be as old as the job's period. The count comes first, then the text; without a job,
// COMMAND_FAILED stands in the count's place.
void tMonitor::ROP_INFO() {
    tQORGlobals &globals = Globals();
    replyText_.Clear();
    buffer_->Reset();
    if (globals.GetMonitorJob() == nullptr) {
        replyText_ = Tr("*** INTERNAL ERROR - tMonitorJob NOT FOUND ***");
        buffer_->PutInt(COMMAND_FAILED);
        buffer_->PutString(replyText_);
        return;
    }
    int32_t count = tUserListSnapshot::Process().Read(monitorAll_, replyText_);
    buffer_->PutInt(count);
    buffer_->PutString(replyText_);
}

// Starts a trace on a session of this server or, when a slave is named, asks the global state to
// start it there. Only local threads enter traced_, from which ROP_STOPTRACE removes them again.
void tMonitor::ROP_STARTTRACE() {
    tString thread = ReadText();
    // The slave is an optional last field, so it is read only when the request still has bytes; a
    // request without it means a local thread.
    tString slave = buffer_->GetUnread() > 0 ? ReadText() : tString();
    // Checked once after the last field and before anything is acted on. The argument is true in
    // the handlers that send their status with PutInt and false in the others.
    if (Malformed(true))
        return;
    tQORGlobals &globals = Globals();
    tracedThread_ = ParseThread(thread);
    slave.Trim();
    bool ok;
    if (!slave.IsEmpty()) {
        ok = globals.StartSlaveTrace(thread.c_str(), slave.c_str()) == 0;
    } else {
        tString unused;
        // A negative thread number fails here without reaching the registry. Stop, count and get
        // pass the same pair of traced thread and own thread.
        ok = tracedThread_ >= 0 && DbSessions(globals).SetThreadTrace(tracedThread_, ownThread_, true, unused);
        if (ok)
            traced_.insert(tracedThread_);
    }
    traceActive_ = ok;
    buffer_->Reset();
    buffer_->PutInt(ok ? 0 : COMMAND_FAILED);
}

// Ends a trace and returns its statistics. The text stays empty for a slave's trace and for a
// thread number that did not parse, and the return code is 0 in every case that passes the field
// check.
void tMonitor::ROP_STOPTRACE() {
    tString thread = ReadText();
    tString slave = buffer_->GetUnread() > 0 ? ReadText() : tString();
    if (Malformed(false))
        return;
    tQORGlobals &globals = Globals();
    tracedThread_ = ParseThread(thread);
    slave.Trim();
    tString statistics;
    if (!slave.IsEmpty()) {
        globals.StopSlaveTrace(thread.c_str(), slave.c_str());
    } else if (tracedThread_ >= 0) {
        DbSessions(globals).SetThreadTrace(tracedThread_, ownThread_, false, statistics);
        traced_.erase(tracedThread_);
    }
    traceActive_ = false;
    buffer_->Reset();
    buffer_->SetRetCode(0);
    buffer_->PutString(statistics);
}

// The count stays 0 when the thread is invalid or has no queue for this monitor, so the reply does
// not tell these cases from an empty queue.
void tMonitor::ROP_TRACECOUNT() {
    tString thread = ReadText();
    tString slave = buffer_->GetUnread() > 0 ? ReadText() : tString();
    if (Malformed(false))
        return;
    tQORGlobals &globals = Globals();
    tracedThread_ = ParseThread(thread);
    slave.Trim();
    int32_t count = 0;
    if (!slave.IsEmpty()) {
        count = globals.GetSlaveTraceCount(thread.c_str(), slave.c_str());
    } else if (tracedThread_ >= 0) {
        // The registry's lock keeps the session, and with it its queue, alive while it is read.
        tDbServerInstanceList &sessions = DbSessions(globals);
        tWaiting guard(&sessions);
        if (tTraceServer *queue = sessions.GetTraceServer(tracedThread_, ownThread_))
            count = queue->GetCount();
    }
    buffer_->Reset();
    // The cap is applied to the 32-bit count, before it is narrowed to the 16 bits of the reply.
    buffer_->PutShort(static_cast<int16_t>(std::min(count, maxTraceCount_)));
}

// Takes one entry per request. The limit stands between the thread and the optional slave, so the
// fields must be read in this order.
void tMonitor::ROP_GETTRACE() {
    tString thread = ReadText();
    int32_t limit = buffer_->GetInt();
    tString slave = buffer_->GetUnread() > 0 ? ReadText() : tString();
    if (Malformed(false))
        return;
    tQORGlobals &globals = Globals();
    tracedThread_ = ParseThread(thread);
    slave.Trim();
    bool got = false;
    double time = 0;
    tString entry;
    if (!slave.IsEmpty()) {
        got = globals.GetSlaveTrace(thread.c_str(), slave.c_str(), time, entry) == 0;
    } else if (tracedThread_ >= 0) {
        tDbServerInstanceList &sessions = DbSessions(globals);
        // Held over both the lookup and Get, for the same reason as in ROP_TRACECOUNT: the queue
        // belongs to a session that could otherwise end in between.
        tWaiting guard(&sessions);
        if (tTraceServer *queue = sessions.GetTraceServer(tracedThread_, ownThread_))
            got = queue->Get(time, entry);
    }
    buffer_->Reset();
    // A failure sends the code alone, without time or text, so the receiver must look at the code
    // before it reads further fields.
    if (!got) {
        buffer_->SetRetCode(COMMAND_FAILED);
        return;
    }
    // A limit of 0 or below leaves nothing of the text.
    if (limit <= 0)
        entry.Clear();
    else if (entry.Length() > limit)
        entry.SetLength(limit);
    // The time is sent even when the limit left no text. With a limit of 200, an entry of 500 goes
    // out as its first 200.
    buffer_->SetRetCode(0);
    buffer_->PutDouble(time);
    buffer_->PutString(entry);
}

// A thread that could not be ended is only reported on the console and the reply is 0 either way;
// ROP_KILLUSER2 sends its status back instead.
void tMonitor::ROP_KILLUSER() {
    tString thread = ReadText();
    if (Malformed(true))
        return;
    int32_t id = ParseThread(thread);
    if (id < 0 || !DbSessions(Globals()).KillThread(id)) {
        tString text;
        text.sprintf(Tr("[] KILLUSER - Thread (%ld) NOT FOUND OR TERMINATED.\n"), static_cast<long>(id));
        ConsoleLogTagged(kWarnTag, text.c_str());
    }
    buffer_->Reset();
    buffer_->PutInt(0);
}

// Ends a user's thread on a slave, which is addressed by host and port. The status of the global
// state's call goes to the monitor unchanged, and any value but 0 is also logged.
void tMonitor::ROP_KILLUSER2() {
    tString thread = ReadText();
    tString host = ReadText();
    int32_t port = buffer_->GetInt();
    if (Malformed(true))
        return;
    thread.Trim();
    host.Trim();
    int16_t status = Globals().KillSlaveUser(thread.c_str(), host.c_str(), port);
    if (status != 0) {
        tString text;
        text.sprintf(Tr("[tMonitor::ROP_KILLUSER2] Thread (%ld) NOT FOUND OR TERMINATED.\n"),
                     static_cast<long>(ParseThread(thread)));
        ConsoleLogTagged(kWarnTag, text.c_str());
    }
    buffer_->Reset();
    buffer_->PutInt(status);
}

// Sends the start of the error log, at most 1000000 bytes; the rest of a longer log is not sent.
// ROP_GETDIAGLOG is the request that goes through a log in parts.
void tMonitor::ROP_READLOG() {
    std::string text = ReadHead(GetErrorLogPath().c_str(), kFilePart);
    buffer_->Reset();
    // ReadHead gives an empty text both for a log it cannot read and for one without content, so
    // both answer COMMAND_FAILED.
    if (text.empty()) {
        buffer_->SetRetCode(COMMAND_FAILED);
        return;
    }
    buffer_->SetRetCode(0);
    buffer_->PutString(FileText(text));
}

void tMonitor::ROP_CLEARLOG() {
    LogError(Tr("Log file cleared.\n"), true, 0, 1);
    buffer_->Reset();
    buffer_->SetRetCode(0);
}

void tMonitor::ROP_READINISTR() {
    tString section = ReadText();
    tString key = ReadText();
    if (Malformed(false))
        return;
    tString value;
    Globals().Config().GetString(section.c_str(), key.c_str(), "", value);
    // The value passes the filter before it enters the reply. A key such as GuestPassword comes
    // back empty, just like a key that is not set, and a connection string keeps its text with the
    // password parts masked.
    tString shown = MonitorIniValue(key.c_str(), value.c_str());
    buffer_->Reset();
    buffer_->SetRetCode(0);
    buffer_->PutString(shown);
}

void tMonitor::ROP_WRITEINISTR() {
    tString section = ReadText();
    tString key = ReadText();
    tString value = ReadText();
    if (Malformed(false))
        return;
    bool ok = Globals().Config().WriteString(section.c_str(), key.c_str(), value.c_str());
    buffer_->Reset();
    buffer_->SetRetCode(ok ? 0 : COMMAND_FAILED);
}

// An empty key deletes the whole section; otherwise only that key goes. The reply is 0 whatever
// the deletion found.
void tMonitor::ROP_DELSECTION() {
    tString section = ReadText();
    tString key = ReadText();
    if (Malformed(false))
        return;
    tConfigCache &config = Globals().Config();
    if (key.IsEmpty())
        config.DeleteSection(section.c_str());
    else
        config.DeleteKey(section.c_str(), key.c_str());
    buffer_->Reset();
    buffer_->SetRetCode(0);
}

void tMonitor::ROP_READINIINT() {
    tString section = ReadText();
    tString key = ReadText();
    if (Malformed(false))
        return;
    // A secret key reads as 0, the same as the default for a missing key, and the configuration is
    // not asked for it.
    int32_t value =
        IsSecretKey(key.c_str()) ? 0 : Globals().Config().GetInteger(section.c_str(), key.c_str(), 0);
    buffer_->Reset();
    buffer_->SetRetCode(0);
    buffer_->PutInt(value);
}

void tMonitor::ROP_WRITEINIINT() {
    tString section = ReadText();
    tString key = ReadText();
    int32_t value = buffer_->GetInt();
    if (Malformed(false))
        return;
    tQORGlobals &globals = Globals();
    bool ok = globals.Config().WriteInteger(section.c_str(), key.c_str(), value);
    // This one setting takes effect at once: the stored connection names and the cached tables are
    // dropped so that they are built anew. The comparison is exact, including case, and the step
    // runs even when the value has not changed.
    if (std::strcmp(section.c_str(), "General") == 0 && std::strcmp(key.c_str(), "TraceIndex") == 0) {
        globals.ClearConnectionNames();
        if (tTableCache *cache = globals.GetTableCache())
            cache->Flush();
        tString text;
        text.sprintf(Tr("[INFO] TraceIndex [%s]\n"), value != 0 ? "ENABLED" : "DISABLED");
        // The translated text is passed as an argument, not as the format, so a percent sign in it
        // is printed as it stands.
        ConsoleLogPrintf("%s", text.c_str());
        LogError(text.c_str());
    }
    buffer_->Reset();
    buffer_->SetRetCode(ok ? 0 : COMMAND_FAILED);
}

// A SLAVE, or a server without a lock engine, answers with an empty text and code 0, not with a
// failure.
void tMonitor::ROP_LOCKINFO() {
    tQORGlobals &globals = Globals();
    replyText_.Clear();
    // A SLAVE's locks live on its master, whose remote engine gives no lock table.
    if (globals.GetServerMode() != SERVER_SLAVE)
        if (tRecordLockEngine *engine = globals.GetLockEngine())
            engine->InspectLocks(replyText_, 0, 0);
    buffer_->Reset();
    buffer_->SetRetCode(0);
    buffer_->PutString(replyText_);
}

void tMonitor::ROP_SET_CONNECTION_ENABLE() {
    int16_t flag = buffer_->GetShort();
    if (Malformed(false))
        return;
    Globals().SetConnectionsEnabled(flag != 0);
    tString text;
    text.sprintf(Tr("[QORINFO] Pellscope Thread (%ld) Connections are %s"), static_cast<long>(ownThread_),
                 flag != 0 ? "ENABLED" : "DISABLED");
    LogError(text.c_str(), false, 0, 1);
    buffer_->Reset();
    buffer_->SetRetCode(0);
}

void tMonitor::ROP_IS_CONNECTION_ENABLED() {
    bool enabled = Globals().AreConnectionsEnabled();
    buffer_->Reset();
    buffer_->SetRetCode(0);
    buffer_->PutChar(enabled ? 1 : 0);
}

// Builds the report in replyText_, with each helper appending its block, so the order of the calls
// is the order of the text. All of it runs on this session's thread, and the buffer is reset and
// filled only when the text is complete.
void tMonitor::ROP_GETDIAGINFO() {
    tQORGlobals &globals = Globals();
    tString line;
    line.sprintf(Tr("Run Pellscope Thread (%ld) - GetDiagInfo Start \n"), static_cast<long>(ownThread_));
    ConsoleLogTagged(kTag, line.c_str());
    replyText_.Clear();
    replyText_ += Tr("Server Type ..: ");
    replyText_ += GetOSName();
    replyText_ += "\n";
    replyText_ += Tr("Build ........: ");
    replyText_ += GetBuildString();
    replyText_ += "\n\n";
    QORCheckOS(replyText_);
    GetMemoryStatusInfo(replyText_);
    DbSessions(globals).GetSummary(replyText_, false, false);
    globals.GetConnectionCheckups(replyText_);
    AppendServerDiagReport(replyText_);
    buffer_->Reset();
    buffer_->SetRetCode(0);
    buffer_->PutString(replyText_);
    line.sprintf(Tr("[tMonitor] Run Pellscope Thread (%ld) - GetDiagInfo End \n"),
                 static_cast<long>(ownThread_));
    ConsoleLogTagged(kTag, line.c_str());
}

// Brings back the state without an open file, which ROP_GETDIAGLOG recognises by a negative
// diagFile_. Calling it when nothing is open only resets the fields.
void tMonitor::CloseDiagFile() {
    if (diagFile_ >= 0)
        os::CloseFile(diagFile_);
    diagFile_ = -1;
    diagRemaining_ = 0;
}

// Appends the next part of the open log to replyText_. It returns false on a read error and also
// when no bytes come, as when the file has become shorter since it was opened.
bool tMonitor::ReadDiagPart() {
    std::string part;
    if (!ReadPart(diagFile_, std::min(kFilePart, diagRemaining_), part) || part.empty())
        return false;
    // Counts the bytes read, not the length of the text: FileText drops NUL bytes, and counting
    // the shorter text would leave a remainder after the file's end.
    diagRemaining_ -= static_cast<int64_t>(part.size());
    replyText_ += FileText(part);
    return true;
}

// Sends a log over several requests, with the open file kept in the session. The first request
// opens it and sends a heading with the first part; later ones continue that file, whatever name
// they carry, until one finds nothing left and answers NOT_OPENED. A log of 2500000 bytes takes
// three parts of 1000000, 1000000 and 500000, and the fourth request ends it.
void tMonitor::ROP_GETDIAGLOG() {
    tString name = ReadText();
    if (Malformed(false))
        return;
    tString line;
    line.sprintf(Tr("Run Pellscope Thread (%ld) - GetDiagLog File [%s] \n"), static_cast<long>(ownThread_),
                 name.c_str());
    ConsoleLogTagged(kTag, line.c_str());
    replyText_.Clear();
    int16_t status = 0;
    if (diagFile_ >= 0) {
        if (diagRemaining_ <= 0) {
            CloseDiagFile();
            status = NOT_OPENED;
        } else if (!ReadDiagPart()) {
            replyText_ += Tr("Unable to READ file.\n");
            // Closing on an error makes the next request start afresh with its own name instead of
            // trying the same file again.
            CloseDiagFile();
            status = COMMAND_FAILED;
        }
    } else {
        line.sprintf(Tr("\n[=== File %s ===]\n\n"), name.c_str());
        replyText_ += line;
        tString consoleLog;
        GetConsoleLogName(consoleLog);
        std::string path;
        // Preset so that a name ResolveMonitorLogName refuses is answered like a missing file,
        // since no open sets the error then.
        int err = ENOENT;
        int fd = -1;
        if (ResolveMonitorLogName(name.c_str(), GetErrorLogPath(), consoleLog, GetProgramDir(), path))
            fd = os::OpenReadNoFollow(path.c_str(), err);
        os::tFileInfo info;
        // Tested on the open descriptor, as in ReadHead; a directory or device under a log's name
        // is reported as not found.
        if (fd >= 0 && (os::StatHandle(fd, info) != 0 || !info.isRegular)) {
            os::CloseFile(fd);
            fd = -1;
            err = ENOENT;
        }
        if (fd < 0) {
            // A link in the name's place counts as missing.
            if (err == ENOENT || err == ELOOP || err == ENOTDIR) {
                replyText_ += Tr("File NOT FOUND.\n");
            } else {
                line.sprintf(Tr("Open File Error - %s\n"), std::strerror(err));
                replyText_ += line;
            }
            status = COMMAND_FAILED;
        } else {
            diagFile_ = fd;
            // The size at opening fixes how much is sent, so a log that grows during the transfer
            // still comes to an end.
            diagRemaining_ = info.size;
            // A file of size 0 yields no part, so it also takes this branch.
            if (!ReadDiagPart()) {
                replyText_ += Tr("Unable to READ file.\n");
                CloseDiagFile();
                status = COMMAND_FAILED;
            }
        }
    }
    buffer_->Reset();
    buffer_->SetRetCode(status);
    // The text goes out with a failure code too, because it carries the message that explains the
    // failure.
    buffer_->PutString(replyText_);
}

// The session's vmaMemory_ flag chooses which memory figure is sent in the same place of the
// reply, so the receiver must know which one it set.
void tMonitor::ROP_DIAGMISCINFO() {
    tQORGlobals &globals = Globals();
    double memory = vmaMemory_ ? globals.GetVirtualMemoryUsed() : globals.GetProcessMemory();
    double processor = globals.GetCPUUsage();
    buffer_->Reset();
    buffer_->SetRetCode(0);
    buffer_->PutDouble(memory);
    buffer_->PutDouble(processor);
    buffer_->PutInt(0);
}

void tMonitor::ROP_READCONFIGFILE() {
    tConfigCache &config = Globals().Config();
    // Masking can lengthen the text, since a password of one character becomes a mask of eight, so
    // reading only half the message size leaves room for that.
    std::string file = ReadHead(config.GetIniFileName().c_str(), buffer_->GetMaxMessageSize() / 2);
    std::string text = MonitorConfigText(file);
    buffer_->Reset();
    // A file that cannot be read and one that holds only comments and blank lines both give an
    // empty text and are answered as a failure.
    if (text.empty()) {
        buffer_->SetRetCode(COMMAND_FAILED);
        return;
    }
    buffer_->SetRetCode(0);
    buffer_->PutPChar(text.c_str());
}

void tMonitor::ROP_WRITECONFIGFILE() {
    std::string_view incoming;
    buffer_->GetTextView(incoming);
    if (Malformed(false))
        return;
    // A view owns no text, so a copy is taken that no longer depends on the buffer.
    std::string sent(incoming);
    tConfigCache &config = Globals().Config();
    bool ok;
    {
        // Under the cache's lock no other write of the program runs between the read and the rename.
        tWaiting guard(&config);
        tString path = config.GetIniFileName();
        // When the file cannot be read, this is empty and no old values exist to restore: a line
        // such as password=******** is then left out of the result.
        std::string current = ReadHead(path.c_str(), buffer_->GetMaxMessageSize());
        std::string result;
        // The order matters: a merge that fails, or that leaves no text, stops before the write,
        // so the existing file stays as it was. Mode 0600 lets only the file's owner read and
        // write it.
        ok = MergeMonitorConfigText(sent, current, config.GetPasswordKeys(), result) && !result.empty() &&
             WriteFileAtomically(path.c_str(), result.data(), static_cast<int32_t>(result.size()), 0600);
    }
    if (ok)
        LogError(Tr("Configuration file updated."), false, 0, 1);
    buffer_->Reset();
    buffer_->SetRetCode(ok ? 0 : COMMAND_FAILED);
}

void tMonitor::ROP_GETMODE() {
    int32_t mode = Globals().GetServerMode();
    buffer_->Reset();
    buffer_->SetRetCode(0);
    buffer_->PutShort(static_cast<int16_t>(mode));
}

// Chooses the list for the ROP_INFO requests that follow: any value but 0 selects the first list,
// 0 the second. Except on a MASTER the second list is empty, so ROP_INFO then answers count 0 and
// no text.
void tMonitor::ROP_SETMONITORALL() {
    char flag = buffer_->GetChar();
    if (Malformed(true))
        return;
    monitorAll_ = flag != 0;
    buffer_->Reset();
    buffer_->PutInt(0);
}

} // namespace vandrel
