/*
 * Turns SQL text into the form OCI takes and guards what is spliced into it. The marker functions
 * get offsets from the lexer, build a new text from the pieces between them and assign it back at
 * the end, so a "?" in a literal, quoted name or comment is carried over as it stands. The name
 * check and the literal writer stand apart and share no state with them.
 */
#include "lib_vandrel/drivers/oracle/oraclesql.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib_vandrel/dbconn/sqllexer.h"

namespace vandrel {

std::vector<size_t> FindParamMarkers(const char *sql) {
    // Literals (q'[...]' among them), quoted names and comments hold no markers.
    return sql == nullptr ? std::vector<size_t>() : SqlParamMarkers(sql, SqlReadingsOf(DBMS_ORACLE).front());
}

void ConvertMarkersToOCI(tString &sql) {
    std::vector<size_t> markers = FindParamMarkers(sql.c_str());
    if (markers.empty())
        return;
    tString out;
    size_t from = 0;
    const char *text = sql.c_str();
    for (size_t k = 0; k < markers.size(); ++k) {
        if (markers[k] > from)
            out.Append(text + from, static_cast<int>(markers[k] - from));
        char number[32];
        std::snprintf(number, sizeof number, ":%zu", k + 1);
        out += number;
        from = markers[k] + 1;
    }
    out += text + from;
    sql = out;
}

bool ReplaceFirstMarker(tString &sql) {
    std::vector<size_t> markers = FindParamMarkers(sql.c_str());
    if (markers.empty())
        return false;
    size_t at = markers[0];
    const char *text = sql.c_str();
    tString out;
    // One blank before the marker is dropped with it: in "A = ?" the marker is at 4, keep is 3 and
    // the result is "A =:1".
    size_t keep = at > 0 && text[at - 1] == ' ' ? at - 1 : at;
    if (keep > 0)
        out.Append(text, static_cast<int>(keep));
    out += ":1";
    out += text + at + 1;
    sql = out;
    return true;
}

bool IsSafeOracleName(const char *name, int parts) {
    if (name == nullptr || *name == '\0')
        return false;
    int part = 1;
    size_t length = 0;
    for (const char *p = name;; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0' || c == '.') {
            if (length == 0)
                return false;
            if (c == '\0')
                return true;
            // The count rises at each dot, so "A.B" with parts 1 is refused at the dot, before B
            // is looked at.
            if (++part > parts)
                return false;
            length = 0;
            continue;
        }
        bool ok =
            length == 0 ? std::isalpha(c) != 0 : (std::isalnum(c) != 0 || c == '_' || c == '$' || c == '#');
        if (!ok || c > 127 || ++length > 128)
            return false;
    }
}

void AppendOracleLiteral(tString &sql, const char *value) {
    sql += '\'';
    bool open = true;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value ? value : ""); *p; ++p) {
        if (*p < 32 || *p == '\'') {
            char join[24];
            // The closing quote is written only when a quoted run is open. The value a, newline,
            // newline gives 'a'||CHR(10)||CHR(10): the second join adds no quote, and none is
            // added at the end.
            std::snprintf(join, sizeof join, "%s||CHR(%u)", open ? "'" : "", static_cast<unsigned>(*p));
            sql += join;
            open = false;
            continue;
        }
        if (!open) {
            sql += "||'";
            open = true;
        }
        sql += static_cast<char>(*p);
    }
    if (open)
        sql += '\'';
}

} // namespace vandrel
