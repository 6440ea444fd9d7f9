// The environments: the process's own variables (through the machine) and
// PID 1's (/proc/1/environ, read once per computation), and the probes that
// read them: the `container` variable that runtimes set, snap's and
// Kubernetes' variables, a live system's session, and the files that a
// desktop user's HOME remembers.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/machine.hpp"
#include "support/text.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/runtimes.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {

namespace sources {
namespace {

const char first_process_environment_key = 0;

}  // namespace

bool environment_block::value(std::string_view name, std::string_view& out) const {
    const std::string_view block = text;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\0', start);
        if (end == std::string_view::npos) end = block.size();
        const std::string_view entry = block.substr(start, end - start);
        if (entry.size() > name.size() && text::starts_with(entry, name) && entry[name.size()] == '=') {
            out = entry.substr(name.size() + 1);
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::shared_ptr<const environment_block> first_process_environment() {
    return once_per_computation<environment_block>(&first_process_environment_key, [](environment_block& e) {
        e.text = files::read_proc_text("/proc/1/environ").bytes;
    });
}

}  // namespace sources

namespace {

using probe::credit;

bool is_set(const char* name) {
    const char* v = sys::current().env(name);
    return v && *v;
}

}  // namespace

bool container_env() {
    const char* own_value = sys::current().env("container");
    const std::string own = own_value ? std::string(text::trim(own_value)) : std::string();
    // Unreadable unless pid 1 is ours; then the probe has only its own variable.
    std::string_view found;
    const auto environ = sources::first_process_environment();
    const std::string first = environ->value("container", found) ? std::string(text::trim(found)) : "";
    // A runtime Corvit knows, the process's own variable first; then a value
    // it does not know, which still names a runtime of another kind.
    const auto give = [](const std::string& value, bool of_first_process) {
        if (of_first_process) core::record_kind(evidence_kind::first_process);
        const brand_enum b = runtimes::runtime_brand(value);
        return credit(b == brand_enum::UNKNOWN ? brand_enum::CONTAINER_OTHER : b,
                      of_first_process ? "/proc/1/environ" : "container", "container=" + value);
    };
    if (runtimes::runtime_brand(own) != brand_enum::UNKNOWN) return give(own, false);
    if (runtimes::runtime_brand(first) != brand_enum::UNKNOWN) return give(first, true);
    if (runtimes::names_a_runtime(own)) return give(own, false);
    if (runtimes::names_a_runtime(first)) return give(first, true);
    return false;
}

bool snap_env() {
    return is_set("SNAP") && is_set("SNAP_NAME") &&
           credit(brand_enum::SNAP, "SNAP, SNAP_NAME", "SNAP_NAME=" + std::string(sys::current().env("SNAP_NAME")));
}

bool kubernetes() {
    if (is_set("KUBERNETES_SERVICE_HOST")) return credit(brand_enum::KUBERNETES, "KUBERNETES_SERVICE_HOST", "set");
    const char* account = "/var/run/secrets/kubernetes.io/serviceaccount";
    if (!util::is_directory(account)) return false;
    core::record_kind(evidence_kind::root_file);
    return credit(brand_enum::KUBERNETES, account, "present");
}

bool linux_user_host() {
    auto& m = sys::current();
    const char* user = m.env("USER");
    const char* host = m.env("HOSTNAME");
    if (!user || !host) return false;
    return std::strcmp(user, "liveuser") == 0 && std::strcmp(host, "localhost-live") == 0 &&
           probe::found("USER, HOSTNAME", "the user and host names of a live system's session");
}

bool file_access_history() {
    // A desktop in daily use remembers many files; a fresh sandbox few.
    // No user-name lookup: HOME is used as it stands.
    const char* home = sys::current().env("HOME");
    if (!home) return false;
    // HOME and all below it are the user's: as root, a link or a FIFO there
    // is not followed or opened.
    const std::string history =
        files::read_user_file(std::string(home) + "/.local/share/recently-used.xbel", files::log_limit).bytes;
    if (history.empty()) return false;
    std::size_t count = 0;
    for (std::size_t at = history.find("href"); at != std::string::npos && count <= 10;
         at = history.find("href", at + 4))
        ++count;
    // The list names the user's files: only their count is shown.
    return count <= 10 &&
           probe::found("$HOME/.local/share/recently-used.xbel",
                        std::to_string(count) + (count == 1 ? " recently used file" : " recently used files"));
}

}  // namespace VM
