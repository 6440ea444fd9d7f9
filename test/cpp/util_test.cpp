// The process, command and file-status helpers, against the scripted machine and,
// where the real system's behaviour is the point, against the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture_machine.hpp"
#include "probe_helpers.hpp"
#include "support/util.hpp"

namespace {

using corvit_test::fixture_machine;
using namespace std::string_literals;

// The paths cover what a status call can meet: the final target decides, so a link counts only
// when what it points to is there, and an error of whatever kind reads as absent.
TEST(Exists, FileTypesLinksAndFailures) {
    fixture_machine m;
    m.install();
    m.file("/etc/regular", "x");
    m.dir("/etc/dir");
    m.symlink("/dev/null", "/etc/device");  // a link to a character device
    m.symlink("regular", "/etc/good_link");
    m.symlink("missing", "/etc/dangling");
    // Each link names the other, so following either one never reaches a file.
    m.symlink("loop_b", "/etc/loop_a");
    m.symlink("loop_a", "/etc/loop_b");
    // Made through the real path, after the calls above have created /etc. The assertion stops the
    // test if the pipe can't be made, so that a setup failure doesn't look like a wrong answer.
    // Opening a pipe for reading blocks until a writer comes, so a check that opened its path
    // could hang here.
    ASSERT_EQ(::mkfifo(m.real_path("/etc/fifo").c_str(), 0644), 0);
    // The whole path is 305 bytes, well under the usual path limit of 4096. It is the single
    // 300-byte name that passes the usual limit of 255.
    const std::string too_long = "/etc/" + std::string(300, 'n');

    struct {
        std::string path;
        bool expected;
    } cases[] = {
        {"/etc/regular", true},   {"/etc/dir", true},
        {"/etc/device", true},    {"/etc/good_link", true},
        {"/etc/fifo", true},      {"/etc/missing", false},
        {"/etc/dangling", false}, {"/etc/regular/below", false},  // ENOTDIR
        {"/etc/loop_a", false},                                   // ELOOP
        {too_long, false},                                        // ENAMETOOLONG
    };
    for (const auto& c : cases) EXPECT_EQ(VM::util::exists(c.path.c_str()), c.expected) << c.path;
    EXPECT_FALSE(VM::util::exists(nullptr));
}

// One fixture process per case: its /proc/<pid>/cmdline.
TEST(IsProcRunning, MatchesTheBaseNameOfTheFirstArgumentExactly) {
    // The s suffix keeps the embedded NULs: "qemu_ga\0"s holds 8 characters, where a plain C
    // string would end after 7. The first argument runs to the first NUL and its base name starts
    // after the last slash, so "/opt/qemu_ga/" yields an empty name and no match.
    struct {
        const char* name;
        std::string cmdline;
        bool expected;
    } cases[] = {
        {"bare name", "qemu_ga\0"s, true},
        {"under a directory", "/usr/bin/qemu_ga\0"s, true},
        {"relative path", "./sbin/qemu_ga\0"s, true},
        {"with arguments", "/usr/bin/qemu_ga\0--daemonize\0-m\0virtio-serial\0"s, true},
        {"no NUL at all", "qemu_ga"s, true},
        {"capitals", "/usr/bin/QEMU_GA\0"s, false},
        {"suffix", "/usr/bin/qemu_ga2\0"s, false},
        {"prefix", "/usr/bin/xqemu_ga\0"s, false},
        {"only a prefix of the name", "/usr/bin/qemu\0"s, false},
        {"only as a later argument", "/bin/sh\0qemu_ga\0"s, false},
        {"empty first argument", "\0qemu_ga\0"s, false},
        {"as a directory of the path", "/opt/qemu_ga/\0"s, false},
        {"empty command line", ""s, false},
    };
    for (const auto& c : cases) {
        // A new machine for each case, so no command line from an earlier case can supply the
        // match.
        fixture_machine m;
        m.install();
        m.file("/proc/1/cmdline", "/sbin/init\0"s);
        m.file("/proc/4242/cmdline", c.cmdline);
        EXPECT_EQ(VM::util::is_proc_running("qemu_ga"), c.expected) << c.name;
    }
}

TEST(IsProcRunning, OnlyNumberedDirectoriesCount) {
    fixture_machine m;
    m.install();
    EXPECT_FALSE(VM::util::is_proc_running("qemu_ga"));  // no /proc at all
    // The contents here and in the next two entries would match if read, so a false result has to
    // come from the entry's name or type.
    m.file("/proc/self/cmdline", "qemu_ga\0"s);          // a named entry
    m.file("/proc/12a/cmdline", "qemu_ga\0"s);           // not all digits
    m.file("/proc/77", "qemu_ga\0"s);                    // a file, not a directory
    m.dir("/proc/78");                                   // no cmdline
    EXPECT_FALSE(VM::util::is_proc_running("qemu_ga"));
    // The rejected entries stay in place, so the scan must pass over them and still find this one.
    m.file("/proc/99/cmdline", "/usr/bin/qemu_ga\0"s);
    EXPECT_TRUE(VM::util::is_proc_running("qemu_ga"));
}

// No fixture is installed, so this reads the real process list and depends on the test binary
// being named util_test.
TEST(IsProcRunning, FindsThisTestOnTheRealMachine) {
    EXPECT_TRUE(VM::util::is_proc_running("util_test"));
    EXPECT_FALSE(VM::util::is_proc_running("corvit-no-such-program-3f9a"));
}

// True when either id is 0 or when the two differ; 1000/1001 passes by the difference alone.
TEST(IsPrivileged, RootSetUserIdAndOrdinaryUser) {
    struct {
        uid_t ruid, euid;
        bool expected;
    } cases[] = {
        {0, 0, true},         // root
        {1000, 0, true},      // set-user-id root
        {1000, 1001, true},   // set-user-id, neither id 0
        {0, 1000, true},      // root that lowered its effective id
        {1000, 1000, false},  // ordinary user
    };
    fixture_machine m;
    m.install();
    for (const auto& c : cases) {
        // Both ids are set on every pass, so the shared machine carries nothing over.
        m.ruid = c.ruid;
        m.euid = c.euid;
        EXPECT_EQ(VM::util::is_privileged(), c.expected) << c.ruid << "/" << c.euid;
    }
}

TEST(SmallHelpers, DirectoryAndExecutable) {
    fixture_machine m;
    m.install();
    m.file("/usr/bin/tool", "#!/bin/sh\n", 0755);
    m.file("/usr/share/data", "0123456789", 0644);
    // The target is relative to the link's own directory, so it leads to /usr/bin, which exists
    // because the tool was placed in it.
    m.symlink("bin", "/usr/linked");

    EXPECT_TRUE(VM::util::is_directory("/usr/bin"));
    EXPECT_TRUE(VM::util::is_directory("/usr/linked"));
    EXPECT_FALSE(VM::util::is_directory("/usr/bin/tool"));
    EXPECT_FALSE(VM::util::is_directory("/usr/missing"));

    EXPECT_TRUE(VM::util::is_executable("/usr/bin/tool"));
    EXPECT_FALSE(VM::util::is_executable("/usr/share/data"));
    EXPECT_FALSE(VM::util::is_executable("/usr/bin/missing"));
}

}  // namespace
