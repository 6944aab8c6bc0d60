/*
 * Decides whether a sent user and password are the configured administrator's. Both sides are
 * trimmed, the stored password is deciphered, and digests of the texts are compared. One flag
 * records whether the configuration can match at all and joins in only at the final result.
 */
#include "lib_vandrel/qorglobals/admincheck.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "lib_base/stringz.h"
#include "lib_common/configcache.h"
#include "lib_common/passwords.h"

namespace vandrel {

namespace {

// Equal texts, in a time that depends on neither text (their digests are compared).
bool SameSecret(const tString &a, const tString &b) {
    // Digests give both sides one length, whatever the lengths of the texts, as CRYPTO_memcmp
    // compares a single given size.
    unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(a.c_str()), static_cast<size_t>(a.Length()), da);
    SHA256(reinterpret_cast<const unsigned char *>(b.c_str()), static_cast<size_t>(b.Length()), db);
    return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

// The overwrite comes before Clear(), which would drop the length it needs.
void Wipe(tString &text) {
    if (!text.IsEmpty())
        OPENSSL_cleanse(text.Data(), static_cast<size_t>(text.Length()));
    text.Clear();
}

} // namespace

bool CheckAdministrator(tConfigCache &config, const char *user, const char *password) {
    tString givenUser(user ? user : ""), givenPassword(password ? password : "");
    givenUser.Trim().Upper();
    givenPassword.Trim();

    tString configuredUser;
    config.GetString("General", "user", "", configuredUser);
    configuredUser.Trim().Upper();
    tString stored, configuredPassword, failure;
    config.GetString("General", "password", "", stored);
    stored.Trim();
    bool usable = !stored.IsEmpty() &&
                  DecodeStoredPassword(stored, configuredPassword, config.GetPasswordKeys(), failure) ==
                      tSecretRead::Found;
    Wipe(stored);
    configuredPassword.Trim();
    // Two empty texts have equal digests, so without this an empty login would match an empty
    // configuration.
    usable = usable && !configuredUser.IsEmpty() && !configuredPassword.IsEmpty();

    // Both comparisons run whatever the first gave.
    const bool userMatches = SameSecret(givenUser, configuredUser);
    const bool passwordMatches = SameSecret(givenPassword, configuredPassword);
    Wipe(givenPassword);
    Wipe(configuredPassword);
    return usable && userMatches && passwordMatches;
}

} // namespace vandrel
