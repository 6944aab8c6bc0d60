// What libkvapi.so shows a host program: only the ZQ_ functions, and never an operator new or delete of its
// own that would replace the host's allocator.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> DefinedDynamicSymbols(const std::string &library) {
    std::vector<std::string> names;
    std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::size_t space = text.find_last_of(' ');
        if (space != std::string::npos)
            names.push_back(text.substr(space + 1));
    }
    ::pclose(pipe);
    return names;
}

TEST(KvapiExports, OnlyZQFunctionsAreVisible) {
    std::vector<std::string> names = DefinedDynamicSymbols(KVAPI_LIBRARY_PATH);
    ASSERT_FALSE(names.empty()) << "nm found no symbols in " << KVAPI_LIBRARY_PATH;
    bool hasConnect = false;
    for (const std::string &name : names) {
        if (name.rfind("ZQ_", 0) == 0) {
            hasConnect = hasConnect || name == "ZQ_GetApiVersion";
            continue;
        }
        // Symbol-version nodes are the only other entries the linker may add.
        EXPECT_TRUE(name.find('@') != std::string::npos || name == "LIBKVAPI")
            << "libkvapi.so exports " << name;
        EXPECT_EQ(name.rfind("_Znw", 0), std::string::npos) << "operator new exported";
        EXPECT_EQ(name.rfind("_Zdl", 0), std::string::npos) << "operator delete exported";
    }
    EXPECT_TRUE(hasConnect);
}

} // namespace
