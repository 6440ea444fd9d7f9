// Tells whether anything opened a file while the watch was on, through
// inotify: a probe that must not touch a file when unprivileged can be
// checked to leave it alone. It can watch for other events too.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace corvit_test {

class open_watch {
public:
    // `events` other than IN_OPEN: IN_CREATE on a directory, say.
    explicit open_watch(const std::string& real_path, std::uint32_t events = IN_OPEN) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) wd_ = ::inotify_add_watch(fd_, real_path.c_str(), events);
    }
    ~open_watch() {
        if (fd_ >= 0) ::close(fd_);
    }
    open_watch(const open_watch&) = delete;
    open_watch& operator=(const open_watch&) = delete;

    bool ready() const { return fd_ >= 0 && wd_ >= 0; }

    // True when an event was seen since the last call.
    bool opened() {
        alignas(inotify_event) char events[4096];
        bool seen = false;
        while (::read(fd_, events, sizeof events) > 0) seen = true;
        return seen;
    }

private:
    int fd_ = -1;
    int wd_ = -1;
};

}  // namespace corvit_test
