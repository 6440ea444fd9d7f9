// The machine's host name, and the probe that reads it.
#include <string>

#include "engine/vm.hpp"
#include "support/machine.hpp"
#include "techniques/probe.hpp"
#include "techniques/techniques.hpp"

namespace VM {
namespace {

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Hosted GitHub Actions runners on Azure are named "runnervm" plus five
// letters or digits.
bool azure() {
    char name[16] = {};
    if (sys::current().host_name(name, sizeof name) != 0) return false;
    if (std::string(name, 8) != "runnervm") return false;
    if (name[13] != '\0') return false;
    for (int i = 8; i < 13; ++i) {
        if (!ascii_alnum(name[i])) return false;
    }
    // The name itself is the machine's: the evidence gives its form only.
    return probe::credit(brand_enum::AZURE_HYPERV, "host name", "runnervm and five letters or digits");
}

}  // namespace VM
