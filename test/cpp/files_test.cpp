// The one reader: missing told from failed, what is not a regular file where
// one is expected, the bound of each source, ACPI tables read to their own
// length, reads under a storm of signals, and directory listings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fixture_machine.hpp"
#include "open_watch.hpp"
#include "probe_helpers.hpp"
#include "support/files.hpp"
#include "support/util.hpp"

namespace {

using corvit_test::fixture_machine;
using corvit_test::run_unprivileged;
using VM::files::status;
using namespace std::string_literals;

TEST(ReadRegular, GivesTheBytesAsTheyAre) {
    fixture_machine m;
    m.install();
    for (const std::string& content :
         {""s, "abc"s, "abc\n"s, "x\r\ny\r"s, "a\0b\n"s, "\0\x01\xff\0tail\0"s, std::string(100000, 'q')}) {
        m.file("/etc/f", content);
        const VM::files::contents c = VM::files::read_regular("/etc/f", VM::files::proc_text_limit);
        EXPECT_EQ(c.state, status::ok);
        EXPECT_EQ(c.bytes, content);
        EXPECT_FALSE(c.cut);
    }
}

// A FIFO without a writer, a device, a directory: something is there, but
// not a file to read. The FIFO must not stall the open either.
TEST(ReadRegular, MissingIsToldFromFailedAndOnlyRegularFilesRead) {
    fixture_machine m;
    m.install();
    m.file("/etc/regular", "x");
    m.dir("/etc/dir");
    m.symlink("/dev/zero", "/etc/zero");
    m.symlink("/dev/urandom", "/etc/random");
    m.symlink("/dev/null", "/etc/null");
    m.symlink("missing", "/etc/dangling");
    m.symlink("loop_b", "/etc/loop_a");
    m.symlink("loop_a", "/etc/loop_b");
    ASSERT_EQ(::mkfifo(m.real_path("/etc/fifo").c_str(), 0644), 0);

    struct {
        const char* path;
        status read, open;
    } cases[] = {
        {"/etc/regular", status::ok, status::ok},
        {"/etc/missing", status::missing, status::missing},
        {"/etc/dangling", status::missing, status::missing},
        {"/etc/regular/below", status::missing, status::missing},  // ENOTDIR
        {"/etc/dir", status::failed, status::ok},
        {"/etc/zero", status::failed, status::ok},
        {"/etc/random", status::failed, status::ok},
        {"/etc/null", status::failed, status::ok},
        {"/etc/fifo", status::failed, status::ok},
        {"/etc/loop_a", status::failed, status::failed},  // ELOOP
    };
    ::alarm(20);  // a blocking open would end the test here
    for (const auto& c : cases) {
        const VM::files::contents r = VM::files::read_attribute(c.path);
        EXPECT_EQ(r.state, c.read) << c.path;
        EXPECT_TRUE(r.bytes.empty() || r.state == status::ok) << c.path;
        EXPECT_EQ(VM::files::read_acpi_table(c.path).state, c.read == status::ok ? status::failed : c.read) << c.path;
        const VM::files::opened o = VM::files::open_read_only(c.path);
        EXPECT_EQ(o.state, c.open) << c.path;
        EXPECT_EQ(o.file.fd() >= 0, c.open == status::ok) << c.path;
    }
    ::alarm(0);
}

TEST(ReadRegular, UnreadableAndUnreachableForAnOrdinaryUser) {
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
        if (VM::files::read_attribute("/etc/secret").state != status::failed) bad |= 2;
        // No search permission on the directory: EACCES, which is no "missing".
        if (VM::util::exists("/locked/inner")) bad |= 4;
        if (VM::files::read_attribute("/locked/inner").state != status::failed) bad |= 8;
        if (VM::files::list_directory("/locked").state != status::failed) bad |= 16;
        return bad;
    });
    EXPECT_EQ(failed, 0) << "bit mask of failed checks in the unprivileged child";
}

TEST(ReadRegular, EachSourceHasItsBound) {
    fixture_machine m;
    m.install();
    struct {
        std::size_t size, limit;
        bool cut;
    } cases[] = {
        {10, 10, false},
        {11, 10, true},
        {0, 10, false},
        {4096, VM::files::attribute_limit, false},
        {4097, VM::files::attribute_limit, true},
        {100000, VM::files::attribute_limit, true},
    };
    for (const auto& c : cases) {
        m.file("/sys/f", std::string(c.size, 'a'));
        const VM::files::contents r = VM::files::read_regular("/sys/f", c.limit);
        EXPECT_EQ(r.state, status::ok);
        EXPECT_EQ(r.bytes.size(), std::min(c.size, c.limit)) << c.size << " of " << c.limit;
        EXPECT_EQ(r.cut, c.cut) << c.size << " of " << c.limit;
    }
    EXPECT_EQ(VM::files::attribute_limit, 4096u);  // a page
    m.file("/sys/f", std::string(5000, 'a'));
    EXPECT_EQ(VM::files::read_attribute("/sys/f").bytes.size(), 4096u);
    // A sparse file far larger than any /proc text: only the bound is read.
    ASSERT_EQ(::truncate(m.real_path("/sys/f").c_str(), 64 << 20), 0);
    EXPECT_EQ(VM::files::read_proc_text("/sys/f").bytes.size(), VM::files::proc_text_limit);
}

// An ACPI table: the 36-byte header, whose bytes 4..7 give the length.
std::string acpi_table(std::uint32_t length, std::size_t file_size) {
    std::string t(file_size, 'T');
    for (int i = 0; i < 4 && 4 + i < static_cast<int>(file_size); ++i)
        t[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return t;
}

// A file below a user's HOME, read by root: the user's links are not
// followed, and a FIFO or a device is not opened at all (the test watches
// for any open of the FIFO while a writer waits on it, and for a new
// pseudo-terminal in a devpts of its own behind /dev/ptmx).
TEST(ReadUserFile, RegularFilesOnlyAndNothingElseOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a devpts of its own";
    fixture_machine m;
    m.install();
    m.file("/home/u/plain", "<xbel/>");
    m.file("/home/u/elsewhere", "<xbel/>");
    m.symlink(m.real_path("/home/u/elsewhere"), "/home/u/link");
    m.symlink("/dev/ptmx", "/home/u/ptmx");
    m.symlink("loop", "/home/u/loop");
    m.dir("/home/u/dir");
    const std::string fifo = m.real_path("/home/u/fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    m.symlink(fifo, "/home/u/fifo-link");

    const pid_t child = ::fork();
    if (child == 0) {
        // A devpts of our own behind /dev/ptmx, so that only our opens make
        // terminals there.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0)
            ::_exit(100);
        corvit_test::open_watch terminals("/dev/pts", IN_CREATE);
        corvit_test::open_watch fifo_opens(fifo);
        if (!terminals.ready() || !fifo_opens.ready()) ::_exit(101);
        // A writer waiting for a reader, as a user's program would.
        std::thread([&] { ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC); }).detach();
        const struct {
            const char* path;
            status state;
            const char* bytes;
        } cases[] = {
            {"/home/u/plain", status::ok, "<xbel/>"},
            {"/home/u/missing", status::missing, ""},
            {"/home/u/missing/below", status::missing, ""},
            {"/home/u/link", status::failed, ""},
            {"/home/u/ptmx", status::failed, ""},
            {"/home/u/loop", status::failed, ""},
            {"/home/u/dir", status::failed, ""},
            {"/home/u/fifo", status::failed, ""},
            {"/home/u/fifo-link", status::failed, ""},
        };
        int wrong = 0;
        for (const auto& c : cases) {
            const VM::files::contents got = VM::files::read_user_file(c.path, 4096);
            if (got.state != c.state || got.bytes != c.bytes) wrong |= 1;
        }
        if (terminals.opened()) wrong |= 2;
        if (fifo_opens.opened()) wrong |= 4;
        ::_exit(wrong);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    const int code = WEXITSTATUS(st);
    ASSERT_LT(code, 100) << "the child could not stage its devpts (" << code << ")";
    EXPECT_EQ(code & 1, 0) << "a path read other than as expected";
    EXPECT_EQ(code & 2, 0) << "a pseudo-terminal was opened through the link to /dev/ptmx";
    EXPECT_EQ(code & 4, 0) << "the FIFO was opened, releasing its writer";
}

TEST(ReadAcpiTable, ReadsTheLengthItsHeaderStates) {
    fixture_machine m;
    m.install();
    constexpr std::uint32_t ceiling = VM::files::acpi_table_limit;
    struct {
        const char* name;
        std::uint32_t length;
        std::size_t file_size;
        status expected;
        std::size_t bytes;
    } cases[] = {
        {"length equals the file", 100, 100, status::ok, 100},
        {"only the header", 36, 36, status::ok, 36},
        {"bytes after the table stay unread", 100, 5000, status::ok, 100},
        {"the file ends before the table", 100, 99, status::failed, 0},
        {"a header cut short", 36, 35, status::failed, 0},
        {"an empty file", 0, 0, status::failed, 0},
        {"a length below the header", 35, 100, status::failed, 0},
        {"a length past the ceiling", ceiling + 1, 100, status::failed, 0},
    };
    for (const auto& c : cases) {
        m.file("/sys/firmware/acpi/tables/T", acpi_table(c.length, c.file_size));
        const VM::files::contents r = VM::files::read_acpi_table("/sys/firmware/acpi/tables/T");
        EXPECT_EQ(r.state, c.expected) << c.name;
        EXPECT_EQ(r.bytes.size(), c.bytes) << c.name;
    }
    // A file larger than the ceiling is no table, whatever its header says.
    m.file("/sys/firmware/acpi/tables/T", acpi_table(100, 100));
    ASSERT_EQ(::truncate(m.real_path("/sys/firmware/acpi/tables/T").c_str(), ceiling + 1), 0);
    EXPECT_EQ(VM::files::read_acpi_table("/sys/firmware/acpi/tables/T").state, status::failed);
}

void on_alarm(int) {}

// Signals that arrive without SA_RESTART while files are read: every read
// still gives the whole file.
TEST(ReadRegular, WholeFilesUnderAStormOfSignals) {
    fixture_machine m;
    m.install();
    const std::string content(1 << 20, 'z');
    m.file("/proc/big", content);
    struct sigaction action {
    }, previous{};
    action.sa_handler = on_alarm;  // no SA_RESTART
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    itimerval every{{0, 50}, {0, 50}}, off{};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
    int whole = 0;
    for (int i = 0; i < 40; ++i) whole += VM::files::read_proc_text("/proc/big").bytes == content;
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(whole, 40);
}

TEST(ListDirectory, NamesInDirectoryOrderAndStatus) {
    fixture_machine m;
    m.install();
    m.dir("/sys/list/b");
    m.file("/sys/list/a", "");
    m.file("/sys/list/.hidden", "");
    m.file("/sys/file", "");

    VM::files::listing l = VM::files::list_directory("/sys/list");
    EXPECT_EQ(l.state, status::ok);
    std::sort(l.names.begin(), l.names.end());
    EXPECT_EQ(l.names, (std::vector<std::string>{".hidden", "a", "b"}));  // no "." or ".."
    EXPECT_EQ(VM::files::list_directory("/sys/list", 2).names.size(), 2u);
    EXPECT_EQ(VM::files::list_directory("/sys/missing").state, status::missing);
    EXPECT_EQ(VM::files::list_directory("/sys/file").state, status::missing);  // ENOTDIR: no directory there
    EXPECT_TRUE(VM::files::list_directory("/sys/missing").names.empty());
}

}  // namespace
