#pragma once

// The table locks a DBMS keeps between the sessions of one process, as far as a change of a table relies on
// them: LOCK TABLE .. IN SHARE or EXCLUSIVE MODE, held to the end of its transaction, and the writes
// (INSERT, UPDATE, DELETE, MERGE) of a transaction still open, which such a lock waits for and which wait
// for it. Reads take no lock. A statement outside a transaction takes its locks for its own length only: it
// waits for the others' and keeps none. NOWAIT, or a wait past kLockWaitMs, fails with the kind's lock error.
// Oracle's statement-level triggers of one form are followed as well: a trigger that raises an application
// error for every session but one (the form the gateway's restructuring guard takes) refuses the writes of
// the others. See tests/standins/odbc/README.md.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"

namespace standin {

// How long a statement waits for a lock another session holds before it fails.
inline constexpr int kLockWaitMs = 30000;

struct LockStatement {
    enum class What { None, Share, Exclusive, Write, Unlock };
    What what = What::None;
    std::vector<std::string> tables; // upper-cased, without owner and quotes
    bool nowait = false;
};

// The locks a statement asks for: LOCK TABLE's (several tables, a mode, NOWAIT), UNLOCK TABLE's, or the
// write lock of the table an INSERT, UPDATE, DELETE or MERGE writes to.
inline LockStatement LockOf(const std::string &sql) {
    const std::vector<std::string> t = Catalogue::TokensOf(sql);
    std::vector<std::string> u;
    for (std::string s : t) {
        for (char &c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        u.push_back(s);
    }
    LockStatement out;
    size_t i = 0;
    auto take = [&](const char *word) {
        if (i < u.size() && u[i] == word) {
            ++i;
            return true;
        }
        return false;
    };
    // owner.name: the last part, unquoted and upper-cased.
    auto name = [&]() {
        std::string n;
        while (i < t.size()) {
            std::string part = u[i];
            if (part.size() >= 2 && (part[0] == '"' || part[0] == '[' || part[0] == '`'))
                part = part.substr(1, part.size() - 2);
            n = part;
            ++i;
            if (i + 1 < t.size() && t[i] == ".")
                ++i;
            else
                break;
        }
        return n;
    };
    if (take("LOCK") && take("TABLE")) {
        do
            out.tables.push_back(name());
        while (take(","));
        if (!take("IN"))
            return LockStatement();
        std::string mode;
        while (i < u.size() && u[i] != "MODE")
            mode += (mode.empty() ? "" : " ") + u[i++];
        take("MODE");
        out.what = mode == "EXCLUSIVE"                              ? LockStatement::What::Exclusive
                   : mode == "ROW EXCLUSIVE" || mode == "ROW SHARE" ? LockStatement::What::Write
                                                                    : LockStatement::What::Share;
        out.nowait = take("NOWAIT");
        return out;
    }
    i = 0;
    if (take("UNLOCK") && take("TABLE")) {
        out.what = LockStatement::What::Unlock;
        out.tables.push_back(name());
        return out;
    }
    i = 0;
    if ((take("INSERT") && take("INTO")) || (i = 0, take("UPDATE")) ||
        (i = 0, take("DELETE") && (take("FROM"), true)) || (i = 0, take("MERGE") && take("INTO"))) {
        const std::string table = name();
        if (!table.empty()) {
            out.what = LockStatement::What::Write;
            out.tables.push_back(table);
        }
    }
    return out;
}

// The lock error of a kind: a LOCK TABLE refused (`lockTable`), or a write that could not get its lock.
inline Refusal LockRefusal(const std::string &kind, const std::string &table, bool lockTable) {
    if (kind == "ORACLE" || kind == "TIBERO")
        return {"61000", 54, "ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired"};
    if (kind == "DB2")
        return {"40001", -911,
                "SQL0911N The current transaction has been rolled back because of a deadlock or timeout. "
                "Reason code \"68\"."};
    if (kind == "INFORMIX")
        return lockTable ? Refusal{"HY000", -289, "Cannot lock table (" + table + ")."}
                         : Refusal{"HY000", -244, "Could not do a physical-order read to fetch next row."};
    if (kind == "OPENEDGE") // assumed, not checked against a server
        return {"HY000", -210015, "Failure getting record lock on a record from table " + table + "."};
    return {"HY000", 1222, "Lock request time out period exceeded."};
}

// The guard a CREATE [OR REPLACE] TRIGGER text makes, when it has the one form followed: BEFORE INSERT OR
// UPDATE OR DELETE ON <table>, a body that raises RAISE_APPLICATION_ERROR(<code>, '<message>') where
// USERENV('SESSIONID') <> <session>. The session numbers of the stand-in stand for the session ids.
struct GuardText {
    std::string trigger, table, message;
    int allowed = 0;
    int32_t code = 0;
};

inline std::optional<GuardText> GuardOf(const std::string &sql) {
    const std::vector<std::string> t = Catalogue::TokensOf(sql);
    std::vector<std::string> u;
    for (std::string s : t) {
        for (char &c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        u.push_back(s);
    }
    auto unquoted = [](std::string s) {
        if (s.size() >= 2 && s[0] == '"')
            s = s.substr(1, s.size() - 2);
        return s;
    };
    size_t i = 0;
    if (u.size() < 4 || u[i++] != "CREATE")
        return std::nullopt;
    if (u[i] == "OR" && i + 1 < u.size() && u[i + 1] == "REPLACE")
        i += 2;
    if (i >= u.size() || u[i++] != "TRIGGER" || i >= u.size())
        return std::nullopt;
    GuardText g;
    g.trigger = unquoted(u[i++]);
    while (i + 1 < u.size() && u[i] == ".")
        g.trigger = unquoted(u[i + 1]), i += 2;
    const std::vector<std::string> head = {"BEFORE", "INSERT", "OR", "UPDATE", "OR", "DELETE", "ON"};
    for (const std::string &word : head)
        if (i >= u.size() || u[i++] != word)
            return std::nullopt;
    if (i >= u.size())
        return std::nullopt;
    g.table = unquoted(u[i++]);
    while (i + 1 < u.size() && u[i] == ".")
        g.table = unquoted(u[i + 1]), i += 2;
    bool session = false, raise = false;
    for (; i < u.size(); ++i) {
        if (!session && u[i] == "USERENV" && i + 6 < u.size() && u[i + 1] == "(" &&
            u[i + 2] == "'SESSIONID'" && u[i + 3] == ")" && u[i + 4] == "<" && u[i + 5] == ">") {
            g.allowed = std::atoi(Literal(t[i + 6]).c_str());
            session = true;
        }
        if (!raise && u[i] == "RAISE_APPLICATION_ERROR" && i + 5 < u.size() && u[i + 1] == "(") {
            size_t at = i + 2;
            const bool negative = u[at] == "-";
            at += negative ? 1 : 0;
            g.code = std::atoi(u[at].c_str());
            if (at + 2 < u.size() && u[at + 1] == "," && !t[at + 2].empty() && t[at + 2][0] == '\'') {
                char number[16];
                std::snprintf(number, sizeof number, "ORA-%05d: ", static_cast<int>(g.code));
                g.message = number + Literal(t[at + 2]);
                raise = true;
            }
        }
    }
    if (!session || !raise)
        return std::nullopt;
    return g;
}

class TableLocks {
public:
    using What = LockStatement::What;

    // Before a statement of `conn` runs: waits while another session holds a lock its own one conflicts
    // with, then keeps it to the end of the transaction where `lasting`. `log` gets "LOCK WAIT <table>" when
    // it has to wait and "LOCK GRANTED <table>" once it goes on. A refusal is the kind's lock error.
    // `triggerThere` tells whether a guard's trigger is still in the catalogue (a drop of it or of its table
    // takes it away).
    std::optional<Refusal> Take(int conn, const LockStatement &s, bool lasting, const std::string &kind,
                                const std::function<void(const std::string &)> &log,
                                const std::function<bool(const std::string &)> &triggerThere = nullptr) {
        if (s.what == What::None)
            return std::nullopt;
        std::unique_lock<std::mutex> lock(mutex_);
        if (s.what == What::Unlock) {
            for (const std::string &table : s.tables)
                if (auto it = held_.find(table); it != held_.end())
                    it->second.erase(conn);
            changed_.notify_all();
            return std::nullopt;
        }
        if (s.what == What::Write)
            for (const std::string &table : s.tables)
                for (const auto &[trigger, g] : guards_)
                    if (g.table == table && g.allowed != conn && (!triggerThere || triggerThere(trigger)))
                        return Refusal{"HY000", g.code, g.message};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
        for (const std::string &table : s.tables) {
            bool waited = false;
            while (Conflicts(conn, table, s.what)) {
                if (s.nowait) {
                    if (log)
                        log("LOCK REFUSED " + table);
                    return LockRefusal(kind, table, true);
                }
                if (!waited && log)
                    log("LOCK WAIT " + table);
                waited = true;
                if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
                    Conflicts(conn, table, s.what)) {
                    if (log)
                        log("LOCK REFUSED " + table);
                    return LockRefusal(kind, table, s.what != What::Write);
                }
            }
            if (waited && log)
                log("LOCK GRANTED " + table);
            if (lasting)
                held_[table][conn].insert(s.what);
        }
        return std::nullopt;
    }

    // The end of `conn`'s transaction (a commit, a rollback, a disconnect, Oracle's DDL): its locks go.
    void End(int conn) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &[table, by] : held_)
            by.erase(conn);
        changed_.notify_all();
    }

    // Oracle's restructuring guard: `trigger` on `table` raises ORA-<code> with `message` for a write of
    // every session but `allowed`, while the catalogue holds the trigger.
    void Guard(const std::string &trigger, const std::string &table, int allowed, int32_t code,
               const std::string &message) {
        std::lock_guard<std::mutex> lock(mutex_);
        guards_[trigger] = {table, allowed, code, message};
    }

private:
    bool Conflicts(int conn, const std::string &table, What want) const {
        auto it = held_.find(table);
        if (it == held_.end())
            return false;
        for (const auto &[other, kinds] : it->second) {
            if (other == conn)
                continue;
            for (What have : kinds)
                if (want == What::Exclusive || have == What::Exclusive || want != have)
                    return true;
        }
        return false;
    }

    struct tGuard {
        std::string table;
        int allowed = 0;
        int32_t code = 0;
        std::string message;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::map<int, std::set<What>>> held_; // table -> session -> what it holds
    std::map<std::string, tGuard> guards_;                      // by trigger
};

// The locks of a script's sessions: one for all connections of the process that read the same script.
inline TableLocks &LocksOf(const std::string &scriptPath) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<TableLocks>> all;
    std::lock_guard<std::mutex> guard(mutex);
    auto &slot = all[scriptPath];
    if (!slot)
        slot = std::make_unique<TableLocks>();
    return *slot;
}

} // namespace standin
