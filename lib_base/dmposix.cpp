/*
 * Disk access for Linux behind a handle-based interface: each method turns its arguments into
 * calls on the os layer and turns a failing host error into lastError_ through Record. Open files
 * live in the handles_ table, whose numbers callers hold in place of system descriptors. Two
 * notions of a current directory exist side by side: currentPath_, which is kept relative to
 * rootPath_, and the working directory of the process. File methods such as FileOpen convert only
 * the slashes of a name, so a name meant to lie under the root has to go through ResolvePath
 * first. Searches run from FindFirst through FindNext to FindClose, and both directory listings
 * are built on that sequence.
 */
#include "lib_base/dmposix.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/assertexp.h"
#include "lib_base/fileerrors.h"
#include "lib_base/os/osfile.h"
#include "lib_base/translate.h"

namespace vandrel {

// State of one running search, created by FindFirst and destroyed by FindClose. It stands outside
// the unnamed namespace because the class's method signatures name the type.
struct tDMSearch {
    std::string dir;     // directory part with its trailing "/" (or empty)
    std::string pattern; // base-name pattern
    // Opened by FindFirst and closed by FindClose; it stays null when single is set, because such
    // a search never reads a directory.
    os::tDirReader *reader = nullptr;
    bool single = false; // a name without wildcards: the one match was already given
};

namespace {

constexpr const char *kSource = "diskman";
constexpr const char *kContext = "tDiskManLocalAbs";

// Strips blanks only, not tabs or line ends. For "  a b " the first kept index is 2 and the last
// is 4, so substr(2, 3) gives "a b".
std::string Trim(std::string s) {
    size_t b = s.find_first_not_of(' ');
    // A text of blanks alone has no kept character, and without this exit the npos index would
    // make substr throw.
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// Linux names keep their case; a "\" (a Windows habit in settings) becomes "/".
std::string Norm(const char *name, bool trim = false) {
    // A null name becomes an empty string, so callers can pass their argument on unchecked and let
    // the system call report the failure.
    std::string s = name ? name : "";
    if (trim)
        s = Trim(s);
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

bool HasWildcards(const std::string &s) {
    return s.find_first_of("*?[") != std::string::npos;
}

// Splits after the last slash, so that dir + base always gives the path back: "/tmp/a*" becomes
// "/tmp/" and "a*", while "a*" leaves dir empty. FillEntry relies on that trailing slash when it
// joins the two again.
void SplitDirBase(const std::string &path, std::string &dir, std::string &base) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir.clear();
        base = path;
    } else {
        dir = path.substr(0, slash + 1);
        base = path.substr(slash + 1);
    }
}

// Builds the attribute bits from what Linux offers. Every entry gets either the directory or the
// archive bit, so the result is never 0; a writable directory ".git" gets directory and hidden.
// The filters in Directory and DirectoryEx depend on these rules.
int32_t AttributesOf(const std::string &name, const os::tFileInfo &info) {
    int32_t a = 0;
    if (info.isDir)
        a |= kAttrDirectory;
    else
        a |= kAttrArchive;
    if (!info.writable)
        a |= kAttrReadOnly;
    if (!name.empty() && name[0] == '.')
        a |= kAttrHidden;
    // Whatever is neither a directory nor a regular file, such as a device, a socket or an
    // unfollowed symbolic link, counts as a system entry.
    if (!info.isDir && !info.isRegular)
        a |= kAttrSystem;
    return a;
}

bool FillEntry(const std::string &dir, const std::string &name, tDMDirEntry &entry) {
    os::tFileInfo info;
    // The false argument asks for the link itself instead of its target, so a link whose target is
    // gone can still be listed.
    if (os::StatPath((dir + name).c_str(), info, false) != 0)
        return false;
    entry.name = name.c_str();
    // The size field has 32 bits, so larger files are reported as INT32_MAX: a file of
    // 3,000,000,000 bytes shows 2,147,483,647.
    entry.size = info.size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(info.size);
    entry.time = info.mtime;
    entry.attributes = AttributesOf(name, info);
    return true;
}

} // namespace

// The letters come out in table order, not in bit order, so rearranging kOrder changes the text. A
// hidden directory, for example, gives "HD".
tString DMAttributesText(int32_t a) {
    static const struct {
        int32_t bit;
        char letter;
    } kOrder[] = {{kAttrNormal, 'N'},     {kAttrHidden, 'H'},     {kAttrSystem, 'S'},   {kAttrArchive, 'A'},
                  {kAttrDirectory, 'D'},  {kAttrCompressed, 'C'}, {kAttrReadOnly, 'R'}, {kAttrEncrypted, 'E'},
                  {kAttrNotIndexed, 'I'}, {kAttrOffline, 'O'},    {kAttrReparse, 'P'},  {kAttrSparse, 'Z'},
                  {kAttrTemporary, 'T'},  {kAttrOffline, 'V'}};
    tString out;
    for (const auto &o : kOrder)
        if (a & o.bit)
            out += o.letter;
    return out;
}

tDiskManLocalAbs::tDiskManLocalAbs(const char *startDir, const char *rootDir) {
    // The root has to come first: ApplyRoot sets the current path back to "/", and ChangeDir
    // checks its directory against the root then in force. A failure of either step is not
    // reported to the creator.
    if (rootDir && *rootDir)
        ApplyRoot(rootDir);
    if (startDir && *startDir)
        ChangeDir(startDir);
}

tDiskManLocalAbs::~tDiskManLocalAbs() {
    // Handle numbers start at 1. Numbers already released need no check here, because FileClose
    // passes over entries that Find does not return.
    for (int32_t h = 1; h <= handles_.Count(); ++h)
        FileClose(h);
}

// Callers pass their own __LINE__, so the line handed on is that of the failed operation and not
// one in this helper.
void tDiskManLocalAbs::Record(int err, int line) {
    lastError_ = HostErrorToFE(err, "dmposix.cpp", line);
}

tString tDiskManLocalAbs::GetErrorText(int32_t code) {
    return FileErrorText(code);
}

int32_t tDiskManLocalAbs::hostToFE(int32_t code, const char *file, int32_t line) {
    return HostErrorToFE(code, file, line);
}

tSysFileHandle tDiskManLocalAbs::GetHandleEntry(int32_t handle) {
    // Only a number outside 1 to Count() asserts. A number inside that range without an entry
    // yields kInvalidSysHandle, and the read, write and seek methods then return -1 without
    // recording a new error.
    if (handle < 1 || handle > handles_.Count())
        DoAssert(kSource, __LINE__, Translate(kContext, "invalid handle used"), 1);
    const tDMHandle *entry = handles_.Find(handle);
    return entry ? entry->systemHandle : kInvalidSysHandle;
}

tString tDiskManLocalAbs::GetHandleName(int32_t handle) {
    const tDMHandle *entry = handles_.Get(handle - 1); // a number outside the table asserts in the array
    return entry ? entry->fileName : tString();
}

// ---- files ----

int32_t tDiskManLocalAbs::FileOpen(const char *name, int32_t flags, int32_t, const char *device) {
    std::string path = Norm(name);
    lastError_ = 0;
    bool create = (flags & kOpenCreate) != 0;
    // Creating implies writing; otherwise any of the three lowest flag bits asks for write access.
    bool write = create || (flags & 0x07) != 0;
    // The strictest request wins: creating or kOpenExclusive shares with nobody, whatever else is
    // set, and kOpenDenyWrite counts only when neither of them is present.
    os::tShare share = create || (flags & kOpenExclusive) ? os::tShare::None
                       : (flags & kOpenDenyWrite)         ? os::tShare::DenyWrite
                                                          : os::tShare::All;
    int err = 0;
    bool lockRefused = false;
    int fd = os::OpenFile(path.c_str(), write, create, share, err, lockRefused);
    if (fd < 0) {
        // A refused lock gets its own code, so that callers can tell a file in use from one that
        // could not be opened.
        if (lockRefused)
            lastError_ = kFESharingViolation;
        else
            Record(err, __LINE__);
        return -1;
    }
    if (device) {
        // baud, parity, data bits, stop bits[, read time-out in ms]
        long v[5] = {9600, 0, 8, 0, 1000};
        long t[5];
        int n = 0;
        std::string settings = device;
        size_t pos = 0;
        // With "<=" a trailing comma is still handled: pos then equals the length, where substr
        // gives an empty token instead of throwing.
        while (n < 5 && pos <= settings.size()) {
            size_t comma = settings.find(',', pos);
            std::string tok =
                settings.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            if (!Trim(tok).empty())
                t[n++] = std::strtol(tok.c_str(), nullptr, 10);
            if (comma == std::string::npos)
                break;
            pos = comma + 1;
        }
        // The settings count only when at least the first four values are given. "19200,0,8,1"
        // replaces those four and keeps the time-out of 1000, while "19200" alone leaves all five
        // defaults in force, the speed of 9600 included.
        if (n >= 4)
            for (int i = 0; i < n; ++i)
                v[i] = t[i];
        err = os::ConfigureSerial(fd, static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                  static_cast<int>(v[3]), static_cast<int>(v[4]));
        if (err != 0) {
            Record(err, __LINE__);
            // The descriptor is not in handles_ yet, so nothing else would close it.
            os::CloseFile(fd);
            return -1;
        }
    }
    lastError_ = 0;
    // The table is given the name as the caller wrote it, not the converted path, and
    // GetHandleName reports that entry.
    return handles_.Add(fd, name);
}

int32_t tDiskManLocalAbs::FileCreate(const char *name, int32_t, int32_t) {
    return FileOpen(name, kOpenCreate);
}

bool tDiskManLocalAbs::FileClose(int32_t handle) {
    lastError_ = 0;
    // Closing a number without an entry is no error, which lets callers and the destructor close
    // without asking first. The descriptor must be closed before Release, since it is read from
    // the entry.
    if (const tDMHandle *entry = handles_.Find(handle)) {
        os::CloseFile(entry->systemHandle);
        handles_.Release(handle);
    }
    return true;
}

// Returns the number of bytes read, which may be less than count, or -1 on failure. The narrowing
// at the end loses nothing because count itself has 32 bits.
int32_t tDiskManLocalAbs::FileRead(int32_t handle, void *buffer, int32_t count) {
    int fd = GetHandleEntry(handle);
    if (fd == kInvalidSysHandle)
        return -1;
    if (count < 0 || (count > 0 && !buffer))
        DoAssert(kSource, __LINE__);
    int err = 0;
    int64_t n = os::ReadFile(fd, buffer, count, err);
    if (n < 0) {
        Record(err, __LINE__);
        return -1;
    }
    lastError_ = 0;
    return static_cast<int32_t>(n);
}

// Unlike FileRead, a failed read returns 0 here, the same as the end of the file; only lastError_
// tells the two apart. The text is cleared before reading, so old content does not survive a
// failure.
int32_t tDiskManLocalAbs::FileReadString(int32_t handle, tString &out, int32_t count) {
    int fd = GetHandleEntry(handle);
    if (fd == kInvalidSysHandle)
        return -1;
    // A provisional failure value: it remains if the read fails without giving a host error, and
    // is replaced on the other ways out.
    lastError_ = -1;
    out.Clear();
    if (count <= 0) {
        lastError_ = 0;
        return 0;
    }
    std::string buf(static_cast<size_t>(count), '\0');
    int err = 0;
    int64_t n = os::ReadFile(fd, buf.data(), count, err);
    if (n < 0) {
        if (err != 0)
            Record(err, __LINE__);
        return 0;
    }
    if (n > 0)
        out.Append(buf.data(), static_cast<int>(n));
    lastError_ = 0;
    return static_cast<int32_t>(n);
}

// Reads a whole chunk, cuts it at the first line end and seeks back to just behind that line. The
// result counts the consumed bytes, line end included, so an empty line gives 1 or 2 and 0 is left
// for the end of the file or a failed read. With "ab\r\ncd" the buffer holds "ab", the result is 4
// and the next call starts at "cd".
int32_t tDiskManLocalAbs::FileReadLine(int32_t handle, char *buffer, int32_t size) {
    int fd = GetHandleEntry(handle);
    if (fd == kInvalidSysHandle)
        return -1;
    // Two bytes are the minimum: one for data and one for the closing NUL.
    if (!buffer || size < 2)
        DoAssert(kSource, __LINE__, Translate(kContext, "FileReadLine : invalid buffer size"), 0);
    lastError_ = -1;
    int32_t start = FileTell(handle);
    int32_t n = FileRead(handle, buffer, size - 1);
    if (n < 0)
        return 0;
    lastError_ = 0;
    buffer[n] = '\0';
    // A NUL before any line end (no line end in the chunk, or a NUL byte in the data): the chunk as it is.
    int32_t i = 0;
    while (i < n && buffer[i] != '\n' && buffer[i] != '\0')
        ++i;
    // Nothing is sought back in this case, so the next read goes on behind the whole chunk. A line
    // longer than the buffer therefore arrives in pieces of size - 1 bytes.
    if (i >= n || buffer[i] == '\0')
        return n;
    buffer[i] = '\0';
    // Removes the "\r" of a Windows line end from the text; the returned count still includes it.
    if (i > 0 && buffer[i - 1] == '\r')
        buffer[i - 1] = '\0';
    FileSeek(handle, start + i + 1, 0);
    return i + 1;
}

// Failure is decided by the host error and returns 0 with lastError_ set; -1 is returned only for
// a handle without an open file.
int32_t tDiskManLocalAbs::FileWrite(int32_t handle, const void *data, int32_t count) {
    int fd = GetHandleEntry(handle);
    if (fd == kInvalidSysHandle)
        return -1;
    if (count < 0 || (count > 0 && !data))
        DoAssert(kSource, __LINE__);
    lastError_ = -1;
    int err = 0;
    int64_t n = os::WriteFile(fd, data, count, err);
    if (err != 0) {
        Record(err, __LINE__);
        return 0;
    }
    lastError_ = 0;
    return static_cast<int32_t>(n);
}

int32_t tDiskManLocalAbs::FileWriteText(int32_t handle, const char *text) {
    // Writes the characters without their closing NUL; a null text becomes a write of zero bytes.
    return FileWrite(handle, text ? text : "", text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

// The origin is handed on to the os layer; FileTell uses 1 for the current position and FileSize
// uses 2 for the end.
int32_t tDiskManLocalAbs::FileSeek(int32_t handle, int32_t offset, int32_t origin) {
    int fd = GetHandleEntry(handle);
    if (fd == kInvalidSysHandle)
        return -1;
    int err = 0;
    int64_t pos = os::SeekFile(fd, offset, origin, err);
    if (pos < 0) {
        Record(err, __LINE__);
        return -1;
    }
    if (pos > INT32_MAX) {
        // Positions are 32-bit: a larger file is not addressable through this interface.
        Record(EOVERFLOW, __LINE__);
        return -1;
    }
    lastError_ = 0;
    return static_cast<int32_t>(pos);
}

int32_t tDiskManLocalAbs::FileTell(int32_t handle) {
    return FileSeek(handle, 0, 1);
}

int32_t tDiskManLocalAbs::FileSize(int32_t handle) {
    // The size is found by moving to the end, so the old position is noted first and restored
    // afterwards, even if the move to the end failed.
    int32_t pos = FileSeek(handle, 0, 1);
    if (pos < 0)
        return -1;
    int32_t size = FileSeek(handle, 0, 2);
    FileSeek(handle, pos, 0);
    return size;
}

bool tDiskManLocalAbs::FileExists(const char *name, int32_t) {
    std::string path = Norm(name, true);
    if (path.empty())
        return false;
    // A plain name needs only a status query, so directories count as existing too. A pattern
    // exists as soon as FindFirst delivers one entry.
    if (!HasWildcards(path)) {
        os::tFileInfo info;
        return os::StatPath(path.c_str(), info) == 0;
    }
    int32_t saved = lastError_;
    tDMDirEntry entry;
    tDMSearch *s = FindFirst(path.c_str(), entry);
    bool found = s && entry.name.Length() > 0;
    if (s)
        FindClose(s);
    lastError_ = saved;
    return found;
}

int32_t tDiskManLocalAbs::FileDelete(const char *name) {
    lastError_ = 0;
    if (int err = os::UnlinkPath(Norm(name).c_str()); err != 0) {
        Record(err, __LINE__);
        return -1;
    }
    return 0;
}

int32_t tDiskManLocalAbs::FileRename(const char *oldName, const char *newName) {
    lastError_ = 0;
    if (int err = os::RenamePath(Norm(oldName).c_str(), Norm(newName).c_str()); err != 0) {
        Record(err, __LINE__);
        return -1;
    }
    return 0;
}

// Names keep their case in every rename here, so this needs no handling of its own.
int32_t tDiskManLocalAbs::FileRenameKeepCase(const char *oldName, const char *newName) {
    return FileRename(oldName, newName);
}

bool tDiskManLocalAbs::FileCopy(const char *source, const char *target, char, int32_t) {
    lastError_ = 0;
    if (int err = os::CopyFile(Norm(source).c_str(), Norm(target).c_str()); err != 0)
        Record(err, __LINE__);
    return lastError_ == 0;
}

int32_t tDiskManLocalAbs::GetTempPath(tString &out) {
    std::string dir = os::TempDir();
    out = dir.c_str();
    return static_cast<int32_t>(dir.size());
}

// Returns 1 with the new name in out, or 0 with out untouched. A failure is not recorded in
// lastError_.
int32_t tDiskManLocalAbs::GetTempFileName(const char *directory, const char *prefix, char, tString &out) {
    std::string name;
    if (os::MakeTempFile(Norm(directory).c_str(), prefix, name) != 0)
        return 0;
    out = name.c_str();
    return 1;
}

void tDiskManLocalAbs::ZipServerFiles(const char *, const char *, const char *) {
    DoAssert(kSource, __LINE__, Translate(kContext, "ZipServerFiles not supported on tDiskManLocalAbs"), 1);
}

void tDiskManLocalAbs::UnzipServerFile(const char *, const char *, const char *) {
    DoAssert(kSource, __LINE__, Translate(kContext, "UnzipServerFile not supported on tDiskManLocalAbs"), 1);
}

// ---- paths and directories ----

int32_t tDiskManLocalAbs::MakeDir(const char *path) {
    lastError_ = 0;
    if (int err = os::MakeDirectory(Norm(path, true).c_str()); err != 0) {
        Record(err, __LINE__);
        // The result is a code of its own, apart from lastError_: 3 when part of the path does not
        // exist, 5 for every other failure.
        return err == ENOENT ? 3 : 5;
    }
    return 0;
}

int32_t tDiskManLocalAbs::RemoveDir(const char *path) {
    lastError_ = 0;
    if (int err = os::RemoveDirectory(Norm(path).c_str()); err != 0) {
        Record(err, __LINE__);
        return -1;
    }
    return 0;
}

// A path that cannot be queried leaves its error in lastError_, whereas an existing path that is
// no directory returns false with lastError_ at 0. ChangeDir saves and restores lastError_ around
// this call for that reason.
bool tDiskManLocalAbs::DirExists(const char *path) {
    lastError_ = 0;
    os::tFileInfo info;
    if (int err = os::StatPath(Norm(path).c_str(), info); err != 0) {
        Record(err, __LINE__);
        return false;
    }
    return info.isDir;
}

bool tDiskManLocalAbs::FixSlashes(tString &path) {
    std::string s = path.c_str();
    // This search has to run before the conversion below, which would turn the backslash it looks
    // for into a slash.
    for (size_t p; (p = s.find("/\\/")) != std::string::npos;)
        s.erase(p, 3);
    for (char &c : s)
        if (c == '\\')
            c = '/';
    path = s.c_str();
    return true;
}

bool tDiskManLocalAbs::ApplyRoot(const char *root) {
    std::string r = Norm(root);
    // Drops a trailing slash so that "/srv/data/" and "/srv/data" compare equal, but keeps "/"
    // itself.
    if (r.size() > 1 && r.back() == '/')
        r.pop_back();
    // Setting the same root again succeeds without resetting the current path.
    if (r == rootPath_.c_str())
        return true;
    os::tFileInfo info;
    // The new root is checked before any member changes, so a failed call leaves the old root and
    // current path in force.
    if (r.empty() || os::StatPath(r.c_str(), info) != 0 || !info.isDir)
        return false;
    rootPath_ = r.c_str();
    // Cleared first, so that a path belonging to the old root cannot remain if the ChangeDir below
    // fails.
    currentPath_.Clear();
    ChangeDir("/");
    return true;
}

bool tDiskManLocalAbs::SetRootPath(const char *path) {
    return ApplyRoot(path);
}

int32_t tDiskManLocalAbs::ChangeDir(const char *path) {
    tString t(Norm(path).c_str());
    FixSlashes(t);
    std::string text = t.c_str();
    std::string cur = currentPath_.c_str();
    // Only the exact text ".." moves up, and without asking the disk: "/a/b" becomes "/a", and
    // "/a" becomes empty and then "/". A longer path such as "../x" takes the ordinary way below.
    if (text == "..") {
        size_t slash = cur.rfind('/');
        if (slash != std::string::npos)
            cur.erase(slash);
        // The current path is relative to the root, so only an emptied path becomes the root itself.
        if (cur.empty())
            cur = "/";
        currentPath_ = cur.c_str();
        return 0;
    }
    // A relative name is joined to the current path: "sub" under "/a" gives "/a/sub", and under
    // "/" gives "/sub" without a doubled slash.
    if (!text.empty() && text[0] != '/' && !cur.empty())
        text = cur + (cur.back() == '/' ? "" : "/") + text;
    tString resolved;
    ResolvePath(text.c_str(), resolved, 0, true);
    int32_t saved = lastError_;
    bool ok = DirExists(resolved.c_str());
    lastError_ = saved;
    if (!ok)
        return -1;
    // Stores the text relative to the root, not the resolved path; otherwise ResolvePath would put
    // the root in front of a path that already has it.
    currentPath_ = text.c_str();
    return 0;
}

int32_t tDiskManLocalAbs::ResolvePath(const char *path, tString &out, int32_t, bool) {
    // Names keep their case on Linux, so the lower-case request changes nothing.
    std::string text = Norm(path, true);
    // Names with a drive letter, port names and "//server" paths are taken as complete and get no
    // root.
    if (IsLocalPath(text.c_str()) || text.rfind("//", 0) == 0) {
        out = text.c_str();
        return 1;
    }
    std::string root = rootPath_.c_str();
    std::string base;
    if (root.empty() && text.find('/') != std::string::npos) {
        base.clear(); // no root: a path with a directory is a real path
    } else {
        // Only a bare name is placed in the current path. With root "/srv/data" and current path
        // "/docs", "a.txt" becomes "/srv/data/docs/a.txt", but "sub/a.txt" becomes
        // "/srv/data/sub/a.txt".
        base =
            root + (text.find('/') == std::string::npos ? std::string(currentPath_.c_str()) : std::string());
    }
    if (!text.empty() && text[0] != '/' && !base.empty() && base.back() != '/')
        base += '/';
    // A path that already begins with the base is left as it is, so resolving a result a second
    // time does not add the root twice.
    if (!base.empty() && text.compare(0, base.size(), base) != 0)
        text = base + text;
    for (size_t p; (p = text.find("//", 1)) != std::string::npos;)
        text.erase(p, 1);
    out = text.c_str();
    return 1;
}

bool tDiskManLocalAbs::IsLocalPath(const char *path) {
    if (!path)
        return false;
    // The test of the first character keeps an empty string from being read past its end.
    if (path[0] && path[1] == ':')
        return true;
    std::string up = path;
    for (char &c : up)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Port numbers run from 1 to 4, so "com1" is local and "COM5" is not. Text behind the digit is
    // not looked at.
    auto device = [&](size_t at) { return up.size() > at && up[at] >= '1' && up[at] <= '4'; };
    if ((up.rfind("SERVERLPT", 0) == 0 || up.rfind("SERVERCOM", 0) == 0) && device(9))
        return false;
    return (up.rfind("LPT", 0) == 0 || up.rfind("COM", 0) == 0) && device(3);
}

bool tDiskManLocalAbs::BuildPath(tString &out, const char *path) {
    std::string p = path ? path : "";
    // Here a leading slash means below the current path: "/x" under "/docs" gives "/docs/x".
    // Anything else is returned unchanged.
    if (p.empty() || p[0] != '/') {
        out = p.c_str();
        return true;
    }
    std::string cur = currentPath_.c_str();
    // Without this, a current path of "/" would turn "/x" into "//x", which ResolvePath takes for
    // a complete path.
    if (!cur.empty() && cur.back() == '/')
        cur.pop_back();
    out = (cur + p).c_str();
    return true;
}

// Reports the working directory of the process, not currentPath_. On failure out keeps its old
// content.
bool tDiskManLocalAbs::GetCurrentDirectory(tString &out) {
    lastError_ = 0;
    std::string cwd;
    if (int err = os::GetCwd(cwd); err != 0)
        Record(err, __LINE__);
    else
        out = cwd.c_str();
    return lastError_ == 0;
}

bool tDiskManLocalAbs::SetCurrentDirectory(tString directory) {
    lastError_ = 0;
    if (int err = os::ChDir(Norm(directory.c_str()).c_str()); err != 0)
        Record(err, __LINE__);
    else
        ChangeDir(directory.c_str());
    return lastError_ == 0;
}

bool tDiskManLocalAbs::SwitchCurrentDirectory(tString directory, tString &previous) {
    // The old directory must be read before the change, so that the caller can pass it to
    // SetCurrentDirectory later to go back.
    if (!GetCurrentDirectory(previous))
        return false;
    return SetCurrentDirectory(directory);
}

double tDiskManLocalAbs::DiskFree(const char *path) {
    lastError_ = 0;
    // A null path means currentPath_, while an empty one means the working directory of the
    // process. DiskFreeDrive passes "" for drive 0 and so gets the latter.
    std::string p = path ? Norm(path) : std::string(currentPath_.c_str());
    if (p.empty())
        p = ".";
    double bytes = 0;
    if (int err = os::FreeSpace(p.c_str(), bytes); err != 0) {
        Record(err, __LINE__);
        return -1;
    }
    return bytes;
}

// Linux has no drive letters: drive 0 is the current directory's volume, any other the root file system.
double tDiskManLocalAbs::DiskFreeDrive(int32_t drive) {
    return DiskFree(drive == 0 ? "" : "/");
}

bool tDiskManLocalAbs::SetFileTime(const char *name, const int64_t *time) {
    lastError_ = 0;
    // Missing arguments return false with lastError_ at 0, so the return value has to be checked
    // as well.
    if (!name || !time)
        return false;
    if (int err = os::SetFileTimes(Norm(name).c_str(), *time); err != 0)
        Record(err, __LINE__);
    return lastError_ == 0;
}

bool tDiskManLocalAbs::GetFileTime(int32_t handle, int64_t &time, const char *name) {
    lastError_ = 0;
    bool opened = false;
    // A given name takes precedence over the handle: the file is opened just for this query and
    // closed again below.
    if (name) {
        handle = FileOpen(name, kOpenRead);
        if (lastError_ != 0)
            return false;
        opened = true;
    }
    int fd = GetHandleEntry(handle);
    if (fd == kInvalidSysHandle)
        return false;
    os::tFileInfo info;
    if (int err = os::StatHandle(fd, info); err != 0)
        Record(err, __LINE__);
    else
        time = info.mtime;
    if (opened) {
        // FileClose sets lastError_ to 0, which would hide a failed status query from the return
        // below.
        int32_t saved = lastError_;
        FileClose(handle);
        lastError_ = saved;
    }
    return lastError_ == 0;
}

// ---- searches and listings ----

tDMSearch *tDiskManLocalAbs::FindFirst(const char *pattern, tDMDirEntry &entry, char) {
    // Returns a search with its first match already in entry, or null when nothing matches. The
    // caller owns the search and must hand it to FindClose, even if FindNext is never called.
    std::string path = Norm(pattern, true);
    auto s = std::make_unique<tDMSearch>();
    SplitDirBase(path, s->dir, s->pattern);
    // A path ending in a slash lists the whole directory: "/tmp/" splits into "/tmp/" and an empty
    // pattern. "*.*" is widened to "*" because on Linux it would miss names without a dot.
    if (s->pattern.empty() || s->pattern == "*.*")
        s->pattern = "*";
    // An exact name is queried directly without reading the directory; single then makes FindNext
    // end the search at once.
    if (!HasWildcards(s->pattern)) {
        if (!FillEntry(s->dir, s->pattern, entry))
            return nullptr;
        s->single = true;
        return s.release();
    }
    int err = 0;
    s->reader = os::OpenDir(s->dir.empty() ? "." : s->dir.c_str(), err);
    if (!s->reader)
        return nullptr;
    if (!FindNext(s.get(), entry)) {
        FindClose(s.release());
        return nullptr;
    }
    return s.release();
}

bool tDiskManLocalAbs::FindNext(tDMSearch *search, tDMDirEntry &entry) {
    if (!search || search->single)
        return false;
    std::string name;
    while (os::ReadDir(search->reader, name)) {
        // "*" lists dot names too, as a platform search does.
        bool match = search->pattern == "*" || os::MatchPattern(search->pattern.c_str(), name.c_str());
        // An entry that can no longer be queried, for instance because it was deleted meanwhile,
        // is passed over and does not end the search.
        if (match && FillEntry(search->dir, name, entry))
            return true;
    }
    return false;
}

bool tDiskManLocalAbs::FindClose(tDMSearch *search) {
    if (search) {
        os::CloseDir(search->reader);
        delete search;
    }
    return true;
}

// Adds matches to entries without clearing it and returns how many were added. Plain files are
// always included; the letters D, H and S admit further kinds.
int32_t tDiskManLocalAbs::Directory(const char *pattern, const char *letters, tDMDirList &entries) {
    std::string l = letters ? letters : "";
    if (l.find('V') != std::string::npos)
        return DirectoryEx(pattern, letters, entries);
    int32_t wanted = 0;
    for (char c : l) {
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        wanted |= u == 'D' ? kAttrDirectory : u == 'H' ? kAttrHidden : u == 'S' ? kAttrSystem : 0;
    }
    const int32_t three = kAttrDirectory | kAttrHidden | kAttrSystem;
    tDMDirEntry e;
    tDMSearch *s = FindFirst(pattern, e);
    if (!s)
        return 0;
    int32_t count = 0;
    do {
        int32_t has = e.attributes & three;
        // Every special attribute of an entry has to be requested. With "D" the directory "src" is
        // listed, but ".git" is both directory and hidden and needs "DH".
        if (has == 0 || (has & ~wanted) == 0) {
            // A copy is stored because FindNext overwrites e on the next pass.
            entries.push_back(std::make_unique<tDMDirEntry>(e));
            ++count;
        }
    } while (FindNext(s, e));
    FindClose(s);
    return count;
}

// Stricter than Directory: an entry is listed only if all its attributes are named, so plain files
// need "A" and read-only ones "AR". With no letters everything is listed. "V" alone adds nothing,
// since each entry has at least the directory or the archive bit.
int32_t tDiskManLocalAbs::DirectoryEx(const char *pattern, const char *letters, tDMDirList &entries) {
    // Volume labels ("V") have no Linux counterpart: no label entry is added.
    bool everything = !letters || !*letters;
    int32_t mask = 0;
    for (const char *p = letters; p && *p; ++p) {
        switch (std::toupper(static_cast<unsigned char>(*p))) {
        case 'A':
            mask += kAttrArchive;
            break;
        case 'C':
            mask += kAttrCompressed;
            break;
        case 'D':
            mask += kAttrDirectory;
            break;
        case 'E':
            mask += kAttrEncrypted;
            break;
        case 'H':
            mask += kAttrHidden;
            break;
        case 'I':
            mask += kAttrNotIndexed;
            break;
        case 'N':
            mask += kAttrNormal;
            break;
        case 'O':
            mask += kAttrOffline;
            break;
        case 'P':
            mask += kAttrReparse;
            break;
        case 'R':
            mask += kAttrReadOnly;
            break;
        case 'S':
            mask += kAttrSystem;
            break;
        case 'T':
            mask += kAttrTemporary;
            break;
        case 'X':
            mask += kAttrSparse;
            break;
        default:
            break;
        }
    }
    tDMDirEntry e;
    tDMSearch *s = FindFirst(pattern, e);
    if (!s)
        return 0;
    int32_t count = 0;
    do {
        if (everything || (e.attributes & ~mask) == 0) {
            entries.push_back(std::make_unique<tDMDirEntry>(e));
            ++count;
        }
    } while (FindNext(s, e));
    FindClose(s);
    return count;
}

// Works depth first: the contents go before the directory, and each subdirectory is handled by a
// recursive call. The first failure stops the whole run, which keeps its error in lastError_; what
// was deleted by then stays deleted.
bool tDiskManLocalAbs::DeleteTree(const char *path, int32_t) {
    lastError_ = 0;
    std::string p = Norm(path);
    os::tFileInfo info;
    // A symbolic link is never followed: only what lies beneath the directory itself is removed.
    if (int err = os::StatPath(p.c_str(), info, false); err != 0) {
        Record(err, __LINE__);
        return false;
    }
    // A plain file or a link to a directory is refused, with lastError_ left at 0.
    if (!info.isDir)
        return false;
    std::string dir = p.empty() || p.back() == '/' ? p : p + "/";
    int err = 0;
    os::tDirReader *reader = os::OpenDir(dir.c_str(), err);
    if (!reader) {
        Record(err, __LINE__);
        return false;
    }
    bool ok = true;
    std::string name;
    while (ok && os::ReadDir(reader, name)) {
        // This also passes over "." and "..", without which the recursion would never end or would
        // climb out of the tree. Because any dot name stays, the final RemoveDir fails on such a
        // directory and the result is false although the rest is gone.
        if (name[0] == '.')
            continue; // names beginning with "." are left alone, so the directory stays

        std::string sub = dir + name;
        os::tFileInfo si;
        // A link to a directory does not count as one here, so the link itself is unlinked and its
        // target stays untouched.
        if (os::StatPath(sub.c_str(), si, false) == 0 && si.isDir) {
            ok = DeleteTree(sub.c_str());
        } else if (int e = os::UnlinkPath(sub.c_str()); e != 0) {
            Record(e, __LINE__);
            ok = false;
        }
    }
    // Closed before the result is examined, so the reader is released after a failure too.
    os::CloseDir(reader);
    if (!ok)
        return false;
    return RemoveDir(p.c_str()) == 0;
}

} // namespace vandrel
