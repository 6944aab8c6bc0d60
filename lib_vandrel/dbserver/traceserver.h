#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"

namespace vandrel {

// One entry of a trace queue: when it was made ("YYYYMMDD hh:mm:ss.mmm", local time), the seconds the traced
// operation took, one line of text (the whole text in the replay queue), the operation label ("..." for
// continuation lines) and a text that goes with it (the replay queue's DBMS session ids).
struct tTraceNode {
    tString TimeStamp;
    double Elapsed = 0;
    tString Text;
    tString Operation;
    tString Data;

    static void *operator new(std::size_t size);
    static void operator delete(void *block);
};

// A first-in first-out queue of trace entries: a session's monitor trace (drained by the monitor session)
// or its SQL replay trace (drained by the replay request). Every operation holds the queue's own lock; the
// session thread writes while another thread reads.
class tTraceServer : public tCriticalSection {
public:
    tTraceServer() = default;
    ~tTraceServer() override = default;

    static void *operator new(std::size_t size);
    static void operator delete(void *block);

    // The monitor queue's input: the first line of text (tabs and line feeds both break lines) under label
    // with the seconds, then every further line up to the first empty one as "..." with 0 seconds. An empty
    // text gives one empty entry.
    void Add(const char *label, double seconds, const char *text);
    // The replay queue's input: one entry with the whole text and data.
    void AddReplay(const char *label, double seconds, const char *text, const char *data);
    // Takes the oldest entry: its seconds, and "(" + operation + ") " + text appended to out. False, with
    // nothing changed, when the queue is empty.
    bool Get(double &seconds, tString &out);
    // Takes the oldest entry whole; false when empty.
    bool GetReplay(double &seconds, tString &text, tString &operation, tString &timeStamp, tString &data);
    int32_t GetCount();
    void Clear();

private:
    void Push(const char *label, double seconds, const char *text, int length, const char *data);

    std::deque<std::unique_ptr<tTraceNode>> nodes_;
};

} // namespace vandrel
