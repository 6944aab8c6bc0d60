// The data client's configuration, information and transaction requests, the internal-function request with
// its local answers and the client-cache commands.
#include <strings.h>

#include <cstring>

#include "client/apiconventions.h"
#include "client/clientcache.h"
#include "client/clientconfig.h"
#include "client/qorclient.h"
#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

// Sends small requests to the server and answers some of them from the client's own state. A
// request is built in buffer_ by BeginRequest and the Put calls, and Send then makes the same
// buffer hold the reply, so arguments must be complete before Send and replies read before the
// next request. InternalF and APICache are two entries to the same cache switches, timers and
// shared environment cache. The transaction methods pass the server's status on and keep
// cacheTransaction_ in step with it.
constexpr int32_t kCacheCommandBuild = 20181211;

// Copies a reply text into a caller buffer of capacity bytes: the text with its NUL, cut to capacity - 1
// bytes and a NUL, so that the caller always gets a text within its buffer. Returns the text's length + 1
// (above the capacity when it was cut); an empty text leaves the buffer untouched.
int16_t CopyByCapacity(const tString &text, char *buffer, int capacity) {
    // With "0123456789" and a capacity of 8, seven characters and a NUL are stored and 11 is
    // returned, which tells the caller that the text was cut. A length of 40000 is reported as
    // 32767, the most the return type holds.
    const int length = text.Length();
    if (length > 0 && buffer != nullptr && capacity > 0) {
        const int n = length < capacity - 1 ? length : capacity - 1;
        std::memcpy(buffer, text.c_str(), static_cast<std::size_t>(n));
        buffer[n] = '\0';
    }
    return static_cast<int16_t>(length + 1 > INT16_MAX ? INT16_MAX : length + 1);
}

// The leading decimal number of a text, 0 without digits.
int32_t Number(const char *text) {
    return LeadingNumber(text);
}

} // namespace

// Gives an empty text when there is no environment cache. The closing line, such as
// "total_used_memory:4096", is added only when there are both a text and a total above 0.
tString tQORClient::CacheStatus(bool isam) {
    tString text;
    int64_t total = 0;
    if (envCache_ != nullptr) {
        if (isam)
            envCache_->GetIsamStatus(text, total);
        else
            envCache_->GetQueryStatus(text, total);
    }
    if (total > 0 && !text.IsEmpty()) {
        tString line;
        line.sprintf("total_used_memory:%lld\n", static_cast<long long>(total));
        text += line;
    }
    return text;
}

// Serves requests that have no arguments and answer with one short. The name in what is used only
// to report a reply too short to hold it.
int16_t tQORClient::SimpleStatus(int16_t code, const char *what) {
    if (!BeginRequest(code))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply(what) : status;
}

// RealConnect asks for this only from build 20150725 on and compares the text with
// kSecondBuildText to set secondBuild_.
int16_t tQORClient::GetBuild2(tString &text) {
    text.Clear();
    if (!BeginRequest(OP_BUILD2))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    buffer_->GetString(text);
    return 0;
}

int16_t tQORClient::GetVersion(tString &text) {
    text.Clear();
    if (!BeginRequest(OP_VERSION))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    buffer_->GetString(text);
    return 0;
}

// Null arguments are sent as empty texts, so the request holds two fields in every case.
int16_t tQORClient::SetAuthentication(const char *user, const char *password) {
    if (!BeginRequest(OP_AUTHENTICATE))
        return NO_CONNECTION;
    buffer_->PutPChar(user != nullptr ? user : "");
    buffer_->PutPChar(password != nullptr ? password : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_AUTHENTICATE") : status;
}

int16_t tQORClient::Config(const char *text, char *out, int size) {
    if (!BeginRequest(OP_CONFIG))
        return NO_CONNECTION;
    buffer_->PutPChar(text != nullptr ? text : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_CONFIG");
    // The reply text is optional. The status is returned whether or not a text came, and out stays
    // untouched without one.
    if (buffer_->GetUnread() > 0 && out != nullptr && size >= 0) {
        tString reply;
        buffer_->GetString(reply);
        CopyOut(reply, out, size);
    }
    return status;
}

int16_t tQORClient::SetLocation(int32_t location) {
    if (!BeginRequest(OP_SETLOCATION))
        return NO_CONNECTION;
    buffer_->PutInt(location);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_SETLOCATION") : status;
}

int16_t tQORClient::SetThreadId(int32_t threadId) {
    if (!BeginRequest(OP_SETTHREADIDORI))
        return NO_CONNECTION;
    buffer_->PutInt(threadId);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_SETTHREADIDORI") : status;
}

// The buffer is both input and output: its first length bytes are copied into the request before
// the reply overwrites it. The result counts the NUL, so 1 means an empty reply, and a result
// above capacity means a cut one.
int16_t tQORClient::GetInfo(char op, char *buffer, int16_t length, int capacity) {
    if (!BeginRequest(OP_GETINFO))
        return NO_CONNECTION;
    // A null buffer or a length that is not positive sends a count of 0 and no bytes, which keeps
    // the count and the data in agreement.
    const int16_t n = buffer != nullptr && length > 0 ? length : 0;
    buffer_->PutChar(op);
    buffer_->PutShort(n);
    buffer_->PutBytes(buffer, static_cast<uint32_t>(n));
    if (!Send())
        return COMM_PROGRAM_ERROR;
    tString reply;
    buffer_->GetString(reply);
    return CopyByCapacity(reply, buffer, capacity);
}

int16_t tQORClient::Ping(uint32_t &milliseconds, int32_t count) {
    if (!BeginRequest(OP_PING))
        return NO_CONNECTION;
    // Only the low 16 bits are sent, as a non-negative number: 65537 goes out as 1 and -1 as
    // 65535.
    buffer_->PutInt(static_cast<int32_t>(static_cast<uint16_t>(count)));
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int32_t ms = buffer_->GetInt();
    if (buffer_->Overrun())
        return BadReply("OP_PING");
    // Written only after a complete reply, so on failure the caller's value is unchanged. Success
    // is 1 here, not 0.
    milliseconds = static_cast<uint32_t>(ms);
    return 1;
}

int16_t tQORClient::GetIO(char *text, int textSize, int16_t threshold) {
    if (!BeginRequest(OP_GETIO))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t count = buffer_->GetShort();
    // No entries is not an error: the result is 0 and the caller's text stays as it was.
    if (buffer_->Overrun() || count <= 0)
        return 0;
    // An entry is two shorts, four bytes, so ten unread bytes can hold at most two entries. A
    // larger count is refused before the loop reads past the message.
    if (count > buffer_->GetUnread() / 4)
        return BadReply("OP_GETIO");
    // Starts from what the caller's text already holds, so lines from several calls add up. The
    // text must therefore be NUL-terminated on entry.
    tString lines(text != nullptr ? text : "");
    for (int i = 0; i < count; ++i) {
        int16_t id = buffer_->GetShort();
        int16_t value = buffer_->GetShort();
        // Entries below the threshold are read but not listed; both shorts must be taken from the
        // buffer either way to stay aligned with the next entry.
        if (value >= threshold) {
            tString line;
            line.sprintf("%d\t%d\n", id, value);
            lines += line;
        }
    }
    CopyOut(lines, text, textSize);
    return 1;
}

int16_t tQORClient::Checkup(char *buffer, int capacity) {
    if (!BeginRequest(OP_CHECKUP))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t n = buffer_->GetShort();
    tString text;
    buffer_->GetString(text);
    if (buffer_->Overrun())
        return BadReply("OP_CHECKUP");
    // The buffer holds capacity bytes, the NUL among them.
    int r = capacity - 1 < n ? capacity - 1 : n;
    // The count n comes from the server, so it is also limited by the text that really arrived.
    // With capacity 100, n 250 and 180 characters received, r goes from 99 to 99; with only 40
    // received it becomes 40.
    if (r > text.Length())
        r = text.Length();
    if (r < 0)
        r = 0;
    if (r > 0 && buffer != nullptr) {
        std::memcpy(buffer, text.c_str(), static_cast<std::size_t>(r));
        buffer[r] = '\0';
    }
    // A negative n is passed on as the server's error; otherwise the result is the number of bytes
    // copied, without the NUL.
    return static_cast<int16_t>(n < 0 ? n : r);
}

int16_t tQORClient::SqlReplay(char op, char *buffer, int16_t length, int capacity) {
    if (!connected_)
        return NO_CONNECTION;
    // For op 'n' the buffer is compared as text, so it must end in a NUL whatever length says.
    const bool isBlock = op == 'n' && buffer != nullptr && std::strcmp(buffer, "GETBLOCK") == 0;
    // Collected entries are handed out locally; with an empty trace the same command goes to the
    // server.
    if (isBlock && !trace_.empty()) {
        tString block;
        for (auto &entry : trace_) {
            // Entries are divided by a form feed, with none before the first. One entry reads
            // thread|-|time|elapsed|method|detail, for example with 0.000 as elapsed for those
            // made by AddTrace.
            if (!block.IsEmpty())
                block += '\f';
            tString line;
            line.sprintf("%ld|%s|%s|%.3f|%s|", static_cast<long>(os::GetThreadId()), "-", entry->time.c_str(),
                         entry->elapsed, entry->method.c_str());
            block += line;
            block += entry->detail;
        }
        // Emptied on delivery, so the next GETBLOCK does not repeat these entries.
        trace_.clear();
        return CopyByCapacity(block, buffer, capacity);
    }
    BeginRequest(OP_SQLREPLAY);
    const int16_t n = buffer != nullptr && length > 0 ? length : 0;
    buffer_->PutChar(op);
    buffer_->PutShort(n);
    buffer_->PutBytes(buffer, static_cast<uint32_t>(n));
    // ON and OFF switch the client's own tracing and are still sent, so the server sees them too.
    if (op == 'n' && buffer != nullptr) {
        if (std::strcmp(buffer, "ON") == 0)
            traceOn_ = true;
        else if (std::strcmp(buffer, "OFF") == 0)
            traceOn_ = false;
    }
    if (!Send())
        return COMM_PROGRAM_ERROR;
    tString reply;
    buffer_->GetString(reply);
    return CopyByCapacity(reply, buffer, capacity);
}

// Tries three stages in turn: the remembered lock owner, cache commands under op 'a', then the
// server. Returns the reply length plus one, or an error code. RealConnect and InternalText take a
// result of 1 or less as no text.
int16_t tQORClient::InternalF(char op, char *buffer, int16_t length, int capacity) {
    // Stands before the connection test, so a remembered owner can be read even after the
    // connection is gone.
    if (op == '5' && !lastLockOwner_.IsEmpty())
        return CopyByCapacity(lastLockOwner_, buffer, capacity);
    if (!connected_)
        return NO_CONNECTION;
    if (op == 'a' && buffer != nullptr) {
        // Copied because the answer is later written into the same buffer.
        const tString command(buffer);
        tString answer;
        if (serverBuildNumber_ <= kCacheCommandBuild) {
            answer = "ERROR - INVALID BUILD";
            LogClient("tQORClient", "%s - %s\n", command.c_str(), answer.c_str());
        } else if (command == "CACHE_ON") {
            StartCacheTimeOutJob();
            // The notify thread must be running before its location is asked for, and caching is
            // turned on only after that location has been sent. Each failure leaves cacheOn_
            // false.
            if (envCache_ == nullptr || !envCache_->StartNotifyThread()) {
                cacheOn_ = false;
                answer = "ERROR: FAILED TO INIT NOTIFY CLIENT";
                LogClient("tQORClient", "CACHE_ON - %s\n", answer.c_str());
            } else if (int32_t location = envCache_->GetNotifyLocation(); location < 1) {
                cacheOn_ = false;
                answer = "ERROR: FAILED TO SET CACHE LOCATION";
                LogClient("tQORClient", "SET_KVAPI_LOCATION - %s\n", answer.c_str());
            } else {
                tString text;
                // For environment MYSQL/SALES and location 7 the command is
                // "SET_KVAPI_LOCATION,MYSQL/SALES,7".
                text.sprintf("SET_KVAPI_LOCATION,%s,%d", envKey_.c_str(), location);
                // This is a request of its own, with its reply read into a separate text. The
                // caller's buffer still holds CACHE_ON, which is then sent by the general part
                // below.
                BeginRequest(OP_INTERNALF);
                buffer_->PutChar('a');
                buffer_->PutShort(static_cast<int16_t>(text.Length()));
                buffer_->PutBytes(text.c_str(), static_cast<uint32_t>(text.Length()));
                if (!Send())
                    return COMM_PROGRAM_ERROR;
                tString reply;
                buffer_->GetString(reply);
                LogClient("tQORClient", "SET_KVAPI_LOCATION Location [%s] Ret [%s]\n", text.c_str(),
                          reply.c_str());
                cacheLocationSent_ = location;
                cacheOn_ = true;
            }
        } else if (command == "CACHE_OFF") {
            cacheOn_ = false;
        } else if (command == "CACHE_ISAM_INFO" || command == "CACHE_QUERY_INFO") {
            answer = CacheStatus(command == "CACHE_ISAM_INFO");
        } else if (command == "CACHE_QUERY_CLEAR") {
            if (envCache_ != nullptr)
                envCache_->ClearQueryCache(answer);
        } else if (command == "CACHE_CLEAR") {
            if (envCache_ != nullptr)
                envCache_->ClearIsamCache("NOTIFY_CACHE_CLEAR");
        } else if (strncasecmp(command.c_str(), "CACHE_QUERY_TIMER=", 18) == 0 ||
                   strncasecmp(command.c_str(), "CACHE_ISAM_TIMER=", 17) == 0) {
            const bool query = strncasecmp(command.c_str(), "CACHE_QUERY_TIMER=", 18) == 0;
            // Skips the prefix: 18 and 17 are the lengths of the two command names with their
            // equals sign.
            const char *rest = command.c_str() + (query ? 18 : 17);
            // References let the same parsing serve both kinds of timer.
            int32_t &expires = query ? queryExpires_ : isamExpires_;
            int32_t &timeout = query ? queryTimeout_ : isamTimeout_;
            const char *comma = std::strchr(rest, ',');
            // Either number may be left out: "CACHE_QUERY_TIMER=300,30" sets expires to 300 and
            // timeout to 30, "=300" sets only expires, and "=,30" only timeout.
            if (*rest != '\0' && rest != comma)
                expires = Number(rest);
            if (comma != nullptr && comma[1] != '\0')
                timeout = Number(comma + 1);
            answer = query ? "CACHE_QUERY_TIMER_SET" : "CACHE_ISAM_TIMER_SET";
        }
        // A filled answer ends the call here. An empty one lets the command go on to the server,
        // as happens after a successful CACHE_ON, after CACHE_OFF and CACHE_CLEAR, and for
        // commands not known here.
        if (!answer.IsEmpty())
            return CopyByCapacity(answer, buffer, capacity);
    }
    BeginRequest(OP_INTERNALF);
    const int16_t n = buffer != nullptr && length > 0 ? length : 0;
    buffer_->PutChar(op);
    buffer_->PutShort(n);
    buffer_->PutBytes(buffer, static_cast<uint32_t>(n));
    // The first character is kept on the client as well, besides being sent with the request.
    if (op == '!' && buffer != nullptr && *buffer != '\0')
        neverCachedPrefix_ = *buffer;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    tString reply;
    buffer_->GetString(reply);
    return CopyByCapacity(reply, buffer, capacity);
}

// Runs a command of the form NAME or NAME=value. The text goes out through HandOut, while the
// return value tells success (0) from failure. A name that matches nothing gives an empty text and
// status 0.
int16_t tQORClient::APICache(const char *command, char **out) {
    if (!connected_)
        return NO_CONNECTION;
    const tString whole(command != nullptr ? command : "");
    tString name = whole;
    tString value;
    // An equals sign in first place does not split the command. " set_isam_expires=120" becomes
    // name "SET_ISAM_EXPIRES" and value "120"; only the name is trimmed and upper-cased.
    if (int eq = whole.FindChar('='); eq >= 1) {
        name = whole.Copy(0, eq);
        value = whole.Copy(eq + 1);
    }
    name.Trim();
    name.Upper();
    int16_t status = 0;
    tString answer;
    auto numberText = [](int32_t n) { return tString(static_cast<int>(n)); };
    // Tested ahead of the build gate, so the list of options is available with older servers too.
    if (name == "ALL_OPTIONS") {
        answer = "ALL_OPTIONS;SET_CACHE=ON|OFF;GET_CACHE;GET_ISAM_INFO;GET_QUERY_INFO;QUERY_CLEAR=<MD5>;"
                 "QUERY_CLEAR_ALL;ISAM_CLEAR=<TABLE>;ISAM_CLEAR_ALL;SET_QUERY_TIMEOUT=<NSECS>;GET_QUERY_TIMEOUT;"
                 "SET_QUERY_EXPIRES=<NSECS>;GET_QUERY_EXPIRES;SET_ISAM_TIMEOUT=<NSECS>;GET_ISAM_TIMEOUT;"
                 "SET_ISAM_EXPIRES=<NSECS>;GET_ISAM_EXPIRES";
    } else if (serverBuildNumber_ <= kCacheCommandBuild) {
        answer = "ERROR - INVALID BUILD";
        status = COMMAND_FAILED;
    } else if (name == "SET_CACHE") {
        if (value == "ON") {
            StartCacheTimeOutJob();
            if (envCache_ == nullptr || !envCache_->StartNotifyThread()) {
                cacheOn_ = false;
                answer = "ERROR - FAILED TO INIT NOTIFY CLIENT";
                status = COMMAND_FAILED;
                LogClient("tQORClient::APICache", "CACHE_ON - %s\n", answer.c_str());
            } else if (int32_t location = envCache_->GetNotifyLocation(); location <= 0) {
                cacheOn_ = false;
                answer = "ERROR - FAILED TO SET CACHE LOCATION";
                status = COMMAND_FAILED;
                LogClient("tQORClient::APICache", "SET_KVAPI_LOCATION - %s\n", answer.c_str());
            } else {
                // The location travels as an integer under OP_SETLOCATION here, where InternalF
                // sends it as a text command.
                BeginRequest(OP_SETLOCATION);
                buffer_->PutInt(location);
                if (!Send())
                    return COMM_PROGRAM_ERROR;
                cacheLocationSent_ = location;
                cacheOn_ = true;
            }
        } else if (value == "OFF") {
            cacheOn_ = false;
        } else {
            answer = "ERROR - SET_CACHE - UNKNOW PARAMETER ";
            answer += value;
            status = COMMAND_FAILED;
        }
        // Reached with status 0 only if the local switch worked. The complete command is then
        // sent, and the server's status, and its text if there is one, become the result.
        if (status == 0) {
            BeginRequest(OP_SETCACHE);
            buffer_->PutString(whole);
            if (!Send())
                return COMM_PROGRAM_ERROR;
            status = buffer_->GetShort();
            if (buffer_->Overrun())
                return BadReply("OP_SETCACHE");
            if (buffer_->GetUnread() > 0)
                buffer_->GetString(answer);
        }
    } else if (name == "GET_CACHE") {
        // Reports this client's own switch without a request to the server.
        answer = cacheOn_ ? "ON" : "OFF";
    } else if (name == "GET_ISAM_INFO" || name == "GET_QUERY_INFO") {
        answer = CacheStatus(name == "GET_ISAM_INFO");
    } else if (name == "QUERY_CLEAR") {
        if (value.IsEmpty())
            answer = "MISSING_HASH";
        else if (envCache_ != nullptr)
            envCache_->RemoveQuery(value, answer);
    } else if (name == "QUERY_CLEAR_ALL") {
        if (envCache_ != nullptr)
            envCache_->ClearQueryCache(answer);
    } else if (name == "ISAM_CLEAR_ALL") {
        if (envCache_ != nullptr)
            envCache_->ClearIsamCache("NOTIFY_CACHE_CLEAR");
        answer = "OK - ISAM_CLEAR_ALL";
    } else if (name == "ISAM_CLEAR") {
        if (value.IsEmpty()) {
            answer = "MISSING_TABLE";
        } else {
            if (envCache_ != nullptr)
                envCache_->ClearTableCache(value, "ISAM_CLEAR");
            answer = "OK";
        }
    } else if (name == "SET_QUERY_TIMEOUT" || name == "SET_QUERY_EXPIRES" || name == "SET_ISAM_TIMEOUT" ||
               name == "SET_ISAM_EXPIRES") {
        // A value without digits counts as 0 and is stored as such.
        int32_t n = Number(value.c_str());
        // Picks the member to change, so that one assignment and one answer serve four commands:
        // "SET_ISAM_EXPIRES=120" stores 120 in isamExpires_ and answers "OK - SET_ISAM_EXPIRES TO
        // 120".
        int32_t &target = name == "SET_QUERY_TIMEOUT"   ? queryTimeout_
                          : name == "SET_QUERY_EXPIRES" ? queryExpires_
                          : name == "SET_ISAM_TIMEOUT"  ? isamTimeout_
                                                        : isamExpires_;
        target = n;
        answer = "OK - ";
        answer += name;
        answer += " TO ";
        answer += numberText(n);
    } else if (name == "GET_QUERY_TIMEOUT") {
        answer = numberText(queryTimeout_);
    } else if (name == "GET_QUERY_EXPIRES") {
        answer = numberText(queryExpires_);
    } else if (name == "GET_ISAM_TIMEOUT") {
        answer = numberText(isamTimeout_);
    } else if (name == "GET_ISAM_EXPIRES") {
        answer = numberText(isamExpires_);
    }
    // The early returns for a missing or lost connection and for a bad reply come before this
    // line, so out is not written in those cases.
    HandOut(answer, out);
    return status;
}

// Prefers the error stored on the client and asks the server only when none is stored.
int16_t tQORClient::GetError(char *buffer, int16_t size) {
    if (!lastErrorText_.IsEmpty()) {
        CopyOut(lastErrorText_, buffer, size);
        // Stored codes may have either sign and are returned without it: -13 comes back as 13.
        int16_t code = static_cast<int16_t>(lastErrorCode_ < 0 ? -lastErrorCode_ : lastErrorCode_);
        // Reading consumes the error, so a second call goes to the server.
        lastErrorCode_ = 0;
        lastErrorText_.Clear();
        return code;
    }
    if (!BeginRequest(OP_GETERROR))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_GETERROR");
    // The caller's buffer is written only when there is an error with a text, so it should be
    // emptied before the call, as RealConnect does.
    if (status != 0 && buffer_->GetUnread() > 0) {
        tString text;
        buffer_->GetString(text);
        CopyOut(text, buffer, size);
    }
    return status;
}

// The client counts itself in a transaction only after the server has confirmed it with 0; any
// other status leaves the flag as it was.
int16_t tQORClient::StrCmtCtl() {
    const int16_t status = SimpleStatus(OP_STRCMTCTL, "OP_STRCMTCTL");
    if (status == 0)
        cacheTransaction_.on = true;
    return status;
}

int16_t tQORClient::EndCmtCtl() {
    const int16_t status = SimpleStatus(OP_ENDCMTCTL, "OP_ENDCMTCTL");
    // Leaving transaction mode commits on some DBMSs, and a failure may have rolled the unit back.
    CacheUnitEnded();
    // -13: the driver could not leave transaction mode, and the session stays in it.
    if (status != INVALID_OPERATION)
        cacheTransaction_.on = false;
    return status;
}

// Ends the cache's unit but leaves cacheTransaction_.on alone: the session stays in transaction
// mode, and the next unit begins under it.
int16_t tQORClient::Commit() {
    const int16_t status = SimpleStatus(OP_COMMIT, "OP_COMMIT");
    // Whatever the status: a commit that failed may have been rolled back, or have committed after all.
    CacheUnitEnded();
    return status;
}

int16_t tQORClient::Rollback() {
    const int16_t status = SimpleStatus(OP_ROLLBACK, "OP_ROLLBACK");
    // Done whatever the status, as in Commit, so nothing from the ended unit is carried into the
    // next.
    CacheUnitEnded();
    return status;
}

} // namespace vandrel
