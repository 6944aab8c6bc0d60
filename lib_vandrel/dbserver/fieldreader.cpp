/*
 * Reads request fields strictly in the order the handler asks for them. Failures stick: an overrun
 * stays in the comm buffer and a bad value in bad_, while reading goes on with harmless values. A
 * handler can thus read everything and ask Complete() once, before it uses a value.
 */
#include "lib_vandrel/dbserver/fieldreader.h"

#include <cmath>

#include "lib_common/commbuffer.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

int16_t tFieldReader::Short() {
    return buffer_.GetShort();
}

int32_t tFieldReader::Int() {
    return buffer_.GetInt();
}

char tFieldReader::Byte() {
    return buffer_.GetChar();
}

const tString &tFieldReader::Text() {
    return buffer_.GetString(text_);
}

// Cuts toward zero: 12.9 gives 12 and -12.9 gives -12. The bounds lie inside the int64_t range, so
// the cast is always defined.
int64_t tFieldReader::FromDouble(double value) {
    // A fraction is cut off, as every number of the client's numeric type is read; only a value no 64-bit
    // record number holds is refused.
    if (!std::isfinite(value) || value < -9.0e18 || value > 9.0e18) {
        bad_ = true;
        return 0;
    }
    return static_cast<int64_t>(std::trunc(value));
}

int64_t tFieldReader::Recno() {
    if (recnoAsDouble_)
        return DoubleRecno();
    return buffer_.GetInt();
}

int64_t tFieldReader::DoubleRecno() {
    double value = buffer_.GetDouble();
    return buffer_.Overrun() ? 0 : FromDouble(value);
}

int32_t tFieldReader::Length(int32_t max) {
    int32_t n = buffer_.GetInt();
    if (buffer_.Overrun())
        return 0;
    if (n < 0 || n > max || n > buffer_.GetUnread()) {
        bad_ = true;
        return 0;
    }
    return n;
}

void tFieldReader::Bytes(std::vector<char> &out, int32_t n) {
    out.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
    if (n > 0 && !buffer_.GetBytes(out.data(), static_cast<uint32_t>(n)))
        bad_ = true;
}

bool tFieldReader::Complete() {
    if (!buffer_.Overrun() && !bad_)
        return true;
    // Chosen before Reset(), while Overrun() still describes the request; an overrun outranks a
    // bad value.
    int16_t status = buffer_.Overrun() ? COMM_PARAM_ERROR : COMMAND_FAILED;
    buffer_.Reset();
    buffer_.SetRetCode(status);
    return false;
}

} // namespace vandrel
