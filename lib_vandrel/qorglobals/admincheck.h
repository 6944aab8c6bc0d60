#pragma once

namespace vandrel {

class tConfigCache;

// The administrator check of request 250, the same on the monitor and the data port: the user (trimmed,
// compared without regard to case) and the password (trimmed, compared exactly) against General/user and the
// stored General/password. No configured user, and a configured password that is missing, empty or does not
// decipher, never match, whatever was sent. The comparison takes the same time wherever the texts differ, and
// nothing of either text is logged.
bool CheckAdministrator(tConfigCache &config, const char *user, const char *password);

} // namespace vandrel
