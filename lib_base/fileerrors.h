#pragma once

#include <cstdint>

#include "lib_base/stringz.h"

namespace vandrel {

// File-error codes: the file manager's own code space, the same wherever a code was produced.
// -1 failure, 0 success, 2..8 generic Unix-worded conditions, 9..690 the Windows family (with generic codes
// inside it), 691..814 the Unix family (Linux errno conditions in errno order).
enum : int32_t {
    kFEFailed = -1,
    kFESuccess = 0,
    kFEBadDescriptor = 4,
    kFEAccessDenied = 13,
    kFEInvalidPath = 52, // also: a directory where a file was needed
    kFEDirNotEmpty = 118,
    kFEInvalidDirName = 121,
    kFEFileExists = 159,
    kFEVolumeChanged = 160,
    kFEFileNotFound = 161,
    kFENameTooLong = 163,
    kFESharingViolation = 516,
    kFEUnixFirst = 691,
    kFEUnixLast = 814,
};

// Turns a host error number (errno; 0 and -1 pass through) into a file-error code. A number the table does
// not know is logged with the caller's source position and gives -1.
int32_t HostErrorToFE(int32_t hostCode, const char *file, int32_t line);

// The untranslated text of a file-error code; never null ("Unexpected error code" for unknown codes).
const char *FileErrorTextUntranslated(int32_t code);

// The translated text of a file-error code.
tString FileErrorText(int32_t code);

} // namespace vandrel
