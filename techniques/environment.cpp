// The process's surroundings: container markers, cgroups, identities, interfaces, processes.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "engine/vm.hpp"
#include "support/files.hpp"
#include "support/machine.hpp"
#include "support/text.hpp"
#include "support/util.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

using probe::credit;
using text::contains;

// The number on a /proc status line from `from` on: digits accumulate in
// decimal, other characters are skipped while the number is still 0, and
// the first one after a non-zero number ends it. Saturates instead of
// wrapping, so that no run of digits can come round to a small number.
std::uint64_t status_number(std::string_view line, std::size_t from) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t n = 0;
    for (std::size_t i = from; i < line.size(); ++i) {
        const char c = line[i];
        if (c >= '0' && c <= '9') {
            const auto d = static_cast<std::uint64_t>(c - '0');
            n = n > (top - d) / 10 ? top : n * 10 + d;
        } else if (n != 0) {
            break;
        }
    }
    return n;
}

constexpr std::size_t id_length = 64;

// Where the first container identifier from `from` on starts: 64 lower-case
// hexadecimal digits ending the text or followed by a NUL, a newline or
// "/"; npos when there is none. Only the end of a run of such digits can
// qualify: inside a longer run the next character is a digit too.
std::size_t container_id_at(const std::string& text, std::size_t from = 0) {
    std::size_t run = 0;
    for (std::size_t i = from; i <= text.size(); ++i) {
        if (i < text.size() && text::is_lower_hex(text[i])) {
            ++run;
            continue;
        }
        if (run >= id_length) {
            if (i == text.size()) return i - id_length;
            const char after = text[i];
            if (after == '\0' || after == '\n' || after == '/') return i - id_length;
        }
        run = 0;
    }
    return std::string::npos;
}

// The runtime that an identifier's prefix names: Podman, CRI-O and
// containerd call their cgroups <runtime>-<id>; any other identifier is
// taken for Docker's.
brand_enum container_id_brand(const std::string& text, std::size_t at) {
    const std::string_view before(text.data(), at);
    const auto ends = [&](std::string_view prefix) {
        return before.size() >= prefix.size() && before.substr(before.size() - prefix.size()) == prefix;
    };
    if (ends("cri-containerd-")) return brand_enum::CONTAINERD;
    if (ends("libpod-")) return brand_enum::PODMAN;
    if (ends("crio-")) return brand_enum::CRIO;
    return brand_enum::DOCKER;
}

// Hardware-address prefixes (first three bytes, in transmission order).
struct mac_prefix {
    unsigned char bytes[3];
    brand_enum brand;
};
constexpr mac_prefix mac_prefixes[] = {
    {{0x00, 0x50, 0x56}, brand_enum::VMWARE}, {{0x00, 0x0C, 0x29}, brand_enum::VMWARE},
    {{0x00, 0x05, 0x69}, brand_enum::VMWARE}, {{0x00, 0x1C, 0x14}, brand_enum::VMWARE},
    {{0x08, 0x00, 0x27}, brand_enum::VBOX},   {{0x00, 0x1C, 0x42}, brand_enum::PARALLELS},
    {{0x00, 0x16, 0x3E}, brand_enum::XEN},
};

// The interface list's buffer: room for 25 records of 40 bytes.
constexpr std::size_t interface_buffer_bytes = 1024;

}  // namespace

bool dockerenv() {
    for (const char* marker : {"/.dockerenv", "/.dockerinit"}) {
        if (!util::exists(marker)) continue;
        techniques::mark_if_stale();
        return credit(brand_enum::DOCKER, marker, "present");
    }
    return false;
}

bool linux_user_host() {
    auto& m = sys::current();
    const char* user = m.env("USER");
    const char* host = m.env("HOSTNAME");
    if (!user || !host) return false;
    return std::strcmp(user, "liveuser") == 0 && std::strcmp(host, "localhost-live") == 0 &&
           probe::found("USER, HOSTNAME", "the user and host names of a live system's session");
}

bool podman_file() {
    if (!util::exists("/run/.containerenv")) return false;
    techniques::mark_if_stale();
    return credit(brand_enum::PODMAN, "/run/.containerenv", "present");
}

bool wsl_proc_subdir() {
    // Both texts are short; anything past the first 511 bytes is ignored.
    constexpr std::size_t kernel_name_limit = 511;
    const std::string release = files::read_regular("/proc/sys/kernel/osrelease", kernel_name_limit).bytes;
    const std::string version = files::read_regular("/proc/version", kernel_name_limit).bytes;
    const auto names_wsl = [](const std::string& t) { return contains(t, "WSL") || contains(t, "Microsoft"); };
    return names_wsl(release) && names_wsl(version) &&
           credit(brand_enum::WSL, "/proc/sys/kernel/osrelease, /proc/version",
                  probe::quoted(std::string(text::trim(release))));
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

bool mac_address_check() {
    auto& m = sys::current();
    const int fd = m.open_socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    struct socket_closer {
        sys::machine& m;
        int fd;
        ~socket_closer() { m.close_socket(fd); }
    } guard{m, fd};

    alignas(ifreq) char buffer[interface_buffer_bytes] = {};
    ifconf conf{};
    conf.ifc_len = static_cast<int>(sizeof buffer);
    conf.ifc_buf = buffer;
    if (m.interface_request(fd, SIOCGIFCONF, &conf) < 0) return false;

    // Whole records only; never more than the buffer holds.
    std::size_t records = conf.ifc_len > 0 ? static_cast<std::size_t>(conf.ifc_len) / sizeof(ifreq) : 0;
    if (records > sizeof buffer / sizeof(ifreq)) records = sizeof buffer / sizeof(ifreq);

    bool found = false;
    unsigned char prefix[3] = {};
    for (std::size_t i = 0; i < records && !found; ++i) {
        ifreq listed;
        std::memcpy(&listed, buffer + i * sizeof(ifreq), sizeof listed);
        ifreq request{};
        const std::size_t len = strnlen(listed.ifr_name, IFNAMSIZ);
        std::memcpy(request.ifr_name, listed.ifr_name, len < IFNAMSIZ - 1 ? len : IFNAMSIZ - 1);

        if (m.interface_request(fd, SIOCGIFFLAGS, &request) < 0) return false;
        if (request.ifr_flags & IFF_LOOPBACK) continue;
        if (m.interface_request(fd, SIOCGIFHWADDR, &request) == 0) {
            std::memcpy(prefix, request.ifr_hwaddr.sa_data, sizeof prefix);
            found = true;
        }
    }
    // Only the first address obtained counts.
    if (!found || (prefix[0] == 0 && prefix[1] == 0 && prefix[2] == 0)) return false;
    for (const auto& p : mac_prefixes) {
        if (std::memcmp(p.bytes, prefix, sizeof prefix) == 0) {
            // The vendor's part of the address only; the rest is the machine's own.
            char seen[48];
            std::snprintf(seen, sizeof seen, "hardware address prefix %02x:%02x:%02x", prefix[0], prefix[1], prefix[2]);
            return credit(p.brand, "SIOCGIFHWADDR", seen);
        }
    }
    return false;
}

bool container_proc_id() {
    // The first process of a process-identity namespace (pid 1) with no
    // visible parent (ppid 0) is a container's init, or a machine's.
    const std::string status = files::read_proc_text("/proc/self/status").bytes;
    bool pid_one = false, no_parent = false;
    text::for_each_line(status, [&](std::string_view line) {
        if (text::starts_with(line, "Pid:") && line.size() > 4) {
            if (status_number(line, 4) == 1) pid_one = true;
        } else if (text::starts_with(line, "PPid:")) {
            if (status_number(line, 5) == 0) no_parent = true;
        }
        return !(pid_one && no_parent);
    });
    return pid_one && no_parent && probe::found("/proc/self/status", "Pid 1, PPid 0");
}

bool bluestacks() { return false; }

bool cgroup() {
    const std::string cgroups = files::read_proc_text("/proc/self/cgroup").bytes;
    if (cgroups.empty()) return false;
    const char* source = "/proc/self/cgroup";
    const auto line_at = [&cgroups](std::size_t at) {
        const std::size_t start = cgroups.rfind('\n', at);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        return std::string(text::trim(std::string_view(cgroups).substr(from, cgroups.find('\n', at) - from)));
    };
    // The container's identifier, wherever the path shows one: the last of
    // the line (a runtime's container inside another's comes after it).
    const std::size_t id_at = cgroups.size() >= id_length ? container_id_at(cgroups) : std::string::npos;
    if (id_at != std::string::npos) {
        std::size_t innermost = id_at;
        const std::size_t line_end = std::min(cgroups.find('\n', id_at), cgroups.size());
        for (std::size_t at = container_id_at(cgroups, id_at + id_length); at != std::string::npos && at < line_end;
             at = container_id_at(cgroups, at + id_length))
            innermost = at;
        probe::saw_container(cgroups.substr(innermost, id_length));
    }
    if (cgroups.size() >= 6 && contains(cgroups, "docker"))
        return credit(brand_enum::DOCKER, source, line_at(cgroups.find("docker")));
    if (cgroups.size() >= 10 && contains(cgroups, "containerd"))
        return credit(brand_enum::CONTAINERD, source, line_at(cgroups.find("containerd")));
    if (id_at != std::string::npos) return credit(container_id_brand(cgroups, id_at), source, line_at(id_at));
    // A cgroup namespace shows its own root as the whole hierarchy.
    bool own_root = false;
    text::for_each_line(cgroups, [&](std::string_view line) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        own_root = line == "0::/";
        return !own_root;
    });
    return own_root && probe::found(source, "0::/, the root of a cgroup namespace of its own");
}

// Xen's dom0 has /proc/xen too, and is the host: its capabilities say
// "control_d".
bool processes() {
    if (util::is_proc_running("qemu_ga")) return credit(brand_enum::QEMU, "/proc/*/cmdline", "qemu_ga running");
    if (util::exists("/proc/xen") && !contains(files::read_attribute("/proc/xen/capabilities").bytes, "control_d"))
        return credit(brand_enum::XEN, "/proc/xen, /proc/xen/capabilities", "a guest's: no control_d");
    // An OpenVZ host has /proc/bc beside /proc/vz; its containers do not.
    if (util::exists("/proc/vz") && !util::exists("/proc/bc")) return credit(brand_enum::OPENVZ, "/proc/vz", "present");
    return false;
}

}  // namespace VM
