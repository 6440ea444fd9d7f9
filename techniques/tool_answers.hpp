// What the system tools said, asked once per machine (the machine keeps each
// tool's run): two techniques read each tool's answer, and neither runs the
// tool again.
#pragma once

#include <string>

namespace VM::techniques {

// The word that systemd-detect-virt printed ("kvm", "docker", "none"...),
// with one trailing newline taken off; empty when the tool is missing, could
// not start, was killed at the deadline or said more than its bound.
// SYSTEMD and SYSTEMD_NAME read it.
std::string systemd_detect_virt_answer();

// The path of the systemd-detect-virt that it runs, for the evidence.
const char* systemd_detect_virt_command();

// The kernel log as dmesg printed it, cut at its bound when it goes on;
// empty when the tool is missing, could not start or was killed at the
// deadline. DMESG and MEMORY_ENCRYPTION read it (root only, as their rows
// say).
const std::string& dmesg_log();

// The path of the dmesg that dmesg_log runs, for the evidence; "dmesg" when none.
const char* dmesg_command();

}  // namespace VM::techniques
