#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vandrel {

// One raw sample of a processor-time counter: busy and elapsed clock ticks.
struct tPDHRawValue {
    int64_t busy = 0;
    int64_t total = 0;
};

// One counter of a query.
struct _tag_PDHCounterStruct {
    static constexpr int kRingSize = 20;
    enum Kind { Machine, Process };

    int32_t id = 0;
    int32_t lastValue = 0;
    bool active = true; // false once removed from the query
    Kind kind = Machine;
    int32_t nextSample = 0;
    int32_t firstSample = 0;
    int32_t sampleCount = 0;
    tPDHRawValue ring[kRingSize];
    // The two latest collected samples; a value needs both.
    tPDHRawValue current;
    tPDHRawValue previous;
    int32_t collected = 0;
};

// Processor-time counters over /proc: the whole machine from the aggregate line of /proc/stat, the own
// process from /proc/self/stat. Counters are numbered by the query from 0; each keeps a ring of its last 20
// raw samples. Accepted paths: the four processor-time paths of the total ("\\Processor(_Total)\\% Processor
// Time" and its localised forms) for the machine, "\\Process(<name>)\\% Processor Time" for the own process.
// No lock: its owner serialises the calls. Errors of GetValue: -999 no such counter, -998 no value yet (fewer
// than two collects, a removed counter or no elapsed time); -997 (raw sample unreadable) cannot occur here.
class tPDHQuery {
public:
    // Reads a whole /proc file into out; false when it cannot. Tests inject their own.
    using tProcReader = std::function<bool(const char *path, std::string &out)>;

    tPDHQuery();
    explicit tPDHQuery(tProcReader reader);
    virtual ~tPDHQuery();
    tPDHQuery(const tPDHQuery &) = delete;
    tPDHQuery &operator=(const tPDHQuery &) = delete;

    bool Open();
    // The new counter's id, or -1 when the path is not accepted (no id is used up).
    int32_t AddCounter(const char *path);
    bool Collect();
    int32_t GetValue(int32_t id);
    // Minimum, maximum and mean of the values between consecutive samples of the ring (0 without values).
    bool GetStatistics(int32_t id, int32_t &minimum, int32_t &maximum, int32_t &mean);
    bool RemoveCounter(int32_t id);
    void Close();
    _tag_PDHCounterStruct *FindCounter(int32_t id);

    // The standard reader: the file's bytes.
    static bool ReadProcFile(const char *path, std::string &out);

private:
    static bool Value(const tPDHRawValue &older, const tPDHRawValue &newer, int32_t cpus, int32_t &value);
    bool ReadMachine(int64_t &busy, int64_t &total, int32_t &cpus);
    bool ReadProcess(int64_t &ticks);

    tProcReader m_reader;
    bool m_open = false;
    std::vector<std::unique_ptr<_tag_PDHCounterStruct>> m_counters;
    int32_t m_nextId = 0;
    int32_t m_cpus = 1;
};

} // namespace vandrel
