// labels: pg mariadb e2e
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "lib_common/statuscodes.h"
#include "tests/lib_vandrel/dbserver/sessionclient.h"
#include "tests/support/standinstrict.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

class InfoRequests : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    // Each instantiation below counts as a suite of its own for googletest, so this runs after
    // each of them and the next one starts with no servers.
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    // The environments added here differ from E2E in one kind of setting each, which lets
    // ReadOnlyFlagsAndSpacesFollowTheEnvironment tie an answer to its setting.
    void Configure(tTableServer &server) override {
        server.AddEnvironment("E2ERO", {{"ReadOnly", "1"}});
        server.AddEnvironment("E2EDRO", {{"DataReadOnly", "1"}});
        server.AddEnvironment("E2ESP", {{"TableSpace", "pg_default"}, {"IndexSpace", "idxspace"}});
        if (server.Dbms() == tDbms::StandIn("POSTGRES")) {
            // The first login to E2ESP makes the server's own tables in its table space, their indexes in
            // its index space.
            tStandinScript rules;
            // Each table needs two rules, one for itself and one for its indexes, twelve in all.
            // The space names repeat the settings of E2ESP above, so a change there has to be made
            // here too.
            for (const char *table :
                 {"QOR_FIELD", "QOR_PARAM", "QOR_SP", "QOR_VIEW", "QOR_IDXSTATS", "QOR_VIRTUALIDX"}) {
                rules.On(std::string("CREATE TABLE ") + table + "({*}) TABLESPACE pg_default");
                rules.On(std::string("CREATE {*}INDEX {name} ON ") + table + "({*}) TABLESPACE idxspace");
            }
            server.AddStartRules(rules);
        }
        server.SetGeneral("CanAcceptKVAPIOutdated", "1");
    }

    // Hides the Table of the base class, so the tests here give only the row count and the I_ is
    // passed for them.
    std::string Table(int rows) { return tBothDbmsTest::Table(rows, "I_"); }

    std::unique_ptr<tSessionClient> Session(const std::string &alias = "E2E") {
        auto client = std::make_unique<tSessionClient>();
        // An ASSERT cannot be used in a function that returns a value, so after a failed login the
        // client is still returned and the test goes on to fail at its first request.
        EXPECT_TRUE(client->Login(server_->Port(), Environment(alias))) << server_->Process().Output();
        return client;
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, InfoRequests,
                         ::testing::Values(tDbms::Postgres, tDbms::MySQL, tDbms::StandIn("POSTGRES")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(Informix, InfoRequests, ::testing::Values(tDbms::StandIn("INFORMIX")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(MSSQL, InfoRequests, ::testing::Values(tDbms::StandIn("MSSQL")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(DB2, InfoRequests, ::testing::Values(tDbms::StandIn("DB2")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(OpenEdge, InfoRequests, ::testing::Values(tDbms::StandIn("OPENEDGE")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(Oracle, InfoRequests,
                         ::testing::Values(tDbms::StandIn("ORACLE"), tDbms::StandIn("TIBERO"),
                                           tDbms::StandIn("ORACLEODBC")),
                         DbmsParamName);

// regex_match wants the whole text to fit, so the patterns need no anchors: "12.34 KB" does not
// pass the pattern of item 2, which ends after the two decimals.
bool Matches(const std::string &text, const char *pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// Every information item, with and without its argument, against what the server, the session and the
// database hold.
TEST_P(InfoRequests, ItemsAnswerTheirTexts) {
    const std::string table = Table(3);
    auto s = Session();
    const std::string self = std::to_string(s->ThreadId());
    // The table stays open to the end of the test, because item 24 is asked for its registration
    // after the loop.
    ASSERT_EQ(s->Open(table), 0) << s->Error();

    struct Case {
        uint8_t item;
        const char *argument; // null: none
        std::function<bool(const std::string &)> ok;
    };
    // The makers of checks copy their text into the returned function, since the argument is gone
    // by the time the check runs. The one for patterns keeps only a pointer, which is enough for
    // string literals.
    auto is = [](std::string wanted) { return [wanted](const std::string &t) { return t == wanted; }; };
    auto like = [](const char *pattern) {
        return [pattern](const std::string &t) { return Matches(t, pattern); };
    };
    auto has = [](std::string part) {
        return [part](const std::string &t) { return t.find(part) != std::string::npos; };
    };
    // The cases hold pointers into this string, so it must live as long as they do and must not be
    // changed.
    const std::string selfArg = self;
    // Where the answer depends on the machine or on other sessions, only its form or a part of it
    // is checked. Item 22 is 52429824, that is 50 MB and 1 KB; the memo length in
    // StructSendsTypeLettersByClientBuild is the same figure without the 1 KB. Item 14 answers a
    // line only for the id of a live session, here the session's own.
    const Case cases[] = {
        {0, nullptr, is("")},
        {1, nullptr, has("Vandrel")},
        {2, nullptr, like("[0-9]+\\.[0-9]{2}")},
        {3, nullptr, like("[0-9]+\\.[0-9]{2} KB")},
        {4, nullptr, [](const std::string &t) { return !t.empty(); }},
        {6, nullptr, like("[1-9][0-9]*")},
        {7, nullptr, is("1")},
        {8, nullptr, is("")},
        {9, nullptr, like("[0-9]+\\.[0-9]{2} KB")},
        {10, nullptr, has(self)},
        {11, selfArg.c_str(), is("")},
        {11, "1", is("")},
        {12, "86400", is("")},
        {13, nullptr,
         [](const std::string &t) {
             return t.find('\n') != std::string::npos && t.find('\t') == std::string::npos;
         }},
        {14, nullptr, is("")},
        {14, "1", is("")},
        {14, selfArg.c_str(), [](const std::string &t) { return t.find('\t') != std::string::npos; }},
        {15, nullptr, is("STANDALONE")},
        {16, nullptr, is("")},
        {17, nullptr, has(self)},
        {17, "86400", is("")},
        {18, nullptr, is("64")},
        {19, nullptr, is("WINDOWS")},
        {20, nullptr, is("RELEASE")},
        {21, nullptr, is("0")},
        {22, nullptr, is(std::to_string(50 * 1048576 + 1024))},
        {23, nullptr, is("")},
        {24, nullptr, is("")},
        {24, "NO_SUCH_TABLE", is("")},
        {25, nullptr, is("0")},
        {26, nullptr, is("0")},
        {27, nullptr, is("")},
        // Whether the connection is one of ODBC: Oracle's over OCI is not.
        {29, nullptr, is(std::string(GetParam().Name()) == "ORACLE" ? "0" : "1")},
        {30, nullptr, is("")},
        {32, nullptr, is("")},
        {255, nullptr, is("")},
    };
    for (const Case &c : cases) {
        // A null argument sends the request without one, which is a different request from one
        // with an empty text.
        const std::string text = c.argument ? s->Info(c.item, c.argument) : s->Info(c.item);
        EXPECT_TRUE(c.ok(text)) << "item " << int(c.item) << " [" << (c.argument ? c.argument : "") << "]: ["
                                << text << "]";
    }
    // The open registration of the table, through its name in any case; the own status line both ways.
    std::string lower = table;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(s->Info(24, lower).empty());
    // Item 14 parts its fields with tabs and item 13 with newlines, so the tabs are turned into
    // newlines before the two are compared.
    std::string line = s->Info(14, self);
    for (char &c : line)
        if (c == '\t')
            c = '\n';
    // Only the part before "IO [" is compared. If that mark were missing from both, find would
    // give npos and the whole texts would be compared.
    EXPECT_EQ(line.substr(0, line.find("IO [")), s->Info(13).substr(0, line.find("IO [")));
}

// Read-only and data-read-only environments, and the space settings of an environment.
TEST_P(InfoRequests, ReadOnlyFlagsAndSpacesFollowTheEnvironment) {
    // Item 25 is set by either kind of read-only, item 26 by ReadOnly alone; E2EDRO, with 1 and 0,
    // is the case that tells them apart.
    struct Case {
        const char *environment;
        const char *item25, *item26, *item27, *item28;
    } cases[] = {{"E2E", "0", "0", "", ""},
                 {"E2ERO", "1", "1", "", ""},
                 {"E2EDRO", "1", "0", "", ""},
                 {"E2ESP", "0", "0", "pg_default", "idxspace"}};
    for (const Case &c : cases) {
        // The environment is chosen at login, so each case needs a session of its own.
        auto s = Session(c.environment);
        EXPECT_EQ(s->Info(25), c.item25) << c.environment;
        EXPECT_EQ(s->Info(26), c.item26) << c.environment;
        EXPECT_EQ(s->Info(27), c.item27) << c.environment;
        EXPECT_EQ(s->Info(28), c.item28) << c.environment;
    }
}

// Argument lengths below zero or past the bytes sent, and a cut request: an empty text, nothing run, and
// the session answers the next request.
TEST_P(InfoRequests, MalformedArgumentLengthsAnswerEmptyTexts) {
    auto s = Session();
    // The length is kept apart from the bytes so that the two can disagree, as in 100 announced
    // with the three bytes of "abc". The last case has a correct length: there it is the sub-code
    // 200 that gets the empty text.
    struct Case {
        int16_t code;
        uint8_t sub;
        int16_t length;
        const char *bytes;
    } cases[] = {{OP_GETINFO, 1, -1, ""},      {OP_GETINFO, 1, 100, "abc"}, {OP_INTERNALF, 6, -5, "x"},
                 {OP_INTERNALF, 6, 4, "ab"},   {OP_SQLREPLAY, 'n', -1, ""}, {OP_SQLREPLAY, 'n', 30, "COUNT"},
                 {OP_INTERNALF, 200, 3, "abc"}};
    for (const Case &c : cases) {
        tFrame reply;
        ASSERT_TRUE(s->Client.Call(s->Request(c.code)
                                       .Char(static_cast<char>(c.sub))
                                       .Short(c.length)
                                       .Bytes(c.bytes, std::strlen(c.bytes)),
                                   reply));
        EXPECT_EQ(reply.GetText(), "") << c.code << "/" << int(c.sub);
        EXPECT_EQ(reply.Remaining(), 0u);
        // Asked after each case, so that a session knocked out of step by leftover bytes is
        // noticed at the request that caused it.
        EXPECT_TRUE(s->Answers());
    }
    // A request with only its code.
    tFrame reply;
    ASSERT_TRUE(s->Client.Call(s->Request(OP_GETINFO), reply));
    EXPECT_EQ(reply.GetText(), "");
    // The malformed replay requests above must not have left an entry in the queue.
    EXPECT_EQ(s->Replay("COUNT"), "0");
}

// OP_GETIO lists every live session; thread ids that do not fit its int16 field go as -1.
TEST_P(InfoRequests, GetIOListsEverySession) {
    auto a = Session();
    // Both sessions have to be alive when the list is asked for, although only the first one asks.
    auto b = Session();
    tFrame reply;
    ASSERT_TRUE(a->Client.Call(a->Request(OP_GETIO), reply));
    const int16_t count = reply.GetShort();
    // The server is shared by the suite and may still hold other sessions, so the count has only a
    // lower bound.
    EXPECT_GE(count, 2);
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) {
        // Each session takes two shorts, its thread id and a zero; both must be read to reach the
        // next one.
        ids.push_back(reply.GetShort());
        EXPECT_EQ(reply.GetShort(), 0);
    }
    EXPECT_FALSE(reply.Overrun());
    EXPECT_EQ(reply.Remaining(), 0u);
    for (int32_t id : {a->ThreadId(), b->ThreadId()}) {
        // An id of 32767 still goes out as it is, while 32768 becomes -1. For such a session the
        // search shows only that some entry with -1 is there.
        const int wire = id <= 32767 ? id : -1;
        EXPECT_NE(std::find(ids.begin(), ids.end(), wire), ids.end()) << id;
    }
}

// Objects of the database, the check-up report, the DBMS session ids and the client-cache switch.
TEST_P(InfoRequests, ObjectsCheckUpSessionIdsAndCacheSwitch) {
    const std::string table = Table(1);
    auto s = Session();
    // The reply has no status word: one byte says whether the object was found, and the text after
    // it names its kind, which is empty for an unknown name.
    auto object = [&](const std::string &name, std::string &kind) {
        tFrame reply;
        EXPECT_TRUE(s->Client.Call(s->Request(OP_GETOBJECT).Text(name), reply));
        char found = reply.GetChar();
        kind = reply.GetText();
        return found;
    };
    std::string kind;
    EXPECT_EQ(object(table, kind), 1);
    EXPECT_FALSE(kind.empty());
    EXPECT_EQ(object("NO_SUCH_OBJECT", kind), 0);
    EXPECT_EQ(kind, "");
    EXPECT_EQ(object("#NOTEMP", kind), 0);

    tFrame reply;
    ASSERT_TRUE(s->Client.Call(s->Request(OP_CHECKUP), reply));
    const int16_t length = reply.GetShort();
    const std::string report = reply.GetText();
    EXPECT_GT(length, 0);
    // The length sent ahead of the report does not count the closing NUL.
    EXPECT_EQ(static_cast<size_t>(length), report.size());

    ASSERT_TRUE(s->Client.Call(s->Request(OP_GETDBSID), reply));
    const std::string ids = reply.GetText();
    // The size is asserted first because front and back are undefined on an empty string, and a
    // single character could not be both brackets.
    ASSERT_GE(ids.size(), 2u) << ids;
    EXPECT_EQ(ids.front(), '(');
    EXPECT_EQ(ids.back(), ')');

    // The name is taken in any case and with blanks around it, but the value only in capitals:
    // "set_cache=ON" is accepted and "SET_CACHE=on" is not. The status is 0 in all five cases, so
    // only the text after it tells a client that the switch was taken.
    struct Case {
        const char *command;
        bool withText;
        const char *text;
    } cases[] = {{"set_cache=ON", true, "OK - SET_CACHE=ON"},
                 {" SET_CACHE =OFF", true, "OK - SET_CACHE=OFF"},
                 {"SET_CACHE=on", false, ""},
                 {"=SET_CACHE", false, ""},
                 {"OTHER=ON", false, ""}};
    for (const Case &c : cases) {
        ASSERT_TRUE(s->Client.Call(s->Request(OP_SETCACHE).Text(c.command), reply));
        EXPECT_EQ(reply.GetShort(), 0) << c.command;
        EXPECT_EQ(reply.Remaining() > 0, c.withText) << c.command;
        if (c.withText) {
            EXPECT_EQ(reply.GetText(), c.text);
        }
    }
}

// OP_STRUCT sends type letters only to clients built after 20171117; memo lengths are the session's
// string-size limit less 1 KB; an unknown table has no columns.
TEST_P(InfoRequests, StructSendsTypeLettersByClientBuild) {
    const std::string table = Table(1);
    // The two builds stand on either side of the limit: the first is still without letters, the
    // second is the first to get them.
    for (const char *build : {"20171117", "20171118"}) {
        // Session() is not used here because the client build has to be set in the login fields
        // before the login.
        tSessionClient s;
        ASSERT_TRUE(s.Client.Connect(static_cast<uint16_t>(server_->Port())));
        tDataHelloFields hello;
        hello.Environment = Environment();
        hello.Build = build;
        ASSERT_EQ(s.Client.Login(hello), 0) << build << server_->Process().Output();
        // Comparing as text works because both dates have eight digits, year first.
        const bool letters = std::string(build) > "20171117";
        tFrame reply;
        ASSERT_TRUE(s.Client.Call(s.Request(OP_STRUCT).Text(table), reply));
        const int32_t count = reply.GetInt();
        // On a stand-in the catalogue holds the definition's fields and the three control columns.
        EXPECT_EQ(std::to_string(count),
                  IsStandIn()
                      ? std::to_string(StandinTable(table).Fields().size() + 3)
                      : Db("select count(*) from information_schema.columns where lower(table_name) = "
                           "lower('" +
                           table + "') and table_schema = " + server_->Db().SchemaExpr()));
        std::string types;
        for (int32_t i = 0; i < count; ++i) {
            // The fields must be read in this order even where the value is dropped. A letter that
            // was sent but not read would shift each later column by one byte, which the Overrun
            // and Remaining checks after the loop would show.
            const std::string name = reply.GetText();
            const std::string dbType = reply.GetText();
            reply.GetChar();
            const int32_t length = reply.GetInt();
            reply.GetInt();
            if (letters)
                types += reply.GetChar();
            if (name == "A1_OBS") {
                EXPECT_EQ(length, 50 * 1048576);
            } else if (name == "A1_COD") {
                EXPECT_EQ(length, 6);
            }
            EXPECT_FALSE(dbType.empty()) << name;
        }
        EXPECT_FALSE(reply.Overrun()) << build;
        EXPECT_EQ(reply.Remaining(), 0u) << build;
        if (letters) {
            EXPECT_EQ(types.find('R'), std::string::npos) << types;
        }
        ASSERT_TRUE(s.Client.Call(s.Request(OP_STRUCT).Text("NO_SUCH_TABLE"), reply));
        // The unknown table answers a count of zero and not an error status.
        EXPECT_EQ(reply.GetInt(), 0);
    }
}

// A whole query result in one reply: the rows and -25, the cut at 1 MB with -56, bound values, and the
// refusals; the work area is free again each time.
TEST_P(InfoRequests, SqlToArrSendsTheWholeResult) {
    if (IsStandIn())
        GTEST_SKIP() << "its wide rows come of PostgreSQL's and MariaDB's own SQL (repeat, generate_series)";
    const std::string table = Table(10);
    auto s = Session();
    // Runs one statement and collects the first column of its rows. A status other than 0 leaves
    // codes empty and end at 0; otherwise end gets the code that closes the rows.
    auto run = [&](const std::string &sql, const std::string &values, std::vector<std::string> &codes,
                   int16_t &end) -> int16_t {
        tFrame reply;
        int16_t status = s->Call(s->Request(OP_SQLTOARR).Text(sql).Text(values), reply);
        codes.clear();
        end = 0;
        if (status != 0)
            return status;
        // The description of the result and a further status come before the rows, so both must be
        // taken off before the first marker can be read.
        s->ReadOpenReply(reply);
        tTableClient::ReadStatus(reply);
        for (;;) {
            // A 0 announces a row and any other value ends the rows. The overrun check stops the
            // loop when a reply breaks off without an end code.
            const int16_t marker = reply.GetShort();
            if (marker != 0 || reply.Overrun()) {
                end = marker;
                break;
            }
            tRecordBlock record = s->ReadRecord(reply);
            codes.push_back(s->Value(record, s->Fields.front().Name));
        }
        EXPECT_EQ(reply.Remaining(), 0u);
        return status;
    };
    std::vector<std::string> codes;
    int16_t end = 0;
    ASSERT_EQ(run("select A1_COD from " + table + " order by R_E_C_N_O_", "", codes, end), 0) << s->Error();
    EXPECT_EQ(end, -25);
    std::string joined;
    for (const std::string &c : codes)
        joined += (joined.empty() ? "" : ",") + c;
    EXPECT_EQ(joined, List("select rtrim(A1_COD) from " + table + " order by R_E_C_N_O_"));
    // Kept for comparison: the later statements must get the same number, which they can only do
    // if each one gives its work area back.
    const int16_t area = s->Area;

    // The values come in one text, parted by the byte 2, one for each marker in order: C007 for
    // the first and NAME1 for the second. They belong to different rows, hence two codes.
    ASSERT_EQ(
        run("select A1_COD from " + table + " where A1_COD = ? or A1_NOME = ?", "C007\x02NAME1", codes, end),
        0)
        << s->Error();
    EXPECT_EQ(end, -25);
    EXPECT_EQ(codes.size(), 2u);
    EXPECT_EQ(s->Area, area);

    // 2000 rows of 2000 characters make 4,000,000 bytes, far over the 1 MB of a reply, so at most
    // some 520 of them can go out.
    ASSERT_EQ(run(IsMySQL()
                      ? "select cast(repeat('x', 2000) as char(2000)) as WIDE from seq_1_to_2000"
                      : "select cast(repeat('x', 2000) as char(2000)) as WIDE from generate_series(1, 2000)",
                  "", codes, end),
              0)
        << s->Error();
    EXPECT_EQ(end, -56);
    // The rows sent fill most of a reply, and are not all of them.
    EXPECT_GT(codes.size() * static_cast<size_t>(s->Fields.front().Length), 800000u);
    EXPECT_LT(codes.size(), 2000u);

    // A row whose value its field cannot hold (six two-byte characters in a CHAR(6)) ends the rows with the
    // refusal, never with -25 as if the rows before it were all.
    if (!IsMySQL()) {
        ASSERT_EQ(run("select cast(case when n = 3 then repeat(chr(231), 6) else 'abc' end as char(6)) as "
                      "A1_COD from generate_series(1, 4) n",
                      "", codes, end),
                  0)
            << s->Error();
        // The two rows before the bad one are delivered; the fourth would fit its field but is not
        // sent any more.
        EXPECT_EQ(codes, (std::vector<std::string>{"abc", "abc"}));
        EXPECT_EQ(end, -19);
        EXPECT_NE(s->Error().find("Field A1_COD holds 12 bytes"), std::string::npos) << s->Error();
    }

    // The refusals: a statement that is no query, a marker without a value, and one marker with
    // two values.
    EXPECT_EQ(run("delete from " + table, "", codes, end), -19);
    EXPECT_NE(s->Error().find("Invalid Select / Query Statement"), std::string::npos);
    EXPECT_EQ(run("select A1_COD from " + table + " where A1_COD = ?", "", codes, end), -19);
    // The literal is split because b is a hex digit: written in one piece, \x02b would be the
    // single character 0x2B and there would be no separator.
    EXPECT_EQ(run("select A1_COD from " + table + " where A1_COD = ?",
                  "a\x02"
                  "b",
                  codes, end),
              -19);
    // Still ten rows, so the delete was refused before it reached the table.
    EXPECT_EQ(Db("select count(*) from " + table), "10");

    // The work area is free: a table opened now takes it.
    ASSERT_EQ(s->Open(table), 0);
    EXPECT_EQ(s->Area, area);
}

// On Oracle's kinds, whose library binds values by place without counting them, a value list that does not
// pair up with the text's markers is refused before anything is sent; a text with none takes no values.
TEST_P(InfoRequests, SqlToArrRefusesValuesThatDoNotPairUpOnOracle) {
    if (!GetParam().IsOracle())
        GTEST_SKIP() << "Oracle's kinds; the others run the refusals on a DBMS above";
    // Both statements get the one value C1, which is too few for two markers and too many for
    // none. The table does not have to exist, since its name only serves to find the statement in
    // the log.
    auto s = Session();
    const struct {
        const char *sql;
        const char *error;
    } cases[] = {
        {"select A1_COD from I_NONE where A1_COD = ? and A1_NOME = ?",
         "Invalid bind parameter count 1 - Expected 2"},
        {"select A1_COD from I_NONE", "Invalid bind parameter count 1 - Expected 0"},
    };
    // Taken after the login, so that the statements the session ran to start up are left out of
    // the search.
    const size_t mark = StandinLog().Mark();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        tFrame reply;
        EXPECT_EQ(s->Call(s->Request(OP_SQLTOARR).Text(c.sql).Text("C1"), reply), COMMAND_FAILED);
        EXPECT_NE(s->Error().find(c.error), std::string::npos) << s->Error();
    }
    EXPECT_EQ(StandinLog().Find({"I_NONE"}, mark).size(), 0u) << StandinLog().Text(mark);
    EXPECT_EQ(StandinUnanswered(mark), "");
}

// Every replay word: on and off with their queue entries, the count, the block of entries with form feeds
// between them, the report, clear, and the words that do nothing.
TEST_P(InfoRequests, ReplayWordsKeepTheirQueue) {
    // A fresh session starts with an empty queue, and the counts below rest on that.
    auto s = Session();
    const std::string self = std::to_string(s->ThreadId());
    // The sub-code n without an argument answers its own name, while the unknown sub-code x at the
    // end answers an empty text.
    EXPECT_EQ(s->CodeAndArgument(OP_SQLREPLAY, 'n', nullptr), "SQLREPLAY");
    EXPECT_EQ(s->Replay("GETBLOCK"), "");
    EXPECT_EQ(s->Replay("on"), "ON");
    // Switching on twice answers ON both times but queues one entry, as the count of 1 shows.
    EXPECT_EQ(s->Replay("ON"), "ON");
    EXPECT_EQ(s->Replay("COUNT"), "1");
    EXPECT_EQ(s->Info(18), "64");
    const std::string report = s->Replay("TRACEUSERINFO");
    EXPECT_EQ(report.rfind("-- Current connection running at ", 0), 0u) << report;
    EXPECT_NE(report.find("[INFO] Operation Calls :\n"), std::string::npos);
    EXPECT_NE(report.find("[INFO] SQLReplay Trace Timer ( "), std::string::npos);
    EXPECT_EQ(s->Replay("Off"), "OFF");
    EXPECT_EQ(s->Replay("OFF"), "OFF");
    // At least three entries are due: one for ON, one for the report and one for OFF. Only a lower
    // bound is checked, so further entries in between do no harm.
    const int entries = std::stoi(s->Replay("COUNT"));
    EXPECT_GE(entries, 3);
    const std::string block = s->Replay("GETBLOCK");
    // The form feed stands between entries and not after the last, so three entries hold two of
    // them.
    EXPECT_EQ(std::count(block.begin(), block.end(), '\x0C'), entries - 1) << block;
    EXPECT_EQ(block.rfind(self + "|", 0), 0u) << block;
    EXPECT_NE(block.find("|SET_ADVSQLREPLAY_ON|-- Begin AdvSQLReplay at "), std::string::npos);
    EXPECT_NE(block.find("|GET_ADVSQLREPLAY_INFO|"), std::string::npos);
    EXPECT_NE(block.find("|SET_ADVSQLREPLAY_OFF|-- EndSQLReplay at "), std::string::npos);
    EXPECT_NE(block.back(), '\x0C');
    // Fetching the block also empties the queue, so the same entries are not handed out twice.
    EXPECT_EQ(s->Replay("COUNT"), "0");

    EXPECT_EQ(s->Replay("ON"), "ON");
    // Clearing drops the entry that ON has just queued.
    EXPECT_EQ(s->Replay("clear"), "CLEAR");
    EXPECT_EQ(s->Replay("COUNT"), "0");
    EXPECT_EQ(s->Replay("NONSENSE"), "");
    EXPECT_EQ(s->CodeAndArgument(OP_SQLREPLAY, 'x', nullptr), "");
    EXPECT_EQ(s->Replay("OFF"), "OFF");
}

} // namespace
} // namespace vandrel::test
