/*
 * Creates the file manager behind each tDiskManLocal proxy on demand, and splits paths purely as
 * text, without touching the disk.
 */
#include "lib_base/diskman.h"

#include <cstring>

#include "lib_base/dmposix.h"

namespace vandrel {

namespace {

tDiskManAbs *LocalFactory(const char *startDir, const char *rootDir) {
    return new tDiskManLocalAbs(startDir, rootDir);
}

} // namespace

// Replacing this pointer affects only proxies that have not yet made their first call; Impl keeps
// the object it already has.
tDiskManFactory g_DiskManFactory = &LocalFactory;

tDiskManLocal::~tDiskManLocal() = default;

tDiskManAbs *tDiskManLocal::Impl() {
    if (!impl_)
        impl_.reset(g_DiskManFactory(startDir_.c_str(), rootDir_.c_str()));
    return impl_.get();
}

void SplitPath(const char *path, tString *drive, tString *dir, tString *name, tString *ext) {
    const char *p = path ? path : "";
    const char *slash = std::strrchr(p, '/');
    const char *base = slash ? slash + 1 : p;
    // Searching only the base name keeps dots in directories out: "/a.b/c" has no extension, and
    // "/a/b.tar.gz" splits into "/a/", "b.tar" and ".gz".
    const char *dot = std::strrchr(base, '.');
    // A leading dot names a hidden file, not an extension.
    if (dot == base)
        dot = nullptr;
    if (drive)
        drive->Clear();
    if (dir) {
        dir->Clear();
        if (slash)
            dir->Append(p, static_cast<int>(slash - p + 1));
    }
    if (name) {
        name->Clear();
        int n = static_cast<int>(dot ? dot - base : std::strlen(base));
        if (n > 0)
            name->Append(base, n);
    }
    if (ext)
        *ext = dot ? dot : "";
}

} // namespace vandrel
