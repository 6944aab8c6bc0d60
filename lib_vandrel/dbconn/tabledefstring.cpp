// The table-definition string: the binary record of a definition in a memory stream (little-endian, texts
// NUL-terminated), carried as upper-case hexadecimal. SLAVE servers keep their definitions in the master's
// lock engine in this form, so a text read back is outside data and is checked before use.

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel {

// Writes header values, then fields, then indexes, one after another with no tags or version mark.
// FromDefStr reads them back purely by order and width, so a value added, moved or widened here
// needs the same change there, including the minimum record sizes it passes to Count.
bool tTableDefinition::GetDefStr(tString &text) const {
    TMemoryStream stream;
    stream.SetLength(kDefStrBufferSize); // a definition that fits never reallocates
    stream.Seek(0);
    stream.WriteMSBoolean(m_systemTable);
    stream.WriteMSBoolean(m_view);
    stream.WriteMSString(m_name);
    stream.WriteMSString(m_fullName);
    stream.WriteMSString(m_masterName);
    stream.WriteMSInt(m_hashId);
    stream.WriteMSInt(m_recordLength);
    stream.WriteMSBoolean(m_memo);
    stream.WriteMSInt(m_recnoPos);
    stream.WriteMSInt(m_recDelPos);
    stream.WriteMSInt(m_deletedPos);
    stream.WriteMSInt(m_recInpPos);
    stream.WriteMSInt(m_stampPos);
    stream.WriteMSInt(m_insDtPos);
    stream.WriteMSInt(m_registeredCount);
    stream.WriteMSBoolean(m_auditable);
    stream.WriteMSByte(m_autoRecno);
    stream.WriteMSBoolean(m_largeRecno);
    stream.WriteMSInt(m_recnoIndexId);
    stream.WriteMSBoolean(m_timeStampField);
    stream.WriteMSBoolean(m_temporary);
    stream.WriteMSBoolean(m_rowStamp);
    stream.WriteMSBoolean(m_rowInsDt);
    stream.WriteMSInt(m_keepAlive);
    stream.WriteMSDouble(m_timerStart);
    // The count goes before its records because the reader has no other way to tell where the
    // fields end and the index count begins. The index and key counts further down work the same
    // way.
    stream.WriteMSInt(static_cast<int32_t>(m_fields.size()));
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const tField &f = *m_fields[i];
        stream.WriteMSString(f.Name);
        stream.WriteMSByte(static_cast<uint8_t>(f.Type));
        stream.WriteMSString(f.DBTypeName);
        stream.WriteMSUint16(f.Length);
        stream.WriteMSUint16(f.Decimals);
        stream.WriteMSBoolean(f.Registered);
        stream.WriteMSInt(f.BufferOffset);
        // The number written is the loop position, not a member of the field; FromDefStr reads
        // past it and numbers the fields by their order.
        stream.WriteMSInt(static_cast<int32_t>(i));
        stream.WriteMSBoolean(f.Nullable);
        stream.WriteMSBoolean(f.DefaultMismatch);
    }
    stream.WriteMSInt(static_cast<int32_t>(m_indexes.size()));
    for (const auto &index : m_indexes) {
        stream.WriteMSString(index->Name);
        stream.WriteMSBoolean(index->ReverseScan);
        stream.WriteMSBoolean(index->Virtual);
        stream.WriteMSInt(index->GetKeyCount());
        // Keys are signed field positions stored as raw 16-bit patterns. A key of -1 travels as
        // 65535 and turns back into -1 in FromDefStr, which refuses it.
        for (int16_t key : index->Keys)
            stream.WriteMSUint16(static_cast<uint16_t>(key));
    }
    // Two hex digits per byte plus the NUL must fit the lock engine's buffer.
    uint32_t used = stream.GetPosition();
    // The size is tested only once everything is written. A record of 100 bytes, for example,
    // needs 201 characters: 200 digits and the NUL.
    if (used * 2 + 1 > static_cast<uint32_t>(kDefStrBufferSize)) {
        ConsoleLogPrintf("[FATAL] %s",
                         Translate("tTableDefinition",
                                   "[tTableDefinition::GetDefStr] Table Structure String Overflow.\n"));
        // Clearing the text keeps a caller that ignores the result from using what the string held
        // before.
        text.Clear();
        return false;
    }
    // The stream was sized to the whole buffer at the start, so it is cut to the bytes written
    // before the conversion. Otherwise the unused tail would become hex digits too, and FromDefStr
    // would refuse them as extra bytes.
    stream.SetLength(static_cast<int32_t>(used));
    text = stream.GetHexString();
    return true;
}

// Copies the text with its NUL and cannot check the room: the caller must supply kDefStrBufferSize
// characters, the most the other overload lets through. On failure the buffer is left as it was.
bool tTableDefinition::GetDefStr(char *buffer) const {
    tString text;
    if (!buffer || !GetDefStr(text))
        return false;
    std::memcpy(buffer, text.c_str(), std::strlen(text.c_str()) + 1);
    return true;
}

// Reads the binary record with every length checked before the stream is asked, so that a short or
// corrupt text ends in a refusal, never in a stream assertion.
class tDefStrReader {
public:
    // Holds only a reference, so the stream must outlive the reader.
    explicit tDefStrReader(TMemoryStream &stream) : m_stream(stream) {}

    // The flag never goes back to true. After the first failed read the later ones return zero,
    // false or an empty text without touching the stream, so a caller can read a run of values and
    // test once at the end.
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && Remaining() == 0; }

    bool Boolean() { return Need(1) ? m_stream.ReadMSBoolean() : false; }
    uint8_t Byte() { return Need(1) ? m_stream.ReadMSByte() : 0; }
    uint16_t Uint16() { return Need(2) ? m_stream.ReadMSUint16() : 0; }
    int32_t Int() { return Need(4) ? m_stream.ReadMSInt() : 0; }
    double Double() { return Need(8) ? m_stream.ReadMSDouble() : 0.0; }
    // Looks for the NUL within the remaining bytes before the stream reads the text. With the
    // bytes 41 42 left and no 00 after them, the read fails instead of running past the data.
    tString String() {
        if (!m_ok)
            return tString();
        uint32_t remaining = Remaining();
        // The position counts from the start of the data, while the buffer begins with a header,
        // so both are added to reach the next unread byte.
        const uint8_t *at = m_stream.GetBuffer() + m_stream.GetHeaderSize() + m_stream.GetPosition();
        if (std::memchr(at, 0, remaining) == nullptr) {
            m_ok = false;
            return tString();
        }
        return tString(m_stream.ReadMSString().c_str());
    }
    // A count that the rest of the text can hold at `minBytes` each.
    int32_t Count(uint32_t minBytes) {
        int32_t n = Int();
        // With 100 bytes left and 18 per record, 5 is accepted (90) and 6 is refused (108). The
        // product is taken in 64 bits because in 32 bits a count of 238609295 times 18 would wrap
        // round to 14 and pass.
        if (!m_ok || n < 0 || static_cast<uint64_t>(n) * minBytes > Remaining()) {
            m_ok = false;
            return 0;
        }
        return n;
    }

private:
    // The subtraction is unsigned and relies on the position never passing the data length, which
    // holds because the reads check the remaining bytes first.
    uint32_t Remaining() const { return m_stream.GetDataLength() - m_stream.GetPosition(); }
    bool Need(uint32_t n) {
        if (m_ok && Remaining() < n)
            m_ok = false;
        return m_ok;
    }

    TMemoryStream &m_stream;
    bool m_ok = true;
};

namespace {

// Strips spaces, and no other white space, from both ends and reports the digits as an offset and
// a length. " 0A1B " gives begin 1 and length 4; "0A1" fails for its odd count. The two outputs
// are set only on success.
bool ValidHex(const char *text, size_t *begin, size_t *length) {
    size_t n = std::strlen(text);
    size_t b = 0;
    while (b < n && text[b] == ' ')
        ++b;
    size_t e = n;
    while (e > b && text[e - 1] == ' ')
        --e;
    // The upper limit matches GetDefStr, whose longest text is kDefStrBufferSize - 1 digits.
    if (e == b || (e - b) % 2 != 0 || e - b >= static_cast<size_t>(kDefStrBufferSize))
        return false;
    // The cast matters: isxdigit is undefined for negative values, which a plain char above 127
    // can be.
    for (size_t i = b; i < e; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    *begin = b;
    *length = e - b;
    return true;
}

void Refuse(tString *error, const char *why) {
    if (error)
        *error = why;
}

} // namespace

// Parses into a new definition and returns it only when the whole text was consumed, the rebuilt
// fields match the header, and the names and hash are those of the requested table. Every refusal
// returns null, drops the partial definition and gives the reason through `error` if the caller
// passed one.
std::unique_ptr<tTableDefinition> tTableDefinition::FromDefStr(const char *table, const char *environment,
                                                               const char *text, tString *error) {
    size_t begin = 0, length = 0;
    if (!text || !ValidHex(text, &begin, &length)) {
        Refuse(error, "definition string is not hexadecimal text of a valid length");
        return nullptr;
    }
    auto def = std::make_unique<tTableDefinition>(table, environment);
    def->m_timerStart = 0;
    // The names the constructor made from the arguments are saved now because the reads below
    // overwrite both members; they are compared at the end.
    tString expectedName = def->m_name;
    tString expectedFull = def->m_fullName;

    TMemoryStream stream;
    stream.SetHexString(tString(std::string(text + begin, length).c_str()));
    stream.Seek(0);
    tDefStrReader in(stream);

    def->m_systemTable = in.Boolean();
    def->m_view = in.Boolean();
    def->m_name = in.String();
    def->m_fullName = in.String();
    def->m_masterName = in.String();
    def->m_hashId = in.Int();
    // Values that can be worked out from the fields go into locals, not members, so that they can
    // be compared with the rebuilt definition afterwards.
    int32_t recordLength = in.Int();
    bool memo = in.Boolean();
    int32_t positions[6];
    for (int32_t &p : positions)
        p = in.Int();
    int32_t registeredCount = in.Int();
    def->m_auditable = in.Boolean();
    def->m_autoRecno = in.Byte();
    def->m_largeRecno = in.Boolean();
    int32_t recnoIndexId = in.Int();
    bool timeStampField = in.Boolean();
    def->m_temporary = in.Boolean();
    bool rowStamp = in.Boolean();
    bool rowInsDt = in.Boolean();
    def->m_keepAlive = in.Int();
    def->m_timerStart = in.Double();
    // Kinds 0 to 2 are accepted. A truncated header is not reported here: it falls through with
    // zero counts to the AtEnd test.
    if (in.Ok() && def->m_autoRecno > 2) {
        Refuse(error, "definition string holds an unknown record-numbering kind");
        return nullptr;
    }
    // name, type, DB type, length, decimals, registered, offset, number, two flags: at least 18 bytes
    int32_t fieldCount = in.Count(18);
    // Count only bounds the number by the text's size; this is the separate limit of the table
    // model.
    if (in.Ok() && fieldCount > kMaxTableFields) {
        Refuse(error, "definition string holds too many fields");
        return nullptr;
    }
    std::vector<int32_t> storedOffsets;
    // A failed count comes back as 0, so the reservation never sees a negative or unbounded size.
    storedOffsets.reserve(static_cast<size_t>(fieldCount));
    for (int32_t i = 0; i < fieldCount && in.Ok(); ++i) {
        tString name = in.String();
        char type = static_cast<char>(in.Byte());
        tString dbType = in.String();
        uint16_t len = in.Uint16();
        uint16_t dec = in.Uint16();
        bool registered = in.Boolean();
        int32_t offset = in.Int();
        in.Int(); // the stored number: a field's number is its position
        bool nullable = in.Boolean();
        bool mismatch = in.Boolean();
        // Tested before the field is added, so zeros from a failed read never become a field.
        if (!in.Ok())
            break;
        // Rebuild with the AddField rules; the result must agree with what the header claims.
        tField *field = def->AddFieldChecked(name.c_str(), type, len, dec, registered);
        if (!field) {
            Refuse(error, "definition string holds a field of an unknown registered type");
            return nullptr;
        }
        field->DBTypeName = dbType;
        field->Nullable = nullable;
        field->DefaultMismatch = mismatch;
        storedOffsets.push_back(offset);
    }
    // The minimum of 7 is 1 for the NUL of an empty name, 1 for each flag and 4 for the key count.
    int32_t indexCount = in.Ok() ? in.Count(7) : 0; // name, two flags, key count
    for (int32_t i = 0; i < indexCount && in.Ok(); ++i) {
        tString name = in.String();
        bool reverse = in.Boolean();
        bool isVirtual = in.Boolean();
        // Count has already made sure that two bytes per key are there, so the key loop needs no
        // test of its own.
        int32_t keys = in.Count(2);
        if (!in.Ok())
            break;
        auto index = std::make_unique<tIndexDefinition>(name.c_str(), reverse);
        index->Virtual = isVirtual;
        for (int32_t k = 0; k < keys; ++k) {
            int16_t key = static_cast<int16_t>(in.Uint16());
            // Keys are zero-based positions: with 5 fields, 0 to 4 pass and 5 is refused.
            if (key < 0 || key >= fieldCount) {
                Refuse(error, "definition string holds an index key outside the fields");
                return nullptr;
            }
            index->Keys.push_back(key);
        }
        def->m_indexes.push_back(std::move(index));
    }
    // The loops above stop silently on a failed read, so this is where truncation is reported,
    // along with bytes left over after the last index. It must come before the comparisons, which
    // assume complete data.
    if (!in.AtEnd()) {
        Refuse(error, "definition string is truncated or carries extra bytes");
        return nullptr;
    }

    // Same order as the six positions in the header; the comparison goes by place.
    const int16_t recomputed[6] = {def->m_recnoPos,  def->m_recDelPos, def->m_deletedPos,
                                   def->m_recInpPos, def->m_stampPos,  def->m_insDtPos};
    // The index id cannot be derived from the fields, so it is only held to -1 to 32767, which
    // lets the later cast to 16 bits keep its value.
    bool agrees = recordLength == def->m_recordLength && registeredCount == def->m_registeredCount &&
                  memo == def->m_memo && timeStampField == def->m_timeStampField && recnoIndexId >= -1 &&
                  recnoIndexId <= 32767;
    for (int i = 0; i < 6; ++i)
        agrees = agrees && positions[i] == recomputed[i];
    for (int32_t i = 0; agrees && i < fieldCount; ++i)
        agrees = storedOffsets[static_cast<size_t>(i)] == def->m_fields[static_cast<size_t>(i)]->BufferOffset;
    if (!agrees) {
        Refuse(error, "definition string disagrees with its own fields");
        return nullptr;
    }
    // The text must belong to the table asked for. The names are compared exactly, case included,
    // and the stored hash must equal the one computed from the full name.
    if (std::strcmp(def->m_name.c_str(), expectedName.c_str()) != 0 ||
        std::strcmp(def->m_fullName.c_str(), expectedFull.c_str()) != 0 ||
        def->m_hashId != TableKeyHash(def->m_fullName.c_str())) {
        Refuse(error, "definition string names another table");
        return nullptr;
    }
    def->m_recnoIndexId = static_cast<int16_t>(recnoIndexId);
    // AddField derived these from the names; the header is the writer's word for them.
    def->m_rowStamp = rowStamp;
    def->m_rowInsDt = rowInsDt;
    return def;
}

} // namespace vandrel
