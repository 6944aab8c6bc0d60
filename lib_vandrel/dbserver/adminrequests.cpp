// Administrative and configuration requests: session parameters stored in the database, a table's unique
// index, the administrator check that marks the session administrative, the configuration commands of the
// session and its connection, and the session thread's string-size limit.

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/fieldreader.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/isam/genericfile.h"
#include "lib_vandrel/qorglobals/admincheck.h"
#include "lib_vandrel/dbserver/tablelock.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

// Several of these texts are used as sprintf formats, so a translation must keep their
// placeholders.
const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

constexpr const char *kUniqueSource = "tDBServer::ROP_UNIQUE";
constexpr const char *kSetParamSource = "tDBServer::ROP_SETPARAM";

// The highest string-size limit a session may ask for: the MaxStringSize ceiling.
constexpr int64_t kMaxStringLimit = 500LL * 1048576 + 1024;

// The same two words that SwitchValue accepts, so the answer to a GET can be sent back as the
// value of a SET.
const char *OnOff(bool on) {
    return on ? "ON" : "OFF";
}

// The value of a SET command: trimmed and upper-cased, then ON or OFF.
std::optional<bool> SwitchValue(tString value) {
    // The parameter is a copy, so the caller's text keeps its form. " on " becomes "ON" and gives
    // true; "1" or an empty value gives no result, which the caller reports as an invalid option.
    value.Trim().Upper();
    if (value == "ON")
        return true;
    if (value == "OFF")
        return false;
    return std::nullopt;
}

const tString &AllConfigOptions() {
    static std::once_flag once;
    static tString list;
    // Built on first use and shared by all sessions; call_once keeps two threads from filling it
    // together, and afterwards it is only read. The forms are joined with ";" and none at the end.
    // ConfigCommand does not consult this table, so a new command has to be added in both places.
    std::call_once(once, [] {
        static const char *const kForms[] = {
            "ALL_CONFIG_OPTIONS",     "SETUSEROWSTAMP=ON|OFF",  "GETUSEROWSTAMP",
            "SETAUTOSTAMP=ON|OFF",    "GETAUTOSTAMP",           "SETMEMOINQUERY=ON|OFF",
            "GETMEMOINQUERY",         "SETUSEROWINSDT=ON|OFF",  "GETUSEROWINSDT",
            "SETAUTOINSDT=ON|OFF",    "GETAUTOINSDT",           "SETALTERSTRUCTONLINE=ON|OFF",
            "GETALTERSTRUCTONLINE",   "BEGIN_DDL_TRANSACTION",  "END_DDL_TRANSACTION",
            "IS_DDL_TRANSACTION",     "TCSOFTREFRESH=ON|OFF",   "GETTCSOFTREFRESH",
            "GETTEMPNAME=<TABLE>",    "SETAUTORECNO=ON|OFF",    "GETAUTORECNO",
            "SETTEMPKEEPALIVE=<NNN>", "SETUUIDFIELDS=<XXX,...>"};
        for (const char *form : kForms) {
            if (!list.IsEmpty())
                list += ";";
            list += form;
        }
    });
    return list;
}

} // namespace

// Ties each opcode to its member function; a new handler of this group needs its own line here to
// be entered in the table.
void RegisterAdminRequests(tRequestTable &table) {
    table.Add(OP_SETPARAM, &tDBServer::ROP_SETPARAM);
    table.Add(OP_UNIQUE, &tDBServer::ROP_UNIQUE);
    table.Add(OP_SETCONFIG, &tDBServer::ROP_SETCONFIG);
    table.Add(OP_CHECKADMIN, &tDBServer::ROP_CHECKADMIN);
    table.Add(OP_CONFIG, &tDBServer::ROP_CONFIG);
}

// Reads both fields before Reset, because the request and the reply use the same buffer. Past the
// null check, every path ends the implicit transaction, starts it again and sends a status,
// including the refusals.
void tDBServer::ROP_SETPARAM() {
    tDBConnection *connection = GetConnection();
    tFieldReader fields = Fields();
    tString name = fields.Text();
    tString value = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    if (connection == nullptr) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    connection->ClearLastError();
    connection->EndImplicitTran();
    // An empty value is replaced by a single blank, so SetParam does not receive an empty string
    // for it.
    if (value.IsEmpty())
        value = " ";
    int16_t status = COMMAND_FAILED;
    // The order decides which error is reported: a read-only connection without ISAM gets the ISAM
    // message. If SetParam itself fails, status keeps its initial COMMAND_FAILED and no error text
    // is added here.
    if (!connection->SupportsISAM() || !connection->GetSettings().IsamConnection)
        connection->SetError(COMMAND_FAILED, kSetParamSource,
                             Tr("SetParam only supported when ISAM support is ENABLED.\n"), true);
    else if (connection->IsReadOnly())
        connection->SetError(COMMAND_FAILED, kSetParamSource,
                             Tr("SetParam not supported on READONLY Connection.\n"), true);
    else if (connection->SetParam(name.c_str(), value.c_str()))
        status = ZQ_NO_ERROR;
    if (IsTraceActive()) {
        TraceText() += "-- SetParam ";
        TraceText() += name;
        TraceText() += status == ZQ_NO_ERROR ? " OK" : " FAILED";
    }
    connection->BeginImplicitTran();
    Buffer().SetRetCode(status);
}

// Checks the request, takes the table lock, finds the definition and the session's open file, and
// only then changes the index. Afterwards the cached definition and the file's structure are
// brought up to date, so that both match the table.
void tDBServer::ROP_UNIQUE() {
    tDBConnection *connection = GetConnection();
    tFieldReader fields = Fields();
    tString table = fields.Text();
    tString expression = fields.Text();
    if (!fields.Complete() || RefuseAfterRollback())
        return;
    Buffer().Reset();
    if (connection == nullptr || table.IsEmpty()) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    // Puts one status into both the connection's error and the reply. The format must hold exactly
    // one %s, for the table name; the read-only message below has none and therefore does not come
    // through here.
    auto refuse = [&](int16_t status, const char *format) {
        tString text;
        text.sprintf(format, table.c_str());
        connection->SetError(status, kUniqueSource, text.c_str(), true);
        Buffer().SetRetCode(status);
    };
    if (connection->IsReadOnly()) {
        connection->SetError(COMMAND_FAILED, kUniqueSource,
                             Tr("Create or Drop Unique Index not supported on READONLY Connection.\n"), true);
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    // Taken before the definition is read and kept to the end of the method, so the lookup, the
    // index change and the reload all happen under one lock. Moving it down would let the
    // definition change between the check and its use.
    tTableLock tableLock(connection->GetAlias(), table.c_str());

    tTableDefPtr definition = connection->GetCacheTableDef(table.c_str(), connection->GetAlias(), false);
    if (!definition)
        return refuse(UNKNOWN_FILE, Tr("OP_UNIQUE - Table %s - Unknown File.\n"));
    if (definition->IsView())
        return refuse(COMMAND_FAILED, Tr("OP_UNIQUE - Invalid operation on VIEW %s\n"));
    tGenericFile *file = nullptr;
    // Work areas count from 1, and the first empty one ends the search. Queries are passed over,
    // because the index needs a table opened as such, and names are compared without regard to
    // case. The first match is the file whose exclusive mode is checked and whose structure is
    // reloaded.
    for (int16_t area = 1; area <= GetFileCount(); ++area) {
        tGenericFile *candidate = GetFile(area);
        if (candidate == nullptr)
            break;
        if (!candidate->IsQuery() &&
            tString(candidate->GetTableName()).CompareNoCase(definition->GetName()) == 0) {
            file = candidate;
            break;
        }
    }
    if (file == nullptr)
        return refuse(NOT_OPENED, Tr("OP_UNIQUE - Table %s - File NOT OPENED.\n"));
    // Exclusive use is demanded only when the connection's DDLExclusive setting is on; otherwise a
    // shared open is enough.
    if (connection->GetSettings().DDLExclusive && !file->IsExclusive())
        return refuse(EXCLUSIVE_REQUIRED, Tr("OP_UNIQUE - Table %s - File is in use by another process.\n"));

    const int32_t status = connection->UniqueKey(table.c_str(), expression.c_str());
    // The definition is reloaded even when UniqueKey failed, so the cache follows whatever state
    // the table was left in.
    const int32_t rebuilt = connection->ReloadCacheTableDef(table.c_str());
    int32_t reply = status;
    // The index error takes precedence over the reload error. Status 0 with a reload result of -5
    // replies -5, while status -3 with the same reload result replies -3. The file is refreshed
    // only from a definition that reloaded properly.
    if (rebuilt == 0)
        file->ReloadStructure();
    else if (status == 0)
        reply = rebuilt;
    if (IsTraceActive()) {
        tString line;
        line.sprintf("-- Unique Index %s [%s] Return %d", table.c_str(), expression.c_str(),
                     static_cast<int>(reply));
        TraceText() += line;
    }
    Buffer().SetRetCode(static_cast<int16_t>(reply));
}

// The administrator check of both ports; a failed check answers only after a second, so that guessing is
// slow.
void tDBServer::ROP_CHECKADMIN() {
    // Both fields must be read before the wipe below, which destroys the request they come from.
    // The wipe length is the smaller of received and capacity, so it cannot run past the block.
    // OPENSSL_cleanse is used because a plain memset on memory that is not read again may be
    // optimised away.
    tFieldReader fields = Fields();
    tString user = fields.Text();
    tString password = fields.Text();
    // The request carried the password: its bytes do not stay in the block.
    if (Buffer().GetReceived() > 0)
        OPENSSL_cleanse(Buffer().GetMessage(), static_cast<size_t>(std::min<int64_t>(
                                                   Buffer().GetReceived(), Buffer().GetCapacity())));
    // An incomplete request may still have delivered a password, so this early exit wipes the
    // local copy as well. Any further return added before the wipe below needs the same step.
    if (!fields.Complete()) {
        if (!password.IsEmpty())
            OPENSSL_cleanse(password.Data(), static_cast<size_t>(password.Length()));
        return;
    }
    Buffer().Reset();
    tQORGlobals *globals = QORGlobals();
    // Missing globals count as a failed check. The password copy is wiped right after this call,
    // on success and failure alike, so nothing later may use it.
    const bool ok =
        globals != nullptr && CheckAdministrator(globals->Config(), user.c_str(), password.c_str());
    if (!password.IsEmpty())
        OPENSSL_cleanse(password.Data(), static_cast<size_t>(password.Length()));
    if (ok) {
        // The mark is set only here, after a successful check; a later failed check in the same
        // session does not take it back.
        Config().Administrative = true;
        if (IsTraceActive())
            TraceText() += "-- Administrative check OK";
        Buffer().SetRetCode(ZQ_NO_ERROR);
        return;
    }
    if (IsTraceActive())
        TraceText() += "-- Administrative check FAILED";
    tString text;
    text.sprintf(Tr("Administrative check failed - Thread (%ld)\n"), static_cast<long>(GetThreadId()));
    ConsoleLogTagged("tSockDBServer][WARN", text.c_str());
    // The wait comes before the return code is set and holds up only the thread that serves this
    // request.
    os::SleepMs(1000);
    Buffer().SetRetCode(NO_AUTORIZATION);
}

// A complete request is answered with ZQ_NO_ERROR whatever the command did; success or refusal is
// in the answer text, such as "OK" or "NOT_SUPPORTED". A client has to read the string and not
// just the code.
void tDBServer::ROP_CONFIG() {
    tFieldReader fields = Fields();
    tString command = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    tString name;
    tString value;
    SplitCommand(command, name, value);
    tString answer;
    ConfigCommand(name, value, answer);
    if (IsTraceActive()) {
        TraceText() += "-- Config ";
        TraceText() += command;
        if (!answer.IsEmpty()) {
            TraceText() += " Return [";
            TraceText() += answer;
            TraceText() += "]";
        }
    }
    Buffer().SetRetCode(ZQ_NO_ERROR);
    Buffer().PutString(answer);
}

// One configuration command; nothing here writes the ini or a file.
void tDBServer::ConfigCommand(const tString &name, const tString &value, tString &answer) {
    // Starting empty matters: an unknown command, or one that needs a connection when there is
    // none, falls through and sends back an empty answer.
    answer.Clear();
    tDBConnection *connection = GetConnection();
    // A SET of a connection or session switch: the value must be ON or OFF; without the capability
    // NOT_SUPPORTED and nothing changes.
    auto set = [&](bool capable, const std::function<void(bool)> &apply) {
        // The value is judged before the capability, so "MAYBE" gives INVALID_OPTION even where
        // the switch is not supported. The apply function runs only when both tests pass.
        std::optional<bool> on = SwitchValue(value);
        if (!on) {
            answer = "INVALID_OPTION";
        } else if (!capable) {
            answer = "NOT_SUPPORTED";
        } else {
            apply(*on);
            answer = "OK";
        }
    };
    auto get = [&](bool on) { answer = OnOff(on); };

    if (name == "ALL_CONFIG_OPTIONS") {
        answer = AllConfigOptions();
        return;
    }
    if (name == "SETMEMOINQUERY")
        return set(true, [&](bool on) { settings_.MemoInQuery = on; });
    // Either source turns this on, so after SETMEMOINQUERY=OFF the answer is still ON while
    // QueryBindLobFields is set.
    if (name == "GETMEMOINQUERY")
        return get(settings_.MemoInQuery || config_.QueryBindLobFields);
    if (name == "TCSOFTREFRESH")
        return set(true, [&](bool on) { softRefresh_ = on; });
    if (name == "GETTCSOFTREFRESH")
        return get(softRefresh_);
    if (name == "BEGIN_DDL_TRANSACTION") {
        tString text;
        BeginDDLTransaction(text);
        answer = text;
        return;
    }
    if (name == "END_DDL_TRANSACTION") {
        EndDDLTransaction(answer);
        return;
    }
    if (name == "IS_DDL_TRANSACTION") {
        IsDDLTransaction(answer);
        return;
    }
    if (name == "SETTEMPKEEPALIVE") {
        if (value.IsEmpty()) {
            answer = "ERROR_ARGUMENT_MISSING";
            return;
        }
        // Text that does not start with a number gives 0, and "30s" gives 30. The result is held
        // between 0 and 2147483647 before the cast: "-5" stores 0 and "4000000000" stores
        // 2147483647. The answer repeats the stored value, so the client sees any clamping.
        const long seconds = std::strtol(value.c_str(), nullptr, 10);
        settings_.SharedTempKeepAlive = static_cast<int32_t>(seconds < 0             ? 0
                                                             : seconds > 0x7fffffffL ? 0x7fffffffL
                                                                                     : seconds);
        answer.sprintf("OK - SETTEMPKEEPALIVE TO %d", static_cast<int>(settings_.SharedTempKeepAlive));
        return;
    }
    // The commands above work on the session and run without a connection. Those below use the
    // pointer unchecked, so a new command that needs it belongs after this line.
    if (connection == nullptr)
        return;
    if (name == "SETUSEROWSTAMP")
        return set(connection->SupportsRowStamp(), [&](bool on) { connection->SetUseRowStamp(on); });
    if (name == "GETUSEROWSTAMP")
        return get(connection->GetSettings().UseRowStamp);
    if (name == "SETAUTOSTAMP")
        return set(connection->SupportsRowStamp(), [&](bool on) { connection->SetAutoStampAdjust(on); });
    if (name == "GETAUTOSTAMP")
        return get(connection->GetAutoStampAdjust());
    if (name == "SETUSEROWINSDT")
        return set(connection->SupportsRowInsDt(), [&](bool on) { connection->SetUseRowInsDt(on); });
    if (name == "GETUSEROWINSDT")
        return get(connection->GetSettings().UseRowInsDt);
    if (name == "SETAUTOINSDT")
        return set(connection->SupportsRowInsDt(), [&](bool on) { connection->SetAutoInsDtAdjust(on); });
    if (name == "GETAUTOINSDT")
        return get(connection->GetAutoInsDtAdjust());
    if (name == "SETAUTORECNO")
        return set(connection->SupportsAutoRecno(), [&](bool on) { connection->SetAutoRecnoMode(on); });
    if (name == "GETAUTORECNO")
        return get(connection->GetAutoRecnoMode());
    // Differs from the other switches in two ways: the capability is tested before the value, and
    // there is no trimming or change of case, so "on" is an INVALID_OPTION. Without the capability
    // the setting is also forced off.
    if (name == "SETALTERSTRUCTONLINE") {
        // The value is taken as sent.
        if (!connection->SupportsAlterStructOnline()) {
            config_.AlterStructOnline = false;
            answer = "NOT_SUPPORTED";
        } else if (value == "ON" || value == "OFF") {
            config_.AlterStructOnline = value == "ON";
            answer = "OK";
        } else {
            answer = "INVALID_OPTION";
        }
        return;
    }
    if (name == "GETALTERSTRUCTONLINE") {
        if (connection->SupportsAlterStructOnline())
            get(config_.AlterStructOnline);
        else
            answer = "NOT_SUPPORTED";
        return;
    }
    // Three kinds of argument are told apart: a native temporary name, which is converted and sent
    // back or reported as unsupported; the marker %SHTMP%, which returns the session's last shared
    // temporary name; and anything else, which is an invalid name.
    if (name == "GETTEMPNAME") {
        if (value.IsEmpty()) {
            answer = "ERROR_ARGUMENT_MISSING";
        } else if (connection->IsNativeTempName(value.c_str())) {
            tString native = value.Copy(1);
            answer = connection->MakeNativeTempName(native) ? native : tString("ERROR_UNSUPPORTED");
        } else if (value == "%SHTMP%") {
            answer = config_.LastSharedTempName;
        } else {
            answer = "ERROR_INVALID_NAME";
        }
        return;
    }
    if (name == "SETUUIDFIELDS") {
        if (!connection->SupportsUUIDFields()) {
            answer = "NOT_SUPPORTED";
            return;
        }
        tString list = value;
        // The whole list is upper-cased and trimmed only at its ends, so "id_a,id_b" is passed on
        // as "ID_A,ID_B". The entries are not checked here, and the answer is OK for any list, an
        // empty one included.
        list.Trim().Upper();
        connection->SetUUIDFields(list.c_str());
        answer = "OK";
    }
}

// Key 1 raises the session thread's string-size limit (never lowers it), clamped to the MaxStringSize
// ceiling; the largest frame the session accepts follows it.
void tDBServer::ROP_SETCONFIG() {
    tFieldReader fields = Fields();
    const uint8_t key = static_cast<uint8_t>(fields.Byte());
    tString value = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    // Stays 0 for any key other than 1 and for a size below one megabyte; the client learns the
    // outcome from this byte.
    char accepted = 0;
    if (key == 1) {
        int64_t bytes = std::strtoll(value.c_str(), nullptr, 10);
        // Rounds down to whole megabytes: 10000000 bytes give 9, so the limit becomes 9 * 1048576
        // + 1024 = 9438208. Even the largest value strtoll can return leaves room for the added
        // 1024 after this rounding, so the sum cannot overflow before it is clamped.
        const int64_t megabytes = bytes / 1048576;
        if (megabytes >= 1) {
            tWaiting guard(this);
            int64_t limit = megabytes * 1048576 + 1024;
            if (limit > kMaxStringLimit)
                limit = kMaxStringLimit;
            if (GetStringSizeLimit() < limit) {
                SetStringSizeLimit(static_cast<int32_t>(limit));
                // A frame must hold a string of full length plus what surrounds it, hence 65536
                // more: 9438208 allows frames of 9503744 bytes. At the ceiling the sum is
                // 524354560, which still fits the int32_t cast. A frame limit that is already
                // larger is kept.
                if (Buffer().GetMaxMessageSize() < limit + 65536)
                    Buffer().SetMaxMessageSize(static_cast<int32_t>(limit + 65536));
                if (tDBConnection *connection = GetConnection()) {
                    tString text;
                    text.sprintf(Tr("MaxStringSize set to %ld!\n"), static_cast<long>(limit));
                    connection->LogWarning("tDBServer::ROP_SETCONFIG", text.c_str());
                }
            }
            // Also set when the current limit was already high enough and nothing changed, so 1
            // means that the requested size was valid, not that the limit was raised or that it
            // was granted in full.
            accepted = 1;
        }
    }
    Buffer().PutChar(accepted);
}

} // namespace vandrel
