#pragma once

// The information, configuration and internal-command requests of a data session spelled out for the raw
// client, beside the table requests of tTableClient.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_common/opcodes.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"

namespace vandrel::test {

inline std::string StoredPassword(const std::string &clear) {
    tString stored;
    EncryptPassword(tString(clear.c_str()), stored);
    return std::string(kPasswordMarker) + stored.c_str();
}

// Another server process on the database of a running test server, with General settings of its own and
// the main environment (of the server's DBMS) only. Started (check with Running()).
inline std::unique_ptr<tVandrelProcess>
StartServerLike(tTableServer &server, const std::vector<std::pair<std::string, std::string>> &general) {
    auto process = std::make_unique<tVandrelProcess>();
    for (const auto &[key, value] : general)
        process->Set("General", key, value);
    server.SetConnection(*process, server.Environment());
    process->Start();
    return process;
}

class tSessionClient : public tTableClient {
public:
    static constexpr const char *kBroken = "<broken>";

    // A request of a code byte, an int16 argument length and the argument bytes; the reply's text.
    std::string CodeAndArgument(int16_t request, uint8_t code, const std::string *argument) {
        tFrame frame = Request(request).Char(static_cast<char>(code));
        if (argument == nullptr) {
            frame.Short(0);
        } else {
            frame.Short(static_cast<int16_t>(argument->size()));
            frame.Bytes(argument->data(), argument->size());
        }
        tFrame reply;
        if (!Client.Call(frame, reply, 60000))
            return kBroken;
        return reply.GetText();
    }
    std::string Info(uint8_t item) { return CodeAndArgument(OP_GETINFO, item, nullptr); }
    std::string Info(uint8_t item, const std::string &argument) {
        return CodeAndArgument(OP_GETINFO, item, &argument);
    }
    std::string Internal(uint8_t code) { return CodeAndArgument(OP_INTERNALF, code, nullptr); }
    std::string Internal(uint8_t code, const std::string &argument) {
        return CodeAndArgument(OP_INTERNALF, code, &argument);
    }
    std::string Replay(const std::string &word) { return CodeAndArgument(OP_SQLREPLAY, 'n', &word); }

    // Request 251: the answer text ("<status N>" when the status is not 0).
    std::string Config(const std::string &command) {
        tFrame reply;
        int16_t status = Call(Request(OP_CONFIG).Text(command), reply);
        if (status != 0)
            return "<status " + std::to_string(status) + ">";
        return reply.GetText();
    }
    int16_t CheckAdmin(const std::string &user, const std::string &password) {
        tFrame reply;
        return Call(Request(OP_CHECKADMIN).Text(user).Text(password), reply);
    }
    int32_t ThreadId() {
        tFrame reply;
        if (!Client.Call(Request(OP_GETSID), reply))
            return -1;
        return reply.GetInt();
    }
    // The session still answers: OP_BUILD gives the build date.
    bool Answers() {
        tFrame reply;
        return Client.Call(Request(OP_BUILD), reply) && reply.GetText() == "20220303";
    }
};

} // namespace vandrel::test
