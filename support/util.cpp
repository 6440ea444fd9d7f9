#include "support/util.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/io.hpp"
#include "support/machine.hpp"

namespace VM::util {
namespace {

namespace fs = std::filesystem;

// Appends what the descriptor gives until end of file, an error (EAGAIN
// included) or `limit` bytes in `out`.
template <typename Buffer>
void read_until_end(int fd, Buffer& out, std::size_t limit) {
    char chunk[65536];
    while (out.size() < limit) {
        const std::size_t want = std::min(sizeof chunk, limit - out.size());
        const ssize_t n = io::read_some(fd, chunk, want);
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
}

bool exists_at(const std::string& real_path) {
    std::error_code ec;
    const fs::file_status st = fs::status(real_path, ec);
    // ENOENT and ENOTDIR mean "not there"; every other failure (EACCES on a
    // directory of the path, ELOOP, ENAMETOOLONG) also answers false: what
    // cannot be reached is treated like what is absent, as a dangling link is.
    if (ec) return false;
    return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

}  // namespace

bool exists(const char* path) {
    if (!path) return false;
    try {
        return exists_at(sys::path(path));
    } catch (...) {
        return false;
    }
}

bool is_privileged() {
    auto& m = sys::current();
    const uid_t ruid = m.real_uid();
    const uid_t euid = m.effective_uid();
    return euid == 0 || ruid != euid;
}

std::string read_file(const char* path) {
    std::string text;
    if (!path || !*path) return text;
    std::string logical;
    if (path[0] == '~') {
        // No user-name lookup: "~name/x" becomes $HOME + "name/x".
        const char* home = sys::current().env("HOME");
        if (!home) return text;
        logical = std::string(home) + (path + 1);
    } else {
        logical = path;
    }
    if (logical.empty()) return text;
    if (!exists_at(sys::path(logical))) return text;

    const io::fd_closer file{io::open_read_only(logical)};
    if (file.fd < 0) return text;
    read_until_end(file.fd, text, max_read_bytes);
    // Read line by line, each line is followed by one newline: the same as
    // the bytes themselves plus a newline when the last line lacks one.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    return text;
}

std::vector<std::uint8_t> read_file_binary(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (!path) return bytes;
    const io::fd_closer file{io::open_read_only(path)};
    if (file.fd < 0) return bytes;
    read_until_end(file.fd, bytes, max_read_bytes);
    return bytes;
}

bool is_proc_running(const char* name) {
    if (!name) return false;
    try {
        std::error_code ec;
        fs::directory_iterator it(sys::path("/proc"), ec);
        if (ec) return false;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return false;
            std::error_code sec;
            if (!fs::is_directory(it->status(sec)) || sec) continue;

            const std::string pid = it->path().filename().string();
            if (pid.empty() ||
                !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;

            const io::fd_closer file{io::open_read_only("/proc/" + pid + "/cmdline")};
            if (file.fd < 0) continue;
            // Only the first argument matters, so reading stops at its NUL.
            std::string first;
            char chunk[4096];
            bool ended = false;
            while (!ended && first.size() < max_read_bytes) {
                const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                const char* nul = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<std::size_t>(n)));
                const std::size_t take = nul ? static_cast<std::size_t>(nul - chunk) : static_cast<std::size_t>(n);
                first.append(chunk, take);
                ended = nul != nullptr;
            }
            if (first.empty()) continue;  // kernel threads, exited processes, empty argv[0]

            const std::size_t slash = first.rfind('/');
            const std::string base = slash == std::string::npos ? first : first.substr(slash + 1);
            if (base == name) return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool is_directory(const char* path) {
    if (!path) return false;
    try {
        std::error_code ec;
        const fs::file_status st = fs::status(sys::path(path), ec);
        return !ec && st.type() == fs::file_type::directory;
    } catch (...) {
        return false;
    }
}

bool is_executable(const char* path) {
    if (!path) return false;
    try {
        return ::access(sys::path(path).c_str(), X_OK) == 0;
    } catch (...) {
        return false;
    }
}

std::string read_once(const char* path, std::size_t max_bytes) {
    std::string text;
    if (!path || max_bytes == 0) return text;
    try {
        const io::fd_closer file{io::open_read_only(path)};
        if (file.fd < 0) return text;
        text.resize(max_bytes);
        ssize_t n;
        do {
            n = ::read(file.fd, &text[0], max_bytes);
        } while (n < 0 && errno == EINTR);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return text;
    } catch (...) {
        return std::string();
    }
}

std::vector<std::string> list_directory(const char* path) {
    std::vector<std::string> names;
    if (!path) return names;
    try {
        std::error_code ec;
        fs::directory_iterator it(sys::path(path), ec);
        if (ec) return names;
        for (const fs::directory_iterator end; it != end && names.size() < max_directory_entries;
             it.increment(ec)) {
            if (ec) break;
            names.push_back(it->path().filename().string());
        }
    } catch (...) {
        // Keeps the names gathered so far.
    }
    return names;
}

}  // namespace VM::util
