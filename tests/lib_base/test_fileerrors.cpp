/*
 * Checks how errno values become the library's own error codes and how those codes become texts.
 * hostToFE on a tDiskManLocal and the free function HostErrorToFE do the first step, GetErrorText
 * and FileErrorText the second. Values without a mapping give -1 and leave a line on standard
 * output that names the caller.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "lib_base/diskman.h"
#include "lib_base/fileerrors.h"

using namespace vandrel;

// Common conditions share generic codes, so EACCES and EPERM both become 13 and the difference
// between them is lost. Other values get codes that rise with errno.
TEST(FileErrors, HostErrorsMapIntoTheOwnCodeSpace) {
    struct {
        int host;
        int32_t code;
        const char *text;
    } cases[] = {
        {0, 0, "Operation sucess"},
        {-1, -1, "Operation failed or undefined error"},
        {ENOENT, 161, "The system cannot find the file specified."},
        {EACCES, 13, "Access is denied."},
        {EPERM, 13, "Access is denied."},
        {EEXIST, 159, "The file exists."},
        {ENOTEMPTY, 118, "The directory is not empty."},
        {ENAMETOOLONG, 163, "The file name or extension is too long."},
        {EBADF, 4, "Unix : filedes is bad."},
        {ENOTDIR, 706, "Unix : A file that isn't a directory was specified when a directory is required."},
        {ENOSPC, 714, "Unix : No space left on device."},
        {EDEADLK, 721,
         "Deadlock avoided, allocating a system resource would have resulted in a deadlock situation."},
        {ENOTRECOVERABLE, 814, "Unix : robust mutexes: State not recoverable."},
    };
    tDiskManLocal dm;
    for (const auto &c : cases) {
        int32_t code = dm.hostToFE(c.host, "test", 1);
        EXPECT_EQ(code, c.code) << c.host;
        EXPECT_STREQ(dm.GetErrorText(code).c_str(), c.text) << c.host;
    }
    // The family follows the errno order, skipping the conditions with generic codes.
    EXPECT_EQ(HostErrorToFE(EAGAIN, "t", 1), 699);
    // On Linux EDEADLK is 35 and gives 721, and ENOMSG is 42 and gives 726. Seven errno steps make
    // five codes because ENAMETOOLONG (36) and ENOTEMPTY (39) have generic ones.
    EXPECT_EQ(HostErrorToFE(ENOMSG, "t", 1), 726);
    EXPECT_EQ(HostErrorToFE(ENOTSOCK, "t", 1), 771);
}

TEST(FileErrors, UnknownHostErrorsAreLogged) {
    // The result -1 is also the regular answer for host error -1, so the logged line is what marks
    // a value as unknown. File and line in it come from the caller's arguments.
    for (int host : {41, 1441, -7}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(HostErrorToFE(host, "caller.cpp", 77), -1);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(
            out.find("*** hostToFE() cod [" + std::to_string(host) + "] at [caller.cpp:77] unexpected\n"),
            std::string::npos)
            << out;
    }
    ::testing::internal::CaptureStdout();
    HostErrorToFE(0, "x", 1);
    HostErrorToFE(-1, "x", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(FileErrors, Texts) {
    // Unused numbers lie inside the range as well as outside it: 692 and 707 fail just as 815
    // does, one past the highest code mapped above.
    for (int32_t code : {815, -2, 1, 3, 692, 707, 100000})
        EXPECT_STREQ(FileErrorText(code).c_str(), "Unexpected error code") << code;
    EXPECT_STREQ(FileErrorText(247).c_str(), "");
    EXPECT_STREQ(FileErrorText(388).c_str(), "");
    EXPECT_STREQ(FileErrorText(52).c_str(),
                 "Win: The specified path name is invalid.\nLinux: Pathname refers to a "
                 "directory and the access requested involved writing.");
    EXPECT_STREQ(FileErrorText(516).c_str(),
                 "Win : The process cannot access the file because it is being used by another process.");
    EXPECT_STREQ(FileErrorText(2).c_str(), "Unix : File/directory not found");
    // Code 691 keeps its text although EPERM itself is mapped to 13.
    EXPECT_STREQ(FileErrorText(691).c_str(), "Unix : Operation not permitted.");
}
