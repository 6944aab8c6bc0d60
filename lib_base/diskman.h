#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib_base/stringz.h"

namespace vandrel {

// The platform file handle behind a handle number (a POSIX file descriptor); kInvalidSysHandle for a closed
// slot.
using tSysFileHandle = int;
constexpr tSysFileHandle kInvalidSysHandle = -1;

// Open flags of FileOpen (a bit set). Without kOpenCreate the file must exist.
enum : int32_t {
    kOpenRead = 0x00,      // read access only
    kOpenReadWrite = 0x02, // any of 0x01, 0x02, 0x04: read and write access
    kOpenAppend = 0x04,    // read and write; the caller seeks to the end
    kOpenCreate = 0x08,    // read and write, created or truncated, no sharing
    kOpenExclusive = 0x10, // no sharing
    kOpenDenyWrite = 0x20, // others may read but not write
};

// File manager attribute bits of a directory entry.
enum : int32_t {
    kAttrReadOnly = 0x0001,
    kAttrHidden = 0x0002,
    kAttrSystem = 0x0004,
    kAttrDirectory = 0x0010,
    kAttrArchive = 0x0020,
    kAttrEncrypted = 0x0040,
    kAttrNormal = 0x0080,
    kAttrTemporary = 0x0100,
    kAttrSparse = 0x0200,
    kAttrReparse = 0x0400,
    kAttrCompressed = 0x0800,
    kAttrOffline = 0x1000,
    kAttrNotIndexed = 0x2000,
};

// One directory entry of a search or a listing. The time is the last-write time in seconds since 1970.
struct tDMDirEntry {
    tString name;
    int32_t size = 0;
    int64_t time = 0;
    int32_t attributes = 0;
};

// A directory listing; the caller owns the entries.
using tDMDirList = std::vector<std::unique_ptr<tDMDirEntry>>;

// The attribute letters of an entry in the fixed order N H S A D C R E I O P Z T V.
tString DMAttributesText(int32_t attributes);

// An open platform search of FindFirst/FindNext; ended by FindClose.
struct tDMSearch;

// The file manager's interface: every file, directory and device access of the program goes through it.
// Operations report failure through their result and leave a file-error code (fileerrors.h) as the object's
// last error, one per object. Programming errors (a handle number never issued, an impossible buffer size)
// assert. An object has no lock: one thread at a time uses it. Names use "/" (a "\" in a name becomes "/")
// and keep their case.
class tDiskManAbs {
public:
    virtual ~tDiskManAbs() = default;

    virtual tSysFileHandle GetHandleEntry(int32_t handle) = 0;
    virtual int32_t GetLastErrorCode() = 0;
    virtual tString GetErrorText(int32_t code) = 0;
    virtual tString GetCurrentPath() = 0;
    virtual tString GetRootPath() = 0;
    virtual int32_t MakeDir(const char *path) = 0;
    virtual int32_t RemoveDir(const char *path) = 0;
    virtual int32_t ChangeDir(const char *path) = 0;
    virtual bool FileClose(int32_t handle) = 0;
    virtual int32_t FileCreate(const char *name, int32_t mode = 0, int32_t spare = 0) = 0;
    virtual int32_t FileDelete(const char *name) = 0;
    virtual int32_t FileOpen(const char *name, int32_t flags, int32_t spare = 0,
                             const char *device = nullptr) = 0;
    virtual int32_t FileRead(int32_t handle, void *buffer, int32_t count) = 0;
    virtual int32_t FileReadString(int32_t handle, tString &out, int32_t count) = 0;
    virtual int32_t FileReadLine(int32_t handle, char *buffer, int32_t size) = 0;
    virtual int32_t FileRename(const char *oldName, const char *newName) = 0;
    virtual int32_t FileRenameKeepCase(const char *oldName, const char *newName) = 0;
    virtual int32_t FileSeek(int32_t handle, int32_t offset, int32_t origin) = 0;
    virtual int32_t FileTell(int32_t handle) = 0;
    virtual int32_t FileWrite(int32_t handle, const void *data, int32_t count) = 0;
    virtual int32_t FileWriteText(int32_t handle, const char *text) = 0;
    virtual bool FileExists(const char *name, int32_t spare = 0) = 0;
    virtual int32_t FileSize(int32_t handle) = 0;
    virtual bool FileCopy(const char *source, const char *target, char flag = 0, int32_t spare = 0) = 0;
    virtual double DiskFree(const char *path) = 0;
    virtual double DiskFreeDrive(int32_t drive) = 0;
    virtual int32_t DirectoryEx(const char *pattern, const char *letters, tDMDirList &entries) = 0;
    virtual int32_t ReservedOpA(void *pointer, const char *text) = 0;
    virtual int32_t Directory(const char *pattern, const char *letters, tDMDirList &entries) = 0;
    virtual bool SetFileTime(const char *name, const int64_t *time) = 0;
    virtual bool GetFileTime(int32_t handle, int64_t &time, const char *name = nullptr) = 0;
    virtual int32_t ResolvePath(const char *path, tString &out, int32_t spare = 0,
                                bool lowerCase = false) = 0;
    virtual bool IsLocalPath(const char *path) = 0;
    virtual bool SetRootPath(const char *path) = 0;
    virtual tDMSearch *FindFirst(const char *pattern, tDMDirEntry &entry, char flag = 0) = 0;
    virtual bool FindNext(tDMSearch *search, tDMDirEntry &entry) = 0;
    virtual bool FindClose(tDMSearch *search) = 0;
    virtual bool DirExists(const char *path) = 0;
    virtual int32_t hostToFE(int32_t code, const char *file, int32_t line) = 0;
    virtual bool BuildPath(tString &out, const char *path) = 0;
    virtual bool SwitchCurrentDirectory(tString directory, tString &previous) = 0;
    virtual bool SetCurrentDirectory(tString directory) = 0;
    virtual bool GetCurrentDirectory(tString &out) = 0;
    virtual bool FixSlashes(tString &path) = 0;
    virtual int32_t GetTempPath(tString &out) = 0;
    virtual int32_t GetTempFileName(const char *directory, const char *prefix, char flag, tString &out) = 0;
    virtual bool DeleteTree(const char *path, int32_t spare = 0) = 0;
    virtual tString GetHandleName(int32_t handle) = 0;
    virtual bool ReservedOpB(void *pointer, int32_t a, int32_t b) = 0;
    virtual void ZipServerFiles(const char *a, const char *b, const char *c) = 0;
    virtual void UnzipServerFile(const char *a, const char *b, const char *c) = 0;
};

// Makes the file manager a proxy forwards to: (start directory, root directory) -> new object.
using tDiskManFactory = tDiskManAbs *(*)(const char *startDir, const char *rootDir);
extern tDiskManFactory g_DiskManFactory;

// The proxy every user embeds or creates on the stack. The real file manager (dmposix.h) is made at the first
// call and owned by the proxy; files still open when the proxy dies are closed then. One thread at a time.
class tDiskManLocal : public tDiskManAbs {
public:
    tDiskManLocal() = default;
    tDiskManLocal(const tString &startDir, const tString &rootDir) : startDir_(startDir), rootDir_(rootDir) {}
    ~tDiskManLocal() override;
    tDiskManLocal(const tDiskManLocal &) = delete;
    tDiskManLocal &operator=(const tDiskManLocal &) = delete;

    tSysFileHandle GetHandleEntry(int32_t handle) override { return Impl()->GetHandleEntry(handle); }
    int32_t GetLastErrorCode() override { return Impl()->GetLastErrorCode(); }
    tString GetErrorText(int32_t code) override { return Impl()->GetErrorText(code); }
    tString GetCurrentPath() override { return Impl()->GetCurrentPath(); }
    tString GetRootPath() override { return Impl()->GetRootPath(); }
    int32_t MakeDir(const char *path) override { return Impl()->MakeDir(path); }
    int32_t RemoveDir(const char *path) override { return Impl()->RemoveDir(path); }
    int32_t ChangeDir(const char *path) override { return Impl()->ChangeDir(path); }
    bool FileClose(int32_t handle) override { return Impl()->FileClose(handle); }
    int32_t FileCreate(const char *name, int32_t mode = 0, int32_t spare = 0) override {
        return Impl()->FileCreate(name, mode, spare);
    }
    int32_t FileDelete(const char *name) override { return Impl()->FileDelete(name); }
    int32_t FileOpen(const char *name, int32_t flags, int32_t spare = 0,
                     const char *device = nullptr) override {
        return Impl()->FileOpen(name, flags, spare, device);
    }
    int32_t FileRead(int32_t handle, void *buffer, int32_t count) override {
        return Impl()->FileRead(handle, buffer, count);
    }
    int32_t FileReadString(int32_t handle, tString &out, int32_t count) override {
        return Impl()->FileReadString(handle, out, count);
    }
    int32_t FileReadLine(int32_t handle, char *buffer, int32_t size) override {
        return Impl()->FileReadLine(handle, buffer, size);
    }
    int32_t FileRename(const char *oldName, const char *newName) override {
        return Impl()->FileRename(oldName, newName);
    }
    int32_t FileRenameKeepCase(const char *oldName, const char *newName) override {
        return Impl()->FileRenameKeepCase(oldName, newName);
    }
    int32_t FileSeek(int32_t handle, int32_t offset, int32_t origin) override {
        return Impl()->FileSeek(handle, offset, origin);
    }
    int32_t FileTell(int32_t handle) override { return Impl()->FileTell(handle); }
    int32_t FileWrite(int32_t handle, const void *data, int32_t count) override {
        return Impl()->FileWrite(handle, data, count);
    }
    int32_t FileWriteText(int32_t handle, const char *text) override {
        return Impl()->FileWriteText(handle, text);
    }
    bool FileExists(const char *name, int32_t spare = 0) override { return Impl()->FileExists(name, spare); }
    int32_t FileSize(int32_t handle) override { return Impl()->FileSize(handle); }
    bool FileCopy(const char *source, const char *target, char flag = 0, int32_t spare = 0) override {
        return Impl()->FileCopy(source, target, flag, spare);
    }
    double DiskFree(const char *path) override { return Impl()->DiskFree(path); }
    double DiskFreeDrive(int32_t drive) override { return Impl()->DiskFreeDrive(drive); }
    int32_t DirectoryEx(const char *pattern, const char *letters, tDMDirList &entries) override {
        return Impl()->DirectoryEx(pattern, letters, entries);
    }
    int32_t ReservedOpA(void *pointer, const char *text) override {
        return Impl()->ReservedOpA(pointer, text);
    }
    int32_t Directory(const char *pattern, const char *letters, tDMDirList &entries) override {
        return Impl()->Directory(pattern, letters, entries);
    }
    bool SetFileTime(const char *name, const int64_t *time) override {
        return Impl()->SetFileTime(name, time);
    }
    bool GetFileTime(int32_t handle, int64_t &time, const char *name = nullptr) override {
        return Impl()->GetFileTime(handle, time, name);
    }
    int32_t ResolvePath(const char *path, tString &out, int32_t spare = 0, bool lowerCase = false) override {
        return Impl()->ResolvePath(path, out, spare, lowerCase);
    }
    bool IsLocalPath(const char *path) override { return Impl()->IsLocalPath(path); }
    bool SetRootPath(const char *path) override { return Impl()->SetRootPath(path); }
    tDMSearch *FindFirst(const char *pattern, tDMDirEntry &entry, char flag = 0) override {
        return Impl()->FindFirst(pattern, entry, flag);
    }
    bool FindNext(tDMSearch *search, tDMDirEntry &entry) override { return Impl()->FindNext(search, entry); }
    bool FindClose(tDMSearch *search) override { return Impl()->FindClose(search); }
    bool DirExists(const char *path) override { return Impl()->DirExists(path); }
    int32_t hostToFE(int32_t code, const char *file, int32_t line) override {
        return Impl()->hostToFE(code, file, line);
    }
    bool BuildPath(tString &out, const char *path) override { return Impl()->BuildPath(out, path); }
    bool SwitchCurrentDirectory(tString directory, tString &previous) override {
        return Impl()->SwitchCurrentDirectory(directory, previous);
    }
    bool SetCurrentDirectory(tString directory) override { return Impl()->SetCurrentDirectory(directory); }
    bool GetCurrentDirectory(tString &out) override { return Impl()->GetCurrentDirectory(out); }
    bool FixSlashes(tString &path) override { return Impl()->FixSlashes(path); }
    int32_t GetTempPath(tString &out) override { return Impl()->GetTempPath(out); }
    int32_t GetTempFileName(const char *directory, const char *prefix, char flag, tString &out) override {
        return Impl()->GetTempFileName(directory, prefix, flag, out);
    }
    bool DeleteTree(const char *path, int32_t spare = 0) override { return Impl()->DeleteTree(path, spare); }
    tString GetHandleName(int32_t handle) override { return Impl()->GetHandleName(handle); }
    bool ReservedOpB(void *pointer, int32_t a, int32_t b) override {
        return Impl()->ReservedOpB(pointer, a, b);
    }
    void ZipServerFiles(const char *a, const char *b, const char *c) override {
        Impl()->ZipServerFiles(a, b, c);
    }
    void UnzipServerFile(const char *a, const char *b, const char *c) override {
        Impl()->UnzipServerFile(a, b, c);
    }

private:
    tDiskManAbs *Impl();

    std::unique_ptr<tDiskManAbs> impl_;
    tString startDir_;
    tString rootDir_;
};

// Splits a path into directory (with its trailing "/"), base name and extension (with its "."); Linux has no
// drive, so drive is always empty. Any of the outputs may be null.
void SplitPath(const char *path, tString *drive, tString *dir, tString *name, tString *ext);

} // namespace vandrel
