// The rewrite of PostgreSQL string concatenation: each chain of "||" becomes one CONCAT(...) call, which
// treats NULL operands as empty texts the way the applications expect. A text-level rewrite, no parser.

#include <strings.h>

#include <string>

#include "lib_vandrel/drivers/postgres/pgconnection.h"

namespace vandrel {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Inside a literal: an odd number of single quotes before the position.
bool InLiteral(const std::string &text, size_t pos) {
    size_t quotes = 0;
    for (size_t i = 0; i < pos && i < text.size(); ++i)
        if (text[i] == '\'')
            ++quotes;
    return quotes % 2 == 1;
}

// The start of the left operand of the operator at `op`: one after the character where the backward walk
// ends, or 0.
size_t LeftBoundary(const std::string &text, size_t op) {
    size_t limit = 0;
    if (text.size() >= 7 && strncasecmp(text.c_str(), "select", 6) == 0)
        limit = 6;
    if (op == 0)
        return 0;
    size_t i = op - 1;
    while (i > 0 && IsBlank(text[i]))
        --i;
    int depth = 0;
    while (i > limit) {
        char c = text[i];
        if (c == '<' || c == '=' || c == '>')
            return i + 1;
        if (depth == 0 && (IsBlank(c) || c == ','))
            return i + 1;
        if (c == '(') {
            if (depth == 0)
                return i + 1;
            --depth;
        } else if (c == ')') {
            ++depth;
        } else if (c == '\'') {
            size_t j = i;
            while (j > limit && text[j - 1] != '\'')
                --j;
            if (j <= limit) {
                i = limit;
                break;
            }
            i = j - 1; // the opening quote
        }
        --i;
    }
    return i == 0 ? 0 : i + 1;
}

// The end (exclusive) of the operand that starts at `pos`.
size_t OperandEnd(const std::string &text, size_t pos) {
    size_t n = text.size();
    while (pos < n && IsBlank(text[pos]))
        ++pos;
    int depth = 0;
    while (pos < n) {
        char c = text[pos];
        if (depth == 0 && (IsBlank(c) || c == ','))
            return pos;
        if (c == '!' || c == '<' || c == '=' || c == '>')
            return pos;
        if (c == '|' && pos + 1 < n && text[pos + 1] == '|') {
            if (depth == 0)
                return pos;
            pos += 2;
            continue;
        }
        if (c == ')') {
            if (depth <= 1) {
                if (strncasecmp(text.c_str() + pos, ")::bpchar", 9) == 0)
                    return pos + 9;
                return pos;
            }
            --depth;
        } else if (c == '(') {
            ++depth;
        } else if (c == '\'') {
            size_t close = text.find('\'', pos + 1);
            if (close == std::string::npos)
                return n;
            pos = close;
        }
        ++pos;
    }
    return n;
}

} // namespace

void tPostgresConnection::AdjustSQL(tString &sql) {
    std::string text(sql.c_str(), static_cast<size_t>(sql.Length()));

    for (size_t pos = text.find('('); pos != std::string::npos && pos > 0; pos = text.find('(', pos + 1)) {
        if (InLiteral(text, pos))
            continue;
        size_t start = pos;
        while (start > 0 && IsBlank(text[start - 1]))
            --start;
        text.erase(start, pos - start);
        pos = start;
    }

    if (text.find("||") == std::string::npos)
        return;

    size_t search = 0;
    for (;;) {
        size_t op = text.find("||", search);
        if (op == std::string::npos)
            break;
        if (op == 0 || InLiteral(text, op)) {
            search = op + 2;
            continue;
        }
        text.replace(op, 2, ", ");
        size_t insertAt = LeftBoundary(text, op);
        size_t end = OperandEnd(text, op + 2);
        for (;;) {
            size_t next = end;
            while (next < text.size() && IsBlank(text[next]))
                ++next;
            if (next + 1 < text.size() && text[next] == '|' && text[next + 1] == '|') {
                text.replace(next, 2, ", ");
                end = OperandEnd(text, next + 2);
                continue;
            }
            break;
        }
        text.insert(end, ")");
        text.insert(insertAt, "CONCAT(");
        search = insertAt + 7;
    }
    sql = tString(text.c_str(), static_cast<int>(text.size()));
}

} // namespace vandrel
