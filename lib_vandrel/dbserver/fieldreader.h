#pragma once

#include <cstdint>
#include <vector>

#include "lib_base/stringz.h"

namespace vandrel {

class tCommBuffer;

// Reads the fields of one request from the session's comm buffer. The request is untrusted: a field cut
// short (the buffer's overrun) and a value that cannot be what it stands for (a record number that is not
// a finite number in range, a length or count below 0 or beyond the bytes left) mark the request malformed.
// Complete() then writes the reply (-86 for a field cut short, -19 for a bad value) and the handler stops.
// Used on the session thread for the life of one handler.
class tFieldReader {
public:
    // Record numbers are doubles for clients that said so, else int32.
    tFieldReader(tCommBuffer &buffer, bool recnoAsDouble) : buffer_(buffer), recnoAsDouble_(recnoAsDouble) {}

    int16_t Short();
    int32_t Int();
    char Byte();
    bool Flag() { return Byte() != 0; }
    const tString &Text();
    // A record number in the session's form, or always a double.
    int64_t Recno();
    int64_t DoubleRecno();
    // A byte count that must be 0..bytes left (and at most max); a bad one reads as 0.
    int32_t Length(int32_t max);
    // Copies n bytes of the request (n from Length) into out.
    void Bytes(std::vector<char> &out, int32_t n);
    // Marks a value the handler itself found out of range.
    void Refuse() { bad_ = true; }

    // True when every field so far was there and valid. Otherwise the comm buffer holds the reply.
    bool Complete();

private:
    int64_t FromDouble(double value);

    tCommBuffer &buffer_;
    bool recnoAsDouble_;
    bool bad_ = false;
    tString text_;
};

} // namespace vandrel
