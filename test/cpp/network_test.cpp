// The probe of the network interfaces (techniques/network.cpp) against a
// scripted machine: the vendors' hardware-address prefixes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/testing.hpp"
#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "open_watch.hpp"
#include "probe_helpers.hpp"
#include "probe_outcome.hpp"
#include "support/cpu.hpp"
#include "support/tool_runner.hpp"
#include "techniques/techniques.hpp"

namespace {

using corvit_test::credits;
using corvit_test::fixture_machine;
using corvit_test::none;
using corvit_test::only;
using corvit_test::scene;
using VM::brand_enum;
using namespace std::string_literals;
using Names = std::vector<std::string>;

using corvit_test::interface;
using mac = std::array<unsigned char, 6>;

TEST(Mac, PrefixTableCreditsItsBrand) {
    struct {
        mac address;
        brand_enum brand;
    } rows[] = {
        {{0x00, 0x50, 0x56, 1, 2, 3}, brand_enum::VMWARE},        {{0x00, 0x0C, 0x29, 1, 2, 3}, brand_enum::VMWARE},
        {{0x00, 0x05, 0x69, 1, 2, 3}, brand_enum::VMWARE},        {{0x00, 0x1C, 0x14, 1, 2, 3}, brand_enum::VMWARE},
        {{0x08, 0x00, 0x27, 0x12, 0x34, 0x56}, brand_enum::VBOX}, {{0x00, 0x1C, 0x42, 1, 2, 3}, brand_enum::PARALLELS},
        {{0x00, 0x16, 0x3E, 1, 2, 3}, brand_enum::XEN},
    };
    for (const auto& r : rows) {
        fixture_machine m;
        m.install();
        m.interfaces = {{"lo", true, mac{}}, {"eth0", false, r.address}};
        EXPECT_OUTCOME(VM::mac_address_check, true, only(r.brand), VM::brands::brand_enum_to_string(r.brand));
    }
}

TEST(Mac, OnlyTheFirstAddressObtainedCounts) {
    const mac vmware{0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCC};
    const mac qemu{0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    const mac zero{};
    struct {
        const char* name;
        std::vector<interface> list;
        bool expected;
    } cases[] = {
        {"address request fails first, VMware later",
         {{"lo", true, mac{}}, {"eth0", false, std::nullopt}, {"eth1", false, vmware}},
         true},
        {"52:54:00 first", {{"eth0", false, qemu}, {"eth1", false, vmware}}, false},
        {"all-zero first", {{"lo", true, zero}, {"tun0", false, zero}, {"eth1", false, vmware}}, false},
        {"loopback carries the prefix", {{"lo", true, vmware}, {"eth0", false, qemu}}, false},
        {"loopback only", {{"lo", true, vmware}}, false},
        {"flags fail on the first", {{"lo", true, mac{}, true}, {"eth0", false, vmware}}, false},
        {"no interfaces", {}, false},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.interfaces = c.list;
        EXPECT_OUTCOME(VM::mac_address_check, c.expected, c.expected ? only(brand_enum::VMWARE) : none, c.name);
    }
}

TEST(Mac, SocketAndListFailuresAndTheBufferBound) {
    const mac vmware{0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCC};
    {
        fixture_machine m;
        m.install();
        m.interfaces = {{"eth0", false, vmware}};
        m.socket_fails = true;
        EXPECT_OUTCOME(VM::mac_address_check, false, none, "no socket");
    }
    {
        fixture_machine m;
        m.install();
        m.interfaces = {{"eth0", false, vmware}};
        m.ifconf_fails = true;
        EXPECT_OUTCOME(VM::mac_address_check, false, none, "SIOCGIFCONF fails");
    }
    {
        // 1024 bytes hold 25 records: an interface listed 26th is never seen.
        fixture_machine m;
        m.install();
        for (int i = 0; i < 25; ++i) m.interfaces.push_back({"dummy" + std::to_string(i), false, std::nullopt});
        m.interfaces.push_back({"eth0", false, vmware});
        EXPECT_OUTCOME(VM::mac_address_check, false, none, "26th interface");
        m.interfaces.erase(m.interfaces.begin());
        EXPECT_OUTCOME(VM::mac_address_check, true, only(brand_enum::VMWARE), "25th interface");
    }
}

}  // namespace
