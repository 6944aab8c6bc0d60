/*
 * Runs a program with its standard input and output on pipes and exchanges lines with it. The
 * constructor forks, Send writes to one pipe, and Line polls the other, keeping bytes past the
 * first line feed in pending_ for the next call. A start that fails leaves pid_, to_ and from_ at
 * -1, which the other methods test before they touch a descriptor.
 */
#include "tests/support/childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vandrel::test {

using Clock = std::chrono::steady_clock;

tChildProcess::tChildProcess(const std::vector<std::string> &argv, const tOptions &options)
    : deadline_(Clock::now() + options.deadline), endWait_(options.endWait) {
    // O_CLOEXEC closes the original pipe ends at exec, while the dup2 copies stay open. Otherwise
    // the program would hold a write end of its own input and never see it end when the destructor
    // closes to_.
    int in[2], out[2];
    if (argv.empty() || ::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    // Everything the child needs is made before the fork: other threads of the test may hold the heap.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const char *dir = options.dir.empty() ? nullptr : options.dir.c_str();
    const char *errorFile = options.errorFile.empty() ? "/dev/null" : options.errorFile.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The error file is opened before chdir, so a relative name is taken from the test's
        // directory; a relative args[0] is resolved after it, from `dir`. _exit skips the exit
        // handlers and buffered output copied from the test. Status 126 means the set-up failed,
        // 127 that execv did.
        const int err = ::open(errorFile, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err < 0 || (dir != nullptr && ::chdir(dir) != 0))
            ::_exit(126);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid_ < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    to_ = in[1];
    from_ = out[0];
}

tChildProcess::~tChildProcess() {
    if (pid_ <= 0)
        return;
    ::close(to_);
    int status = 0;
    const auto end = Clock::now() + endWait_;
    // Zero means still running. After the kill, a blocking waitpid collects the process so that no
    // zombie stays.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(from_);
}

std::string tChildProcess::Line(std::chrono::milliseconds wait, const std::string &what) {
    // The nearer limit wins: with wait at 30 s and 10 s left overall, the read ends after 10 s and
    // its text names the test's deadline.
    const bool overall = deadline_ < Clock::now() + wait;
    const auto end = overall ? deadline_ : Clock::now() + wait;
    for (;;) {
        // The buffer is searched before the clock, so a line already received is returned even
        // past the deadline. From "a\nb" this returns "a" and keeps "b".
        const size_t feed = pending_.find('\n');
        if (feed != std::string::npos) {
            std::string line = pending_.substr(0, feed);
            pending_.erase(0, feed + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (from_ < 0 || left <= 0) {
            const auto waited = overall ? "the test's deadline" : std::to_string(wait.count()) + " ms";
            return "<no " + what + " within " + waited + ">";
        }
        pollfd p{from_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            return "<poll failed waiting for " + what + ">";
        // A time-out or an interrupted poll goes round again, where the time left is worked out
        // anew.
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(from_, chunk, sizeof chunk);
        // An unfinished last line is not returned; it stays in pending_ and in Output().
        if (n <= 0)
            return "<closed before " + what + ">";
        pending_.append(chunk, static_cast<size_t>(n));
        output_.append(chunk, static_cast<size_t>(n));
    }
}

void tChildProcess::Send(const std::string &line) {
    if (to_ < 0)
        return;
    // A program that has ended must not end the test with SIGPIPE: the write fails instead.
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(to_, text.data(), text.size());
}

std::string tChildProcess::Ask(const std::string &command, std::chrono::milliseconds wait) {
    Send(command);
    return Line(wait, "answer to '" + command + "'");
}

} // namespace vandrel::test
