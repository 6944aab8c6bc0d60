/*
 * Builds the field list and the value stream of a bulk insert by chained calls, and owns the
 * fields the list points to.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib_base/list.h"
#include "lib_base/memstream.h"
#include "lib_vandrel/dbconn/field.h"

namespace vandrel::test {

// The fields of a bulk insert and the stream of their values, as a client sends them.
class tBulk {
public:
    // Empties the list while owned_ still holds the fields it points to.
    ~tBulk() { fields_.Clear(); }
    tBulk &Field(const char *name, char type, uint16_t length = 10) {
        owned_.emplace_back(std::make_unique<tField>(name, type, length, 0, true, true));
        fields_.Add(owned_.back().get());
        return *this;
    }
    tBulk &Value(const std::string &bytes) {
        // An empty value is a zero length with nothing behind it.
        stream_.WriteMSInt(static_cast<int32_t>(bytes.size()));
        stream_.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        return *this;
    }
    // Writes a length alone, so that a test can announce bytes that do not follow.
    tBulk &Raw(int32_t length) {
        stream_.WriteMSInt(length);
        return *this;
    }
    tArray<tField> &Fields() { return fields_; }
    TMemoryStream &Stream() {
        // Rewinds to the first value for the reader.
        stream_.Seek(0);
        return stream_;
    }

private:
    std::vector<std::unique_ptr<tField>> owned_;
    tArray<tField> fields_;
    TMemoryStream stream_;
};

} // namespace vandrel::test
