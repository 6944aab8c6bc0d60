// The rewrite of PostgreSQL string concatenation: each chain of "||" becomes one CONCAT(...) call, which
// treats NULL operands as empty texts the way the applications expect. A text-level rewrite, no parser.
//
// The text is read as nested levels of parentheses. At each level an operand is a run of text without
// blanks, line ends, commas, comparison signs or "||" (a nested parenthesis, a literal or a quoted name
// belongs to the run that holds it), and a chain is a run, "||", a run, and so on. "CONCAT(" goes before the
// chain's first run, ")" after its last, and each "||" becomes ", " with the blanks around it kept. So a
// chain inside parentheses stays inside them, and "(a || b) || c" concatenates what PostgreSQL's "||" would.
// Literals, quoted names, comments and dollar-quoted text are opaque: nothing inside them is looked at or
// changed. Every byte is looked at once per level that holds it: linear time, however deep the nesting.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgtextmap.h"

namespace vandrel {

namespace {

using pgtext::tTextMap;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// What ends an operand: a blank, or a line end (a statement may stand on several lines).
bool IsSeparator(char c) {
    return IsBlank(c) || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The blanks before every "(" outside the opaque parts go, unless the text's first character is a "(".
std::string DropBlanksBeforeParens(const std::string &text) {
    if (text.empty() || text[0] == '(')
        return text;
    const tTextMap map(text);
    std::string out;
    std::vector<bool> plain;
    out.reserve(text.size());
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(' && map.IsPlain(i))
            while (!out.empty() && plain.back() && IsBlank(out.back())) {
                out.pop_back();
                plain.pop_back();
            }
        out += text[i];
        plain.push_back(map.IsPlain(i));
    }
    return out;
}

// Words that end before an operand rather than begin one: "select(a || b) || c" concatenates the
// parenthesis, not the keyword.
bool IsKeywordBeforeOperand(std::string_view word) {
    static constexpr std::string_view kWords[] = {
        "SELECT",    "DISTINCT", "ALL",  "WHERE", "AND",   "OR", "NOT",    "WHEN",
        "THEN",      "ELSE",     "CASE", "ON",    "IN",    "AS", "BY",     "HAVING",
        "RETURNING", "VALUES",   "SET",  "LIKE",  "ILIKE", "IS", "BETWEEN"};
    return std::any_of(std::begin(kWords), std::end(kWords),
                       [word](std::string_view w) { return pgtext::EqualsIgnoringCase(word, w); });
}

class tConcatRewriter {
public:
    explicit tConcatRewriter(const std::string &text) : m_text(text), m_map(text) {
        // The ")" that closes each plain "("; an unclosed one runs to the end of the text.
        m_close.assign(text.size(), text.size());
        std::vector<size_t> open;
        for (size_t i = 0; i < text.size(); ++i) {
            if (!m_map.IsPlain(i))
                continue;
            if (text[i] == '(') {
                open.push_back(i);
            } else if (text[i] == ')' && !open.empty()) {
                m_close[open.back()] = i;
                m_matched.push_back(i);
                open.pop_back();
            }
        }
        std::sort(m_matched.begin(), m_matched.end());
        // An unclosed "(" holds what follows it up to the text's last byte that is neither a blank nor in a
        // comment: the ")" that ends a chain around it must not land in a line comment that ends the text.
        m_solidEnd = text.size();
        while (m_solidEnd > 0 && IsBlankAt(m_solidEnd - 1))
            --m_solidEnd;
    }

    // Whether the text has a "||" outside its opaque parts. A text that ends inside a literal, a quoted name
    // or a comment is no statement: it goes as it is (a ")" added at its end would land inside).
    bool HasOperator() const {
        if (m_map.Unterminated())
            return false;
        for (size_t at = m_text.find("||"); at != std::string::npos; at = m_text.find("||", at + 1))
            if (m_map.IsPlainRange(at, 2))
                return true;
        return false;
    }

    std::string Run() {
        Level(0, m_text.size());
        for (size_t i = 0; i < m_text.size(); ++i)
            if (m_text[i] == '(' && m_map.IsPlain(i))
                Level(i + 1, m_close[i]);
        // At one position an inner chain's ")" goes before an outer chain's "CONCAT(".
        std::stable_sort(m_edits.begin(), m_edits.end(), [](const tEdit &a, const tEdit &b) {
            return a.at != b.at ? a.at < b.at : a.text[0] == ')' && b.text[0] != ')';
        });
        std::string out;
        out.reserve(m_text.size() + m_edits.size() * 7);
        size_t from = 0;
        for (const tEdit &e : m_edits) {
            out.append(m_text, from, e.at - from);
            out += e.text;
            from = e.at + e.skip;
        }
        out.append(m_text, from, std::string::npos);
        return out;
    }

private:
    enum class tKind { Run, Blank, Operator, Stop };
    struct tItem {
        tKind kind;
        size_t begin;
        size_t end;
    };
    struct tEdit {
        size_t at;
        size_t skip; // bytes of the text replaced
        const char *text;
    };

    // Whether byte i separates operands: a blank or line end, or a comment.
    bool IsBlankAt(size_t i) const {
        const pgtext::tRegion kind = m_map.Kind(i);
        return kind == pgtext::kPlain ? IsSeparator(m_text[i]) : IsComment(kind);
    }
    static bool IsComment(pgtext::tRegion kind) {
        return kind == pgtext::kComment || kind == pgtext::kLineComment;
    }

    bool IsMatchedClose(size_t i) const { return std::binary_search(m_matched.begin(), m_matched.end(), i); }

    // The items of the level [from, to): runs, blanks (comments count as blanks), operators and stops. One
    // buffer serves every level (they are read one after the other), so deep nesting costs no allocations.
    const std::vector<tItem> &Items(size_t from, size_t to) {
        std::vector<tItem> &items = m_items;
        items.clear();
        auto add = [&](tKind kind, size_t begin, size_t end) {
            if (kind == tKind::Run && !items.empty() && items.back().kind == tKind::Run)
                items.back().end = end;
            else
                items.push_back({kind, begin, end});
        };
        size_t i = from;
        while (i < to) {
            if (!m_map.IsPlain(i)) {
                const pgtext::tRegion kind = m_map.Kind(i);
                size_t end = i + 1;
                while (end < to && m_map.Kind(end) == kind)
                    ++end;
                add(IsComment(kind) ? tKind::Blank : tKind::Run, i, end);
                i = end;
                continue;
            }
            const char c = m_text[i];
            if (c == '(') {
                const size_t end = std::min(m_close[i] < m_text.size() ? m_close[i] + 1 : m_solidEnd, to);
                add(tKind::Run, i, end);
                i = end;
            } else if (c == '|' && i + 1 < to && m_text[i + 1] == '|' && m_map.IsPlain(i + 1)) {
                add(tKind::Operator, i, i + 2);
                i += 2;
            } else if (IsSeparator(c)) {
                add(tKind::Blank, i, i + 1);
                ++i;
            } else if (c == ',' || c == '<' || c == '=' || c == '>' || c == '!' ||
                       (c == ')' && !IsMatchedClose(i))) {
                add(tKind::Stop, i, i + 1);
                ++i;
            } else {
                add(tKind::Run, i, i + 1);
                ++i;
            }
        }
        return items;
    }

    // Where the operand of a run begins: after a keyword that stands glued to what follows it (the blank
    // before the "(" it had went in the first step).
    size_t OperandStart(const tItem &run) const {
        size_t i = run.begin;
        while (i < run.end && m_map.IsPlain(i) && pgtext::IsIdentChar(static_cast<unsigned char>(m_text[i])))
            ++i;
        if (i > run.begin && i < run.end &&
            IsKeywordBeforeOperand(std::string_view(m_text).substr(run.begin, i - run.begin)))
            return i;
        return run.begin;
    }

    void Level(size_t from, size_t to) {
        const std::vector<tItem> &items = Items(from, to);
        auto nextNonBlank = [&](size_t k) {
            while (k < items.size() && items[k].kind == tKind::Blank)
                ++k;
            return k;
        };
        for (size_t k = 0; k < items.size(); ++k) {
            if (items[k].kind != tKind::Run)
                continue;
            size_t last = k;
            std::vector<size_t> &operators = m_operators;
            operators.clear();
            for (;;) {
                const size_t op = nextNonBlank(last + 1);
                if (op >= items.size() || items[op].kind != tKind::Operator)
                    break;
                const size_t operand = nextNonBlank(op + 1);
                if (operand >= items.size() || items[operand].kind != tKind::Run)
                    break;
                operators.push_back(op);
                last = operand;
            }
            if (operators.empty())
                continue;
            const size_t start = OperandStart(items[k]);
            m_edits.push_back({start, 0, start == items[k].begin ? "CONCAT(" : " CONCAT("});
            for (size_t op : operators)
                m_edits.push_back({items[op].begin, 2, ", "});
            m_edits.push_back({items[last].end, 0, ")"});
            k = last;
        }
    }

    const std::string &m_text;
    tTextMap m_map;
    std::vector<size_t> m_close;
    std::vector<size_t> m_matched;
    size_t m_solidEnd = 0;
    std::vector<tEdit> m_edits;
    std::vector<tItem> m_items;
    std::vector<size_t> m_operators;
};

} // namespace

void tPostgresConnection::AdjustSQL(tString &sql) {
    const std::string text =
        DropBlanksBeforeParens(std::string(sql.c_str(), static_cast<size_t>(sql.Length())));
    tConcatRewriter rewriter(text);
    if (!rewriter.HasOperator())
        return;
    const std::string result = rewriter.Run();
    sql = tString(result.c_str(), static_cast<int>(result.size()));
}

} // namespace vandrel
