#pragma once

#include <string>

#include "lib_base/assertexp.h"

namespace vandrel::test {

// Runs f and returns the extra text of the assertion it raised, or "<none>" when it raised none.
template <class F> std::string AssertTextOf(F &&f) {
    try {
        f();
    } catch (tAssertException *e) {
        std::string text = e->GetExtraText() ? e->GetExtraText() : "";
        delete e;
        return text;
    }
    return "<none>";
}

} // namespace vandrel::test
