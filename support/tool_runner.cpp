#include "support/tool_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "support/files.hpp"

extern char** environ;

// The C library's clone under the name that it exports alongside `clone`
// (GLIBC_2.2.5 on x86-64). ThreadSanitizer intercepts `clone` and takes every
// call for a fork, bookkeeping that the child, sharing our memory, would
// then write into the parent's state; `__clone` is the same function unseen.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace VM::tool {
namespace {

// pidfd_open(2) came with Linux 5.3; glibc 2.28 headers may not name it.
// The number is the same on every architecture that has it.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
// close_range(2) came with Linux 5.9; the same holds.
#ifndef SYS_close_range
#define SYS_close_range 436
#endif

// Without a pidfd (kernels before 5.3) the runner looks whether the tool
// has exited this often while it waits.
constexpr int exit_poll_ms = 10;

// The stack that the child uses between clone and exec: it calls a dozen
// system calls and nothing else.
constexpr std::size_t child_stack_bytes = 64 * 1024;

// --- Live tool groups --------------------------------------------------------
// Every running tool's process group, so that end_all can kill them all
// when the process exits while a tool runs: the threads that wait
// for them then see the pipe end and finish, and nothing is left behind.
// Plain atomics with no destructor, so that they stay usable while the
// process tears its statics down. 0: a free slot; -1: claimed, not started.

constexpr std::size_t max_live_tools = 64;
std::atomic<pid_t> live_groups[max_live_tools] = {};
std::atomic<bool> process_exiting{false};

void end_all_at_exit() { end_all(); }

void register_exit_handler() {
    static const bool registered = (std::atexit(end_all_at_exit), true);
    (void)registered;
}

std::atomic<pid_t>* claim_slot() {
    for (auto& slot : live_groups) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, -1)) return &slot;
    }
    return nullptr;
}

// --- The child ---------------------------------------------------------------

// What the child needs, all prepared before clone: between clone and exec
// the child shares the parent's memory and must not allocate or lock.
struct child_plan {
    const char* path;
    char* const* argv;
    char* const* envp;
    int devnull;
    int out;       // the pipe's write end
    pid_t parent;  // the process that clones
    int error;     // errno of the step that failed, written by the child
};

// The kernel's struct sigaction (not the C library's).
struct kernel_sigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

// Runs on its own stack in the parent's memory while the parent thread
// waits (CLONE_VM | CLONE_VFORK): bare system calls only, nothing that a
// sanitizer instruments or intercepts, nothing that takes a lock.
__attribute__((no_sanitize("address", "thread", "undefined"))) int child_main(void* arg) {
    child_plan* plan = static_cast<child_plan*>(arg);
    // Every signal to its default action: node's handlers are not the
    // tool's, and an ignored SIGPIPE would stay ignored across exec.
    kernel_sigaction default_action;
    default_action.handler = nullptr;  // SIG_DFL
    default_action.flags = 0;
    default_action.restorer = nullptr;
    default_action.mask = 0;
    for (long sig = 1; sig < _NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::syscall(SYS_rt_sigaction, sig, &default_action, nullptr, sizeof(unsigned long));
    }
    // A process group of its own, so that the whole group can be killed.
    if (::syscall(SYS_setpgid, 0, 0) != 0) goto failed;
    // Killed with the thread that started it; if the parent is already gone
    // (the whole process was killed meanwhile), stop here.
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) goto failed;
    if (::syscall(SYS_getppid) != plan->parent) {
        errno = ESRCH;
        goto failed;
    }
    // Every descriptor of the plan is above 2, so that these never clash;
    // dup3 clears close-on-exec on the copies.
    if (::syscall(SYS_dup3, plan->devnull, 0, 0) < 0) goto failed;
    if (::syscall(SYS_dup3, plan->out, 1, 0) < 0) goto failed;
    if (::syscall(SYS_dup3, plan->devnull, 2, 0) < 0) goto failed;
    // Nothing else: descriptors that someone opened without close-on-exec
    // stay ours too. Older kernels lack close_range; close-on-exec still
    // covers every descriptor that the runner and node open.
    ::syscall(SYS_close_range, 3, ~0U, 0);
    {
        // The parent blocked every signal around clone; the tool starts
        // with none blocked.
        const unsigned long none = 0;
        if (::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none) != 0) goto failed;
    }
    ::syscall(SYS_execve, plan->path, plan->argv, plan->envp);
failed:
    // errno lives in the parent thread's storage, which waits until we exit.
    plan->error = errno ? errno : EINVAL;
    ::syscall(SYS_exit, 127);
    return 127;
}

// --- The parent --------------------------------------------------------------

long long now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A descriptor moved above standard input, output and error (close-on-exec
// kept), so that the child's dup3 calls never overwrite one with another.
int above_stdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The started tool: its group is killed and the tool reaped on every way
// out, and its slot freed first, while the unreaped tool still holds the
// group's number (so that no kill ever reaches a reused one).
struct started_tool {
    pid_t pid;
    std::atomic<pid_t>* slot;
    int status = 0;
    bool reaped = false;

    started_tool(pid_t p, std::atomic<pid_t>* s) : pid(p), slot(s) {}
    started_tool(const started_tool&) = delete;
    started_tool& operator=(const started_tool&) = delete;

    void end() noexcept {
        if (reaped) return;
        ::kill(-pid, SIGKILL);
        slot->store(0);
        int st = 0;
        pid_t got;
        do got = ::waitpid(pid, &st, 0);
        while (got < 0 && errno == EINTR);
        status = got == pid ? st : 0;
        reaped = true;
    }
    ~started_tool() { end(); }
};

struct slot_guard {
    std::atomic<pid_t>* slot;
    ~slot_guard() {
        if (slot) slot->store(0);
    }
};

// Whether the tool has exited (without reaping it).
bool has_exited(pid_t pid) {
    siginfo_t info{};
    int rc;
    do rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (rc < 0 && errno == EINTR);
    // An error here (ECHILD) means that there is nothing left to wait for.
    return rc < 0 || info.si_pid == pid;
}

result run_checked(const char* path, const char* const* args, std::size_t bound) {
    result r;
    if (!path || path[0] != '/') {
        r.how = ending::not_found;
        return r;
    }
    register_exit_handler();
    if (process_exiting.load()) return r;
    slot_guard claimed{claim_slot()};
    if (!claimed.slot) return r;

    std::vector<const char*> argv{path};
    for (const char* const* a = args; a && *a; ++a) argv.push_back(*a);
    argv.push_back(nullptr);

    int null_fd;
    do null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
    while (null_fd < 0 && errno == EINTR);
    const files::descriptor devnull{above_stdio(null_fd)};
    if (devnull.fd() < 0) return r;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return r;
    const files::descriptor out_read{above_stdio(ends[0])};
    files::descriptor out_write{above_stdio(ends[1])};
    if (out_read.fd() < 0 || out_write.fd() < 0) return r;
    // Only our end is non-blocking; the tool writes to a plain pipe.
    const int flags = ::fcntl(out_read.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(out_read.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return r;

    void* stack =
        ::mmap(nullptr, child_stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return r;

    child_plan plan{path, const_cast<char* const*>(argv.data()), environ, devnull.fd(), out_write.fd(), ::getpid(), 0};
    // No handler of ours may run in the child before it resets them: every
    // signal is blocked in this thread around clone (the bare system call,
    // as pthread_sigmask is a newer symbol than the oldest C library that
    // the module loads on).
    const unsigned long all = ~0UL;
    unsigned long old = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, sizeof all);
    const pid_t pid =
        ::__clone(child_main, static_cast<char*>(stack) + child_stack_bytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, sizeof old);
    ::munmap(stack, child_stack_bytes);
    out_write = files::descriptor{};  // the tool holds the only write end
    if (pid < 0) return r;

    // From here the tool exists: it is killed and reaped on every way out.
    claimed.slot->store(pid);
    started_tool tool{pid, claimed.slot};
    claimed.slot = nullptr;
    if (plan.error != 0) {
        tool.end();
        r.how = (plan.error == ENOENT || plan.error == ENOTDIR) ? ending::not_found : ending::not_started;
        return r;
    }
    // The exit handler ran while we started it: it may have missed the group.
    if (process_exiting.load()) return r;

    const files::descriptor pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};

    bool eof = false;
    bool over = false;
    char chunk[65536];
    // One read of what the pipe holds now; false when nothing more comes.
    const auto read_once = [&]() -> bool {
        const ssize_t n = files::read_some(out_read.fd(), chunk, sizeof chunk);
        if (n == 0 || (n < 0 && errno != EAGAIN)) eof = true;
        if (n <= 0) return false;
        const std::size_t room = bound - r.output.size();
        if (static_cast<std::size_t>(n) > room) {
            r.output.append(chunk, room);
            over = true;
            return false;
        }
        r.output.append(chunk, static_cast<std::size_t>(n));
        return true;
    };

    const long long end = now_ms() + deadline_ms;
    bool exited = false;
    bool check_exit = true;
    for (;;) {
        if (check_exit && has_exited(pid)) {
            // What it wrote is in the pipe; whatever it forked is killed
            // with the group right after, whether it holds the pipe or not.
            while (!eof && !over && read_once()) {}
            exited = true;
            break;
        }
        if (over) break;
        const long long left = end - now_ms();
        if (left <= 0) break;
        pollfd watch[2];
        nfds_t count = 0;
        int pipe_at = -1, pidfd_at = -1;
        if (!eof) {
            watch[count] = {out_read.fd(), POLLIN, 0};
            pipe_at = static_cast<int>(count++);
        }
        if (pidfd.fd() >= 0) {
            watch[count] = {pidfd.fd(), POLLIN, 0};
            pidfd_at = static_cast<int>(count++);
        }
        const int wait = static_cast<int>(pidfd.fd() >= 0 ? left : std::min<long long>(left, exit_poll_ms));
        const int ready = ::poll(watch, count, wait);
        if (ready < 0) {
            if (errno != EINTR) ::usleep(exit_poll_ms * 1000);
            check_exit = true;
            continue;
        }
        if (pipe_at >= 0 && watch[pipe_at].revents != 0) read_once();
        check_exit = pidfd_at < 0 || watch[pidfd_at].revents != 0;
    }

    tool.end();
    if (over) {
        r.how = ending::cut;
    } else if (!exited) {
        r.how = ending::timed_out;
    } else if (WIFEXITED(tool.status)) {
        r.how = ending::exited;
        r.status = WEXITSTATUS(tool.status);
    } else if (WIFSIGNALED(tool.status)) {
        r.how = ending::signalled;
        r.status = WTERMSIG(tool.status);
    } else {
        r.how = ending::not_started;
    }
    return r;
}

}  // namespace

void end_all() noexcept {
    process_exiting.store(true);
    for (auto& slot : live_groups) {
        const pid_t group = slot.load();
        if (group > 0) ::kill(-group, SIGKILL);
    }
}

result run(const char* path, const char* const* args, std::size_t bound) noexcept {
    try {
        return run_checked(path, args, bound);
    } catch (...) {
        return result{};  // the tool, if it started, is already killed and reaped
    }
}

}  // namespace VM::tool
