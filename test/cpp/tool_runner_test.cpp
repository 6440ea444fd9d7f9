// The tool runner against real programs: small shell scripts written into a
// temporary folder and run by absolute path. Each script first writes what
// it is, as this machine's /proc shows it (its pid, its process group, its
// PID namespace), to a file, so that the test can look in /proc for anything
// of it left behind: in the tool's own namespace where the runner could make
// one, in its process group elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tool_runner.hpp"

extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);
extern char** environ;

namespace {

using VM::tool::ending;
namespace fs = std::filesystem;

// What the runner may take beyond its deadline to kill, reap and return
// (sanitizer builds on a loaded machine included).
constexpr long margin_ms = 1500;

// A shell's line that appends "pid pgrp pidns" of the shell to a file, as
// seen from outside its namespace: /proc is this machine's, and `read` is
// the shell's own, so /proc/self is the shell.
std::string record_self(const std::string& file) {
    return "read -r p c s pp g rest < /proc/self/stat; echo \"$p $g $(readlink /proc/self/ns/pid)\" >> '" + file +
           "'\n";
}

// What a script recorded of itself.
struct recorded {
    pid_t pid = 0;
    pid_t group = 0;
    std::string pid_namespace;
};

std::vector<recorded> read_records(const std::string& file) {
    std::vector<recorded> out;
    std::ifstream in(file);
    recorded r;
    while (in >> r.pid >> r.group >> r.pid_namespace) out.push_back(r);
    return out;
}

class scripts {
public:
    scripts() {
        char templ[] = "/tmp/corvit-tools-XXXXXX";
        const char* made = ::mkdtemp(templ);
        dir = made ? made : "/tmp/corvit-tools-failed";
    }
    ~scripts() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    scripts(const scripts&) = delete;
    scripts& operator=(const scripts&) = delete;

    // An executable shell script that records itself, then runs `body`.
    std::string write(const std::string& name, const std::string& body) {
        const std::string path = dir + "/" + name;
        {
            std::ofstream out(path, std::ios::trunc);
            out << "#!/bin/sh\n" << record_self(path + ".pid") << body << "\n";
        }
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // What the script recorded of itself; a pid of 0 when it did not run.
    static recorded self_of(const std::string& script) {
        const std::vector<recorded> r = read_records(script + ".pid");
        return r.empty() ? recorded{} : r.front();
    }

    std::string dir;
};

// Clock ticks since boot, as /proc/PID/stat counts a process's start: what
// started after a run ended is not of it, even where it took over a number
// of its (this machine's pids, 32,768 of them, come round quickly while the
// tests run side by side, and so do namespace inode numbers).
unsigned long long ticks_now() {
    std::ifstream in("/proc/uptime");
    double seconds = 0;
    in >> seconds;
    return static_cast<unsigned long long>(seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

struct process_view {
    pid_t pid = 0;
    char state = 0;
    long group = 0;
    unsigned long long started = 0;
};

// A process as /proc/PID/stat shows it; pid 0 when there is none.
process_view view_of(const fs::path& dir) {
    process_view v;
    std::ifstream in(dir / "stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return v;
    std::istringstream rest(stat.substr(close + 1));
    long ppid = 0;
    rest >> v.state >> ppid >> v.group;
    std::string skipped;
    for (int field = 6; field < 22; ++field) rest >> skipped;  // to field 22, the start time
    rest >> v.started;
    v.pid = static_cast<pid_t>(std::stol(dir.filename().string()));
    return v;
}

bool of_the_run(const process_view& v, unsigned long long ended) {
    return v.pid != 0 && v.state != 'Z' && v.state != 'X' && v.started <= ended;
}

// The live (not dead, not zombie) processes of this machine, started before
// `ended`, whose process group is `group`, or whose PID namespace is
// `pid_namespace`.
std::vector<pid_t> live_processes(pid_t group, const std::string& pid_namespace, unsigned long long ended) {
    std::vector<pid_t> live;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const process_view v = view_of(entry.path());
        if (!of_the_run(v, ended)) continue;
        std::error_code ec;
        const bool in_namespace =
            !pid_namespace.empty() && fs::read_symlink(entry.path() / "ns" / "pid", ec).string() == pid_namespace;
        if (v.group == group || in_namespace) live.push_back(v.pid);
    }
    return live;
}

// The process has ended (it may still be a zombie for a moment).
bool gone(pid_t pid, unsigned long long ended) {
    for (int i = 0; i < 100; ++i) {
        if (!of_the_run(view_of("/proc/" + std::to_string(pid)), ended)) return true;
        ::usleep(10000);
    }
    return false;
}

// Nothing of the tool is left: the kernel may take a moment to tear the
// processes down after the SIGKILL. In its own namespace, nothing there;
// elsewhere, nothing in its group.
bool nothing_left(const recorded& tool, bool contained, unsigned long long ended) {
    const std::string ns = contained ? tool.pid_namespace : std::string();
    for (int i = 0; i < 100; ++i) {
        if (live_processes(tool.group, ns, ended).empty()) return true;
        ::usleep(10000);
    }
    return false;
}

// record_self for a script in single quotes, to the file $0.escaped.
const char escaped_record[] =
    "read -r p c s pp g rest < /proc/self/stat; echo \"$p $g $(readlink /proc/self/ns/pid)\" >> \"$0.escaped\"; ";

__attribute__((no_sanitize("address", "thread", "undefined"))) int exit_at_once(void*) {
    ::syscall(SYS_exit, 0);
    return 0;
}

// Whether this process can start a child in a PID namespace of its own, as
// the runner does (a user namespace around it when not root), and has
// close_range: whether tools run contained here.
bool can_contain() {
    if (::syscall(436 /* close_range */, ~0U, ~0U, 0) != 0) return false;
    alignas(16) static char stack[16384];
    const int flags = CLONE_NEWPID | (::geteuid() == 0 ? 0 : CLONE_NEWUSER) | SIGCHLD;
    const pid_t pid = ::__clone(exit_at_once, stack + sizeof stack, flags, nullptr);
    if (pid < 0) return false;
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

struct timed_run {
    VM::tool::result result;
    long ms;
    unsigned long long ended;  // ticks_now() once the run was over
};

timed_run timed(const std::string& path, const std::vector<const char*>& args, std::size_t bound) {
    std::vector<const char*> list = args;
    list.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    timed_run run{VM::tool::run(path.c_str(), list.data(), bound), 0, 0};
    run.ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    run.ended = ticks_now();
    return run;
}

struct run_case {
    const char* name;
    std::string body;
    std::vector<const char*> args;
    std::size_t bound;
    ending how;
    int status;
    std::string output;    // expected; "*" takes any
    bool quick;            // settles well before the deadline
    bool escapes = false;  // starts a child that leaves the tool's group
};

// Every case at once, each on its own thread, so that the hung tools cost
// one deadline together.
TEST(ToolRunner, EndsEveryToolAndLeavesNothingBehind) {
    scripts s;
    const std::string ten_k(10000, 'y');
    std::vector<run_case> cases = {
        {"prints and exits", "printf 'kvm\\n'", {}, 256, ending::exited, 0, "kvm\n", true},
        {"exit status", "printf none; exit 3", {}, 256, ending::exited, 3, "none", true},
        {"arguments", "printf '%s|' \"$@\"", {"-t", "system"}, 256, ending::exited, 0, "-t|system|", true},
        {"exactly the bound", "printf abcd", {}, 4, ending::exited, 0, "abcd", true},
        {"killed by a signal of its own", "kill -USR1 $$", {}, 256, ending::signalled, SIGUSR1, "", true},
        {"more than the bound", "head -c 100000 /dev/zero | tr '\\0' y", {}, 10000, ending::cut, 0, ten_k, true},
        {"prints for ever", "exec yes", {}, 1 << 20, ending::cut, 0, "*", true},
        {"prints for ever, slowly",
         "while :; do echo x; sleep 0.2; done",
         {},
         1 << 20,
         ending::timed_out,
         0,
         "*",
         false},
        {"sleeps for ever", "sleep 1000", {}, 256, ending::timed_out, 0, "", false},
        {"ignores SIGTERM", "trap '' TERM; echo ready; sleep 1000", {}, 256, ending::timed_out, 0, "ready\n", false},
        {"closes its output and runs on", "exec >&-; sleep 1000", {}, 256, ending::timed_out, 0, "", false},
        {"forks a child that holds the pipe", "sleep 1000 & echo kvm", {}, 256, ending::exited, 0, "kvm\n", true},
        {"forks a child that holds the pipe and prints",
         "(while :; do echo x; sleep 0.1; done) & echo kvm",
         {},
         256,
         ending::exited,
         0,
         "*",
         true},
        // A session and group of its own: only a namespace holds it.
        {"forks a child that calls setsid",
         "setsid sh -c '" + std::string(escaped_record) + "exec sleep 1000' \"$0\" & sleep 0.2; echo kvm",
         {},
         256,
         ending::exited,
         0,
         "kvm\n",
         true,
         true},
    };
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < cases.size(); ++i) paths.push_back(s.write("t" + std::to_string(i), cases[i].body));

    std::vector<timed_run> runs(cases.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i)
        threads.emplace_back([&, i] { runs[i] = timed(paths[i], cases[i].args, cases[i].bound); });
    for (auto& t : threads) t.join();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const run_case& c = cases[i];
        const timed_run& r = runs[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(r.result.how), static_cast<int>(c.how));
        EXPECT_EQ(r.result.status, c.status);
        if (c.output != "*") {
            EXPECT_EQ(r.result.output, c.output);
        }
        EXPECT_LE(r.result.output.size(), c.bound);
        if (c.how == ending::cut) {
            EXPECT_EQ(r.result.output.size(), c.bound);
        }
        EXPECT_LT(r.ms, (c.quick ? VM::tool::deadline_ms / 2 : VM::tool::deadline_ms) + margin_ms);
        if (!c.quick) {
            EXPECT_GE(r.ms, VM::tool::deadline_ms - 100);
        }
        EXPECT_EQ(r.result.contained, can_contain());
        const recorded tool = scripts::self_of(paths[i]);
        ASSERT_GT(tool.pid, 0) << "the script did not run";
        EXPECT_TRUE(nothing_left(tool, r.result.contained, r.ended));
        // Without a namespace, a child in a session of its own remains:
        // what the runner cannot reach, the test ends.
        const std::vector<recorded> escaped = read_records(paths[i] + ".escaped");
        EXPECT_EQ(escaped.size(), c.escapes ? 1u : 0u);
        for (const recorded& e : escaped) {
            if (can_contain()) {
                EXPECT_TRUE(gone(e.pid, r.ended)) << "the child in a session of its own is left";
            }
            if (of_the_run(view_of("/proc/" + std::to_string(e.pid)), r.ended)) ::kill(e.pid, SIGKILL);
        }
    }
}

// Whether clone with CLONE_VM | CLONE_VFORK shares the parent's memory, as
// the kernel does. User-mode QEMU (how the arm64 tests run here) starts a
// plain fork instead, so the runner cannot learn why an exec failed: such a
// tool reads as one that exited with 127.
__attribute__((no_sanitize("address", "thread", "undefined"))) int mark_shared(void* flag) {
    *static_cast<volatile int*>(flag) = 1;
    ::syscall(SYS_exit, 0);
    return 0;
}
bool clone_shares_memory() {
    alignas(16) static char stack[16384];
    volatile int flag = 0;
    const pid_t pid =
        ::__clone(mark_shared, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<int*>(&flag));
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return flag == 1;
}

TEST(ToolRunner, MissingOrUnstartablePrograms) {
    if (!clone_shares_memory()) GTEST_SKIP() << "clone does not share memory here (user-mode emulation)";
    scripts s;
    const std::string plain = s.dir + "/plain";
    std::ofstream(plain) << "not a program\n";
    ::chmod(plain.c_str(), 0644);
    const std::string no_interpreter = s.dir + "/no-interpreter";
    std::ofstream(no_interpreter) << "#!/corvit-no-such-interpreter\n";
    ::chmod(no_interpreter.c_str(), 0755);
    const struct {
        std::string path;
        ending how;
    } cases[] = {
        {s.dir + "/missing", ending::not_found},
        {s.dir + "/missing/below", ending::not_found},
        {plain + "/below", ending::not_found},  // ENOTDIR
        {"relative/tool", ending::not_found},
        {"", ending::not_found},
        {plain, ending::not_started},  // not executable
        {s.dir, ending::not_started},  // a directory
        {no_interpreter, ending::not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const VM::tool::result r = VM::tool::run(c.path.c_str(), nullptr, 256);
        EXPECT_EQ(static_cast<int>(r.how), static_cast<int>(c.how));
        EXPECT_EQ(r.output, "");
    }
    EXPECT_EQ(static_cast<int>(VM::tool::run(nullptr, nullptr, 256).how), static_cast<int>(ending::not_found));
}

// Inside, the tool sees /dev/null as standard input and error, a pipe as
// output, no other descriptor of ours (not even one left without
// close-on-exec), no blocked or ignored signal, a group of its own, and the
// fixed environment alone, whatever the caller's holds.
TEST(ToolRunner, WhatTheToolStartsWith) {
    scripts s;
    // $p is the shell's pid in this machine's /proc (see record_self).
    const std::string path = s.write("inside",
                                     "for n in 0 1 2; do readlink /proc/$p/fd/$n; done\n"
                                     "ls /proc/$p/fd | tr '\\n' ' '; echo\n"
                                     // Read by the shell itself: while it starts a
                                     // command, the shell blocks every signal.
                                     "while read -r key value; do case $key in SigBlk:|SigIgn:)"
                                     " echo \"$key $value\";; esac; done < /proc/$p/status\n"
                                     "cut -d' ' -f5 /proc/$p/stat\n"
                                     "tr '\\0' '\\n' < /proc/$p/environ");
    const int leaked = ::open("/dev/zero", O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(leaked, 0);
    // The caller ignores SIGPIPE (as node does) and blocks SIGUSR1; its
    // environment names a locale, a container and a library to preload.
    struct sigaction ignore {
    }, old_pipe{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    const char* callers[] = {"LANG", "container", "LD_PRELOAD", "PATH"};
    std::vector<std::string> kept;
    for (const char* name : callers) kept.emplace_back(std::getenv(name) ? std::getenv(name) : "");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::setenv("container", "docker", 1);
    ::setenv("LD_PRELOAD", "", 1);  // empty: no effect on this test's own children
    ::setenv("PATH", (s.dir + ":" + kept[3]).c_str(), 1);
    const VM::tool::result r = VM::tool::run(path.c_str(), nullptr, 4096);
    for (std::size_t i = 0; i < kept.size(); ++i) ::setenv(callers[i], kept[i].c_str(), 1);
    ::unsetenv("container");
    ::unsetenv("LD_PRELOAD");
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::close(leaked);

    ASSERT_EQ(static_cast<int>(r.how), static_cast<int>(ending::exited)) << r.output;
    std::istringstream lines(r.output);
    std::string in, out, err, fds, blocked, ignored, group;
    std::getline(lines, in);
    std::getline(lines, out);
    std::getline(lines, err);
    std::getline(lines, fds);
    std::getline(lines, blocked);
    std::getline(lines, ignored);
    std::getline(lines, group);
    std::vector<std::string> environment;
    for (std::string line; std::getline(lines, line);) environment.push_back(line);
    EXPECT_EQ(in, "/dev/null");
    EXPECT_EQ(out.rfind("pipe:", 0), 0u) << out;
    EXPECT_EQ(err, "/dev/null");
    // The shell keeps descriptors of its own (the script it reads), but the
    // caller's descriptor is not among them.
    bool leaked_seen = false;
    for (std::istringstream each(fds); each >> fds;) leaked_seen |= std::stoi(fds) == leaked;
    EXPECT_FALSE(leaked_seen) << "a descriptor of the caller reached the tool";
    EXPECT_EQ(blocked, "SigBlk: 0000000000000000");
    EXPECT_EQ(ignored, "SigIgn: 0000000000000000");
    EXPECT_EQ(std::stol(group), static_cast<long>(scripts::self_of(path).pid));
    EXPECT_EQ(environment, (std::vector<std::string>{
                               "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"}));
}

// The real tools answer in their namespace as they do when started plainly
// (with the same environment): systemd-detect-virt as root and as an
// ordinary user, dmesg and dmidecode as root. The kernel log may grow
// between the two runs, so the plain run's log must begin the other's.
char* const tool_environment[] = {
    const_cast<char*>("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
    const_cast<char*>("LC_ALL=C"), nullptr};

// A program started plainly (posix_spawn), its output read to the end.
std::string plain_run(const char* path, const std::vector<const char*>& args, int& status,
                      char* const* environment = tool_environment) {
    std::vector<char*> argv{const_cast<char*>(path)};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path, &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char chunk[65536];
    for (ssize_t n; rc == 0 && (n = ::read(out[0], chunk, sizeof chunk)) != 0;)
        if (n > 0) output.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    status = -1;
    if (rc == 0) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return output;
}

// 0 when the tool answers the same both ways; a message otherwise.
std::string compare_real_tool(const char* path, const std::vector<const char*>& args, bool log) {
    int plain_status = 0;
    const std::string plain = plain_run(path, args, plain_status);
    std::vector<const char*> list = args;
    list.push_back(nullptr);
    const VM::tool::result r = VM::tool::run(path, list.data(), std::size_t{16} << 20);
    if (r.contained != can_contain()) return std::string(path) + ": not run as the machine allows";
    if (static_cast<int>(r.how) != static_cast<int>(ending::exited) || r.status != plain_status)
        return std::string(path) + ": another ending (" + std::to_string(r.status) + " against " +
               std::to_string(plain_status) + ")";
    const bool same = log ? r.output.compare(0, plain.size(), plain) == 0 : r.output == plain;
    if (!same)
        return std::string(path) + ": \"" + r.output.substr(0, 200) + "\" against \"" + plain.substr(0, 200) + "\"";
    return {};
}

TEST(ToolRunner, RealToolsAnswerAsTheyDoOutside) {
    const char* detect_virt = "/usr/bin/systemd-detect-virt";
    if (::access(detect_virt, X_OK) != 0) GTEST_SKIP() << detect_virt << " is not installed";
    EXPECT_EQ(compare_real_tool(detect_virt, {}, false), "");
    if (::geteuid() != 0) return;
    // An ordinary user: a user namespace around the PID namespace. Dumpable
    // again, as a process that was started as that user is (one that drops
    // root's ids itself stays not dumpable, its /proc files root's, and its
    // tools run in a group).
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(100);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        const std::string message = compare_real_tool(detect_virt, {}, false);
        std::fprintf(stderr, "%s", message.c_str());
        ::_exit(message.empty() ? 0 : 1);
    }
    int st = 0;
    ::waitpid(child, &st, 0);
    // 100: uid 65534 is not to be had here (a user namespace that maps root alone).
    EXPECT_TRUE(WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 100)) << "as uid 65534";
    for (const char* dmesg : {"/bin/dmesg", "/usr/bin/dmesg"}) {
        if (::access(dmesg, X_OK) != 0) continue;
        EXPECT_EQ(compare_real_tool(dmesg, {}, true), "");
        break;
    }
    for (const char* dmidecode : {"/usr/sbin/dmidecode", "/sbin/dmidecode"}) {
        if (::access(dmidecode, X_OK) != 0) continue;
        EXPECT_EQ(compare_real_tool(dmidecode, {"-t", "system"}, false), "");
        break;
    }
}

// When the process exits while a tool runs, the exit handler kills the
// tool: here a shell and the sleep it waits for, which the parent-death
// signal alone (sent to the shell only) would leave running. The exiting
// process is this test program again, started plainly with this
// environment (which an emulator of another processor may need), running
// ExitHelper; the tool path reaches it as an argument.
constexpr char helper_tool_option[] = "--corvit-exit-helper-tool=";

TEST(ToolRunner, ExitKillsTheRunningTools) {
    scripts s;
    const std::string path = s.write("at-exit", "sleep 1000");
    const std::string option = helper_tool_option + path;
    int status = -1;
    const std::string output =
        plain_run("/proc/self/exe", {"--gtest_filter=ToolRunner.ExitHelper", option.c_str()}, status, environ);
    const unsigned long long ended = ticks_now();
    EXPECT_EQ(status, 0) << output;
    const recorded tool = scripts::self_of(path);
    ASSERT_GT(tool.pid, 0) << output;
    EXPECT_TRUE(nothing_left(tool, output.find("contained") != std::string::npos, ended));
}

// The tool path that ExitKillsTheRunningTools gave on the command line.
std::string helper_tool() {
    std::ifstream in("/proc/self/cmdline");
    for (std::string arg; std::getline(in, arg, '\0');)
        if (arg.rfind(helper_tool_option, 0) == 0) return arg.substr(sizeof helper_tool_option - 1);
    return {};
}

// Runs only inside ExitKillsTheRunningTools: starts the tool on a thread
// and exits the process while it runs, saying whether it was contained.
TEST(ToolRunner, ExitHelper) {
    const std::string path = helper_tool();
    if (path.empty()) GTEST_SKIP() << "run by ExitKillsTheRunningTools";
    std::thread([path] { VM::tool::run(path.c_str(), nullptr, 256); }).detach();
    for (int i = 0; i < 200 && scripts::self_of(path).pid == 0; ++i) ::usleep(10000);
    ::usleep(100000);  // the sleep has started too
    std::printf("%s\n", can_contain() ? "contained" : "in a group");
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace
