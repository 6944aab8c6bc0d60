// The SQL text of a statement or query request: plain, or enciphered by clients built from 20180809 on.

#include <cstring>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/crypto.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/dbserver.h"

namespace vandrel {

namespace {

constexpr const char *kSource = "tDBServer::ROP_SQLEXEC";
// The first client build that puts the cipher flag before the text.
constexpr int32_t kCipherFlagBuild = 20180809;
// Bytes of the IV the cipher takes.
constexpr int32_t kIVBytes = 16;

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

} // namespace

// Lengths in the request are the client's: an IV shorter than the cipher's, a cipher text that is not a
// positive multiple of the block, or anything reaching past the request or the string limit is refused like
// a text that does not decipher, without reading past what was sent.
bool tDBServer::ReadSQLText(tString &text) {
    tCommBuffer &buffer = Buffer();
    text.Clear();
    const bool withFlag = GetClientBuild() >= kCipherFlagBuild && !IsEmbedded();
    const char flag = withFlag ? buffer.GetChar() : 0;
    tDBConnection *connection = GetConnection();
    auto refuse = [&](const char *warning) {
        if (warning != nullptr && connection != nullptr)
            connection->LogWarning(kSource, Tr(warning));
        text.Clear();
        buffer.Reset();
        buffer.SetRetCode(COMMAND_FAILED);
        return false;
    };
    if (flag == 0) {
        buffer.GetString(text);
        if (buffer.Overrun())
            return refuse(nullptr);
        buffer.Reset();
        return true;
    }

    const int32_t ivLength = buffer.GetInt();
    if (buffer.Overrun() || ivLength < kIVBytes || ivLength > buffer.GetUnread())
        return refuse("Error decrypting string");
    uint8_t iv[kIVBytes];
    buffer.GetBytes(iv, kIVBytes);
    if (ivLength > kIVBytes) {
        std::string rest(static_cast<size_t>(ivLength - kIVBytes), '\0');
        buffer.GetBytes(rest.data(), static_cast<uint32_t>(rest.size()));
    }
    const int32_t cipherLength = buffer.GetInt();
    if (buffer.Overrun() || cipherLength <= 0 || cipherLength % kIVBytes != 0 ||
        cipherLength > buffer.GetUnread() || static_cast<int64_t>(cipherLength) + 16 > GetStringSizeLimit())
        return refuse("Error decrypting string");
    std::string cipherText(static_cast<size_t>(cipherLength), '\0');
    buffer.GetBytes(cipherText.data(), static_cast<uint32_t>(cipherLength));
    buffer.Reset();

    tCrypto *cipher = GetSQLCipher();
    if (cipher == nullptr)
        return refuse("Encrypted string received, but there is no encryption method enabled!");
    std::string plain(static_cast<size_t>(cipherLength) + 1, '\0');
    cipher->SetIV(iv);
    const int32_t n =
        cipher->Decrypt(cipherText.data(), cipherLength, reinterpret_cast<uint8_t *>(plain.data()));
    if (n <= 0)
        return refuse("Error decrypting string");
    text = tString(plain.c_str());
    return true;
}

} // namespace vandrel
