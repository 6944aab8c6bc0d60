// The process-wide setlocale. glibc's is not safe to call from two threads at once: a call that changes a
// category frees the name an earlier call returned, while its caller may still read it. ODBC drivers call it
// while they connect (psqlODBC sets LC_CTYPE from the environment to find the client encoding), and sessions
// connect from many threads at once, so two logins could read freed memory. Every call here goes through one
// lock, and the names handed back are copies that stay valid for the life of the process (there are only a
// handful of distinct names). Linked into the executable and the test binaries, like operator new.
#include <dlfcn.h>

#include "lib_base/assertexp.h"

#include <clocale>
#include <mutex>
#include <new>
#include <set>
#include <string>

namespace {

using SetLocaleFunction = char *(*)(int, const char *);

SetLocaleFunction RealSetLocale() {
    static SetLocaleFunction real = reinterpret_cast<SetLocaleFunction>(dlsym(RTLD_NEXT, "setlocale"));
    return real;
}

} // namespace

extern "C" char *setlocale(int category, const char *locale) noexcept {
    static std::mutex lock;
    // Never freed: callers may keep a returned name as long as they like.
    static std::set<std::string> *names = new std::set<std::string>;
    SetLocaleFunction real = RealSetLocale();
    if (real == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(lock);
    const char *name = real(category, locale);
    if (name == nullptr)
        return nullptr;
    try {
        return const_cast<char *>(names->insert(name).first->c_str());
    } catch (vandrel::tAssertException *e) {
        // Out of memory for the copy: the C library's own name, as it would answer.
        delete e;
    } catch (const std::bad_alloc &) {
    }
    return const_cast<char *>(name);
}
