#pragma once

// The client homes of a server under test over the stand-in OCI library (tests/standins/oci), in a folder of
// the caller's: ORACLE_HOME/lib/libclntsh.so and TB_HOME/lib/libtboci.so as copies of the stand-in, and an
// empty tnsnames.ora under TNS_ADMIN.

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace vandrel::test {

// The stand-in OCI library's file; programs built without it have no OCI kinds.
inline std::string StandinOciPath() {
#ifdef VANDREL_STANDIN_OCI_PATH
    return VANDREL_STANDIN_OCI_PATH;
#else
    return "";
#endif
}

class tOCIHome {
public:
    // False (with the reason in Failure()) when the folder cannot be made or the stand-in is not there.
    bool Make(const std::filesystem::path &dir) {
        dir_ = dir;
        std::error_code error;
        std::filesystem::create_directories(dir / "tns", error);
        if (!error)
            std::ofstream((dir / "tns" / "tnsnames.ora").string());
        if (StandinOciPath().empty()) {
            failure_ = "this program is built without the stand-in OCI library";
            return false;
        }
        for (const auto &[home, name] : {std::pair<const char *, const char *>{"orahome", "libclntsh.so"},
                                         std::pair<const char *, const char *>{"tbhome", "libtboci.so"}}) {
            if (!error)
                std::filesystem::create_directories(dir / home / "lib", error);
            if (!error)
                std::filesystem::copy_file(StandinOciPath(), dir / home / "lib" / name,
                                           std::filesystem::copy_options::overwrite_existing, error);
        }
        if (error)
            failure_ = "cannot make the client homes in " + dir.string() + ": " + error.message();
        return !error;
    }
    const std::string &Failure() const { return failure_; }

    std::string OracleHome() const { return (dir_ / "orahome").string(); }
    std::string TiberoHome() const { return (dir_ / "tbhome").string(); }
    std::string TnsAdmin() const { return (dir_ / "tns").string(); }

private:
    std::filesystem::path dir_;
    std::string failure_;
};

} // namespace vandrel::test
