// labels: mariadb
// The MySQL check-up against the real MariaDB: the report, the metadata tables, the grants and the collation.

#include <string>

#include "tests/lib_vandrel/drivers/mysql/mytestenv.h"

namespace vandrel::test {
namespace {

using MyCheckUpTest = MyTest;

TEST_F(MyCheckUpTest, ReportsTheServerAndPassesForTheTestUser) {
    EXPECT_FALSE(db_->CheckCodePage()); // the collation is read by the check-up
    tString report;
    // A failure prints the report gathered so far and the server's error log.
    ASSERT_TRUE(db_->InitialCheckUp(report)) << report.c_str() << tMyTestEnv::Get().ErrorLog();
    const std::string text = report.c_str();
    // Server settings are read back through Value, so the expected lines follow whatever this
    // server is configured with. Each line is searched for on its own, newline included, so its
    // whole ending is checked but the order of the lines is not.
    for (const std::string &line :
         {std::string("--------------- Initial Connection Check-Up ---------------\n"),
          std::string("Database......: MYSQL\n"), std::string("Environment...: MYT\n"),
          std::string("Memo Type.....: longblob\n"), std::string("DB Collation..: LATIN1_BIN\n"),
          "Glb Isolation.: " + Value("select @@GLOBAL.tx_isolation") + "\n\n",
          "version_compile_os............: " + Value("select @@version_compile_os") + "\n",
          "max_allowed_packet............: " + Value("select @@max_allowed_packet") + "\n",
          std::string("Lock timeout..: 0\n"), std::string("ODBC Connection Check-Up"),
          std::string("Has Minimal Grants ........: YES\n"),
          std::string("Using Recommended Collation: YES\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_TRUE(db_->CheckGrants());
    // The same call gave false before the check-up ran, so InitialCheckUp must leave the collation
    // it read in the connection.
    EXPECT_TRUE(db_->CheckCodePage());
    for (const char *table :
         {"QOR_FIELD", "QOR_PARAM", "QOR_IDXSTATS", "QOR_VIRTUALIDX", "QOR_SP", "QOR_VIEW"})
        EXPECT_TRUE(db_->CanOpen(table)) << table;
    // A second run finds everything in place.
    report.Clear();
    EXPECT_TRUE(db_->InitialCheckUp(report)) << report.c_str();
}

// Two servers' first logins on one database: the other one's check-up runs between this one's look for QOR_SP
// and its CREATE TABLE.
TEST_F(MyCheckUpTest, ATableAnotherServerMadeAfterTheLookCountsAsPresent) {
    // The check-up calls CanOpen virtually, so overriding it places a second server's work at an
    // exact point without threads or timing.
    struct tRacing : tMySQLConnection {
        using tMySQLConnection::tMySQLConnection;
        bool raced = false;
        bool CanOpen(const char *table, const char *index) override {
            // The base's answer is taken before the other check-up runs, which makes it out of
            // date by the time it is returned.
            const bool seen = tMySQLConnection::CanOpen(table, index);
            if (!raced && std::string(table) == "QOR_SP") {
                // Set before the other check-up starts, so that a later look for QOR_SP on this
                // connection does not start another one.
                raced = true;
                auto other = tMyTestEnv::Connect("MYT");
                tString report;
                EXPECT_TRUE(other && other->InitialCheckUp(report)) << report.c_str();
            }
            // On an empty database this still says that QOR_SP is missing, so the caller goes on
            // to a CREATE TABLE that the server refuses because the table now exists.
            return seen;
        }
    };
    tRacing racing("MYSQL", "MYT", "", "");
    racing.SetUp();
    ASSERT_TRUE(racing.Connect());
    tString report;
    EXPECT_TRUE(racing.InitialCheckUp(report)) << report.c_str() << tMyTestEnv::Get().ErrorLog();
    // Without this the test could pass with no race having taken place.
    EXPECT_TRUE(racing.raced);
    // The index is passed explicitly because the override declares no default for it.
    EXPECT_TRUE(racing.CanOpen("QOR_VIEW", nullptr));
}

TEST_F(MyCheckUpTest, WarnsAboutAnotherCollationAndReportsTextMemos) {
    auto ci = tMyTestEnv::Connect("MYCI");
    ASSERT_TRUE(ci);
    tString report;
    // Another collation is a warning: the check-up still succeeds, while CheckCodePage below
    // answers false.
    EXPECT_TRUE(ci->InitialCheckUp(report)) << report.c_str();
    EXPECT_NE(std::string(report.c_str()).find("DB Collation..: LATIN1_SWEDISH_CI\n"), std::string::npos);
    EXPECT_NE(std::string(report.c_str())
                  .find("Using Recommended Collation: NO - WARNING: Environment MYSQL/MYCI is not using the "
                        "recommended collation."),
              std::string::npos)
        << report.c_str();
    EXPECT_FALSE(ci->CheckCodePage());

    auto text = tMyTestEnv::Connect("MYTRIM");
    // Emptied first, so that the memo line found below can only come from this connection's
    // report.
    report.Clear();
    text->InitialCheckUp(report);
    EXPECT_NE(std::string(report.c_str()).find("Memo Type.....: text\n"), std::string::npos);
}

} // namespace
} // namespace vandrel::test
