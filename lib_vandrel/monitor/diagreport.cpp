/*
 * Builds a plain-text report on the host and appends it, with some process details, to a caller's
 * text. Four section writers put system, storage, network and port data into one stream, mostly
 * from /proc and a few system calls; a source that gives nothing leaves its lines out. The report
 * then goes to msdiag.log and is read back from there, so the text shows what the file really
 * holds. Failures on that way are reported inside the text itself.
 */
#include "lib_vandrel/monitor/diagreport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "lib_base/os/osfile.h"
#include "lib_base/translate.h"
#include "lib_common/format.h"
#include "lib_common/inifile.h"
#include "lib_vandrel/qorglobals/procfigures.h"
#include "lib_vandrel/qorglobals/sysinfo.h"

namespace vandrel {

namespace {

// Upper limit in bytes for reading the report back; a longer file is shown only up to here.
constexpr int32_t kReportReadLimit = 1000000;

const char *Tr(const char *text) {
    return Translate("QorDiagServer", text);
}

std::string ReadProc(const char *path) {
    std::string text;
    ReadWholeProcFile(path, text);
    return text;
}

void SystemSummary(std::ostringstream &out) {
    out << "[System Summary]\n";
    utsname u{};
    if (::uname(&u) == 0) {
        out << "System Name .......: " << u.sysname << "\n";
        out << "Host Name .........: " << u.nodename << "\n";
        out << "Kernel Release ....: " << u.release << "\n";
        out << "Kernel Version ....: " << u.version << "\n";
        out << "Machine ...........: " << u.machine << "\n";
    }
    tString distribution = GetDistributionName();
    if (!distribution.IsEmpty())
        out << "Distribution ......: " << distribution.c_str() << "\n";
    std::istringstream cpu(ReadProc("/proc/cpuinfo"));
    std::string line, model;
    // /proc/cpuinfo has one "processor" line for each logical processor, so hyper-threads are
    // counted separately. The model is taken from the first "model name" line, which not every
    // architecture has.
    int processors = 0;
    while (std::getline(cpu, line)) {
        if (line.rfind("processor", 0) == 0)
            ++processors;
        else if (model.empty() && line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos)
            model = line.substr(line.find(':') + 2);
    }
    // Gives "8 x " and the model name, or just the number when no model was found.
    out << "Processors ........: " << processors << (model.empty() ? "" : " x ") << model << "\n";
    std::istringstream mem(ReadProc("/proc/meminfo"));
    while (std::getline(mem, line))
        for (const char *key :
             {"MemTotal:", "MemAvailable:", "SwapTotal:", "SwapFree:", "CommitLimit:", "Committed_AS:"})
            if (line.rfind(key, 0) == 0)
                out << line << "\n";
    // The file holds two numbers, the up time and the idle time; only the part before the first
    // space is used.
    std::string uptime = ReadProc("/proc/uptime");
    if (!uptime.empty())
        out << "Up Time (s) .......: " << uptime.substr(0, uptime.find(' ')) << "\n";
    out << "\n";
}

void Storage(std::ostringstream &out) {
    // Only local file systems are asked for their sizes: a network mount that does not answer would block.
    static const std::set<std::string> local = {"ext2", "ext3", "ext4",    "xfs",  "btrfs", "tmpfs",
                                                "vfat", "zfs",  "overlay", "f2fs", "jfs",   "reiserfs"};
    out << "[Storage]\n";
    std::istringstream mounts(ReadProc("/proc/mounts"));
    std::string line;
    while (std::getline(mounts, line)) {
        // The first three fields of a mount line are device, mount point and file system type; the
        // options after them are not needed.
        std::istringstream fields(line);
        std::string device, point, type;
        fields >> device >> point >> type;
        if (local.count(type) == 0)
            continue;
        struct statvfs st {};
        if (::statvfs(point.c_str(), &st) != 0)
            continue;
        char size[64], avail[64];
        // Block counts are in units of f_frsize, and both factors are widened to 64 bits before
        // multiplying: 262144 blocks of 4096 bytes make 1073741824 bytes.
        FormatMegabytes(static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize), size);
        // f_bavail counts the blocks open to unprivileged users, so it can be lower than the total
        // of free blocks.
        FormatMegabytes(static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize), avail);
        out << point << " (" << type << ", " << device << ") Size " << size << " Free " << avail << "\n";
    }
    out << "\n";
}

void Interfaces(std::ostringstream &out) {
    out << "[Network Interfaces]\n";
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) == 0) {
        // The list has one entry per address, so an interface with an IPv4 and an IPv6 address
        // gets two lines.
        for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
            // getifaddrs may give entries without an address, and the family must not be read from
            // those.
            if (i->ifa_addr == nullptr)
                continue;
            // Large enough for the longest IPv6 text, and so for IPv4 as well.
            char address[INET6_ADDRSTRLEN] = {};
            int family = i->ifa_addr->sa_family;
            if (family == AF_INET)
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, address,
                            sizeof address);
            else if (family == AF_INET6)
                ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr, address,
                            sizeof address);
            else
                continue;
            out << i->ifa_name << "\t" << (family == AF_INET ? "IPv4" : "IPv6") << "\t" << address
                << ((i->ifa_flags & IFF_UP) != 0 ? "\tUP" : "\tDOWN") << "\n";
        }
        ::freeifaddrs(list);
    }
    out << "\n";
}

// Listening sockets of /proc/net/tcp and tcp6 (state 0A), as address:port.
void ListeningPorts(std::ostringstream &out) {
    out << "[Listening TCP Ports]\n";
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream table(ReadProc(path));
        std::string line;
        // Drops the line of column titles.
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            // The first four columns are the slot, the local address, the remote address and the
            // state; only the local address and state are used.
            fields >> slot >> local >> remote >> state;
            size_t colon = local.find(':');
            if (state != "0A" || colon == std::string::npos)
                continue;
            // The port is written as a hexadecimal number in normal digit order: "1F90" gives
            // 8080.
            unsigned port = static_cast<unsigned>(std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16));
            std::string hex = local.substr(0, colon);
            char address[INET6_ADDRSTRLEN] = {};
            if (hex.size() == 8) {
                in_addr a{};
                // The kernel prints the address as one 32-bit word in host order, so storing the
                // parsed number restores the network byte order in memory. On a little-endian
                // machine "0100007F" becomes the bytes 7F 00 00 01, which is 127.0.0.1.
                a.s_addr = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
                ::inet_ntop(AF_INET, &a, address, sizeof address);
            } else if (hex.size() == 32) {
                in6_addr a{};
                // An IPv6 address is printed as four such words of 8 digits, each in host order,
                // so they are converted one by one; treating the 32 digits as a plain byte string
                // would reverse each group of four on little-endian machines.
                for (int w = 0; w < 4; ++w) {
                    uint32_t word =
                        static_cast<uint32_t>(std::strtoul(hex.substr(w * 8, 8).c_str(), nullptr, 16));
                    std::memcpy(&a.s6_addr[w * 4], &word, 4);
                }
                ::inet_ntop(AF_INET6, &a, address, sizeof address);
            } else {
                continue;
            }
            out << address << ":" << port << "\n";
        }
    }
    out << "\n";
}

} // namespace

std::string BuildSystemReport() {
    std::ostringstream out;
    SystemSummary(out);
    Storage(out);
    Interfaces(out);
    ListeningPorts(out);
    return out.str();
}

void AppendServerDiagReport(tString &text) {
    text += Tr("\n---------------- Process Details ----------------------------------------\n");
    // Shared by both queries below; each value is appended before the buffer is used again.
    char value[256];
    if (GetHostComputerName(value, sizeof value)) {
        text += Tr("Computer Name .....: ");
        text += value;
        text += "\n";
    }
    if (GetProcessUserName(value, sizeof value)) {
        text += Tr("User Name .........: ");
        text += value;
        text += "\n";
    }
    text += tString(74, '-');
    text += "\n";
    text += Tr("\n[=== Server Diagnostic File ===]\n\n");

    // The name is joined on directly, so the directory text has to end with its separator.
    std::string path = std::string(GetProgramDir().c_str()) + "msdiag.log";
    // Removes the report of an earlier run first, so that a failed write does not leave old
    // figures behind under this name.
    os::UnlinkPath(path.c_str());
    std::string report = BuildSystemReport();
    // Mode 0640 lets the owner write and the group read, and gives others no access.
    if (!WriteFileAtomically(path.c_str(), report.data(), static_cast<int32_t>(report.size()), 0640)) {
        text += Tr("Unable to write msdiag.log\n");
        return;
    }
    int err = 0;
    int fd = os::OpenReadNoFollow(path.c_str(), err);
    if (fd < 0) {
        // A missing file gets its own message; other errors are shown with the system's text for
        // the code.
        if (err == ENOENT) {
            text += Tr("Log File [msdiag.log] NOT FOUND.\n");
        } else {
            text += Tr("Open Error on [msdiag.log] - ");
            text += std::strerror(err);
            text += "\n";
        }
        return;
    }
    std::string bytes(kReportReadLimit, '\0');
    int64_t n = os::ReadFile(fd, bytes.data(), kReportReadLimit, err);
    // Closed before the result is looked at, so the failure path below does not leak the
    // descriptor.
    os::CloseFile(fd);
    // An empty file counts as a failure too, since n is then 0.
    if (n <= 0) {
        text += Tr("Unable to READ msdiag.log\n");
        return;
    }
    // Cuts the buffer down to the bytes that were read; the rest is still filled with NULs.
    bytes.resize(static_cast<size_t>(n));
    std::string kept;
    kept.reserve(bytes.size());
    // The text is appended below as a C string, which would end at the first NUL, so NUL bytes are
    // dropped and what follows them is kept.
    for (char c : bytes)
        if (c != '\0')
            kept += c;
    text += kept.c_str();
}

} // namespace vandrel
