/*
 * Converts host error numbers into the file manager's own error codes, and turns those codes into
 * readable text. Both directions work by linear search over constant tables, so there is no state
 * to set up and no order of calls to respect. A failure first goes through HostErrorToFE, and the
 * resulting code can later be handed to FileErrorText, which picks the English text and passes it
 * to Translate. On Linux, ENOENT becomes 161 and then "The system cannot find the file
 * specified.", while ENOSPC becomes 714 and then "Unix : No space left on device."
 */
#include "lib_base/fileerrors.h"

#include <cerrno>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"

namespace vandrel {

namespace {

// One row ties a code, a host condition and a text together, so the same table serves both
// HostErrorToFE (searching by hostErrno) and FileErrorTextUntranslated (searching by code). The
// code can't be computed from the errno by adding an offset, because some conditions have no row:
// on Linux EPERM is 1 and maps to 691, but ENOSPC is 28 and maps to 714, not 718.
struct tUnixEntry {
    // Runs from 691 to 814 without gaps or duplicates. These ends must agree with kFEUnixFirst and
    // kFEUnixLast, because the text lookup uses those two to decide which table to search.
    int32_t code;
    // Written as the errno macro, so the number comes from the platform's own headers and only the
    // code is fixed here.
    int hostErrno;
    // Null for 692 (ENOENT) and 707 (EISDIR). HostErrorToFE does not return these two codes, since
    // the generic table catches both conditions first and gives 161 and 52. Asking for the text of
    // 692 or 707 directly yields the "Unexpected error code" fallback.
    const char *text;
};

// The Unix family: one code per Linux error condition, in errno order.
const tUnixEntry kUnixFamily[] = {
    {691, EPERM, "Unix : Operation not permitted."},
    {692, ENOENT, nullptr},
    {693, ESRCH, "Unix : No process matches the specified process ID."},
    {694, EINTR, "Unix : Operation was interrupted by a system call."},
    {695, EIO, "Unix : I/O error."},
    {696, E2BIG, "Unix : Argument list too long."},
    {697, ENOEXEC, "Unix : Invalid executable file format."},
    {698, ECHILD, "Unix : There are no child processes."},
    {699, EAGAIN, "Unix : Resource temporarily unavailable."},
    {700, EACCES, "Unix : Permission denied, the file permissions do not allow the attempted operation."},
    {701, ENOTBLK, "Unix : Block device required."},
    {702, EBUSY, "Unix : Requested device or resource is busy."},
    {703, EEXIST,
     "Unix : File exists, an existing file was specified in a context where it only makes sense to specify a "
     "new file."},
    {704, EXDEV, "Unix : Invalid cross-device link."},
    {705, ENODEV,
     "Unix : The wrong type of device was given to a function that expects a particular sort of device."},
    {706, ENOTDIR, "Unix : A file that isn't a directory was specified when a directory is required."},
    {707, EISDIR, nullptr},
    {708, EINVAL, "Unix : Invalid argument."},
    {709, ENFILE, "Unix : There are too many distinct file openings in the entire system."},
    {710, EMFILE, "Unix : The current process has too many files open and can't open anymore"},
    {711, ENOTTY, "Unix : Inappropriate I/O control operation."},
    {712, ETXTBSY, "Unix : Text file busy."},
    {713, EFBIG, "Unix : File is to large to this system."},
    {714, ENOSPC, "Unix : No space left on device."},
    {715, ESPIPE, "Unix : Invalid seek operation."},
    {716, EROFS, "Unix : Read-only file system."},
    {717, EMLINK, "Unix : Too many links; the link count of a single file would become too large."},
    {718, EPIPE, "Unix : Broken pipe, there is no process reading from the other end of a pipe."},
    {719, EDOM, "Unix : Numerical argument out of domain."},
    {720, ERANGE, "Unix : Numerical result out of range."},
    {721, EDEADLK,
     "Deadlock avoided, allocating a system resource would have resulted in a deadlock situation."},
    {722, ENAMETOOLONG, "Unix : File name too long."},
    {723, ENOLCK, "Unix : No file lock available."},
    {724, ENOSYS, "Unix : Function not supported in this implementation."},
    {725, ENOTEMPTY, "Unix : Directory not empty, where an empty directory was expected."},
    {726, ENOMSG, "Unix : No message of desired type."},
    {727, EIDRM, "Unix : Identifier removed."},
    {728, ECHRNG, "Unix : Channel number out of range."},
    {729, EL2NSYNC, "Unix : Level 2 not synchronized."},
    {730, EL3HLT, "Unix : Level 3 halted."},
    {731, EL3RST, "Unix : Level 3 reset."},
    {732, ELNRNG, "Unix : Link number out of range."},
    {733, EUNATCH, "Unix : Protocol driver not attached."},
    {734, ENOCSI, "Unix : No CSI structure available."},
    {735, EL2HLT, "Unix : Level 2 halted."},
    {736, EBADE, "Unix : Invalid exchange."},
    {737, EBADR, "Unix : Invalid request descriptor"},
    {738, EXFULL, "Unix : Exchange full."},
    {739, ENOANO, "Unix : No anode."},
    {740, EBADRQC, "Unix : Invalid request code."},
    {741, EBADSLT, "Unix : Invalid slot."},
    {742, EBFONT, "Unix : Bad font file format."},
    {743, ENOSTR, "Unix : Device not a stream."},
    {744, ENODATA, "Unix : No data available."},
    {745, ETIME, "Unix : Timer expired."},
    {746, ENOSR, "Unix : Out of streams resources"},
    {747, ENONET, "Unix : Machine is not on the network."},
    {748, ENOPKG, "Unix : Package not installed."},
    {749, EREMOTE, "Unix : Object is remote."},
    {750, ENOLINK, "Unix : Link has been severed."},
    {751, EADV, "Unix : Advertise error."},
    {752, ESRMNT, "Unix : Srmount error."},
    {753, ECOMM, "Unix : Communication error on send"},
    {754, EPROTO, "Unix : Protocol error."},
    {755, EMULTIHOP, "Unix : Multihop attempted."},
    {756, EDOTDOT, "Unix : RFS specific error."},
    {757, EBADMSG, "Unix : Bad message."},
    {758, EOVERFLOW, "Unix : Value too large for defined data type."},
    {759, ENOTUNIQ, "Unix : Name not unique on network."},
    {760, EBADFD, "Unix : File descriptor in bad state."},
    {761, EREMCHG, "Unix : Remote address changed."},
    {762, ELIBACC, "Unix : Can not access a needed shared library."},
    {763, ELIBBAD, "Unix : Accessing a corrupted shared library."},
    {764, ELIBSCN, "Unix : .lib section in a.out corrupted"},
    {765, ELIBMAX, "Unix : Attempting to link in too many shared libraries"},
    {766, ELIBEXEC, "Unix : Cannot exec a shared library directly"},
    {767, EILSEQ, "Unix : Invalid or incomplete multibyte or wide character"},
    {768, ERESTART, "Unix : Interrupted system call should be restarted."},
    {769, ESTRPIPE, "Unix : Streams pipe error."},
    {770, EUSERS, "Unix : The file quota system is confused because there are too many users."},
    {771, ENOTSOCK, "Unix :  A file that isn't a socket was specified when a socket is required."},
    {772, EDESTADDRREQ, "Unix : No default destination address was set for the socket."},
    {773, EMSGSIZE,
     "Unix : The size of a message sent on a socket was larger than the supported maximum size."},
    {774, EPROTOTYPE, "Unix : The socket type does not support the requested communications protocol."},
    {775, ENOPROTOOPT,
     "Unix : You specified a socket option that doesn't make sense for the particular protocol being used by "
     "the socket"},
    {776, EPROTONOSUPPORT,
     "Unix : The socket domain does not support the requested communications protocol."},
    {777, ESOCKTNOSUPPORT, "Unix : The socket type is not supported."},
    {778, EOPNOTSUPP, "Unix : The operation you requested is not supported."},
    {779, EPFNOSUPPORT, "Unix : The socket communications protocol family you requested is not supported."},
    {780, EAFNOSUPPORT, "Unix : The address family specified for a socket is not supported."},
    {781, EADDRINUSE, "Unix : The requested socket address is already in use."},
    {782, EADDRNOTAVAIL, "Unix : The requested socket address is not available."},
    {783, ENETDOWN, "Unix : A socket operation failed because the network was down."},
    {784, ENETUNREACH,
     "Unix : A socket operation failed because the subnet containing the remote host was unreachable"},
    {785, ENETRESET, "Unix : A network connection was reset because the remote host crashed."},
    {786, ECONNABORTED, "Unix : A network connection was aborted locally."},
    {787, ECONNRESET, "Unix : Connection reset by peer."},
    {788, ENOBUFS, "Unix : The kernel's buffers for I/O operations are all in use."},
    {789, EISCONN, "Unix : You tried to connect a socket that is already connected."},
    {790, ENOTCONN, "Unix : Transport endpoint is not connected, the socket is not connected to anything."},
    {791, ESHUTDOWN, "Unix : The socket has already been shut down."},
    {792, ETOOMANYREFS, "Unix : Too many references: cannot splice."},
    {793, ETIMEDOUT, "Unix : Connection timed out."},
    {794, ECONNREFUSED, "Unix : Connection refused."},
    {795, EHOSTDOWN, "Unix : The remote host for a requested network connection is down."},
    {796, EHOSTUNREACH, "Unix : The remote host for a requested network connection is not reachable."},
    {797, EALREADY,
     "Unix : An operation is already in progress on an object that has non-blocking mode selected."},
    {798, EINPROGRESS,
     "Unix : An operation that cannot complete immediately was initiated on an object that has non-blocking "
     "mode selected."},
    {799, ESTALE, "Unix : Stale NFS file handle."},
    {800, EUCLEAN, "Unix : Structure needs cleaning."},
    {801, ENOTNAM, "Unix : Not a XENIX named type file."},
    {802, ENAVAIL, "Unix : No XENIX semaphores available."},
    {803, EISNAM, "Unix : Is a named type file."},
    {804, EREMOTEIO, "Unix : Remote I/O error."},
    {805, EDQUOT, "Unix : Disk quota exceeded."},
    {806, ENOMEDIUM, "Unix : No medium found."},
    {807, EMEDIUMTYPE, "Unix : Wrong medium type."},
    {808, ECANCELED, "Unix : The operation was canceled before the operation was finished."},
    {809, ENOKEY, "Unix : Required key not available."},
    {810, EKEYEXPIRED, "Unix : Key has expired."},
    {811, EKEYREVOKED, "Unix : Key has been revoked."},
    {812, EKEYREJECTED, "Unix : Key was rejected by service"},
    {813, EOWNERDEAD, "Unix : Robust mutexes: Owner died."},
    {814, ENOTRECOVERABLE, "Unix : robust mutexes: State not recoverable."},
};

// A text for a code outside 691..814. There is no errno here because these rows are used only to
// find texts. A row with a code inside the Unix range would not be found, as the lookup searches
// only kUnixFamily for that range.
struct tTextEntry {
    // Rows are not sorted by code, so the lookup has to scan them. Each code appears once; if one
    // were repeated, the first row would win.
    int32_t code;
    // Must not be null, since the lookup returns it without a check. A text can hold percent
    // signs, as the one for 580 does with its %1, %2 and %3. Nothing here fills those in, so such
    // a text must not be used as a printf format.
    const char *text;
};

// Generic codes and the Windows-family conditions the file manager names.
const tTextEntry kTexts[] = {
    {2, "Unix : File/directory not found"},
    {4, "Unix : filedes is bad."},
    {5, "Unix : Too many symbolic links encountered while traversing the path."},
    {6, "Unix : Bad address."},
    {7, "Unix : Out of memory (i.e. kernel memory)."},
    {8, "Unix : O_NONBLOCK | O_WRONLY is set, the named file is a FIFO and no process has the file open for "
        "reading. Or, the file is a device special file and no corresponding device exists."},
    {0, "Operation sucess"},
    {-1, "Operation failed or undefined error"},
    {222, "Win : The function is incorrect."},
    {161, "The system cannot find the file specified."},
    {430, "Win : The system cannot find the specified path."},
    {548, "Win : The system cannot open the file."},
    {13, "Access is denied."},
    {228, "Win : The internal file identifier is incorrect."},
    {399, "Win : Not enough storage is available to process this command."},
    {421, "Win : Not enough storage is available to complete this operation."},
    {210, "Win : The system cannot find the specified drive."},
    {159, "The file exists."},
    {360, "Win : There are no more files."},
    {579, "Win : The media is write protected."},
    {407, "Win : The drive is not ready."},
    {106, "Win : Data error (cyclic redundancy check)."},
    {516, "Win : The process cannot access the file because it is being used by another process."},
    {313,
     "Win : The process cannot access the file because another process has locked a portion of the file."},
    {580, "Win : The wrong disk is in the drive. Insert %2 (Volume Serial Number: %3) into drive %1."},
    {514, "Win : Too many files opened for sharing."},
    {176, "Win : Reached End Of File."},
    {175, "Win : The disk is full."},
    {79, "Win : The directory or file cannot be created."},
    {252, "Win : The parameter is incorrect."},
    {125, "Win : There is not enough space on the disk."},
    {188, "Win : The data area passed to a system call is too small."},
    {248, "Win : The file name, directory name, or volume label is syntactically incorrect."},
    {118, "The directory is not empty."},
    {52, "Win: The specified path name is invalid.\nLinux: Pathname refers to a directory and the access "
         "requested involved writing."},
    {25, "Win : Attempt to create file that already exists."},
    {163, "The file name or extension is too long."},
    {121, "The directory name is invalid."},
    {160, "The volume for a file was externally altered and the opened file is no longer valid."},
    {401, "Win : Not enough server storage is available to process this command."},
    {381, "Win : Insufficient system resources exist to complete the requested service."},
    {388, ""},
    {247, ""},
    {583, "Win : Invalid output handle."},
    {587, "Win : Corrupt compressed file format."},
    {588, "Win : Out of space for output file."},
    {585, "Win : Insufficient memory for LZFile structure."},
    {586, "Win : Bad global handle."},
    {584, "Win : Input parameter out of acceptable range."},
    {589, "Win : Compression algorithm not recognized."},
    {348, "Win : The list of servers for this workgroup is not currently available"},
};

// Host conditions that have a generic code, so that the usual failures read as the user expects.
struct tErrnoEntry {
    // The search key. Each condition appears once in this table, though several conditions may
    // share a code.
    int hostErrno;
    // Must have a row in kTexts, or the user would see only the fallback text. The plain numbers 5
    // to 8 below have theirs there.
    int32_t code;
};

// Searched before kUnixFamily, so a row here overrides the Unix code of the same condition:
// ENOTEMPTY gives 118 and not 725. EBADF, ELOOP, EFAULT, ENOMEM and ENXIO have no row in
// kUnixFamily, so without their rows here they would be logged as unexpected and end as -1. EACCES
// and EPERM both give 13, which means the original errno cannot be recovered from the code.
const tErrnoEntry kGenericErrno[] = {
    {ENOENT, kFEFileNotFound},
    {EEXIST, kFEFileExists},
    {EACCES, kFEAccessDenied},
    {EPERM, kFEAccessDenied},
    {ENOTEMPTY, kFEDirNotEmpty},
    {ENAMETOOLONG, kFENameTooLong},
    {EISDIR, kFEInvalidPath},
    {EBADF, kFEBadDescriptor},
    {ELOOP, 5},
    {EFAULT, 6},
    {ENOMEM, 7},
    {ENXIO, 8},
};

} // namespace

// Expects a raw host number, not a code that has already been converted. The two number spaces
// overlap, so a second conversion changes the meaning: on Linux ELOOP becomes code 5, and passing
// that 5 in again would read it as EIO and return 695. The file and line arguments are used only
// for the log message.
int32_t HostErrorToFE(int32_t hostCode, const char *file, int32_t line) {
    // Success and the general failure value mean the same in both number spaces. Neither has a
    // table row, so without this test they would be logged as unexpected, and 0 would turn into
    // -1.
    if (hostCode == 0 || hostCode == -1)
        return hostCode;
    // This loop has to come first. Seven conditions, among them ENOENT and EACCES, are in both
    // tables, and searching the Unix family first would return codes such as 692, which has no
    // text.
    for (const auto &g : kGenericErrno)
        if (g.hostErrno == hostCode)
            return g.code;
    // Reached only by conditions without a generic code, for example EROFS, which gives 716.
    for (const auto &u : kUnixFamily)
        if (u.hostErrno == hostCode)
            return u.code;
    // The translated message is itself the format string, so a translation has to keep %d, %s and
    // %d in this order to match the arguments. A null file is replaced by an empty string, because
    // passing null for %s is undefined.
    ConsoleLogPrintf(Translate("tDiskManLocalAbs", "*** hostToFE() cod [%d] at [%s:%d] unexpected\n"),
                     hostCode, file ? file : "", line);
    // The original number survives only in the log line above; the caller sees a plain failure.
    return kFEFailed;
}

// Returns a pointer to a string literal, so the caller must not free it and it stays valid for the
// whole run.
const char *FileErrorTextUntranslated(int32_t code) {
    // The range alone selects the table. A Unix code that finds no text does not go on to kTexts,
    // and a code outside the range never looks in kUnixFamily.
    if (code >= kFEUnixFirst && code <= kFEUnixLast) {
        // A row with a null text is passed over like a mismatch, so the scan runs to the end and
        // reaches the fallback.
        for (const auto &u : kUnixFamily)
            if (u.code == code && u.text)
                return u.text;
    } else {
        // This branch also covers 0 and -1, so success and general failure have texts of their
        // own.
        for (const auto &t : kTexts)
            if (t.code == code)
                return t.text;
    }
    // Reached from both branches: by unknown codes such as 9 or 900, and by 692 and 707, whose
    // rows carry no text.
    return "Unexpected error code";
}

// Unknown codes are accepted too, as their fallback text goes through the same translation.
tString FileErrorText(int32_t code) {
    // The English text is passed to Translate with the same context name as the log message above.
    // Rewording a table entry therefore also changes what Translate is asked for.
    return tString(Translate("tDiskManLocalAbs", FileErrorTextUntranslated(code)));
}

} // namespace vandrel
