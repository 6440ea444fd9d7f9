// The machine's network interfaces, and the probe that reads their
// hardware addresses.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/vm.hpp"
#include "support/machine.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

using probe::credit;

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

}  // namespace VM
