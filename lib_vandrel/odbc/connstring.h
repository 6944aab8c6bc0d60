#pragma once

#include <string>
#include <vector>

namespace vandrel {

// An ODBC connection string as key=value pairs in their order. Values may be written in braces
// ("PWD={a;b}"), in which "}}" stands for "}"; keys compare without regard to case.
class tConnString {
public:
    struct tPair {
        std::string key;
        std::string value;
    };

    // One key=value piece of a text as the parser reads it, with where it stands: the piece runs from begin
    // to end (the ";" after it or the text's end), its value as written (blanks and braces included) from
    // valueBegin to end.
    struct tPiece {
        std::string key;   // blanks around it removed
        std::string value; // braces removed, "}}" read as "}"
        size_t begin;
        size_t valueBegin;
        size_t end;
        // A braced value's "{" and the "}" ending it (the text's end when none does); npos for a plain one.
        size_t open = std::string::npos;
        size_t close = std::string::npos;
    };
    // The pieces of a text that have a key, in order. A brace opens a value only as its first character after
    // the "=" and blanks, and the first "}" not doubled ends it; what follows up to the next ";" is ignored.
    static std::vector<tPiece> Scan(const std::string &text);
    // The text with the value of every password pair, as the parser reads it, replaced by the mask; the rest
    // byte for byte. Empty values stay empty unless maskEmpty is set.
    static std::string MaskSecrets(const std::string &text, const std::string &mask, bool maskEmpty);
    // Where the password of Oracle's logon-target form stands ("<target>/UID=<user>/PWD=<password>", the
    // two in either order, any case), as far as it lies in the piece of its "/PWD=". The driver takes the
    // first "/PWD=" and reads up to the first "/UID=" after it or to the end, across ";" and braces; a mask
    // wider than the piece would change the pairs the text reads as. The span [begin, end) starts after the
    // first "/PWD=" that is not inside a password pair MaskSecrets masks (with the same maskEmpty), or at
    // the first character inside the braces when that "/PWD=" ends the piece's key before a braced value.
    // It ends at that "/UID=" or at the end of where the "/PWD=" stands: the braces' closing "}" (braced
    // set), else the ";" ending the piece or the text's end (a plain value's blanks included), past the
    // pieces without "=" that follow a plain one (no pairs, so the password's as the driver reads it).
    // False when the text has no such "/PWD=". MaskSecrets masks the span too (an empty one only with
    // maskEmpty).
    static bool LogonPasswordSpan(const std::string &text, bool maskEmpty, size_t &begin, size_t &end,
                                  bool *braced = nullptr);

    tConnString() = default;
    explicit tConnString(const std::string &text) { Parse(text); }

    // Adds the pairs of a text; a piece without "=" is ignored.
    void Parse(const std::string &text);

    bool Has(const std::string &key) const;
    // The value of the first pair with the key, or "".
    std::string Get(const std::string &key) const;
    // Replaces the value of the first pair with the key, or appends the pair.
    void Set(const std::string &key, const std::string &value);
    void Remove(const std::string &key);
    const std::vector<tPair> &Pairs() const { return m_pairs; }
    bool IsEmpty() const { return m_pairs.empty(); }

    // The text, every value that needs it in braces; a value that cannot be written safely (one holding a
    // NUL) is written empty.
    std::string ToString() const;
    // The same with the value of every password key replaced by "***", for logs and traces.
    std::string ToMaskedString() const;

    static bool IsPasswordKey(const std::string &key);
    // Writes a value so that no character of it can end the pair: braces when it holds ';', '{', '}', '=',
    // or blanks (space, tab, carriage return) at either end, or always when `always` is set.
    static std::string Quote(const std::string &value, bool always = false);

private:
    std::vector<tPair> m_pairs;
};

} // namespace vandrel
