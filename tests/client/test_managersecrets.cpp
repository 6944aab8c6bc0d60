/*
 * Drives a manager handle against a scripted peer and then searches the console log, which must
 * not hold the password in clear, stored or scrambled form. The global environment writes the ini
 * settings that turn the traces on and opens the log before the test runs. ConsoleLog() flushes
 * and reads that file back, and Hex() builds the dump form that is searched for as well.
 */
#include "client/include/kvapi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib_base/consolelog.h"
#include "lib_common/passwords.h"
#include "tests/client/peertest.h"

namespace {

using namespace vandrel::standin;

const vandrel::tPasswordKeys kKeys{"SecretsTestPassPhrase-24+chars", "Scrambler9"};
const std::string kPassword = "Secr3t!pw-q7";

class Environment : public vandrel::test::KvapiIniEnvironment {
public:
    Environment()
        : KvapiIniEnvironment("[GENERAL]\nClientLog=1\nZQAPITrace=1\nCacheTrace=1\nReplyTimeout=3\n"
                              "PasswordPassPhrase=" +
                              kKeys.PassPhrase + "\nPasswordScramblerKey=" + kKeys.ScramblerKey + "\n") {}
    void SetUp() override {
        KvapiIniEnvironment::SetUp();
        // The provider has to be in place before OpenConsoleLog(). It takes the path from the
        // working directory, while ConsoleLog() reads from Dir(), so both must name the same
        // directory.
        vandrel::SetConsoleLogSettingsProvider([] {
            vandrel::tConsoleLogSettings s;
            s.file = (std::filesystem::current_path() / "console.log").c_str();
            return s;
        });
        ASSERT_TRUE(vandrel::OpenConsoleLog());
    }
    void TearDown() override {
        vandrel::CloseConsoleLog();
        KvapiIniEnvironment::TearDown();
    }
};
// googletest owns and deletes the environment; this pointer only serves to reach Dir().
auto *const kEnvironment = static_cast<Environment *>(::testing::AddGlobalTestEnvironment(new Environment));

std::string ConsoleLog() {
    vandrel::FlushConsoleLog();
    std::ifstream in(kEnvironment->Dir() / "console.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Hex(const std::string &bytes) {
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 127 from giving a negative index. "Se" becomes "53 65 ",
    // with the trailing space.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

TEST(ManagerSecrets, NoPasswordReachesTheConsoleLog) {
    tScriptedPeer peer(MonitorProtocol());
    void *h = ZQ_GetManager(static_cast<int16_t>(peer.Port()));
    ASSERT_EQ(ZQ_ConnectManager(h, "127.0.0.1"), 0);

    peer.On(74, tReply().Short(0));
    ASSERT_EQ(ZQ_WriteIniString(h, "POSTGRES", "password", kPassword.c_str()), 0);
    // Takes the value as the client sent it; replaying it below must give the clear password
    // again.
    std::string stored = peer.LastSession().back().fields.at(2).s;

    peer.On(73, tReply().Short(0).Text(stored));
    char clear[64] = {};
    ASSERT_EQ(ZQ_ReadIniString(h, "POSTGRES", "password", "", clear, sizeof clear), 0);
    ASSERT_EQ(kPassword, clear);

    // A transfer that fails with a password in the message, and a connect that fails.
    peer.On(74, tReply().Silence().ThenClose());
    EXPECT_EQ(ZQ_WriteIniString(h, "POSTGRES", "guestpassword", kPassword.c_str()), -88);
    peer.OnHello(tReply().Raw("\x01"));
    EXPECT_EQ(ZQ_ConnectManager(h, "127.0.0.1"), -2);
    EXPECT_EQ(ZQ_ReleaseManager(h), 0);

    std::string legacy = kPassword;
    vandrel::ScramblePassword(legacy.data(), static_cast<int32_t>(legacy.size()), kKeys);
    std::string log = ConsoleLog();
    // These two checks keep the searches below from passing on an empty log.
    EXPECT_NE(log.find("[QORAPI] ZQ_ConnectManager"), std::string::npos) << "the trace is on:\n" << log;
    EXPECT_NE(log.find("ConnectionFailure"), std::string::npos) << "the client log is on:\n" << log;
    for (const std::string &secret : {kPassword, stored, stored.substr(2), legacy}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
        // Six bytes are enough to find a dump that breaks its rows later: "Secr3t" is sought as
        // "53 65 63 72 33 74 ".
        EXPECT_EQ(log.find(Hex(secret.substr(0, 6))), std::string::npos) << "hex of " << secret << " in:\n"
                                                                         << log;
    }
}

} // namespace
