#pragma once

#include <string>
#include <vector>

namespace vandrel {

// The items of a list text separated by one character, blanks around each removed, empty items dropped.
inline std::vector<std::string> SplitItems(const char *text, char separator) {
    std::vector<std::string> items;
    std::string item;
    auto flush = [&] {
        size_t first = item.find_first_not_of(' ');
        if (first != std::string::npos)
            items.push_back(item.substr(first, item.find_last_not_of(' ') - first + 1));
        item.clear();
    };
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == separator)
            flush();
        else
            item += *p;
    }
    flush();
    return items;
}

} // namespace vandrel
