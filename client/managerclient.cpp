/*
 * Runs the administrative operations of a type '1' connection: user lists, traces, ini values,
 * logs, diagnostics and authentication. RealConnect comes first; it handles the hello, an optional
 * challenge and the check of the server's build. An operation then opens its request with
 * BeginRequest, appends its arguments to the single message buffer and reads the reply out of that
 * same buffer, so text views into a reply must be used before the buffer is wiped or refilled.
 * Builds learnt by LookupTargetBuild are shared by the whole process under one mutex.
 */
#include "client/managerclient.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/apiconventions.h"
#include "client/clientconfig.h"
#include "lib_common/format.h"
#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

constexpr char kSignature[6] = {'\xAE', 'Q', 'O', 'R', '\xAE', '\0'};
// Compared with the number LeadingNumber takes from the build text: 20050901 is accepted, 20050831
// refused.
constexpr int32_t kOldestServerBuild = 20050901;
// Compared with >, so a server of build 20190100 is not asked for its security level and one of
// 20190101 is.
constexpr int32_t kSecurityLevelBuild = 20190100;
// The build text is kept as a 32-byte text.
constexpr int kBuildTextLength = 31;
// Statistics of a stopped trace longer than this are cut and marked.
constexpr size_t kStatisticsLength = 4000;

// Builds the data client has learnt, one per host and port.
struct tTargetBuild {
    // Kept as the caller wrote it and compared byte for byte, so two spellings of one host make
    // two entries.
    std::string host;
    uint16_t port;
    tString build;
};
// Guards gTargetBuilds and is never held during a connect.
std::mutex gTargetBuildLock;
std::vector<tTargetBuild> gTargetBuilds;

// Decides by the key alone, in whatever section it stands and in any letter case. ReadIniString
// and WriteIniString use it to choose the encoded path.
bool IsPasswordKey(const char *key) {
    return key != nullptr && (strcasecmp(key, "password") == 0 || strcasecmp(key, "guestpassword") == 0);
}

// The characters are overwritten before Clear, because releasing or shortening a text does not
// erase its memory. OPENSSL_cleanse is used since a plain memset before a release may be optimised
// away.
void Wipe(tString &text) {
    if (!text.IsEmpty())
        OPENSSL_cleanse(text.Data(), static_cast<size_t>(text.Length()));
    text.Clear();
}

// A server without its user-list job answers a negative count: it becomes the status, and the count 0.
int16_t NegativeCount(int32_t n, uint32_t &count) {
    count = 0;
    // A count below the 16-bit range would change its meaning when narrowed: -40000 would become
    // 25536, a positive status. Such a count gives COMMAND_FAILED, while -5 stays -5.
    return n < INT16_MIN ? COMMAND_FAILED : static_cast<int16_t>(n);
}

// A view need not end in a NUL, so its length is handed on instead of being measured.
int CopyView(std::string_view text, char *out, int outSize) {
    return CopyOut(text.data(), static_cast<int>(text.size()), out, outSize);
}

} // namespace

tManagerClient::tManagerClient(uint16_t port) : tCheckedClient(port) {}

tManagerClient::~tManagerClient() = default;

int16_t tManagerClient::RealConnect(const char *host) {
    // WriteIniString chooses the password encoding by this flag, so the value from an earlier
    // connection must not carry over to another server.
    passwordForm_ = false;
    if (!BeginHello(host, kSignature, '1'))
        return NO_CONNECTION;
    Buf().PutString(GetBuildString());
    if (!Transact(false))
        return ConnectionFailure(NO_CONNECTION);
    // The length of the reply alone tells a challenge from a plain hello reply. After an answered
    // challenge the status below is read from the buffer as AnswerChallenge leaves it.
    if (Buf().GetMsgLength() == kChallengeMessageLength && !AnswerChallenge(tClientSettings::HandshakeKeys()))
        return ConnectionFailure(NO_CONNECTION);
    int16_t status = Buf().GetShort();
    if (Buf().Overrun())
        return ConnectionFailure(NO_CONNECTION);
    if (status != 0)
        return status;
    // Read into locals first, so that a reply that ends early leaves the members as they were.
    tString text1, text2;
    Buf().GetString(text1);
    Buf().GetString(text2);
    if (Buf().Overrun())
        return ConnectionFailure(NO_CONNECTION);
    serverText1_ = text1;
    serverText2_ = text2;
    // The build and security level queries below already run on this connection, so it is marked
    // connected before them; when either fails, ConnectionFailure ends the connect.
    connected_ = true;

    tString build;
    if (GetBuild(build) != 0)
        return ConnectionFailure(NO_CONNECTION);
    if (build.Length() > kBuildTextLength)
        build = tString(build.c_str(), kBuildTextLength);
    targetBuild_ = build;
    int32_t number = LeadingNumber(build.c_str());
    if (number < kOldestServerBuild) {
        Disconnect();
        return INVALID_BUILD;
    }
    if (number > kSecurityLevelBuild) {
        uint32_t level = 0;
        // Only the success of the query counts here; the local level is dropped.
        if (GetSecurityLevel(level) != 0)
            return ConnectionFailure(NO_CONNECTION);
    }
    return 0;
}

// Looks in the shared table first and on a miss connects a temporary client to ask the server.
// build is written only when the result is true. A null host is looked up and stored as an empty
// name.
bool tManagerClient::LookupTargetBuild(const char *host, uint16_t port, tString &build) {
    std::string name = host != nullptr ? host : "";
    {
        std::lock_guard<std::mutex> guard(gTargetBuildLock);
        for (const tTargetBuild &known : gTargetBuilds) {
            if (known.host == name && known.port == port) {
                build = known.build;
                return true;
            }
        }
    }
    // The connection runs outside the lock, so that a server that does not answer delays only the
    // connects to itself.
    tManagerClient probe(port);
    if (probe.RealConnect(host) != 0)
        return false;
    tString learnt = probe.GetTargetBuild();
    probe.Disconnect();
    // An empty build is not stored, so the next lookup asks the server again.
    if (learnt.IsEmpty())
        return false;
    std::lock_guard<std::mutex> guard(gTargetBuildLock);
    // Searched again because another thread may have added the same host and port while this one
    // was connecting. The entry already there then stays, and this caller still gets the build it
    // learnt itself.
    auto known = std::find_if(gTargetBuilds.begin(), gTargetBuilds.end(),
                              [&](const tTargetBuild &t) { return t.host == name && t.port == port; });
    if (known == gTargetBuilds.end())
        gTargetBuilds.push_back({name, port, learnt});
    build = learnt;
    return true;
}

// The next lookup of a server connects again. A lookup whose probe is running at this moment can
// still add its entry afterwards.
void tManagerClient::ClearTargetBuilds() {
    std::lock_guard<std::mutex> guard(gTargetBuildLock);
    gTargetBuilds.clear();
}

void tManagerClient::ForgetMessage(int32_t bytes) {
    // The request and its reply use the same buffer, so the longer of the two is wiped, at most up
    // to the capacity. After a request of 120 bytes and a reply of 6, wiping only the reply would
    // leave the tail of the request; bytes 0 wipes just what was received.
    int32_t n = std::min<int64_t>(std::max(bytes, Buf().GetReceived()), Buf().GetCapacity());
    if (n > 0)
        OPENSSL_cleanse(Buf().GetMessage(), static_cast<size_t>(n));
}

// Here the list is never cut: when it does not fit with its NUL, count is set, list stays
// untouched and the result is BUFFER_OVERFLOW. A list of 5 characters needs listSize 6.
int16_t tManagerClient::Info(uint32_t &count, char *list, int listSize) {
    if (!BeginRequest(OP_INFO))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int32_t n = Buf().GetInt();
    std::string_view text;
    if (Buf().Overrun() || !Buf().GetTextView(text))
        return Broken("OP_INFO");
    if (n < 0)
        return NegativeCount(n, count);
    count = static_cast<uint32_t>(n);
    if (listSize < 1 || text.size() > static_cast<size_t>(listSize - 1))
        return BUFFER_OVERFLOW;
    CopyView(text, list, listSize);
    return 0;
}

// Has no size limit. The list is cleared first, so it is empty after every failure.
int16_t tManagerClient::Info(uint32_t &count, tString &list) {
    list.Clear();
    if (!BeginRequest(OP_INFO))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int32_t n = Buf().GetInt();
    tString text;
    Buf().GetString(text);
    if (Buf().Overrun())
        return Broken("OP_INFO");
    if (n < 0)
        return NegativeCount(n, count);
    count = static_cast<uint32_t>(n);
    list = text;
    return 0;
}

int16_t tManagerClient::StartTrace(const char *threadId, const char *forward) {
    if (!BeginRequest(OP_STARTTRACE))
        return NO_CONNECTION;
    Buf().PutPChar(threadId);
    // A null forward is left out of the message altogether, which makes the request one field
    // shorter.
    if (forward != nullptr)
        Buf().PutPChar(forward);
    return SendForStatus("OP_STARTTRACE");
}

int16_t tManagerClient::StopTrace(const char *threadId, const char *forward, char *statistics,
                                  int statisticsSize) {
    if (!BeginRequest(OP_STOPTRACE))
        return NO_CONNECTION;
    Buf().PutPChar(threadId);
    if (forward != nullptr)
        Buf().PutPChar(forward);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = Buf().GetShort();
    // Must be taken before GetTextView moves the read position. It tells a reply without a text
    // field, which leaves statistics untouched, from one with an empty text. The text is copied
    // whatever the status is.
    bool hasText = Buf().GetUnread() > 0;
    std::string_view text;
    if (!Buf().GetTextView(text) || Buf().Overrun())
        return Broken("OP_STOPTRACE");
    if (hasText && statistics != nullptr) {
        // A text of 5000 characters becomes its first 4000 plus the 5 of the mark, 4005 in all,
        // before CopyOut applies the caller's own size.
        if (text.size() > kStatisticsLength) {
            std::string cut(text.substr(0, kStatisticsLength));
            cut += "(...)";
            CopyOut(cut.data(), static_cast<int>(cut.size()), statistics, statisticsSize);
        } else {
            CopyView(text, statistics, statisticsSize);
        }
    }
    return status;
}

int16_t tManagerClient::TraceCount(const char *threadId, const char *forward) {
    if (!BeginRequest(OP_TRACECOUNT))
        return NO_CONNECTION;
    Buf().PutPChar(threadId);
    if (forward != nullptr)
        Buf().PutPChar(forward);
    return SendForStatus("OP_TRACECOUNT");
}

int16_t tManagerClient::GetTrace(const char *threadId, const char *forward, char *entry, int32_t entrySize,
                                 double &time) {
    if (!BeginRequest(OP_GETTRACE))
        return NO_CONNECTION;
    Buf().PutPChar(threadId);
    // The size stands between threadId and the optional forward; the order of the fields is part
    // of the request's layout.
    Buf().PutInt(entrySize);
    if (forward != nullptr)
        Buf().PutPChar(forward);
    int16_t status = SendForStatus("OP_GETTRACE");
    // Only a reply with status 0 is read further for time and text; otherwise time and entry keep
    // their values.
    if (status != 0)
        return status;
    double at = Buf().GetDouble();
    std::string_view text;
    if (Buf().Overrun() || !Buf().GetTextView(text))
        return Broken("OP_GETTRACE");
    time = at;
    CopyView(text, entry, entrySize);
    return 0;
}

int16_t tManagerClient::KillUser(const char *threadId) {
    if (!BeginRequest(OP_KILLUSER))
        return NO_CONNECTION;
    Buf().PutPChar(threadId);
    return SendForStatus("OP_KILLUSER");
}

int16_t tManagerClient::KillUser2(const char *threadId, const char *slaveHost, int32_t slavePort) {
    if (!BeginRequest(OP_KILLUSER2))
        return NO_CONNECTION;
    Buf().PutPChar(threadId);
    Buf().PutPChar(slaveHost);
    Buf().PutInt(slavePort);
    return SendForStatus("OP_KILLUSER2");
}

int16_t tManagerClient::SetMonitorAll(bool on) {
    if (!BeginRequest(OP_SETMONITORALL))
        return NO_CONNECTION;
    Buf().PutChar(on ? 1 : 0);
    return SendForStatus("OP_SETMONITORALL");
}

int16_t tManagerClient::ErrorLog(char *log, int logSize) {
    if (!BeginRequest(OP_READLOG))
        return NO_CONNECTION;
    return SendForText("OP_READLOG", log, logSize, tCopy::OnSuccess);
}

int16_t tManagerClient::ClearLog() {
    if (!BeginRequest(OP_CLEARLOG))
        return NO_CONNECTION;
    return SendForStatus("OP_CLEARLOG");
}

// The default is not sent: it is applied here when the server reports success with an empty value.
// A failed transfer or broken reply leaves the caller's buffer as it was, while a refusal leaves
// it empty.
int16_t tManagerClient::ReadIniString(const char *section, const char *key, const char *def, char *value,
                                      int valueSize) {
    if (!BeginRequest(OP_READINISTR))
        return NO_CONNECTION;
    Buf().PutPChar(section);
    Buf().PutPChar(key);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = Buf().GetShort();
    std::string_view stored;
    if (!Buf().GetTextView(stored) || Buf().Overrun())
        return Broken("OP_READINISTR");
    // Clears the whole buffer, not just its first byte, so that nothing of an earlier value
    // remains behind a shorter one or after a failure below.
    if (value != nullptr && valueSize > 0)
        std::fill_n(value, valueSize, '\0');
    if (status != 0)
        return status;
    if (stored.empty()) {
        CopyOut(def, def != nullptr ? static_cast<int>(std::strlen(def)) : 0, value, valueSize);
        return 0;
    }
    if (!IsPasswordKey(key)) {
        CopyView(stored, value, valueSize);
        return 0;
    }
    // stored points into the message buffer, so the copy must be made before ForgetMessage
    // overwrites it.
    tString text(stored.data(), static_cast<int>(stored.size()));
    ForgetMessage(0);
    tString clear, failure;
    tSecretRead read = DecodeStoredPassword(text, clear, tClientSettings::PasswordKeys(), failure);
    Wipe(text);
    // The encoded text is already wiped by now. The log names the section, the key and the reason,
    // and value stays empty.
    if (read == tSecretRead::Undecodable) {
        LogClient("tManagerClient][ERROR", "The value of %s/%s does not decipher: %s\n",
                  section != nullptr ? section : "", key, failure.c_str());
        return COMMAND_FAILED;
    }
    CopyOut(clear, value, valueSize);
    Wipe(clear);
    return 0;
}

// Password values are encoded here before they enter the message, in the form passwordForm_
// selects; other values go as given.
int16_t tManagerClient::WriteIniString(const char *section, const char *key, const char *value) {
    if (!BeginRequest(OP_WRITEINISTR))
        return NO_CONNECTION;
    Buf().PutPChar(section);
    Buf().PutPChar(key);
    if (!IsPasswordKey(key)) {
        Buf().PutPChar(value);
        return SendForStatus("OP_WRITEINISTR");
    }
    tPasswordKeys keys = tClientSettings::PasswordKeys();
    tString clear(value), stored;
    if (passwordForm_) {
        if (!EncodeStoredPassword(clear, stored, keys)) {
            Wipe(clear);
            return COMMAND_FAILED;
        }
    } else {
        // ScramblePassword changes the text in place, so it works on a second text built from the
        // characters.
        stored = tString(clear.c_str());
        ScramblePassword(stored.Data(), stored.Length(), keys);
    }
    Wipe(clear);
    Buf().PutString(stored);
    Wipe(stored);
    // Taken before sending, because the reply then replaces the request in the buffer and its
    // length would no longer be known.
    int32_t sent = Buf().GetTotalLength();
    int16_t status = SendForStatus("OP_WRITEINISTR");
    ForgetMessage(sent);
    return status;
}

int16_t tManagerClient::DelSection(const char *section, const char *key) {
    if (!BeginRequest(OP_DELSECTION))
        return NO_CONNECTION;
    Buf().PutPChar(section);
    Buf().PutPChar(key);
    return SendForStatus("OP_DELSECTION");
}

// A zero costs a second request, which reads the same key as text. Any stored text, such as "0",
// gives 0; an empty one gives def.
int16_t tManagerClient::ReadIniInteger(const char *section, const char *key, int32_t def, int32_t &value) {
    if (!BeginRequest(OP_READINIINT))
        return NO_CONNECTION;
    Buf().PutPChar(section);
    Buf().PutPChar(key);
    int32_t number = 0;
    int16_t status = SendForValue("OP_READINIINT", &tCommBuffer::GetInt, number);
    if (status != 0)
        return status;
    if (number != 0) {
        value = number;
        return 0;
    }
    // The server answers 0 also for a key it does not have: its text tells a stored 0 from no value.
    char text[2];
    // One character and its NUL are enough, since only whether the text is empty matters.
    int16_t read = ReadIniString(section, key, nullptr, text, sizeof text);
    if (read == COMM_PROGRAM_ERROR || read == NO_CONNECTION)
        return read;
    // A refusal of the text request also ends in def with result 0; only a lost connection or
    // failed transfer is reported.
    value = read == 0 && text[0] != '\0' ? 0 : def;
    return 0;
}

int16_t tManagerClient::WriteIniInteger(const char *section, const char *key, int32_t value) {
    if (!BeginRequest(OP_WRITEINIINT))
        return NO_CONNECTION;
    Buf().PutPChar(section);
    Buf().PutPChar(key);
    Buf().PutInt(value);
    return SendForStatus("OP_WRITEINIINT");
}

int16_t tManagerClient::GetLockInfo(char *info, int infoSize) {
    if (!BeginRequest(OP_LOCKINFO))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = Buf().GetShort();
    std::string_view text;
    if (!Buf().GetTextView(text) || Buf().Overrun())
        return Broken("OP_LOCKINFO");
    // Cleared for a non-zero status too, so the caller then finds an empty text and not an older
    // one.
    if (info != nullptr && infoSize > 0)
        std::fill_n(info, infoSize, '\0');
    if (status == 0)
        CopyView(text, info, infoSize);
    return status;
}

int16_t tManagerClient::SetConnectionEnable(bool enable) {
    if (!BeginRequest(OP_SET_CONNECTION_ENABLE))
        return NO_CONNECTION;
    Buf().PutShort(enable ? 1 : 0);
    return SendForStatus("OP_SET_CONNECTION_ENABLE");
}

int16_t tManagerClient::IsConnectionEnabled(char &flag) {
    if (!BeginRequest(OP_IS_CONNECTION_ENABLED))
        return NO_CONNECTION;
    return SendForValue("OP_IS_CONNECTION_ENABLED", &tCommBuffer::GetChar, flag);
}

int16_t tManagerClient::GetQorMode(int16_t &mode) {
    if (!BeginRequest(OP_GETMODE))
        return NO_CONNECTION;
    return SendForValue("OP_GETMODE", &tCommBuffer::GetShort, mode);
}

int16_t tManagerClient::DiagLog(char *text, int textSize) {
    if (!BeginRequest(OP_GETDIAGINFO))
        return NO_CONNECTION;
    return SendForText("OP_GETDIAGINFO", text, textSize, tCopy::OnSuccess);
}

int16_t tManagerClient::DiagFile(const char *name, char *text, int textSize) {
    if (!BeginRequest(OP_GETDIAGLOG))
        return NO_CONNECTION;
    Buf().PutPChar(name);
    return SendForText("OP_GETDIAGLOG", text, textSize, tCopy::OnSuccess);
}

int16_t tManagerClient::DiagMiscInfo(double &memory, double &processor, int32_t &value) {
    if (!BeginRequest(OP_DIAGMISCINFO))
        return NO_CONNECTION;
    int16_t status = SendForStatus("OP_DIAGMISCINFO");
    if (status != 0)
        return status;
    // The two reads happen in the order of the declarators, memory before processor, as the reply
    // holds them.
    double m = Buf().GetDouble(), p = Buf().GetDouble();
    // The third field is optional: a reply that ends after the two doubles gives 1.
    int32_t v = Buf().GetUnread() > 0 ? Buf().GetInt() : 1;
    if (Buf().Overrun())
        return Broken("OP_DIAGMISCINFO");
    memory = m;
    processor = p;
    value = v;
    return 0;
}

int16_t tManagerClient::SetAuthentication(const char *user, const char *password) {
    if (!BeginRequest(OP_AUTHENTICATE))
        return NO_CONNECTION;
    Buf().PutPChar(user);
    Buf().PutPChar(password);
    // The password lies in the message buffer, so the request's length is noted before sending and
    // the buffer is wiped afterwards, whatever the status.
    int32_t sent = Buf().GetTotalLength();
    int16_t status = SendForStatus("OP_AUTHENTICATE");
    ForgetMessage(sent);
    return status;
}

} // namespace vandrel
