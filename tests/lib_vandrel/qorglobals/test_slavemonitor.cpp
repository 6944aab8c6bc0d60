// A slave's user list as the master rewrites it for its monitor.
#include "lib_vandrel/qorglobals/slavemonitor.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrel {
namespace {

// "|" stands for the field end 0x02, "#" for the line end 0x01.
std::string Bytes(std::string text) {
    for (char &c : text)
        c = c == '|' ? '\x02' : c == '#' ? '\x01' : c;
    return text;
}

// Encodes the list, has AppendSlaveUserLines work on it and decodes the result back to the
// readable signs. The text already in out shows whether the call appends or overwrites: "kept#"
// must still lead in each expected value.
std::string Rewritten(const std::string &list) {
    tString out("kept#");
    AppendSlaveUserLines(Bytes(list), "10.0.0.7:7890", out);
    std::string text = out.c_str();
    for (char &c : text)
        c = c == '\x02' ? '|' : c == '\x01' ? '#' : c;
    return text;
}

TEST(SlaveUserLines, ServerFieldNamesTheSlaveAndEmptyFieldsKeepTheirPlace) {
    // The server is field 17, here "own:1", and in fullOut it alone differs.
    const std::string full = "1|u|3|4|5|6|7|8|9|10|11|12|13|14|15|16|own:1|18|";
    const std::string fullOut = "1|u|3|4|5|6|7|8|9|10|11|12|13|14|15|16|10.0.0.7:7890|18|";
    // An empty field comes out as one blank. The short line "1|u|#" gets blanks for fields 3 to
    // 16, then the server as field 17, and ends there without a field 18.
    const struct {
        const char *name;
        std::string list, expected;
    } cases[] = {
        {"empty list", "", "kept#"},
        {"two lines", full + "#" + full + "#", "kept#" + fullOut + "#" + fullOut + "#"},
        {"no final line end", full, "kept#" + fullOut + "#"},
        {"empty fields", "1||3|4|5|6|7|8|9|10|11|12|13|14|15||own|18|#",
         "kept#1| |3|4|5|6|7|8|9|10|11|12|13|14|15| |10.0.0.7:7890|18|#"},
        {"empty first field", "|u|3|4|5|6|7|8|9|10|11|12|13|14|15|16|own|18|#",
         "kept# |u|3|4|5|6|7|8|9|10|11|12|13|14|15|16|10.0.0.7:7890|18|#"},
        {"short line padded", "1|u|#", "kept#1|u| | | | | | | | | | | | | | |10.0.0.7:7890|#"},
        {"empty lines skipped", "##", "kept#"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Rewritten(c.list), c.expected) << c.name;
}

} // namespace
} // namespace vandrel
