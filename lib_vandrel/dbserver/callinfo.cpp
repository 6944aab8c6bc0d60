/*
 * Counts calls and sums their seconds in two arrays indexed by request code, and renders them as
 * text or XML. AddCall fills both arrays, and the reports and getters read them under the same
 * lock. The guard holds it until the method returns, so a reported count and its seconds belong
 * together.
 */
#include "lib_vandrel/dbserver/callinfo.h"

#include <cstdio>

#include "lib_base/memalloc.h"
#include "lib_base/translate.h"
#include "lib_common/codenames.h"

namespace vandrel {

namespace {

// A line already at or past width stays as it is: a long name shifts the columns and is not cut.
void PadTo(tString &line, int width, char fill) {
    while (line.Length() < width)
        line += fill;
}

} // namespace

void *tDBCallInfo::operator new(std::size_t size) {
    return MemAlloc(size, MC_tDBCallInfo, __FILE__, __LINE__);
}
void tDBCallInfo::operator delete(void *block) {
    MemFree(block, MC_tDBCallInfo, __FILE__, __LINE__);
}

bool tDBCallInfo::AddCall(int32_t code, double seconds) {
    if (code < 0 || code >= kCodes)
        return false;
    tWaiting guard(this);
    ++counts_[code];
    seconds_[code] += seconds;
    return true;
}

void tDBCallInfo::GetCallsText(tString &out, bool reset) {
    // One lock covers the whole loop, so a call from another thread lands wholly before the reset
    // or wholly after it, and none is lost.
    tWaiting guard(this);
    int64_t total = 0;
    char number[64];
    for (int code = 0; code < kCodes; ++code) {
        if (counts_[code] <= 0)
            continue;
        tString line(GetOpName(static_cast<int16_t>(code)));
        PadTo(line, 30, '.');
        std::snprintf(number, sizeof number, ": %d", counts_[code]);
        line += number;
        // For a 10-letter name called 7 times: 20 dots, ": 7", then 17 blanks up to column 50.
        PadTo(line, 50, ' ');
        std::snprintf(number, sizeof number, "( %.3f s.)\n", seconds_[code]);
        line += number;
        out += line;
        total += counts_[code];
        if (reset) {
            counts_[code] = 0;
            seconds_[code] = 0;
        }
    }
    if (total > 0) {
        tString line(Translate("tDBCallInfo", "TOTAL I/O COUNT"));
        PadTo(line, 30, '.');
        std::snprintf(number, sizeof number, ": %lld\n", static_cast<long long>(total));
        line += number;
        out += line;
    }
}

// Leaves the counters unchanged and appends sibling elements without an enclosing root.
void tDBCallInfo::GetCallsXML(tString &out) {
    tWaiting guard(this);
    char number[96];
    for (int code = 0; code < kCodes; ++code) {
        if (counts_[code] <= 0)
            continue;
        out += "<op>";
        out += GetOpName(static_cast<int16_t>(code));
        std::snprintf(number, sizeof number, "</op><count>%d</count><timer>%.3f</timer>\n", counts_[code],
                      seconds_[code]);
        out += number;
    }
}

int32_t tDBCallInfo::GetCount(int32_t code) {
    if (code < 0 || code >= kCodes)
        return 0;
    tWaiting guard(this);
    return counts_[code];
}

double tDBCallInfo::GetSeconds(int32_t code) {
    if (code < 0 || code >= kCodes)
        return 0;
    tWaiting guard(this);
    return seconds_[code];
}

} // namespace vandrel
