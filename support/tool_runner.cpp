#include "support/tool_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "support/files.hpp"
#include "support/tool_start.hpp"

namespace VM::tool {
namespace {

// pidfd_open(2) came with Linux 5.3; glibc 2.28 headers may not name it.
// The number is the same on every architecture that has it.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

// Without a pidfd (kernels before 5.3) the runner looks whether the tool
// has exited this often while it waits.
constexpr int exit_poll_ms = 10;

// --- Live tool groups --------------------------------------------------------
// The process group of every running tool, or of the first process of its
// namespace, so that end_all can kill them all when the process exits while
// a tool runs: the threads that wait for them then see the pipe end and
// finish, and nothing is left behind. Plain atomics with no destructor, so
// that they stay usable while the process tears its statics down. 0: a free
// slot; -1: claimed, not started.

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

// Kills a started tool's group. A tool that has not made its group yet is
// killed alone: where the start does not wait for the tool's exec (user-mode
// emulators run vfork as fork), the group may not exist when the exit
// handler, or a runner that sees the process exiting, ends the tool.
void kill_group(pid_t pid) noexcept {
    if (::kill(-pid, SIGKILL) != 0 && errno == ESRCH) ::kill(pid, SIGKILL);
}

// The started tool (or the first process of its namespace): its group is
// killed and it is reaped on every way out, and its slot freed first, while
// the unreaped process still holds the group's number (so that no kill
// ever reaches a reused one).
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
        kill_group(pid);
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

result run_checked(const char* path, const char* const* args, std::size_t bound, output_reader* reader) {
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

    // The memory that the first process of the tool's namespace runs in and
    // reports on the tool in; unmapped only after it is reaped.
    void* room = ::mmap(nullptr, start::contained_room_bytes, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (room == MAP_FAILED) return r;
    struct unmap_at_end {
        void* room;
        ~unmap_at_end() { ::munmap(room, start::contained_room_bytes); }
    } contained_room{room};
    auto* report = new (room) start::report{0, 0, 0, 0};

    const start::request request{path, const_cast<char* const*>(argv.data()), devnull.fd(), out_write.fd()};
    start::started launched = start::contained(request, room);
    if (launched.pid < 0) launched = start::direct(request);
    out_write = files::descriptor{};  // the tool holds the only write end
    if (launched.pid < 0) return r;
    r.contained = launched.contained;
    const pid_t pid = launched.pid;

    // From here the tool exists: it is killed and reaped on every way out,
    // after the first process of its namespace (which `pid` is then) is.
    claimed.slot->store(pid);
    started_tool tool{pid, claimed.slot};
    claimed.slot = nullptr;
    if (launched.error != 0) {
        tool.end();
        r.how = (launched.error == ENOENT || launched.error == ENOTDIR) ? ending::not_found : ending::not_started;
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
            if (reader) reader->more(r.output);
            return false;
        }
        r.output.append(chunk, static_cast<std::size_t>(n));
        if (reader) reader->more(r.output);
        return true;
    };

    // Room for the whole bound at once: the output never moves as it grows
    // (a log of megabytes is not copied again and again), and pages that
    // it does not reach are never touched.
    r.output.reserve(bound);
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
    } else {
        // How the tool ended: told by the first process of its namespace,
        // or its own status when it ran directly.
        int status = tool.status;
        bool ended = true;
        if (launched.contained) {
            if (report->exec_error != 0) {
                r.how = report->exec_error == ENOENT || report->exec_error == ENOTDIR ? ending::not_found
                                                                                      : ending::not_started;
                return r;
            }
            // Killed while the tool ran (end_all, or someone else): the
            // tool was killed with it.
            ended = report->ended != 0 || (report->started != 0 && WIFSIGNALED(status));
            if (report->ended != 0) status = report->status;
        }
        if (ended && WIFEXITED(status)) {
            r.how = ending::exited;
            r.status = WEXITSTATUS(status);
        } else if (ended && WIFSIGNALED(status)) {
            r.how = ending::signalled;
            r.status = WTERMSIG(status);
        } else {
            r.how = ending::not_started;
        }
    }
    return r;
}

}  // namespace

void end_all() noexcept {
    process_exiting.store(true);
    for (auto& slot : live_groups) {
        const pid_t group = slot.load();
        if (group > 0) kill_group(group);
    }
}

result run(const char* path, const char* const* args, std::size_t bound, output_reader* reader) noexcept {
    try {
        return run_checked(path, args, bound, reader);
    } catch (...) {
        return result{};  // the tool, if it started, is already killed and reaped
    }
}

}  // namespace VM::tool
