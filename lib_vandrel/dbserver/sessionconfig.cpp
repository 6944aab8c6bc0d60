/*
 * Takes apart the two forms in which commands reach a session: a text with a name and a value, or
 * a code byte with a counted argument.
 */
#include "lib_vandrel/dbserver/sessionconfig.h"

#include <vector>

#include "lib_common/commbuffer.h"

namespace vandrel {

void SplitCommand(const tString &command, tString &name, tString &value) {
    const int equals = command.FindChar('=');
    // " mode=a=b" gives MODE and "a=b"; "=x" has its sign at 0, so all of it becomes the name.
    if (equals > 0) {
        name = command.Copy(0, equals);
        value = command.Copy(equals + 1);
    } else {
        name = command;
        value.Clear();
    }
    name.Trim().Upper();
}

bool ReadCodeAndArgument(tCommBuffer &buffer, uint8_t &code, tString &argument, bool &hasArgument) {
    code = static_cast<uint8_t>(buffer.GetChar());
    const int16_t length = buffer.GetShort();
    argument.Clear();
    hasArgument = false;
    if (buffer.Overrun() || length < 0 || length > buffer.GetUnread())
        return false;
    if (length == 0)
        return true;
    std::vector<char> bytes(static_cast<size_t>(length));
    if (!buffer.GetBytes(bytes.data(), static_cast<uint32_t>(length)))
        return false;
    argument = tString(bytes.data(), length);
    hasArgument = true;
    return true;
}

} // namespace vandrel
