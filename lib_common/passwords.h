#pragma once

#include <cstdint>
#include <string>

#include "lib_base/stringz.h"

namespace vandrel {

// Key material of stored passwords: the pass phrase whose first 24 bytes are the AES-192 key of the
// current form, and the key of the legacy scrambler. Both are settings; the defaults are built in.
// Never written to a log, a trace or a report.
struct tPasswordKeys {
    std::string PassPhrase;
    std::string ScramblerKey;
};

// Names of the settings (section General) that override the built-in key material.
constexpr const char *kPassPhraseSetting = "PasswordPassPhrase";
constexpr const char *kScramblerKeySetting = "PasswordScramblerKey";

// The built-in key material: a 27-letter pass phrase and a 10-byte scrambler key.
const tPasswordKeys &BuiltInPasswordKeys();
// The process-wide key material (the built-in one until SetPasswordKeys). Thread-safe.
tPasswordKeys GetPasswordKeys();
// Installs process-wide key material. Refused (false, nothing changed) when the pass phrase is shorter
// than 24 bytes or the scrambler key is empty.
bool SetPasswordKeys(const tPasswordKeys &keys);

// The marker that starts a stored value of the current form; callers add and strip it.
constexpr const char *kPasswordMarker = "\\\\";

// Current form: Base64 of (check value, IV block, cipher block), without the marker.
// An empty password gives an empty text and true; false when the cipher fails or the password is
// longer than the string size limit allows.
bool EncryptPassword(const tString &password, tString &out);
bool EncryptPassword(const tString &password, tString &out, const tPasswordKeys &keys);

// Decodes a stored value of the current form (without the marker). An empty input gives an empty text
// and true. Anything malformed (bad Base64, IV length not 16, cipher length not a positive multiple of
// 16 that matches the payload, wrong check value, failing cipher) gives false and an empty text.
// The two-argument forms log the reason to the console log; the form with `failure` only returns it
// (translated, without any key or password bytes), for callers that must not log under a lock.
bool DecryptPassword(const tString &stored, tString &out);
bool DecryptPassword(const tString &stored, tString &out, const tPasswordKeys &keys);
bool DecryptPassword(const tString &stored, tString &out, const tPasswordKeys &keys, tString &failure);

// Check value of a payload: sum of i * b(i) over the bytes (signed), modulo 65536, as signed 16-bit.
int16_t PasswordCRC(const tString &bytes);
int16_t PasswordCRC(const uint8_t *bytes, int32_t length);

// How reading a stored password value ended.
enum class tSecretRead {
    Missing,     // no value: there is no stored password
    Found,       // out holds the clear password
    Undecodable, // a stored value exists but cannot be deciphered: the caller must fail, not use ""
};

// A stored value as the ini files hold it: the marker and the current form, or else the legacy form.
// Reports nothing itself; on Undecodable, failure holds the translated reason (never key or password bytes).
tSecretRead DecodeStoredPassword(const tString &stored, tString &out, const tPasswordKeys &keys,
                                 tString &failure);
// The current form with its marker (an empty password gives an empty text); false when it cannot be made.
bool EncodeStoredPassword(const tString &password, tString &out, const tPasswordKeys &keys);

// Legacy form: the bytes scrambled in place with the scrambler key (no marker, no framing).
void ScramblePassword(char *buffer, int32_t length, const tPasswordKeys &keys);
void UnscramblePassword(char *buffer, int32_t length, const tPasswordKeys &keys);

} // namespace vandrel
