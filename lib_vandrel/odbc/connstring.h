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
    // or blanks at either end, or always when `always` is set.
    static std::string Quote(const std::string &value, bool always = false);

private:
    std::vector<tPair> m_pairs;
};

} // namespace vandrel
