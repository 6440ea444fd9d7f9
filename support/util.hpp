// File, process and command helpers. Every path is an absolute path as the
// kernel shows it; the helpers find it through VM::sys (support/machine.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VM::util {

// The most that read_file and read_file_binary keep (16 MiB). Nothing these
// probes read comes near it; a hostile or endless source (a huge file,
// /dev/zero bound over a /proc entry) is cut there, keeping what was read.
constexpr std::size_t max_read_bytes = std::size_t{16} << 20;

// True when the path names an existing object (links followed). A status
// query that fails for any reason, not only a missing path (no search
// permission on a directory of it, a link loop, a name too long), answers
// false: only what can be reached counts as existing. Never throws.
bool exists(const char* path);

// True for effective uid 0, or when the effective uid differs from the real one.
bool is_privileged();

// The whole text, each line followed by a newline; empty when absent or
// unreadable. A leading "~" stands for $HOME (empty when HOME is unset).
// At most max_read_bytes of the file are read (plus the closing newline).
std::string read_file(const char* path);

// The whole file; empty when it cannot be opened. At most max_read_bytes.
std::vector<std::uint8_t> read_file_binary(const char* path);

// True when some process was started under this program name (base name of
// its first argument, compared exactly).
bool is_proc_running(const char* name);

// --- Small helpers for probes ------------------------------------------------

// True when the path is a directory (links followed); false on any error.
bool is_directory(const char* path);

// True when access(X_OK) allows the path to this process.
bool is_executable(const char* path);

// One read(2) of at most max_bytes from the start of the file, opened
// read-only and non-blocking; empty when it does not open or the read fails.
std::string read_once(const char* path, std::size_t max_bytes);

// The names of a directory's entries ("." and ".." left out) in the order
// the directory lists them; empty when it cannot be listed. At most
// max_directory_entries names are kept. Never throws.
constexpr std::size_t max_directory_entries = 65536;
std::vector<std::string> list_directory(const char* path);

}  // namespace VM::util
