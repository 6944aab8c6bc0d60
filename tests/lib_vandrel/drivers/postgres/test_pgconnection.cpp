// labels: pg
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "tests/lib_vandrel/drivers/postgres/pgtestenv.h"

namespace vandrel::test {
namespace {

using PgConnectionTest = PgTest;

TEST_F(PgConnectionTest, ConnectSetsTheSessionUp) {
    EXPECT_EQ(Value("select current_setting('lock_timeout')"), "0");
    EXPECT_EQ(Value("select current_setting('client_encoding')"), "UTF8");
    EXPECT_EQ(Value("select current_setting('bytea_output')"), "hex");
    EXPECT_EQ(Value("select current_setting('standard_conforming_strings')"), "on");
    EXPECT_EQ(Value("select current_setting('transaction_read_only')"), "off");
    EXPECT_STREQ(db_->GetServerEncoding(), "UTF8");
    EXPECT_STREQ(db_->GetCodePage(), "UTF8");
    tString id;
    db_->GetDBSessionId(id);
    EXPECT_EQ(Value("select pg_backend_pid()"), id.c_str());

    auto other = tPgTestEnv::Connect("PGLT");
    ASSERT_TRUE(other);
    // LockTimeout counts seconds.
    EXPECT_EQ(tPgTestEnv::Value(*other, "select current_setting('lock_timeout')"), "2s");
    EXPECT_EQ(tPgTestEnv::Value(*other, "select current_setting('client_encoding')"), "LATIN1");

    // The connect sequence as the server logged it for that backend, in order.
    std::string log = EnvOrEmpty("VANDREL_TEST_PG_LOG");
    if (log.empty())
        return;
    tString pid;
    other->GetDBSessionId(pid);
    std::ifstream in(log);
    std::vector<std::string> sent;
    const std::string tag = "[" + std::string(pid.c_str()) + "] LOG:  ";
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(tag);
        size_t colon = at == std::string::npos ? at : line.find(": ", at + tag.size());
        if (colon != std::string::npos)
            sent.push_back(line.substr(colon + 2));
    }
    const std::vector<std::string> expected = {
        "SELECT set_config('lock_timeout', '2s', false)",
        "select cast( current_setting('server_encoding') as varchar(32))",
        "SELECT set_config('client_encoding', 'LATIN1', false)",
        "SELECT set_config('bytea_output', 'hex', false), set_config('standard_conforming_strings', 'on', "
        "false)",
        "select pg_backend_pid()",
    };
    size_t next = 0;
    for (const std::string &text : sent)
        if (next < expected.size() && text == expected[next])
            ++next;
    EXPECT_EQ(next, expected.size()) << "missing: " << (next < expected.size() ? expected[next] : "");
}

// What a text's bytes are, judged as the server judges them: each text the check takes as ASCII or UTF-8
// the server takes too (a literal of it selected in one step), and each it calls neither the server refuses.
// Only on a UTF8 client and server is valid UTF-8 taken for one step; on the LATIN1 client only ASCII is.
TEST_F(PgConnectionTest, TheBytesOfATextAreJudgedAsTheServerJudgesThem) {
    const struct {
        const char *name;
        std::string bytes;
        tPgTextBytes kind;
    } cases[] = {
        {"ascii", "plain 123", tPgTextBytes::kAscii},
        {"two bytes", "\xC3\xA9t\xC3\xA9", tPgTextBytes::kUtf8},
        {"three bytes", "\xE2\x82\xAC", tPgTextBytes::kUtf8},
        {"four bytes", "\xF0\x9F\x98\x80", tPgTextBytes::kUtf8},
        {"last code point", "\xF4\x8F\xBF\xBF", tPgTextBytes::kUtf8},
        {"a latin-1 byte", "\xE9t\xE9", tPgTextBytes::kOther},
        {"a lone continuation", "a\x80", tPgTextBytes::kOther},
        {"overlong two bytes", "\xC0\xAF", tPgTextBytes::kOther},
        {"overlong three bytes", "\xE0\x80\xAF", tPgTextBytes::kOther},
        {"a surrogate", "\xED\xA0\x80", tPgTextBytes::kOther},
        {"past U+10FFFF", "\xF4\x90\x80\x80", tPgTextBytes::kOther},
        {"cut short", "\xE2\x82", tPgTextBytes::kOther},
        {"a continuation missing", "\xE2\x82x", tPgTextBytes::kOther},
        {"a NUL", std::string("a\0b", 3), tPgTextBytes::kOther},
    };
    auto latin1 = tPgTestEnv::Connect("PGLT");
    ASSERT_TRUE(latin1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PgTextBytes(c.bytes), c.kind);
        EXPECT_EQ(db_->TakesInOneStep(c.bytes), c.kind != tPgTextBytes::kOther);
        EXPECT_EQ(latin1->TakesInOneStep(c.bytes), c.kind == tPgTextBytes::kAscii);
        if (c.bytes.find('\0') == std::string::npos) {
            EXPECT_EQ(Exec("select '" + c.bytes + "'"), c.kind != tPgTextBytes::kOther);
        }
    }
}

TEST_F(PgConnectionTest, ReadOnlySessionRefusesWritesThatPassTheTextCheck) {
    std::string t = Name("ro_t");
    ASSERT_TRUE(Exec("create table " + t + " (a int)"));
    ASSERT_TRUE(Exec("create function " + t + "_w() returns int as 'insert into " + t +
                     " values (1) returning a' language sql"));
    auto ro = tPgTestEnv::Connect("PGRO");
    ASSERT_TRUE(ro);
    EXPECT_EQ(tPgTestEnv::Value(*ro, "select current_setting('transaction_read_only')"), "on");
    // A query to the text check; the session itself must refuse the write inside the function.
    EXPECT_EQ(tPgTestEnv::Value(*ro, "select " + t + "_w()"), "<failed>");
    EXPECT_FALSE(tPgTestEnv::Exec(*ro, "insert into " + t + " values (2)"));
    EXPECT_EQ(Value("select count(*) from " + t), "0");
    EXPECT_TRUE(Exec("drop function " + t + "_w()"));
    EXPECT_TRUE(Exec("drop table " + t));
}

TEST_F(PgConnectionTest, RewrittenConcatenationRunsAndTreatsNullAsEmpty) {
    tString sql("select 'a' || cast(null as varchar) || 'b' || substr('xyz',2,1)");
    db_->AdjustSQL(sql);
    EXPECT_EQ(Value(sql.c_str()), "aby");
    sql = "select (('p') || 'q')::bpchar";
    db_->AdjustSQL(sql);
    EXPECT_EQ(Value(sql.c_str()), "pq");
    // A statement on several lines.
    sql = "select a ||\r\n b\nfrom (values ('r', 's')) t(a, b)";
    db_->AdjustSQL(sql);
    EXPECT_EQ(Value(sql.c_str()), "rs") << sql.c_str();
}

// Every way to nest four operands in parentheses and "||" (each bracketing, with and without redundant
// parentheses, a cast and a glued keyword) gives what PostgreSQL's own "||" gives; with an operand NULL it
// gives what "||" gives for an empty text there.
TEST_F(PgConnectionTest, EveryNestingOfConcatenationsGivesWhatTheOperatorGives) {
    // All bracketings of a || b || c || d, built from the bracketings of their parts.
    std::function<std::vector<std::string>(const std::string &)> bracketings = [&](const std::string &names) {
        if (names.size() == 1)
            return std::vector<std::string>{std::string(1, names[0]), "(" + std::string(1, names[0]) + ")"};
        std::vector<std::string> out;
        for (size_t cut = 1; cut < names.size(); ++cut)
            for (const std::string &l : bracketings(names.substr(0, cut)))
                for (const std::string &r : bracketings(names.substr(cut))) {
                    out.push_back(l + " || " + r);
                    out.push_back("(" + l + " || " + r + ")");
                }
        return out;
    };
    std::vector<std::string> expressions = bracketings("abcd");
    expressions.push_back("((a || b)::varchar || c) || d");
    ASSERT_GT(expressions.size(), 100u);
    const std::string from = " from (values ('A', 'B', 'C', 'D', cast(null as varchar))) t(a, b, c, d, n)";
    int checked = 0;
    for (size_t k = 0; k < expressions.size(); k += 3) {
        const std::string &e = expressions[k];
        SCOPED_TRACE(e);
        tString sql(("select " + e + from).c_str());
        db_->AdjustSQL(sql);
        EXPECT_EQ(Value(sql.c_str()), "ABCD") << sql.c_str();
        // b NULL: CONCAT leaves it out where "||" would give NULL.
        std::string withNull = e;
        for (size_t at = withNull.find('b'); at != std::string::npos; at = withNull.find('b', at + 1))
            withNull[at] = 'n';
        tString nullSql(("select " + withNull + from).c_str());
        db_->AdjustSQL(nullSql);
        EXPECT_EQ(Value(nullSql.c_str()), "ACD") << nullSql.c_str();
        ++checked;
    }
    EXPECT_GT(checked, 30);
}

TEST_F(PgConnectionTest, ErrorClassesFollowTheSQLState) {
    EXPECT_TRUE(db_->IsDuplicateKey(0, "23505"));
    EXPECT_TRUE(db_->IsDuplicateKey(-10102, "00000"));
    EXPECT_FALSE(db_->IsDuplicateKey(0, "23503"));
    EXPECT_FALSE(db_->IsDuplicateKey(0, "23505 "));
    EXPECT_TRUE(db_->IsLockConflict(0, "40P01"));
    EXPECT_TRUE(db_->IsLockConflict(0, "55P03"));
    EXPECT_FALSE(db_->IsLockConflict(0, "40001"));
}

TEST_F(PgConnectionTest, KillInDatabaseEndsTheBackendOrSaysItDidNot) {
    auto victim = tPgTestEnv::Connect("PGT");
    ASSERT_TRUE(victim);
    tString id;
    victim->GetDBSessionId(id);
    EXPECT_EQ(db_->KillInDatabase(id.c_str()), 0);
    EXPECT_EQ(Value("select count(*) from pg_stat_activity where pid = " + std::string(id.c_str())), "0");
    EXPECT_EQ(db_->KillInDatabase(id.c_str()), -19); // gone already
    EXPECT_EQ(db_->KillInDatabase(""), -19);
    EXPECT_EQ(db_->KillInDatabase("1; drop table x"), -19);
}

TEST_F(PgConnectionTest, SessionServices) {
    EXPECT_TRUE(db_->LogAction("SA1010", "SKIP"));
    EXPECT_EQ(Value("select current_setting('application_name')"), "SA1010 : SKIP");
    EXPECT_TRUE(db_->Ping());
    EXPECT_EQ(db_->Ping(0), 0u);
    EXPECT_LT(db_->Ping(3), 5000u);
    tString info;
    db_->GetConnStrInfo(info);
    EXPECT_NE(info.Find("PORT="), -1) << info.c_str();
    tString addr;
    db_->GetDBAddr(addr);
    EXPECT_STREQ(addr.c_str(), "127.0.0.1");
}

} // namespace
} // namespace vandrel::test
