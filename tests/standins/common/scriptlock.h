#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace standin {

// The lock on a script file that an append holds while it writes and a reading of the file holds while it
// reads (flock, which holds across the test's process and the server's): a connection never reads an append
// half written, whose last line, cut where the file ended, would be another rule or declaration than the one
// written (a table declared without its last columns, which the catalogue would keep).
class ScriptFileLock {
public:
    ScriptFileLock(const std::string &path, bool append)
        : fd_(::open(path.c_str(), append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY, 0644)) {
        if (fd_ >= 0)
            while (::flock(fd_, append ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
    }
    ~ScriptFileLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ScriptFileLock(const ScriptFileLock &) = delete;
    ScriptFileLock &operator=(const ScriptFileLock &) = delete;

    // Appends the whole text (the lock taken for an append); false when the file could not be opened or
    // written.
    bool Append(const std::string &text) const {
        if (fd_ < 0)
            return false;
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

} // namespace standin
