// Descriptors and directory handles held by scope guards, and the small
// reads that the file-based probes make through them. Paths are machine
// paths, found through VM::sys::path.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/machine.hpp"

namespace VM::io {

struct fd_closer {
    int fd;
    explicit fd_closer(int descriptor) : fd(descriptor) {}
    fd_closer(const fd_closer&) = delete;
    fd_closer& operator=(const fd_closer&) = delete;
    ~fd_closer() {
        if (fd >= 0) ::close(fd);
    }
};

struct dir_closer {
    DIR* dir;
    explicit dir_closer(DIR* handle) : dir(handle) {}
    dir_closer(const dir_closer&) = delete;
    dir_closer& operator=(const dir_closer&) = delete;
    ~dir_closer() {
        if (dir) ::closedir(dir);
    }
};

// O_NONBLOCK: a FIFO planted where a file is expected must not stall the
// probe in open() waiting for a writer; on regular and sysfs files it
// changes nothing. O_NOCTTY: a terminal there never becomes ours.
inline int open_read_only(const std::string& machine_path) {
    const std::string real = sys::path(machine_path);
    int fd;
    do fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    return fd;
}

inline DIR* open_directory(const std::string& machine_path) { return ::opendir(sys::path(machine_path).c_str()); }

// read(2), retried when a signal interrupts it.
inline ssize_t read_some(int fd, void* buffer, std::size_t count) {
    ssize_t got;
    do got = ::read(fd, buffer, count);
    while (got < 0 && errno == EINTR);
    return got;
}

// Up to `want` bytes into `buffer`: how many arrived before the end of the
// file or an error.
inline std::size_t read_fully(int fd, std::uint8_t* buffer, std::size_t want) {
    std::size_t have = 0;
    while (have < want) {
        const ssize_t got = read_some(fd, buffer + have, want - have);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    return have;
}

}  // namespace VM::io
