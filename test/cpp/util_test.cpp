// The file, process and command helpers, against the scripted machine and,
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

using corvit_test::run_unprivileged;

using corvit_test::fixture_machine;
using namespace std::string_literals;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ReadFile, EveryLineEndsWithOneNewline) {
    struct {
        const char* name;
        std::string content, expected;
    } cases[] = {
        {"no final newline", "abc", "abc\n"},
        {"final newline", "abc\n", "abc\n"},
        {"empty", "", ""},
        {"empty line inside", "a\n\nb", "a\n\nb\n"},
        {"only a newline", "\n", "\n"},
        {"carriage returns stay", "x\r\ny\r", "x\r\ny\r\n"},
        {"NUL bytes stay", "a\0b"s, "a\0b\n"s},
    };
    for (const auto& c : cases) {
        fixture_machine m;
        m.install();
        m.file("/etc/f", c.content);
        EXPECT_EQ(VM::util::read_file("/etc/f"), c.expected) << c.name;
    }
}

TEST(ReadFile, TildeStandsForHome) {
    fixture_machine m;
    m.install();
    m.file("/home/u/x", "home file\n");
    m.file("/home/uname/x", "appended name\n");
    m.file("/etc/a~b", "tilde inside\n");

    m.environment["HOME"] = "/home/u";
    EXPECT_EQ(VM::util::read_file("~/x"), "home file\n");
    EXPECT_EQ(VM::util::read_file("/etc/a~b"), "tilde inside\n");
    // No user-name lookup: the name is appended to HOME as it stands.
    m.environment["HOME"] = "/home/u";
    EXPECT_EQ(VM::util::read_file("~name/x"), "appended name\n");

    m.environment.erase("HOME");
    EXPECT_EQ(VM::util::read_file("~/x"), "");
}

TEST(ReadFile, AbsentOrUnopenableGivesEmpty) {
    fixture_machine m;
    m.install();
    m.dir("/etc/adir");
    EXPECT_EQ(VM::util::read_file("/etc/missing"), "");
    EXPECT_EQ(VM::util::read_file("/etc/adir"), "");  // exists, but reads as nothing
    EXPECT_EQ(VM::util::read_file(""), "");
    EXPECT_EQ(VM::util::read_file(nullptr), "");
}

TEST(ReadFile, UnreadableAndUnreachableForAnOrdinaryUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to uid 65534";
    fixture_machine m;
    m.install();
    ASSERT_EQ(::chmod(m.root.c_str(), 0755), 0);
    m.file("/etc/secret", "hidden\n", 0000);
    m.file("/locked/inner", "hidden\n");
    ASSERT_EQ(::chmod(m.real_path("/locked").c_str(), 0000), 0);

    const int failed = run_unprivileged([] {
        int bad = 0;
        // Exists (stat needs no read permission) but cannot be opened.
        if (!VM::util::exists("/etc/secret")) bad |= 1;
        if (VM::util::read_file("/etc/secret") != "") bad |= 2;
        if (!VM::util::read_file_binary("/etc/secret").empty()) bad |= 4;
        // No search permission on the directory: EACCES answers false.
        if (VM::util::exists("/locked/inner")) bad |= 8;
        if (VM::util::read_file("/locked/inner") != "") bad |= 16;
        return bad;
    });
    EXPECT_EQ(failed, 0) << "bit mask of failed checks in the unprivileged child";
}

TEST(Exists, FileTypesLinksAndFailures) {
    fixture_machine m;
    m.install();
    m.file("/etc/regular", "x");
    m.dir("/etc/dir");
    m.symlink("/dev/null", "/etc/device");  // a link to a character device
    m.symlink("regular", "/etc/good_link");
    m.symlink("missing", "/etc/dangling");
    m.symlink("loop_b", "/etc/loop_a");
    m.symlink("loop_a", "/etc/loop_b");
    ASSERT_EQ(::mkfifo(m.real_path("/etc/fifo").c_str(), 0644), 0);
    const std::string too_long = "/etc/" + std::string(300, 'n');

    struct {
        std::string path;
        bool expected;
    } cases[] = {
        {"/etc/regular", true},       {"/etc/dir", true},
        {"/etc/device", true},        {"/etc/good_link", true},
        {"/etc/fifo", true},          {"/etc/missing", false},
        {"/etc/dangling", false},     {"/etc/regular/below", false},  // ENOTDIR
        {"/etc/loop_a", false},                                       // ELOOP
        {too_long, false},                                            // ENAMETOOLONG
    };
    for (const auto& c : cases) EXPECT_EQ(VM::util::exists(c.path.c_str()), c.expected) << c.path;
    EXPECT_FALSE(VM::util::exists(nullptr));
}

TEST(ReadFileBinary, WholeFileWithNulBytes) {
    fixture_machine m;
    m.install();
    m.file("/bin/empty", "");
    m.file("/bin/blob", "\0\x01\xff\0tail\0"s);
    m.environment["HOME"] = "/home/u";
    m.file("/home/u/x", "x");
    EXPECT_TRUE(VM::util::read_file_binary("/bin/empty").empty());
    EXPECT_TRUE(VM::util::read_file_binary("/bin/missing").empty());
    EXPECT_EQ(VM::util::read_file_binary("/bin/blob"), bytes("\0\x01\xff\0tail\0"s));
    EXPECT_TRUE(VM::util::read_file_binary("~/x").empty());  // no tilde expansion
}

TEST(Readers, EndlessOrHostileSourcesAreBounded) {
    fixture_machine m;
    m.install();
    m.symlink("/dev/zero", "/proc/endless");
    ASSERT_EQ(::mkfifo(m.real_path("/proc/fifo").c_str(), 0644), 0);
    m.symlink("loop", "/proc/loop");

    const std::string text = VM::util::read_file("/proc/endless");
    EXPECT_EQ(text.size(), VM::util::max_read_bytes + 1);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(VM::util::read_file_binary("/proc/endless").size(), VM::util::max_read_bytes);
    // A FIFO with no writer reads as empty instead of waiting for one.
    EXPECT_EQ(VM::util::read_file("/proc/fifo"), "");
    EXPECT_TRUE(VM::util::read_file_binary("/proc/fifo").empty());
    EXPECT_EQ(VM::util::read_once("/proc/fifo", 511), "");
    EXPECT_EQ(VM::util::read_file("/proc/loop"), "");
    EXPECT_TRUE(VM::util::read_file_binary("/proc/loop").empty());
}

// One fixture process per case: its /proc/<pid>/cmdline.
TEST(IsProcRunning, MatchesTheBaseNameOfTheFirstArgumentExactly) {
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
    m.file("/proc/self/cmdline", "qemu_ga\0"s);            // a named entry
    m.file("/proc/12a/cmdline", "qemu_ga\0"s);             // not all digits
    m.file("/proc/77", "qemu_ga\0"s);                      // a file, not a directory
    m.dir("/proc/78");                                     // no cmdline
    EXPECT_FALSE(VM::util::is_proc_running("qemu_ga"));
    m.file("/proc/99/cmdline", "/usr/bin/qemu_ga\0"s);
    EXPECT_TRUE(VM::util::is_proc_running("qemu_ga"));
}

TEST(IsProcRunning, FindsThisTestOnTheRealMachine) {
    EXPECT_TRUE(VM::util::is_proc_running("util_test"));
    EXPECT_FALSE(VM::util::is_proc_running("corvit-no-such-program-3f9a"));
}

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
        m.ruid = c.ruid;
        m.euid = c.euid;
        EXPECT_EQ(VM::util::is_privileged(), c.expected) << c.ruid << "/" << c.euid;
    }
}

TEST(SmallHelpers, DirectoryExecutableOnceAndListing) {
    fixture_machine m;
    m.install();
    m.file("/usr/bin/tool", "#!/bin/sh\n", 0755);
    m.file("/usr/share/data", "0123456789", 0644);
    m.symlink("bin", "/usr/linked");
    m.dir("/sys/list/b");
    m.file("/sys/list/a", "");

    EXPECT_TRUE(VM::util::is_directory("/usr/bin"));
    EXPECT_TRUE(VM::util::is_directory("/usr/linked"));
    EXPECT_FALSE(VM::util::is_directory("/usr/bin/tool"));
    EXPECT_FALSE(VM::util::is_directory("/usr/missing"));

    EXPECT_TRUE(VM::util::is_executable("/usr/bin/tool"));
    EXPECT_FALSE(VM::util::is_executable("/usr/share/data"));
    EXPECT_FALSE(VM::util::is_executable("/usr/bin/missing"));

    EXPECT_EQ(VM::util::read_once("/usr/share/data", 4), "0123");
    EXPECT_EQ(VM::util::read_once("/usr/share/data", 511), "0123456789");
    EXPECT_EQ(VM::util::read_once("/usr/share/missing", 511), "");
    EXPECT_EQ(VM::util::read_once("/usr/bin", 511), "");  // a directory reads nothing

    std::vector<std::string> names = VM::util::list_directory("/sys/list");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(VM::util::list_directory("/sys/missing").empty());
}

}  // namespace
