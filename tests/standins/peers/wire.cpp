/*
 * Turns request bytes into typed values and scripted answers into bytes, so tests can compare what
 * a client sent and choose exactly what it gets back. ParseFields walks a layout with a single
 * read position and stops at the first field that does not fit. On the sending side the tReply
 * setters append parts and record options, and nothing is encoded until Frame runs, which is why
 * one scripted reply can serve either byte order. Both directions share the same number
 * convention: lowest byte first, reversed when swap is set.
 */
#include "tests/standins/peers/wire.h"

#include <algorithm>
#include <cstring>

namespace vandrel::standin {

namespace {

// The bytes 01 02 read at width 2 give 0x0201 (513), or 0x0102 (258) with swap. There is no bounds
// check and no sign extension: the caller first makes sure that width bytes remain and then casts
// to the signed type.
uint64_t ReadNumber(std::string_view bytes, size_t pos, int width, bool swap) {
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) {
        // The cast to uint8_t comes before widening because char may be signed; a byte such as
        // 0xFF would otherwise set all the higher bits of v.
        auto b = static_cast<uint8_t>(bytes[pos + (swap ? width - 1 - k : k)]);
        v |= static_cast<uint64_t>(b) << (8 * k);
    }
    return v;
}

// Inverse of ReadNumber. Only the low width bytes of bits are written, so higher bits are dropped.
void WriteNumber(std::string &out, uint64_t bits, int width, bool swap) {
    for (int k = 0; k < width; ++k) {
        int shift = 8 * (swap ? width - 1 - k : k);
        out += static_cast<char>((bits >> shift) & 0xFF);
    }
}

const char *KindName(tField kind) {
    switch (kind) {
    case tField::Byte:
        return "byte";
    case tField::I16:
        return "int16";
    case tField::I32:
        return "int32";
    case tField::F64:
        return "f64";
    case tField::Text:
        return "text";
    case tField::Block:
        return "block";
    }
    return "?";
}

} // namespace

bool tValue::operator==(const tValue &other) const {
    if (kind != other.kind)
        return false;
    switch (kind) {
    case tField::F64:
        // Comparing the bits makes a NaN equal to the same NaN and keeps 0.0 apart from -0.0,
        // which the == of doubles would not do.
        return std::memcmp(&d, &other.d, sizeof d) == 0;
    case tField::Text:
    case tField::Block:
        return s == other.s;
    default:
        return i == other.i;
    }
}

tValue Byte(uint8_t v) {
    return {tField::Byte, v, 0, {}};
}
tValue I16(int16_t v) {
    return {tField::I16, v, 0, {}};
}
tValue I32(int32_t v) {
    return {tField::I32, v, 0, {}};
}
tValue F64(double v) {
    return {tField::F64, 0, v, {}};
}
tValue Text(std::string v) {
    return {tField::Text, 0, 0, std::move(v)};
}
tValue Block(std::string v) {
    return {tField::Block, 0, 0, std::move(v)};
}

std::ostream &operator<<(std::ostream &out, const tValue &v) {
    out << KindName(v.kind) << '(';
    switch (v.kind) {
    case tField::F64:
        // 17 significant digits are enough to tell any two different doubles apart in a failure
        // message.
        out.precision(17);
        out << v.d;
        break;
    case tField::Text:
        // Only the printout is shortened; comparison uses the whole text, so two unequal long
        // texts can print alike.
        out << '"' << (v.s.size() > 80 ? v.s.substr(0, 80) + "..." : v.s) << '"';
        break;
    case tField::Block:
        out << v.s.size() << " bytes";
        break;
    default:
        out << v.i;
    }
    return out << ')';
}

std::ostream &operator<<(std::ostream &out, const std::vector<tValue> &values) {
    out << '{';
    for (size_t k = 0; k < values.size(); ++k)
        out << (k ? ", " : "") << values[k];
    return out << '}';
}

// After a failure, out still holds the fields decoded before the bad one. After success, fault is
// left as it was.
bool ParseFields(std::string_view bytes, const tLayout &layout, bool swap, std::vector<tValue> &out,
                 std::string &fault) {
    out.clear();
    size_t pos = 0;
    // The min keeps the unsigned subtraction from wrapping when optional exceeds the number of
    // fields.
    size_t required = layout.fields.size() - std::min(layout.optional, layout.fields.size());
    for (size_t f = 0; f < layout.fields.size(); ++f) {
        // The bytes may end before any of the optional fields: with 5 fields and optional 2,
        // messages of 3, 4 or 5 fields pass. Callers therefore have to look at the size of out.
        // Ending partway through an optional field is still a fault.
        if (pos == bytes.size() && f >= required)
            return true;
        tField kind = layout.fields[f];
        size_t left = bytes.size() - pos;
        auto missing = [&](const char *what) {
            fault = "field " + std::to_string(f + 1) + " (" + KindName(kind) + "): " + what;
            return false;
        };
        switch (kind) {
        case tField::Byte:
        case tField::I16:
        case tField::I32:
        case tField::F64: {
            int width = kind == tField::Byte ? 1 : kind == tField::I16 ? 2 : kind == tField::I32 ? 4 : 8;
            if (left < static_cast<size_t>(width))
                return missing("the message ends inside it");
            uint64_t bits = ReadNumber(bytes, pos, width, swap);
            pos += width;
            tValue v{kind, 0, 0, {}};
            // The narrowing casts bring the sign back: int16 bits 0xFFFF become -1, while a byte
            // 0xFF stays 255.
            if (kind == tField::Byte)
                v.i = static_cast<uint8_t>(bits);
            else if (kind == tField::I16)
                v.i = static_cast<int16_t>(bits);
            else if (kind == tField::I32)
                v.i = static_cast<int32_t>(bits);
            else
                std::memcpy(&v.d, &bits, sizeof v.d);
            out.push_back(std::move(v));
            break;
        }
        case tField::Text: {
            size_t nul = bytes.find('\0', pos);
            if (nul == std::string_view::npos)
                return missing("no NUL before the end of the message");
            out.push_back(Text(std::string(bytes.substr(pos, nul - pos))));
            pos = nul + 1;
            break;
        }
        case tField::Block: {
            if (left < 4)
                return missing("the message ends inside its length");
            auto n = static_cast<int32_t>(ReadNumber(bytes, pos, 4, swap));
            pos += 4;
            // The length is compared with what remains after its own 4 bytes. Zero is valid and
            // yields an empty block.
            if (n < 0 || static_cast<size_t>(n) > bytes.size() - pos)
                return missing("its length runs past the end of the message");
            out.push_back(Block(std::string(bytes.substr(pos, n))));
            pos += n;
            break;
        }
        }
    }
    if (pos != bytes.size()) {
        fault = std::to_string(bytes.size() - pos) + " bytes left over after the last field";
        return false;
    }
    return true;
}

tReply &tReply::Short(int16_t v) {
    // Passing through the unsigned type of the same width keeps the sign from spreading into the
    // 64-bit field: -4 is stored as 0xFFFC.
    parts_.push_back({tKind::Number, 2, static_cast<uint16_t>(v), {}});
    return *this;
}
tReply &tReply::Int(int32_t v) {
    parts_.push_back({tKind::Number, 4, static_cast<uint32_t>(v), {}});
    return *this;
}
tReply &tReply::Double(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    parts_.push_back({tKind::Number, 8, bits, {}});
    return *this;
}
tReply &tReply::Byte(uint8_t v) {
    parts_.push_back({tKind::Number, 1, v, {}});
    return *this;
}
tReply &tReply::Text(std::string_view v) {
    std::string bytes(v);
    bytes += '\0';
    parts_.push_back({tKind::Text, 0, 0, std::move(bytes)});
    return *this;
}
tReply &tReply::Raw(std::string_view bytes) {
    parts_.push_back({tKind::Raw, 0, 0, std::string(bytes)});
    return *this;
}
tReply &tReply::Trailer(std::string_view bytes) {
    parts_.push_back({tKind::Trailer, 0, 0, std::string(bytes)});
    return *this;
}
tReply &tReply::Optional() {
    // A mark adds no bytes to the frame; only EndsWholeAt takes notice of it.
    parts_.push_back({tKind::Mark, 0, 0, {}});
    return *this;
}

// Walks the parts with at as the payload offset where part k starts. For Short, Int, Optional,
// Text("ab") the parts start at 0, 2, 6 and 6 and end at 9: 6 and 9 are whole, 2 is not because
// the Int would be missing, and 7 is not because it splits the text. Truncate and Cut play no part
// here.
bool tReply::EndsWholeAt(size_t n) const {
    size_t at = 0;
    for (size_t k = 0; k < parts_.size(); ++k) {
        const tPart &p = parts_[k];
        if (at == n) {
            if (p.kind == tKind::Mark || p.kind == tKind::Trailer)
                return true;
            bool textsOnly = std::all_of(parts_.begin() + k, parts_.end(), [](const tPart &q) {
                return q.kind == tKind::Text || q.kind == tKind::Mark || q.kind == tKind::Trailer;
            });
            if (textsOnly)
                return true;
        }
        size_t size = p.kind == tKind::Number ? static_cast<size_t>(p.width) : p.bytes.size();
        // Inside a trailer any offset will do, not just a part boundary, since the client does not
        // read those bytes.
        if (p.kind == tKind::Trailer && n >= at && n < at + size)
            return true;
        at += size;
    }
    return n == at;
}
tReply &tReply::Prefix(int64_t value) {
    prefix_ = value;
    return *this;
}
tReply &tReply::Cut(size_t n) {
    cut_ = n;
    return *this;
}
tReply &tReply::Truncate(size_t n) {
    truncate_ = n;
    return *this;
}
// Measured on the built frame, so Truncate shortens the result while a false Prefix leaves it
// alone.
size_t tReply::PayloadLength() const {
    return Frame(false).size() - 4;
}
// This setter and the three after it only store how the reply is to be delivered. Frame ignores
// them, so whoever sends the reply must ask Silent, Closes, Held and DelayMs.
tReply &tReply::ThenClose() {
    close_ = true;
    return *this;
}
tReply &tReply::Silence() {
    silence_ = true;
    return *this;
}
tReply &tReply::Hold() {
    hold_ = true;
    return *this;
}
tReply &tReply::Delay(int ms) {
    delayMs_ = ms;
    return *this;
}

std::string tReply::Frame(bool swap) const {
    std::string payload;
    for (const tPart &p : parts_) {
        if (p.kind == tKind::Number)
            WriteNumber(payload, p.bits, p.width, swap);
        else
            payload += p.bytes;
    }
    // Truncation has to precede the prefix and cutting has to follow it. With a 10-byte payload,
    // Truncate(6) sends 10 bytes whose prefix says 10, a consistent short message; Cut(6) sends 6
    // bytes whose prefix says 14, a broken one. A limit beyond the actual size changes nothing.
    if (truncate_ && *truncate_ < payload.size())
        payload.resize(*truncate_);
    std::string frame;
    // The true length counts the 4 prefix bytes too, so an empty payload is announced as 4.
    int64_t prefix = prefix_ ? *prefix_ : static_cast<int64_t>(payload.size() + 4);
    WriteNumber(frame, static_cast<uint32_t>(prefix), 4, swap);
    frame += payload;
    if (cut_ && *cut_ < frame.size())
        frame.resize(*cut_);
    return frame;
}

} // namespace vandrel::standin
