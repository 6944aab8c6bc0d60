#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "lib_vandrel/drivers/postgres/pgtextmap.h"

// Checks of the concatenation rewrite shared by its unit tests and its fuzz target.
namespace vandrel::test {

// The value of an expression made of names (lower-case letters), blanks, parentheses, "||" and
// CONCAT(x, y, ...), after an optional leading "select": the concatenation of its names, which is what
// PostgreSQL's "||" and CONCAT give for texts that are not NULL. False when the text is no such expression
// (or nests deeper than 1000 levels).
class tConcatValue {
public:
    static bool Of(const std::string &text, std::string &value) {
        tConcatValue reader(text);
        if (text.compare(0, 6, "select") == 0 && (text.size() == 6 || text[6] == ' ' || text[6] == '('))
            reader.pos_ = 6;
        value.clear();
        if (!reader.Expression(value, 0))
            return false;
        reader.Blanks();
        return reader.pos_ == text.size();
    }

private:
    explicit tConcatValue(const std::string &text) : text_(text) {}
    void Blanks() {
        while (pos_ < text_.size() && text_[pos_] == ' ')
            ++pos_;
    }
    bool Expression(std::string &value, int depth) {
        if (depth > 1000 || !Operand(value, depth))
            return false;
        for (;;) {
            const size_t before = pos_;
            Blanks();
            if (text_.compare(pos_, 2, "||") != 0) {
                pos_ = before;
                return true;
            }
            pos_ += 2;
            std::string next;
            if (!Operand(next, depth))
                return false;
            value += next;
        }
    }
    bool Operand(std::string &value, int depth) {
        Blanks();
        if (text_.compare(pos_, 7, "CONCAT(") == 0) {
            pos_ += 7;
            for (;;) {
                std::string argument;
                if (!Expression(argument, depth + 1))
                    return false;
                value += argument;
                Blanks();
                if (pos_ < text_.size() && text_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                return Close();
            }
        }
        if (pos_ < text_.size() && text_[pos_] == '(') {
            ++pos_;
            if (!Expression(value, depth + 1))
                return false;
            Blanks();
            return Close();
        }
        const size_t start = pos_;
        while (pos_ < text_.size() && std::islower(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        value.append(text_, start, pos_ - start);
        return pos_ > start;
    }
    bool Close() {
        if (pos_ >= text_.size() || text_[pos_] != ')')
            return false;
        ++pos_;
        return true;
    }

    const std::string &text_;
    size_t pos_ = 0;
};

// The literals, quoted names, comments and dollar-quoted texts of a text, in order, each as written (line
// comments left out when withLineComments is false).
inline std::vector<std::string> OpaqueParts(const std::string &text, bool withLineComments = true) {
    const pgtext::tTextMap map(text);
    std::vector<std::string> parts;
    for (size_t i = 0; i < text.size();) {
        if (map.IsPlain(i)) {
            ++i;
            continue;
        }
        const pgtext::tRegion kind = map.Kind(i);
        size_t end = i + 1;
        while (end < text.size() && map.Kind(end) == kind)
            ++end;
        if (withLineComments || kind != pgtext::kLineComment)
            parts.emplace_back(text, i, end - i);
        i = end;
    }
    return parts;
}

// The words of a text's plain parts, upper-cased, without those in `inserted` and without numbers: what a
// rewrite that only adds the inserted words must keep, in order.
inline std::vector<std::string> PlainWords(const std::string &text,
                                           const std::vector<std::string> &inserted) {
    const pgtext::tTextMap map(text);
    std::vector<std::string> words;
    for (size_t i = 0; i < text.size();) {
        if (!map.IsPlain(i) || !pgtext::IsIdentChar(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::string word;
        while (i < text.size() && map.IsPlain(i) && pgtext::IsIdentChar(static_cast<unsigned char>(text[i])))
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
        bool skip = std::isdigit(static_cast<unsigned char>(word[0])) != 0;
        for (const std::string &w : inserted)
            skip = skip || word == w;
        if (!skip)
            words.push_back(word);
    }
    return words;
}

} // namespace vandrel::test
