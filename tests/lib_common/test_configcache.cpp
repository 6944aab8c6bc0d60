/*
 * Drives tConfigCache against a real ini file that each test keeps in its own temporary directory.
 * A test puts text in the file, builds a cache on its path and checks what the plain getters, the
 * getters that walk a chain of sections and the password getters return. The order of the lines in
 * a test matters: a read may cache its default for later reads, and a write empties the cache and
 * brings in what the file now holds. The password keys installed for the process outlive a test,
 * so the one that installs others puts the built-in keys back.
 */
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib_base/assertexp.h"
#include "lib_common/configcache.h"
#include "lib_common/passwords.h"

using namespace vandrel;
namespace fs = std::filesystem;

namespace {

class ConfigCache : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's files.
        dir_ = fs::temp_directory_path() / ("vandrel-cfg-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "vandrel.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and the
    // next read sees it whole. Opening truncates, so each call replaces the file's entire text.
    void Put(const std::string &text) { std::ofstream(path_, std::ios::binary) << text; }
    static std::string Str(tConfigCache &c, const char *s, const char *k, const char *def) {
        tString out;
        c.GetString(s, k, def, out);
        return out.c_str();
    }
    static std::string Env(tConfigCache &c, const char *name, const char *sub, const char *key,
                           const char *def, bool *found = nullptr) {
        tString out;
        bool f = c.GetEnvString(name, sub, key, def, out);
        if (found)
            *found = f;
        return out.c_str();
    }

    fs::path dir_;
    std::string path_;
};

} // namespace

TEST_F(ConfigCache, PlainReadsIgnoreCaseAndCacheTheFirstAnswer) {
    Put("[General]\nPort=7890\nName=\nFlag=2\n");
    tConfigCache cache(path_.c_str());
    EXPECT_EQ(cache.GetInteger("general", "port", 0), 7890);
    EXPECT_EQ(cache.GetInteger("GENERAL", "Port", 0), 7890);
    EXPECT_EQ(Str(cache, "General", "Missing", "abc"), "abc");
    // The default was cached by the read before, so abc wins over the new default until the cache
    // is emptied.
    EXPECT_EQ(Str(cache, "General", "Missing", "xyz"), "abc");
    EXPECT_EQ(cache.GetInteger("General", "Absent", 5), 5);
    EXPECT_EQ(cache.GetInteger("General", "Absent", 6), 5);
    // An empty default is not cached; a present empty value is not the default.
    EXPECT_EQ(Str(cache, "General", "Other", ""), "");
    EXPECT_EQ(Str(cache, "General", "Other", "d"), "d");
    EXPECT_EQ(Str(cache, "General", "Name", "d"), "");
    // Name is present but empty, so it reads as 0 and as false; the defaults 7 and true apply to
    // absent keys.
    EXPECT_EQ(cache.GetInteger("General", "Name", 7), 0);
    EXPECT_FALSE(cache.GetBoolean("General", "Name", true));
    // Any doubt about values other than 1 is settled here: Flag holds 2 and reads as true.
    EXPECT_TRUE(cache.GetBoolean("General", "Flag", false));

    cache.ClearCache();
    EXPECT_EQ(Str(cache, "General", "Missing", "xyz"), "xyz");
}

TEST_F(ConfigCache, WritesEmptyTheCacheAndHandEditsWaitForTheNextWrite) {
    Put("[General]\nPort=1\n");
    tConfigCache cache(path_.c_str());
    EXPECT_EQ(cache.GetInteger("General", "Port", 0), 1);
    Put("[General]\nPort=2\n");
    cache.ClearCache();
    EXPECT_EQ(cache.GetInteger("General", "Port", 0), 1); // the model is not reread
    // Writing Name also brings in the hand edit of Port, which the next line sees change from 1 to
    // 2.
    ASSERT_TRUE(cache.WriteString("General", "Name", "n"));
    EXPECT_EQ(cache.GetInteger("General", "Port", 0), 2);
    EXPECT_EQ(Str(cache, "General", "Name", ""), "n");
    ASSERT_TRUE(cache.WriteInteger("General", "Port", 3));
    EXPECT_EQ(cache.GetInteger("General", "Port", 0), 3);
    ASSERT_TRUE(cache.DeleteKey("General", "Port"));
    EXPECT_EQ(cache.GetInteger("General", "Port", 9), 9);
    ASSERT_TRUE(cache.DeleteSection("General"));
    // Name still had the value n, so the default can come back only because the whole section
    // went.
    EXPECT_EQ(Str(cache, "General", "Name", "gone"), "gone");
    EXPECT_STREQ(cache.GetIniFileName().c_str(), path_.c_str());
}

// The count of changes moves on every way the cache is emptied and on no read, and a cache made anew (a
// reload) never starts at a count another cache had.
TEST_F(ConfigCache, EveryEmptyingMovesTheCountOfChanges) {
    Put("[General]\nPort=1\n[Env]\nKey=1\n");
    tConfigCache cache(path_.c_str());
    // The number itself means nothing to the test; only whether it differs from the last one seen
    // does.
    uint64_t seen = cache.Generation();
    EXPECT_EQ(cache.GetInteger("General", "Port", 0), 1);
    EXPECT_TRUE(cache.GetEnvBoolean("Env", "Sub", "Key", false));
    // Both reads have just filled the cache, and filling it does not count as a change.
    EXPECT_EQ(cache.Generation(), seen);
    // The entries run in this order, so DeleteKey and DeleteSection each have something to delete.
    const std::pair<const char *, std::function<void()>> emptyings[] = {
        {"WriteString", [&] { cache.WriteString("General", "Name", "n"); }},
        {"WriteInteger", [&] { cache.WriteInteger("General", "Port", 2); }},
        {"DeleteKey", [&] { cache.DeleteKey("General", "Port"); }},
        {"DeleteSection", [&] { cache.DeleteSection("Env"); }},
        {"ClearCache", [&] { cache.ClearCache(); }},
    };
    for (const auto &[name, emptying] : emptyings) {
        SCOPED_TRACE(name);
        emptying();
        EXPECT_NE(cache.Generation(), seen);
        // Moving the mark on makes each step compare with the count just before it, not with the
        // one at the start.
        seen = cache.Generation();
    }
    tConfigCache again(path_.c_str());
    // A holder that remembers the old count therefore notices that the cache was replaced, even
    // for the same file.
    EXPECT_NE(again.Generation(), seen);
}

TEST_F(ConfigCache, EnvironmentChain) {
    // The sections form the chain for MSSQL and ENV1: first [MSSQL/ENV1], then [MSSQL], then
    // [General], and the caller's default last.
    Put("[MSSQL/ENV1]\nUseHint=0\nBlank=\n[MSSQL]\nOnlyDbms=d\nBlank=fromdbms\n"
        "[General]\nUseHint=1\nOnlyGeneral=g\nBig=100\n[ORACLE/E2]\nUseHint=1\n");
    tConfigCache cache(path_.c_str());
    EXPECT_FALSE(cache.GetEnvBoolean("MSSQL", "ENV1", "UseHint", true));
    // There is no [MSSQL/ENV2] and [MSSQL] has no UseHint, so the 1 in [General] beats the default
    // false.
    EXPECT_TRUE(cache.GetEnvBoolean("MSSQL", "ENV2", "UseHint", false));
    EXPECT_TRUE(cache.GetEnvBoolean("Oracle", "e2", "UseHint", false));
    // Big=100 is not taken as a flag here: the same line gives true with the default true and, for
    // ENV3, false with the default false.
    EXPECT_TRUE(cache.GetEnvBoolean("MSSQL", "ENV1", "Big", true));
    EXPECT_FALSE(cache.GetEnvBoolean("MSSQL", "ENV3", "Big", false));
    EXPECT_TRUE(cache.GetEnvBoolean("MSSQL", "ENV1", "Big", false)); // the first default is cached

    bool found = false;
    EXPECT_EQ(Env(cache, "MSSQL", "ANY", "OnlyDbms", "x", &found), "d");
    EXPECT_TRUE(found);
    // An empty value does not end the walk as it does for GetString: Blank is empty in
    // [MSSQL/ENV1], so [MSSQL] supplies the text.
    EXPECT_EQ(Env(cache, "MSSQL", "ENV1", "Blank", "x", &found), "fromdbms");
    // A null second level is allowed, and the walk still reaches [General].
    EXPECT_EQ(Env(cache, "MSSQL", nullptr, "OnlyGeneral", "x", &found), "g");
    EXPECT_TRUE(found);
    // The default step caches a non-empty default under the first level, which then counts as found.
    EXPECT_EQ(Env(cache, "MSSQL", "ENV1", "Missing", "def", &found), "def");
    EXPECT_FALSE(found);
    EXPECT_EQ(Env(cache, "MSSQL", "ENV1", "Missing", "other", &found), "def");
    EXPECT_TRUE(found);
    EXPECT_EQ(Env(cache, "MSSQL", "ENV1", "Nothing", "", &found), "");
    EXPECT_FALSE(found);

    EXPECT_EQ(cache.GetEnvInteger("MSSQL", "ENV1", "Count", 42), 42);
    EXPECT_DOUBLE_EQ(cache.GetEnvDouble("MSSQL", "ENV1", "Ratio", 1.5), 1.5);
    // The double default was cached as text with three decimals under the first level, where a
    // plain read of that section finds it: 1.5 became 1.500.
    EXPECT_EQ(Str(cache, "MSSQL/ENV1", "Ratio", ""), "1.500");
}

TEST_F(ConfigCache, StoredPasswordsAreDecipheredOnEveryReadAndFailuresNeverGiveAPassword) {
    tString current, legacy("legacy-pw");
    ASSERT_TRUE(EncodeStoredPassword(tString("clear-pw"), current, BuiltInPasswordKeys()));
    // Scrambles the buffer in place, so legacy holds the old stored form from here on.
    ScramblePassword(legacy.Data(), legacy.Length(), BuiltInPasswordKeys());
    tString damaged = current;
    // Picks a letter that surely differs from the one there, so the text is damaged without
    // changing its length.
    damaged.Data()[10] = damaged.c_str()[10] == 'A' ? 'B' : 'A';
    Put(std::string("[PG/CUR]\npassword=") + current.c_str() + "\n[PG/OLD]\nPassword=" + legacy.c_str() +
        "\n[PG/BAD]\npassword=" + damaged.c_str() + "\n[General]\nuser=admin\n");
    tConfigCache cache(path_.c_str());

    bool found = false;
    EXPECT_EQ(Env(cache, "PG", "CUR", "password", "", &found), "clear-pw");
    EXPECT_TRUE(found);
    // This repeated read would fail if the first one had left the clear text in the cache to be
    // deciphered again.
    EXPECT_EQ(Env(cache, "PG", "CUR", "PASSWORD", "", &found), "clear-pw");
    EXPECT_EQ(Str(cache, "PG/CUR", "password", ""), current.c_str()); // the cache keeps the stored form
    EXPECT_EQ(Env(cache, "PG", "OLD", "password", ""), "legacy-pw");
    EXPECT_EQ(Env(cache, "PG", "BAD", "password", "", &found), "");
    // A stored value that cannot be deciphered looks absent here; GetEnvPassword below tells the
    // two cases apart.
    EXPECT_FALSE(found);

    tString out;
    EXPECT_EQ(cache.GetEnvPassword("PG", "CUR", "password", out), tSecretRead::Found);
    EXPECT_STREQ(out.c_str(), "clear-pw");
    EXPECT_EQ(cache.GetEnvPassword("PG", "BAD", "password", out), tSecretRead::Undecodable);
    // out still held clear-pw from the call before, so this shows that a failure wipes the
    // caller's old password.
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(cache.GetEnvPassword("PG", "NONE", "password", out), tSecretRead::Missing);
}

TEST_F(ConfigCache, ConfiguredKeyMaterialIsUsed) {
    tPasswordKeys keys{"SomeOtherPhraseForThisSite", "Keystone12"};
    tString stored;
    ASSERT_TRUE(EncodeStoredPassword(tString("site-pw"), stored, keys));
    Put(std::string("[General]\nPasswordPassPhrase=") + keys.PassPhrase +
        "\nPasswordScramblerKey=" + keys.ScramblerKey + "\n[PG/E]\npassword=" + stored.c_str() + "\n");
    tConfigCache cache(path_.c_str());
    EXPECT_EQ(cache.GetPasswordKeys().PassPhrase, keys.PassPhrase);
    // No keys have been installed by this test yet, so the cache must take them from its own
    // [General] section.
    EXPECT_EQ(Env(cache, "PG", "E", "password", ""), "site-pw");
    cache.InstallPasswordKeys();
    EXPECT_EQ(GetPasswordKeys().ScramblerKey, "Keystone12");
    // The installed keys belong to the whole process; without this line later tests would work
    // with the site's keys.
    ASSERT_TRUE(SetPasswordKeys(BuiltInPasswordKeys()));

    Put("[General]\nPasswordPassPhrase=short\n");
    tConfigCache weak(path_.c_str());
    weak.InstallPasswordKeys();
    // A phrase as short as this one is not adopted, and the built-in phrase stays in force.
    EXPECT_EQ(GetPasswordKeys().PassPhrase, BuiltInPasswordKeys().PassPhrase);
}

TEST_F(ConfigCache, OverlongKeyAsserts) {
    tConfigCache cache(path_.c_str());
    std::string key(260, 'k');
    bool asserted = false;
    try {
        cache.GetInteger("General", key.c_str(), 0);
    } catch (tAssertException *e) {
        asserted = std::string(e->GetExtraText()) == "tAutoChar Overrun on strcat";
        delete e;
    }
    EXPECT_TRUE(asserted);
    // The lock was left: another thread can still read.
    std::thread([&] { EXPECT_EQ(cache.GetInteger("General", "x", 3), 3); }).join();
}

TEST_F(ConfigCache, ConcurrentReadersAndAWriter) {
    Put("[General]\nValue=0\n");
    tConfigCache cache(path_.c_str());
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        // r is copied because the loop changes it; the rest is captured by reference and outlives
        // the threads, which are joined below.
        readers.emplace_back([&, r] {
            int last = 0;
            while (!done) {
                int v = cache.GetInteger("General", "Value", -1);
                tString s;
                cache.GetEnvString("General", nullptr, "Value", "", s);
                // Values only grow, and each reader sees a whole value.
                if (v < last || v < 0)
                    ++bad;
                last = v;
                // Each reader asks for a section of its own, DBMS/0 to DBMS/3, so entries are
                // added while the writer empties the cache.
                cache.GetEnvBoolean("DBMS", std::to_string(r).c_str(), "Flag", false);
            }
        });
    }
    for (int i = 1; i <= 40; ++i)
        ASSERT_TRUE(cache.WriteInteger("General", "Value", i));
    done = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(cache.GetInteger("General", "Value", -1), 40);
}
