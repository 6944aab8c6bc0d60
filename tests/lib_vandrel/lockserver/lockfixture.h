/*
 * Gives the lock tests a server engine on a clock they move by hand, with a host that records its
 * errors and a capture of log lines. The fixture's constructor empties the shared line list and
 * installs the capture function as log sink; a test then drives the engine through the short
 * wrappers and reads the outcome from the line list, the host or the engine's text dump. The
 * destructor puts the earlier sink back. The line list is one global for the process, so two
 * fixtures alive at once would mix their lines.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/lockserver/lockhost.h"
#include "lib_vandrel/lockserver/locklog.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel::locktest {

// Lines written through LockLog while a fixture lives.
inline std::mutex g_logMutex;
inline std::vector<std::string> g_logLines;

inline void CaptureLine(const char *line) {
    std::lock_guard<std::mutex> guard(g_logMutex);
    g_logLines.emplace_back(line);
}

// Counts lines, not occurrences: a line that holds the needle twice still adds one.
inline int CountLines(const std::string &needle) {
    std::lock_guard<std::mutex> guard(g_logMutex);
    int n = 0;
    for (const auto &l : g_logLines)
        if (l.find(needle) != std::string::npos)
            ++n;
    return n;
}

// A host that records its error-log entries.
class tTestHost : public tLockEngineHostDefault {
public:
    explicit tTestHost(tLockClock *clock) : tLockEngineHostDefault(clock) {}
    void WriteErrorLog(const char *text) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        ErrorLog.emplace_back(text);
    }
    // Returns a copy made under the mutex, so a test can walk it while another thread still writes
    // entries.
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return ErrorLog;
    }
    // Ownership moves to the caller, so each pairing uses up NextMirror; a test must fill it again
    // before the next one, or the engine gets null.
    std::unique_ptr<tRecordLockEngine> CreateMirrorClient(tMirrorLink *, bool) override {
        return std::move(NextMirror);
    }
    std::unique_ptr<tRecordLockEngine> NextMirror;
    void MirrorSyncEnded() override { ++SyncEnded; }
    std::atomic<int> SyncEnded{0};

private:
    std::mutex m_mutex;
    std::vector<std::string> ErrorLog;
};

// An engine on a manual clock with a STANDALONE host, log lines captured.
class LockEngineTest : public ::testing::Test {
protected:
    LockEngineTest() : clock(36000.0), host(&clock), engine(&host, &clock) {
        {
            std::lock_guard<std::mutex> guard(g_logMutex);
            g_logLines.clear();
        }
        previousSink = SetLockLogSink(&CaptureLine);
    }
    ~LockEngineTest() override { SetLockLogSink(previousSink); }

    // The bucket is derived from the same key that is passed as table name, so the two agree in
    // the wrappers below.
    static int32_t B(const char *key) { return TableKeyHash(key); }
    bool Lock(uint32_t owner, const char *key, int64_t recno, int32_t location = 0) {
        return engine.RLock(owner, B(key), key, recno, location);
    }
    bool Unlock(uint32_t owner, const char *key, int64_t recno, int32_t location = 0) {
        return engine.RUnLock(owner, B(key), key, recno, location);
    }
    std::string Dump() {
        tString out;
        engine.GetLockInfoStr(out);
        return out.c_str();
    }

    // Declaration order matters: the host takes the clock's address and the engine takes both, so
    // they are built in this order and destroyed in reverse.
    tManualLockClock clock;
    tTestHost host;
    tRecordLockServer engine;
    tLockLogSink previousSink = nullptr;
};

} // namespace vandrel::locktest

namespace vandrel::locktest {

// "recno,owner,location" of each lock of a table, joined by ";", read from the engine's dump; "-" when the
// table has no entry.
inline std::string LocksOf(tRecordLockServer &engine, const std::string &key) {
    tString out;
    engine.GetLockInfoStr(out);
    std::string dump = out.c_str();
    // The tab after the key makes the match end there: looking for "T1" does not stop at an entry
    // for "T10".
    size_t at = dump.find("Table .... " + key + "\t");
    if (at == std::string::npos)
        return "-";
    const std::string head = " Active Locks -- Recno,Owner,Location\n";
    size_t h = dump.find(head, at);
    // The count stands on the same line before the heading, so step back to the line start: "2
    // Active Locks" gives n = 2.
    size_t lineStart = dump.rfind('\n', h) + 1;
    int n = std::stoi(dump.substr(lineStart, h - lineStart));
    size_t p = h + head.size();
    std::string result;
    // Takes exactly n lines, so "5,1,0" and "8,2,0" become "5,1,0;8,2,0". With n = 0 the result is
    // empty, which tells a table without locks from a missing one.
    for (int i = 0; i < n; ++i) {
        size_t e = dump.find('\n', p);
        if (!result.empty())
            result += ";";
        result += dump.substr(p, e - p);
        p = e + 1;
    }
    return result;
}

} // namespace vandrel::locktest
