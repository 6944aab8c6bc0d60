// The rewrite of PostgreSQL string concatenation: each chain of "||" becomes one CONCAT(...) call, which
// treats NULL operands as empty texts the way the applications expect. A text-level rewrite, no parser.
//
// The text is kept as a linked list of characters, so that the insertions cost nothing however long the
// text is, and whether a character lies inside a literal is worked out once (insertions never add quotes).
// What stays is the walking the rules ask for; its total is bounded by a multiple of the text's length, and
// a text that would need more (concatenations nested dozens of levels deep) is left as it was.

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"

namespace vandrel {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Step 2 of the rules: the blanks before every "(" outside a literal go, unless the first "(" of the text
// is its first character.
std::string DropBlanksBeforeParens(const std::string &text) {
    if (text.empty() || text[0] == '(')
        return text;
    std::string out;
    out.reserve(text.size());
    bool literal = false;
    for (char c : text) {
        if (c == '(' && !literal)
            while (!out.empty() && IsBlank(out.back()))
                out.pop_back();
        if (c == '\'')
            literal = !literal;
        out += c;
    }
    return out;
}

class tConcatRewriter {
public:
    explicit tConcatRewriter(const std::string &text) {
        m_nodes.reserve(text.size() * 2 + 16);
        bool literal = false;
        for (size_t i = 0; i < text.size(); ++i) {
            Append(text[i], literal);
            if (text[i] == '\'')
                literal = !literal;
        }
        // The walks never look at the first character, or at the sixth of a text that begins with select.
        if (text.size() >= 7 && strncasecmp(text.c_str(), "select", 6) == 0)
            m_limit = 6;
        m_budget = 64 * static_cast<int64_t>(text.size()) + 4096;
        NoteStart();
    }

    // False when the walking ran past its bound.
    bool Run() {
        int search = m_head;
        for (;;) {
            int op = FindOperator(search);
            if (m_budget < 0)
                return false;
            if (op == kNone)
                return true;
            if (m_nodes[op].literal || op == m_head) {
                search = Next(Next(op));
                continue;
            }
            int second = Next(op);
            m_nodes[op].c = ',';
            m_nodes[second].c = ' ';
            int insertBefore = LeftBoundary(op);
            int end = OperandEnd(Next(second));
            for (;;) {
                int next = end;
                while (next != kNone && IsBlank(m_nodes[next].c) && Spend())
                    next = Next(next);
                if (next != kNone && m_nodes[next].c == '|' && Next(next) != kNone &&
                    m_nodes[Next(next)].c == '|') {
                    m_nodes[next].c = ',';
                    m_nodes[Next(next)].c = ' ';
                    end = OperandEnd(Next(Next(next)));
                    continue;
                }
                break;
            }
            InsertBefore(end, ")");
            InsertBefore(insertBefore, "CONCAT(");
            search = insertBefore;
            if (m_budget < 0)
                return false;
        }
    }

    std::string Text() const {
        std::string out;
        for (int i = m_head; i != kNone; i = m_nodes[i].next)
            out += m_nodes[i].c;
        return out;
    }

private:
    static constexpr int kNone = -1;
    struct tNode {
        char c;
        bool literal; // inside a literal: an odd number of quotes stands before it
        int prev;
        int next;
    };

    int Next(int i) const { return i == kNone ? kNone : m_nodes[i].next; }
    int Prev(int i) const { return i == kNone ? kNone : m_nodes[i].prev; }
    bool Spend() { return --m_budget >= 0; }

    void Append(char c, bool literal) {
        int i = static_cast<int>(m_nodes.size());
        m_nodes.push_back({c, literal, m_tail, kNone});
        if (m_tail == kNone)
            m_head = i;
        else
            m_nodes[m_tail].next = i;
        m_tail = i;
    }

    // Inserts the text before node `at` (kNone: at the end); returns the first node inserted.
    int InsertBefore(int at, const char *text) {
        int first = kNone;
        for (const char *p = text; *p; ++p) {
            int i = static_cast<int>(m_nodes.size());
            int prev = at == kNone ? m_tail : m_nodes[at].prev;
            m_nodes.push_back({*p, false, prev, at});
            if (prev == kNone)
                m_head = i;
            else
                m_nodes[prev].next = i;
            if (at == kNone)
                m_tail = i;
            else
                m_nodes[at].prev = i;
            if (first == kNone)
                first = i;
        }
        NoteStart();
        return first;
    }

    // The nodes at the positions up to the lower limit, which the walks test against.
    void NoteStart() {
        int i = m_head;
        for (int k = 0; k <= m_limit; ++k) {
            m_start[k] = i;
            i = Next(i);
        }
    }

    int FindOperator(int from) {
        for (int i = from; i != kNone && Spend(); i = Next(i))
            if (m_nodes[i].c == '|' && Next(i) != kNone && m_nodes[Next(i)].c == '|')
                return i;
        return kNone;
    }

    // Whether the walk may look at node i: it lies after the lower limit.
    bool AboveLimit(int i) const {
        for (int k = 0; k <= m_limit; ++k)
            if (m_start[k] == i)
                return false;
        return true;
    }

    // The node before which "CONCAT(" goes for the operator at node op (kNone: the end).
    int LeftBoundary(int op) {
        if (op == m_head)
            return m_head;
        int i = Prev(op);
        while (i != m_head && IsBlank(m_nodes[i].c) && Spend())
            i = Prev(i);
        int depth = 0;
        while (AboveLimit(i) && Spend()) {
            char c = m_nodes[i].c;
            if (c == '<' || c == '=' || c == '>')
                return Next(i);
            if (depth == 0 && (IsBlank(c) || c == ','))
                return Next(i);
            if (c == '(') {
                if (depth == 0)
                    return Next(i);
                --depth;
            } else if (c == ')') {
                ++depth;
            } else if (c == '\'') {
                int j = i;
                while (AboveLimit(j) && m_nodes[Prev(j)].c != '\'' && Spend())
                    j = Prev(j);
                if (!AboveLimit(j)) {
                    i = j;
                    break;
                }
                i = Prev(j); // the opening quote
                if (!AboveLimit(i))
                    break; // at the lower limit: the walk ends on it
            }
            i = Prev(i);
        }
        // The walk ended at its lower limit: at the start of the text, or after the sixth character.
        return i == m_head ? m_head : Next(i);
    }

    // The node after the operand that starts at node i (kNone: the end of the text).
    int OperandEnd(int i) {
        while (i != kNone && IsBlank(m_nodes[i].c) && Spend())
            i = Next(i);
        int depth = 0;
        while (i != kNone && Spend()) {
            char c = m_nodes[i].c;
            if (depth == 0 && (IsBlank(c) || c == ','))
                return i;
            if (c == '!' || c == '<' || c == '=' || c == '>')
                return i;
            if (c == '|' && Next(i) != kNone && m_nodes[Next(i)].c == '|') {
                if (depth == 0)
                    return i;
                i = Next(Next(i));
                continue;
            }
            if (c == ')') {
                if (depth <= 1) {
                    static const char kCast[] = ")::bpchar";
                    int k = i;
                    size_t n = 0;
                    while (n < 9 && k != kNone &&
                           std::tolower(static_cast<unsigned char>(m_nodes[k].c)) == kCast[n]) {
                        k = Next(k);
                        ++n;
                    }
                    return n == 9 ? k : i;
                }
                --depth;
            } else if (c == '(') {
                ++depth;
            } else if (c == '\'') {
                int close = Next(i);
                while (close != kNone && m_nodes[close].c != '\'' && Spend())
                    close = Next(close);
                if (close == kNone)
                    return kNone;
                i = close;
            }
            i = Next(i);
        }
        return kNone;
    }

    std::vector<tNode> m_nodes;
    int m_head = kNone;
    int m_tail = kNone;
    int m_limit = 0;
    int m_start[7] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    int64_t m_budget;
};

} // namespace

void tPostgresConnection::AdjustSQL(tString &sql) {
    std::string text = DropBlanksBeforeParens(std::string(sql.c_str(), static_cast<size_t>(sql.Length())));
    if (text.find("||") == std::string::npos)
        return;
    tConcatRewriter rewriter(text);
    if (!rewriter.Run()) {
        LogWarning(
            "tPostgresConnection::AdjustSQL",
            Translate("tPostgresConnection",
                      "Concatenations nested too deeply to be rewritten; the text is sent as it is.\n"));
        return;
    }
    std::string result = rewriter.Text();
    sql = tString(result.c_str(), static_cast<int>(result.size()));
}

} // namespace vandrel
