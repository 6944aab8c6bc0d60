#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/rawecho.h"
#include "lib_vandrel/odbc/connstring.h"
#include "lib_vandrel/odbc/odbclib.h"

namespace vandrel::bench {

// The least that a hop between a client and its database costs on this machine, whatever runs in the
// middle: a process of its own that accepts loopback connections and forwards their bytes to the database
// of an ODBC connection string (its SERVER, default localhost, and PORT, default 5432) and back (a wait on
// both sides, a receive and a send per message) and does nothing else. A client walked through it beside the
// gateway shows how much of the gateway's time any relay would take. Made before the benchmark starts its
// own threads; the child ends with the object, or with the benchmark. Where the server's name does not
// resolve to an address, no relay is made (Port() is 0, Why() says so).
class tRelayProcess {
public:
    explicit tRelayProcess(const std::string &connection) {
        const tConnString parsed(connection);
        std::string host = parsed.Get("SERVER"), port = parsed.Get("PORT");
        if (host.empty())
            host = "localhost";
        if (port.empty())
            port = "5432";
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
            why_ = "the database server " + host + ":" + port + " has no address here";
            return;
        }
        sockaddr_storage target{};
        std::memcpy(&target, found->ai_addr, found->ai_addrlen);
        const socklen_t targetLength = found->ai_addrlen;
        ::freeaddrinfo(found);
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            if (listener >= 0)
                ::close(listener);
            why_ = "the relay could not listen";
            return;
        }
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0)
            Serve(listener, target, targetLength, parent);
        ::close(listener);
        if (child_ < 0)
            why_ = "the relay could not start";
        else
            port_ = ntohs(address.sin_port);
    }
    ~tRelayProcess() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    tRelayProcess(const tRelayProcess &) = delete;
    tRelayProcess &operator=(const tRelayProcess &) = delete;

    // The port it listens on; 0 when it could not start, and then why.
    int Port() const { return port_; }
    const std::string &Why() const { return why_; }

private:
    [[noreturn]] static void Serve(int listener, const sockaddr_storage &target, socklen_t targetLength,
                                   pid_t parent) {
        // A benchmark that dies without its destructors (a crash, an uncaught assertion) takes the relay with
        // it; the signal follows the thread that made the relay, the main thread in every benchmark.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(0);
        // The benchmark's own files stay the benchmark's: a copy here would keep them open, its output too,
        // so that a reader of that output would wait for the relay's end.
        int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            if (null >= 0 && null != fd)
                ::dup2(null, fd);
        if (listener != 3 && ::dup2(listener, 3) == 3) {
            ::close(listener);
            listener = 3;
        }
        if (::close_range(static_cast<unsigned>(listener) + 1, ~0U, 0) != 0)
            for (long fd = listener + 1; fd < ::sysconf(_SC_OPEN_MAX); ++fd)
                ::close(static_cast<int>(fd));
        for (;;) {
            int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) {
                // Out of files or the like: no spinning on it.
                ::poll(nullptr, 0, 10);
                continue;
            }
            int server = ::socket(target.ss_family, SOCK_STREAM, 0);
            if (server < 0 ||
                ::connect(server, reinterpret_cast<const sockaddr *>(&target), targetLength) != 0) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::thread(Shuttle, client, server).detach();
        }
    }
    // One thread a connection, as the server has one a session: whatever arrives on either side is sent on.
    static void Shuttle(int client, int server) {
        char buffer[65536];
        pollfd sides[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        for (;;) {
            if (::poll(sides, 2, -1) < 0)
                break;
            for (int i = 0; i < 2; ++i) {
                if (sides[i].revents == 0)
                    continue;
                ssize_t n = ::recv(sides[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || !WriteFully(sides[1 - i].fd, buffer, static_cast<int>(n))) {
                    ::close(client);
                    ::close(server);
                    return;
                }
            }
        }
    }
    int port_ = 0;
    pid_t child_ = -1;
    std::string why_;
};

// The ODBC connection string pointed at the relay on loopback port `port`, with the login added, every value
// written as the driver reads it back (braces where a value needs them).
inline std::string RelayedConnection(const std::string &connection, int port, const std::string &user,
                                     const std::string &password) {
    tConnString relayed(connection);
    relayed.Set("SERVER", "127.0.0.1");
    relayed.Set("PORT", std::to_string(port));
    relayed.Set("UID", user);
    relayed.Set("PWD", password);
    return relayed.ToString();
}

// A connection straight on the driver manager, for a baseline that goes around the server's own layers.
class tDirectOdbc {
public:
    tDirectOdbc(const tODBCApi &api, const std::string &connection) : api_(api) {
        if (!SQL_SUCCEEDED(api_.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
            return;
        api_.SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!SQL_SUCCEEDED(api_.SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_)))
            return;
        connected_ = SQL_SUCCEEDED(api_.SQLDriverConnect(dbc_, nullptr, (SQLCHAR *)connection.c_str(),
                                                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    }
    ~tDirectOdbc() {
        if (connected_)
            api_.SQLDisconnect(dbc_);
        if (dbc_ != SQL_NULL_HDBC)
            api_.SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        if (env_ != SQL_NULL_HENV)
            api_.SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    tDirectOdbc(const tDirectOdbc &) = delete;
    tDirectOdbc &operator=(const tDirectOdbc &) = delete;

    bool Connected() const { return connected_; }
    SQLHDBC Handle() const { return dbc_; }

private:
    const tODBCApi &api_;
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

// The relayed connection of a benchmark, with the login of the server's connection string (which names
// none). Null, with the reason printed, where the relay was not made or the connection fails: the benchmark
// then goes on without the relay's figures.
inline std::unique_ptr<tDirectOdbc> ConnectThroughRelay(const tODBCApi &api, const tRelayProcess &relay,
                                                        const std::string &connection,
                                                        const std::string &user,
                                                        const std::string &password) {
    if (relay.Port() == 0) {
        std::printf("no relay figures: %s\n", relay.Why().c_str());
        return nullptr;
    }
    auto direct =
        std::make_unique<tDirectOdbc>(api, RelayedConnection(connection, relay.Port(), user, password));
    if (!direct->Connected()) {
        std::printf("no relay figures: the connection through the relay failed\n");
        return nullptr;
    }
    return direct;
}

} // namespace vandrel::bench
