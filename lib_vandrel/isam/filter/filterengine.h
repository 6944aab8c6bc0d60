#pragma once

#include <string>
#include <string_view>

#include "lib_base/stringz.h"

namespace vandrel {

class tISAMFile;

// Translates one client filter into an SQL condition for an ISAM file: the expression between the first and
// the last single quote of the text is parsed (filterYaccClass), its ranges folded and its tree rendered
// against the file's definition, connection and translation hooks. Whatever SQL cannot express becomes
// "1=1", so the condition never excludes a row the expression keeps; IsFullyTranslated() then answers false.
// A text that does not parse gives "1=1" and false as well. One engine per filter request, used by the
// thread of the file's session.
class tFilterEngine {
public:
    tFilterEngine(tISAMFile *file, std::string_view text) : m_file(file), m_text(text) {}
    virtual ~tFilterEngine() = default;

    // Appends the condition to `out`; nothing when the text holds no single quote. Called once.
    void Translate(tString &out);
    bool IsFullyTranslated() const { return m_fullyTranslated; }

    // The expression part of a filter text: after the first single quote, up to the last one (to the end
    // when there is only one). Empty and false when the text has no single quote.
    static bool GetExpression(std::string_view text, std::string_view &expression);

private:
    tISAMFile *m_file;
    std::string m_text;
    bool m_fullyTranslated = false;
};

} // namespace vandrel
