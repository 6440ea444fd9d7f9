// The names that the running kernel gives itself (/proc/sys/kernel/osrelease
// and /proc/version), read once per computation, and the probes that read
// them: WSL's kernels and markers, illumos' LX zones.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/machine.hpp"
#include "support/text.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/sources.hpp"
#include "techniques/techniques.hpp"

namespace VM {

namespace sources {
namespace {

const char kernel_release_key = 0;

}  // namespace

std::shared_ptr<const kernel_names> kernel_release() {
    return once_per_computation<kernel_names>(&kernel_release_key, [](kernel_names& k) {
        // Both texts are short; anything past the first 511 bytes is ignored.
        constexpr std::size_t kernel_name_limit = 511;
        k.release = files::read_regular("/proc/sys/kernel/osrelease", kernel_name_limit).bytes;
        k.version = files::read_regular("/proc/version", kernel_name_limit).bytes;
    });
}

}  // namespace sources

using probe::credit;
using text::contains;

bool wsl_proc_subdir() {
    const auto kernel = sources::kernel_release();
    const auto names_wsl = [](const std::string& t) { return contains(t, "WSL") || contains(t, "Microsoft"); };
    return names_wsl(kernel->release) && names_wsl(kernel->version) &&
           credit(brand_enum::WSL, "/proc/sys/kernel/osrelease, /proc/version",
                  probe::quoted(std::string(text::trim(kernel->release))));
}

bool wsl_markers() {
    const auto names = sources::kernel_release();
    const std::string& release = names->release;
    // WSL 2 runs Microsoft's Linux kernel; WSL 1 has no Linux kernel and
    // names its own release, "<version>-Microsoft".
    const char* kernel = "/proc/sys/kernel/osrelease";
    const std::string named = probe::quoted(std::string(text::trim(release)));
    if (contains(release, "microsoft-standard-WSL2")) return credit(brand_enum::WSL2, kernel, named);
    if (contains(release, "Microsoft")) return credit(brand_enum::WSL1, kernel, named);
    // The other marks are WSL's in either version; with a kernel that does
    // not say Microsoft, it is WSL 2 with a custom kernel.
    for (const char* marker :
         {"/proc/sys/fs/binfmt_misc/WSLInterop", "/proc/sys/fs/binfmt_misc/WSLInterop-late", "/run/WSL"}) {
        if (!util::exists(marker)) continue;
        core::record_kind(evidence_kind::root_file);
        return credit(brand_enum::WSL2, marker, "present");
    }
    for (const char* name : {"WSL_DISTRO_NAME", "WSL_INTEROP"}) {
        const char* v = sys::current().env(name);
        if (!v || !*v) continue;
        core::record_kind(evidence_kind::own_environment);
        return credit(brand_enum::WSL2, name, "set");
    }
    return false;
}

// illumos runs Linux programs in LX zones, whose kernel texts it writes.
bool lx_brandz() {
    const auto kernel = sources::kernel_release();
    const std::string& version = kernel->version;
    constexpr std::string_view brandz = "BrandZ virtual linux";
    if (!contains(version, brandz)) return false;
    std::string seen;
    text::for_each_line(version, [&](std::string_view line) {
        if (!contains(line, brandz)) return true;
        seen = std::string(text::trim(line));
        return false;
    });
    return credit(brand_enum::LX_ZONE, "/proc/version", seen);
}

}  // namespace VM
