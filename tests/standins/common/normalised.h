#pragma once

// The form in which the stand-ins compare a whole-statement rule with the text it is tried on, shared with
// the script writer of the tests (tests/support/standinscript.h), which folds a rule the same way so that a
// statement of several lines stays one script line.

#include <string>

namespace standin {

// Each run of blanks (space, tab, CR, LF) becomes one space, none at either end, inside literals too; case
// is kept.
inline std::string Normalised(const std::string &s) {
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

} // namespace standin
