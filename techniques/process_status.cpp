// The process's status (/proc/self/status), read and parsed once per
// computation, and the probes that read it: the first process of a PID
// namespace, and the identifiers that kernels patched for OpenVZ and
// Linux-VServer write there.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {

namespace sources {
namespace {

const char status_key = 0;

// The number of a status line's value: the digits right after the colon
// and its spaces and tabs, up to the first other character ("Pid:\t1",
// "envID:\t101"); 0 when there are none. Saturates instead of wrapping, so
// that no run of digits can come round to a small number.
std::uint64_t field_number(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::uint64_t n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        const auto d = static_cast<std::uint64_t>(value[i] - '0');
        n = n > (UINT64_MAX - d) / 10 ? UINT64_MAX : n * 10 + d;
    }
    return n;
}

}  // namespace

std::shared_ptr<const process_status> own_status() {
    return once_per_computation<process_status>(&status_key, [](process_status& s) {
        s.text = files::read_proc_text("/proc/self/status").bytes;
        text::for_each_line(s.text, [&s](std::string_view line) {
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos)
                s.fields.push_back({line, line.substr(0, colon), field_number(line.substr(colon + 1))});
            return true;
        });
    });
}

}  // namespace sources

bool container_proc_id() {
    // The first process of a process-identity namespace (pid 1) with no
    // visible parent (ppid 0) is a container's init, or a machine's.
    bool pid_one = false, no_parent = false;
    const auto status = sources::own_status();
    for (const sources::status_field& f : status->fields) {
        if (f.key == "Pid" && f.line.size() > 4 && f.number == 1) pid_one = true;
        if (f.key == "PPid" && f.number == 0) no_parent = true;
    }
    return pid_one && no_parent && probe::found("/proc/self/status", "Pid 1, PPid 0");
}

bool status_container_id() {
    // Lines that only the kernels patched for these containers write.
    const auto status = sources::own_status();
    for (const sources::status_field& f : status->fields) {
        brand_enum found = brand_enum::UNKNOWN;
        if (f.key == "envID" && f.number != 0)
            found = brand_enum::OPENVZ;
        else if (f.key == "VxID" && f.number != 0)
            found = brand_enum::LINUX_VSERVER;
        if (found != brand_enum::UNKNOWN) return probe::credit(found, "/proc/self/status", std::string(f.line));
    }
    return false;
}

}  // namespace VM
