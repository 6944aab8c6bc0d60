/*
 * Takes the environment text apart in two ways that do not depend on each other. Parse tolerates
 * extra slashes and does not check the DBMS name, while the form check goes strictly by the first
 * slash, so "/ORACLE/PROD" is valid to Parse but has an empty DBMS name for the check.
 */
#include "lib_vandrel/dbserver/connfactory.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

#include "lib_vandrel/dbconn/dbtypes.h"

namespace vandrel {

namespace {

bool IsPrintable(char c) {
    // The cast keeps bytes from 0x80 up out of the negative range, for which isprint is undefined.
    return std::isprint(static_cast<unsigned char>(c)) != 0;
}

} // namespace

tEnvironmentText tEnvironmentText::Parse(const tString &text) {
    tEnvironmentText env;
    const std::string s = text.c_str();
    // The first two non-empty parts and where the second one ends.
    std::string parts[2];
    int found = 0;
    size_t pos = 0;
    size_t aliasEnd = std::string::npos;
    while (found < 2 && pos < s.size()) {
        size_t slash = s.find('/', pos);
        size_t end = slash == std::string::npos ? s.size() : slash;
        if (end > pos) {
            parts[found++] = s.substr(pos, end - pos);
            if (found == 2)
                aliasEnd = end;
        }
        pos = end + 1;
    }
    if (found < 2)
        return env;
    env.Valid = true;
    env.DBMS = parts[0].c_str();
    env.DBMS.Upper();
    if (std::strcmp(env.DBMS.c_str(), "MSSQL7") == 0)
        env.DBMS = "MSSQL";
    env.Alias = parts[1].c_str();
    env.Alias.Upper();
    // For "ORACLE/PROD" aliasEnd is 11, the text's length, and Options stays empty; for
    // "ORACLE/PROD/A/B" the options start at 12 and read "A/B".
    if (aliasEnd + 1 < s.size())
        env.Options = s.substr(aliasEnd + 1).c_str();

    std::string token;
    auto endToken = [&] {
        if (strcasecmp(token.c_str(), "READONLY=1") == 0)
            env.ReadOnly = true;
        token.clear();
    };
    for (char c : std::string(env.Options.c_str())) {
        if (c == '/' || c == ';' || c == ',')
            endToken();
        else if (c != ' ' && c != '\t')
            token += c;
    }
    // The last token has no separator behind it to end it.
    endToken();
    return env;
}

int8_t CheckEnvironmentText(const tString &text) {
    const char *s = text.c_str();
    const char *slash = std::strchr(s, '/');
    if (slash == nullptr)
        return 0;
    for (const char *p = s; p < slash; ++p)
        if (!IsPrintable(*p))
            return -1;
    tString dbms;
    dbms.GetSubStr(text, 0, static_cast<int>(slash - s));
    if (StrDB2Enum(dbms.c_str()) == DBMS_NONE)
        return 0;
    // Stops at the second slash, so the options are not looked at.
    for (const char *p = slash + 1; *p != '\0' && *p != '/'; ++p)
        if (!IsPrintable(*p))
            return -1;
    return 1;
}

} // namespace vandrel
