// What the registries declare holds of the code: a probe votes only for the
// brands its row lists, it lives in the file its row names, and the brands a
// brand refines give the chains of the layers.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "scripted_probes.hpp"

using namespace VM;
using corvit_test::scripted_engine;
using B = brand_enum;

TEST(Registry, AVoteThatTheRowDoesNotDeclareFailsTheComputation) {
    scripted_engine e;
    // The constructor of scripted_engine turns this check off so that tests can vote freely, so it
    // has to be on again before the first computation.
    e.detector().check_declared_votes(true);
    e.set(VMID, true, {B::KVM});
    EXPECT_EQ(compute(core::arg_handler(VMID)).brand, "KVM");
    e.set(CPU_BRAND, true, {B::DOCKER});
    try {
        (void)compute(core::arg_handler(CPU_BRAND));
        FAIL() << "no exception";
    } catch (const std::logic_error& ex) {
        EXPECT_EQ(std::string(ex.what()),
                  "CPU_BRAND voted for Docker, which its row of registry/techniques.def does not declare");
    }
}

TEST(Registry, EveryProbeLivesInTheFileOfItsGroup) {
    struct row {
        const char* name;
        const char* probe;
        const char* group;
    };
    // The registry expands into this table: each TECHNIQUE row leaves its name, probe and group as
    // text, and an OTHER_OS row expands to nothing.
    const row rows[] = {
#define TECHNIQUE(number, NAME, points, probe, privileges, group, runs, arch, kind, votes) {#NAME, #probe, #group},
#define OTHER_OS(number, NAME)
#include "registry/techniques.def"
#undef TECHNIQUE
#undef OTHER_OS
    };
    for (const row& r : rows) {
        // A group whose file does not open leaves the text empty, so the search fails and the row
        // is reported instead of passed over.
        std::ifstream in(std::string(CORVIT_SOURCE_DIR "/techniques/") + r.group + ".cpp");
        std::stringstream text;
        text << in.rdbuf();
        // The definition has to start its line and open its brace on it, so a declaration, a call
        // or an indented definition does not count.
        const std::regex definition("(^|\\n)bool " + std::string(r.probe) + "\\(\\) \\{");
        EXPECT_TRUE(std::regex_search(text.str(), definition)) << r.name << ": " << r.probe << " in " << r.group;
    }
}

TEST(Registry, ChainsFollowWhatEachBrandRefines) {
    // Joins the identifiers in chain order, the brand itself first, so the expected strings check
    // the order of refinement too.
    const auto ids = [](B b) {
        std::string out;
        for (const B up : brands::brand_chain(b)) out += std::string(out.empty() ? "" : " ") + brands::brand_id(up);
        return out;
    };
    EXPECT_EQ(ids(B::FIRECRACKER), "firecracker kvm");
    EXPECT_EQ(ids(B::AWS_NITRO), "aws-nitro kvm");
    EXPECT_EQ(ids(B::AZURE_HYPERV), "azure-hyperv hyperv");
    EXPECT_EQ(ids(B::WSL2), "wsl2 wsl hyperv");
    EXPECT_EQ(ids(B::QEMU_KVM_HYPERV), "qemu-kvm-hyperv qemu-kvm kvm");
    EXPECT_EQ(ids(B::KUBERNETES_CONTAINERD), "kubernetes-containerd containerd");
    EXPECT_EQ(ids(B::DOCKER), "docker");
    // A refinement found with its base absorbs it, however deep.
    scripted_engine e;
    // Three probes vote for one brand each, all on the chain of WSL2. Both bases vanish into it,
    // and the one entry left carries 2, not 3.
    e.set(VMID, true, {B::HYPERV});
    e.set(WSL_MARKERS, true, {B::WSL2});
    e.set(WSL_PROC, true, {B::WSL});
    const result& r = compute(core::arg_handler(VMID, WSL_MARKERS, WSL_PROC));
    EXPECT_EQ(r.brand_list, (brands::brand_list_t{{B::WSL2, 2}}));
}
