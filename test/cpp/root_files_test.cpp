// The probes of the markers on the root file system
// (techniques/root_files.cpp) against scripted machines: each marker, and
// the check that tells a marker left in an image from a container's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "container_fixtures.hpp"
#include "engine/testing.hpp"
#include "engine/vm.hpp"
#include "fixture_machine.hpp"
#include "open_watch.hpp"
#include "probe_helpers.hpp"
#include "probe_outcome.hpp"
#include "support/cpu.hpp"
#include "support/tool_runner.hpp"
#include "techniques/techniques.hpp"

namespace {

using VM::brand_enum;
using namespace std::string_literals;
using Names = std::vector<std::string>;

using namespace corvit_test;

// Each block builds a machine of its own, so a marker from one case cannot satisfy the next.
TEST(Dockerenv, EitherMarkerCreditsDocker) {
    {
        fixture_machine m;
        m.install();
        EXPECT_OUTCOME(VM::dockerenv, false, none, "no marker");
    }
    {
        fixture_machine m;
        m.install();
        m.file("/.dockerinit", "");
        EXPECT_OUTCOME(VM::dockerenv, true, only(brand_enum::DOCKER), "only /.dockerinit");
    }
    {
        fixture_machine m;
        m.install();
        m.dir("/.dockerenv");
        m.file("/.dockerinit", "");
        EXPECT_OUTCOME(VM::dockerenv, true, only(brand_enum::DOCKER), "both, one vote");
    }
    {
        fixture_machine m;
        m.install();
        // The link exists but its target does not. The probe has to follow it: a check of the link
        // alone would take it for a marker.
        m.symlink("nowhere", "/.dockerenv");
        EXPECT_OUTCOME(VM::dockerenv, false, none, "dangling marker link");
    }
}

TEST(PodmanFile, ContainerenvCreditsPodman) {
    fixture_machine m;
    m.install();
    // The probe is called directly, outside a computation, so the second call looks again and sees
    // the file added in between.
    EXPECT_OUTCOME(VM::podman_file, false, none, "absent");
    m.file("/run/.containerenv", "engine=\"podman-4.9\"\n");
    EXPECT_OUTCOME(VM::podman_file, true, only(brand_enum::PODMAN), "present");
}

TEST(Bluestacks, AlwaysFalse) {
    fixture_machine m;
    m.install();
    // The folder is there so that the false answer cannot be put down to its absence.
    m.dir("/sdcard/windows/BstSharedFolder");
    EXPECT_OUTCOME(VM::bluestacks, false, none, "folders present");
}

TEST(ContainerManager, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    // A row holds a name, the probe, files with their contents, folders, environment variables and
    // the brands expected. The second row shows the fallback: a manager unknown to the probe in
    // the first file does not end the search, and docker in the next file decides. The third has
    // the folders and a machine-id of a systemd host but no manager named, so nothing is credited.
    const edge edges[] = {
        // CONTAINER_MANAGER
        {"nspawn's manager file",
         VM::container_manager,
         {{"/run/host/container-manager", "systemd-nspawn\n"}},
         {},
         {},
         {"systemd-nspawn"}},
        {"an unknown manager, then systemd's file",
         VM::container_manager,
         {{"/run/host/container-manager", "something\n"}, {"/run/systemd/container", "docker\n"}},
         {},
         {},
         {"Docker"}},
        {"a systemd host's /run",
         VM::container_manager,
         {{"/run/systemd/machine-id", "x\n"}},
         {"/run/systemd/system", "/run/host"},
         {},
         {}},

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

TEST(Containerenv, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    // White space alone counts as Podman's marker, as an engine line does, but a file with other
    // text earns no vote, so finding the file is not enough.
    const edge edges[] = {
        // CONTAINERENV
        {"blank lines", VM::containerenv, {{"/run/.containerenv", "\n \n"}}, {}, {}, {"Podman"}},
        {"engine line", VM::containerenv, {{"/run/.containerenv", "engine=\"podman-4.3.1\"\n"}}, {}, {}, {"Podman"}},
        {"other text", VM::containerenv, {{"/run/.containerenv", "hello\n"}}, {}, {}, {}},
        {"a directory", VM::containerenv, {}, {"/run/.containerenv"}, {}, {}},

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

TEST(FlatpakInfo, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    // A folder at the marker's path is no marker, so the probe cannot go by the existence of the
    // path alone.
    const edge edges[] = {
        // FLATPAK_INFO, SNAP_ENV, APPTAINER, KUBERNETES
        {"flatpak-info a directory", VM::flatpak_info, {}, {"/.flatpak-info"}, {}, {}},

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

TEST(Apptainer, Edges) {
    const std::string cg = "/proc/self/cgroup", mi = "/proc/self/mountinfo";
    // The variable is enough by itself, with no file on the machine. In the second row the path
    // exists, but as an empty regular file, and that earns nothing.
    const edge edges[] = {
        {"SINGULARITY_CONTAINER",
         VM::apptainer,
         {},
         {},
         {{"SINGULARITY_CONTAINER", "/x.sif"}},
         {"Apptainer/Singularity"}},
        {"/.singularity.d a file", VM::apptainer, {{"/.singularity.d", ""}}, {}, {}, {}},

    };
    for (const auto& e : edges) EXPECT_EQ(run_edge(e), e.votes) << e.name;
}

// A marker on the root is stale in the machine's own namespaces, with the
// kernel's thread starter as PID 2, the machine's init as PID 1 and no
// runtime's cgroup or mount: the root was made from an image.
TEST(RootMarkers, StaleInTheMachinesOwnNamespaces) {
    // The baseline in which a marker is stale. The three links carry the fixed numbers that the
    // Linux kernel gives its initial namespaces; a namespace created later gets another number, as
    // in the rows below.
    const auto machine = [](fixture_machine& m) {
        m.symlink("pid:[4026531836]", "/proc/self/ns/pid");
        m.symlink("uts:[4026531838]", "/proc/self/ns/uts");
        m.symlink("ipc:[4026531839]", "/proc/self/ns/ipc");
        m.file("/proc/2/comm", "kthreadd\n");
        m.file("/proc/1/comm", "systemd\n");
        m.file("/proc/self/cgroup", host_cgroups);
        m.file("/proc/self/mountinfo", base_mounts);
    };
    // Each change alters one fact of the baseline. Six of the seven rows expect that a single
    // altered fact keeps the marker from being stale; only the untouched machine yields stale.
    const struct {
        const char* what;
        std::function<void(fixture_machine&)> change;
        bool stale;
    } cases[] = {
        {"a microVM booted from a container image", [](fixture_machine&) {}, true},
        {"a process namespace of its own",
         [](fixture_machine& m) { m.symlink("pid:[4026532176]", "/proc/self/ns/pid"); }, false},
        {"a host name of its own", [](fixture_machine& m) { m.symlink("uts:[4026532174]", "/proc/self/ns/uts"); },
         false},
        {"a container in the host's namespaces keeps Docker's mounts",
         [](fixture_machine& m) {
             // The line is added to the usual mounts and the namespaces stay the host's, so
             // Docker's mount is the only sign of a container here.
             m.file("/proc/self/mountinfo", base_mounts + mount_line(docker_store + "hostname", "/etc/hostname"));
         },
         false},
        {"... or its cgroup",
         [](fixture_machine& m) { m.file("/proc/self/cgroup", cgroups_at("/docker/" + docker_id)); }, false},
        {"a runtime's init as PID 1", [](fixture_machine& m) { m.file("/proc/1/comm", "bwrap\n"); }, false},
        {"no kernel threads to see", [](fixture_machine& m) { m.file("/proc/2/comm", "node\n"); }, false},
    };
    // podman_file and containerenv look at the same /run/.containerenv, so the four marker files
    // written below serve all five probes.
    bool (*const markers[])() = {VM::dockerenv, VM::podman_file, VM::containerenv, VM::flatpak_info,
                                 VM::container_manager};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto probe : markers) {
            // A new scene for each pair of case and probe, 35 in all, so that no pair sees files
            // or outcomes of another.
            scene s;
            machine(s.m);
            // Has to come after the baseline, whose entries it replaces at the same paths. The
            // other way round the baseline would undo the change and the marker would look stale
            // in every row.
            c.change(s.m);
            s.m.file("/.dockerenv", "");
            s.m.file("/run/.containerenv", "");
            s.m.file("/.flatpak-info", "");
            s.m.file("/run/systemd/container", "docker\n");
            // The bare bool of the probe would not show the kind of evidence, so the whole outcome
            // is taken.
            const VM::outcome o = VM::core::observe(probe);
            // A stale marker still answers true; what sets it apart is its kind, not a missing
            // detection.
            EXPECT_TRUE(o.answer);
            // Comparing two bools checks both directions: a marker wrongly called stale fails as
            // surely as a stale one that was missed.
            EXPECT_EQ(o.kind == VM::evidence_kind::stale_root_file, c.stale);
        }
    }
}

}  // namespace
