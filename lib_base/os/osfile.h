#pragma once

// The POSIX file calls behind the file manager. Every function returns the errno of a failure (0 on success)
// or takes an int& that receives it; nothing here logs or throws.

#include <cstdint>
#include <cstdio>
#include <string>

namespace vandrel::os {

struct tFileInfo {
    bool isDir = false;
    bool isRegular = false;
    bool writable = false;
    int64_t size = 0;
    int64_t mtime = 0; // seconds since 1970
    int64_t atime = 0;
    int64_t ctime = 0;
};

enum class tShare { None, DenyWrite, All };

// Raises the process's soft limit of open descriptors to its hard limit (what the system allows this
// process); the soft limit in force afterwards.
uint64_t RaiseOpenFileLimit();

// Opens a file; returns the descriptor or -1. lockRefused is set when another holder's advisory lock refused
// the share mode asked for (the file is then not open).
int OpenFile(const char *path, bool write, bool create, tShare share, int &err, bool &lockRefused);
void CloseFile(int fd);
// Opens an existing file for reading without following a symbolic link in its last component; -1 (err
// ELOOP for a link) when it cannot.
int OpenReadNoFollow(const char *path, int &err);
int64_t ReadFile(int fd, void *buffer, int64_t count, int &err);
// Writes all bytes unless an error stops it; returns the bytes written.
int64_t WriteFile(int fd, const void *data, int64_t count, int &err);
// origin 0 start, 1 current, 2 end; returns the new position or -1.
int64_t SeekFile(int fd, int64_t offset, int origin, int &err);

// followLinks false describes a symbolic link itself (as a plain file).
int StatPath(const char *path, tFileInfo &info, bool followLinks = true);
int StatHandle(int fd, tFileInfo &info);
// Refuses (EEXIST) when the target exists, as the file manager's callers expect.
int RenamePath(const char *from, const char *to);
int UnlinkPath(const char *path);
int MakeDirectory(const char *path);
int RemoveDirectory(const char *path);
int CopyFile(const char *from, const char *to);
int SetFileTimes(const char *path, int64_t seconds);
int FreeSpace(const char *path, double &bytes);
int GetCwd(std::string &out);
int ChDir(const char *path);
std::string TempDir();
int MakeTempFile(const char *dir, const char *prefix, std::string &out);
// The directory of the running executable, with its trailing "/" ("" when unknown).
std::string ExecutableDir();

// Opens a file for appending, creating it readable by owner and group only; the descriptor, or -1.
int OpenAppendFile(const char *path);
// Flushes a standard stream (stdout, stderr) and gives its descriptor, so that a line can follow what the
// program wrote through the stream in one write of its own.
int FlushedDescriptor(std::FILE *stream);

// Directory reading: names of a directory, "." and ".." skipped.
struct tDirReader;
tDirReader *OpenDir(const char *path, int &err);
bool ReadDir(tDirReader *reader, std::string &name);
void CloseDir(tDirReader *reader);
// Shell pattern match of a base name ("*", "?", "[...]").
bool MatchPattern(const char *pattern, const char *name);

// Serial device set-up: baud rate, parity (0 none, 1 odd, 2 even), data bits, stop bits (0 one, 2 two),
// read time-out for the first byte.
int ConfigureSerial(int fd, int baud, int parity, int dataBits, int stopBits, int timeoutMs);

} // namespace vandrel::os
