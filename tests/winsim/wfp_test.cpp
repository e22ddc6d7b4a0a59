/*
 * Tests the emulated filtering engine reached through OpenWfpEngine: transactions, dynamic
 * sessions against lasting ones, the reference rules between providers, sublayers and filters, and
 * cleanup when a session's owner dies or is closed on another thread. Each call returns a status
 * where 0 means success. The tests check what reached the shared machine state through
 * ReadMachine. Objects use the fixed keys below, so each test builds them in the order the engine
 * demands: provider, then sublayer, then filter.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "platform/wfp_engine.h"
#include "tests/support/test_process.h"
#include "tests/winsim/machine_fixture.h"

namespace tarnvel::testing {
namespace {

using platform::Guid;
using platform::WfpFilter;

const Guid kProvider = *platform::ParseGuid("{7E2A9C41-5B3D-4F01-8C6E-1A2B3C4D5E61}");
const Guid kSublayer = *platform::ParseGuid("{7E2A9C41-5B3D-4F00-8C6E-1A2B3C4D5E61}");

// Leaves the id unset, because AddFilter hands one back through its out-parameter. The filter
// points at kSublayer, so that sublayer must exist before the filter is added.
WfpFilter BlockFilter(const char* name) {
    WfpFilter filter;
    filter.displayName = name;
    filter.sublayerKey = kSublayer;
    filter.weight = 8;
    filter.conditions.push_back({platform::WfpField::IpRemotePort,
                                 platform::WfpMatch::Equal,
                                 platform::WfpValueType::Uint16,
                                 53,
                                 {}});
    return filter;
}

std::size_t FilterCount() {
    return platform::winsim::ReadMachine().wfpFilters.size();
}

using WfpTest = MachineTest;

// While a transaction is open, a second BeginTransaction is refused and the session's own listing
// already shows the filter. After the abort, none of the provider, sublayer or filter reaches the
// machine state, and a second abort finds no transaction.
TEST_F(WfpTest, AbortedTransactionLeavesNothing) {
    auto engine = platform::OpenWfpEngine(true);
    ASSERT_EQ(engine.status, 0u);
    ASSERT_EQ(engine.session->BeginTransaction(), 0u);
    EXPECT_EQ(engine.session->BeginTransaction(), platform::kWfpTransactionOpen);
    ASSERT_EQ(engine.session->AddProvider(kProvider, "Tarnvel"), 0u);
    ASSERT_EQ(engine.session->AddSublayer(kSublayer, "Tarnvel DNS Guard", 0x8000, std::nullopt),
              0u);
    std::uint64_t id = 0;
    ASSERT_EQ(engine.session->AddFilter(BlockFilter("guard"), id), 0u);
    EXPECT_NE(id, 0u);
    std::vector<WfpFilter> seen;
    ASSERT_EQ(engine.session->ListFilters(seen), 0u);
    EXPECT_EQ(seen.size(), 1u);  // the transaction sees its own work
    ASSERT_EQ(engine.session->AbortTransaction(), 0u);
    EXPECT_EQ(engine.session->AbortTransaction(), platform::kWfpNoTransaction);

    platform::winsim::MachineState machine = platform::winsim::ReadMachine();
    EXPECT_TRUE(machine.wfpFilters.empty());
    EXPECT_TRUE(machine.wfpSublayers.empty());
    EXPECT_TRUE(machine.wfpProviders.empty());
}

// A dynamic session's committed filter is visible to other readers only until the session leaves
// its scope. A lasting session adds without a transaction, and its filter outlives the session.
// The second block can reuse kSublayer because closing the dynamic session removed the first one.
TEST_F(WfpTest, CommittedObjectsFollowTheSessionKind) {
    {
        auto dynamic = platform::OpenWfpEngine(true);
        ASSERT_EQ(dynamic.session->BeginTransaction(), 0u);
        dynamic.session->AddSublayer(kSublayer, "guard", 0x8000, std::nullopt);
        std::uint64_t id = 0;
        ASSERT_EQ(dynamic.session->AddFilter(BlockFilter("guard"), id), 0u);
        ASSERT_EQ(dynamic.session->CommitTransaction(), 0u);
        EXPECT_EQ(FilterCount(), 1u);
    }
    EXPECT_EQ(FilterCount(), 0u);  // closing a dynamic session deletes its objects
    {
        auto lasting = platform::OpenWfpEngine(false);
        lasting.session->AddSublayer(kSublayer, "guard", 0x8000, std::nullopt);
        std::uint64_t id = 0;
        ASSERT_EQ(lasting.session->AddFilter(BlockFilter("guard"), id), 0u);
    }
    EXPECT_EQ(FilterCount(), 1u);
}

// The filter is refused while its sublayer does not exist. A sublayer still used by a filter, or a
// provider still used by a sublayer, cannot be deleted. Deletion therefore succeeds only in the
// order filter, sublayer, provider.
TEST_F(WfpTest, EngineRefusesWhatWindowsRefuses) {
    auto engine = platform::OpenWfpEngine(false);
    auto& session = *engine.session;
    std::uint64_t id = 0;
    EXPECT_EQ(session.AddFilter(BlockFilter("orphan"), id), platform::kWfpSublayerNotFound);
    ASSERT_EQ(session.AddProvider(kProvider, "Tarnvel"), 0u);
    EXPECT_EQ(session.AddProvider(kProvider, "Tarnvel"), platform::kWfpAlreadyExists);
    ASSERT_EQ(session.AddSublayer(kSublayer, "guard", 0x8000, kProvider), 0u);
    EXPECT_EQ(session.AddSublayer(kSublayer, "guard", 0x8000, std::nullopt),
              platform::kWfpAlreadyExists);
    ASSERT_EQ(session.AddFilter(BlockFilter("guard"), id), 0u);
    EXPECT_EQ(session.DeleteSublayerByKey(kSublayer), platform::kWfpInUse);
    EXPECT_EQ(session.DeleteProviderByKey(kProvider), platform::kWfpInUse);
    EXPECT_EQ(session.DeleteFilterById(id), 0u);
    EXPECT_EQ(session.DeleteFilterById(id), platform::kWfpFilterNotFound);
    EXPECT_EQ(session.DeleteSublayerByKey(kSublayer), 0u);
    EXPECT_EQ(session.DeleteProviderByKey(kProvider), 0u);
    EXPECT_EQ(session.DeleteProviderByKey(kProvider), platform::kWfpProviderNotFound);
}

// The sublayer under another key comes from a lasting session and marks what must survive. SIGKILL
// lets the helper run no cleanup of its own, so the engine itself must notice the dead owner, drop
// its filter, and leave only that other sublayer.
TEST_F(WfpTest, DynamicObjectsVanishWhenTheOwnerIsKilled) {
    auto lasting = platform::OpenWfpEngine(false);
    Guid other = *platform::ParseGuid("{0000AAAA-0000-0000-0000-000000000001}");
    lasting.session->AddSublayer(other, "someone else's", 1, std::nullopt);

    TestProcess holder(HelperPath(), {"wfp-hold"});
    ASSERT_TRUE(holder.WaitForStdout("ready", std::chrono::seconds(20))) << holder.Stderr();
    EXPECT_EQ(FilterCount(), 1u);
    holder.Kill(SIGKILL);
    holder.Wait(std::chrono::seconds(20));

    platform::winsim::MachineState machine = platform::winsim::ReadMachine();
    EXPECT_TRUE(machine.wfpFilters.empty());
    ASSERT_EQ(machine.wfpSublayers.size(), 1u);
    EXPECT_EQ(machine.wfpSublayers[0].key, other);
}

TEST_F(WfpTest, SessionClosedOnAnotherThreadEndsItsTransaction) {
    auto engine = platform::OpenWfpEngine(true);
    ASSERT_EQ(engine.session->BeginTransaction(), 0u);
    ASSERT_EQ(engine.session->AddSublayer(kSublayer, "guard", 0x8000, std::nullopt), 0u);
    // Moving the session into the thread makes its destruction happen there. The uncommitted
    // sublayer must then be discarded, and a new session on this thread must be able to add the
    // same key and keep it.
    std::thread closer([session = std::move(engine.session)]() mutable { session.reset(); });
    closer.join();
    // This thread no longer works on the discarded copy, and the lock is free.
    EXPECT_TRUE(platform::winsim::ReadMachine().wfpSublayers.empty());
    auto next = platform::OpenWfpEngine(false);
    EXPECT_EQ(next.session->AddSublayer(kSublayer, "guard", 0x8000, std::nullopt), 0u);
    EXPECT_EQ(platform::winsim::ReadMachine().wfpSublayers.size(), 1u);
}

// A missing file and an empty name both return 2. An existing file returns 0 and fills in the app
// ID.
TEST_F(WfpTest, AppIdNamesAnExistingFile) {
    std::vector<std::uint8_t> appId;
    EXPECT_EQ(platform::WfpAppIdFromFileName(root_.Path("missing.exe"), appId), 2u);
    EXPECT_EQ(platform::WfpAppIdFromFileName("", appId), 2u);
    EXPECT_EQ(platform::WfpAppIdFromFileName(HelperPath(), appId), 0u);
    EXPECT_FALSE(appId.empty());
}

}  // namespace
}  // namespace tarnvel::testing
