/*
 * Turns the text of two /proc files into byte counts. Both memory readers fetch the whole text
 * through the injected reader or the real file, then pick single "Key: n kB" lines out of it. A
 * missing required key makes the call fail before the caller's struct is touched; a missing
 * optional one leaves its figure at 0.
 */
#include "lib_vandrel/qorglobals/procfigures.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vandrel {

namespace {

// The value of "Key:   1234 kB" in bytes; false when the key is missing.
bool FindKilobytes(const std::string &text, const char *key, int64_t &bytes) {
    size_t keyLength = std::strlen(key);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        // The length test keeps the colon check inside the line, and the colon stops a key from
        // matching a longer name that merely starts with it.
        if (end - pos > keyLength && text.compare(pos, keyLength, key) == 0 && text[pos + keyLength] == ':') {
            // strtoll skips the blanks and stops at " kB": "VmRSS:   1234 kB" gives 1234 * 1024 =
            // 1263616.
            bytes = std::strtoll(text.c_str() + pos + keyLength + 1, nullptr, 10) * 1024;
            return true;
        }
        pos = end + 1;
    }
    return false;
}

bool Read(const tProcFileReader &reader, const char *path, std::string &out) {
    return reader ? reader(path, out) : ReadWholeProcFile(path, out);
}

} // namespace

double tSystemMemoryFigures::CommitLoad() const {
    // Guards the division. The result may pass 100, since Linux can commit beyond the limit: 6 GB
    // committed of 4 GB gives 150.
    if (CommitLimit <= 0)
        return 0;
    return static_cast<double>(Committed) * 100.0 / static_cast<double>(CommitLimit);
}

bool ReadWholeProcFile(const char *path, std::string &out) {
    std::ifstream file(path);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    out = text.str();
    return true;
}

bool ReadProcessMemory(tProcessMemoryFigures &out, const tProcFileReader &reader) {
    std::string text;
    if (!Read(reader, "/proc/self/status", text))
        return false;
    int64_t rss = 0, anon = 0, swap = 0, size = 0;
    if (!FindKilobytes(text, "VmRSS", rss) || !FindKilobytes(text, "VmSize", size))
        return false;
    FindKilobytes(text, "RssAnon", anon);
    FindKilobytes(text, "VmSwap", swap);
    out.WorkingSet = rss;
    out.PrivateBytes = anon + swap;
    out.VirtualSize = size;
    return true;
}

bool ReadSystemMemory(tSystemMemoryFigures &out, const tProcFileReader &reader) {
    std::string text;
    if (!Read(reader, "/proc/meminfo", text))
        return false;
    tSystemMemoryFigures figures;
    if (!FindKilobytes(text, "MemTotal", figures.PhysicalTotal))
        return false;
    // Kernels without MemAvailable fall back to MemFree, a lower figure because it leaves out
    // reclaimable cache.
    if (!FindKilobytes(text, "MemAvailable", figures.PhysicalAvailable))
        FindKilobytes(text, "MemFree", figures.PhysicalAvailable);
    FindKilobytes(text, "CommitLimit", figures.CommitLimit);
    FindKilobytes(text, "Committed_AS", figures.Committed);
    out = figures;
    return true;
}

} // namespace vandrel
