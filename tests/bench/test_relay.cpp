/*
 * Tests the relay at two levels. The first test checks only the rewriting of a connection string;
 * the others start relay processes, one with a port that cannot be resolved and one in front of a
 * listener owned by the test. That last test forks a maker process, learns the relay's port
 * through a pipe, passes bytes both ways, then kills the maker and expects both the pipe and the
 * relayed connection to end.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <strings.h>
#include <sys/wait.h>

#include <string>

#include "bench/relay.h"
#include "lib_vandrel/odbc/connstring.h"

namespace vandrel::bench {
namespace {

// The rows cover keywords in either case, a missing database, a PORT inside a braced value that
// must not be taken for the real one, and logins with a semicolon, a closing brace or a leading
// blank that must survive quoting.
TEST(Relay, ConnectionStringsAreReadAsTheDriverReadsThem) {
    struct {
        const char *connection;
        const char *user;
        const char *password;
    } logins[] = {
        {"DRIVER=x;SERVER=127.0.0.1;port=45432;DATABASE=d", "vandrel", "vandrel"},
        {"DRIVER=x;SERVER=db.example;PORT=5432", "u", "p"},
        {"DRIVER=x;ConnSettings={set a=1;;PORT=9};PORT=45432", "u", "a;b}c"},
        {"DRIVER=x;PORT=45432", "u v", " lead"},
    };
    for (const auto &c : logins) {
        const tConnString relayed(RelayedConnection(c.connection, 1234, c.user, c.password));
        SCOPED_TRACE(c.connection);
        EXPECT_EQ(relayed.Get("SERVER"), "127.0.0.1");
        EXPECT_EQ(relayed.Get("PORT"), "1234");
        EXPECT_EQ(relayed.Get("UID"), c.user);
        EXPECT_EQ(relayed.Get("PWD"), c.password);
        const tConnString original(c.connection);
        for (const auto &pair : original.Pairs()) {
            // Server and port are the two values replaced on purpose; every other pair of the
            // original must come through unchanged. The comparison ignores case because the first
            // row spells its keyword "port".
            if (strcasecmp(pair.key.c_str(), "PORT") != 0 && strcasecmp(pair.key.c_str(), "SERVER") != 0) {
                EXPECT_EQ(relayed.Get(pair.key), pair.value) << pair.key;
            }
        }
    }
}

// A failed start is reported through the object: port 0, and a reason that names the host and port
// tried.
TEST(Relay, NoRelayIsMadeToADatabaseWithoutAnAddress) {
    tRelayProcess relay("DRIVER=x;SERVER=127.0.0.1;PORT=no-such-service");
    EXPECT_EQ(relay.Port(), 0);
    EXPECT_NE(relay.Why().find("127.0.0.1:no-such-service"), std::string::npos) << relay.Why();
}

// Whether fd has something to read (or its end) within ms.
bool Readable(int fd, int ms) {
    // poll also reports a hang-up that was not asked for, so a closed peer counts as readable. A
    // timeout gives 0 and an error -1, both false.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

TEST(Relay, ForwardsBothWaysAndGoesWithTheProcessThatMadeIt) {
    // The target: a listener of this process.
    int target = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the initialiser, so bind picks a free one and getsockname below reads
    // it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(target, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(target, 1), 0);
    ASSERT_EQ(::getsockname(target, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int targetPort = ntohs(address.sin_port);

    // A process that makes the relay, says its port on its standard output and is then killed, as a
    // benchmark that crashes is: no destructor runs.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t maker = ::fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        tRelayProcess relay("DRIVER=x;Server=127.0.0.1;port=" + std::to_string(targetPort));
        const std::string port = std::to_string(relay.Port()) + "\n";
        if (::write(1, port.data(), port.size()) == static_cast<ssize_t>(port.size()))
            ::pause();
        ::_exit(0);
    }
    ::setpgid(maker, maker);
    // Whatever the outcome, nothing of the group stays behind the test.
    struct tGroup {
        pid_t id;
        // A negative id signals the whole process group, so a relay that stayed in the maker's
        // group dies too. Parent and child both call setpgid, so the group exists whichever runs
        // first.
        ~tGroup() { ::kill(-id, SIGKILL); }
    } group{maker};
    ::close(out[1]);
    // Zeroed and read one byte short of its size, so the text is always terminated for atoi.
    char text[16] = {};
    ASSERT_TRUE(Readable(out[0], 5000));
    ASSERT_GT(::read(out[0], text, sizeof text - 1), 0);
    // The maker's standard error shares the pipe: a message in place of the number, or the port 0
    // of a failed relay, gives 0 and stops the test.
    const int relayPort = std::atoi(text);
    ASSERT_GT(relayPort, 0);

    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // Only the port changes, so the client reaches the relay on the same loopback address instead
    // of the target itself.
    address.sin_port = htons(static_cast<uint16_t>(relayPort));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // A listener turns readable when a connection is pending, so accept cannot hang the test if
    // the relay never connects.
    ASSERT_TRUE(Readable(target, 5000));
    int server = ::accept(target, nullptr, nullptr);
    ASSERT_GE(server, 0);
    char got[8] = {};
    ASSERT_TRUE(WriteFully(client, "ping", 4));
    ASSERT_TRUE(Readable(server, 5000));
    ASSERT_EQ(::recv(server, got, sizeof got, 0), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    ASSERT_TRUE(WriteFully(server, "pong", 4));
    ASSERT_TRUE(Readable(client, 5000));
    ASSERT_EQ(::recv(client, got, sizeof got, 0), 4);
    EXPECT_EQ(std::string(got, 4), "pong");

    ::kill(maker, SIGKILL);
    ::waitpid(maker, nullptr, 0);
    // Nothing of it stays: not a reader of the output waiting for its end, nor the relayed connection.
    EXPECT_TRUE(Readable(out[0], 5000) && ::read(out[0], text, sizeof text) == 0)
        << "the relay keeps the output open";
    EXPECT_TRUE(Readable(server, 5000) && ::recv(server, got, sizeof got, 0) == 0)
        << "the relay keeps its connections";

    ::close(client);
    ::close(server);
    ::close(target);
    ::close(out[0]);
}

} // namespace
} // namespace vandrel::bench
