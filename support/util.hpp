// Process, command and file-status helpers. Every path is an absolute path
// as the kernel shows it; the helpers find it through VM::sys
// (support/machine.hpp). Files are read through support/files.hpp.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace VM::util {

// The most that sys_result keeps (16 MiB). No tool's answer comes near it;
// a command that never stops printing is cut there, keeping what was read.
constexpr std::size_t max_read_bytes = std::size_t{16} << 20;

// True when the path names an existing object (links followed). A status
// query that fails for any reason, not only a missing path (no search
// permission on a directory of it, a link loop, a name too long), answers
// false: only what can be reached counts as existing. Throws nothing but a
// failed allocation.
bool exists(const char* path);

// True for effective uid 0, or when the effective uid differs from the real one.
bool is_privileged();

// Standard output of a shell command with one trailing newline removed;
// never null, empty when the command could not be started. Output beyond
// max_read_bytes is read and dropped, so that the command can finish.
std::unique_ptr<std::string> sys_result(const char* command);

// True when some process was started under this program name (base name of
// its first argument, compared exactly).
bool is_proc_running(const char* name);

// --- Small helpers for probes ------------------------------------------------

// True when the path is a directory (links followed); false on any error.
bool is_directory(const char* path);

// True when access(X_OK) allows the path to this process.
bool is_executable(const char* path);

}  // namespace VM::util
