// What any caller of a tool pays: starts the program (no shell, no
// arguments), reads its standard output to the end and waits for it, timed
// from the start to the wait's return. The reference that the probes which
// run a tool are held to. Prints {"us":..., "bytes":..., "status":...}.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    int out[2];
    if (pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    char* const child_argv[] = {argv[1], nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[1], &actions, nullptr, child_argv, environ) != 0) return 1;
    close(out[1]);
    std::string output;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    std::printf("{\"us\":%.1f,\"bytes\":%zu,\"status\":%d}\n", us, output.size(),
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
