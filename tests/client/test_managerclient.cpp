/*
 * Runs the ZQ_ manager exports against a scripted peer and checks both ends of each exchange: the
 * requests the peer recorded, and the result and outputs the caller got. The fixture connects a
 * fresh handle before each of its tests and clears the peer's records, so a test sees only the
 * requests it causes. One table of cases feeds two tests, one with whole replies and one with cut
 * replies. The remaining tests cover connecting, password forms, malformed replies, releasing a
 * busy handle, the remembered server builds, and null arguments. Library and test share key
 * material through an ini file written for the process, whose reply timeout also bounds the silent
 * replies.
 */
#include "client/include/kvapi.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/managerclient.h"
#include "lib_common/format.h"
#include "lib_common/handshake.h"
#include "lib_common/passwords.h"
#include "tests/client/peertest.h"

namespace {

using namespace vandrel::standin;
using namespace std::string_literals;
using vandrel::test::ExpectNoFaults;
using vandrel::test::ExpectSent;
using vandrel::test::GuardedBuffer;
using vandrel::test::Sent;

// Key material of this process's client ini file, so that the stored forms below are made with the keys the
// library must use.
const vandrel::tPasswordKeys kKeys{"ManagerTestPassPhrase-24+chars", "Scrambler7"};

// The ini text repeats kKeys, so a password enciphered here can be read by the library and the
// other way round. ReplyTimeout=3 lets the rows with a silent peer end after a short wait.
class Environment : public vandrel::test::KvapiIniEnvironment {
public:
    Environment()
        : KvapiIniEnvironment("[GENERAL]\nPasswordPassPhrase=" + kKeys.PassPhrase +
                              "\nPasswordScramblerKey=" + kKeys.ScramblerKey + "\nReplyTimeout=3\n") {}
};
// Registered while statics are initialised, before the tests run. kKeys stands above it in the
// same file and is therefore already constructed when the constructor reads it. GoogleTest owns
// the object, so nothing here deletes it.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Enciphers with kKeys. An EXPECT is used because ASSERT macros return void and cannot stand in a
// function with a result; after a failure the caller still gets whatever out holds.
std::string StoredForm(const std::string &password) {
    vandrel::tString out;
    EXPECT_TRUE(vandrel::EncodeStoredPassword(vandrel::tString(password.c_str()), out, kKeys));
    return out.c_str();
}

// The parameter is taken by value and scrambled in place, so the caller's text stays clear and the
// result has the same length as the password.
std::string LegacyForm(std::string password) {
    vandrel::ScramblePassword(password.data(), static_cast<int32_t>(password.size()), kKeys);
    return password;
}

// The clear text of a value a client wrote for a password key.
std::string Decoded(const std::string &stored) {
    // Any outcome but Found becomes a marker text, so a comparison with the expected password
    // fails visibly instead of comparing an empty string.
    vandrel::tString out, failure;
    if (vandrel::DecodeStoredPassword(vandrel::tString(stored.c_str()), out, kKeys, failure) !=
        vandrel::tSecretRead::Found)
        return "<undecodable>";
    return out.c_str();
}

// The monitor answers some requests with an int32 status, whose low half the client reads.
tReply Int32Status(int16_t status) {
    // The trailer is the high half of the sign-extended number: -19 goes as the short FFED
    // followed by FF FF, and 0 is followed by two zero bytes. Those are built with a count because
    // a literal of two NULs would convert to an empty string.
    return tReply().Short(status).Trailer(status < 0 ? "\xFF\xFF" : std::string(2, '\0'));
}

// Each test gets a peer and a handle of its own, so scripted replies and connection state do not
// leak from one test into the next.
class ManagerClient : public ::testing::Test {
protected:
    // A fatal failure here, also one inside Connect(), makes GoogleTest skip the test body;
    // TearDown still runs.
    void SetUp() override {
        // The export takes the port as int16_t, so a port above 32767 is passed as a negative
        // number with the same 16 bits: 40000 becomes -25536.
        handle_ = ZQ_GetManager(static_cast<int16_t>(peer_.Port()));
        ASSERT_NE(handle_, nullptr);
        Connect();
    }
    // The release must succeed on a handle that is already disconnected too, as several tests
    // leave it that way. No exchange may still be running at this point, since a release is then
    // refused with -19.
    void TearDown() override {
        EXPECT_EQ(ZQ_ReleaseManager(handle_), 0);
        ExpectNoFaults(peer_);
    }
    // Also used inside tests to get a working link back. There a failed ASSERT returns only from
    // Connect() itself, and the test goes on.
    void Connect() {
        ASSERT_EQ(ZQ_ConnectManager(handle_, "127.0.0.1"), 0);
        // Drops the requests made by connecting, so that a later ExpectSent lists only what the
        // test itself triggered.
        peer_.ClearRecords();
    }

    // Constructed before SetUp runs, which needs its port to make the handle.
    tScriptedPeer peer_{MonitorProtocol()};
    void *handle_ = nullptr;
};

// One exchange as data. The call returns the export's result and folds all its outputs into one
// text, which lets rows with quite different signatures be compared in the same way.
struct Case {
    const char *name;
    // Replies by opcode. A row needs more than one when the export sends a second request, as
    // ReadIniInteger does after a 0.
    std::vector<std::pair<int16_t, tReply>> script;
    // Takes the handle and the text to fill. A double holds the int and int16_t results of the
    // exports exactly, so comparing with == is sound.
    std::function<double(void *, std::string &)> call;
    std::vector<Sent> sent;
    double result;
    std::string out{};
};

// Every export with its arguments, the request the peer must see, the scripted reply, the result and what
// the export wrote for its caller.
std::vector<Case> Cases() {
    // Longer than the 4000 characters StopTraceManager hands out, so the row that uses it must see
    // a cut.
    static const std::string stats(5000, 's');
    // With its NUL this needs two bytes more than the capacity, so the list is refused. The
    // longest list that still fits is tested in LongTextsStopAtTheCapacityOfTheirBuffer.
    static const std::string longList(KVAPI_USERLIST_SIZE + 1, 'u');
    return {
        {"InfoManager",
         {{64, tReply().Int(2).Text("1|ANNE|PG\n2|BOB|PG\n")}},
         [](void *h, std::string &out) {
             GuardedBuffer b(KVAPI_USERLIST_SIZE);
             // Preset to a number no reply holds, so a count that the export fails to write shows
             // up in the text.
             uint32_t count = 99;
             int r = ZQ_InfoManager(h, b.Data(), &count);
             out = std::to_string(count) + ":" + b.Text();
             return r;
         },
         {{64, {}}},
         0,
         "2:1|ANNE|PG\n2|BOB|PG\n"},
        {"InfoManager without a list text",
         {{64, tReply().Int(0)}},
         [](void *h, std::string &out) {
             // The reply ends right after the count. That is a complete reply, not a cut one: the
             // list is then empty and the call succeeds.
             GuardedBuffer b(KVAPI_USERLIST_SIZE);
             uint32_t count = 99;
             int r = ZQ_InfoManager(h, b.Data(), &count);
             out = std::to_string(count) + ":" + b.Text();
             return r;
         },
         {{64, {}}},
         0,
         "0:"},
        {"InfoManager with a negative count",
         {{64, tReply().Int(-19).Text("*** INTERNAL ERROR - tMonitorJob NOT FOUND ***")}},
         [](void *h, std::string &out) {
             // A negative count is an error status: it becomes the result, the caller's count goes
             // from 99 to 0, and the message that follows in the reply is not copied to the list
             // buffer.
             GuardedBuffer b(KVAPI_USERLIST_SIZE);
             uint32_t count = 99;
             int r = ZQ_InfoManager(h, b.Data(), &count);
             out = std::to_string(count) + (b.Untouched() ? ":untouched" : ":" + b.Text());
             return r;
         },
         {{64, {}}},
         -19,
         "0:untouched"},
        {"InfoManager with a list over the capacity",
         {{64, tReply().Int(3).Text(longList)}},
         [](void *h, std::string &out) {
             // A list that does not fit is refused with -40 rather than cut. The count of 3 is
             // still handed out, and the buffer is not touched.
             GuardedBuffer b(KVAPI_USERLIST_SIZE);
             uint32_t count = 99;
             int r = ZQ_InfoManager(h, b.Data(), &count);
             out = std::to_string(count) + (b.Untouched() ? ":untouched" : ":written");
             return r;
         },
         {{64, {}}},
         -40,
         "3:untouched"},
        {"InfoManager2 hands back the list",
         {{64, tReply().Int(1).Text("1|ANNE|PG\n")}},
         [](void *h, std::string &out) {
             // The library allocates the list and the caller gives it back through ZQ_FreeMem, so
             // the text has to be copied into out before that call.
             char *text = nullptr;
             uint32_t count = 99;
             int r = ZQ_InfoManager2(h, &text, &count);
             out = std::to_string(count) + ":" + (text ? text : "<null>");
             ZQ_FreeMem(text);
             return r;
         },
         {{64, {}}},
         0,
         "1:1|ANNE|PG\n"},
        {"InfoManager2 allocates also for an empty list",
         {{64, tReply().Int(0)}},
         [](void *h, std::string &out) {
             char *text = nullptr;
             uint32_t count = 99;
             int r = ZQ_InfoManager2(h, &text, &count);
             // The brackets tell an allocated empty string, shown as [], from a null pointer. The
             // caller therefore has something to free even when nobody is connected.
             out = std::to_string(count) + ":" + (text ? "[" + std::string(text) + "]" : "<null>");
             ZQ_FreeMem(text);
             return r;
         },
         {{64, {}}},
         0,
         "0:[]"},
        {"StartTraceManager",
         {{66, Int32Status(-19)}},
         [](void *h, std::string &) { return ZQ_StartTraceManager(h, "1234"); },
         {{66, {Text("1234")}}},
         -19},
        {"StartTraceManager2 forwards",
         {{66, Int32Status(0)}},
         [](void *h, std::string &) { return ZQ_StartTraceManager2(h, "1234", "slave1:7890"); },
         {{66, {Text("1234"), Text("slave1:7890")}}},
         0},
        {"StartTraceManager2 without a forward text",
         {{66, Int32Status(0)}},
         [](void *h, std::string &) { return ZQ_StartTraceManager2(h, "1234", nullptr); },
         {{66, {Text("1234")}}},
         0},
        {"StopTraceManager cuts long statistics",
         {{67, tReply().Short(0).Text(stats)}},
         [](void *h, std::string &out) {
             // 4006 is the most this export writes: 4000 characters of statistics, the 5 of
             // "(...)" and the NUL. The reply of 5000 characters uses it to the last byte, and the
             // guards would show one byte more.
             GuardedBuffer b(4006);
             int r = ZQ_StopTraceManager(h, "1234", b.Data());
             out = b.Text() + (b.GuardsIntact() ? "" : "<guards>");
             return r;
         },
         {{67, {Text("1234")}}},
         0,
         std::string(4000, 's') + "(...)"},
        {"StopTraceManager2 forwards",
         {{67, tReply().Short(0).Text("Reads: 3")}},
         [](void *h, std::string &out) {
             GuardedBuffer b(4006);
             int r = ZQ_StopTraceManager2(h, "1234", "slave1:7890", b.Data());
             out = b.Text();
             return r;
         },
         {{67, {Text("1234"), Text("slave1:7890")}}},
         0,
         "Reads: 3"},
        {"StopTraceManager without an output buffer",
         {{67, tReply().Short(0).Text("Reads: 3")}},
         [](void *h, std::string &) { return ZQ_StopTraceManager(h, "1234", nullptr); },
         {{67, {Text("1234")}}},
         0},
        {"GetTraceCount",
         {{68, tReply().Short(37)}},
         [](void *h, std::string &) { return ZQ_GetTraceCount(h, "1234"); },
         {{68, {Text("1234")}}},
         37},
        {"GetTraceCount2",
         {{68, tReply().Short(-19)}},
         [](void *h, std::string &) { return ZQ_GetTraceCount2(h, "1234", "slave1:7890"); },
         {{68, {Text("1234"), Text("slave1:7890")}}},
         -19},
        {"GetTrace",
         {{69, tReply().Short(0).Double(45296.125).Text("[OP_SKIP] 0.001 s")}},
         [](void *h, std::string &out) {
             // The buffer size travels in the request, after the id. std::to_string prints six
             // decimals, hence 45296.125000 in the expected text.
             GuardedBuffer b(256);
             double time = 0;
             int r = ZQ_GetTrace(h, "1234", b.Data(), 256, &time);
             out = std::to_string(time) + ":" + b.Text();
             return r;
         },
         {{69, {Text("1234"), I32(256)}}},
         0,
         "45296.125000:[OP_SKIP] 0.001 s"},
        {"GetTrace honours its size",
         {{69, tReply().Short(0).Double(1).Text(std::string(40, 't'))}},
         [](void *h, std::string &out) {
             // Of the 40 characters sent, 9 and a NUL fit in 10 bytes: the client cuts by itself
             // even if the peer ignores the size it was sent. The forward text follows the size in
             // the request.
             GuardedBuffer b(10);
             double time = 0;
             int r = ZQ_GetTrace2(h, "1234", "slave1:7890", b.Data(), 10, &time);
             out = b.Text() + (b.GuardsIntact() ? "" : "<guards>");
             return r;
         },
         {{69, {Text("1234"), I32(10), Text("slave1:7890")}}},
         0,
         std::string(9, 't')},
        {"GetTrace with nothing queued",
         {{69, tReply().Short(-19)}},
         [](void *h, std::string &out) {
             // The reply holds only the status. Neither output may be written then, so the time
             // keeps its 7 and the buffer its fill.
             GuardedBuffer b(64);
             double time = 7;
             int r = ZQ_GetTrace(h, "1234", b.Data(), 64, &time);
             out = std::to_string(time) + (b.Untouched() ? ":untouched" : ":" + b.Text());
             return r;
         },
         {{69, {Text("1234"), I32(64)}}},
         -19,
         "7.000000:untouched"},
        {"KillUser",
         {{70, Int32Status(0)}},
         [](void *h, std::string &) { return ZQ_KillUser(h, "1234"); },
         {{70, {Text("1234")}}},
         0},
        {"KillUser2",
         {{153, Int32Status(-19)}},
         [](void *h, std::string &) { return ZQ_KillUser2(h, "1234", "slave1", 7890); },
         {{153, {Text("1234"), Text("slave1"), I32(7890)}}},
         -19},
        {"SetMonitorAll",
         {{154, Int32Status(0)}},
         [](void *h, std::string &) { return ZQ_SetMonitorAll(h, 256); },
         {{154, {Byte(1)}}},
         0},
        {"ErrorLog",
         {{71, tReply().Short(0).Text("[ERROR] one\n")}},
         [](void *h, std::string &out) {
             GuardedBuffer b(KVAPI_LOG_SIZE);
             int r = ZQ_ErrorLog(h, b.Data());
             out = b.Text();
             return r;
         },
         {{71, {}}},
         0,
         "[ERROR] one\n"},
        {"ErrorLog without a log",
         {{71, tReply().Short(-19)}},
         [](void *h, std::string &out) {
             // With a failing status and no text, the buffer is left as it was, not emptied.
             GuardedBuffer b(KVAPI_LOG_SIZE);
             int r = ZQ_ErrorLog(h, b.Data());
             out = b.Untouched() ? "untouched" : b.Text();
             return r;
         },
         {{71, {}}},
         -19,
         "untouched"},
        {"ClearLog",
         {{72, tReply().Short(-33)}},
         [](void *h, std::string &) { return ZQ_ClearLog(h); },
         {{72, {}}},
         -33},
        {"ReadIniString",
         {{73, tReply().Short(0).Text("7890")}},
         [](void *h, std::string &out) {
             // The default "1" differs from the stored value, so the result shows that the
             // server's value wins. The default is not part of the request; the client applies it.
             GuardedBuffer b(64);
             int r = ZQ_ReadIniString(h, "General", "Port", "1", b.Data(), 64);
             out = b.Text();
             return r;
         },
         {{73, {Text("General"), Text("Port")}}},
         0,
         "7890"},
        {"ReadIniString of an empty value gives the default",
         {{73, tReply().Short(0).Text("")}},
         [](void *h, std::string &out) {
             // Success with an empty text is replaced by the default on the client side, so a
             // caller cannot tell an empty value from the default.
             GuardedBuffer b(64);
             int r = ZQ_ReadIniString(h, "General", "Port", "7890", b.Data(), 64);
             out = b.Text();
             return r;
         },
         {{73, {Text("General"), Text("Port")}}},
         0,
         "7890"},
        {"ReadIniString cuts to the buffer",
         {{73, tReply().Short(0).Text("abcdefghij")}},
         [](void *h, std::string &out) {
             // A 4-byte buffer receives three characters and the NUL, and the call still returns
             // 0: a cut value is not reported.
             GuardedBuffer b(4);
             int r = ZQ_ReadIniString(h, "S", "K", "", b.Data(), 4);
             out = b.Text() + (b.GuardsIntact() ? "" : "<guards>");
             return r;
         },
         {{73, {Text("S"), Text("K")}}},
         0,
         "abc"},
        {"ReadIniString clears the buffer on a failure",
         {{73, tReply().Short(-33)}},
         [](void *h, std::string &out) {
             // On a failing status the buffer is emptied and the default "def" is not used. This
             // differs from ErrorLog and GetTrace, which leave their buffers untouched.
             GuardedBuffer b(8);
             int r = ZQ_ReadIniString(h, "S", "K", "def", b.Data(), 8);
             out = "[" + b.Text() + "]";
             return r;
         },
         {{73, {Text("S"), Text("K")}}},
         -33,
         "[]"},
        {"ReadIniString of a password in the current form",
         {{73, tReply().Short(0).Text(StoredForm("Secr3t!pw"))}},
         [](void *h, std::string &out) {
             // For a password key the client deciphers the value before handing it out. This works
             // only because the reply was made with the keys in the process's ini file.
             GuardedBuffer b(64);
             int r = ZQ_ReadIniString(h, "POSTGRES", "PASSWORD", "", b.Data(), 64);
             out = b.Text();
             return r;
         },
         {{73, {Text("POSTGRES"), Text("PASSWORD")}}},
         0,
         "Secr3t!pw"},
        {"ReadIniString of a guest password in the legacy form",
         {{73, tReply().Short(0).Text(LegacyForm("guest42"))}},
         [](void *h, std::string &out) {
             // The legacy form carries no marker of its own, yet it is recognised and unscrambled
             // for this key too.
             GuardedBuffer b(64);
             int r = ZQ_ReadIniString(h, "General", "GuestPassword", "", b.Data(), 64);
             out = b.Text();
             return r;
         },
         {{73, {Text("General"), Text("GuestPassword")}}},
         0,
         "guest42"},
        {"ReadIniString of a password that does not decipher",
         {{73, tReply().Short(0).Text("\\\\bm90IGEgc3RvcmVkIGZvcm0=")}},
         [](void *h, std::string &out) {
             // A value that cannot be deciphered gives -19 and an empty buffer. Neither the stored
             // text nor the default "dflt" reaches the caller.
             GuardedBuffer b(64);
             int r = ZQ_ReadIniString(h, "General", "password", "dflt", b.Data(), 64);
             out = "[" + b.Text() + "]";
             return r;
         },
         {{73, {Text("General"), Text("password")}}},
         -19,
         "[]"},
        {"WriteIniString of another key goes as it is",
         {{74, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_WriteIniString(h, "General", "PasswordHint", "Secr3t!pw"); },
         {{74, {Text("General"), Text("PasswordHint"), Text("Secr3t!pw")}}},
         0},
        {"DelSection",
         {{77, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_DelSection(h, "OLDENV", ""); },
         {{77, {Text("OLDENV"), Text("")}}},
         0},
        {"ReadIniInteger",
         {{78, tReply().Short(0).Int(250)}},
         [](void *h, std::string &out) {
             // A value other than 0 is unambiguous, so one request is enough and the default of 10
             // plays no part.
             int32_t value = -1;
             int r = ZQ_ReadIniInteger(h, "General", "ThreadMax", 10, &value);
             out = std::to_string(value);
             return r;
         },
         {{78, {Text("General"), Text("ThreadMax")}}},
         0,
         "250"},
        {"ReadIniInteger of a stored 0 keeps the 0",
         {{78, tReply().Short(0).Int(0)}, {73, tReply().Short(0).Text("0")}},
         [](void *h, std::string &out) {
             // An integer reply of 0 can mean a stored 0 or an absent key. The client therefore
             // reads the same key again as text, and the answer "0" proves that the 0 was stored.
             int32_t value = -1;
             int r = ZQ_ReadIniInteger(h, "General", "DBPulse", 30, &value);
             out = std::to_string(value);
             return r;
         },
         {{78, {Text("General"), Text("DBPulse")}}, {73, {Text("General"), Text("DBPulse")}}},
         0,
         "0"},
        {"ReadIniInteger of an absent key gives the default",
         {{78, tReply().Short(0).Int(0)}, {73, tReply().Short(0).Text("")}},
         [](void *h, std::string &out) {
             // Here the second read returns an empty text, so the key counts as absent and the
             // default of 30 replaces the 0.
             int32_t value = -1;
             int r = ZQ_ReadIniInteger(h, "General", "DBPulse", 30, &value);
             out = std::to_string(value);
             return r;
         },
         {{78, {Text("General"), Text("DBPulse")}}, {73, {Text("General"), Text("DBPulse")}}},
         0,
         "30"},
        {"WriteIniInteger",
         {{79, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_WriteIniInteger(h, "General", "TraceIndex", 1); },
         {{79, {Text("General"), Text("TraceIndex"), I32(1)}}},
         0},
        {"GetLockInfo clears and cuts to its size",
         {{81, tReply().Short(0).Text("ENV|T 1 owner 7\n")}},
         [](void *h, std::string &out) {
             // Size 8 leaves room for seven characters, "ENV|T 1", and the NUL. The size is not
             // sent, so the cut is made by the client.
             GuardedBuffer b(8);
             int r = ZQ_GetLockInfo(h, b.Data(), 8);
             out = b.Text() + (b.GuardsIntact() ? "" : "<guards>");
             return r;
         },
         {{81, {}}},
         0,
         "ENV|T 1"},
        {"SetConnectionEnable",
         {{82, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_SetConnectionEnable(h, 0); },
         {{82, {I16(0)}}},
         0},
        {"IsConnectionEnabled",
         {{83, tReply().Short(0).Byte(1)}},
         [](void *h, std::string &out) {
             char flag = 9;
             int r = ZQ_IsConnectionEnabled(h, &flag);
             // A char is promoted to int here, so the flag prints as the digit 1 and not as a
             // control character.
             out = std::to_string(flag);
             return r;
         },
         {{83, {}}},
         0,
         "1"},
        {"GetQorMode",
         {{133, tReply().Short(0).Short(2)}},
         [](void *h, std::string &out) {
             int16_t mode = -1;
             int r = ZQ_GetQorMode(h, &mode);
             out = std::to_string(mode);
             return r;
         },
         {{133, {}}},
         0,
         "2"},
        {"DiagLog",
         {{128, tReply().Short(0).Text("Server Type ..: Linux (x64)\n")}},
         [](void *h, std::string &out) {
             GuardedBuffer b(KVAPI_LOG_SIZE);
             int r = ZQ_DiagLog(h, b.Data());
             out = b.Text();
             return r;
         },
         {{128, {}}},
         0,
         "Server Type ..: Linux (x64)\n"},
        {"DiagFile",
         {{129, tReply().Short(-19).Text("\n[=== File x.log ===]\n\nFile NOT FOUND.\n")}},
         [](void *h, std::string &out) {
             // The reply carries a text along with the failing status. The status decides: the
             // text is dropped and the buffer stays untouched.
             GuardedBuffer b(KVAPI_LOG_SIZE);
             int r = ZQ_DiagFile(h, "x.log", b.Data());
             out = b.Untouched() ? "untouched" : b.Text();
             return r;
         },
         {{129, {Text("x.log")}}},
         -19,
         "untouched"},
        {"DiagMiscInfo",
         {{130, tReply().Short(0).Double(524288).Double(12.5).Optional().Int(0)}},
         [](void *h, std::string &out) {
             // The integer is marked optional in the script because a reply may end before it, as
             // the next row shows.
             double memory = 0, processor = 0;
             int32_t value = -1;
             int r = ZQ_DiagMiscInfo(h, &memory, &processor, &value);
             out = std::to_string(memory) + "," + std::to_string(processor) + "," + std::to_string(value);
             return r;
         },
         {{130, {}}},
         0,
         "524288.000000,12.500000,0"},
        {"DiagMiscInfo ending after the doubles",
         {{130, tReply().Short(0).Double(1).Double(2)}},
         [](void *h, std::string &out) {
             // When the reply stops after the two doubles, the value is set to 1, neither left at
             // -1 nor cleared to 0.
             double memory = 0, processor = 0;
             int32_t value = -1;
             int r = ZQ_DiagMiscInfo(h, &memory, &processor, &value);
             out = std::to_string(value);
             return r;
         },
         {{130, {}}},
         0,
         "1"},
    };
}

// All rows share one connection, so a row that left bytes unread or broke the link would disturb
// those after it. In the SetMonitorAll row the argument 256 must arrive as byte 1; cutting it to
// its low byte would send 0.
TEST_F(ManagerClient, EveryExportSendsItsRequestAndReadsItsReply) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        for (const auto &[op, reply] : c.script)
            peer_.On(op, reply);
        std::string out;
        EXPECT_EQ(c.call(handle_, out), c.result);
        EXPECT_EQ(out, c.out);
        ExpectSent(peer_, c.sent);
        // Results such as -19, -33 and -40 are answers to a request, not failures of the link, so
        // the handle must stay connected after them.
        EXPECT_EQ(ZQ_ManagerIsConnected(handle_), 1);
        // Without this the next row's ExpectSent would also find this row's requests.
        peer_.ClearRecords();
    }
}

// Reuses the table with shortened replies. The helper gets three steps: make the call, ask whether
// the link survived, and connect again. The outputs are discarded, since only the state of the
// connection counts here.
TEST_F(ManagerClient, RepliesCutInAnyFieldCostTheConnection) {
    vandrel::test::ForEachCutReply(
        peer_, Cases(),
        [&](const Case &c) {
            std::string out;
            return c.call(handle_, out);
        },
        [&](const Case &) { return ZQ_ManagerIsConnected(handle_) == 1; }, [&](const Case &) { Connect(); });
}

// The form is settled while connecting, from the replies to 240 and 249, so each change of form
// below needs a new connection before the write. The key is matched without regard to case, as the
// spellings used here show; the table's PasswordHint row shows that the whole name must match.
TEST_F(ManagerClient, PasswordsAreWrittenInTheFormTheServerAsksFor) {
    peer_.On(74, tReply().Short(0));
    ASSERT_EQ(ZQ_WriteIniString(handle_, "POSTGRES", "Password", "Secr3t!pw"), 0);
    auto sent = peer_.LastSession();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].fields.size(), 3u);
    // Refers into sent, which must therefore outlive the checks below.
    const std::string &stored = sent[0].fields[2].s;
    // The literal is two backslash characters.
    EXPECT_EQ(stored.substr(0, 2), "\\\\") << "the current form carries its marker";
    // Checked by deciphering instead of against a fixed text, so the test does not depend on the
    // encoder's exact output.
    EXPECT_EQ(Decoded(stored), "Secr3t!pw");

    peer_.ClearRecords();
    peer_.On(74, tReply().Short(0));
    ASSERT_EQ(ZQ_WriteIniString(handle_, "POSTGRES", "password", ""), 0);
    // An empty password is sent empty, without marker or encoding, so that it can clear the entry.
    ExpectSent(peer_, {{74, {Text("POSTGRES"), Text("password"), Text("")}}});

    // A server of build 20190100 or older is not asked for the form: the legacy one is written.
    peer_.On(240, tReply().Text("20190100-20190100"));
    // Connecting a handle that is already connected is allowed: it opens a new session and asks
    // for the build again.
    ASSERT_EQ(ZQ_ConnectManager(handle_, "127.0.0.1"), 0);
    // The absence of 249 is the point: for this build the client decides on the legacy form
    // without asking.
    ExpectSent(peer_, {{240, {}}});
    peer_.ClearRecords();
    peer_.On(74, tReply().Short(0));
    ASSERT_EQ(ZQ_WriteIniString(handle_, "General", "guestpassword", "guest42"), 0);
    ExpectSent(peer_, {{74, {Text("General"), Text("guestpassword"), Text(LegacyForm("guest42"))}}});

    // A later server whose answer lacks the form byte keeps the legacy form too.
    peer_.On(240, tReply().Text("20190101"));
    // The answer holds just the integer. The missing form byte is not an error: the connection
    // stands and the legacy form applies.
    peer_.On(249, tReply().Int(1));
    ASSERT_EQ(ZQ_ConnectManager(handle_, "127.0.0.1"), 0);
    ExpectSent(peer_, {{240, {}}, {249, {}}});
    peer_.ClearRecords();
    peer_.On(74, tReply().Short(0));
    ASSERT_EQ(ZQ_WriteIniString(handle_, "General", "PASSWORD", "Secr3t!pw"), 0);
    ExpectSent(peer_, {{74, {Text("General"), Text("PASSWORD"), Text(LegacyForm("Secr3t!pw"))}}});
}

// SetUp has already connected, so the challenge and the hello reply are scripted first and take
// effect on the second connection.
TEST_F(ManagerClient, ConnectSpeaksTheHelloThenAsksForTheBuild) {
    peer_.Challenge(vandrel::BuiltInHandshakeKeys().Challenge, vandrel::BuiltInHandshakeKeys().Answer);
    peer_.OnHello(tReply().Short(0).Text("Linux (x64)").Text("Debian 12"));
    ASSERT_EQ(ZQ_ConnectManager(handle_, "127.0.0.1"), 0);
    auto all = peer_.Requests();
    // An ASSERT, because the lines below index the first two requests.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0].op, kHelloOp);
    EXPECT_EQ(all[0].fields,
              (std::vector<tValue>{Byte('1'), Byte('1'), Text(vandrel::GetBuildString().c_str())}));
    EXPECT_EQ(all[1].op, kAnswerOp);
    // ExpectSent does not list the hello and the answer to the challenge, so only the two build
    // requests appear here although Requests() holds at least four.
    ExpectSent(peer_, {{240, {}}, {249, {}}});
}

// The build is known only after the hello has succeeded and 240 is answered. The client then ends
// the session with 254 and reports -99, without sending 249.
TEST_F(ManagerClient, OldServerIsRefusedAfterItsBuildIsKnown) {
    peer_.On(240, tReply().Text("20050831-20050831"));
    EXPECT_EQ(ZQ_ConnectManager(handle_, "127.0.0.1"), -99);
    // The client does not wait for an answer to 254, so the peer may record it only after the call
    // has returned.
    ASSERT_TRUE(peer_.WaitForRequests(3, 5000));
    ExpectSent(peer_, {{240, {}}, {254, {}}});
    EXPECT_EQ(ZQ_ManagerIsConnected(handle_), 0);
    EXPECT_EQ(ZQ_KillUser(handle_, "1"), -2);
}

// The hello's status is passed on as the result, here -4. Later calls on the handle answer -2 and
// send nothing.
TEST_F(ManagerClient, RefusedHelloReturnsTheServersStatus) {
    peer_.OnHello(tReply().Short(-4));
    EXPECT_EQ(ZQ_ConnectManager(handle_, "127.0.0.1"), -4);
    EXPECT_EQ(ZQ_ManagerIsConnected(handle_), 0);
    EXPECT_EQ(ZQ_ErrorLog(handle_, GuardedBuffer(16).Data()), -2);
    ExpectSent(peer_, {});
    // The refusal was scripted for one hello only, so the same handle can connect afterwards.
    Connect();
}

TEST_F(ManagerClient, DisconnectSendsTheEndOfSession) {
    EXPECT_EQ(ZQ_DisconnectManager(handle_), 0);
    // The end of session is sent without waiting for a reply, so the peer needs time to record it.
    ASSERT_TRUE(peer_.WaitForRequests(1, 5000));
    ExpectSent(peer_, {{254, {}}});
    EXPECT_EQ(ZQ_ManagerIsConnected(handle_), 0);
}

// Logs are cut and still return 0, whereas a user list that does not fit is refused with -40. Both
// sides of that difference are held here, together with the over-long list in the table.
TEST_F(ManagerClient, LongTextsStopAtTheCapacityOfTheirBuffer) {
    struct Sized {
        const char *name;
        int16_t op;
        size_t capacity;
        std::function<int(void *, char *)> call;
    };
    const Sized rows[] = {
        {"ErrorLog", 71, KVAPI_LOG_SIZE, [](void *h, char *b) { return ZQ_ErrorLog(h, b); }},
        {"DiagLog", 128, KVAPI_LOG_SIZE, [](void *h, char *b) { return ZQ_DiagLog(h, b); }},
        {"DiagFile", 129, KVAPI_LOG_SIZE, [](void *h, char *b) { return ZQ_DiagFile(h, "f", b); }},
    };
    for (const Sized &r : rows) {
        SCOPED_TRACE(r.name);
        // 100 characters more than the buffer holds, so the copy has to stop at capacity - 1 and
        // add the NUL within the guards.
        std::string text(r.capacity + 100, 'L');
        peer_.On(r.op, tReply().Short(0).Text(text));
        GuardedBuffer b(r.capacity);
        EXPECT_EQ(r.call(handle_, b.Data()), 0);
        EXPECT_EQ(b.Text(), text.substr(0, r.capacity - 1));
        EXPECT_TRUE(b.GuardsIntact());
    }
    // With its NUL this list fills the buffer exactly, the largest size that is still accepted.
    std::string list(KVAPI_USERLIST_SIZE - 1, 'u');
    peer_.On(64, tReply().Int(1).Text(list));
    GuardedBuffer b(KVAPI_USERLIST_SIZE);
    uint32_t count = 0;
    EXPECT_EQ(ZQ_InfoManager(handle_, b.Data(), &count), 0) << "a list that fits with its NUL is copied";
    EXPECT_EQ(b.Text(), list);
    EXPECT_TRUE(b.GuardsIntact());
}

// A reply that cannot be parsed leaves the position in the stream unknown, so the client gives up
// the connection instead of reading on. The silent row ends through the ReplyTimeout of the ini
// file.
TEST_F(ManagerClient, MalformedRepliesDropTheConnection) {
    struct Bad {
        const char *name;
        int16_t op;
        tReply reply;
        std::function<int(void *, char *)> call;
    };
    auto info = [](void *h, char *b) {
        uint32_t count = 0;
        return ZQ_InfoManager(h, b, &count);
    };
    // The s suffix keeps NUL bytes inside the literals: "\x01\x00"s is two bytes of a four-byte
    // count, while the plain literal would end at its first NUL.
    const Bad rows[] = {
        {"count cut", 64, tReply().Raw("\x01\x00"s), info},
        {"list text without its NUL", 64, tReply().Int(1).Raw("ANNE"), info},
        {"status cut", 71, tReply().Raw("\x00"s), [](void *h, char *b) { return ZQ_ErrorLog(h, b); }},
        {"trace time cut", 69, tReply().Short(0).Raw("\0\0\0\0"s),
         [](void *h, char *b) {
             double t = 0;
             return ZQ_GetTrace(h, "1", b, 64, &t);
         }},
        {"doubles cut", 130, tReply().Short(0).Double(1).Raw("\0\0"s),
         [](void *h, char *) {
             double m = 0, p = 0;
             int32_t v = 0;
             return ZQ_DiagMiscInfo(h, &m, &p, &v);
         }},
        {"mode cut", 133, tReply().Short(0).Raw("\x02"),
         [](void *h, char *) {
             int16_t mode = 0;
             return ZQ_GetQorMode(h, &mode);
         }},
        {"flag missing", 83, tReply().Short(0),
         [](void *h, char *b) { return ZQ_IsConnectionEnabled(h, b); }},
        {"prefix below 4", 72, tReply().Short(0).Prefix(2), [](void *h, char *) { return ZQ_ClearLog(h); }},
        {"prefix above the limit", 72, tReply().Short(0).Prefix(0x7FFFFFFF),
         [](void *h, char *) { return ZQ_ClearLog(h); }},
        {"prefix longer than what is sent", 72, tReply().Short(0).Prefix(100).ThenClose(),
         [](void *h, char *) { return ZQ_ClearLog(h); }},
        {"silence", 72, tReply().Silence(), [](void *h, char *) { return ZQ_ClearLog(h); }},
    };
    for (const Bad &r : rows) {
        SCOPED_TRACE(r.name);
        peer_.On(r.op, r.reply);
        // No row may write anything, so 64 bytes are enough even for the log and list exports,
        // which take no size and assume a much larger buffer.
        GuardedBuffer b(64);
        // The call that meets the damage gets -88; calls after it get -2, because there is no
        // connection any more.
        EXPECT_EQ(r.call(handle_, b.Data()), -88);
        EXPECT_TRUE(b.Untouched());
        EXPECT_EQ(ZQ_ManagerIsConnected(handle_), 0);
        // The peer must see the old connection end before its records are cleared, so that nothing
        // of that session falls into the check below.
        ASSERT_TRUE(peer_.WaitForClosed(5000));
        peer_.ClearRecords();
        EXPECT_EQ(ZQ_ClearLog(handle_), -2);
        EXPECT_TRUE(peer_.Requests().empty());
        // Every row needs a live link, and the one before has just lost it.
        Connect();
    }
}

// While connecting, a damaged reply gives -2, not the -88 of an established session, and leaves
// the handle unconnected. The rows cover a cut status, a bad length, a text without its NUL, a
// close without an answer and plain silence, which runs into the timeout.
TEST_F(ManagerClient, BrokenHellosFailWithNoConnection) {
    const tReply rows[] = {
        tReply().Raw("\x01"),           tReply().Short(0).Prefix(1), tReply().Short(0).Raw("Linux"),
        tReply().Silence().ThenClose(), tReply().Silence(),
    };
    for (const tReply &r : rows) {
        peer_.OnHello(r);
        EXPECT_EQ(ZQ_ConnectManager(handle_, "127.0.0.1"), -2);
        EXPECT_EQ(ZQ_ManagerIsConnected(handle_), 0);
    }
    // Here the hello succeeds and the build request fails, which must undo the connection just the
    // same.
    peer_.On(240, tReply().Raw("2022"));
    EXPECT_EQ(ZQ_ConnectManager(handle_, "127.0.0.1"), -2) << "a build reply without its NUL";
    Connect();
}

// The peer holds its reply back, which keeps the other thread inside its exchange while this one
// tries to release the handle.
TEST_F(ManagerClient, ReleaseDuringAnExchangeIsRefusedAndTheHandleLivesOn) {
    peer_.On(72, tReply().Short(0).Hold());
    int16_t result = -1;
    std::thread caller([&] { result = ZQ_ClearLog(handle_); });
    // Once the request is recorded, the caller is known to be waiting for its reply, so the
    // release below is sure to meet a busy handle.
    ASSERT_TRUE(peer_.WaitForRequests(1, 5000));
    EXPECT_EQ(ZQ_ReleaseManager(handle_), -19);
    // Must come before the join and within the reply timeout, or the held call would fail instead
    // of returning 0.
    peer_.ReleaseHeld();
    caller.join();
    // A plain variable is enough, since it is read only after the join.
    EXPECT_EQ(result, 0);
    peer_.On(72, tReply().Short(0));
    EXPECT_EQ(ZQ_ClearLog(handle_), 0);
}

// Builds are remembered for the whole process under the host text and port, so the peer's
// connection count shows whether a lookup was answered from memory.
TEST(TargetBuild, IsLearntOnceThroughAManagerConnection) {
    using vandrel::tManagerClient;
    tScriptedPeer peer(MonitorProtocol());
    peer.On(240, tReply().Text("20220303-20240101"));
    vandrel::tString build;
    ASSERT_TRUE(tManagerClient::LookupTargetBuild("127.0.0.1", peer.Port(), build));
    EXPECT_STREQ(build.c_str(), "20220303-20240101");
    // Hello, 240, 249 and 254: the lookup makes a full connection of its own and ends it once the
    // build is known.
    ASSERT_TRUE(peer.WaitForRequests(4, 5000));
    ExpectSent(peer, {{240, {}}, {249, {}}, {254, {}}});

    ASSERT_TRUE(tManagerClient::LookupTargetBuild("127.0.0.1", peer.Port(), build));
    EXPECT_STREQ(build.c_str(), "20220303-20240101");
    EXPECT_EQ(peer.Connections(), 1) << "a known server is not asked again";
    ASSERT_TRUE(tManagerClient::LookupTargetBuild("localhost", peer.Port(), build));
    EXPECT_EQ(peer.Connections(), 2) << "another host text is another server";

    tScriptedPeer old(MonitorProtocol());
    old.On(240, tReply().Text("20050831"));
    // A server that is too old fails the lookup, as it would fail a connect.
    EXPECT_FALSE(tManagerClient::LookupTargetBuild("127.0.0.1", old.Port(), build));
    // Forgets what was learnt, so the next lookup has to ask again and finds the build that the
    // peer now reports.
    tManagerClient::ClearTargetBuilds();
    peer.On(240, tReply().Text("20220303"));
    ASSERT_TRUE(tManagerClient::LookupTargetBuild("127.0.0.1", peer.Port(), build));
    EXPECT_STREQ(build.c_str(), "20220303");
    // One connection each for the first lookup, for localhost and for the lookup after clearing.
    // The old server has a peer of its own and does not count here.
    EXPECT_EQ(peer.Connections(), 3);
    ExpectNoFaults(peer);
    ExpectNoFaults(old);
}

// Uses no fixture, as no server is involved. Every output is preset and compared at the end: with
// a null handle even ReadIniString, which empties its buffer on a failing reply, leaves it alone.
TEST(ManagerNullHandle, EveryExportAnswersWithoutEffect) {
    char buffer[16] = "untouched";
    char *text = nullptr;
    uint32_t count = 5;
    double d = 5;
    int32_t n = 5;
    int16_t mode = 5;
    EXPECT_EQ(ZQ_ReleaseManager(nullptr), -2);
    EXPECT_EQ(ZQ_ConnectManager(nullptr, "127.0.0.1"), -2);
    EXPECT_EQ(ZQ_DisconnectManager(nullptr), -2);
    EXPECT_EQ(ZQ_ManagerIsConnected(nullptr), 0);
    EXPECT_EQ(ZQ_InfoManager(nullptr, buffer, &count), -2);
    EXPECT_EQ(ZQ_InfoManager2(nullptr, &text, &count), -2);
    EXPECT_EQ(ZQ_StartTraceManager(nullptr, "1"), -2);
    EXPECT_EQ(ZQ_StartTraceManager2(nullptr, "1", "f"), -2);
    EXPECT_EQ(ZQ_StopTraceManager(nullptr, "1", buffer), -2);
    EXPECT_EQ(ZQ_StopTraceManager2(nullptr, "1", "f", buffer), -2);
    EXPECT_EQ(ZQ_GetTraceCount(nullptr, "1"), -2);
    EXPECT_EQ(ZQ_GetTraceCount2(nullptr, "1", "f"), -2);
    EXPECT_EQ(ZQ_GetTrace(nullptr, "1", buffer, 16, &d), -2);
    EXPECT_EQ(ZQ_GetTrace2(nullptr, "1", "f", buffer, 16, &d), -2);
    EXPECT_EQ(ZQ_KillUser(nullptr, "1"), -2);
    EXPECT_EQ(ZQ_KillUser2(nullptr, "1", "h", 1), -2);
    EXPECT_EQ(ZQ_SetMonitorAll(nullptr, 1), -2);
    EXPECT_EQ(ZQ_ErrorLog(nullptr, buffer), -2);
    EXPECT_EQ(ZQ_ClearLog(nullptr), -2);
    EXPECT_EQ(ZQ_ReadIniString(nullptr, "s", "k", "d", buffer, 16), -2);
    EXPECT_EQ(ZQ_WriteIniString(nullptr, "s", "k", "v"), -2);
    EXPECT_EQ(ZQ_DelSection(nullptr, "s", "k"), -2);
    EXPECT_EQ(ZQ_ReadIniInteger(nullptr, "s", "k", 1, &n), -2);
    EXPECT_EQ(ZQ_WriteIniInteger(nullptr, "s", "k", 1), -2);
    EXPECT_EQ(ZQ_GetLockInfo(nullptr, buffer, 16), -2);
    EXPECT_EQ(ZQ_SetConnectionEnable(nullptr, 1), -2);
    EXPECT_EQ(ZQ_IsConnectionEnabled(nullptr, buffer), -2);
    EXPECT_EQ(ZQ_GetQorMode(nullptr, &mode), -2);
    EXPECT_EQ(ZQ_DiagLog(nullptr, buffer), -2);
    EXPECT_EQ(ZQ_DiagFile(nullptr, "f", buffer), -2);
    EXPECT_EQ(ZQ_DiagMiscInfo(nullptr, &d, &d, &n), -2);
    EXPECT_STREQ(buffer, "untouched");
    // InfoManager2 must not allocate on this path, or the caller would have to free a list after a
    // failed call.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(mode, 5);
    EXPECT_EQ(d, 5);
}

// The handle is connected, so -19 comes from the argument check and not from a missing link. A
// size of 0 is refused like a null buffer. StopTraceManager is not in this list because it accepts
// a null output, as its row in the table shows.
TEST_F(ManagerClient, NullOutputsAreRefusedBeforeAnythingIsSent) {
    uint32_t count = 0;
    double d = 0;
    int32_t n = 0;
    char *text = nullptr;
    EXPECT_EQ(ZQ_InfoManager(handle_, nullptr, &count), -19);
    // The temporary buffer lives until the end of the full expression, which covers the call.
    EXPECT_EQ(ZQ_InfoManager(handle_, GuardedBuffer(8).Data(), nullptr), -19);
    EXPECT_EQ(ZQ_InfoManager2(handle_, nullptr, &count), -19);
    EXPECT_EQ(ZQ_InfoManager2(handle_, &text, nullptr), -19);
    EXPECT_EQ(ZQ_GetTrace(handle_, "1", nullptr, 16, &d), -19);
    EXPECT_EQ(ZQ_GetTrace(handle_, "1", GuardedBuffer(16).Data(), 16, nullptr), -19);
    EXPECT_EQ(ZQ_GetTrace(handle_, "1", GuardedBuffer(16).Data(), 0, &d), -19);
    EXPECT_EQ(ZQ_ErrorLog(handle_, nullptr), -19);
    EXPECT_EQ(ZQ_ReadIniString(handle_, "s", "k", "d", nullptr, 16), -19);
    EXPECT_EQ(ZQ_ReadIniString(handle_, "s", "k", "d", GuardedBuffer(16).Data(), 0), -19);
    EXPECT_EQ(ZQ_ReadIniInteger(handle_, "s", "k", 1, nullptr), -19);
    EXPECT_EQ(ZQ_GetLockInfo(handle_, nullptr, 16), -19);
    EXPECT_EQ(ZQ_IsConnectionEnabled(handle_, nullptr), -19);
    EXPECT_EQ(ZQ_GetQorMode(handle_, nullptr), -19);
    EXPECT_EQ(ZQ_DiagLog(handle_, nullptr), -19);
    EXPECT_EQ(ZQ_DiagFile(handle_, "f", nullptr), -19);
    EXPECT_EQ(ZQ_DiagMiscInfo(handle_, &d, nullptr, &n), -19);
    // The checks run before any request goes out, so a refused call leaves no reply behind that a
    // later call could take for its own.
    EXPECT_TRUE(peer_.Requests().empty());
    EXPECT_EQ(ZQ_ManagerIsConnected(handle_), 1);
}

} // namespace
