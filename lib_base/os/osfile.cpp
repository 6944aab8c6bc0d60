/*
 * Wraps the POSIX calls for files, directories, paths and serial devices, so that callers deal in
 * descriptors, tFileInfo records and errno values instead of system structures. A descriptor from
 * one of the open functions goes through the read, write, seek and stat calls and ends in
 * CloseFile. Directories follow a similar path: OpenDir, repeated ReadDir, then one CloseDir. No
 * state is kept here between calls, but ChDir and RaiseOpenFileLimit change the whole process.
 */
#include "lib_base/os/osfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vandrel::os {

namespace {

// Writable means that at least one of the owner, group and other write bits is set; it does not
// test whether this process may write. Times are cut to whole seconds.
void FillInfo(const struct stat &st, tFileInfo &info) {
    info.isDir = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    info.size = st.st_size;
    info.mtime = st.st_mtim.tv_sec;
    info.atime = st.st_atim.tv_sec;
    info.ctime = st.st_ctim.tv_sec;
}

} // namespace

int OpenReadNoFollow(const char *path, int &err) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    err = fd < 0 ? errno : 0;
    return fd;
}

int OpenFile(const char *path, bool write, bool create, tShare share, int &err, bool &lockRefused) {
    lockRefused = false;
    // Creating implies read and write access even when write is false, because the truncation
    // further down needs a writable descriptor.
    int flags = (write || create) ? O_RDWR : O_RDONLY;
    if (create)
        flags |= O_CREAT;
    flags |= O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path, flags, 0640);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    // Share modes are advisory locks: they keep cooperating openers of this program apart.
    int op = (share == tShare::None ? LOCK_EX : LOCK_SH) | LOCK_NB;
    // With LOCK_NB a conflicting lock fails at once with EWOULDBLOCK instead of blocking the
    // caller.
    if (::flock(fd, op) != 0) {
        // Saved before the close, which may change errno.
        err = errno;
        lockRefused = (err == EWOULDBLOCK);
        ::close(fd);
        return -1;
    }
    // The file is emptied only once the lock is held. O_TRUNC in the open call would wipe a file
    // that another holder still has locked.
    if (create && ::ftruncate(fd, 0) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    err = 0;
    return fd;
}

void CloseFile(int fd) {
    if (fd >= 0)
        ::close(fd);
}

// May deliver fewer bytes than asked for; 0 with err 0 is the end of the file.
int64_t ReadFile(int fd, void *buffer, int64_t count, int &err) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    err = n < 0 ? errno : 0;
    return n;
}

int64_t WriteFile(int fd, const void *data, int64_t count, int &err) {
    const char *p = static_cast<const char *>(data);
    int64_t done = 0;
    err = 0;
    // A short write continues where it stopped: if 1000 of 4096 bytes go out, the next call writes
    // 3096 from offset 1000. After an error the result is the part already written, so callers
    // compare it with count.
    while (done < count) {
        ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0) {
            // A write that accepts nothing sets no errno, so it is reported as a full device;
            // retrying could loop forever.
            err = ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

int64_t SeekFile(int fd, int64_t offset, int origin, int &err) {
    // Any origin other than 1 or 2 counts from the start.
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence);
    err = pos < 0 ? errno : 0;
    return pos;
}

int StatPath(const char *path, tFileInfo &info, bool followLinks) {
    struct stat st;
    if ((followLinks ? ::stat(path, &st) : ::lstat(path, &st)) != 0)
        return errno;
    FillInfo(st, info);
    return 0;
}

int StatHandle(int fd, tFileInfo &info) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    FillInfo(st, info);
    return 0;
}

int RenamePath(const char *from, const char *to) {
    // The kernel tests for the target and moves in one step, so a target that appears at the last
    // moment is not replaced.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL can also be a genuine error, such as moving a directory into itself; the plain rename
    // below then reports it again.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the no-replace flag: check, then move.
    struct stat st;
    if (::lstat(to, &st) == 0)
        return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}
int UnlinkPath(const char *path) {
    return ::unlink(path) == 0 ? 0 : errno;
}
int MakeDirectory(const char *path) {
    return ::mkdir(path, 0750) == 0 ? 0 : errno;
}
int RemoveDirectory(const char *path) {
    return ::rmdir(path) == 0 ? 0 : errno;
}

int CopyFile(const char *from, const char *to) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return e;
    }
    char buf[65536];
    int err = 0;
    for (;;) {
        int64_t n = ReadFile(in, buf, sizeof buf, err);
        // Both the end of the file and a failed read stop the loop; err, 0 in the first case and
        // the errno in the second, tells them apart.
        if (n <= 0)
            break;
        if (WriteFile(out, buf, n, err) != n)
            break;
    }
    ::close(in);
    // Closing can bring up a delayed write error, so it counts as a copy failure, but an earlier
    // error is kept.
    if (::close(out) != 0 && err == 0)
        err = errno;
    // The copy is a plain file whatever the source's mode was.
    if (err == 0)
        ::chmod(to, 0644);
    return err;
}

int SetFileTimes(const char *path, int64_t seconds) {
    struct timespec times[2];
    // Access and modification time both receive the same value.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path, times, 0) == 0 ? 0 : errno;
}

int FreeSpace(const char *path, double &bytes) {
    struct statvfs sv;
    if (::statvfs(path, &sv) != 0)
        return errno;
    // Counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000.
    bytes = static_cast<double>(sv.f_bavail) * static_cast<double>(sv.f_frsize);
    return 0;
}

int GetCwd(std::string &out) {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        return errno;
    out = buf;
    return 0;
}

int ChDir(const char *path) {
    return ::chdir(path) == 0 ? 0 : errno;
}

std::string TempDir() {
    const char *t = ::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one, which also guarantees that dir has a last
    // character to look at.
    std::string dir = (t && *t) ? t : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

int MakeTempFile(const char *dir, const char *prefix, std::string &out) {
    std::string tmpl = dir ? dir : "";
    if (!tmpl.empty() && tmpl.back() != '/')
        tmpl += '/';
    tmpl += prefix ? prefix : "";
    tmpl += "XXXXXX";
    // mkstemp replaces the six X characters in place and creates the file, which stays behind
    // empty to hold the name; removing it is up to the caller. Without a dir the name is relative
    // to the current directory.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return errno;
    ::close(fd);
    out = tmpl;
    return 0;
}

std::string ExecutableDir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    // readlink adds no terminator, so the length it returned bounds the text.
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

int OpenAppendFile(const char *path) {
    return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

int FlushedDescriptor(std::FILE *stream) {
    std::fflush(stream);
    return ::fileno(stream);
}

struct tDirReader {
    DIR *dir;
};

tDirReader *OpenDir(const char *path, int &err) {
    DIR *d = ::opendir(path);
    if (!d) {
        err = errno;
        return nullptr;
    }
    err = 0;
    // The caller owns the reader and must hand it to CloseDir, which closes the directory and
    // frees the reader.
    return new tDirReader{d};
}

bool ReadDir(tDirReader *reader, std::string &name) {
    while (struct dirent *e = ::readdir(reader->dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        // Copied out because the next readdir may overwrite the entry.
        name = e->d_name;
        return true;
    }
    return false;
}

void CloseDir(tDirReader *reader) {
    if (!reader)
        return;
    ::closedir(reader->dir);
    delete reader;
}

bool MatchPattern(const char *pattern, const char *name) {
    // FNM_PERIOD makes a leading dot match only a literal dot, so "*" skips ".profile" while ".*"
    // finds it.
    return ::fnmatch(pattern, name, FNM_PERIOD) == 0;
}

// Reads the device's current settings, changes them in memory and applies them in one call at the
// end, so an unsupported baud rate returns EINVAL with the device untouched.
int ConfigureSerial(int fd, int baud, int parity, int dataBits, int stopBits, int timeoutMs) {
    struct termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return errno;
    speed_t speed;
    switch (baud) {
    case 300:
        speed = B300;
        break;
    case 1200:
        speed = B1200;
        break;
    case 2400:
        speed = B2400;
        break;
    case 4800:
        speed = B4800;
        break;
    case 9600:
        speed = B9600;
        break;
    case 19200:
        speed = B19200;
        break;
    case 38400:
        speed = B38400;
        break;
    case 57600:
        speed = B57600;
        break;
    case 115200:
        speed = B115200;
        break;
    default:
        return EINVAL;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // The size, parity and stop bits are cleared first, because the values ORed in below would
    // otherwise mix with the old ones.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag |= dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
    if (parity == 1)
        tio.c_cflag |= PARENB | PARODD;
    else if (parity == 2)
        tio.c_cflag |= PARENB;
    if (stopBits == 2)
        tio.c_cflag |= CSTOPB;
    // A read returns what is there and waits at most the time-out for the first byte.
    int deci = (timeoutMs + 99) / 100;
    tio.c_cc[VMIN] = 0;
    // VTIME counts tenths of a second in a single byte: 250 ms rounds up to 3, and longer
    // time-outs are capped at 255, which is 25.5 seconds.
    tio.c_cc[VTIME] = static_cast<cc_t>(deci > 255 ? 255 : deci);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return errno;
    return 0;
}

uint64_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If the raise is refused, limit keeps the old values and the function returns the soft
        // limit still in force; 0 means that the limit could not be read.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

} // namespace vandrel::os
