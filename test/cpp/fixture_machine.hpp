// A scripted machine for the probes: a processor given as a map of CPUID
// leaves, a small directory tree standing in for the file system root,
// scripted tool runs (output, exit status, deadline, cut, and what happens
// while one runs), chosen ids, environment and host name, a list of network
// interfaces, and a clock. Install it with `fixture_machine m; m.install();`;
// it uninstalls itself when it goes out of scope.
#pragma once

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/machine.hpp"

namespace corvit_test {

// How a scripted tool run ends. A string scripts a tool that prints it and
// exits with status 0.
struct scripted_tool {
    VM::tool::ending how = VM::tool::ending::exited;
    int status = 0;
    std::string output;
    // Called on the probe's thread while the tool "runs", before its result
    // comes back: a tool that hangs until its deadline waits here.
    std::function<void()> while_running;

    scripted_tool() = default;
    scripted_tool(std::string out) : output(std::move(out)) {}
    scripted_tool(const char* out) : output(out) {}
    scripted_tool(VM::tool::ending end, std::string out = {}, int st = 0)
        : how(end), status(st), output(std::move(out)) {}
};

struct interface {
    std::string name;
    bool loopback = false;
    std::optional<std::array<unsigned char, 6>> hwaddr;  // none: SIOCGIFHWADDR fails
    bool flags_fail = false;                             // SIOCGIFFLAGS fails
};

class fixture_machine : public VM::sys::machine {
public:
    fixture_machine() {
        char templ[] = "/tmp/corvit-fixture-XXXXXX";
        const char* dir = ::mkdtemp(templ);
        root = dir ? dir : "/tmp/corvit-fixture-failed";
    }
    ~fixture_machine() override {
        if (installed_) VM::sys::use_machine(nullptr);
        std::error_code ec;
        // Undo permission changes so that the tree can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink()) ::chmod(it->path().c_str(), 0755);
        }
        ::chmod(root.c_str(), 0755);
        std::filesystem::remove_all(root, ec);
    }
    fixture_machine(const fixture_machine&) = delete;
    fixture_machine& operator=(const fixture_machine&) = delete;

    void install() {
        VM::sys::use_machine(this);
        installed_ = true;
    }

    // Forgets what the probes have been told (the processor's answers, the
    // tools' runs), as a machine that was just made: for a test that
    // scripts the same machine anew, case after case.
    void forget() { forget_kept(); }

    // --- the file system ---------------------------------------------------
    std::string root;

    // Writes a file at an absolute machine path, making its directories.
    void file(const std::string& machine_path, const std::string& content, mode_t mode = 0644) {
        const std::string real = root + machine_path;
        std::filesystem::create_directories(std::filesystem::path(real).parent_path());
        {
            std::ofstream out(real, std::ios::binary | std::ios::trunc);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        ::chmod(real.c_str(), mode);
    }
    void dir(const std::string& machine_path) { std::filesystem::create_directories(root + machine_path); }
    void symlink(const std::string& target, const std::string& machine_path) {
        const std::string real = root + machine_path;
        std::filesystem::create_directories(std::filesystem::path(real).parent_path());
        std::error_code ec;
        std::filesystem::remove(real, ec);  // a link made again replaces the first
        std::filesystem::create_symlink(target, real, ec);
    }
    std::string real_path(const std::string& machine_path) const { return root + machine_path; }

    // --- the processor -------------------------------------------------------
    // Leaves not in the map answer with four zeros. A leaf scripted with
    // subleaf any_subleaf answers for every subleaf.
    static constexpr std::uint32_t any_subleaf = 0xFFFFFFFFu;
    std::map<std::pair<std::uint32_t, std::uint32_t>, VM::sys::cpuid_result> leaves;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cpuid_log;  // every query, in order

    void leaf(std::uint32_t leaf, VM::sys::cpuid_result r, std::uint32_t subleaf = any_subleaf) {
        leaves[{leaf, subleaf}] = r;
    }
    std::size_t queries_of(std::uint32_t leaf) const {
        std::size_t n = 0;
        for (const auto& q : cpuid_log) n += (q.first == leaf);
        return n;
    }

    std::array<unsigned char, 10> idt{};
    std::size_t sidt_calls = 0;
    unsigned threads = 8;

    // --- tools, ids, environment, host name ------------------------------------
    // Keyed by the command: the path, then each argument after one space. A
    // tool that is not scripted is not found. A scripted output longer than
    // the bound is cut there, as the runner cuts it.
    std::map<std::string, scripted_tool> commands;
    std::vector<std::string> command_log;  // every command run, in order
    uid_t ruid = 0, euid = 0;
    std::map<std::string, std::string> environment;
    std::string hostname = "fixture";
    int hostname_result = 0;

    // --- network interfaces ------------------------------------------------------
    std::vector<interface> interfaces;
    bool socket_fails = false;
    bool ifconf_fails = false;

    // --- machine ---------------------------------------------------------------
    VM::sys::cpuid_result cpuid(std::uint32_t leaf, std::uint32_t subleaf) override {
        {
            std::lock_guard<std::mutex> hold(log_lock_);
            cpuid_log.emplace_back(leaf, subleaf);
        }
        auto it = leaves.find({leaf, subleaf});
        if (it == leaves.end()) it = leaves.find({leaf, any_subleaf});
        return it == leaves.end() ? VM::sys::cpuid_result{0, 0, 0, 0} : it->second;
    }
    void sidt(unsigned char (&descriptor)[10]) override {
        ++sidt_calls;
        std::memcpy(descriptor, idt.data(), 10);
    }
    unsigned hardware_threads() override { return threads; }
    std::string path(const std::string& p) override {
        {
            std::lock_guard<std::mutex> hold(log_lock_);
            ++looks[p];
        }
        return root + p;
    }
    // How often each machine path was looked up (opened, listed, asked
    // about) since the machine was made or the count cleared.
    std::map<std::string, std::size_t> looks;
    void clear_looks() {
        std::lock_guard<std::mutex> hold(log_lock_);
        looks.clear();
    }

    // A reader sees the output grow in pieces of this many bytes, as a
    // pipe gives it.
    std::size_t output_piece = 7;

    VM::tool::result run_tool(const char* path, const char* const* args, std::size_t bound,
                              VM::tool::output_reader* reader) override {
        std::string command = path;
        for (const char* const* a = args; a && *a; ++a) command += std::string(" ") + *a;
        {
            std::lock_guard<std::mutex> hold(log_lock_);
            command_log.push_back(command);
        }
        VM::tool::result r;
        auto it = commands.find(command);
        if (it == commands.end()) {
            r.how = VM::tool::ending::not_found;
            return r;
        }
        if (it->second.while_running) it->second.while_running();
        r.how = it->second.how;
        r.status = it->second.status;
        r.output = it->second.output;
        if (r.output.size() > bound) {
            r.output.resize(bound);
            r.how = VM::tool::ending::cut;
        }
        if (reader) {
            std::string so_far;
            for (std::size_t at = 0; at < r.output.size(); at += output_piece) {
                so_far.append(r.output, at, output_piece);
                reader->more(so_far);
            }
        }
        return r;
    }

    uid_t real_uid() override { return ruid; }
    uid_t effective_uid() override { return euid; }
    const char* env(const char* name) override {
        auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    }
    int host_name(char* buffer, std::size_t length) override {
        if (hostname_result != 0) return hostname_result;
        if (hostname.size() + 1 > length) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(buffer, hostname.c_str(), hostname.size() + 1);
        return 0;
    }

    int open_socket(int, int, int) override { return socket_fails ? -1 : 1000; }
    void close_socket(int) override {}
    int interface_request(int, unsigned long request, void* arg) override {
        if (request == SIOCGIFCONF) {
            if (ifconf_fails) return -1;
            auto* conf = static_cast<ifconf*>(arg);
            const std::size_t room = static_cast<std::size_t>(conf->ifc_len) / sizeof(ifreq);
            std::size_t n = 0;
            for (; n < interfaces.size() && n < room; ++n) {
                ifreq r{};
                std::strncpy(r.ifr_name, interfaces[n].name.c_str(), IFNAMSIZ - 1);
                std::memcpy(conf->ifc_buf + n * sizeof(ifreq), &r, sizeof r);
            }
            conf->ifc_len = static_cast<int>(n * sizeof(ifreq));
            return 0;
        }
        auto* req = static_cast<ifreq*>(arg);
        const interface* found = nullptr;
        for (const auto& i : interfaces)
            if (i.name == req->ifr_name) found = &i;
        if (!found) return -1;
        if (request == SIOCGIFFLAGS) {
            if (found->flags_fail) return -1;
            req->ifr_flags = static_cast<short>(IFF_UP | (found->loopback ? IFF_LOOPBACK : 0));
            return 0;
        }
        if (request == SIOCGIFHWADDR) {
            if (!found->hwaddr) return -1;
            std::memcpy(req->ifr_hwaddr.sa_data, found->hwaddr->data(), 6);
            return 0;
        }
        return -1;
    }

    // The clock starts at 0 and moves on by `ms_per_look` each time it is
    // read: a read that looks at it once per step is seen to take that long.
    long long now_ms = 0;
    long long ms_per_look = 0;
    std::size_t clock_looks = 0;
    long long monotonic_ms() override {
        std::lock_guard<std::mutex> hold(log_lock_);
        ++clock_looks;
        const long long t = now_ms;
        now_ms += ms_per_look;
        return t;
    }

private:
    bool installed_ = false;
    // Probes that wait run on threads of their own: the logs they add to
    // are kept under this lock.
    std::mutex log_lock_;
};

}  // namespace corvit_test
