// The rewrites of a query text before PostgreSQL runs it as a query file. Each pass is one left-to-right
// scan over the working text and its upper-case copy, guided by a map of the opaque parts of the text.

#include <algorithm>
#include <vector>

#include "lib_vandrel/drivers/postgres/pgquery.h"
#include "lib_vandrel/drivers/postgres/pgtextmap.h"

namespace vandrel {

namespace {

constexpr size_t npos = std::string::npos;

using pgtext::AsciiUpper;
using pgtext::EqualsIgnoringCase;
using pgtext::IsEscapeString;
using pgtext::IsIdentChar;
using pgtext::IsTagStart;
using pgtext::kComment;
using pgtext::kLineComment;
using pgtext::kLiteral;
using pgtext::kPlain;
using pgtext::tRegion;
using pgtext::tTextMap;

// The working text of a pass and its upper-case copy (plain bytes upper-cased).
struct tWorkText {
    explicit tWorkText(std::string text) : Text(std::move(text)), Map(Text), Upper(Text) {
        for (size_t i = 0; i < Upper.size(); ++i)
            if (Map.IsPlain(i))
                Upper[i] = AsciiUpper(Upper[i]);
    }
    size_t Size() const { return Text.size(); }

    // The first plain occurrence of the word `needle` in the upper-case copy at or after `from`: one that
    // does not continue a name (a name may hold any byte above 127).
    size_t FindWord(std::string_view needle, size_t from) const {
        for (size_t at = Upper.find(needle, from); at != npos; at = Upper.find(needle, at + 1))
            if (Map.IsPlainRange(at, needle.size()) && !ContinuesName(at))
                return at;
        return npos;
    }
    // Whether the byte at i continues the name before it.
    bool ContinuesName(size_t i) const {
        return i > 0 && Map.IsPlain(i - 1) && IsIdentChar(static_cast<unsigned char>(Upper[i - 1]));
    }
    // The plain ')' that closes the '(' at `open`; npos when the text ends first.
    size_t FindClose(size_t open) const {
        int depth = 0;
        for (size_t i = open; i < Upper.size(); ++i) {
            if (!Map.IsPlain(i))
                continue;
            if (Upper[i] == '(')
                ++depth;
            else if (Upper[i] == ')' && --depth == 0)
                return i;
        }
        return npos;
    }
    // Whether the plain word at `i` (after blanks) is `word`, followed by no identifier character.
    bool WordAt(size_t i, std::string_view word) const {
        while (i < Upper.size() && Upper[i] == ' ')
            ++i;
        if (Upper.compare(i, word.size(), word) != 0 || !Map.IsPlainRange(i, word.size()))
            return false;
        size_t after = i + word.size();
        return after >= Upper.size() || !IsIdentChar(static_cast<unsigned char>(Upper[after]));
    }

    std::string Text;
    tTextMap Map;
    std::string Upper;
};

// Tabs, carriage returns and line feeds become blanks; a line comment goes (it would swallow the rest of a
// text made one line).
std::string FlattenBlanks(std::string_view text) {
    tTextMap map(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (map.Kind(i) == kLineComment) {
            while (i + 1 < text.size() && map.Kind(i + 1) == kLineComment)
                ++i;
            out += ' ';
            continue;
        }
        char c = text[i];
        if (map.IsPlain(i) && (c == '\t' || c == '\r' || c == '\n'))
            c = ' ';
        out += c;
    }
    return out;
}

// The calls of the named functions (each name with its "(") get a cast after their closing parenthesis;
// the name is written upper-case and the arguments as `body` chooses: the upper-case copy or the client's
// text. A call that is not closed ends the pass, its text copied as found. On equal positions the earlier
// name wins. A cast that ends in a name character is kept apart from a name, dollar quote or E'' string
// glued to the call's ")" by a blank, so that neither joins the other.
template <size_t N, class tCast>
std::string CastCalls(const tWorkText &w, const std::string_view (&names)[N], bool upperBody, tCast cast) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t at = npos;
        std::string_view name;
        for (std::string_view candidate : names) {
            size_t found = w.FindWord(candidate, pos);
            if (found < at) {
                at = found;
                name = candidate;
            }
        }
        if (at == npos)
            break;
        out.append(w.Text, pos, at - pos);
        const size_t open = at + name.size() - 1;
        const size_t close = w.FindClose(open);
        if (close == npos) {
            out.append(w.Text, at, npos);
            return out;
        }
        out += name;
        out.append(upperBody ? w.Upper : w.Text, open + 1, close - open - 1);
        out += ')';
        const std::string_view added = cast(close + 1);
        out += added;
        if (!added.empty() && IsIdentChar(static_cast<unsigned char>(added.back())) && close + 1 < w.Size() &&
            IsIdentChar(static_cast<unsigned char>(w.Text[close + 1])))
            out += ' ';
        pos = close + 1;
    }
    out.append(w.Text, pos, npos);
    return out;
}

// SUM(...) and COUNT(...) become float8. An aggregate used as a window or with FILTER keeps its type: a cast
// there would split the call from its clause.
std::string CastAggregates(const tWorkText &w) {
    static constexpr std::string_view kNames[] = {"SUM(", "COUNT("};
    return CastCalls(w, kNames, true, [&w](size_t after) -> std::string_view {
        return w.WordAt(after, "OVER") || w.WordAt(after, "FILTER") || w.WordAt(after, "WITHIN") ? ""
                                                                                                 : "::float8";
    });
}

// The results of the text functions become bpchar, followed by a blank.
std::string CastTextFunctions(const tWorkText &w) {
    static constexpr std::string_view kNames[] = {"SUBSTRING(", "SUBSTR(", "LEFT(",    "RIGHT(", "UPPER(",
                                                  "LOWER(",     "CHR(",    "REPLACE(", "TRIM("};
    return CastCalls(w, kNames, false, [](size_t) -> std::string_view { return "::bpchar "; });
}

bool IsWordIn(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [word](std::string_view w) { return EqualsIgnoringCase(word, w); });
}

// One select list, [from, to) of the working text, as its upper-case copy says, rewritten into `out`.
class tSelectList {
public:
    tSelectList(const tWorkText &w, size_t from, size_t to) : m_w(w), m_from(from), m_to(to) {}

    bool Rewrite(std::string &out) const {
        std::vector<std::pair<size_t, size_t>> items;
        int depth = 0;
        size_t start = m_from;
        for (size_t i = m_from; i < m_to; ++i) {
            if (!m_w.Map.IsPlain(i))
                continue;
            char c = m_w.Upper[i];
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth < 0)
                    return false;
            } else if (c == ',' && depth == 0) {
                items.emplace_back(start, i);
                start = i + 1;
            }
        }
        if (depth != 0 || (m_to == m_w.Size() && m_w.Map.Unterminated()))
            return false;
        items.emplace_back(start, m_to);
        for (size_t k = 0; k < items.size(); ++k) {
            if (k > 0)
                out += ',';
            RewriteItem(items[k].first, items[k].second, out);
        }
        return true;
    }

private:
    char At(size_t i) const { return m_w.Upper[i]; }

    // The alias boundary: from the last non-blank character back to a blank, a single quote, ")" or "|"
    // (the start itself included), or to the first character. Quoted identifiers, comments and dollar
    // quoting are passed over whole; a literal's closing quote stops the walk.
    size_t AliasBoundary(size_t first, size_t last) const {
        size_t r = last;
        for (;;) {
            if (!m_w.Map.IsPlain(r)) {
                if (m_w.Map.Kind(r) == kLiteral)
                    return r;
                size_t begin = m_w.Map.RegionStart(r);
                if (begin <= first)
                    return first;
                r = begin - 1;
                continue;
            }
            char c = At(r);
            if (c == ' ' || c == ')' || c == '|' || r == first)
                return r;
            --r;
        }
    }

    // Whether the word after the blank at r can be an alias of what stands before it. An operator, an
    // operator keyword before the word, or a word that ends an expression itself (CASE ... END, IS NULL)
    // means the item has no alias: " as " there would break a valid expression.
    bool CanTakeAlias(size_t first, size_t k, size_t r, size_t last) const {
        unsigned char c = static_cast<unsigned char>(At(k));
        if (!(IsIdentChar(c) || c == ')' || c == ']' || c == '\'' || c == '"'))
            return false;
        std::string_view word(m_w.Upper.data() + r + 1, last - r);
        if (!(IsTagStart(static_cast<unsigned char>(word[0])) || word[0] == '"') ||
            IsWordIn(word, {"END", "NULL", "TRUE", "FALSE", "UNKNOWN"}))
            return false;
        size_t begin = k + 1;
        while (begin > first && m_w.Map.IsPlain(begin - 1) &&
               IsIdentChar(static_cast<unsigned char>(At(begin - 1))))
            --begin;
        std::string_view before(m_w.Upper.data() + begin, k + 1 - begin);
        return !IsWordIn(before, {"AND",     "OR",      "NOT",    "IS",   "LIKE", "ILIKE",    "SIMILAR", "TO",
                                  "IN",      "BETWEEN", "ESCAPE", "CASE", "WHEN", "THEN",     "ELSE",    "AS",
                                  "COLLATE", "ZONE",    "ANY",    "ALL",  "SOME", "DISTINCT", "OPERATOR"});
    }

    // Whether the item is a string literal, then at most an alias: the literal ends at r, or at k (the last
    // non-blank before the alias), or before an AS there.
    bool IsLiteralColumn(size_t first, size_t r, size_t k, bool hasAliasKeyword) const {
        if (At(first) != '\'' || m_w.Map.Kind(first) != kLiteral)
            return false;
        size_t end = first;
        while (end + 1 < m_to && m_w.Map.Kind(end + 1) == kLiteral)
            ++end;
        if (r == end || k == end)
            return true;
        if (!hasAliasKeyword)
            return false;
        size_t before = k - 2;
        while (before > first && At(before) == ' ')
            --before;
        return before == end;
    }

    void RewriteItem(size_t a, size_t b, std::string &out) const {
        const std::string &u = m_w.Upper;
        size_t first = a;
        while (first < b && At(first) == ' ')
            ++first;
        if (first == b) {
            out.append(u, a, b - a);
            return;
        }
        size_t last = b - 1;
        while (At(last) == ' ')
            --last;

        size_t r = AliasBoundary(first, last);
        size_t k = r;
        while (k > first && At(k) == ' ')
            --k;
        const char c = At(k);
        // A concatenation has no alias: the item stays as it is.
        if (c == '|' && m_w.Map.IsPlain(k)) {
            out.append(u, a, b - a);
            return;
        }
        const bool hasAliasKeyword = (c == 'S' || c == 's') && k >= a + 2 &&
                                     (At(k - 1) == 'A' || At(k - 1) == 'a') && At(k - 2) == ' ';

        out.append(u, a, first - a);
        if (IsLiteralColumn(first, r, k, hasAliasKeyword)) {
            // A string-literal column: cast('...' as CHAR(n)), n the characters between the quotes.
            size_t quote = r;
            while (quote > first && At(quote) != '\'')
                --quote;
            size_t n = quote > first + 1 ? quote - first - 1 : 1;
            std::string width = std::to_string(n);
            if (width.size() < 4)
                width.append(4 - width.size(), ' ');
            // "ALL'a'" or "DISTINCT'a'": the keyword stays a word of its own.
            if (!out.empty() && IsIdentChar(static_cast<unsigned char>(out.back())))
                out += ' ';
            out += "cast(";
            out.append(u, first, quote - first + 1);
            out += " as CHAR(" + width + ")) ";
            if (r != quote) {
                out += " as ";
                out.append(u, r + 1, b - r - 1);
            } else if (quote + 1 < b) {
                // What touches the literal's closing quote stays: a name is its alias ('a'x), anything else
                // (a cast) follows the cast as written.
                size_t after = quote + 1;
                bool name = m_w.Map.Kind(after) == pgtext::kIdentifier ||
                            IsTagStart(static_cast<unsigned char>(u[after]));
                for (size_t i = after; name && i <= last; ++i)
                    name = !m_w.Map.IsPlain(i) || IsIdentChar(static_cast<unsigned char>(u[i]));
                if (name)
                    out += " as ";
                out.append(u, after, b - after);
            }
            return;
        }
        if (r == first) {
            out.append(u, first, b - first);
            return;
        }
        out.append(u, first, r - first);
        bool addAs =
            !hasAliasKeyword && At(r) != ')' && At(r) != '\'' && !(r >= 3 && u.compare(r - 3, 3, " AS") == 0);
        if (addAs && At(r) == ' ')
            addAs = CanTakeAlias(first, k, r, last);
        if (addAs)
            out += " as ";
        out.append(u, r, b - r);
    }

    const tWorkText &m_w;
    size_t m_from;
    size_t m_to;
};

// The end of a select list that starts at `from`: a plain " FROM " (or another clause keyword) outside
// parentheses, the parenthesis that closes the enclosing subquery, or the end of the text.
size_t SelectListEnd(const tWorkText &w, size_t from) {
    static constexpr std::string_view kEnds[] = {"FROM",   "INTO",   "WHERE",     "GROUP",  "HAVING",
                                                 "WINDOW", "UNION",  "INTERSECT", "EXCEPT", "ORDER",
                                                 "LIMIT",  "OFFSET", "FETCH",     "FOR"};
    int depth = 0;
    for (size_t i = from; i < w.Size(); ++i) {
        if (!w.Map.IsPlain(i))
            continue;
        char c = w.Upper[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth < 0)
                return i;
        } else if (c == ' ' && depth == 0) {
            for (std::string_view end : kEnds)
                if (w.Upper.compare(i + 1, end.size(), end) == 0 && i + 1 + end.size() < w.Size() &&
                    w.Upper[i + 1 + end.size()] == ' ' && w.Map.IsPlainRange(i + 1, end.size()))
                    return i;
        }
    }
    return w.Size();
}

bool RewriteSelectLists(const tWorkText &w, std::string &out) {
    size_t pos = 0;
    for (;;) {
        size_t select = w.FindWord("SELECT ", pos);
        if (select == npos)
            break;
        size_t start = select + 7;
        auto skipBlanks = [&] {
            while (start < w.Size() && w.Upper[start] == ' ')
                ++start;
        };
        skipBlanks();
        if (w.WordAt(start, "DISTINCT")) {
            start += 8;
            skipBlanks();
            // DISTINCT ON (...) is no part of the list.
            if (w.WordAt(start, "ON")) {
                size_t open = start + 2;
                while (open < w.Size() && w.Upper[open] == ' ')
                    ++open;
                size_t close = open < w.Size() && w.Upper[open] == '(' ? w.FindClose(open) : npos;
                if (close != npos) {
                    start = close + 1;
                    skipBlanks();
                }
            }
        } else if (w.WordAt(start, "ALL")) {
            start += 3;
            skipBlanks();
        }
        out.append(w.Text, pos, start - pos);
        size_t end = SelectListEnd(w, start);
        if (!tSelectList(w, start, end).Rewrite(out))
            return false;
        pos = end;
    }
    out.append(w.Text, pos, npos);
    return true;
}

} // namespace

tPgRewriteStatus PgRewriteQuery(std::string_view text, std::string &out, tPgPlanMode &plan) {
    out.clear();
    plan = tPgPlanMode::None;
    if (text.substr(0, 7) == "#PLAN1#") {
        plan = tPgPlanMode::Explain;
        text.remove_prefix(7);
    } else if (text.substr(0, 7) == "#PLAN2#") {
        plan = tPgPlanMode::ExplainAnalyze;
        text.remove_prefix(7);
    } else if (text.substr(0, 5) == "#PLAN") {
        return tPgRewriteStatus::InvalidPlanMode;
    }
    tWorkText flat(FlattenBlanks(text));
    tWorkText aggregates(CastAggregates(flat));
    tWorkText functions(CastTextFunctions(aggregates));
    if (!RewriteSelectLists(functions, out)) {
        out.clear();
        return tPgRewriteStatus::InvalidFields;
    }
    return tPgRewriteStatus::Ok;
}

} // namespace vandrel
