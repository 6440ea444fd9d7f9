#include "support/util.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "support/files.hpp"
#include "support/machine.hpp"

namespace VM::util {

// ENOENT and ENOTDIR mean "not there"; every other failure (EACCES on a
// directory of the path, ELOOP, ENAMETOOLONG) also answers false: what
// cannot be reached is treated like what is absent, as a dangling link is.
bool exists(const char* path) {
    struct stat st {};
    return path && ::stat(sys::path(path).c_str(), &st) == 0;
}

bool is_privileged() {
    auto& m = sys::current();
    const uid_t ruid = m.real_uid();
    const uid_t euid = m.effective_uid();
    return euid == 0 || ruid != euid;
}

bool is_proc_running(const char* name) {
    if (!name) return false;
    const files::listing proc = files::list_directory("/proc", files::proc_listing_limit);
    for (const std::string& pid : proc.names) {
        if (!std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        // A numbered entry that is not a directory has no cmdline to open.
        const files::contents cmdline = files::read_proc_text("/proc/" + pid + "/cmdline");
        // Only the first argument matters: up to its NUL.
        const std::string_view first(cmdline.bytes.c_str());
        if (first.empty()) continue;  // kernel threads, exited processes, empty argv[0]

        const std::size_t slash = first.rfind('/');
        if (first.substr(slash == std::string_view::npos ? 0 : slash + 1) == name) return true;
    }
    return false;
}

bool is_directory(const char* path) {
    struct stat st {};
    return path && ::stat(sys::path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_executable(const char* path) { return path && ::access(sys::path(path).c_str(), X_OK) == 0; }

}  // namespace VM::util
