#pragma once

#include <memory>
#include <vector>

#include "lib_base/diskman.h"
#include "lib_base/list.h"

namespace vandrel {

// The file manager over the local POSIX file interface. Handle numbers are 1-based slots of its handle table;
// a closed slot is reused by the next open, and the table never shrinks. Files still open are closed when the
// object dies. It may be confined to a root directory: its current path is then a path inside that root ("/"
// is the root itself) and ResolvePath turns its paths into real ones; with the empty root every user passes,
// names are used as given. One object per thread at a time; no lock.
class tDiskManLocalAbs : public tDiskManAbs {
public:
    tDiskManLocalAbs(const char *startDir, const char *rootDir);
    ~tDiskManLocalAbs() override;
    tDiskManLocalAbs(const tDiskManLocalAbs &) = delete;
    tDiskManLocalAbs &operator=(const tDiskManLocalAbs &) = delete;

    tSysFileHandle GetHandleEntry(int32_t handle) override;
    int32_t GetLastErrorCode() override { return lastError_; }
    tString GetErrorText(int32_t code) override;
    tString GetCurrentPath() override { return currentPath_; }
    tString GetRootPath() override { return rootPath_; }
    int32_t MakeDir(const char *path) override;
    int32_t RemoveDir(const char *path) override;
    int32_t ChangeDir(const char *path) override;
    bool FileClose(int32_t handle) override;
    int32_t FileCreate(const char *name, int32_t mode = 0, int32_t spare = 0) override;
    int32_t FileDelete(const char *name) override;
    int32_t FileOpen(const char *name, int32_t flags, int32_t spare = 0,
                     const char *device = nullptr) override;
    int32_t FileRead(int32_t handle, void *buffer, int32_t count) override;
    int32_t FileReadString(int32_t handle, tString &out, int32_t count) override;
    int32_t FileReadLine(int32_t handle, char *buffer, int32_t size) override;
    int32_t FileRename(const char *oldName, const char *newName) override;
    int32_t FileRenameKeepCase(const char *oldName, const char *newName) override;
    int32_t FileSeek(int32_t handle, int32_t offset, int32_t origin) override;
    int32_t FileTell(int32_t handle) override;
    int32_t FileWrite(int32_t handle, const void *data, int32_t count) override;
    int32_t FileWriteText(int32_t handle, const char *text) override;
    bool FileExists(const char *name, int32_t spare = 0) override;
    int32_t FileSize(int32_t handle) override;
    bool FileCopy(const char *source, const char *target, char flag = 0, int32_t spare = 0) override;
    double DiskFree(const char *path) override;
    double DiskFreeDrive(int32_t drive) override;
    int32_t DirectoryEx(const char *pattern, const char *letters, tDMDirList &entries) override;
    int32_t ReservedOpA(void *, const char *) override { return -1; }
    int32_t Directory(const char *pattern, const char *letters, tDMDirList &entries) override;
    bool SetFileTime(const char *name, const int64_t *time) override;
    bool GetFileTime(int32_t handle, int64_t &time, const char *name = nullptr) override;
    int32_t ResolvePath(const char *path, tString &out, int32_t spare = 0, bool lowerCase = false) override;
    bool IsLocalPath(const char *path) override;
    bool SetRootPath(const char *path) override;
    tDMSearch *FindFirst(const char *pattern, tDMDirEntry &entry, char flag = 0) override;
    bool FindNext(tDMSearch *search, tDMDirEntry &entry) override;
    bool FindClose(tDMSearch *search) override;
    bool DirExists(const char *path) override;
    int32_t hostToFE(int32_t code, const char *file, int32_t line) override;
    bool BuildPath(tString &out, const char *path) override;
    bool SwitchCurrentDirectory(tString directory, tString &previous) override;
    bool SetCurrentDirectory(tString directory) override;
    bool GetCurrentDirectory(tString &out) override;
    bool FixSlashes(tString &path) override;
    int32_t GetTempPath(tString &out) override;
    int32_t GetTempFileName(const char *directory, const char *prefix, char flag, tString &out) override;
    bool DeleteTree(const char *path, int32_t spare = 0) override;
    tString GetHandleName(int32_t handle) override;
    bool ReservedOpB(void *, int32_t, int32_t) override { return false; }
    void ZipServerFiles(const char *, const char *, const char *) override;
    void UnzipServerFile(const char *, const char *, const char *) override;

private:
    void Record(int err, int line);
    bool ApplyRoot(const char *root);

    int32_t lastError_ = 0;
    tString currentPath_;
    tString rootPath_;
    tHandleList handles_;
};

} // namespace vandrel
