// The runner for the system tools (dmidecode, dmesg) whose output the
// kernel and firmware probes search.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/machine.hpp"
#include "support/text.hpp"
#include "support/util.hpp"

namespace VM::probe_text {

// The ceiling for the output a probe collects from a tool, the same 16 MiB
// as util::sys_result. The real texts are far smaller; the bound only keeps
// a misbehaving tool from growing memory, or the read, without end.
constexpr std::size_t text_limit = util::max_read_bytes;

// The tool probes search their output with the text helper's search.
using text::contains_nocase;

// The first of the tool paths that this process may execute, or null.
template <std::size_t N>
const char* first_executable(const char* const (&paths)[N]) {
    for (const char* p : paths) {
        if (util::is_executable(p)) return p;
    }
    return nullptr;
}

// The standard output of a shell command, read with fgets into a buffer of
// Size bytes and appended piece by piece (each piece up to its first NUL);
// empty when the command cannot be started. Reading stops after text_limit
// bytes; closing the pipe early ends the tool, which gets a broken pipe.
template <std::size_t Size>
std::string command_output(const std::string& command) {
    auto& machine = sys::current();
    std::FILE* stream = machine.open_command(command.c_str());
    if (!stream) return {};
    struct closer {
        sys::machine& m;
        std::FILE* s;
        ~closer() { m.close_command(s); }
    } close_at_end{machine, stream};

    // The bound counts bytes taken from the pipe, not bytes kept: a piece
    // that starts with NUL keeps nothing, and a stream of NULs must still end.
    std::string out;
    std::size_t taken = 0;
    char buffer[Size];
    while (taken < text_limit) {
        std::memset(buffer, 0, sizeof buffer);  // no stale newline from the last piece
        if (!std::fgets(buffer, sizeof buffer, stream)) break;
        const void* newline = std::memchr(buffer, '\n', sizeof buffer - 1);
        taken += newline ? static_cast<const char*>(newline) - buffer + 1 : sizeof buffer - 1;
        out.append(buffer, std::strlen(buffer));
    }
    return out;
}

}  // namespace VM::probe_text
