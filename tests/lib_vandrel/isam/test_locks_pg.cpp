// labels: pg
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/dates.h"

#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

// Two ISAM sessions on one table: each its own PostgreSQL connection and session, one lock engine.
class LocksPg : public IsamPgTest {
protected:
    std::string MakeRows(const char *base, int rows) {
        std::string t = Name(base);
        tTableDefinition def(t.c_str(), db_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("NAME", 'C', 20, 0, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        MakeTable(t, def, rows, "lpad(g::text, 6, '0'), 'N' || g, ' '");
        return t;
    }

    // A further session on its own connection of the alias.
    struct tOther {
        tPostgresConnection *db = nullptr;
        tIsamSession *session = nullptr;
        tISAMFile *file = nullptr;
    };
    tOther Other(const std::string &table, const char *alias) {
        tOther o;
        o.db = Connection(alias);
        EXPECT_TRUE(o.db);
        if (!o.db)
            return o;
        o.session = Session();
        o.file = OpenFile(table, nullptr, o.db);
        o.db->SetDBServer(o.session);
        if (o.file)
            o.file->SetSession(o.session);
        return o;
    }
    static bool Run(tPostgresConnection &db, const std::string &sql) { return tPgTestEnv::Exec(db, sql); }
};

TEST_F(LocksPg, RecordLocksConflictAcrossOwnersCountOnceAndAreReleased) {
    std::string t = MakeRows("lkrec", 10);
    tISAMFile *a = OpenFile(t);
    tOther b = Other(t, "PGT");
    ASSERT_TRUE(a && b.file);

    ASSERT_EQ(a->Lock(false, 3), 0);
    EXPECT_EQ(a->GetRecno(), 3);
    EXPECT_EQ(a->Lock(false, 3), 0) << "the same owner is granted again";
    EXPECT_EQ(a->GetLockCount(), 1);
    EXPECT_EQ(session_.lockCount, 1);

    ASSERT_TRUE(b.file->Goto(5, false));
    EXPECT_EQ(b.file->Lock(false, 3), -31);
    tString info;
    b.file->GetLockInfo(3, info);
    EXPECT_FALSE(info.IsEmpty()) << "the engine's owner of the record";
    EXPECT_EQ(b.file->GetLockCount(), 0);
    EXPECT_EQ(b.file->GetRecno(), 5) << "a refused lock leaves the position alone";

    // A record that does not exist: nothing stays locked, the file goes back to where it was.
    EXPECT_EQ(b.file->Lock(false, 99), -25);
    EXPECT_EQ(b.file->GetRecno(), 5);
    EXPECT_EQ(b.file->GetLockCount(), 0);
    EXPECT_EQ(b.session->lockCount, 0);
    EXPECT_TRUE(a->Lock(false, 99) == -25 && engine_.RLock(1, a->GetTableDef()->GetHashId(),
                                                           a->GetTableDef()->GetFullName(), 99, 0))
        << "no lock on 99 left by the failed attempt";

    // A lock list is all or nothing.
    tString holder;
    EXPECT_EQ(b.file->MultLock("4,3,5", holder), -31);
    EXPECT_FALSE(holder.IsEmpty());
    EXPECT_EQ(b.file->MultLock("4,5, 6", holder), 0);
    EXPECT_EQ(b.file->GetLockCount(), 3);
    EXPECT_EQ(b.session->lockCount, 3);
    EXPECT_EQ(a->Lock(false, 6), -31);

    ASSERT_EQ(a->UnLock(false, 3), 0);
    EXPECT_EQ(a->GetLockCount(), 0);
    EXPECT_EQ(session_.lockCount, 0);
    EXPECT_EQ(b.file->Lock(false, 3), 0);
    ASSERT_EQ(b.file->UnLock(false, 0), 0) << "0 releases every record of the file";
    EXPECT_EQ(b.file->GetLockCount(), 0);
    EXPECT_EQ(b.session->lockCount, 0);
    EXPECT_EQ(a->Lock(false, 6), 0);
}

TEST_F(LocksPg, FileLockExcludesOtherFileLocksAndItsUnlockDropsTheWholeFileEntry) {
    std::string t = MakeRows("lkfile", 5);
    tISAMFile *a = OpenFile(t);
    tOther b = Other(t, "PGT");
    ASSERT_TRUE(a && b.file);

    ASSERT_EQ(b.file->Lock(false, 2), 0);
    EXPECT_EQ(a->Lock(true, 0), -31) << "another owner holds a record";
    ASSERT_EQ(b.file->UnLock(false, 2), 0);
    ASSERT_EQ(a->Lock(true, 0), 0) << "an unpositioned file can be locked";
    EXPECT_EQ(a->GetLockCount(), 1);
    EXPECT_TRUE(a->GetLockedRecords().Find(4)) << "a file lock covers every record";
    EXPECT_EQ(b.file->Lock(true, 0), -31);

    ASSERT_EQ(a->Lock(false, 4), 0);
    ASSERT_EQ(a->UnLock(true, 0), 0);
    EXPECT_FALSE(a->GetLockedRecords().Find(3)) << "after the file unlock only the record lock is left";
    EXPECT_TRUE(a->GetLockedRecords().Find(4));
    EXPECT_EQ(session_.lockCount, 1);
    EXPECT_EQ(b.file->Lock(false, 3), 0);

}

// A lock engine whose releases fail: refused (lost false), or never answered (lost true, as a SLAVE's remote
// engine whose link to the lock server stays down).
class tFailingReleases : public tRecordLockServer {
public:
    explicit tFailingReleases(bool lost) : lost_(lost) {}
    bool RUnLock(uint32_t, int32_t, const char *, int64_t, int32_t) override { return false; }
    bool FUnLock(uint32_t, int32_t, const char *, int32_t) override { return false; }
    bool LastCallLost() override { return lost_; }

private:
    bool lost_;
};

// A release the lock server never answered is told apart from a refused one: -44 with a text that says its
// outcome is not known, and the file no longer counts the lock as its own; a refusal stays -19 and keeps it.
TEST_F(LocksPg, AReleaseTheLockServerNeverAnsweredIsNoRefusal) {
    std::string t = MakeRows("lklost", 3);
    tISAMFile *a = OpenFile(t);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->Lock(false, 2), 0);
    tFailingReleases refusing(false), silent(true);
    session_.engine = &refusing;
    EXPECT_EQ(a->UnLock(false, 2), -19);
    EXPECT_TRUE(a->GetLockedRecords().Find(2));
    session_.engine = &silent;
    EXPECT_EQ(a->UnLock(false, 2), -44);
    EXPECT_NE(std::string(db_->GetLastErrorText()).find("did not answer the release of the lock of record 2"),
              std::string::npos)
        << db_->GetLastErrorText();
    EXPECT_FALSE(a->GetLockedRecords().Find(2));
    session_.engine = &engine_;
    ASSERT_EQ(a->Lock(true, 0), 0);
    session_.engine = &silent;
    EXPECT_EQ(a->UnLock(true, 0), -44);
    EXPECT_NE(std::string(db_->GetLastErrorText()).find("the file lock"), std::string::npos)
        << db_->GetLastErrorText();
    EXPECT_EQ(a->GetLockCount(), 0);
    EXPECT_EQ(session_.lockCount, 0);
    session_.engine = &engine_;
}

TEST_F(LocksPg, LockBeyondTheLastRecordNumberRaisesTheEnginesCount) {
    std::string t = MakeRows("lkgrow", 3);
    tISAMFile *a = OpenFile(t);
    ASSERT_TRUE(a);
    const tTableDefinition &def = *a->GetTableDef();
    ASSERT_EQ(engine_.RecCount(def.GetHashId(), def.GetFullName()), 3);
    // Another session's insert the engine has not heard of.
    ASSERT_TRUE(Exec("insert into " + t + " (code, name, r_e_c_n_o_) values ('000004', 'N4', 4)"));
    ASSERT_EQ(a->Lock(false, 4), 0);
    EXPECT_EQ(engine_.RecCount(def.GetHashId(), def.GetFullName()), 4);
}

TEST_F(LocksPg, ExclusiveFilesLockNothing) {
    std::string t = MakeRows("lkexcl", 3);
    tISAMFile *a = OpenFile(t);
    tISAMFile *b = OpenFile(t);
    ASSERT_TRUE(a && b);
    a->SetExclusive(true);
    tString holder;
    EXPECT_EQ(a->Lock(false, 2), 0);
    EXPECT_EQ(a->MultLock("1,2", holder), 0);
    EXPECT_EQ(a->GetLockCount(), 0);
    EXPECT_EQ(b->Lock(false, 2), 0) << "nothing was put in the engine";
}

TEST_F(LocksPg, UnlockReportsLocksHeldPastTheLimit) {
    std::string t = MakeRows("lktimer", 3);
    tPostgresConnection *other = Connection("PGLOCKDB");
    ASSERT_TRUE(other);
    tISAMFile *a = OpenFile(t, nullptr, other);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->Lock(false, 1), 0);
    ASSERT_EQ(a->Lock(false, 3), 0);
    auto &locked = const_cast<tRecnoTimerList &>(a->GetLockedRecords());
    locked.SetTakenAt(1, GetSecondsOfDay() - 95);
    locked.SetTakenAt(3, GetSecondsOfDay() - 30);
    ASSERT_EQ(a->UnLock(false, 0), 0);
    const std::string error = other->GetLastErrorText();
    std::string upper = t;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(error.find("LOCK WARNING - File " + upper + " HAD RECORD LOCKS HELD FOR A WHILE"), std::string::npos)
        << error;
    EXPECT_NE(error.find("Record 1 (95 s.)"), std::string::npos) << error;
    EXPECT_EQ(error.find("Record 3"), std::string::npos) << error;
    EXPECT_EQ(a->GetLockCount(), 0);
    EXPECT_EQ(session_.lockCount, 0);
}

// Writes go through the locks: a record is changed only while the file holds it or the whole file, and a
// file unlock takes the whole-file cover away again.
TEST_F(LocksPg, UpdatesNeedTheRecordOrTheFileLocked) {
    std::string t = MakeRows("lkwrite", 4);
    tISAMFile *a = OpenFile(t);
    tOther b = Other(t, "PGT");
    ASSERT_TRUE(a && b.file);
    auto update = [&](tISAMFile &file, int64_t recno, const char *name) {
        if (!file.Goto(static_cast<double>(recno), true))
            return static_cast<int16_t>(-25);
        const tField &field = *file.GetTableDef()->FindField("NAME");
        char *image = file.GetIncomingImage();
        std::memcpy(image, file.GetCurrentImage(), static_cast<size_t>(file.GetRecordLength()));
        std::memset(image + field.BufferOffset, ' ', static_cast<size_t>(field.Length));
        std::memcpy(image + field.BufferOffset, name, std::strlen(name));
        return file.UpdateRecord(recno);
    };
    EXPECT_EQ(update(*a, 2, "A1"), -31) << "no lock";
    ASSERT_EQ(a->Lock(true, 0), 0);
    EXPECT_EQ(update(*a, 2, "A2"), 0) << "the file lock covers it";
    ASSERT_EQ(a->UnLock(true, 0), 0);
    EXPECT_EQ(update(*a, 2, "A3"), -31) << "not after the file unlock";
    ASSERT_EQ(a->Lock(false, 3), 0);
    EXPECT_EQ(update(*a, 3, "A4"), 0);
    EXPECT_EQ(update(*b.file, 3, "B1"), -31);
    ASSERT_EQ(a->UnLock(false, 3), 0);
    ASSERT_EQ(b.file->Lock(false, 3), 0);
    EXPECT_EQ(update(*b.file, 3, "B2"), 0);
    EXPECT_EQ(Value("select string_agg(r_e_c_n_o_ || '=' || trim(name), ',' order by r_e_c_n_o_) from " + t),
              "1=N1,2=A2,3=B2,4=N4");
}

// Two sessions whose record locks also take row locks in the database (UseLockInDB, lock time-out 2 s),
// step by step: each step's status, in the manner of an isolation test. What the transactions wrote is read
// back from the database at the end.
TEST_F(LocksPg, InterleavedLocksTransactionsAndRowLocks) {
    std::string t = MakeRows("lkmix", 6);
    tOther a = Other(t, "PGLOCKDBT");
    tOther b = Other(t, "PGLOCKDBT");
    ASSERT_TRUE(a.file && b.file);
    tOther *sessions[] = {&a, &b};

    enum tOp { kLock, kUnlock, kFileLock, kFileUnlock, kBegin, kCommit, kRollback, kUpdate, kGoto };
    struct tStep {
        int who; // 0 = a, 1 = b
        tOp op;
        int64_t recno;
        int expected;
        const char *message; // the pending lock message after a refusal, when given
    };
    const std::vector<tStep> steps = {
        {0, kLock, 1, 0, nullptr},
        {1, kLock, 1, -31, nullptr}, // the engine refuses
        {0, kBegin, 0, 0, nullptr},
        {0, kLock, 2, 0, nullptr},   // engine and row lock
        {0, kUpdate, 2, 0, nullptr}, // written inside a's transaction
        {0, kUnlock, 2, 0, nullptr}, // the engine's lock goes, the row lock stays until commit
        {1, kBegin, 0, 0, nullptr},
        {1, kUpdate, 4, 0, nullptr},
        {1, kLock, 2, -31, "#LOCKFAILED|LOCK OWNER INFO NOT AVAILABLE"}, // the row lock times out
        {1, kLock, 3, 0, nullptr},   // b's transaction goes on after the failed row lock
        {1, kUpdate, 3, 0, nullptr},
        {1, kGoto, 4, 0, nullptr},
        {0, kCommit, 0, 0, nullptr},
        {1, kLock, 2, 0, nullptr},   // free once a committed
        {0, kFileLock, 0, -31, nullptr},
        {1, kCommit, 0, 0, nullptr},
        {1, kUnlock, 0, 0, nullptr},
        {0, kUnlock, 1, 0, nullptr},
        {0, kFileLock, 0, 0, nullptr},
        {1, kFileLock, 0, -31, nullptr},
        {1, kBegin, 0, 0, nullptr},
        {1, kUpdate, 5, 0, nullptr},
        {1, kRollback, 0, 0, nullptr},
        {0, kFileUnlock, 0, 0, nullptr},
        {1, kFileLock, 0, 0, nullptr},
        {1, kFileUnlock, 0, 0, nullptr},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const tStep &step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        tOther &s = *sessions[step.who];
        int status = -1;
        switch (step.op) {
        case kLock:
            status = s.file->Lock(false, step.recno);
            break;
        case kUnlock:
            status = s.file->UnLock(false, step.recno);
            break;
        case kFileLock:
            status = s.file->Lock(true, 0);
            break;
        case kFileUnlock:
            status = s.file->UnLock(true, 0);
            break;
        case kBegin:
            status = s.db->StrCmtCtl() ? 0 : -19;
            break;
        case kCommit:
            status = s.db->Commit() && s.db->EndCmtCtl() ? 0 : -19;
            break;
        case kRollback:
            status = s.db->Rollback() && s.db->EndCmtCtl() ? 0 : -19;
            break;
        case kUpdate:
            status = Run(*s.db, "update " + t + " set name = 'BY" + std::to_string(step.who) +
                                    "' where r_e_c_n_o_ = " + std::to_string(step.recno))
                         ? 0
                         : -19;
            break;
        case kGoto:
            status = s.file->Goto(static_cast<double>(step.recno), true) ? 0 : -25;
            break;
        }
        EXPECT_EQ(status, step.expected) << s.db->GetLastErrorText();
        if (step.message) {
            tString message;
            s.file->GetLockInfo(step.recno, message);
            EXPECT_STREQ(message.c_str(), step.message);
        }
    }
    EXPECT_EQ(b.session->pendingStatus, 0);
    EXPECT_EQ(Value("select string_agg(r_e_c_n_o_ || '=' || trim(name), ',' order by r_e_c_n_o_) from " + t),
              "1=N1,2=BY0,3=BY1,4=BY1,5=N5,6=N6");
}

// A real deadlock in the database: each session holds a row the other then asks for. The session PostgreSQL
// picks as the victim answers -31 with the rollback message, its transaction rolled back and -54 pending; the
// other gets its lock.
TEST_F(LocksPg, DeadlockInTheDatabaseRollsTheVictimBack) {
    std::string t = MakeRows("lkdead", 4);
    tOther a = Other(t, "PGLOCKDB");
    tOther b = Other(t, "PGLOCKDB");
    ASSERT_TRUE(a.file && b.file);
    for (auto [s, recno] : {std::pair{&a, 1}, std::pair{&b, 2}}) {
        ASSERT_TRUE(s->db->StrCmtCtl());
        ASSERT_EQ(s->file->Lock(false, recno), 0);
        ASSERT_TRUE(Run(*s->db, "update " + t + " set name = 'HELD' where r_e_c_n_o_ = " + std::to_string(recno)));
        ASSERT_EQ(s->file->UnLock(false, recno), 0);
    }
    // a waits for b's row; b then asks for a's.
    auto first = std::async(std::launch::async, [&] { return a.file->Lock(false, 2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int16_t second = b.file->Lock(false, 1);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const int16_t firstStatus = first.get();

    ASSERT_TRUE((firstStatus == -31) != (second == -31)) << firstStatus << " " << second;
    tOther &victim = firstStatus == -31 ? a : b;
    tOther &winner = firstStatus == -31 ? b : a;
    tString message;
    victim.file->GetLockInfo(0, message);
    EXPECT_STREQ(message.c_str(), "#ROLLBACK|#LOCKFAILED|LOCK OWNER INFO NOT AVAILABLE");
    EXPECT_EQ(victim.session->pendingStatus, -54);
    // Still in transaction mode: the victim's client counts what it sends next in its transaction, which
    // must not be committed statement by statement.
    EXPECT_TRUE(victim.db->IsInTransaction());
    EXPECT_EQ(victim.file->GetLockCount(), 0);
    EXPECT_EQ(winner.file->GetLockCount(), 1);
    ASSERT_TRUE(winner.db->Commit() && winner.db->EndCmtCtl());
    const std::string kept = &winner == &a ? "1" : "2";
    EXPECT_EQ(Value("select string_agg(r_e_c_n_o_::text, ',') from " + t + " where name = 'HELD'"), kept);
}

} // namespace
} // namespace vandrel::test
