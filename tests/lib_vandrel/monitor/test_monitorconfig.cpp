// What a monitor sees of the configuration: secrets masked on the way out and kept on the way back, and the
// log names it may read.
#include "lib_vandrel/monitor/monitorconfig.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrel {
namespace {

const char *kFile = "; a comment\n"
                    "[General]\r\n"
                    "  Port = 7890  \n"
                    "\n"
                    "user=admin\n"
                    "password=\\\\STOREDFORM\n"
                    "LockSecret=plainsecret\n"
                    "[POSTGRES/DEMO]\n"
                    "ConnectionString=DRIVER=x.so;SERVER=h;PWD=topsecret;ConnSettings={set a;set b}\n"
                    "[sslconfigure]\n"
                    "PassPhrase=phrase\n"
                    "KeyFile=/k.pem\n";

TEST(MonitorConfig, SecretsNeverLeaveInTheReadText) {
    std::string text = MonitorConfigText(kFile);
    EXPECT_EQ(text, "[General]\n"
                    "Port=7890\n"
                    "user=admin\n"
                    "password=********\n"
                    "LockSecret=********\n"
                    "[POSTGRES/DEMO]\n"
                    "ConnectionString=DRIVER=x.so;SERVER=h;PWD=********;ConnSettings={set a;set b}\n"
                    "[sslconfigure]\n"
                    "PassPhrase=********\n"
                    "KeyFile=/k.pem\n");
    for (const char *secret : {"STOREDFORM", "topsecret", "plainsecret", "phrase"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    EXPECT_STREQ(MonitorIniValue("Password", "\\\\x").c_str(), "");
    EXPECT_STREQ(MonitorIniValue("PasswordPassPhrase", "abc").c_str(), "");
    EXPECT_STREQ(MonitorIniValue("ConnectionString", "UID=u;Password={a;b};X=1").c_str(),
                 "UID=u;Password=********;X=1");
    EXPECT_STREQ(MonitorIniValue("Port", "7890").c_str(), "7890");
}

TEST(MonitorConfig, MaskedValuesComeBackAsTheyWere) {
    std::string current = kFile;
    std::string out;
    ASSERT_TRUE(MergeMonitorConfigText(MonitorConfigText(current), current, BuiltInPasswordKeys(), out));
    EXPECT_EQ(out, "[General]\n"
                   "Port=7890\n"
                   "user=admin\n"
                   "password=\\\\STOREDFORM\n"
                   "LockSecret=plainsecret\n"
                   "[POSTGRES/DEMO]\n"
                   "ConnectionString=DRIVER=x.so;SERVER=h;PWD=topsecret;ConnSettings={set a;set b}\n"
                   "[sslconfigure]\n"
                   "PassPhrase=phrase\n"
                   "KeyFile=/k.pem\n");

    // A changed connection string keeps its masked password; a new password is stored enciphered; a masked
    // secret the file does not have is dropped.
    std::string edited = "[General]\npassword=newone\nguestpassword=********\n[POSTGRES/DEMO]\n"
                         "ConnectionString=DRIVER=y.so;PWD=********\n";
    ASSERT_TRUE(MergeMonitorConfigText(edited, current, BuiltInPasswordKeys(), out));
    EXPECT_EQ(out.find("newone"), std::string::npos) << out;
    EXPECT_EQ(out.find("guestpassword"), std::string::npos) << out;
    EXPECT_NE(out.find("ConnectionString=DRIVER=y.so;PWD=topsecret\n"), std::string::npos) << out;
    size_t at = out.find("password=");
    ASSERT_NE(at, std::string::npos);
    std::string stored = out.substr(at + 9, out.find('\n', at) - at - 9);
    tString clear, failure;
    ASSERT_EQ(DecodeStoredPassword(tString(stored.c_str()), clear, BuiltInPasswordKeys(), failure),
              tSecretRead::Found);
    EXPECT_STREQ(clear.c_str(), "newone");
}

TEST(MonitorConfig, OnlyTheServersOwnLogsByBareName) {
    const tString errorLog("/srv/v/vandrel.log"), consoleLog("/var/log/vandrel/dbconsole.log"),
        dir("/srv/v/");
    struct Case {
        const char *name;
        const char *path; // null: refused
    } cases[] = {
        {"vandrel.log", "/srv/v/vandrel.log"},
        {"vandrel.bak", "/srv/v/vandrel.bak"},
        {"dbconsole.log", "/var/log/vandrel/dbconsole.log"},
        {"dbconsole.bak", "/var/log/vandrel/dbconsole.bak"},
        {"dbsummary.log", "/srv/v/dbsummary.log"},
        {"msdiag.log", "/srv/v/msdiag.log"},
        {"DBTraceLog_20260101_4711.log", "/srv/v/DBTraceLog_20260101_4711.log"},
        {"vandrel.ini", nullptr},
        {"../vandrel.ini", nullptr},
        {"/etc/passwd", nullptr},
        {"..", nullptr},
        {"DBTraceLog_../../x.log", nullptr},
        {"sub\\vandrel.log", nullptr},
        {"x.log", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        std::string path;
        EXPECT_EQ(ResolveMonitorLogName(c.name, errorLog, consoleLog, dir, path), c.path != nullptr)
            << c.name;
        if (c.path != nullptr)
            EXPECT_EQ(path, c.path) << c.name;
    }
}

} // namespace
} // namespace vandrel
