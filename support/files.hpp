// The one way the probes read files and list directories. Paths are machine
// paths, found through VM::sys::path, so that the tests' scripted machine can
// map them.
//
// Every open is read-only and non-blocking (O_RDONLY | O_CLOEXEC |
// O_NONBLOCK | O_NOCTTY): a FIFO planted where a file is expected does not
// stall open() waiting for a writer, and a terminal there never becomes
// ours. Reads are retried when a signal interrupts them.
//
// What the probes read is, but for two devices, a regular file: sysfs
// attributes, /proc texts, ACPI tables, files of the user. The readers below
// check that after the open (fstat), so that a FIFO, a directory or a device
// bound over such a file (a random source at a DMI attribute, say) reads as
// failed: it neither blocks nor feeds bytes that no kernel wrote. Each
// source has a bound of its own, and what lies beyond it is not read. The
// two devices that are meant (/dev/kmsg and the MSR device) are opened with
// open_read_only and read by their probes with read_some and read_at.
//
// A path that a less privileged user controls (below HOME) is another
// matter: opening a device or a FIFO has effects before any fstat (a new
// pseudo-terminal, a writer released from a FIFO), and a privileged process
// must not do that where the user points it. read_user_file looks at the
// type first, through a descriptor that opens nothing (O_PATH), and does not
// follow a link at the last step.
//
// Nothing here throws except for a failed allocation.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VM::files {

// A sysfs attribute holds at most a page.
constexpr std::size_t attribute_limit = 4096;
// The /proc texts the probes read (cpuinfo, status, cgroup, modules) are a
// few KiB, but grow with the machine: /proc/cpuinfo by about 1.5 KiB a
// hardware thread, a process's cgroup lines with the depth of its
// hierarchies. Kernel-written, so never endless; 16 MiB as the probes have
// always allowed.
constexpr std::size_t proc_text_limit = std::size_t{16} << 20;
// Logs and long lists: the kernel log (its ring buffer is at most 32 MiB,
// commonly well under 1 MiB), the USB device list, a desktop's list of
// recently used files.
constexpr std::size_t log_limit = std::size_t{16} << 20;
// An ACPI table is read to the length that its header states; a table that
// states more than this, or a file larger than this, is not one.
constexpr std::size_t acpi_table_limit = std::size_t{8} << 20;
// The tables of a machine: a few dozen files, some hundreds on the largest
// servers (a table of each kind, an SSDT per processor package or device),
// a few MiB in all. The probes that walk them look at the first this many
// names of the folder, and read this many bytes of tables in all.
constexpr std::size_t acpi_tables_limit = 1024;
constexpr std::size_t acpi_total_limit = std::size_t{32} << 20;
// The most names that list_directory keeps, unless told otherwise.
constexpr std::size_t directory_limit = 65536;
// /proc lists one directory per process, and there are at most 2^22 of
// them (the kernel's ceiling for pid_max), beside some dozens of other names.
constexpr std::size_t proc_listing_limit = (std::size_t{1} << 22) + 1024;

// How an open or a read went. `missing`: nothing is there (ENOENT, ENOTDIR).
// `failed`: something is there and could not be read as asked (no
// permission, a link loop, an error while reading, or not a regular file
// where one is expected).
enum class status { ok, missing, failed };

// An open descriptor, closed when it goes out of scope; fd is -1 when
// nothing was opened.
class descriptor {
public:
    explicit descriptor(int fd = -1) : fd_(fd) {}
    descriptor(descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    descriptor& operator=(descriptor&& other) noexcept;
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor();
    int fd() const { return fd_; }

private:
    int fd_;
};

struct opened {
    status state = status::failed;
    descriptor file;
    // The size that fstat gives; 0 for most sysfs and /proc files.
    off_t size = 0;
};

// Opens whatever is at the path (a device, for the probes that mean one).
opened open_read_only(const std::string& machine_path);
// Opens the path and fails unless it is a regular file.
opened open_regular(const std::string& machine_path);

// read(2) and pread(2), retried when a signal interrupts them.
ssize_t read_some(int fd, void* buffer, std::size_t count);
ssize_t read_at(int fd, void* buffer, std::size_t count, off_t offset);

// Up to `want` bytes into `buffer`: how many arrived before the end of the
// file or an error.
std::size_t read_fully(int fd, void* buffer, std::size_t want);

struct contents {
    status state = status::failed;
    std::string bytes;  // empty unless state is ok
    bool cut = false;   // the file goes on past the bound
    bool ok() const { return state == status::ok; }
};

// A regular file's bytes from its start, at most `limit` of them; the rest
// is left unread (one byte past the bound is read to tell that there is
// more). An error while reading fails the whole read.
contents read_regular(const std::string& machine_path, std::size_t limit);

// A regular file at a path that a less privileged user controls, read as
// read_regular reads: the last component must be the regular file itself
// (not a link to one), checked before anything is opened for reading. The
// file is then opened again through the process's own descriptor of it
// (/proc/self/fd), so that what is read is what was checked; without /proc
// nothing is read.
contents read_user_file(const std::string& machine_path, std::size_t limit);

inline contents read_attribute(const std::string& machine_path) { return read_regular(machine_path, attribute_limit); }
inline contents read_proc_text(const std::string& machine_path) { return read_regular(machine_path, proc_text_limit); }

// One ACPI table file, read to the length in its header. Fails when the
// file is larger than acpi_table_limit, when its header is cut short or
// states a length below the header's own size or above acpi_table_limit,
// and when the file ends before that length. A table longer than `limit`
// (what is left of the caller's bound) fails too, marked `cut`, and only
// its header is read.
contents read_acpi_table(const std::string& machine_path, std::size_t limit = acpi_table_limit);
// The same from a file that open_regular opened and nothing has read; the
// 36 bytes of its header, when the file holds them, go to `header` too,
// whether or not the table then reads.
contents read_acpi_table(const opened& file, std::size_t limit, std::string* header);

struct listing {
    status state = status::failed;
    // In the order the directory gives them, "." and ".." left out; at most
    // the limit asked for.
    std::vector<std::string> names;
    bool ok() const { return state == status::ok; }
};

// The names of a directory's entries. An error part way keeps the names
// found so far. A path that names something other than a directory (ENOTDIR)
// is missing: no directory is there.
listing list_directory(const std::string& machine_path, std::size_t limit = directory_limit);

// What a symbolic link holds, such as "pid:[4026531836]" for a namespace
// link of /proc; empty when the path is no link or cannot be read. At most
// 255 bytes: the links the probes read are short.
std::string link_target(const std::string& machine_path);

}  // namespace VM::files
