#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vandrel::test {

// A program a test runs as a child process and talks to a line at a time: its standard input on a pipe the
// test writes, its standard output read by lines, its standard error in a file of its own (or discarded).
// Every read waits at most its own limit and never past the object's overall deadline, counted from the
// start; a read that gives up answers a text in angle brackets that says what it waited for and how long,
// so that an assertion on the line shows it. The destructor closes the input and kills the program when it
// has not ended in a few seconds (tOptions::endWait). Used by one test thread.
class tChildProcess {
public:
    struct tOptions {
        std::string dir;       // the program's current directory; empty: the test's
        std::string errorFile; // where its standard error goes; empty: discarded
        std::chrono::milliseconds deadline{std::chrono::minutes(3)};
        // How long the destructor lets the program end after closing its input before it kills it.
        std::chrono::milliseconds endWait{std::chrono::seconds(5)};
    };
    tChildProcess(const std::vector<std::string> &argv, const tOptions &options);
    ~tChildProcess();
    tChildProcess(const tChildProcess &) = delete;
    tChildProcess &operator=(const tChildProcess &) = delete;

    bool Started() const { return pid_ > 0; }
    // The next line of standard output without its line feed; on time-out "<no <what> within N ms>", after
    // the program closed its output "<closed before <what>>".
    std::string Line(std::chrono::milliseconds wait = std::chrono::seconds(30),
                     const std::string &what = "line");
    void Send(const std::string &line);
    // Sends the command and reads its answer.
    std::string Ask(const std::string &command, std::chrono::milliseconds wait = std::chrono::seconds(30));
    // Every byte of standard output read so far, the lines already returned included.
    const std::string &Output() const { return output_; }
    // Whether the overall deadline has passed.
    bool Expired() const { return std::chrono::steady_clock::now() >= deadline_; }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds endWait_;
    std::string pending_;
    std::string output_;
};

} // namespace vandrel::test
