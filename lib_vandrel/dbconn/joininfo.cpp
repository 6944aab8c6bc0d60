/*
 * Cuts the request into its non-empty tokens first and only then groups them by three, so a part
 * left empty in the text shifts every later token one place forward.
 */
#include "lib_vandrel/dbconn/joininfo.h"

#include <string>
#include <vector>

namespace vandrel {

const char *ParseJoinInfo(const char *text, tJoinInfoList &list) {
    std::vector<std::string> tokens;
    std::string current;
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == ';') {
            if (!current.empty())
                tokens.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    if (!current.empty())
        tokens.push_back(current);

    for (size_t i = 0; i < tokens.size(); i += 3) {
        std::string table = tokens[i];
        std::string prefix;
        // "ORDERS|O" gives table "ORDERS" and prefix "O". A bar in first place is no separator:
        // the token stays whole as the table's name, with an empty prefix.
        size_t bar = table.find('|');
        if (bar != std::string::npos && bar != 0) {
            prefix = table.substr(bar + 1);
            table.resize(bar);
        }
        if (i + 1 >= tokens.size())
            return "1";
        if (i + 2 >= tokens.size())
            return "2";
        list.Add(new tJoinInfo(table.c_str(), tokens[i + 1].c_str(), tokens[i + 2].c_str(), prefix.c_str()));
    }
    return "0";
}

} // namespace vandrel
