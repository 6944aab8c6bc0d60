#include "lib_vandrel/odbc/connstring.h"

#include <strings.h>

#include <cctype>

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

} // namespace

std::vector<tConnString::tPiece> tConnString::Scan(const std::string &text) {
    std::vector<tPiece> pieces;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        size_t eq = text.find('=', i);
        size_t semi = text.find(';', i);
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
            ++j;
            while (j < n) {
                if (text[j] == '}') {
                    if (j + 1 < n && text[j + 1] == '}') {
                        piece.value += '}';
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                piece.value += text[j++];
            }
            next = text.find(';', j);
        } else {
            next = text.find(';', j);
            piece.value =
                TrimBlanks(text.substr(j, next == std::string::npos ? std::string::npos : next - j));
        }
        piece.end = next == std::string::npos ? n : next;
        i = next == std::string::npos ? n : next + 1;
        if (!piece.key.empty())
            pieces.push_back(std::move(piece));
    }
    return pieces;
}

void tConnString::Parse(const std::string &text) {
    for (tPiece &piece : Scan(text))
        m_pairs.push_back({std::move(piece.key), std::move(piece.value)});
}

std::string tConnString::MaskSecrets(const std::string &text, const std::string &mask, bool maskEmpty) {
    std::string out;
    size_t at = 0;
    for (const tPiece &piece : Scan(text)) {
        if (!IsPasswordKey(piece.key) || (piece.value.empty() && !maskEmpty))
            continue;
        out.append(text, at, piece.valueBegin - at);
        out += mask;
        at = piece.end;
    }
    out.append(text, at, std::string::npos);
    return out;
}

bool tConnString::Has(const std::string &key) const {
    for (const tPair &p : m_pairs)
        if (SameKey(p.key, key))
            return true;
    return false;
}

std::string tConnString::Get(const std::string &key) const {
    for (const tPair &p : m_pairs)
        if (SameKey(p.key, key))
            return p.value;
    return "";
}

void tConnString::Set(const std::string &key, const std::string &value) {
    for (tPair &p : m_pairs)
        if (SameKey(p.key, key)) {
            p.value = value;
            return;
        }
    m_pairs.push_back({key, value});
}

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
