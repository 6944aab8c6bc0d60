// labels: pg
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

class NavigationPg : public IsamPgTest {
protected:
    // CODE repeats every 7 rows, so an index on it is full of duplicate keys; every 5th row is marked
    // deleted when `deleted` is set.
    std::string MakeCodes(const char *base, int rows, bool deleted = false, bool large = false,
                          const std::string &recnos = "g") {
        std::string t = Name(base);
        tTableDefinition def(t.c_str(), db_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("NAME", 'C', 20, 0, true, true);
        def.AddField("VAL", 'N', 12, 2, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        def.SetLargeRecno(large);
        tString sql;
        db_->GetCreateTableSQL(sql, &def);
        EXPECT_TRUE(Exec(sql.c_str())) << sql.c_str();
        tables_.push_back(t);
        EXPECT_TRUE(
            Exec("insert into " + t +
                 " (code, name, val, d_e_l_e_t_, r_e_c_n_o_) select lpad((g % 7)::text, 6, '0'), 'N' || "
                 "(1000 - g)::text, g * 1.25, " +
                 (deleted ? "case when g % 5 = 0 then '*' else ' ' end" : "' '") + ", " + recnos +
                 " from generate_series(1, " + std::to_string(rows) + ") g"));
        EXPECT_TRUE(Exec("create index " + t + "_1 on " + t + " (code, r_e_c_n_o_, d_e_l_e_t_)"));
        return t;
    }
    static std::vector<int64_t> Reversed(std::vector<int64_t> v) {
        std::reverse(v.begin(), v.end());
        return v;
    }
};

TEST_F(NavigationPg, WalksEveryRowInRecordNumberAndIndexOrderBothWays) {
    for (int rows : {0, 1, 39, 40, 41, 1000}) {
        SCOPED_TRACE(rows);
        std::string t = MakeCodes(("nav" + std::to_string(rows)).c_str(), rows);
        tISAMFile *file = OpenFile(t);
        ASSERT_TRUE(file);

        std::vector<int64_t> byRecno = Recnos("select r_e_c_n_o_ from " + t + " order by r_e_c_n_o_");
        EXPECT_EQ(Walk(*file, 1), byRecno);
        EXPECT_EQ(Walk(*file, -1), Reversed(byRecno));

        ASSERT_EQ(file->SetOrder(1), 0);
        std::vector<int64_t> byCode = Recnos("select r_e_c_n_o_ from " + t + " order by code, r_e_c_n_o_");
        EXPECT_EQ(Walk(*file, 1), byCode);
        EXPECT_EQ(Walk(*file, -1), Reversed(byCode));
    }
}

TEST_F(NavigationPg, SetDeletedHidesMarkedRowsInBothOrders) {
    std::string t = MakeCodes("navdel", 300, true);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    file->SetDeleted(true);
    const std::string live = " where d_e_l_e_t_ = ' '";
    EXPECT_EQ(Walk(*file, 1), Recnos("select r_e_c_n_o_ from " + t + live + " order by r_e_c_n_o_"));
    ASSERT_EQ(file->SetOrder(1), 0);
    std::vector<int64_t> byCode = Recnos("select r_e_c_n_o_ from " + t + live + " order by code, r_e_c_n_o_");
    EXPECT_EQ(Walk(*file, 1), byCode);
    EXPECT_EQ(Walk(*file, -1), Reversed(byCode));
    file->SetDeleted(false);
    EXPECT_EQ(Walk(*file, 1).size(), 300u);
}

// Records marked deleted outside the file after their page was read are passed over by the steps that reach
// them, both ways and in index order, as a page read now would leave them out (a skip of several steps counts
// none of them); one deleted at the end of the table leaves the file where it stood.
TEST_F(NavigationPg, SetDeletedPassesOverRecordsDeletedAfterTheirPageWasRead) {
    std::string t = MakeCodes("navlate", 100);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    file->SetDeleted(true);
    auto mark = [&](const std::string &recnos) {
        ASSERT_TRUE(Exec("update " + t + " set d_e_l_e_t_ = '*' where r_e_c_n_o_ in (" + recnos + ")"));
    };
    ASSERT_TRUE(file->GoTop());
    ASSERT_TRUE(file->Skip(1));
    ASSERT_EQ(file->GetRecno(), 2);
    mark("3,4,1");
    ASSERT_TRUE(file->Skip(1));
    EXPECT_EQ(file->GetRecno(), 5);
    ASSERT_TRUE(file->Skip(-1));
    EXPECT_EQ(file->GetRecno(), 2);
    EXPECT_FALSE(file->Skip(-1));
    EXPECT_TRUE(file->IsBof());
    EXPECT_EQ(file->GetRecno(), 2);

    ASSERT_TRUE(file->GoBottom());
    ASSERT_EQ(file->GetRecno(), 100);
    ASSERT_TRUE(file->Skip(-1));
    mark("100");
    EXPECT_FALSE(file->Skip(1));
    EXPECT_TRUE(file->IsEof());
    EXPECT_EQ(file->GetRecno(), 99);

    // CODE repeats every 7 rows: 000002 holds 2, 9, 16, ...
    ASSERT_EQ(file->SetOrder(1), 0);
    ASSERT_TRUE(file->Goto(9, false));
    ASSERT_TRUE(file->Skip(1));
    ASSERT_EQ(file->GetRecno(), 16);
    mark("23");
    ASSERT_TRUE(file->Skip(1));
    EXPECT_EQ(file->GetRecno(), 30);

    // A skip of several steps counts only the records a page read now gives, both ways.
    ASSERT_EQ(file->SetOrder(0), 0);
    ASSERT_TRUE(file->Goto(50, false));
    ASSERT_TRUE(file->Skip(1));
    ASSERT_EQ(file->GetRecno(), 51);
    mark("52");
    ASSERT_TRUE(file->Skip(2));
    EXPECT_EQ(file->GetRecno(), 54);
    mark("53");
    ASSERT_TRUE(file->Skip(-2));
    EXPECT_EQ(file->GetRecno(), 50);
}

// A skip of several steps passes the records inside its window without reading them; where the record at
// the window's edge lost its row meanwhile (deleted outside), the page after it holds the rows that follow
// it, and the skip counts only records that hold, as over a file without that row: both ways, in record-number
// and in index order.
TEST_F(NavigationPg, ASkipOfSeveralStepsPastAGoneRowAtTheWindowsEdgeCountsTheRowsThatHold) {
    std::string t = MakeCodes("navedge", 200);
    for (int order : {0, 1}) {
        for (int way : {1, -1}) {
            SCOPED_TRACE(std::to_string(order) + (way > 0 ? " forward" : " backward"));
            tISAMFile *file = OpenFile(t);
            ASSERT_TRUE(file);
            ASSERT_EQ(file->SetOrder(static_cast<int16_t>(order)), 0);
            std::vector<int64_t> rows =
                Recnos("select r_e_c_n_o_ from " + t + (order ? " order by code, r_e_c_n_o_" : " order by r_e_c_n_o_"));
            if (way < 0)
                rows = Reversed(rows);
            ASSERT_TRUE(way > 0 ? file->GoTop() : file->GoBottom());
            ASSERT_EQ(file->GetRecno(), rows[0]);
            // The window's edge: the 40th record of the first page.
            ASSERT_TRUE(Exec("delete from " + t + " where r_e_c_n_o_ = " + std::to_string(rows[39])));
            rows.erase(rows.begin() + 39);
            ASSERT_TRUE(file->Skip(45 * way)) << db_->GetLastErrorText();
            EXPECT_EQ(file->GetRecno(), rows[45]);
            ASSERT_TRUE(file->Skip(way));
            EXPECT_EQ(file->GetRecno(), rows[46]);
            files_.clear();
            // The next case deletes another row from the table as it stands.
        }
    }
}

TEST_F(NavigationPg, SkipByCountsAcrossPagesAndBackFromTheEnds) {
    std::string t = MakeCodes("navskip", 1000);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->SetOrder(1), 0);
    std::vector<int64_t> order = Recnos("select r_e_c_n_o_ from " + t + " order by code, r_e_c_n_o_");
    ASSERT_EQ(order.size(), 1000u);
    ASSERT_TRUE(file->GoTop());
    // Positions in the order after each skip; steps longer than a page and back over page boundaries.
    struct {
        int count;
        int position;
    } steps[] = {{7, 7},  {97, 104}, {-13, 91}, {250, 341}, {-300, 41},
                 {1, 42}, {-41, 1},  {-1, 0},   {999, 999}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.count);
        ASSERT_TRUE(file->Skip(step.count));
        EXPECT_EQ(file->GetRecno(), order[static_cast<size_t>(step.position)]);
        EXPECT_FALSE(file->IsBof());
        EXPECT_FALSE(file->IsEof());
    }
    // Past either end: false, back on the record it started from, the end's flag set.
    ASSERT_TRUE(file->Skip(-10));
    EXPECT_FALSE(file->Skip(20));
    EXPECT_EQ(file->GetRecno(), order[989]);
    EXPECT_TRUE(file->IsEof());
    EXPECT_FALSE(file->IsBof());
    ASSERT_TRUE(file->GoTop());
    ASSERT_TRUE(file->Skip(3));
    EXPECT_FALSE(file->Skip(-5));
    EXPECT_EQ(file->GetRecno(), order[3]);
    EXPECT_TRUE(file->IsBof());
    EXPECT_FALSE(file->IsEof());
}

TEST_F(NavigationPg, GotoRecordNumbers) {
    std::string t = MakeCodes("navgoto", 100, true);
    ASSERT_TRUE(Exec("delete from " + t + " where r_e_c_n_o_ = 60"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    file->SetDeleted(true);
    struct {
        double recno;
        bool ok;
        bool bof;
        bool eof;
        int64_t current; // after the call
    } cases[] = {
        {42, true, false, false, 42},
        {60, false, false, true, 0}, // the row is gone; BOF keeps its value
                                     // while the table has records
        {101, false, false, true, 0},
        {45, true, false, false, 45}, // marked deleted: still reached by its
                                      // number
        {0, false, true, true, -1},
        {-3, false, true, true, -1},
        {100, true, false, false, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.recno);
        EXPECT_EQ(file->Goto(c.recno, false), c.ok);
        EXPECT_EQ(file->IsBof(), c.bof);
        EXPECT_EQ(file->IsEof(), c.eof);
        if (c.current >= 0) {
            EXPECT_EQ(file->GetRecno(), c.current);
        }
    }
    // From a record reached by Goto, the order continues around it (deleted rows left out).
    ASSERT_TRUE(file->Goto(44, false));
    ASSERT_TRUE(file->Skip(1));
    EXPECT_EQ(file->GetRecno(), 46);
    ASSERT_TRUE(file->Skip(-2));
    EXPECT_EQ(file->GetRecno(), 43);

    // A table that knows no record at all reports BOF as well.
    std::string empty = MakeCodes("navgoto0", 0);
    tISAMFile *none = OpenFile(empty);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->Goto(1, false));
    EXPECT_TRUE(none->IsBof());
    EXPECT_TRUE(none->IsEof());
}

// Each row: a state reached by a few moves, then the move under test, with its answer, the flags after it,
// the record it leaves current (as a position in record-number order, -1 none), whether it ran a page
// select and how many reads of a record by its number: a move that lands on a record the window holds reads
// it (GoTop and GoBottom too, for the row as committed now), a page brings its first record, and a move
// that fails reads its start again only where its steps read another record.
struct tFlagCase {
    const char *name;
    int rows;
    std::vector<int> setup; // 1000 GoTop, -1000 GoBottom, else Skip(n)
    int move;               // as setup
    bool answer;
    bool bof;
    bool eof;
    int position;
    bool pageSelect;
    int reads;
};

TEST_F(NavigationPg, BeginAndEndOfFileFlags) {
    const tFlagCase cases[] = {
        {"new file", 3, {}, 0, true, false, false, -1, false, 0},
        {"skip 0 clears the flags", 3, {1000, -1}, 0, true, false, false, 0, false, 0},
        {"skip 1 on the last record", 3, {-1000}, 1, false, false, true, 2, false, 0},
        {"skip -1 at the end lands on the last", 3, {-1000, 1}, -1, true, false, false, 2, false, 1},
        {"skip 5 with 3 left returns", 6, {1000, 2}, 5, false, false, true, 2, false, 0},
        {"skip -1 on the first record", 3, {1000}, -1, false, true, false, 0, false, 0},
        {"skip -5 from the third", 60, {1000, 2}, -5, false, true, false, 2, false, 0},
        // The record at the window's edge, whose key starts the next page; then the start again.
        {"skip 70 past a page returns", 60, {1000}, 70, false, false, true, 0, true, 2},
        {"top of an empty table", 0, {}, 1000, false, true, true, -1, true, 0},
        {"top again runs its select", 0, {1000}, 1000, false, true, true, -1, true, 0},
        {"bottom of an empty table", 0, {}, -1000, false, true, true, -1, true, 0},
        {"top reuses its window", 3, {1000}, 1000, true, false, false, 0, false, 1},
        {"bottom reuses its window", 3, {-1000}, -1000, true, false, false, 2, false, 1},
        {"bottom of one row", 1, {}, -1000, true, false, false, 0, true, 0},
    };
    for (const tFlagCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string t = MakeCodes(("flags" + std::to_string(&c - cases)).c_str(), c.rows);
        std::vector<int64_t> order = Recnos("select r_e_c_n_o_ from " + t + " order by r_e_c_n_o_");
        tISAMFile *file = OpenFile(t);
        ASSERT_TRUE(file);
        auto move = [file](int m) {
            return m == 1000 ? file->GoTop() : m == -1000 ? file->GoBottom() : file->Skip(m);
        };
        for (int m : c.setup)
            move(m);
        if (std::string(c.name) == "new file") {
            EXPECT_TRUE(file->IsBof());
            EXPECT_TRUE(file->IsEof());
            EXPECT_FALSE(file->IsFound());
            continue;
        }
        SkipLog();
        EXPECT_EQ(move(c.move), c.answer);
        bool paged = false;
        int reads = 0;
        for (const std::string &text : LoggedStatements()) {
            paged = paged || text.find(" LIMIT ") != std::string::npos;
            reads += text.find(" WHERE TBL.R_E_C_N_O_ ") != std::string::npos ? 1 : 0;
        }
        if (HasLog()) {
            EXPECT_EQ(paged, c.pageSelect);
            EXPECT_EQ(reads, c.reads);
        }
        EXPECT_EQ(file->IsBof(), c.bof);
        EXPECT_EQ(file->IsEof(), c.eof);
        if (c.position >= 0) {
            EXPECT_EQ(file->GetRecno(), order[static_cast<size_t>(c.position)]);
        }
    }
}

// A walk with Skip(1) reads each row by its number on one prepared statement and the keys a page at a time,
// the page select prepared once and bound with the record number it starts after. A page brings the
// columns of its first record, the one the step lands on: one exchange with PostgreSQL a row, a page in
// place of its first record's read, and no statement that prepares or releases a plan.
TEST_F(NavigationPg, ASkipWalkSendsAStatementARowAndOneAPage) {
    constexpr int kRows = 1000;
    constexpr int kPage = 40;
    std::string t = MakeCodes("navcount", kRows);
    ASSERT_TRUE(UseProxy());
    tTcpProxy &proxy = *proxy_;
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    // GoTop prepares the page select, the first skip the read (the driver's parse exchanges).
    ASSERT_TRUE(file->GoTop());
    ASSERT_TRUE(file->Skip(1));
    SkipLog();
    proxy.ResetRoundTrips();
    // Each record's own row reaches the image: NAME is N and 1000 less the record number.
    const tField *name = file->GetTableDef()->FindField("NAME");
    ASSERT_TRUE(name);
    auto nameOf = [&] { return std::string(file->GetCurrentImage() + name->BufferOffset, 5); };
    int walked = 2, misread = 0;
    while (file->Skip(1)) {
        ++walked;
        misread += nameOf() != ("N" + std::to_string(1000 - file->GetRecno()) + "    ").substr(0, 5) ? 1 : 0;
    }
    EXPECT_EQ(walked, kRows);
    EXPECT_EQ(misread, 0);
    EXPECT_TRUE(file->IsEof());
    EXPECT_EQ(file->GetRecno(), kRows);
    // Records 3 to 1000 reached; a page after every 40th record, the last one empty, each other one in
    // place of its first record's read.
    const int pages = kRows / kPage;
    EXPECT_EQ(proxy.RoundTrips(), (kRows - 2) + 1);
    if (HasLog()) {
        const std::vector<std::string> sent = LoggedStatements();
        size_t logged = 0;
        for (const std::string &text : sent) {
            logged += text.find(" LIMIT ") != std::string::npos ? 1 : 0;
            EXPECT_EQ(text.find("DEALLOCATE"), std::string::npos) << text;
        }
        EXPECT_EQ(logged, static_cast<size_t>(pages));
        EXPECT_LE(sent.size(), static_cast<size_t>(kRows));
    }
    // GoTop's page and every page after it on one plan.
    const std::string prepared = "select count(*) || '/' || coalesce(sum(generic_plans + custom_plans), 0) "
                                 "from pg_prepared_statements where statement like ";
    EXPECT_EQ(Value(prepared + "'SELECT R_E_C_N_O_, % FROM %'"), "1/" + std::to_string(pages + 1));
}

// The reads of an application's loop (open, first, skip, seek, then its writes and a commit), each on a file
// opened for it, in autocommit and in transaction mode after a commit (a commit ends the unit of work, not
// transaction mode, so every call of the loop's next round runs in a transaction). In a transaction psqlODBC
// sets its savepoint before each statement: in the exchange of a statement it runs in one step, and in an
// exchange of its own before a prepared one. In autocommit, on the statements kept prepared, GoTop is one
// exchange (the page that brings the first record), a skip inside the window one (the record), an exact seek
// one (the page that brings the record). In a transaction GoTop, the skip and the seek (its key sure to reach
// the server's parser) run in one step: one exchange each. Each reaches its record.
TEST_F(NavigationPg, TheLoopsReadsAreAnExchangeAStatementInATransactionToo) {
    std::string t = MakeCodes("navtx", 100);
    ASSERT_TRUE(UseProxy());
    tTcpProxy &proxy = *proxy_;
    struct tCall {
        const char *name;
        std::function<bool(tISAMFile &)> setUp, call;
        int exchanges[2]; // in autocommit, in a transaction
        int64_t recno;
    };
    const tCall calls[] = {
        {"first", [](tISAMFile &) { return true; }, [](tISAMFile &f) { return f.GoTop(); }, {1, 1}, 1},
        {"skip", [](tISAMFile &f) { return f.GoTop(); }, [](tISAMFile &f) { return f.Skip(1); }, {1, 1}, 2},
        {"seek",
         [](tISAMFile &f) { return f.SetOrder(1) == 0; },
         [](tISAMFile &f) { return f.KeyToRecord("000003", 6, false) == 0; },
         {1, 1},
         3},
    };
    // The kept statements prepared once on the connection (the driver's parse exchanges).
    for (const tCall &c : calls) {
        tISAMFile *file = OpenFile(t);
        ASSERT_TRUE(file && c.setUp(*file) && c.call(*file)) << c.name;
    }
    files_.clear();
    for (bool transaction : {false, true}) {
        if (transaction) {
            ASSERT_TRUE(db_->StrCmtCtl());
        }
        for (const tCall &c : calls) {
            SCOPED_TRACE(std::string(c.name) + (transaction ? " in a transaction" : " in autocommit"));
            if (transaction) {
                ASSERT_TRUE(Exec("update " + t + " set val = val where r_e_c_n_o_ = 100"));
                ASSERT_TRUE(db_->Commit());
            }
            tISAMFile *file = OpenFile(t);
            ASSERT_TRUE(file);
            ASSERT_TRUE(c.setUp(*file));
            SkipLog();
            proxy.ResetRoundTrips();
            ASSERT_TRUE(c.call(*file)) << db_->GetLastErrorText();
            const int exchanges = c.exchanges[transaction ? 1 : 0];
            EXPECT_EQ(proxy.RoundTrips(), exchanges);
            EXPECT_EQ(file->GetRecno(), c.recno);
            const tField *name = file->GetTableDef()->FindField("NAME");
            ASSERT_TRUE(name);
            EXPECT_EQ(std::string(file->GetCurrentImage() + name->BufferOffset, 4),
                      "N" + std::to_string(1000 - c.recno));
            if (HasLog()) {
                const std::vector<std::string> sent = LoggedStatements();
                EXPECT_EQ(sent.size(), static_cast<size_t>(exchanges));
                for (const std::string &text : sent) {
                    // The driver's savepoint commands ahead of the select in its text, alone only before
                    // the bound seek.
                    std::string rest = text;
                    while (rest.compare(0, 8, "RELEASE ") == 0 || rest.compare(0, 10, "SAVEPOINT ") == 0 ||
                           rest.compare(0, 6, "BEGIN;") == 0) {
                        const size_t semicolon = rest.find(';');
                        rest = semicolon == std::string::npos ? "" : rest.substr(semicolon + 1);
                    }
                    const bool alone = text != rest && rest.empty();
                    EXPECT_TRUE(rest.compare(0, 7, "SELECT ") == 0 || (alone && exchanges == 2)) << text;
                    if (!alone) {
                        EXPECT_EQ(text.find("SAVEPOINT") != std::string::npos, transaction && exchanges == 1)
                            << text;
                    }
                }
            }
            files_.clear();
        }
    }
    ASSERT_TRUE(db_->Commit());
    ASSERT_TRUE(db_->EndCmtCtl());
}

// A read that fails inside a transaction (a lock time-out under another session's table lock) is rolled
// back to the driver's savepoint, run in one step as when kept prepared: the transaction goes on, and what it
// wrote before the failure commits.
TEST_F(NavigationPg, AReadThatFailsInATransactionLeavesItGoing) {
    std::string t = MakeCodes("navtxfail", 10);
    std::string kept = MakeCodes("navtxkept", 3);
    tISAMFile *file = OpenFile(t);
    tISAMFile *fresh = OpenFile(t);
    ASSERT_TRUE(file && fresh);
    ASSERT_TRUE(file->GoTop());
    ASSERT_TRUE(Exec("select set_config('lock_timeout', '300ms', false)"));
    ASSERT_TRUE(db_->StrCmtCtl());
    ASSERT_TRUE(Exec("update " + kept + " set name = 'KEPT' where r_e_c_n_o_ = 2"));
    tPostgresConnection *other = Connection("PGT");
    ASSERT_TRUE(other && other->StrCmtCtl());
    ASSERT_TRUE(tPgTestEnv::Exec(*other, "lock table " + t + " in access exclusive mode"));
    EXPECT_FALSE(fresh->GoTop());
    EXPECT_FALSE(file->Goto(5, true));
    EXPECT_TRUE(file->ReadFailed());
    ASSERT_TRUE(other->Rollback() && other->EndCmtCtl());
    ASSERT_TRUE(file->Goto(3, true)) << db_->GetLastErrorText();
    EXPECT_EQ(file->GetRecno(), 3);
    ASSERT_TRUE(db_->Commit()) << db_->GetLastErrorText();
    ASSERT_TRUE(db_->EndCmtCtl());
    EXPECT_EQ(tPgTestEnv::Value(*other, "select trim(name) from " + kept + " where r_e_c_n_o_ = 2"), "KEPT");
}

// On a client whose encoding cannot hold a character of a row (LATIN1 beside a UTF8 server), PostgreSQL fails
// every result that row is in: only the move onto that record fails, in autocommit and in a transaction, and
// the records around it are met both ways (a skip of two passes over it).
TEST_F(NavigationPg, ARowTheClientEncodingCannotHoldFailsOnlyTheMoveOntoIt) {
    std::string t = MakeCodes("navenc", 10);
    // U+2192, which LATIN1 lacks.
    ASSERT_TRUE(Exec("update " + t + " set name = 'N\xE2\x86\x92' where r_e_c_n_o_ = 5"));
    tPostgresConnection *latin1 = Connection("PGLT");
    ASSERT_TRUE(latin1);
    for (bool transaction : {false, true}) {
        SCOPED_TRACE(transaction ? "in a transaction" : "in autocommit");
        tISAMFile *file = OpenFile(t, nullptr, latin1);
        ASSERT_TRUE(file);
        if (transaction) {
            ASSERT_TRUE(latin1->StrCmtCtl());
        }
        ASSERT_TRUE(file->GoTop()) << latin1->GetLastErrorText();
        EXPECT_EQ(file->GetRecno(), 1);
        for (int64_t recno = 2; recno <= 4; ++recno) {
            ASSERT_TRUE(file->Skip(1)) << latin1->GetLastErrorText();
            EXPECT_EQ(file->GetRecno(), recno);
        }
        EXPECT_FALSE(file->Skip(1));
        EXPECT_TRUE(file->ReadFailed());
        EXPECT_EQ(file->GetRecno(), 4);
        ASSERT_TRUE(file->Skip(2)) << latin1->GetLastErrorText();
        EXPECT_EQ(file->GetRecno(), 6);
        ASSERT_TRUE(file->GoBottom()) << latin1->GetLastErrorText();
        EXPECT_EQ(file->GetRecno(), 10);
        ASSERT_TRUE(file->Goto(6, false));
        EXPECT_FALSE(file->Skip(-1));
        ASSERT_TRUE(file->Skip(-2)) << latin1->GetLastErrorText();
        EXPECT_EQ(file->GetRecno(), 4);
        if (transaction) {
            ASSERT_TRUE(latin1->Commit() && latin1->EndCmtCtl()) << latin1->GetLastErrorText();
        }
        files_.clear();
    }
}

// A seek whose key PostgreSQL refuses before it runs anything (bytes invalid in the client encoding) stays
// bound and fails after the driver's savepoint; where seeks are never bound (SeekBind off) the gateway
// refuses the text unsent. Either way the transaction goes on: it still reads, and what it wrote before
// commits.
TEST_F(NavigationPg, ASeekKeyTheDatabaseRefusesLeavesTheTransactionGoing) {
    std::string t = MakeCodes("navtxbadkey", 5);
    for (const char *alias : {"PGT", "PGLOCKDB"}) {
        SCOPED_TRACE(alias);
        tPostgresConnection *db = Connection(alias);
        ASSERT_TRUE(db);
        tISAMFile *file = OpenFile(t, nullptr, db);
        ASSERT_TRUE(file && file->SetOrder(1) == 0);
        ASSERT_TRUE(db->StrCmtCtl());
        ASSERT_TRUE(
            tPgTestEnv::Exec(*db, "update " + t + " set name = '" + alias + "' where r_e_c_n_o_ = 2"));
        EXPECT_NE(file->KeyToRecord("\xE9t\xE9   ", 6, false), 0);
        EXPECT_EQ(file->KeyToRecord("000003", 6, false), 0) << db->GetLastErrorText();
        EXPECT_EQ(file->GetRecno(), 3);
        ASSERT_TRUE(db->Commit()) << db->GetLastErrorText();
        ASSERT_TRUE(db->EndCmtCtl());
        EXPECT_EQ(Value("select trim(name) from " + t + " where r_e_c_n_o_ = 2"), alias);
    }
}

// A raw SQL filter PostgreSQL's parser refuses (its text plain ASCII, balanced, one condition) may not go
// into a read sent in the exchange of the driver's savepoint, which would fail with it and take the whole
// transaction along: neither the seek nor the page selects of an index order. What the transaction wrote
// before still commits.
TEST_F(NavigationPg, AFilterTheParserRefusesLeavesTheTransactionGoing) {
    std::string t = MakeCodes("navtxbadfilter", 10);
    tPostgresConnection *db = Connection("PGRAW");
    ASSERT_TRUE(db);
    const struct {
        const char *name;
        std::function<bool(tISAMFile &)> read;
    } reads[] = {
        {"seek", [](tISAMFile &f) { return f.KeyToRecord("000003", 6, false) == 0; }},
        {"top", [](tISAMFile &f) { return f.GoTop(); }},
        {"bottom", [](tISAMFile &f) { return f.GoBottom(); }},
    };
    for (const auto &read : reads) {
        SCOPED_TRACE(read.name);
        files_.clear();
        tISAMFile *file = OpenFile(t, nullptr, db);
        ASSERT_TRUE(file && file->SetOrder(1) == 0);
        ASSERT_TRUE(db->StrCmtCtl());
        ASSERT_TRUE(
            tPgTestEnv::Exec(*db, "update " + t + " set name = '" + read.name + "' where r_e_c_n_o_ = 2"));
        tString filter("@VAL = = 1");
        bool translated = false;
        // Refused when set (the reads go on without it) or failing each read: the transaction goes on.
        if (file->SetFilter(filter, translated) == -19) {
            EXPECT_TRUE(read.read(*file));
        } else {
            EXPECT_FALSE(read.read(*file));
        }
        ASSERT_TRUE(db->Commit()) << db->GetLastErrorText();
        ASSERT_TRUE(db->EndCmtCtl());
        EXPECT_EQ(Value("select trim(name) from " + t + " where r_e_c_n_o_ = 2"), read.name);
    }
}

// A raw SQL filter checked while another session holds the table locked is no condition the parser
// refused: PostgreSQL parses a text before it takes its locks, so a check that times out on one has read
// it. The filter is set (and reads with it once the lock is gone), and the transaction goes on.
TEST_F(NavigationPg, AFilterCheckedWhileTheTableIsLockedIsSet) {
    std::string t = MakeCodes("navlockfilter", 10);
    std::string written = MakeCodes("navlockwritten", 3);
    tPostgresConnection *db = Connection("PGRAW");
    ASSERT_TRUE(db);
    tISAMFile *file = OpenFile(t, nullptr, db);
    ASSERT_TRUE(file && file->SetOrder(1) == 0);
    ASSERT_TRUE(tPgTestEnv::Exec(*db, "set lock_timeout = '300ms'"));
    ASSERT_TRUE(db->StrCmtCtl());
    ASSERT_TRUE(tPgTestEnv::Exec(*db, "update " + written + " set name = 'kept' where r_e_c_n_o_ = 2"));
    ASSERT_TRUE(db_->StrCmtCtl());
    ASSERT_TRUE(Exec("lock table " + t + " in access exclusive mode"));
    tString filter("@VAL >= 5");
    bool translated = false;
    const int16_t status = file->SetFilter(filter, translated);
    ASSERT_TRUE(db_->Rollback());
    ASSERT_TRUE(db_->EndCmtCtl());
    EXPECT_TRUE(status == 0 || status == -25) << status << " " << db->GetLastErrorText();
    ASSERT_TRUE(file->GoTop());
    EXPECT_EQ(Value("select count(*) from " + t +
                    " where val >= 5 and r_e_c_n_o_ = " + std::to_string(file->GetRecno())),
              "1");
    ASSERT_TRUE(db->Commit()) << db->GetLastErrorText();
    ASSERT_TRUE(db->EndCmtCtl());
    EXPECT_EQ(Value("select trim(name) from " + written + " where r_e_c_n_o_ = 2"), "kept");
}

// A raw SQL filter with no condition after its '@' (alone, or before an order-by clause) clears the
// filter, as an empty expression does: there is no text for PostgreSQL to parse.
TEST_F(NavigationPg, AnEmptyRawFilterClearsTheFilter) {
    std::string t = MakeCodes("navemptyraw", 10);
    tPostgresConnection *db = Connection("PGRAW");
    ASSERT_TRUE(db);
    const struct {
        const char *text;
        int64_t top; // GoTop's record: by record number, or by NAME (N999 .. N990, the last row first)
    } cases[] = {{"@", 1}, {"@ KEYFLD(NAME)", 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        files_.clear();
        tISAMFile *file = OpenFile(t, nullptr, db);
        ASSERT_TRUE(file);
        bool translated = false;
        tString filter("@VAL >= 5");
        ASSERT_NE(file->SetFilter(filter, translated), -19);
        tString empty(c.text);
        const int16_t status = file->SetFilter(empty, translated);
        EXPECT_TRUE(status == 0 || status == -25) << status << " " << db->GetLastErrorText();
        ASSERT_TRUE(file->GoTop());
        EXPECT_EQ(file->GetRecno(), c.top);
    }
}

// A number key the column cannot hold (too wide, or not a number) finds no record, in a transaction as in
// autocommit, and leaves the transaction going.
TEST_F(NavigationPg, ANumberKeyTheColumnCannotHoldFindsNoRecord) {
    std::string t = MakeCodes("navbadnum", 5);
    ASSERT_TRUE(Exec("create index " + t + "_2 on " + t + " (val, r_e_c_n_o_, d_e_l_e_t_)"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file && file->SetOrder(2) == 0);
    for (bool transaction : {false, true}) {
        SCOPED_TRACE(transaction ? "in a transaction" : "in autocommit");
        if (transaction) {
            ASSERT_TRUE(db_->StrCmtCtl());
            ASSERT_TRUE(Exec("update " + t + " set name = 'KEPT' where r_e_c_n_o_ = 2"));
        }
        for (double key : {1e300, std::nan("")}) {
            char image[sizeof key];
            std::memcpy(image, &key, sizeof key);
            EXPECT_EQ(file->KeyToRecord(image, sizeof image, false), -25) << key;
        }
    }
    ASSERT_TRUE(db_->Commit()) << db_->GetLastErrorText();
    ASSERT_TRUE(db_->EndCmtCtl());
    EXPECT_EQ(tPgTestEnv::Value(*db_, "select trim(name) from " + t + " where r_e_c_n_o_ = 2"), "KEPT");
}

// Record number 0 is no record: first in index order on it answers end of file, and the image stays as it
// was, in a transaction (where the page brings the first row's columns) as in autocommit.
TEST_F(NavigationPg, FirstOnRecordNumberZeroLeavesTheImage) {
    std::string t = MakeCodes("navzero", 10, false, false, "case when g = 7 then 0 else g end");
    std::string images[2];
    for (bool transaction : {false, true}) {
        SCOPED_TRACE(transaction ? "in a transaction" : "in autocommit");
        tISAMFile *file = OpenFile(t);
        ASSERT_TRUE(file && file->Goto(3, true));
        ASSERT_EQ(file->SetOrder(1), 0);
        if (transaction) {
            ASSERT_TRUE(db_->StrCmtCtl());
        }
        EXPECT_FALSE(file->GoTop());
        const tField *name = file->GetTableDef()->FindField("NAME");
        ASSERT_TRUE(name);
        images[transaction ? 1 : 0] = std::string(file->GetCurrentImage() + name->BufferOffset, 20);
        if (transaction) {
            ASSERT_TRUE(db_->Commit() && db_->EndCmtCtl());
        }
        files_.clear();
    }
    EXPECT_EQ(images[1], images[0]);
}

TEST_F(NavigationPg, GotoInsideTheWindowReadsOnlyWhenForced) {
    std::string t = MakeCodes("navforce", 20);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->GoTop());
    ASSERT_TRUE(Exec("update " + t + " set name = 'CHANGED' where r_e_c_n_o_ = 5"));
    SkipLog();
    ASSERT_TRUE(file->Goto(5, false));
    if (HasLog()) {
        EXPECT_TRUE(LoggedStatements().empty());
    }
    ASSERT_TRUE(file->Goto(5, true));
    if (HasLog()) {
        EXPECT_EQ(LoggedStatements().size(), 1u);
    }
    const tField *name = file->GetTableDef()->FindField("NAME");
    EXPECT_EQ(std::string(file->GetCurrentImage() + name->BufferOffset, 7), "CHANGED");
}

TEST_F(NavigationPg, LargeRecordNumbersPastTwoToThe32) {
    // Record numbers from 4294967200 on, 1000 apart past 2^32, and a few small ones.
    std::string t =
        MakeCodes("navbig", 300, false, true, "case when g <= 3 then g else 4294967200 + (g - 4) * 1000 end");
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetLastRecno(), 4294967200LL + 296 * 1000);
    std::vector<int64_t> byRecno = Recnos("select r_e_c_n_o_ from " + t + " order by r_e_c_n_o_");
    EXPECT_EQ(Walk(*file, 1), byRecno);
    EXPECT_EQ(Walk(*file, -1), Reversed(byRecno));
    // In a transaction the pages and the records are read with the numbers written in.
    ASSERT_TRUE(db_->StrCmtCtl());
    EXPECT_EQ(Walk(*file, 1), byRecno);
    EXPECT_EQ(Walk(*file, -1), Reversed(byRecno));
    ASSERT_TRUE(db_->Commit() && db_->EndCmtCtl());
    ASSERT_EQ(file->SetOrder(1), 0);
    EXPECT_EQ(Walk(*file, -1),
              Reversed(Recnos("select r_e_c_n_o_ from " + t + " order by code, r_e_c_n_o_")));
    ASSERT_EQ(file->SetOrder(0), 0);
    ASSERT_TRUE(file->Goto(4294967200.0 + 100 * 1000, false));
    ASSERT_TRUE(file->Skip(1));
    EXPECT_EQ(file->GetRecno(), 4294967200LL + 101 * 1000);
    ASSERT_TRUE(file->Skip(-100));
    EXPECT_EQ(file->GetRecno(), 4294967200LL + 1 * 1000);
}

// Record numbers up to the highest a 32-bit column holds: the bound record number takes the column's type.
TEST_F(NavigationPg, RecordNumbersUpToTheLargestInteger) {
    std::string t = MakeCodes("navint", 100, false, false, "2147483646 - 100 + g");
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    std::vector<int64_t> byRecno = Recnos("select r_e_c_n_o_ from " + t + " order by r_e_c_n_o_");
    ASSERT_EQ(byRecno.back(), 2147483646);
    EXPECT_EQ(Walk(*file, 1), byRecno);
    EXPECT_EQ(Walk(*file, -1), Reversed(byRecno));
    ASSERT_TRUE(file->Goto(2147483646.0, false));
    EXPECT_FALSE(file->Skip(1));
    EXPECT_TRUE(file->IsEof());
    ASSERT_TRUE(file->Goto(2147483646.0, false));
    ASSERT_TRUE(file->Skip(-60));
    EXPECT_EQ(file->GetRecno(), 2147483646 - 60);
}

// The page statements kept between pages follow what changes between two pages: the deleted switch, a
// reloaded structure, an order set and reset, the link released and made again, the table made again
// outside, a second file of the table.
// Each walk goes on from record 50 (past the first page) and meets the rows the DBMS then holds after it.
TEST_F(NavigationPg, KeptPageStatementsFollowChangesBetweenPages) {
    std::string t = MakeCodes("navkept", 300, true);
    const std::string after50 = "select r_e_c_n_o_ from " + t + " where r_e_c_n_o_ > 50";
    auto rest = [](tISAMFile &file, int step) {
        std::vector<int64_t> out;
        while (file.Skip(step))
            out.push_back(file.GetRecno());
        return out;
    };
    struct tCase {
        const char *name;
        std::function<void(tISAMFile &)> change;
        std::string expected; // the rows after record 50, forward
        bool live = false;    // only the rows not marked deleted
    };
    std::vector<tCase> cases = {
        {"deleted on", [](tISAMFile &f) { f.SetDeleted(true); },
         after50 + " and d_e_l_e_t_ = ' ' order by r_e_c_n_o_", true},
        {"structure reloaded",
         [&](tISAMFile &f) {
             ASSERT_EQ(db_->ReloadCacheTableDef(t.c_str()), 0) << db_->GetLastErrorText();
             f.ReloadStructure();
         },
         after50 + " order by r_e_c_n_o_"},
        {"order set and back",
         [](tISAMFile &f) {
             ASSERT_EQ(f.SetOrder(1), 0);
             ASSERT_TRUE(f.Skip(1));
             ASSERT_EQ(f.SetOrder(0), 0);
             ASSERT_TRUE(f.Goto(50, false));
         },
         after50 + " order by r_e_c_n_o_"},
        {"link released and made again",
         [&](tISAMFile &f) {
             // As an idle session releases it: the page statements are left to the disconnect.
             f.CloseAuxStatement();
             ASSERT_TRUE(db_->Disconnect());
             ASSERT_TRUE(db_->Connect());
         },
         after50 + " order by r_e_c_n_o_"},
        {"table made again",
         [&](tISAMFile &) {
             ASSERT_TRUE(Exec("create table " + t + "_copy as select * from " + t));
             ASSERT_TRUE(Exec("drop table " + t));
             ASSERT_TRUE(Exec("alter table " + t + "_copy rename to " + t));
         },
         after50 + " order by r_e_c_n_o_"},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.name);
        tISAMFile *file = OpenFile(t);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->GoTop());
        ASSERT_TRUE(file->Skip(49));
        ASSERT_EQ(file->GetRecno(), 50);
        ASSERT_TRUE(file->Skip(-20));
        ASSERT_TRUE(file->Skip(20));
        c.change(*file);
        std::vector<int64_t> forward = Recnos(c.expected);
        EXPECT_EQ(rest(*file, 1), forward);
        ASSERT_TRUE(file->Goto(static_cast<double>(forward.back()), false));
        std::vector<int64_t> backward = rest(*file, -1);
        std::vector<int64_t> all =
            Recnos("select r_e_c_n_o_ from " + t + (c.live ? " where d_e_l_e_t_ = ' '" : "") +
                   " order by r_e_c_n_o_ desc");
        all.erase(all.begin());
        EXPECT_EQ(backward, all);
        file->SetDeleted(false);
    }

    // Two files of the table on the connection, a page apart, each walks its own rows.
    tISAMFile *one = OpenFile(t);
    tISAMFile *two = OpenFile(t);
    ASSERT_TRUE(one && two);
    std::vector<int64_t> all = Recnos("select r_e_c_n_o_ from " + t + " order by r_e_c_n_o_");
    ASSERT_TRUE(one->GoTop());
    ASSERT_TRUE(two->GoBottom());
    std::vector<int64_t> a{one->GetRecno()}, b{two->GetRecno()};
    for (bool on = true; on;) {
        on = false;
        if (one->Skip(1)) {
            a.push_back(one->GetRecno());
            on = true;
        }
        if (two->Skip(-1)) {
            b.push_back(two->GetRecno());
            on = true;
        }
    }
    EXPECT_EQ(a, all);
    EXPECT_EQ(b, Reversed(all));
}

// A filter whose text holds a question mark in a literal: the bound page select has still one marker.
TEST_F(NavigationPg, AFilterLiteralWithAQuestionMarkBindsOneRecordNumber) {
    std::string t = MakeCodes("navqmark", 100);
    ASSERT_TRUE(Exec("update " + t + " set name = 'a?b' where r_e_c_n_o_ % 10 = 0"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    tString text("'NAME *NE \"a?b\"'");
    bool translated = false;
    EXPECT_EQ(file->SetFilter(text, translated), -25);
    ASSERT_TRUE(translated);
    std::vector<int64_t> kept =
        Recnos("select r_e_c_n_o_ from " + t + " where name <> 'a?b' order by r_e_c_n_o_");
    ASSERT_EQ(kept.size(), 90u);
    EXPECT_EQ(Walk(*file, 1), kept);
    EXPECT_EQ(Walk(*file, -1), Reversed(kept));
}

} // namespace
} // namespace vandrel::test
