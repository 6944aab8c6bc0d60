/*
 * Computes processor load in percent from tick counts in /proc, for a set of numbered counters.
 * The query must be open to add counters and to collect; Collect moves the current sample of the
 * active counters to previous and stores a new one. GetValue turns that pair into a percentage and
 * also appends the current sample to the counter's ring, which GetStatistics reads. Statistics
 * therefore cover the samples for which a value was fetched, not simply those collected.
 */
#include "lib_common/pdhquery.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vandrel {

namespace {

const char *const kMachinePaths[] = {
    "\\Processador(_Total)\\% tempo de processador",
    "\\Procesador(_Total)\\% de tiempo de procesador",
    "\\Processor(_Total)\\% Processor Time",
    "\\Processor Information(_Total)\\% Processor Time",
};

// The name between the two parts must not be empty but is otherwise ignored. The length test also
// keeps the parts from overlapping and path + n - e inside the string: they take 9 and 18
// characters, so the shortest match has 28.
bool IsProcessPath(const char *path) {
    static const char kStart[] = "\\Process(";
    static const char kEnd[] = ")\\% Processor Time";
    size_t n = std::strlen(path);
    size_t s = sizeof kStart - 1, e = sizeof kEnd - 1;
    return n > s + e && std::strncmp(path, kStart, s) == 0 && std::strcmp(path + n - e, kEnd) == 0;
}

} // namespace

bool tPDHQuery::ReadProcFile(const char *path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

tPDHQuery::tPDHQuery() : tPDHQuery(&tPDHQuery::ReadProcFile) {}

tPDHQuery::tPDHQuery(tProcReader reader) : m_reader(std::move(reader)) {}

tPDHQuery::~tPDHQuery() = default;

bool tPDHQuery::Open() {
    m_open = true;
    return true;
}

// Counters and their samples outlive a Close: GetValue still answers from them, and after another
// Open the ids carry on.
void tPDHQuery::Close() {
    m_open = false;
}

int32_t tPDHQuery::AddCounter(const char *path) {
    if (!m_open || path == nullptr)
        return -1;
    _tag_PDHCounterStruct::Kind kind;
    bool machine = false;
    for (const char *accepted : kMachinePaths)
        machine = machine || std::strcmp(path, accepted) == 0;
    if (machine)
        kind = _tag_PDHCounterStruct::Machine;
    else if (IsProcessPath(path))
        kind = _tag_PDHCounterStruct::Process;
    else
        return -1;
    auto counter = std::make_unique<_tag_PDHCounterStruct>();
    counter->id = m_nextId++;
    counter->kind = kind;
    m_counters.push_back(std::move(counter));
    return m_counters.back()->id;
}

bool tPDHQuery::ReadMachine(int64_t &busy, int64_t &total, int32_t &cpus) {
    std::string text;
    if (!m_reader("/proc/stat", text))
        return false;
    std::istringstream in(text);
    std::string line;
    bool found = false;
    cpus = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "cpu ") == 0) {
            std::istringstream fields(line.substr(4));
            // user nice system idle iowait irq softirq steal (guest time is already inside user)
            int64_t v[8] = {};
            int n = 0;
            while (n < 8 && fields >> v[n])
                ++n;
            if (n < 4)
                return false;
            total = 0;
            for (int i = 0; i < n; ++i) {
                if (v[i] < 0)
                    return false;
                total += v[i];
            }
            // Idle and iowait are the time not worked: fields 10 0 20 60 10 give a total of 100
            // and 30 busy.
            busy = total - v[3] - v[4];
            found = true;
        } else if (line.compare(0, 3, "cpu") == 0 && line.size() > 3 &&
                   std::isdigit((unsigned char)line[3])) {
            ++cpus;
        }
    }
    if (cpus == 0)
        cpus = 1;
    return found;
}

bool tPDHQuery::ReadProcess(int64_t &ticks) {
    std::string text;
    if (!m_reader("/proc/self/stat", text))
        return false;
    // The command name sits in parentheses and may hold blanks: fields are counted after the last ")".
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    int64_t utime = -1, stime = -1;
    // Counted from behind the name, index 0 is the process state, which puts utime at 11 and stime
    // at 12. A line that ends too soon leaves a -1 and fails below.
    for (int i = 0; i < 13 && fields >> field; ++i) {
        if (i == 11)
            utime = std::strtoll(field.c_str(), nullptr, 10);
        if (i == 12)
            stime = std::strtoll(field.c_str(), nullptr, 10);
    }
    if (utime < 0 || stime < 0)
        return false;
    ticks = utime + stime;
    return true;
}

bool tPDHQuery::Collect() {
    if (!m_open)
        return false;
    int64_t busy = 0, total = 0, processTicks = 0;
    int32_t cpus = 1;
    if (!ReadMachine(busy, total, cpus))
        return false;
    // All reading is done before a counter changes, so a failed collect leaves the samples as they
    // were. The process file is read only when an active counter needs it.
    bool needProcess = false;
    for (const auto &c : m_counters)
        needProcess = needProcess || (c->active && c->kind == _tag_PDHCounterStruct::Process);
    if (needProcess && !ReadProcess(processTicks))
        return false;
    m_cpus = cpus;
    for (const auto &c : m_counters) {
        if (!c->active)
            continue;
        c->previous = c->current;
        c->current.busy = c->kind == _tag_PDHCounterStruct::Machine ? busy : processTicks;
        c->current.total = total;
        if (c->collected < 2)
            ++c->collected;
    }
    return true;
}

// Gives 100 * busy / share, rounded. With 4 processors, 400 elapsed ticks make a share of 100, so
// 50 busy ticks are 50 percent and a process that keeps two processors busy reaches 200. There is
// no value without elapsed time or when the busy count went back.
bool tPDHQuery::Value(const tPDHRawValue &older, const tPDHRawValue &newer, int32_t cpus, int32_t &value) {
    int64_t elapsed = newer.total - older.total;
    int64_t busy = newer.busy - older.busy;
    if (elapsed <= 0 || busy < 0)
        return false;
    // A process counts against one processor's share of the machine's ticks, as the Windows counter does.
    double share = double(elapsed);
    if (cpus > 1)
        share /= cpus;
    value = int32_t(std::lround(100.0 * double(busy) / share));
    return true;
}

int32_t tPDHQuery::GetValue(int32_t id) {
    _tag_PDHCounterStruct *c = FindCounter(id);
    if (c == nullptr)
        return -999;
    int32_t value = 0;
    int32_t cpus = c->kind == _tag_PDHCounterStruct::Process ? m_cpus : 1;
    if (!c->active || c->collected < 2 || !Value(c->previous, c->current, cpus, value))
        return -998;
    c->lastValue = value;
    // Once the ring holds 20 samples, the slot written is the oldest: the 21st sample goes to slot
    // 0 and firstSample moves to 1.
    c->ring[c->nextSample] = c->current;
    int32_t next = (c->nextSample + 1) % _tag_PDHCounterStruct::kRingSize;
    if (c->sampleCount == _tag_PDHCounterStruct::kRingSize)
        c->firstSample = next;
    else
        ++c->sampleCount;
    c->nextSample = next;
    return c->lastValue;
}

bool tPDHQuery::GetStatistics(int32_t id, int32_t &minimum, int32_t &maximum, int32_t &mean) {
    minimum = maximum = mean = 0;
    _tag_PDHCounterStruct *c = FindCounter(id);
    if (c == nullptr || !c->active)
        return false;
    int32_t cpus = c->kind == _tag_PDHCounterStruct::Process ? m_cpus : 1;
    int64_t sum = 0;
    int32_t values = 0;
    for (int32_t i = 1; i < c->sampleCount; ++i) {
        const tPDHRawValue &older = c->ring[(c->firstSample + i - 1) % _tag_PDHCounterStruct::kRingSize];
        const tPDHRawValue &newer = c->ring[(c->firstSample + i) % _tag_PDHCounterStruct::kRingSize];
        int32_t v = 0;
        // Calling GetValue twice without a collect between stores the same sample twice; that pair
        // has no elapsed time and is skipped.
        if (!Value(older, newer, cpus, v))
            continue;
        if (values == 0 || v < minimum)
            minimum = v;
        if (values == 0 || v > maximum)
            maximum = v;
        sum += v;
        ++values;
    }
    if (values > 0)
        mean = int32_t(sum / values);
    return true;
}

bool tPDHQuery::RemoveCounter(int32_t id) {
    _tag_PDHCounterStruct *c = FindCounter(id);
    if (c == nullptr || !c->active)
        return false;
    // The entry stays in the list, so GetValue answers -998 rather than -999 and the id is not
    // reused.
    c->active = false;
    return true;
}

// Finds removed counters too. The pointer stays valid when more are added, since the vector holds
// the counters by unique_ptr.
_tag_PDHCounterStruct *tPDHQuery::FindCounter(int32_t id) {
    for (const auto &c : m_counters)
        if (c->id == id)
            return c.get();
    return nullptr;
}

} // namespace vandrel
