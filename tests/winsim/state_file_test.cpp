/*
 * Tests the text codec for the emulated machine state, and how the ports and the inspector program
 * react to a damaged state file on disk. RichMachine builds one state with each record kind,
 * filled with awkward text and numbers. The codec tests encode that state, then decode it whole,
 * cut short or scrambled. DecodeMachine returns a DecodeResult that carries either a machine or a
 * non-empty problem text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/host/winsim/state_codec.h"
#include "platform/ip_helper.h"
#include "platform/registry.h"
#include "tests/support/test_process.h"
#include "tests/winsim/machine_fixture.h"

namespace tarnvel::testing {
namespace {

using platform::winsim::DecodeMachine;
using platform::winsim::EncodeMachine;
using platform::winsim::MachineState;

// Adds text with spaces, commas, tildes, percent signs and a newline, a byte blob containing 0x00
// and 0xFF, a number wider than 32 bits and a comma-separated port list. Any field the encoder
// fails to escape, or narrows, then changes the round trip.
MachineState RichMachine() {
    MachineState machine = platform::winsim::TypicalHomeMachine();
    machine.registry.push_back(
        {"SOFTWARE\\Odd Key,~%", {{"v a,l", {platform::RegistryType::String, 0, "x y\n~,%"}}}});
    platform::WfpFilter filter;
    filter.id = 70001;
    filter.displayName = "Tarnvel DNS leak guard";
    filter.sublayerKey = *platform::ParseGuid("{7E2A9C41-5B3D-4F00-8C6E-1A2B3C4D5E61}");
    filter.conditions.push_back({platform::WfpField::AleAppId,
                                 platform::WfpMatch::Equal,
                                 platform::WfpValueType::ByteBlob,
                                 0,
                                 {0x5C, 0x00, 0xFF}});
    filter.conditions.push_back({platform::WfpField::IpLocalInterface,
                                 platform::WfpMatch::NotEqual,
                                 platform::WfpValueType::Uint64,
                                 0x35000001000000ull,
                                 {}});
    machine.wfpFilters.push_back({filter, 7});
    machine.firewallRules.push_back({"Tarnvel Proxy Sharing", {{"localport", "1080,1081"}}});
    machine.proxy = {3, "socks=localhost:10808", "localhost;127.*", 2};
    machine.bridges.push_back({"Tarnvel", "127.0.0.1", 10808, {1, 2}});
    return machine;
}

TEST(StateCodecTest, EveryRecordSurvivesTheRoundTrip) {
    MachineState machine = RichMachine();
    std::string text = EncodeMachine(machine);
    platform::winsim::DecodeResult decoded = DecodeMachine(text);
    ASSERT_TRUE(decoded.machine.has_value()) << decoded.problem;
    // Re-encoding the decoded machine must give the same bytes, so decoding loses nothing the
    // encoder writes. The two spot checks confirm that the escaped string and the wide number come
    // back as values.
    EXPECT_EQ(EncodeMachine(*decoded.machine), text);
    EXPECT_EQ(decoded.machine->registry.back().values[0].value.text, "x y\n~,%");
    EXPECT_EQ(decoded.machine->wfpFilters[0].filter.conditions[1].number, 0x35000001000000ull);
}

TEST(StateCodecTest, EveryTruncationIsRefused) {
    std::string text = EncodeMachine(RichMachine());
    // Each length from 0 to one byte short of the whole is tried. A prefix that ends exactly on a
    // record boundary must therefore also be refused, and with a reason.
    for (std::size_t length = 0; length < text.size(); ++length) {
        platform::winsim::DecodeResult decoded = DecodeMachine(text.substr(0, length));
        EXPECT_FALSE(decoded.machine.has_value()) << "accepted " << length << " bytes";
        EXPECT_FALSE(decoded.problem.empty());
    }
}

// Each case damages valid text in one way and names a fragment the problem must contain: header
// version 2, the first "adapter" misspelled, a route4 record holding one address, an octet of 300,
// a record after the end line, a header of NUL bytes, and the final newline dropped.
TEST(StateCodecTest, DamagedTextIsRefusedWithTheReason) {
    std::string good = EncodeMachine(platform::winsim::TypicalHomeMachine());
    struct Case {
        std::string text;
        const char* problem;
    } cases[] = {
        {"tarnvel-winsim-state 2\nend 0\n", "unknown header"},
        {std::string(good).replace(good.find("adapter"), 7, "adaptor"), "malformed \"adaptor\""},
        {std::string(good).insert(good.find("\nend") + 1, "route4 1.2.3.4\n"),
         "malformed \"route4\""},
        {std::string(good).replace(good.find("192.168.1.23/24"), 15, "192.168.1.300/24"),
         "malformed \"adapter\""},
        {good + "counters 1 1 1 1 1\n", "record count"},
        {std::string("\0\0\0\0\n", 5), "unknown header"},
        {good.substr(0, good.size() - 1), "truncated"},
    };
    for (const Case& c : cases) {
        platform::winsim::DecodeResult decoded = DecodeMachine(c.text);
        EXPECT_FALSE(decoded.machine.has_value());
        EXPECT_NE(decoded.problem.find(c.problem), std::string::npos) << decoded.problem;
    }
}

// Each round makes 1 to 4 one-byte edits (1 + round % 4) at random places, using bytes that matter
// to the format. The fixed seed makes a failing round repeat on every run.
TEST(StateCodecTest, RandomDamageIsRefusedOrReadNeverCrashes) {
    const std::string good = EncodeMachine(RichMachine());
    std::mt19937 random(20261215);
    const char replacements[] = {'\0', ' ', ',', '%', '~', '\n', '9', 'Z', '-', '/', '\xFF'};
    for (int round = 0; round < 2000; ++round) {
        std::string text = good;
        for (int edit = 0; edit < 1 + round % 4; ++edit) {
            std::size_t at = random() % text.size();
            text[at] = replacements[random() % sizeof replacements];
        }
        platform::winsim::DecodeResult decoded = DecodeMachine(text);
        // Exactly one of the two may hold: a refusal without a reason fails, and so does an
        // accepted text that comes with a reason.
        EXPECT_NE(decoded.machine.has_value(), !decoded.problem.empty());
        if (decoded.machine) {
            // Whatever is read back must write out as a file that reads again.
            EXPECT_TRUE(DecodeMachine(EncodeMachine(*decoded.machine)).machine.has_value());
        }
    }
}

using DamagedStateTest = MachineTest;

// After the state file is cut to half its length, a port call still succeeds and sees only a
// software loopback adapter. StartFromFreshMachineIfDamaged then reports a reason that mentions
// truncation and keeps the cut text in a ".damaged" file beside the state file. A second call has
// nothing to report.
TEST_F(DamagedStateTest, PortsStartFromAFreshMachineAndTheReasonIsKept) {
    std::string file = platform::winsim::MachineStateFile();
    std::string text = ReadFileOrEmpty(file);
    std::ofstream(file, std::ios::trunc) << text.substr(0, text.size() / 2);

    auto adapters = platform::ListAdapters();  // must not crash
    ASSERT_TRUE(adapters.has_value());
    ASSERT_EQ(adapters->size(), 1u);
    EXPECT_EQ(adapters->front().type, platform::AdapterType::SoftwareLoopback);

    auto reason = platform::winsim::StartFromFreshMachineIfDamaged();
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("truncated"), std::string::npos) << *reason;
    EXPECT_EQ(ReadFileOrEmpty(file + ".damaged"), text.substr(0, text.size() / 2));
    EXPECT_FALSE(platform::winsim::StartFromFreshMachineIfDamaged().has_value());
}

TEST_F(DamagedStateTest, InspectorNamesTheProblemAndChangesNothing) {
    std::string file = platform::winsim::MachineStateFile();
    std::ofstream(file, std::ios::trunc) << "tarnvel-winsim-state 1\nadapter x\n";
    TestProcess inspector(BinaryPath("tarnvel-winsim"), {"show", "routes"});
    ASSERT_EQ(inspector.Wait(std::chrono::seconds(20)), 2);
    EXPECT_NE(inspector.Stderr().find("line 2: malformed \"adapter\" record"), std::string::npos)
        << inspector.Stderr();
    EXPECT_EQ(ReadFileOrEmpty(file), "tarnvel-winsim-state 1\nadapter x\n");
}

// Two helper processes and this process each write 150 values under one key at the same time. The
// key is created before the helpers start. A write lost to interleaved updates of the shared state
// would leave fewer than 3 × 150 = 450 values once all writers are done.
TEST_F(DamagedStateTest, TwoProcessesChangingAtOnceLoseNothing) {
    constexpr int kEach = 150;
    platform::CreateMachineKey("SOFTWARE\\Tarnvel\\Test");
    TestProcess first(HelperPath(), {"writer", "a", std::to_string(kEach)});
    TestProcess second(HelperPath(), {"writer", "b", std::to_string(kEach)});
    for (int i = 0; i < kEach; ++i) {
        platform::WriteMachineValue("SOFTWARE\\Tarnvel\\Test", "c" + std::to_string(i),
                                    {platform::RegistryType::Dword, 1, ""});
    }
    EXPECT_EQ(first.Wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 0);
    MachineState machine = platform::winsim::ReadMachine();
    std::size_t values = 0;
    for (const auto& key : machine.registry) {
        if (key.path == "SOFTWARE\\Tarnvel\\Test") {
            values += key.values.size();
        }
    }
    EXPECT_EQ(values, 3u * kEach);
}

}  // namespace
}  // namespace tarnvel::testing
