// labels: pg mariadb load
// Many sessions of the client library do a random mix of ISAM work on one table through the real server, on
// PostgreSQL and on MariaDB at the environment's default settings: appends, seeks, walks both ways on the
// code index and on the group index, first and last, locks, updates, deletes and recalls of held records,
// transactions committed or rolled back, writes of records not held, filtered walks, SQL reads and SQL
// deletes. Every answer is logged with its start and end time and checked afterwards against the rows and
// against a history table that a trigger fills with every committed insert and update. The mix is random
// from one seed, printed; VANDREL_WORKLOAD_SEED replays it (the choices, not the interleaving),
// VANDREL_WORKLOAD_SECONDS and VANDREL_WORKLOAD_SESSIONS make the run longer or wider by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/include/kvapi.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kTable = "MW_T";
// Seeding relies on the rows getting record numbers 1 to 300 in order, so that record n carries
// the code SeededCode(n). The seek check later compares record numbers on that basis.
constexpr int kSeeded = 300;
constexpr int kGroups = 8;
// These widths serve both ways: writes pad to them and Text reads that many bytes back. Eight
// characters hold both code shapes exactly, K with seven digits and Z with two and five. The
// columns of the history table repeat the same sizes as literals, so a change here must be made
// there too.
constexpr int kCodeWidth = 8, kGroupWidth = 3, kNameWidth = 24;
// Key numbers of the library: 1 the record-number order, then the indexes by name.
constexpr int16_t kCodeKey = 2, kGroupKey = 3;

// The fallback applies only to an empty value. Text that is not a number becomes 0 through atol.
int Setting(const char *name, long fallback) {
    const std::string value = EnvOrEmpty(name);
    return static_cast<int>(value.empty() ? fallback : std::atol(value.c_str()));
}

// The zero padding makes text order equal to number order, K0000009 before K0000010, and K sorts
// before the Z of appended codes. The checks for the first record, skipped keys and the end of a
// walk all depend on that order.
std::string SeededCode(int recno) {
    char code[16];
    std::snprintf(code, sizeof code, "K%07d", recno);
    return code;
}
std::string Group(int n) {
    char group[16];
    std::snprintf(group, sizeof group, "G%02d", n);
    return group;
}
// Besides padding with spaces, resize cuts text that is too long, so the result has exactly the
// given width.
std::string Padded(std::string text, int width) {
    text.resize(static_cast<size_t>(width), ' ');
    return text;
}

// What a read answered: the record and its fields as the library holds them.
struct tSeen {
    long Recno = 0;
    std::string Code, Group, Name;
    double Val = 0;
};

// One logged call. Times are microseconds since the run began.
struct tCall {
    int Session = 0;
    std::string Op;
    int16_t Status = 0;
    long Start = 0, End = 0;
    // Stays 0 for calls that name no record, such as top, commit or a group walk. An append gets
    // its number only after the write succeeded.
    long Recno = 0;
    std::string Token;  // the NAME an update or append wrote
    double Val = 0;     // the VAL it wrote
    int Tx = 0;         // the session's transaction number, 0 outside one
    std::string Filter; // the group of a filtered walk
    int Step = 0;       // a walk's direction
    std::string Error;  // the server's text of a failure other than not found or locked
    std::vector<tSeen> Seen;
};

struct tTxOutcome {
    bool Committed = false;
};

// All sessions measure from the same origin on a steady clock, so times logged by different
// threads can be compared directly.
long Micros(Clock::time_point origin) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count());
}

// One session: its own connection and thread, its own random choices, its log.
class tSession {
public:
    tSession(int id, int port, const std::string &environment, unsigned seed, Clock::time_point origin)
        : id_(id), port_(port), environment_(environment), random_(seed), origin_(origin) {}

    // Runs on the session's own thread. A failed login or open is kept in failure_ for the test to
    // assert after the join. The deadline is looked at only between steps, so a step that has
    // begun runs to its end, and a transaction, which lies wholly within one step, is not left
    // open.
    void Run(Clock::time_point until) {
        conn_ = ZQ_GetQorConn(0, static_cast<int16_t>(port_));
        if (ZQ_Connect(conn_, "127.0.0.1", environment_.c_str(), "workload") != 0 ||
            (wa_ = ZQ_Open(conn_, kTable, 0, 0)) <= 0) {
            // The error text is taken before the release, because it is read through the
            // connection.
            failure_ = "session " + std::to_string(id_) + " did not log in or open: " + Error();
            ZQ_Release(conn_);
            return;
        }
        while (Clock::now() < until)
            Step();
        // Records still held are unlocked through the log so that their holds get an end there.
        // The map is left unchanged while the loop runs over it.
        for (auto &[recno, known] : held_)
            Log("unlock", ZQ_UnLockDbl(conn_, wa_, recno), recno);
        ZQ_Close(conn_, wa_);
        ZQ_DisConnect(conn_);
        ZQ_Release(conn_);
    }

    int Id() const { return id_; }
    const std::vector<tCall> &Calls() const { return calls_; }
    const std::map<int, tTxOutcome> &Transactions() const { return transactions_; }
    const std::string &Failure() const { return failure_; }

private:
    struct tKnown {
        // The values this session last wrote to a held record, or read under its lock. A name of
        // "?" with VAL -1 means that the read after the lock failed, and the comparisons with held
        // reads and SQL reads skip it.
        std::string Name;
        double Val = 0;
    };

    // Gives 0 to n - 1, both included. n must be at least 1, as the distribution needs a range
    // that is not reversed, so callers test their lists for emptiness first.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    long SeededRecno() { return 1 + Pick(kSeeded); }
    std::string Error() {
        char text[512] = "";
        ZQ_GetError(conn_, text, static_cast<int16_t>(sizeof text));
        return text;
    }
    // Copies the full field width, without looking for a terminator, then strips the padding. The
    // history trigger trims its columns too, which lets the two sides be compared as plain text. A
    // null pointer reads as an empty text.
    std::string Text(const char *field, int width) {
        const char *value = ZQ_GetInternalFld(conn_, wa_, field);
        std::string text = value != nullptr ? std::string(value, static_cast<size_t>(width)) : "";
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
            text.pop_back();
        return text;
    }
    // Reads whatever record the work area stands on, so it belongs directly after a successful
    // move and before the next one.
    tSeen Current() {
        tSeen seen;
        seen.Recno = static_cast<long>(ZQ_RecNoDbl(conn_, wa_));
        seen.Code = Text("MW_COD", kCodeWidth);
        seen.Group = Text("MW_GRP", kGroupWidth);
        seen.Name = Text("MW_NAME", kNameWidth);
        // The value arrives as raw bytes of a double and is copied with memcpy, which needs no
        // alignment. Without a value VAL stays 0.
        if (const char *value = ZQ_GetInternalFld(conn_, wa_, "MW_VAL"))
            std::memcpy(&seen.Val, value, sizeof seen.Val);
        return seen;
    }
    // Session id and counter make the name unique in the run: session 3's seventeenth is S3N17.
    // One NAME thus identifies one write, and the checks find that write in the history by it. The
    // seeded name SEED cannot clash, as a digit follows the S here.
    std::string NewToken() { return "S" + std::to_string(id_) + "N" + std::to_string(++tokens_); }

    // The reference points into calls_, and the next Begin or Log may move the vector's elements.
    // A caller must finish with one entry before it starts another.
    tCall &Begin(const std::string &op, long recno = 0) {
        tCall call;
        call.Session = id_;
        call.Op = op;
        call.Recno = recno;
        call.Tx = tx_;
        call.Start = Micros(origin_);
        calls_.push_back(std::move(call));
        return calls_.back();
    }
    // The library call is evaluated as the argument, so the end time falls after its answer. The
    // error text is fetched after that time is taken, and only for negative statuses other than
    // the three listed; IsDeadlock later searches this text.
    int16_t End(tCall &call, int16_t status) {
        call.Status = status;
        call.End = Micros(origin_);
        if (status < 0 && status != -25 && status != -28 && status != -31)
            call.Error = Error();
        return status;
    }
    int16_t Log(const std::string &op, int16_t status, long recno) {
        tCall &call = Begin(op, recno);
        return End(call, status);
    }
    // Moves to a record of the work area and reads it (the fields are read after the answer).
    int16_t Move(tCall &call, int16_t status) {
        End(call, status);
        // A failed move leaves Seen empty, and the checks use that to tell that nothing was
        // answered.
        if (status == 0)
            call.Seen.push_back(Current());
        return status;
    }
    int16_t SetKey(int16_t key) { return ZQ_SetKey(conn_, wa_, key); }

    // The mix: each kind of call with its weight in a hundred.
    void Step() {
        // The weights add up to 100, the range of the draw. With a smaller sum some steps would do
        // nothing; with a larger one the last entries would lose their share. Several operations
        // return without a call when they have no suitable record, so the weights are shares of
        // attempts.
        const std::pair<int, void (tSession::*)()> mix[] = {
            {8, &tSession::Append},       {12, &tSession::Seek},
            {12, &tSession::CodeWalk},    {5, &tSession::GroupWalk},
            {4, &tSession::TopOrBottom},  {9, &tSession::Lock},
            {12, &tSession::UpdateHeld},  {5, &tSession::DeleteOrRecallHeld},
            {6, &tSession::Unlock},       {6, &tSession::Transaction},
            {6, &tSession::WriteNotHeld}, {8, &tSession::FilteredWalk},
            {4, &tSession::SqlRead},      {3, &tSession::SqlDelete},
        };
        // The weights are subtracted in turn until the rest is negative. A draw of 25 goes to 17
        // after Append, 5 after Seek and -7 at CodeWalk, which is run; CodeWalk therefore answers
        // to draws 20 to 31.
        int choice = Pick(100);
        for (const auto &[weight, op] : mix)
            if ((choice -= weight) < 0)
                return (this->*op)();
    }

    // Called as a step of its own and from within Transaction. Where the new record number is
    // filed at the end depends on which of the two it is.
    void Append() {
        const std::string token = NewToken();
        char code[16];
        // Session 3 at token 17 writes Z0300017. Updates use up the same counter, so the codes
        // have gaps. Beyond 99 sessions or 99999 tokens the text would outgrow the field and be
        // cut by Padded, and codes could then repeat.
        std::snprintf(code, sizeof code, "Z%02d%05d", id_, tokens_);
        ZQ_InitRecord(conn_, wa_);
        ZQ_SetInternalFld(conn_, wa_, "MW_COD", Padded(code, kCodeWidth).c_str());
        ZQ_SetInternalFld(conn_, wa_, "MW_GRP", Padded(Group(1 + Pick(kGroups)), kGroupWidth).c_str());
        ZQ_SetInternalFld(conn_, wa_, "MW_NAME", Padded(token, kNameWidth).c_str());
        const double zero = 0;
        ZQ_SetInternalFld(conn_, wa_, "MW_VAL", &zero);
        tCall &call = Begin("append");
        call.Token = token;
        if (End(call, ZQ_Write(conn_, wa_)) != 0)
            return;
        // The writer holds the record it appended.
        call.Recno = static_cast<long>(ZQ_RecNoDbl(conn_, wa_));
        // The 0 matches the VAL just written, so the first held read of this record has the right
        // values to compare with.
        held_[call.Recno] = {token, 0};
        // Inside a transaction the number waits in txAppends_ until the outcome is known. Only
        // committed appends reach appended_, from which later locks and SQL deletes choose.
        if (tx_ != 0)
            txAppends_.push_back(call.Recno);
        else
            appended_.push_back(call.Recno);
    }

    // The seeded record must be found whatever the other sessions do: nothing in the mix changes
    // MW_COD, and the SQL delete takes appended rows only.
    void Seek() {
        const long recno = SeededRecno();
        SetKey(kCodeKey);
        tCall &call = Begin("seek", recno);
        Move(call, ZQ_Seek2(conn_, wa_, SeededCode(static_cast<int>(recno)).c_str(), kCodeWidth, 0));
    }

    // From a seek of a seeded code (code index) or the first or last record (group index), a few steps.
    void Walk(int16_t key) {
        // The whole walk is one log entry, from before the first positioning to after the last
        // skip. Step keeps the direction, which the order checks need in order to compare
        // neighbours the right way round.
        const int step = Pick(2) == 0 ? 1 : -1;
        SetKey(key);
        tCall &call = Begin(key == kCodeKey ? "walk" : "groupwalk", key == kCodeKey ? SeededRecno() : 0);
        call.Step = step;
        int16_t status =
            key == kCodeKey
                ? ZQ_Seek2(conn_, wa_, SeededCode(static_cast<int>(call.Recno)).c_str(), kCodeWidth, 0)
            : step > 0 ? ZQ_First(conn_, wa_)
                       : ZQ_Last(conn_, wa_);
        // Takes 3 to 22 skips. Each round records the current record and then moves on, so the
        // record reached by the last skip is still unread when the loop ends and is added below.
        // Three skips without an end give four records. Status -25 on leaving tells the checks
        // that the walk met an end and did not just run out of steps.
        for (int steps = 3 + Pick(20); status == 0 && steps > 0; --steps) {
            call.Seen.push_back(Current());
            status = ZQ_Skip(conn_, wa_, 0, step);
        }
        if (status == 0)
            call.Seen.push_back(Current());
        End(call, status);
    }

    void CodeWalk() { Walk(kCodeKey); }
    void GroupWalk() { Walk(kGroupKey); }

    // The top has a known answer, the first seeded code. The bottom shifts as sessions append, so
    // it gets only the checks common to all reads.
    void TopOrBottom() {
        SetKey(kCodeKey);
        const bool top = Pick(2) == 0;
        tCall &call = Begin(top ? "top" : "bottom");
        Move(call, top ? ZQ_First(conn_, wa_) : ZQ_Last(conn_, wa_));
    }

    // Seeded records and this session's own appends: the SQL delete takes only the latter.
    long LockTarget() {
        // One time in five, once there are committed appends. A record removed by SqlDelete has
        // left this list, so it is not chosen again.
        if (!appended_.empty() && Pick(5) == 0)
            return appended_[static_cast<size_t>(Pick(static_cast<int>(appended_.size())))];
        return SeededRecno();
    }

    // Does nothing for a record already held. Transaction calls it before the begin, while tx_ is
    // still 0.
    void Lock() {
        const long recno = LockTarget();
        if (held_.count(recno) != 0 || tx_ != 0)
            return;
        // A refusal with -31 is a normal answer here, since another session may hold the record.
        // Nothing is then added to held_.
        tCall &call = Begin("lock", recno);
        if (End(call, ZQ_LockDbl(conn_, wa_, recno)) != 0)
            return;
        // What the holder knows of the record: read once the lock is held.
        tCall &read = Begin("goto", recno);
        // Even when this read fails the lock has been granted, so the record still goes into held_
        // and will be unlocked later.
        if (Move(read, ZQ_ChainRDbl(conn_, wa_, 0, static_cast<double>(recno))) == 0)
            held_[recno] = {read.Seen.back().Name, read.Seen.back().Val};
        else
            held_[recno] = {"?", -1};
    }

    // Returns 0 when nothing is held, which is no record number, as they start at 1. Callers must
    // test for it before using the result as a key, because held_[0] would create an entry.
    long HeldRecno() {
        if (held_.empty())
            return 0;
        auto it = held_.begin();
        std::advance(it, Pick(static_cast<int>(held_.size())));
        return it->first;
    }

    // The held record read again, then VAL + 1 and a new token written.
    void UpdateHeld() {
        const long recno = HeldRecno();
        if (recno == 0)
            return;
        // This reference stays valid through the log entries made below, because nothing is
        // inserted into or erased from held_ in this method.
        tKnown &known = held_[recno];
        tCall &read = Begin("heldread", recno);
        if (Move(read, ZQ_ChainRDbl(conn_, wa_, 0, static_cast<double>(recno))) != 0)
            return;
        // The expected values go into the entry of the read, next to what was seen, for the
        // held_changed check. This has to come before the Begin of the update, which may move the
        // log.
        read.Token = known.Name;
        read.Val = known.Val;
        const std::string token = NewToken();
        // The new value builds on what was just read. With a working lock each acknowledged update
        // of a record adds exactly one, so the final VAL equals the number of acknowledged
        // updates.
        const double val = read.Seen.back().Val + 1;
        ZQ_SetInternalFld(conn_, wa_, "MW_NAME", Padded(token, kNameWidth).c_str());
        ZQ_SetInternalFld(conn_, wa_, "MW_VAL", &val);
        if (Pick(3) == 0)
            ZQ_SetInternalFld(conn_, wa_, "MW_GRP", Padded(Group(1 + Pick(kGroups)), kGroupWidth).c_str());
        tCall &call = Begin("update", recno);
        call.Token = token;
        call.Val = val;
        // After a refused update the known values stay as they were, and the logged token must not
        // turn up in the history.
        if (End(call, ZQ_UpdateRDbl(conn_, wa_, 0, static_cast<double>(recno))) != 0)
            return;
        known = {token, val};
        // Kept so that a rollback can refresh what is known of the record. The same number may
        // appear more than once, which only repeats the read.
        if (tx_ != 0)
            txUpdates_.push_back(recno);
    }

    void DeleteOrRecallHeld() {
        const long recno = HeldRecno();
        if (recno == 0 || tx_ != 0)
            return;
        const bool remove = Pick(2) == 0;
        tCall &call = Begin(remove ? "delete" : "recall", recno);
        // The call changes the deletion mark and not the name, so the check looks for the known
        // name together with the new mark, and the entry in held_ needs no change.
        call.Token = held_[recno].Name;
        End(call, remove ? ZQ_DeleteRDbl(conn_, wa_, recno) : ZQ_RecallRDbl(conn_, wa_, recno));
    }

    void Unlock() {
        const long recno = HeldRecno();
        if (recno == 0 || tx_ != 0)
            return;
        Log("unlock", ZQ_UnLockDbl(conn_, wa_, recno), recno);
        held_.erase(recno);
    }

    // Begins, writes and ends within one call. The writes are the same Append and UpdateHeld that
    // run alone; a nonzero tx_ makes them tag their log entries and note the records touched.
    void Transaction() {
        // Gives the transaction something to update where possible. If the lock is refused and
        // nothing is held, the first write below is an append.
        if (held_.empty())
            Lock();
        if (Log("begin", ZQ_StrCmtCtl(conn_), 0) != 0)
            return;
        // Numbers start at 1, as 0 marks calls outside a transaction. It is set only after a
        // successful begin, so the begin itself is logged with 0.
        tx_ = ++txCount_;
        // One to five writes, about a quarter of them appends and the rest updates of held
        // records. An append adds to held_, so a later round may update a record created in the
        // same transaction.
        for (int writes = 1 + Pick(5); writes > 0; --writes)
            if (Pick(4) == 0 || held_.empty())
                Append();
            else
                UpdateHeld();
        const bool commit = Pick(3) != 0;
        const int16_t status =
            Log(commit ? "commit" : "rollback", commit ? ZQ_Commit(conn_, "workload") : ZQ_Rollbk(conn_), 0);
        const bool committed = commit && status == 0;
        // Stored for both outcomes and before tx_ is cleared. The checks look up each logged
        // transaction number with at(), which throws if the entry is absent. A commit that fails
        // counts as not committed.
        transactions_[tx_].Committed = committed;
        tx_ = 0;
        Log("end", ZQ_EndCmtCtl(conn_), 0);
        if (committed) {
            appended_.insert(appended_.end(), txAppends_.begin(), txAppends_.end());
        } else {
            // The values before the transaction, read again under the lock; the rolled-back appends are gone.
            for (long recno : txAppends_) {
                // The appended numbers leave held_ before the updates are gone through. A record
                // both appended and updated in this transaction then fails the count test below
                // and is not read again.
                Log("unlock", ZQ_UnLockDbl(conn_, wa_, recno), recno);
                held_.erase(recno);
            }
            // Without this refresh held_ would keep the names and values that were rolled back,
            // and the next held read would be reported as changed.
            for (long recno : txUpdates_)
                if (held_.count(recno) != 0 && ZQ_ChainRDbl(conn_, wa_, 0, static_cast<double>(recno)) == 0) {
                    const tSeen seen = Current();
                    held_[recno] = {seen.Name, seen.Val};
                }
        }
        txUpdates_.clear();
        txAppends_.clear();
    }

    // An update or a delete of a record this session does not hold is refused.
    void WriteNotHeld() {
        const long recno = SeededRecno();
        if (held_.count(recno) != 0 || tx_ != 0)
            return;
        // Places the work area on the record first, so the refused write is tried from a record
        // that was really read.
        if (ZQ_ChainRDbl(conn_, wa_, 0, static_cast<double>(recno)) != 0)
            return;
        const bool update = Pick(2) == 0;
        tCall &call = Begin(update ? "update-not-held" : "delete-not-held", recno);
        if (update) {
            // This token must never reach the history. The delete has no token, so for it the
            // status alone is checked.
            call.Token = NewToken();
            ZQ_SetInternalFld(conn_, wa_, "MW_NAME", Padded(call.Token, kNameWidth).c_str());
        }
        End(call, update ? ZQ_UpdateRDbl(conn_, wa_, 0, static_cast<double>(recno))
                         : ZQ_DeleteRDbl(conn_, wa_, recno));
    }

    void FilteredWalk() {
        const std::string group = Group(1 + Pick(kGroups));
        // Walks the filtered records either by code or in record-number order, the library's key
        // 1.
        SetKey(Pick(2) == 0 ? kCodeKey : 1);
        // For group 3 the text passed is 'MW_GRP *EQ "G03"', with the single quotes included. If
        // the filter is not accepted, no walk is logged.
        if (ZQ_ChgQuery(conn_, wa_, ("'MW_GRP *EQ \"" + group + "\"'").c_str()) != 0)
            return;
        tCall &call = Begin("filterwalk");
        call.Filter = group;
        int16_t status = ZQ_First(conn_, wa_);
        for (int steps = 3 + Pick(20); status == 0 && steps > 0; --steps) {
            call.Seen.push_back(Current());
            status = ZQ_Skip(conn_, wa_, 0, 1);
        }
        End(call, status);
        // The filter stays with the work area until it is replaced. Left in place, it would hide
        // the other groups from this session's later seeks and walks.
        ZQ_ChgQuery(conn_, wa_, "");
    }

    // The held record as SQL reads it: the name the holder knows.
    void SqlRead() {
        const long recno = HeldRecno();
        if (recno == 0 || tx_ != 0)
            return;
        char *structure = nullptr, *rows = nullptr;
        int32_t length = 0;
        const std::string sql =
            "select MW_NAME from " + std::string(kTable) + " where R_E_C_N_O_ = " + std::to_string(recno);
        tCall &call = Begin("sqlread", recno);
        call.Token = held_[recno].Name;
        End(call, ZQ_SqlToArr(conn_, sql.c_str(), "", &structure, &rows, &length));
        tSeen seen;
        seen.Recno = recno;
        // The length is kept from going below 0, because a negative number cast to size_t would
        // ask for an enormous string.
        seen.Name = rows != nullptr ? std::string(rows, static_cast<size_t>(std::max(length, 0))) : "";
        while (!seen.Name.empty() && (seen.Name.back() == ' ' || seen.Name.back() == '\0'))
            seen.Name.pop_back();
        // Added even when the call failed or gave no rows, since the sqlread check reads Seen[0]
        // without testing for emptiness.
        call.Seen.push_back(seen);
        // Both buffers are given back through the library's own ZQ_FreeMem, whether or not the
        // call filled them.
        ZQ_FreeMem(structure);
        ZQ_FreeMem(rows);
    }

    // Another program's delete of a row: one of this session's own appends, held, so no one else writes it.
    void SqlDelete() {
        if (tx_ != 0 || appended_.empty())
            return;
        const size_t at = static_cast<size_t>(Pick(static_cast<int>(appended_.size())));
        const long recno = appended_[at];
        // An append that has since been unlocked is passed over: the row must be under this
        // session's lock when SQL removes it.
        if (held_.count(recno) == 0)
            return;
        const std::string sql =
            "delete from " + std::string(kTable) + " where R_E_C_N_O_ = " + std::to_string(recno);
        if (Log("sqldelete", ZQ_Execute(conn_, sql.c_str(), 0), recno) != 0)
            return;
        // Taking the number out of the list keeps LockTarget from choosing a row that no longer
        // exists.
        appended_.erase(appended_.begin() + static_cast<long>(at));
        Log("unlock", ZQ_UnLockDbl(conn_, wa_, recno), recno);
        held_.erase(recno);
    }

    const int id_;
    const int port_;
    const std::string environment_;
    std::mt19937 random_;
    const Clock::time_point origin_;
    void *conn_ = nullptr;
    int16_t wa_ = 0;
    int tokens_ = 0;
    int tx_ = 0, txCount_ = 0;
    // Records this session holds, by number: put in by a lock or an append, taken out by an
    // unlock, an SQL delete or the rollback of the append.
    std::map<long, tKnown> held_;
    std::vector<long> appended_;
    // This list and the next belong to the running transaction and are emptied when it ends.
    std::vector<long> txUpdates_;
    std::vector<long> txAppends_;
    std::vector<tCall> calls_;
    std::map<int, tTxOutcome> transactions_;
    std::string failure_;
};

// The violations found, by kind, with the first examples of each.
class tViolations {
public:
    // Counts each violation but keeps the text of the first three of a kind, so one fault repeated
    // thousands of times does not drown the others.
    void Add(const std::string &kind, const std::string &example) {
        if (++counts_[kind] <= 3)
            examples_ += kind + ": " + example + "\n";
    }
    int Total() const {
        int total = 0;
        for (const auto &[kind, n] : counts_)
            total += n;
        return total;
    }
    std::string Text() const {
        std::string text;
        for (const auto &[kind, n] : counts_)
            text += kind + " " + std::to_string(n) + "; ";
        return text + "\n" + examples_;
    }

private:
    std::map<std::string, int> counts_;
    std::string examples_;
};

std::string Describe(const tCall &call) {
    std::ostringstream out;
    out << "session " << call.Session << " " << call.Op << " " << call.Start << "-" << call.End
        << "us status " << call.Status << " recno " << call.Recno;
    if (!call.Token.empty())
        out << " token " << call.Token;
    if (call.Tx != 0)
        out << " in transaction " << call.Tx;
    if (!call.Error.empty())
        out << " (" << call.Error << ")";
    return out.str();
}
std::string Describe(const tSeen &seen) {
    std::ostringstream out;
    out << "[" << seen.Recno << " " << seen.Code << " " << seen.Group << " " << seen.Name << " " << seen.Val
        << "]";
    return out.str();
}

// The answers each call may give: the records it names exist, the locks it takes may be another's, and a
// walk may reach an end.
bool Expected(const std::string &op, int16_t status) {
    if (op == "update-not-held" || op == "delete-not-held")
        return status == -31;
    if (op == "lock")
        return status == 0 || status == -31;
    if (op == "walk" || op == "groupwalk" || op == "filterwalk")
        return status == 0 || status == -25;
    return status == 0;
}

// 40P01 is PostgreSQL's SQLSTATE for a detected deadlock. Leaving off the first letter of the word
// matches it with a capital or a small d.
bool IsDeadlock(const std::string &error) {
    return error.find("40P01") != std::string::npos || error.find("eadlock") != std::string::npos;
}

class MixedWorkload : public ::testing::TestWithParam<tDbms> {};

INSTANTIATE_TEST_SUITE_P(Dbms, MixedWorkload, ::testing::Values(tDbms::Postgres, tDbms::MySQL),
                         DbmsParamName);

// Works in stages: create the table, its history trigger, the seeded rows and the indexes; run the
// sessions and join them; load history and final rows; then go through the logs twice. The first
// pass checks writes and locks and gathers what the second pass needs for judging the reads.
TEST_P(MixedWorkload, EveryAnswerAgreesWithTheDatabase) {
    VANDREL_REQUIRE_ENV(conn, DbmsServerVariable(GetParam()));
    const bool mysql = GetParam() == tDbms::MySQL;
    const int seconds = Setting("VANDREL_WORKLOAD_SECONDS", 30);
    const int sessions = Setting("VANDREL_WORKLOAD_SESSIONS", 8);
    // One seed for the run, both DBMSs.
    static const unsigned seed = static_cast<unsigned>(Setting(
        "VANDREL_WORKLOAD_SEED", static_cast<long>(std::chrono::system_clock::now().time_since_epoch() /
                                                   std::chrono::seconds(1) % 1000000)));
    std::printf("workload on %s: seed %u (VANDREL_WORKLOAD_SEED), %d sessions, %d s\n", GetParam().Name(),
                seed, sessions, seconds);
    SCOPED_TRACE("VANDREL_WORKLOAD_SEED=" + std::to_string(seed));

    tTableServer server(conn, GetParam());
    ASSERT_TRUE(server.Start()) << server.Failure();
    const tDbShell &db = server.Db();
    const std::string environment = server.Environment();
    {
        void *setup = ZQ_GetQorConn(0, static_cast<int16_t>(server.Port()));
        ASSERT_EQ(ZQ_Connect(setup, "127.0.0.1", environment.c_str(), "workload"), 0)
            << server.Process().Output();
        void *definition = ZQ_GetCreateStruct(4, 0, 0);
        ZQ_SetCreateField(definition, 0, "MW_COD", 'C', kCodeWidth, 0, 0);
        ZQ_SetCreateField(definition, 1, "MW_GRP", 'C', kGroupWidth, 0, 0);
        ZQ_SetCreateField(definition, 2, "MW_NAME", 'C', kNameWidth, 0, 0);
        ZQ_SetCreateField(definition, 3, "MW_VAL", 'N', 12, 0, 0);
        ASSERT_EQ(ZQ_CreateFile(setup, kTable, definition), 0);
        // Every committed insert and update, as the trigger of the table writes it.
        const std::string history =
            "create table MW_H (H_RECNO int, H_COD varchar(8), H_GRP varchar(3), H_NAME varchar(24), H_VAL "
            "float8, H_DEL char(1))";
        // The character columns are trimmed as Text trims them, so an image from the history and
        // one from a read come out as the same string.
        const std::string values =
            "(NEW.R_E_C_N_O_, rtrim(NEW.MW_COD), rtrim(NEW.MW_GRP), rtrim(NEW.MW_NAME), "
            "NEW.MW_VAL, NEW.D_E_L_E_T_)";
        // The triggers exist before the seeding, so the seeded rows have images too. A trigger's
        // insert belongs to the transaction that fired it, so a rolled-back write leaves no
        // history row. SQL deletes fire none of these triggers, and the images of removed rows
        // remain.
        const std::string made =
            mysql
                ? db.Run(history +
                         "; create trigger MW_HI after insert on MW_T for each row insert into MW_H "
                         "values " +
                         values +
                         "; create trigger MW_HU after update on MW_T for each row insert into MW_H values " +
                         values)
                : db.Run(
                      history +
                      "; create function mw_h() returns trigger language plpgsql as $$ begin insert "
                      "into MW_H values " +
                      values +
                      "; return NEW; end $$; create trigger mw_h after insert or update on MW_T for each row "
                      "execute function mw_h()");
        ASSERT_EQ(made, "");
        const int16_t wa = ZQ_Open(setup, kTable, 0, 0);
        ASSERT_GT(wa, 0);
        for (int recno = 1; recno <= kSeeded; ++recno) {
            ZQ_InitRecord(setup, wa);
            ZQ_SetInternalFld(setup, wa, "MW_COD", Padded(SeededCode(recno), kCodeWidth).c_str());
            // Spreads the rows over all eight groups: record 5 gets G06, record 8 gets G01.
            ZQ_SetInternalFld(setup, wa, "MW_GRP", Padded(Group(1 + recno % kGroups), kGroupWidth).c_str());
            ZQ_SetInternalFld(setup, wa, "MW_NAME", Padded("SEED", kNameWidth).c_str());
            const double zero = 0;
            ZQ_SetInternalFld(setup, wa, "MW_VAL", &zero);
            ASSERT_EQ(ZQ_Write(setup, wa), 0);
            // The writer holds what it appended, so each row is released here for the sessions to
            // lock.
            ASSERT_EQ(ZQ_UnLock(setup, wa, recno), 0);
        }
        // The two indexes, in this order of names, become keys 2 and 3, the numbers held in
        // kCodeKey and kGroupKey.
        ASSERT_EQ(ZQ_CreateIndex(setup, wa, "MW_T1", "MW_COD"), 0);
        ASSERT_EQ(ZQ_CreateIndex(setup, wa, "MW_T2", "MW_GRP"), 0);
        ZQ_Close(setup, wa);
        ZQ_DisConnect(setup);
        ZQ_Release(setup);
    }

    const Clock::time_point origin = Clock::now();
    const Clock::time_point until = origin + std::chrono::seconds(seconds);
    std::vector<std::unique_ptr<tSession>> all;
    std::vector<std::thread> threads;
    for (int i = 0; i < sessions; ++i) {
        // Each session gets a seed of its own derived from the run's: run seed 7 gives 700, 701
        // and so on. Up to 100 sessions stay clear of the seeds of the next run seed.
        all.push_back(std::make_unique<tSession>(i + 1, server.Port(), environment, seed * 100u + i, origin));
        threads.emplace_back([&, i] { all[static_cast<size_t>(i)]->Run(until); });
    }
    for (std::thread &t : threads)
        t.join();
    // Taken after the join, when no session makes calls any more. It closes holds that have no
    // logged unlock.
    const long runEnd = Micros(origin);
    for (auto &s : all)
        ASSERT_EQ(s->Failure(), "");

    // The history: per record every committed image; per token its record and value.
    std::map<long, std::set<std::string>> images;
    // A token can have several history rows, as a delete or recall writes the same name again.
    // They agree on record and VAL, so it does not matter which row is stored last.
    std::map<std::string, std::pair<long, double>> tokens;
    std::map<long, std::string> codes;
    std::set<std::string> marks; // record|name|deletion mark of every image
    {
        std::istringstream rows(db.Run("select H_RECNO, H_COD, H_GRP, H_NAME, H_VAL, H_DEL from MW_H"));
        for (std::string line; std::getline(rows, line);) {
            std::vector<std::string> f;
            std::istringstream parts(line);
            for (std::string part; std::getline(parts, part, '|');)
                f.push_back(part);
            // getline yields no field after a trailing separator, so a line with an empty last
            // column gives fewer parts. Resizing makes f[5] valid in any case.
            f.resize(6);
            const long recno = std::atol(f[0].c_str());
            // The value goes through atof and to_string to get one spelling: a 5 from the database
            // becomes 5.000000, just as a VAL read by a session is formatted below.
            images[recno].insert(f[1] + "|" + f[2] + "|" + f[3] + "|" +
                                 std::to_string(std::atof(f[4].c_str())));
            tokens[f[3]] = {recno, std::atof(f[4].c_str())};
            marks.insert(f[0] + "|" + f[3] + "|" + (f[5].find('*') != std::string::npos ? "*" : ""));
            codes[recno] = f[1];
        }
    }
    std::map<long, double> finalVal;
    {
        std::istringstream rows(db.Run("select R_E_C_N_O_, MW_VAL from MW_T"));
        for (std::string line; std::getline(rows, line);)
            finalVal[std::atol(line.c_str())] = std::atof(line.substr(line.find('|') + 1).c_str());
    }
    std::set<std::string> seededCodes;
    for (int recno = 1; recno <= kSeeded; ++recno)
        seededCodes.insert(SeededCode(recno));

    tViolations v;
    long calls = 0, reads = 0, writes = 0;
    std::map<long, int> ackedUpdates;
    // The tokens each session wrote inside each of its transactions, which it reads before the end.
    std::set<std::pair<int, std::string>> ownTx;
    std::map<long, long> purged; // record -> end of its SQL delete
    struct tInterval {
        int Session;
        long From, To;
    };
    std::map<long, std::vector<tInterval>> holds;
    for (auto &s : all) {
        std::map<long, long> open; // record -> start of the hold
        for (const tCall &c : s->Calls()) {
            ++calls;
            // A write outside a transaction counts as committed once it is acknowledged. Inside
            // one, the recorded outcome decides.
            const bool committed = c.Tx == 0 || s->Transactions().at(c.Tx).Committed;
            // A DBMS may end one of two transactions that wait on each other: a sound refusal, and the
            // checks of the writes below still hold for it.
            const bool deadlock = c.Tx != 0 && IsDeadlock(c.Error);
            if (!deadlock && !Expected(c.Op, c.Status))
                v.Add("unexpected_status", Describe(c));
            if (c.Op == "append" || c.Op == "update") {
                ++writes;
                const auto it = tokens.find(c.Token);
                // Splits the writes in two: acknowledged and committed ones must be in the
                // history, while refused or rolled-back ones must be absent from it.
                if (c.Status == 0 && committed) {
                    if (it == tokens.end())
                        v.Add("acked_write_missing", Describe(c));
                    else if (c.Op == "update" && (it->second.first != c.Recno || it->second.second != c.Val))
                        v.Add("acked_write_differs", Describe(c));
                    if (c.Op == "update")
                        ++ackedUpdates[c.Recno];
                } else if (it != tokens.end()) {
                    v.Add(c.Status == 0 ? "rolled_back_write_present" : "refused_write_present", Describe(c));
                }
                // The key joins session and transaction: session 3, transaction 12 gives 300012.
                // It stays unique as long as a session has fewer than 100000 transactions.
                if (c.Tx != 0 && c.Status == 0)
                    ownTx.insert({c.Session * 100000 + c.Tx, c.Token});
            }
            // A delete or recall leaves the record's image with the mark set or cleared.
            if ((c.Op == "delete" || c.Op == "recall") && c.Status == 0 && committed) {
                ++writes;
                // For a delete of record 17 named S3N9 the entry looked for is 17|S3N9|*, and for
                // a recall the same text without the star.
                if (marks.count(std::to_string(c.Recno) + "|" + c.Token + "|" +
                                (c.Op == "delete" ? "*" : "")) == 0)
                    v.Add("acked_write_missing", Describe(c));
            }
            if (c.Op == "update-not-held" || c.Op == "delete-not-held") {
                ++writes;
                if (!c.Token.empty() && tokens.count(c.Token) != 0)
                    v.Add("unheld_write_present", Describe(c));
            }
            if (c.Op == "heldread" && !c.Seen.empty() &&
                (c.Seen[0].Name != c.Token || c.Seen[0].Val != c.Val) && c.Token != "?")
                v.Add("held_changed", Describe(c) + " knew " + c.Token + " " + std::to_string(c.Val) +
                                          " read " + Describe(c.Seen[0]));
            if (c.Op == "sqlread" && c.Token != "?" && c.Seen[0].Name != c.Token)
                v.Add("sql_held_differs", Describe(c) + " read " + c.Seen[0].Name);
            // The end time is used, so a read counts as too late only if it began after the delete
            // had been answered.
            if (c.Op == "sqldelete" && c.Status == 0)
                purged[c.Recno] = c.End;
            // A hold is counted from the answer, when the lock was certainly granted. Appends
            // count as well, since the writer holds its new record, but not those of a transaction
            // that was not committed.
            if ((c.Op == "lock" || c.Op == "append") && c.Status == 0 && committed)
                open[c.Recno] = c.End;
            // Unlocks with no open hold, such as those that follow rolled-back appends, are
            // ignored.
            if (c.Op == "unlock" && open.count(c.Recno) != 0) {
                holds[c.Recno].push_back({c.Session, open[c.Recno], c.Start});
                open.erase(c.Recno);
            }
        }
        for (const auto &[recno, from] : open)
            holds[recno].push_back({s->Id(), from, runEnd});
    }
    // A hold that begins before the longest earlier one ends overlaps it.
    for (auto &[recno, list] : holds) {
        std::sort(list.begin(), list.end(),
                  [](const tInterval &a, const tInterval &b) { return a.From < b.From; });
        // Comparing neighbours alone would miss overlaps. With holds 0-100, 10-20 and 50-60 the
        // second ends before the third begins, but the first is still running; longest stays on
        // the first, so the third is compared with 100. Holds that merely touch do not overlap,
        // nor do those of one session.
        for (size_t i = 1, longest = 0; i < list.size(); ++i) {
            if (list[i].From < list[longest].To && list[i].Session != list[longest].Session)
                v.Add("lock_overlap", "record " + std::to_string(recno) + " sessions " +
                                          std::to_string(list[longest].Session) + " and " +
                                          std::to_string(list[i].Session) + " from " +
                                          std::to_string(list[i].From) + "us");
            if (list[i].To > list[longest].To)
                longest = i;
        }
    }
    // Seeded rows start at VAL 0 and each acknowledged update adds 1. If two sessions both read 4
    // and both wrote 5, the count would be 2 but the value would rise by 1, and that shows here.
    for (const auto &[recno, n] : ackedUpdates)
        if (recno <= kSeeded && finalVal[recno] != n)
            v.Add("lost_update", "record " + std::to_string(recno) + " VAL " +
                                     std::to_string(finalVal[recno]) + " after " + std::to_string(n) +
                                     " acknowledged updates");

    // Reads: every record answered was in the database with those fields at some point, was not gone, and
    // matches what the call asked for.
    for (auto &s : all)
        for (const tCall &c : s->Calls()) {
            // Such an entry carries only record number and name, so the comparison of whole images
            // cannot apply. Its name was checked in the first pass.
            if (c.Op == "sqlread")
                continue;
            for (const tSeen &seen : c.Seen) {
                ++reads;
                // Built in the same order and spelling as the history images, for example
                // K0000005|G06|SEED|0.000000 for an untouched record 5.
                const std::string image =
                    seen.Code + "|" + seen.Group + "|" + seen.Name + "|" + std::to_string(seen.Val);
                const auto known = images.find(seen.Recno);
                // A session may read its own writes before the transaction ends, and if that is
                // rolled back they have no history row. The name alone identifies such a write.
                const bool own = c.Tx != 0 && ownTx.count({c.Session * 100000 + c.Tx, seen.Name}) != 0;
                // The kind reported depends on the code: an unknown record or a matching code
                // means the other fields were never committed together, while a differing code
                // means the answer mixed up two records, with removed rows counted apart.
                if (!own && (known == images.end() || known->second.count(image) == 0))
                    v.Add(codes.count(seen.Recno) == 0 || codes[seen.Recno] == seen.Code
                              ? "image_never_committed"
                          : purged.count(seen.Recno) != 0 ? "gone_row_answered_with_another_image"
                                                          : "image_of_another_record",
                          Describe(c) + " answered " + Describe(seen));
                const auto gone = purged.find(seen.Recno);
                if (gone != purged.end() && gone->second < c.Start)
                    v.Add("gone_record_answered", Describe(c) + " answered " + Describe(seen));
                if (c.Op == "filterwalk" && seen.Group != c.Filter)
                    v.Add("outside_filter",
                          Describe(c) + " filter " + c.Filter + " answered " + Describe(seen));
            }
            // A seek, and the seek a walk on the code index starts from, finds the seeded record it names.
            if ((c.Op == "seek" || c.Op == "walk") && (c.Seen.empty() || c.Seen[0].Recno != c.Recno))
                v.Add("seek_missed", Describe(c));
            // The lowest code is known for the whole run, as seeded codes do not change and
            // appended ones sort after them.
            if (c.Op == "top" && !c.Seen.empty() && c.Seen[0].Code != SeededCode(1))
                v.Add("top_not_first", Describe(c) + " answered " + Describe(c.Seen[0]));
            if (c.Op != "walk" || c.Seen.empty())
                continue;
            for (size_t i = 1; i < c.Seen.size(); ++i) {
                // Puts the pair in ascending order whichever way the walk went. The pair must then
                // rise strictly by code and record number, so a repeated record fails, and no
                // seeded code may lie between: after K0000010 the next is K0000011, so a step
                // straight to K0000012 is reported.
                const tSeen &a = c.Step > 0 ? c.Seen[i - 1] : c.Seen[i];
                const tSeen &b = c.Step > 0 ? c.Seen[i] : c.Seen[i - 1];
                if (!(std::make_pair(a.Code, a.Recno) < std::make_pair(b.Code, b.Recno)))
                    v.Add("walk_order",
                          Describe(c) + " " + Describe(c.Seen[i - 1]) + " then " + Describe(c.Seen[i]));
                else if (auto next = seededCodes.upper_bound(a.Code);
                         next != seededCodes.end() && *next < b.Code)
                    v.Add("walk_skipped_key", Describe(c) + " " + Describe(c.Seen[i - 1]) + " then " +
                                                  Describe(c.Seen[i]) + " past " + *next);
            }
            // The end of the file comes only past the last seeded code, or before the first.
            const std::string &last = c.Seen.back().Code;
            // Going forward, no seeded code may remain above the last one read, so K0000300 or an
            // appended code is a proper end. Going back, only K0000001 is low enough. Walks that
            // stopped for lack of steps have status 0 and are not judged here.
            if (c.Status == -25 && (c.Step > 0 ? seededCodes.upper_bound(last) != seededCodes.end()
                                               : seededCodes.lower_bound(last) != seededCodes.begin()))
                v.Add("walk_ended_early", Describe(c) + " after " + Describe(c.Seen.back()));
        }

    std::printf("workload on %s: %ld calls, %ld writes checked, %ld records read checked, %zu history rows' "
                "records, %d violations\n",
                GetParam().Name(), calls, writes, reads, images.size(), v.Total());
    // The single assertion on the findings comes last, so one run reports all kinds of violation
    // together with their counts and examples.
    EXPECT_EQ(v.Total(), 0) << v.Text();
}

} // namespace
} // namespace vandrel::test
