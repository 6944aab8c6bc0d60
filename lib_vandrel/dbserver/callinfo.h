#pragma once

#include <cstddef>
#include <cstdint>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"

namespace vandrel {

// Call statistics: for every request code 0..255, how often it ran and the seconds it took in all. One per
// session (in its properties) and one for the whole server (in the session registry). Every operation holds
// the object's own lock; any thread may call them.
class tDBCallInfo : public tCriticalSection {
public:
    static constexpr int kCodes = 256;

    tDBCallInfo() = default;
    ~tDBCallInfo() override = default;

    static void *operator new(std::size_t size);
    static void operator delete(void *block);

    // One more call of code taking seconds. Codes outside 0..255 are not counted (false).
    bool AddCall(int32_t code, double seconds);
    // Appends one line per code called, "<name>......: <count>   ( <seconds> s.)", and a TOTAL I/O COUNT
    // line when anything was printed; with reset the printed codes start again from zero.
    void GetCallsText(tString &out, bool reset);
    // Appends "<op>name</op><count>n</count><timer>s</timer>" per code called.
    void GetCallsXML(tString &out);
    int32_t GetCount(int32_t code);
    double GetSeconds(int32_t code);

private:
    int32_t counts_[kCodes] = {};
    double seconds_[kCodes] = {};
};

} // namespace vandrel
