/*
 * Gathers the operating system block for the start log and makes sure a settings file exists.
 * Failures are logged or returned, never thrown on purpose, and the system report simply stays out
 * when the version cannot be read.
 */
#include "lib_vandrel/qorglobals/sysinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/misc.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"

namespace vandrel {

// The first PRETTY_NAME line found wins, and the second path is read only if the first gives none.
// An unreadable file acts like an empty one; with no match the name is empty.
tString GetDistributionName() {
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        std::string line;
        while (std::getline(file, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0)
                continue;
            // 12 is the length of "PRETTY_NAME=". One pair of equal quotes around the value is
            // removed, so "Some Linux" in quotes becomes Some Linux.
            std::string value = line.substr(12);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return tString(value.c_str());
        }
    }
    return tString();
}

// Appends to text and does not replace it; on failure text is left as it was.
void QORCheckOS(tString &text) {
    tOSVersionInfo info;
    if (!GetOSVersionInfo(info)) {
        tString message;
        message.sprintf(
            Translate("QORCheckOS", "QORCheckOS : Unable to obtain OS version information (OS ERROR %i) ."),
            errno);
        LogError(message.c_str());
        return;
    }
    tString name;
    GetOSVersionName(name);
    text += "\n---------------- OS System Info -----------------------------------------------\n";
    tString line;
    line.sprintf("%s [Version %i.%i.%i] %s\n", name.c_str(), info.Major, info.Minor, info.Build,
                 GetDistributionName().c_str());
    text += line;
    text += "-------------------------------------------------------------------------------\n\n";
}

bool CheckIniFile(const char *path) {
    struct stat st;
    if (path == nullptr || *path == '\0')
        return false;
    if (::stat(path, &st) == 0)
        return true;
    ConsoleLogPrintf(Translate("CheckIniFile", "File %s not found. Creating...\n"), path);
    // O_EXCL keeps a file that appeared since the stat from being overwritten, and EEXIST then
    // counts as success. Mode 0600 limits access to the owner.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    static const char kText[] = "[General]\n";
    bool ok = ::write(fd, kText, sizeof kText - 1) == static_cast<ssize_t>(sizeof kText - 1);
    // close stands on the left of the && so that it runs even after a short write.
    ok = ::close(fd) == 0 && ok;
    return ok;
}

} // namespace vandrel
