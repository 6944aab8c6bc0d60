/*
 * Splits connection strings of the form key=value; into ordered pairs, lets callers look up and
 * change them, and writes them back with braces where a value needs them. One scanner serves both
 * uses: Parse takes its keys and values, while the masking code takes its positions, so the text
 * around a password is copied unchanged. Passwords are found in two forms, as a pair of their own
 * and as "/PWD=" inside other text. Keys are compared without regard to case throughout.
 */
#include "lib_vandrel/odbc/connstring.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace vandrel {

namespace {

std::string TrimBlanks(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool SameKey(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Changes ASCII letters only and does not depend on the locale, as toupper would.
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Where word (upper case) stands in text from `from` on, letters compared without regard to case.
size_t FindNoCase(const std::string &text, const char *word, size_t from) {
    const size_t n = std::strlen(word);
    // The bound is written as a sum, because text.size() - n would wrap around for a text shorter
    // than the word.
    for (size_t at = from; at + n <= text.size(); ++at) {
        size_t k = 0;
        while (k < n && AsciiUpper(text[at + k]) == word[k])
            ++k;
        if (k == n)
            return at;
    }
    return std::string::npos;
}

// The pieces of a text as Scan reads them, those with an empty key too when keyless is set.
std::vector<tConnString::tPiece> ScanPieces(const std::string &text, bool keyless) {
    using tPiece = tConnString::tPiece;
    std::vector<tPiece> pieces;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        size_t eq = text.find('=', i);
        size_t semi = text.find(';', i);
        // The next ";" comes before the next "=", so this stretch holds no pair: in "abc;UID=x"
        // the scan drops "abc" and goes on at "UID".
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            // a piece without "=": skip it
            if (semi == std::string::npos)
                break;
            i = semi + 1;
            continue;
        }
        tPiece piece;
        piece.begin = i;
        piece.valueBegin = eq + 1;
        piece.key = TrimBlanks(text.substr(i, eq - i));
        size_t j = eq + 1;
        while (j < n && text[j] == ' ')
            ++j;
        size_t next;
        if (j < n && text[j] == '{') {
            piece.open = j;
            // Stays at the end of the text if no closing brace is found; the value then runs that
            // far, over any ";".
            piece.close = n;
            ++j;
            while (j < n) {
                if (text[j] == '}') {
                    // A doubled brace stands for one brace in the value and does not close it:
                    // "{a}}b}" reads as "a}b". Quote writes this form.
                    if (j + 1 < n && text[j + 1] == '}') {
                        piece.value += '}';
                        j += 2;
                        continue;
                    }
                    piece.close = j++;
                    break;
                }
                piece.value += text[j++];
            }
            // Text between the closing brace and the next ";" is left out of the value but still
            // lies within the piece, so masking a pair covers it too.
            next = text.find(';', j);
        } else {
            next = text.find(';', j);
            piece.value =
                TrimBlanks(text.substr(j, next == std::string::npos ? std::string::npos : next - j));
        }
        piece.end = next == std::string::npos ? n : next;
        i = next == std::string::npos ? n : next + 1;
        if (keyless || !piece.key.empty())
            pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace

std::vector<tConnString::tPiece> tConnString::Scan(const std::string &text) {
    return ScanPieces(text, false);
}

// Adds to the pairs already held and does not clear them. Repeated keys are all kept, in the order
// of the text.
void tConnString::Parse(const std::string &text) {
    for (tPiece &piece : Scan(text))
        m_pairs.push_back({std::move(piece.key), std::move(piece.value)});
}

// Collects the spans to hide and copies the rest as it stands: with the mask "***", "UID=a;PWD=b;"
// becomes "UID=a;PWD=***;". A span covers everything after the "=", braces included. Without
// maskEmpty an empty password stays visibly empty.
std::string tConnString::MaskSecrets(const std::string &text, const std::string &mask, bool maskEmpty) {
    std::vector<std::pair<size_t, size_t>> spans;
    for (const tPiece &piece : Scan(text))
        if (IsPasswordKey(piece.key) && (maskEmpty || !piece.value.empty()))
            spans.emplace_back(piece.valueBegin, piece.end);
    size_t begin = 0, end = 0;
    // Never inside one of the pairs above, so the spans do not overlap.
    if (LogonPasswordSpan(text, maskEmpty, begin, end) && (maskEmpty || end > begin))
        spans.emplace_back(begin, end);
    // The "/PWD=" span is added last but may stand before a pair, and the copy below only moves
    // forward.
    std::sort(spans.begin(), spans.end());
    std::string out;
    size_t at = 0;
    for (const auto &[from, to] : spans) {
        out.append(text, at, from - at);
        out += mask;
        at = to;
    }
    out.append(text, at, std::string::npos);
    return out;
}

// Finds the first "/PWD=" that MaskSecrets does not already cover as a pair. On false, begin, end
// and braced are left as the caller set them. Pieces without a key are scanned too, since the text
// may begin with "=" or a similar form.
bool tConnString::LogonPasswordSpan(const std::string &text, bool maskEmpty, size_t &begin, size_t &end,
                                    bool *braced) {
    const std::vector<tPiece> pieces = ScanPieces(text, true);
    const size_t user = FindNoCase(text, "/UID=", 0);
    size_t k = 0;
    for (size_t at = FindNoCase(text, "/PWD=", 0); at != std::string::npos;
         at = FindNoCase(text, "/PWD=", at + 1)) {
        // Every "=" stands in a piece (the pieces are in order and apart): as its own "=", in its value, or
        // after its closing brace.
        const size_t eq = at + 4;
        // k only moves forward, which is enough because each "/PWD=" found lies after the one
        // before.
        while (k < pieces.size() && pieces[k].end <= eq)
            ++k;
        if (k == pieces.size() || eq < pieces[k].begin)
            return false;
        const tPiece &piece = pieces[k];
        if (!piece.key.empty() && IsPasswordKey(piece.key) && (maskEmpty || !piece.value.empty()) &&
            eq >= piece.valueBegin)
            continue; // masked with its pair
        size_t from = at + 5;
        size_t limit = piece.end;
        bool inBraces = false;
        if (piece.open != std::string::npos && eq < piece.close) {
            // The piece's own "=" before a braced value, or one inside the braces.
            if (eq < piece.open)
                from = piece.open + 1;
            limit = piece.close;
            inBraces = true;
        } else {
            // A plain value: the driver reads on over ";", and the pieces without "=" that follow are no
            // pairs (the parser skips them), so they are the password's too.
            while (limit < text.size()) {
                // For "X=/PWD=p;q;Y=1" the limit moves from the first ";" to the second, as "q"
                // has no "=", and stops there because "Y" has one. The span is "p;q".
                const size_t semi = text.find(';', limit + 1);
                const size_t next = text.find('=', limit + 1);
                if (next != std::string::npos && (semi == std::string::npos || next < semi))
                    break;
                limit = semi == std::string::npos ? text.size() : semi;
            }
        }
        // A "/UID=" after the password ends it: in "/PWD=p/UID=u" only "p" is taken. One that
        // stands before it sets no limit.
        const size_t stop = user != std::string::npos && user > at ? user : text.size();
        begin = from;
        end = std::max(from, std::min(stop, limit));
        if (braced != nullptr)
            *braced = inBraces;
        return true;
    }
    return false;
}

bool tConnString::Has(const std::string &key) const {
    for (const tPair &p : m_pairs)
        if (SameKey(p.key, key))
            return true;
    return false;
}

// The first pair with the key wins. A missing key and an empty value both give ""; Has tells them
// apart.
std::string tConnString::Get(const std::string &key) const {
    for (const tPair &p : m_pairs)
        if (SameKey(p.key, key))
            return p.value;
    return "";
}

// Changes the first match, the one Get returns, and keeps its place and the spelling of its key.
// Later duplicates stay as they are.
void tConnString::Set(const std::string &key, const std::string &value) {
    for (tPair &p : m_pairs)
        if (SameKey(p.key, key)) {
            p.value = value;
            return;
        }
    m_pairs.push_back({key, value});
}

// Removes every duplicate. The index stays put after an erase because the next pair has moved into
// that place.
void tConnString::Remove(const std::string &key) {
    for (size_t i = 0; i < m_pairs.size();)
        if (SameKey(m_pairs[i].key, key))
            m_pairs.erase(m_pairs.begin() + static_cast<long>(i));
        else
            ++i;
}

bool tConnString::IsPasswordKey(const std::string &key) {
    return SameKey(key, "PWD") || SameKey(key, "PASSWORD");
}

// Gives the form that ScanPieces reads back as the same value: "a;b" becomes "{a;b}" and "a}b"
// becomes "{a}}b}". A value with a NUL byte gives "", even when always is set.
std::string tConnString::Quote(const std::string &value, bool always) {
    if (value.find('\0') != std::string::npos)
        return "";
    // The parser trims these around a plain value.
    auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    bool needs = always || value.find_first_of(";{}=") != std::string::npos ||
                 (!value.empty() && (trimmed(value.front()) || trimmed(value.back())));
    if (!needs)
        return value;
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}')
            out += '}';
    }
    out += '}';
    return out;
}

std::string tConnString::ToString() const {
    std::string out;
    for (const tPair &p : m_pairs) {
        out += p.key;
        out += '=';
        // Plain values stay plain: some drivers (psqlODBC for UID) take braces literally.
        out += Quote(p.value);
        out += ';';
    }
    return out;
}

// Differs from ToString only in the password values, which show as *** even when they are empty.
std::string tConnString::ToMaskedString() const {
    std::string out;
    for (const tPair &p : m_pairs) {
        out += p.key;
        out += '=';
        out += IsPasswordKey(p.key) ? std::string("***") : Quote(p.value);
        out += ';';
    }
    return out;
}

} // namespace vandrel
