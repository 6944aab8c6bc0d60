// labels: pg mariadb e2e
// The client library end to end: a C program built only against kvapi.h and libkvapi.so drives a data
// session on the real server and PostgreSQL or MariaDB; what it prints is compared with the database itself.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

class KvapiSession : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }

    // Runs the C program; its output lines.
    std::vector<std::string> Run(const std::string &table, const std::string &mode) {
        // Bounded, so that a program that hangs fails the test instead of holding it.
        constexpr int kSeconds = 60;
        const std::string command = "timeout -k 5 " + std::to_string(kSeconds) + " " + KVAPI_SESSION_PATH +
                                    " " + std::to_string(server_->Port()) + " " + server_->Environment() +
                                    " " + table + " " + mode + " 2>&1";
        std::string out;
        if (FILE *pipe = ::popen(command.c_str(), "r")) {
            char chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
                out.append(chunk, n);
            const int rc = ::pclose(pipe);
            if (WIFEXITED(rc) && WEXITSTATUS(rc) == 124)
                out += "<the program did not end within " + std::to_string(kSeconds) + " s>\n";
        }
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The lines that start with tag, the tag removed.
    static std::vector<std::string> Tagged(const std::vector<std::string> &lines, const std::string &tag) {
        std::vector<std::string> out;
        for (const std::string &line : lines)
            if (line.rfind(tag + " ", 0) == 0)
                out.push_back(line.substr(tag.size() + 1));
        return out;
    }

    static std::vector<std::string> Split(const std::string &text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    static std::string Joined(const std::vector<std::string> &lines) {
        std::string out;
        for (const std::string &line : lines)
            out += line + "\n";
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, KvapiSession, ::testing::Values(tDbms::Postgres, tDbms::MySQL), DbmsParamName);

TEST_P(KvapiSession, ReadsWhatTheDatabaseHoldsInRecordAndIndexOrder) {
    ASSERT_EQ(server_->MakeTable("T_KVREAD", 45), "");
    const std::vector<std::string> out = Run("T_KVREAD", "read");
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), "DONE") << Joined(out);

    EXPECT_EQ(Tagged(out, "RECCOUNT"), std::vector<std::string>{"45"});
    const std::string fields = Joined(Tagged(out, "FIELD"));
    EXPECT_NE(fields.find("A1_COD C 6"), std::string::npos) << fields;
    EXPECT_NE(fields.find("A1_VAL F 15"), std::string::npos) << fields;

    // 45 rows cross the server's pages of 40 in both directions.
    EXPECT_EQ(Tagged(out, "REC"),
              Split(server_->Db().Run(
                  "select concat(r_e_c_n_o_, ' ', trim(a1_cod)) from T_KVREAD order by r_e_c_n_o_")));
    EXPECT_EQ(Tagged(out, "REC-BACK"),
              Split(server_->Db().Run("select r_e_c_n_o_ from T_KVREAD order by r_e_c_n_o_ desc")));
    EXPECT_EQ(Tagged(out, "IDX"),
              Split(server_->Db().Run(
                  "select concat(r_e_c_n_o_, ' ', trim(a1_cod)) from T_KVREAD order by a1_cod, r_e_c_n_o_")));
    EXPECT_EQ(
        Tagged(out, "IDX-BACK"),
        Split(server_->Db().Run("select r_e_c_n_o_ from T_KVREAD order by a1_cod desc, r_e_c_n_o_ desc")));

    EXPECT_EQ(Tagged(out, "GOTO"), std::vector<std::string>{"3"});
}

TEST_P(KvapiSession, SeeksExactAndSoft) {
    ASSERT_EQ(server_->MakeTable("T_KVSEEK", 45), "");
    const std::vector<std::string> out = Run("T_KVSEEK", "seek");
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), "DONE") << Joined(out);
    // C002 is row 44 (codes count down); a soft seek of C0025 stops on the next greater key, C003.
    EXPECT_EQ(Tagged(out, "SEEK"), (std::vector<std::string>{"C002 0 44", "NOPE -25 1"}));
    EXPECT_EQ(Tagged(out, "SOFTSEEK"), std::vector<std::string>{"C0025 -28 43"});
}

TEST_P(KvapiSession, WritesLocksAndTransactionsReachTheDatabase) {
    ASSERT_EQ(server_->MakeTable("T_KVWRITE", 6), "");
    const std::vector<std::string> out = Run("T_KVWRITE", "write");
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), "DONE") << Joined(out);

    EXPECT_EQ(Tagged(out, "INSERT"), std::vector<std::string>{"7"});
    EXPECT_EQ(
        server_->Db().Run("select trim(a1_cod), trim(a1_nome), a1_val from T_KVWRITE where r_e_c_n_o_ = 7"),
        "Z999|UPDATED|7.25");
    EXPECT_EQ(server_->Db().Run("select r_e_c_n_o_ from T_KVWRITE where d_e_l_e_t_ = '*' order by 1"), "2");
    EXPECT_EQ(Tagged(out, "SECOND"), (std::vector<std::string>{"LOCK -31", "LOCK AFTER UNLOCK 0"}));
    EXPECT_EQ(server_->Db().Run(
                  "select trim(a1_nome) from T_KVWRITE where r_e_c_n_o_ in (4, 5) order by r_e_c_n_o_"),
              "NAME4\nCOMMITTED");
}

// Soft locks through the exports: a flush writes only what the application changed, a conflicting change of a
// number is seen whole (1.0 to 1.5 keeps the first byte of the double), and a commit whose flush fails keeps
// the soft-lock list.
TEST_P(KvapiSession, SoftLocksKeepTheDataTheyWereGiven) {
    ASSERT_EQ(server_->MakeTable("T_KVSOFT", 3), "");
    const bool mysql = GetParam() == tDbms::MySQL;
    ASSERT_EQ(server_->Db().Run(std::string("alter table T_KVSOFT add A1_QTD ") +
                                (mysql ? "double" : "float8") +
                                " not null default 0; update T_KVSOFT set A1_VAL = 12.5, A1_QTD = 7 where "
                                "r_e_c_n_o_ = 1; update T_KVSOFT set A1_VAL = 1.0 where r_e_c_n_o_ = 2"),
              "");
    const std::vector<std::string> out = Run("T_KVSOFT", "soft");
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), "DONE") << Joined(out);

    const std::vector<std::string> flush = Tagged(out, "FLUSH");
    ASSERT_EQ(flush.size(), 1u) << Joined(out);
    EXPECT_EQ(flush[0].rfind("0 ", 0), 0u) << flush[0];
    EXPECT_EQ(server_->Db().Run("select trim(a1_cod), trim(a1_nome), a1_val, a1_qtd from T_KVSOFT where "
                                "r_e_c_n_o_ = 1"),
              "SOFT1||12.5|7");

    const std::vector<std::string> conflict = Tagged(out, "CONFLICT");
    ASSERT_EQ(conflict.size(), 1u) << Joined(out);
    EXPECT_EQ(conflict[0].rfind("-19 ", 0), 0u) << conflict[0];
    EXPECT_NE(conflict[0].find("have changes conflict on field [A1_VAL]"), std::string::npos) << conflict[0];
    EXPECT_EQ(server_->Db().Run("select a1_val from T_KVSOFT where r_e_c_n_o_ = 2"), "1.5");

    EXPECT_EQ(Tagged(out, "COMMIT"), std::vector<std::string>{"-19 LIST 3"}) << Joined(out);
    EXPECT_EQ(server_->Db().Run("select trim(a1_nome), a1_val from T_KVSOFT where r_e_c_n_o_ = 3"),
              "NAME3|9");
}

} // namespace
} // namespace vandrel::test
