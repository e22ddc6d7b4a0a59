/*
 * Tests the emulated route.exe and ipconfig.exe against the typical machine, checking their exit
 * codes and messages. For route, it also checks the route table afterwards, including which match
 * a DELETE narrows to and the metric of the stored row. For ipconfig, it checks the Default
 * Gateway layout with and without an IPv6 gateway, /flushdns counting and rejection of an unknown
 * switch.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/ip_helper.h"
#include "tests/winsim/machine_fixture.h"
#include "tools/winsim/system_programs.h"

namespace tarnvel::testing {
namespace {

class RouteTest : public MachineTest {
  protected:
    // Clears the output first so each check sees only this run's text.
    int Run(std::vector<std::string> arguments) {
        output_.str("");
        return winsim_tools::RunRoute(arguments, {output_, output_});
    }

    // Counts routes whose destination equals the given literal, whatever their mask; the literal
    // must parse, since the optional is dereferenced.
    std::size_t RoutesTo(const char* destination) {
        std::size_t count = 0;
        auto table = platform::ReadIpv4RouteTable();
        for (const platform::Ipv4RouteRow& row : *table) {
            count += row.destination == *platform::ParseIpv4(destination) ? 1 : 0;
        }
        return count;
    }

    std::ostringstream output_;
};

TEST_F(RouteTest, AddAndDeleteFollowRouteExe) {
    struct Step {
        std::vector<std::string> arguments;
        int exitCode;
        const char* output;
        std::size_t routesTo5555;
    } steps[] = {
        {{"ADD", "5.5.5.5", "MASK", "255.255.255.255", "192.168.1.1", "METRIC", "1"}, 0, " OK!", 1},
        {{"ADD", "5.5.5.5", "MASK", "255.255.255.255", "192.168.1.1", "METRIC", "1"},
         1,
         "The object already exists",
         1},
        {{"add", "5.5.5.5", "mask", "255.255.255.255", "192.168.1.2", "metric", "1"}, 0, " OK!", 2},
        {{"DELETE", "5.5.5.5"}, 0, " OK!", 0},
        {{"DELETE", "5.5.5.5"}, 1, "Element not found", 0},
        {{"ADD", "5.5.5.0", "MASK", "255.255.0.0", "192.168.1.1"}, 1, "(Destination & Mask)", 0},
        {{"ADD", "5.5.5.5", "MASK", "255.255.255.255", "172.16.0.1", "METRIC", "1"},
         1,
         "gateway does not lie on the same network",
         0},
        {{"ADD", "300.1.1.1", "MASK", "255.255.255.255", "192.168.1.1"},
         1,
         "The parameter is incorrect",
         0},
        {{"ADD", "5.5.5.5", "MASK"}, 1, "Manipulates network routing tables", 0},
        {{"FLY", "5.5.5.5"}, 1, "Manipulates network routing tables", 0},
        {{}, 1, "Manipulates network routing tables", 0},
    };
    for (const Step& step : steps) {
        std::string line;
        for (const std::string& argument : step.arguments) {
            line += argument + " ";
        }
        EXPECT_EQ(Run(step.arguments), step.exitCode) << line;
        EXPECT_NE(output_.str().find(step.output), std::string::npos) << line << output_.str();
        EXPECT_EQ(RoutesTo("5.5.5.5") + RoutesTo("5.5.5.0"), step.routesTo5555) << line;
    }
}

TEST_F(RouteTest, DeleteWithMaskAndGatewayNarrowsTheMatch) {
    ASSERT_EQ(Run({"ADD", "10.9.0.0", "MASK", "255.255.0.0", "192.168.1.1"}), 0);
    ASSERT_EQ(Run({"ADD", "10.9.0.0", "MASK", "255.255.255.0", "192.168.1.1"}), 0);
    EXPECT_EQ(Run({"DELETE", "10.9.0.0", "MASK", "255.255.0.0", "192.168.1.9"}), 1);
    EXPECT_EQ(Run({"DELETE", "10.9.0.0", "MASK", "255.255.0.0", "192.168.1.1"}), 0);
    // Mask and gateway together remove only the /16 route, leaving the /24.
    EXPECT_EQ(RoutesTo("10.9.0.0"), 1u);
    // The host route metric is the route's plus the interface's.
    ASSERT_EQ(Run({"ADD", "5.5.5.5", "MASK", "255.255.255.255", "192.168.1.1", "METRIC", "1"}), 0);
    // Route metric 1 plus the Wi-Fi interface metric 35 gives 36.
    EXPECT_EQ(platform::FindBestIpv4Route(*platform::ParseIpv4("5.5.5.5")).route.metric, 36u);
}

using IpconfigTest = RouteTest;

TEST_F(IpconfigTest, PrintsTheGatewayWhereTheServiceReadsIt) {
    std::ostringstream out;
    // The typical machine has an IPv6 default gateway fe80::1 on interface 12. It is printed
    // first, and the IPv4 gateway goes on the aligned continuation line.
    ASSERT_EQ(winsim_tools::RunIpconfig({}, {out, out}), 0);
    // With an IPv6 gateway Windows lists it first and the IPv4 one below it.
    EXPECT_NE(out.str().find("   Default Gateway . . . . . . . . . : fe80::1%12\n"
                             "                                       192.168.1.1\n"),
              std::string::npos)
        << out.str();

    platform::winsim::UpdateMachine([](platform::winsim::MachineState& machine) {
        // Removing every IPv6 route with prefix length 0 takes away the IPv6 gateway.
        std::erase_if(machine.ipv6Routes,
                      [](const auto& route) { return route.prefixLength == 0; });
        return true;
    });
    out.str("");
    ASSERT_EQ(winsim_tools::RunIpconfig({}, {out, out}), 0);
    std::smatch match;
    std::string text = out.str();
    // Captures the first IPv4 address after the Default Gateway colon, skipping any whitespace or
    // newline between them.
    ASSERT_TRUE(std::regex_search(
        text, match,
        std::regex(R"(Default Gateway[^:]*:[\s]+(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}))")));
    EXPECT_EQ(match[1], "192.168.1.1");
}

TEST_F(IpconfigTest, FlushAndBadSwitches) {
    std::ostringstream out;
    EXPECT_EQ(winsim_tools::RunIpconfig({"/flushdns"}, {out, out}), 0);
    EXPECT_NE(out.str().find("Successfully flushed the DNS Resolver Cache."), std::string::npos);
    // Each /flushdns adds one to the machine's resolverFlushes counter.
    EXPECT_EQ(platform::winsim::ReadMachine().resolverFlushes, 1u);
    // /renewall exits with 1.
    EXPECT_EQ(winsim_tools::RunIpconfig({"/renewall"}, {out, out}), 1);
}

}  // namespace
}  // namespace tarnvel::testing
