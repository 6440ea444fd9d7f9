/*
 * Opens files and directories at machine paths, which sys::path turns into real ones, and reads
 * them into strings of bounded size. An opened value carries its status along with its descriptor,
 * so read_opened and read_acpi_table take a failed open as it is and pass its state on without
 * reading. Both read from the descriptor's current offset, so each needs a descriptor that nothing
 * has read from yet. The descriptor class owns the file number, and every early return closes the
 * file through it.
 */
#include "support/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "support/machine.hpp"

namespace VM::files {
namespace {

status failure_of(int error) { return error == ENOENT || error == ENOTDIR ? status::missing : status::failed; }

// The ACPI header's length field: four bytes, little-endian, at offset 4.
constexpr std::size_t acpi_header_size = 36;
// Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted by
// 24 would not fit a signed int. The bytes 24 01 00 00 (hex) give 0x124, or 292.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// Closes the file held so far, then takes over the other's and leaves it -1, so that one object
// alone closes each file. Without the self-check, a move onto itself would close the file and lose
// its number.
descriptor& descriptor::operator=(descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

descriptor::~descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

opened open_read_only(const std::string& machine_path) {
    const std::string real = sys::path(machine_path);
    opened out;
    int fd;
    do fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        out.state = failure_of(errno);
        return out;
    }
    out.file = descriptor(fd);
    out.state = status::ok;
    return out;
}

opened open_regular(const std::string& machine_path) {
    opened out = open_read_only(machine_path);
    if (out.state != status::ok) return out;
    struct stat st {};
    // Checking the descriptor rather than the path ties the answer to the very file that will be
    // read.
    if (::fstat(out.file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.state = status::failed;
        // Assigning an empty descriptor closes the file at once, so a failed result holds none.
        out.file = descriptor();
        return out;
    }
    out.size = st.st_size;
    return out;
}

// May give fewer bytes than asked; 0 means the end of the file, and -1 an error other than an
// interruption.
ssize_t read_some(int fd, void* buffer, std::size_t count) {
    ssize_t got;
    do got = ::read(fd, buffer, count);
    while (got < 0 && errno == EINTR);
    return got;
}

// Leaves the descriptor's own offset where it was, unlike read_some.
ssize_t read_at(int fd, void* buffer, std::size_t count, off_t offset) {
    ssize_t got;
    do got = ::pread(fd, buffer, count, offset);
    while (got < 0 && errno == EINTR);
    return got;
}

std::size_t read_fully(int fd, void* buffer, std::size_t want) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t have = 0;
    while (have < want) {
        const ssize_t got = read_some(fd, bytes + have, want - have);
        // The end of the file and an error both stop here; callers learn of either only by
        // comparing the result with what they wanted.
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    return have;
}

namespace {

// The bytes of an opened regular file, at most `limit` of them (see
// read_regular).
contents read_opened(const opened& f, std::size_t limit) {
    contents out;
    out.state = f.state;
    if (f.state != status::ok) return out;

    // The buffer grows as the file gives more: most files are far smaller
    // than their bound, and the size that fstat reports is 0 for sysfs and
    // /proc files.
    std::size_t have = 0;
    for (;;) {
        if (have == out.bytes.size()) {
            if (have >= limit) {
                char more;
                out.cut = read_some(f.file.fd(), &more, 1) > 0;
                break;
            }
            // With a limit of 10000 the buffer grows to 4096, 8192 and then 10000 bytes; the next
            // pass finds it full and tries one byte more.
            out.bytes.resize(std::min(limit, std::max<std::size_t>(4096, have * 2)));
        }
        const ssize_t got = read_some(f.file.fd(), &out.bytes[have], out.bytes.size() - have);
        if (got == 0) break;
        if (got < 0) {
            out.state = status::failed;
            out.bytes.clear();
            return out;
        }
        have += static_cast<std::size_t>(got);
    }
    // Drops the unused tail of the buffer, which resize had filled with zeros.
    out.bytes.resize(have);
    return out;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

contents read_regular(const std::string& machine_path, std::size_t limit) {
    return read_opened(open_regular(machine_path), limit);
}

contents read_user_file(const std::string& machine_path, std::size_t limit) {
    const std::string real = sys::path(machine_path);
    int fd;
    do fd = ::open(real.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // Its state starts as failed, so the later refusals return it unchanged; only the first open
    // can turn it into missing.
    contents refused;
    if (fd < 0) {
        refused.state = failure_of(errno);
        return refused;
    }
    // Must stay open until the comparison below: it keeps the number in the /proc path valid and
    // the inode from being reused.
    const descriptor place{fd};
    struct stat checked {};
    // A link at the last step gives a descriptor of the link itself.
    if (::fstat(place.fd(), &checked) != 0 || !S_ISREG(checked.st_mode)) return refused;

    // The process's own view of its descriptor, not a machine path.
    const std::string again = "/proc/self/fd/" + std::to_string(place.fd());
    opened f;
    // O_NOFOLLOW is absent here because the /proc entry is itself a link that open has to follow.
    do fd = ::open(again.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return refused;
    f.file = descriptor(fd);
    struct stat st {};
    if (::fstat(f.file.fd(), &st) != 0 || !same_file(st, checked)) return refused;
    f.state = status::ok;
    f.size = st.st_size;
    return read_opened(f, limit);
}

contents read_acpi_table(const std::string& machine_path, std::size_t limit) {
    return read_acpi_table(open_regular(machine_path), limit, nullptr);
}

contents read_acpi_table(const opened& f, std::size_t limit, std::string* header_out) {
    contents out;
    out.state = f.state;
    if (f.state != status::ok) return out;
    // Every return from here on reports failure until the whole table has been read.
    out.state = status::failed;

    unsigned char header[acpi_header_size];
    if (read_fully(f.file.fd(), header, sizeof header) < sizeof header) return out;
    // Handed over before the checks on size and length, so the caller gets the header of a
    // rejected table too.
    if (header_out) header_out->assign(reinterpret_cast<const char*>(header), sizeof header);
    // The sign is tested first, as a negative size would turn into a huge number in the cast.
    if (f.size < 0 || static_cast<std::uintmax_t>(f.size) > acpi_table_limit) return out;
    const std::uint32_t length = le32(header + 4);
    if (length < acpi_header_size || length > acpi_table_limit) return out;
    if (length > limit) {
        out.cut = true;
        return out;
    }

    out.bytes.resize(length);
    std::memcpy(&out.bytes[0], header, sizeof header);
    // For a table of exactly 36 bytes this is 0, and read_fully then returns 0 without reading,
    // which counts as success.
    const std::size_t rest = length - sizeof header;
    if (read_fully(f.file.fd(), &out.bytes[sizeof header], rest) < rest) {
        out.bytes.clear();
        return out;
    }
    out.state = status::ok;
    return out;
}

std::string link_target(const std::string& machine_path) {
    char target[256];
    const ssize_t n = ::readlink(sys::path(machine_path).c_str(), target, sizeof target);
    // readlink cuts a long target without saying so, so a completely filled buffer is treated as
    // unreadable rather than returned in part.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
    return std::string(target, static_cast<std::size_t>(n));
}

listing list_directory(const std::string& machine_path, std::size_t limit) {
    listing out;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir{::opendir(sys::path(machine_path).c_str()), ::closedir};
    if (!dir) {
        out.state = failure_of(errno);
        return out;
    }
    out.state = status::ok;
    while (out.names.size() < limit) {
        const dirent* entry = ::readdir(dir.get());
        // readdir gives null at the end and on an error alike, so the state stays ok in both
        // cases.
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        out.names.emplace_back(entry->d_name);
    }
    return out;
}

}  // namespace VM::files
