// The tool runner against real programs: small shell scripts written into a
// temporary folder and run by absolute path. Each script first writes its
// pid (its process group's number, as the runner gives it a group of its
// own) to a file, so that the test can look in /proc for anything of it
// left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tool_runner.hpp"

extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace {

using VM::tool::ending;
namespace fs = std::filesystem;

// What the runner may take beyond its deadline to kill, reap and return
// (sanitizer builds on a loaded machine included).
constexpr long margin_ms = 1500;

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

    // An executable shell script that records its pid, then runs `body`.
    std::string write(const std::string& name, const std::string& body) {
        const std::string path = dir + "/" + name;
        {
            std::ofstream out(path, std::ios::trunc);
            out << "#!/bin/sh\necho $$ > '" << path << ".pid'\n" << body << "\n";
        }
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // The pid that the script recorded; 0 when it did not run.
    static pid_t pid_of(const std::string& script) {
        std::ifstream in(script + ".pid");
        long pid = 0;
        in >> pid;
        return static_cast<pid_t>(pid);
    }

    std::string dir;
};

// A live (not yet dead or a zombie) process in the process group.
bool group_has_live_process(pid_t group) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == group && state != 'Z' && state != 'X') return true;
    }
    return false;
}

struct timed_run {
    VM::tool::result result;
    long ms;
};

timed_run timed(const std::string& path, const std::vector<const char*>& args, std::size_t bound) {
    std::vector<const char*> list = args;
    list.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    timed_run run{VM::tool::run(path.c_str(), list.data(), bound), 0};
    run.ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return run;
}

struct run_case {
    const char* name;
    std::string body;
    std::vector<const char*> args;
    std::size_t bound;
    ending how;
    int status;
    std::string output;  // expected; "*" takes any
    bool quick;          // settles well before the deadline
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
        const pid_t group = scripts::pid_of(paths[i]);
        ASSERT_GT(group, 0) << "the script did not run";
        EXPECT_FALSE(group_has_live_process(group));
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
// close-on-exec), no blocked or ignored signal, and a group of its own.
TEST(ToolRunner, WhatTheToolStartsWith) {
    scripts s;
    const std::string path = s.write("inside",
                                     "for n in 0 1 2; do readlink /proc/$$/fd/$n; done\n"
                                     "ls /proc/$$/fd | tr '\\n' ' '; echo\n"
                                     // Read by the shell itself: while it starts a
                                     // command, the shell blocks every signal.
                                     "while read -r key value; do case $key in SigBlk:|SigIgn:)"
                                     " echo \"$key $value\";; esac; done < /proc/$$/status\n"
                                     "cut -d' ' -f5 /proc/$$/stat");
    const int leaked = ::open("/dev/zero", O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(leaked, 0);
    // The caller ignores SIGPIPE (as node does) and blocks SIGUSR1.
    struct sigaction ignore {
    }, old_pipe{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    const VM::tool::result r = VM::tool::run(path.c_str(), nullptr, 4096);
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
    EXPECT_EQ(std::stol(group), static_cast<long>(scripts::pid_of(path)));
}

// When the process exits while a tool runs, the exit handler kills the
// tool's whole group: here a shell and the sleep it waits for, which the
// parent-death signal alone (sent to the shell only) would leave running.
// The exiting process is this test program again, running ExitHelper.
TEST(ToolRunner, ExitKillsTheRunningTools) {
    scripts s;
    const std::string path = s.write("at-exit", "sleep 1000");
    ::setenv("CORVIT_EXIT_HELPER_TOOL", path.c_str(), 1);
    const char* args[] = {"--gtest_filter=ToolRunner.ExitHelper", nullptr};
    const VM::tool::result helper = VM::tool::run("/proc/self/exe", args, 1 << 20);
    ::unsetenv("CORVIT_EXIT_HELPER_TOOL");
    ASSERT_EQ(static_cast<int>(helper.how), static_cast<int>(ending::exited)) << helper.output;
    EXPECT_EQ(helper.status, 0) << helper.output;
    const pid_t group = scripts::pid_of(path);
    ASSERT_GT(group, 0);
    // SIGKILL is delivered at once, but the kernel may take a moment to
    // tear the processes down.
    for (int i = 0; i < 100 && group_has_live_process(group); ++i) ::usleep(10000);
    EXPECT_FALSE(group_has_live_process(group));
}

// Runs only inside ExitKillsTheRunningTools: starts the tool on a thread
// and exits the process while it runs.
TEST(ToolRunner, ExitHelper) {
    const char* tool = std::getenv("CORVIT_EXIT_HELPER_TOOL");
    if (!tool) GTEST_SKIP() << "run by ExitKillsTheRunningTools";
    const std::string path = tool;
    std::thread([path] { VM::tool::run(path.c_str(), nullptr, 256); }).detach();
    for (int i = 0; i < 200 && scripts::pid_of(path) == 0; ++i) ::usleep(10000);
    ::usleep(100000);  // the sleep has started too
    std::exit(0);
}

}  // namespace
