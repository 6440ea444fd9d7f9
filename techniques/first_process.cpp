// The names of the first processes of the process's PID namespace
// (/proc/1/comm, /proc/2/comm), read once per computation, and the probes
// that read them: the inits that runtimes and sandboxes start their
// container's first process under. The stale-marker check of
// techniques/root_files.cpp reads them too.
#include <cstddef>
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

const char process_names_key = 0;

// The trimmed first line of a process's name file (the kernel writes at most
// 15 bytes and a newline).
std::string name_of(const char* machine_path) {
    constexpr std::size_t comm_limit = 64;
    const std::string bytes = files::read_regular(machine_path, comm_limit).bytes;
    return std::string(text::trim(std::string_view(bytes).substr(0, bytes.find('\n'))));
}

}  // namespace

std::shared_ptr<const process_names> process_names_of_the_namespace() {
    return once_per_computation<process_names>(&process_names_key, [](process_names& n) {
        n.first = name_of("/proc/1/comm");
        n.second = name_of("/proc/2/comm");
    });
}

}  // namespace sources

bool bwrap_init() {
    if (sources::process_names_of_the_namespace()->first != "bwrap") return false;
    // Flatpak runs its sandboxes through bubblewrap too; its marks name it.
    const auto root = sources::root_markers();
    if (root->flatpak_info_exists || root->host_container_manager == "flatpak") return false;
    return probe::credit(brand_enum::BUBBLEWRAP, "/proc/1/comm", "bwrap");
}

bool init_name() {
    // The inits of runtimes that start their container's first process
    // under their own name.
    struct init {
        std::string_view name;
        brand_enum brand;
    };
    constexpr init inits[] = {{"firejail", brand_enum::FIREJAIL}, {"lxc-execute", brand_enum::LXC}};
    const auto names = sources::process_names_of_the_namespace();
    const std::string& comm = names->first;
    for (const init& i : inits)
        if (comm == i.name) return probe::credit(i.brand, "/proc/1/comm", comm);
    return false;
}

}  // namespace VM
