// Built into libkvapi.so only (the server links the same client code and keeps its own console log): inside
// an application program the library's log goes where kvapi.ini says, never to the program's standard output.

#include "client/clientconfig.h"
#include "lib_base/consolelog.h"

namespace vandrel {
namespace {

// Both calls only store atomics, so the order of the library's initialisers does not matter.
const bool kLibraryLog = [] {
    SetConsoleLogLibraryMode();
    SetConsoleLogSettingsProvider(&LibraryLogSettings);
    return true;
}();

} // namespace
} // namespace vandrel
