// What a monitor sees of the configuration: secrets masked on the way out and kept on the way back, and the
// log names it may read.
#include "lib_vandrel/monitor/monitorconfig.h"

#include <gtest/gtest.h>

#include "lib_vandrel/dbserver/sessionconfig.h"
#include "lib_vandrel/odbc/connstring.h"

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

// The masker reads a connection string as the parser that hands it to the driver does: a brace opens a value
// only right after "=", the first single "}" closes it, blanks around keys do not matter, every pair of a key
// counts. Whatever password the parser finds is masked; the rest stays byte for byte.
TEST(MonitorConfig, MaskerAgreesWithTheConnectionStringParser) {
    const struct {
        const char *value, *masked;
    } cases[] = {
        {"DRIVER=x;DATABASE=db{1;PWD=secret", "DRIVER=x;DATABASE=db{1;PWD=********"},
        {"DRIVER=x;DATABASE={a{b};PWD=secret", "DRIVER=x;DATABASE={a{b};PWD=********"},
        {"DRIVER=x;PWD={se;cret}", "DRIVER=x;PWD=********"},
        {"DRIVER=x;PWD={a}}b;c};UID=u", "DRIVER=x;PWD=********;UID=u"},
        {"DRIVER=x;PWD={open;UID=u", "DRIVER=x;PWD=********"},
        {"PWD =secret;pwd= other ;Password\t=third", "PWD =********;pwd=********;Password\t=********"},
        {"PWD=a;PWD=b", "PWD=********;PWD=********"},
        {"X=PWD=1;NOPWD=2;PWD=", "X=PWD=1;NOPWD=2;PWD="},
        {"PWD={}", "PWD={}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(MaskConnectionSecrets(c.value).c_str(), c.masked);
        tConnString parsed(c.value), masked(MaskConnectionSecrets(c.value).c_str());
        ASSERT_EQ(parsed.Pairs().size(), masked.Pairs().size());
        for (size_t k = 0; k < parsed.Pairs().size(); ++k) {
            const bool secret =
                tConnString::IsPasswordKey(parsed.Pairs()[k].key) && !parsed.Pairs()[k].value.empty();
            EXPECT_EQ(masked.Pairs()[k].value, secret ? std::string(kSecretMask) : parsed.Pairs()[k].value);
        }
    }
}

// Written back, each masked password takes the current value of the same occurrence: of its key within the
// connection string, and of the line within its section.
TEST(MonitorConfig, RepeatedKeysGetTheirOwnSecretsBack) {
    const std::string current = "[POSTGRES/A]\n"
                                "ConnectionString=DRIVER=x;PWD={o;ne};PWD=two\n"
                                "ConnectionString=DRIVER=y;PWD=three\n";
    std::string out;
    ASSERT_TRUE(MergeMonitorConfigText(MonitorConfigText(current), current, BuiltInPasswordKeys(), out));
    EXPECT_EQ(out, current);
    const std::string edited = "[POSTGRES/A]\n"
                               "ConnectionString=DRIVER=z;PWD=********;UID=u;PWD=********\n"
                               "ConnectionString=DRIVER=w; pwd = ******** \n"
                               "ConnectionString=DRIVER=v;PWD=********\n";
    ASSERT_TRUE(MergeMonitorConfigText(edited, current, BuiltInPasswordKeys(), out));
    EXPECT_EQ(out, "[POSTGRES/A]\n"
                   "ConnectionString=DRIVER=z;PWD={o;ne};UID=u;PWD=two\n"
                   "ConnectionString=DRIVER=w;PWD=three\n"
                   "ConnectionString=DRIVER=v;\n");
}

// The logon-target form of an Oracle connection string carries its password after the first "/PWD=", up to
// the first "/UID=" after it or the end, as the driver reads it. Both maskers hide it as far as it lies in
// the piece of its "/PWD=" and keep every other pair and braced value byte for byte; the monitor's text
// written back gives it again. The first two rows are what the connection-string fuzz target found in a
// mask that ran to the "/UID=" whatever stood between (the text read back with other pairs) and in a
// restore that did not see the mask it had put into braces.
TEST(MonitorConfig, TheLogonTargetPasswordIsMaskedInItsPieceAndKept) {
    const struct {
        const char *value, *monitor, *dataPort;
    } cases[] = {
        {"orcl/PWD=ti;a=b", "orcl/PWD=********;a=b", "orcl/PWD=*****;a=b"},
        {"DBQ={c:/PWD=s}}x};UID=u", "DBQ={c:/PWD=********};UID=u", "DBQ={c:/PWD=*****};UID=u"},
        {"db/orcl/PWD=s;DRIVER=x/UID=u", "db/orcl/PWD=********;DRIVER=x/UID=u",
         "db/orcl/PWD=*****;DRIVER=x/UID=u"},
        {"A={/PWD=s/UID=u};B=1", "A={/PWD=********/UID=u};B=1", "A={/PWD=*****/UID=u};B=1"},
        {"READONLY=1@db:1521/orcl/UID=scott/PWD=tiger", "READONLY=1@db:1521/orcl/UID=scott/PWD=********",
         "READONLY=1@db:1521/orcl/UID=scott/PWD=*****"},
        {"orcl/pwd=tiger/uid=scott", "orcl/pwd=********/uid=scott", "orcl/pwd=*****/uid=scott"},
        // Empty passwords show as such to the monitor only.
        {"orcl/UID=u/PWD=", "orcl/UID=u/PWD=", "orcl/UID=u/PWD=*****"},
        {"orcl/PWD=/UID=u", "orcl/PWD=/UID=u", "orcl/PWD=*****/UID=u"},
        {"k/PWD={}", "k/PWD={}", "k/PWD={*****}"},
        // The driver's password runs on over a second "/PWD=", and over a "/UID=" when one came before.
        {"orcl/PWD=a/PWD=b", "orcl/PWD=********", "orcl/PWD=*****"},
        {"orcl/UID=u/PWD=a/UID=b", "orcl/UID=u/PWD=********", "orcl/UID=u/PWD=*****"},
        // A "/PWD=" inside a masked password pair goes with it; the next one counts.
        {"PWD=x/PWD=y;k=db/PWD=z", "PWD=********;k=db/PWD=********", "PWD=*****;k=db/PWD=*****"},
        {"DRIVER=x;PWD=a/PWD=b;UID=u", "DRIVER=x;PWD=********;UID=u", "DRIVER=x;PWD=*****;UID=u"},
        {"PWD={}/PWD=s", "PWD={}/PWD=********", "PWD=*****"},
        // A value in braces, blanks, text after a closing brace, a piece without a key.
        {"k/PWD={ti}}ger}", "k/PWD={********}", "k/PWD={*****}"},
        {"k/PWD=  ti ger  ;X=1", "k/PWD=********;X=1", "k/PWD=*****;X=1"},
        {"A={x}/PWD=s;B=1", "A={x}/PWD=********;B=1", "A={x}/PWD=*****;B=1"},
        {"=orcl/PWD=s", "=orcl/PWD=********", "=orcl/PWD=*****"},
        // The driver reads a password on over ";": pieces without "=" after it are no pairs and are masked
        // with it, up to a piece that has a "=" (a pair, kept) or its "/UID=".
        {"orcl/UID=scott/PWD=ti;ger", "orcl/UID=scott/PWD=********", "orcl/UID=scott/PWD=*****"},
        {"orcl/PWD=a;;b ;X=1", "orcl/PWD=********;X=1", "orcl/PWD=*****;X=1"},
        {"orcl/PWD=;b", "orcl/PWD=********", "orcl/PWD=*****"},
        {"A={x}/PWD=s;t{u;B=1", "A={x}/PWD=********;B=1", "A={x}/PWD=*****;B=1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(MaskConnectionSecrets(c.value).c_str(), c.monitor);
        tString text(c.value);
        vandrel::MaskConnectionSecrets(text);
        EXPECT_STREQ(text.c_str(), c.dataPort);
        const std::string file = std::string("[ORACLE/A]\nConnectionString=") + c.value + "\n";
        std::string out;
        ASSERT_TRUE(MergeMonitorConfigText(MonitorConfigText(file), file, BuiltInPasswordKeys(), out));
        EXPECT_EQ(out, file);
    }

    // Edited around its mask, the password comes back; one the current line lacks, or has in braces for a
    // place outside them, is left out.
    const std::string current = "[ORACLE/A]\n"
                                "ConnectionString=db/orcl/UID=scott/PWD=tiger\n"
                                "ConnectionString=A={o/PWD=s;t}\n";
    const std::string edited = "[ORACLE/A]\n"
                               "ConnectionString=db2/orcl/PWD=********/UID=adams\n"
                               "ConnectionString=A=o/PWD=********\n"
                               "ConnectionString=x/PWD=********\n";
    std::string out;
    ASSERT_TRUE(MergeMonitorConfigText(edited, current, BuiltInPasswordKeys(), out));
    EXPECT_EQ(out, "[ORACLE/A]\n"
                   "ConnectionString=db2/orcl/PWD=tiger/UID=adams\n"
                   "ConnectionString=A=o/PWD=\n"
                   "ConnectionString=x/PWD=\n");
    // A password the driver reads on over ";" comes back whole, with what was written after its mask.
    const std::string semicolon = "[ORACLE/A]\nConnectionString=o/PWD=ti;ger\n";
    ASSERT_TRUE(MergeMonitorConfigText("[ORACLE/A]\nConnectionString=o2/PWD=********;x;Y=1\n", semicolon,
                                       BuiltInPasswordKeys(), out));
    EXPECT_EQ(out, "[ORACLE/A]\nConnectionString=o2/PWD=ti;ger;x;Y=1\n");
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
        if (c.path != nullptr) {
            EXPECT_EQ(path, c.path) << c.name;
        }
    }
}

} // namespace
} // namespace vandrel
