// Process, command and file-status helpers. Every path is an absolute path
// as the kernel shows it; the helpers find it through VM::sys
// (support/machine.hpp). Files are read through support/files.hpp.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace VM::util {

// True when the path names an existing object (links followed). A status
// query that fails for any reason, not only a missing path (no search
// permission on a directory of it, a link loop, a name too long), answers
// false: only what can be reached counts as existing. Throws nothing but a
// failed allocation.
bool exists(const char* path);

// True for effective uid 0, or when the effective uid differs from the real one.
bool is_privileged();

// True when some process was started under this program name (base name of
// its first argument, compared exactly).
bool is_proc_running(const char* name);

// --- Small helpers for probes ------------------------------------------------

// True when the path is a directory (links followed); false on any error.
bool is_directory(const char* path);

// True when access(X_OK) allows the path to this process.
bool is_executable(const char* path);

}  // namespace VM::util
