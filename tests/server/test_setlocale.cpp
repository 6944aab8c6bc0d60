// The process's setlocale from many threads at once, as ODBC drivers call it while sessions connect: every
// name it hands back stays readable however other threads change the locale meanwhile (under AddressSanitizer
// a freed name is a report, without it a torn read).
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(SetLocale, NamesStayValidWhileOtherThreadsChangeTheLocale) {
    // A named locale whose name glibc allocates ("C" is never freed); Debian always has this one.
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale";
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 5000; ++i) {
                const char *name = setlocale(LC_CTYPE, (i + t) % 2 == 0 ? "C.UTF-8" : "C");
                if (name == nullptr || std::strlen(name) == 0)
                    ++bad[t];
                const char *now = setlocale(LC_CTYPE, nullptr);
                std::string copy(name ? name : "");
                if (now == nullptr || copy != (name ? name : ""))
                    ++bad[t];
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (int count : bad)
        EXPECT_EQ(count, 0);
    setlocale(LC_CTYPE, "C");
}
