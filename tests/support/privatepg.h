#pragma once

// A private PostgreSQL cluster of a test, which the test may stop and start again.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/vandrelprocess.h"

namespace vandrel::test {

// A private PostgreSQL cluster that the test may stop and start again (pg_start and pg_stop of
// scripts/common.sh), on a free loopback port, with the role, database and schema "vandrel" that those make.
// Removed with its folder when destroyed.
class tPrivatePg {
public:
    explicit tPrivatePg(const std::string &sharedConn) : sharedConn_(sharedConn) {
        char pattern[] = "/tmp/vandrel-pgloss-XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            dir_ = pattern;
        port_ = FreeLoopbackPort();
    }
    ~tPrivatePg() {
        Stop();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    tPrivatePg(const tPrivatePg &) = delete;
    tPrivatePg &operator=(const tPrivatePg &) = delete;

    bool Start() { return Script("pg_start \"" + dir_ + "\" " + std::to_string(port_)); }
    // An immediate shutdown: every backend ends at once, as in a crash of the server.
    bool Stop() { return Script("pg_stop \"" + dir_ + "\""); }
    // The shared server's connection string with this cluster's port: the same driver, role and database.
    std::string Conn() const {
        std::string conn = sharedConn_;
        size_t at = conn.find("PORT=");
        if (at == std::string::npos)
            return conn + ";PORT=" + std::to_string(port_);
        size_t end = conn.find(';', at);
        return conn.substr(0, at) + "PORT=" + std::to_string(port_) +
               (end == std::string::npos ? std::string() : conn.substr(end));
    }

private:
    // The source tree: this file's path, which the build gives relative to the build folder (the parent of
    // the test binary's folder) or absolute.
    static std::string Root() {
        std::string file = __FILE__;
        std::filesystem::path root = file.substr(0, file.rfind("/tests/support/"));
        if (root.is_relative())
            root = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / root;
        return std::filesystem::weakly_canonical(root).string();
    }
    bool Script(const std::string &command) const {
        const std::string line =
            "bash -c 'source \"" + Root() + "/scripts/common.sh\" && " + command + "' >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

    std::string sharedConn_;
    std::string dir_;
    int port_;
};

} // namespace vandrel::test
