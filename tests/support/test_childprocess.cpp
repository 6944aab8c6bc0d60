// The child-process helper of the tests keeps its deadlines: a program that never answers, or one that keeps
// writing without ever ending a line, cannot hold a test past them, and the give-up says what was awaited.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/childprocess.h"

namespace vandrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long Seconds(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count());
}

TEST(ChildProcess, AnswersLineByLine) {
    tChildProcess cat({"/bin/cat"}, {});
    ASSERT_TRUE(cat.Started());
    EXPECT_EQ(cat.Ask("first"), "first");
    EXPECT_EQ(cat.Ask("second"), "second");
    EXPECT_EQ(cat.Output(), "first\nsecond\n");
}

TEST(ChildProcess, ReadsGiveUpAtTheirLimitAndSayWhatTheyAwaited) {
    struct Case {
        const char *name;
        const char *script;
        std::chrono::milliseconds wait;
        std::chrono::milliseconds deadline;
        std::string expected;
    };
    const Case cases[] = {
        {"silent program", "exec sleep 60", 300ms, 60s, "<no answer to 'go' within 300 ms>"},
        // Bytes keep coming but no line ends: the limit holds for the whole read, not for each chunk.
        {"endless partial line", "while :; do printf x; sleep 0.05; done", 500ms, 60s,
         "<no answer to 'go' within 500 ms>"},
        {"overall deadline before the read's own", "exec sleep 60", 60s, 400ms,
         "<no answer to 'go' within the test's deadline>"},
        {"program that ended", "exit 0", 30s, 60s, "<closed before answer to 'go'>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        {
            tChildProcess::tOptions options;
            options.deadline = c.deadline;
            options.endWait = 0ms;
            tChildProcess child({"/bin/sh", "-c", c.script}, options);
            ASSERT_TRUE(child.Started());
            EXPECT_EQ(child.Ask("go", c.wait), c.expected);
        }
        // The read and the end of the program (killed by the destructor) together take seconds, not the
        // program's minute.
        EXPECT_LT(Seconds(start), 20);
    }
}

} // namespace
} // namespace vandrel::test
