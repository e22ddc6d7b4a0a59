#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/loopback_socket.h"
#include "proxy/proxy_stats.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"
#include "tests/vpn/children_fixtures.h"
#include "vpn/data_path_probes.h"
#include "vpn/loopback_ports.h"
#include "vpn/traffic_stats.h"

namespace tarnvel {
namespace {

using testing::LocalHttpServer;
using testing::TempMachine;
using testing::TestProcess;
using testing::WaitUntil;

TEST(ProbeUrl, Splitting) {
    struct Case {
        std::string url;
        std::optional<ProbeUrl> parts;
    };
    // Without a scheme, https and port 443 are assumed, and a missing path becomes "/". The port
    // is read as leading digits, so "81x" gives 81. No digits, 0, 65536 or an empty host reject
    // the URL.
    const std::vector<Case> cases = {
        {"https://www.gstatic.com/generate_204",
         ProbeUrl{"www.gstatic.com", 443, "/generate_204", true}},
        {"http://127.0.0.1:8080/a/b?c=1", ProbeUrl{"127.0.0.1", 8080, "/a/b?c=1", false}},
        {"https://example.com", ProbeUrl{"example.com", 443, "/", true}},
        {"example.com/x", ProbeUrl{"example.com", 443, "/x", true}},
        {"http://h:81x/p", ProbeUrl{"h", 81, "/p", false}},
        {"http://h:x/p", std::nullopt},
        {"http://h:0/", std::nullopt},
        {"http://h:65536/", std::nullopt},
        {"http:///path", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parts = SplitProbeUrl(c.url);
        ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.url;
        if (parts) {
            EXPECT_EQ(parts->host, c.parts->host) << c.url;
            EXPECT_EQ(parts->port, c.parts->port) << c.url;
            EXPECT_EQ(parts->path, c.parts->path) << c.url;
            EXPECT_EQ(parts->tls, c.parts->tls) << c.url;
        }
    }
}

TEST(VpnStatsParser, SumsAndEdges) {
    struct Case {
        std::string text;
        std::uint64_t up;
        std::uint64_t down;
    };
    // Names match when they contain the proxy counter text, so
    // "a-outbound>>>proxy>>>traffic>>>uplink" (1) and "...uplink-2" (2) add up to 3. Direct
    // counters, string values, a key other than stat, a stat that is not an array and a number too
    // big for 64 bits all leave both totals at 0.
    const std::vector<Case> cases = {
        {R"({"stat":[{"name":"outbound>>>proxy>>>traffic>>>uplink","value":10},)"
         R"({"name":"outbound>>>proxy>>>traffic>>>downlink","value":20}]})",
         10, 20},
        {R"({"stat":[{"name":"a-outbound>>>proxy>>>traffic>>>uplink","value":1},)"
         R"({"name":"outbound>>>proxy>>>traffic>>>uplink-2","value":2}]})",
         3, 0},
        {R"({"stat":[{"name":"outbound>>>direct>>>traffic>>>uplink","value":5}]})", 0, 0},
        {R"({"stat":[{"name":"outbound>>>proxy>>>traffic>>>uplink","value":"7"}]})", 0, 0},
        {R"({"stats":[{"name":"outbound>>>proxy>>>traffic>>>uplink","value":7}]})", 0, 0},
        {R"({"nothing": {"name":"outbound>>>proxy>>>traffic>>>uplink","value":7}})", 0, 0},
        {R"({"stat": {"name":"outbound>>>proxy>>>traffic>>>uplink","value":7})", 0, 0},
        {R"({"stat":[{"name":"outbound>>>proxy>>>traffic>>>uplink","value":99999999999999999999999}]})",
         0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        const TrafficTotals totals = ParseVpnStatsOutput(c.text);
        EXPECT_EQ(totals.up, c.up) << c.text;
        EXPECT_EQ(totals.down, c.down) << c.text;
    }
    // Megabytes: without "stat", and with many counters.
    EXPECT_EQ(ParseVpnStatsOutput(std::string(8 << 20, 'x')).up, 0u);
    std::string many = "{\"stat\":[";
    for (int i = 0; i < 50000; ++i) {
        many += R"({"name":"outbound>>>proxy>>>traffic>>>downlink","value":2},)";
    }
    many += "]}";
    EXPECT_EQ(ParseVpnStatsOutput(many).down, 100000u);
}

TEST(ProxyStatsParser, LinesAndSums) {
    // The text copies the line layout of a query. A quoted value becomes 0 but its entry stays, a
    // comma after a number is accepted, and the last counter, whose block never closes, is left
    // out.
    const std::string output =
        "{\n  \"stat\": [\n    {\n      \"name\": \"inbound>>>socks>>>traffic>>>uplink\",\n"
        "      \"value\": 100\n    },\n    {\n      \"name\": \"user>>>a>>>traffic>>>downlink\",\n"
        "      \"value\": 40,\n    },\n    {\n      \"name\": \"uplink-and-downlink\",\n"
        "      \"value\": 5\n    },\n    {\n      \"name\": "
        "\"outbound>>>proxy>>>traffic>>>downlink\",\n"
        "      \"value\": \"9\"\n    },\n    {\n      \"name\": \"never-closed\",\n"
        "      \"value\": 77\n";
    const XrayStatsMap stats = ParseProxyStatsOutput(output);
    const XrayStatsMap expected = {{"inbound>>>socks>>>traffic>>>uplink", 100},
                                   {"user>>>a>>>traffic>>>downlink", 40},
                                   {"uplink-and-downlink", 5},
                                   {"outbound>>>proxy>>>traffic>>>downlink", 0}};
    EXPECT_EQ(stats, expected);
    // "uplink-and-downlink" adds its 5 to up only, giving up 100 + 5 = 105 and down 40 + 0 = 40.
    const TrafficSums sums = SumProxyTraffic(stats);
    EXPECT_EQ(sums.up, 105u);
    EXPECT_EQ(sums.down, 40u);
    // 4 MiB of closing braces yields an empty map.
    EXPECT_TRUE(ParseProxyStatsOutput(std::string(4 << 20, '}')).empty());
}

TEST(ProxyStatsClient, AddressAndArguments) {
    struct Case {
        std::string address;
        std::string host;
        std::int32_t port;
    };
    // The port after the colon is read past a leading space, up to the first non-digit. No colon,
    // no digits or a value outside int32 falls back to 10085, and an empty address keeps an empty
    // host.
    const std::vector<Case> cases = {{"127.0.0.1:10085", "127.0.0.1", 10085},
                                     {"127.0.0.1: 20000x", "127.0.0.1", 20000},
                                     {"localhost", "localhost", 10085},
                                     {"127.0.0.1:api", "127.0.0.1", 10085},
                                     {"", "", 10085},
                                     {"h:99999999999999", "h", 10085}};
    for (const Case& c : cases) {
        std::unique_ptr<XrayApiClient> client;
        SetUpApiClient(client, c.address, "xray.exe");
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->host, c.host) << c.address;
        EXPECT_EQ(client->port, c.port) << c.address;
    }
    std::unique_ptr<XrayApiClient> client;
    SetUpApiClient(client, "127.0.0.1:10085", "xray.exe");
    EXPECT_EQ(ProxyStatsArguments(*client), "api statsquery -s 127.0.0.1:10085 -pattern \"\"");
}

// A core (stand-in or v2ray behind the adapter) running one configuration.
class Core {
  public:
    // The config is written before the process starts, and the program receives it as "-config
    // <path>".
    Core(const TempMachine& machine, const std::string& program, const std::string& name,
         const std::string& config)
        : path_(machine.Path(name)) {
        std::ofstream(path_) << config;
        process_ =
            std::make_unique<TestProcess>(program, std::vector<std::string>{"-config", path_});
    }
    ~Core() { Stop(); }
    // Kills with signal 9 and waits up to 5 seconds. Resetting the process makes any later Stop,
    // including the destructor's, do nothing.
    void Stop() {
        if (process_) {
            process_->Kill(9);
            process_->Wait(std::chrono::seconds(5));
            process_.reset();
        }
    }

  private:
    std::string path_;
    std::unique_ptr<TestProcess> process_;
};

// Builds a client config with outbound traffic statistics, a SOCKS inbound and an API inbound on
// the given loopback ports, and a rule that sends API traffic to the api tag. proxyOutbound is
// placed before direct, and extra is appended after routing inside the root object, so a non-empty
// extra must start with a comma.
std::string ClientConfig(std::uint16_t socks, std::uint16_t api, const std::string& proxyOutbound,
                         const std::string& extra = "") {
    return R"({"log":{"loglevel":"warning"},"stats":{},"api":{"tag":"api","services":["StatsService"]},)"
           R"("policy":{"system":{"statsOutboundUplink":true,"statsOutboundDownlink":true}},)"
           R"("inbounds":[{"tag":"socks","port":)" +
           std::to_string(socks) +
           R"(,"listen":"127.0.0.1","protocol":"socks","settings":{"udp":false}},)"
           R"({"tag":"api","port":)" +
           std::to_string(api) +
           R"(,"listen":"127.0.0.1","protocol":"dokodemo-door","settings":{"address":"127.0.0.1"}}],)"
           R"("outbounds":[)" +
           proxyOutbound +
           R"(,{"tag":"direct","protocol":"freedom"}],)"
           R"("routing":{"rules":[{"type":"field","inboundTag":["api"],"outboundTag":"api"}]})" +
           extra + "}";
}

// Client and server configs share this id, so the vmess user matches on both sides.
const char* kUuid = "5783a3e7-e373-51cd-8642-c83782b807c5";

class RealCoreChain : public ::testing::Test {
  protected:
    void SetUp() override {
        socks_ = FindFreeLoopbackPort();
        api_ = FindFreeLoopbackPort();
        server_ = FindFreeLoopbackPort();
        const std::string vmess =
            R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"127.0.0.1","port":)" +
            std::to_string(server_) + R"(,"users":[{"id":")" + kUuid + R"(","alterId":0}]}]}})";
        client_ = std::make_unique<Core>(machine_, adapter_, "client.json",
                                         ClientConfig(socks_, api_, vmess));
        serverCore_ = std::make_unique<Core>(
            machine_, adapter_, "server.json",
            R"({"log":{"loglevel":"warning"},"inbounds":[{"port":)" + std::to_string(server_) +
                R"(,"listen":"127.0.0.1","protocol":"vmess","settings":{"clients":[{"id":")" +
                kUuid + R"(","alterId":0}]}}],"outbounds":[{"protocol":"freedom"}]})");
        // Setup succeeds only when the SOCKS, server and API ports all accept connections, so no
        // test probes a core that is still starting.
        ASSERT_TRUE(WaitUntil([&] {
            return platform::ConnectsToLoopbackPort(socks_, 200) &&
                   platform::ConnectsToLoopbackPort(server_, 200) &&
                   platform::ConnectsToLoopbackPort(api_, 200);
        }));
    }
    TempMachine machine_;
    const std::string adapter_ = testing::StandinPath("v2ray/xray.exe");
    std::uint16_t socks_ = 0, api_ = 0, server_ = 0;
    std::unique_ptr<Core> client_;
    std::unique_ptr<Core> serverCore_;
};

TEST_F(RealCoreChain, SocksProbeTravelsThroughBothCoresAndFailsWhenTheServerIsDown) {
    LocalHttpServer web;
    // One probe must reach the web server exactly once, through both the client and server cores.
    const std::int32_t elapsed = ProbeViaSocks(socks_, web.Url());
    EXPECT_GE(elapsed, 1);
    EXPECT_EQ(web.connections(), 1);

    // Statistics of the real core, in both query forms.
    std::string output;
    // The -server= form goes through RunXrayCapture and the vpn parser, while the API client uses
    // the -s form from ProxyStatsArguments. Both must report the same proxy uplink count.
    ASSERT_TRUE(RunXrayCapture(adapter_, "api statsquery -server=127.0.0.1:" + std::to_string(api_),
                               output, 5000))
        << output;
    const TrafficTotals totals = ParseVpnStatsOutput(output);
    EXPECT_GT(totals.up, 0u) << output;
    EXPECT_GT(totals.down, 0u) << output;
    std::unique_ptr<XrayApiClient> client;
    SetUpApiClient(client, "127.0.0.1:" + std::to_string(api_), adapter_);
    XrayStatsMap stats;
    ASSERT_TRUE(client->QueryXrayStats(stats));
    EXPECT_EQ(stats["outbound>>>proxy>>>traffic>>>uplink"], static_cast<std::int64_t>(totals.up));

    // With the server core stopped the client still accepts SOCKS, but the probe fails with -1.
    serverCore_->Stop();
    EXPECT_EQ(ProbeViaSocks(socks_, web.Url()), -1);
    // The direct path still answers: the failure is the proxy chain's.
    auto direct = platform::TcpStream::Connect("127.0.0.1", web.port(), 2000);
    EXPECT_TRUE(direct.has_value());
    // A SOCKS port of 0 also fails with -1.
    EXPECT_EQ(ProbeViaSocks(0, web.Url()), -1);
}

class StandinCore : public ::testing::Test {
  protected:
    // faults is a JSON object placed under the standin key, and an empty string leaves the key
    // out. Only the API port is awaited.
    void Start(const std::string& faults) {
        socks_ = FindFreeLoopbackPort();
        api_ = FindFreeLoopbackPort();
        core_ = std::make_unique<Core>(
            machine_, xray_, "standin.json",
            ClientConfig(socks_, api_, R"({"tag":"proxy","protocol":"vless"})",
                         faults.empty() ? "" : ",\"standin\":" + faults));
        ASSERT_TRUE(WaitUntil([&] { return platform::ConnectsToLoopbackPort(api_, 200); }));
    }
    TempMachine machine_;
    const std::string xray_ = testing::StandinPath("xray.exe");
    std::uint16_t socks_ = 0, api_ = 0;
    std::unique_ptr<Core> core_;
};

TEST_F(StandinCore, ProbesAndBothStatisticsForms) {
    Start("");
    LocalHttpServer web;
    EXPECT_GE(ProbeViaSocks(socks_, web.Url()), 1);
    // An https probe sends a ClientHello; a TLS alert back proves the path.
    LocalHttpServer tls(std::string("\x15\x03\x03\x00\x02\x02\x28", 7));
    EXPECT_GE(ProbeViaSocks(socks_, "https://127.0.0.1:" + std::to_string(tls.port()) + "/"), 1);
    // A plain HTTP server does not speak TLS: no proper answer.
    EXPECT_EQ(ProbeViaSocks(socks_, "https://127.0.0.1:" + std::to_string(web.port()) + "/"), -1);

    // The poller runs on its own thread until running is cleared. WaitUntil passes once both
    // totals it has published are above zero.
    std::atomic<bool> running{true};
    VpnTrafficTotals totals;
    StatsPollerSession session{running, xray_, "127.0.0.1:" + std::to_string(api_), totals};
    std::thread poller([&] { RunStatsPoller(session); });
    std::uint64_t up = 0, down = 0;
    EXPECT_TRUE(WaitUntil([&] {
        totals.Get(up, down);
        return up > 0 && down > 0;
    }));
    running = false;
    poller.join();

    // A later query of the same core is expected to report at least the totals the poller saw.
    std::unique_ptr<XrayApiClient> client;
    SetUpApiClient(client, "127.0.0.1:" + std::to_string(api_), xray_);
    XrayStatsMap stats;
    ASSERT_TRUE(client->QueryXrayStats(stats));
    const TrafficSums sums = SumProxyTraffic(stats);
    EXPECT_GE(sums.up, up);
    EXPECT_GE(sums.down, down);
}

TEST_F(StandinCore, HangingQueriesAreKilled) {
    Start(R"({"hangOnStatsQuery":true})");
    LocalHttpServer web;
    ASSERT_GE(ProbeViaSocks(socks_, web.Url()), 1);
    std::string output;
    // Without an explicit limit, the capture run of a hanging query returns false.
    EXPECT_FALSE(
        RunXrayCapture(xray_, "api statsquery -server=127.0.0.1:" + std::to_string(api_), output));
    std::unique_ptr<XrayApiClient> client;
    SetUpApiClient(client, "127.0.0.1:" + std::to_string(api_), xray_);
    // With a 500 ms limit the API command still returns true, logs its timeout to stderr and keeps
    // the partial output.
    client->limitMs = 500;
    testing::StderrCapture captured;
    ASSERT_TRUE(client->RunXrayApiCommand(ProxyStatsArguments(*client), output));
    EXPECT_NE(
        captured.Text().find("RunXrayApiCommand: Timeout waiting for command: api statsquery"),
        std::string::npos);
    // What came before the hang is still read.
    const XrayStatsMap stats = ParseProxyStatsOutput(output);
    EXPECT_EQ(stats.size(), 1u) << output;
    EXPECT_GT(stats.count("outbound>>>proxy>>>traffic>>>uplink"), 0u) << output;
}

TEST(StandinFaults, ExitAtOnceAndMissingCore) {
    TempMachine machine;
    std::string output;
    // An empty program path fails, and so does a client whose program file does not exist.
    EXPECT_FALSE(RunXrayCapture("", "api statsquery -server=127.0.0.1:1", output));
    XrayApiClient client;
    client.xrayPath = machine.Path("missing/xray.exe");
    EXPECT_FALSE(client.RunXrayApiCommand("api statsquery", output));
    // Nothing listens: the query ends with an error text and no counters.
    EXPECT_TRUE(
        RunXrayCapture(testing::StandinPath("xray.exe"),
                       "api statsquery -server=127.0.0.1:" + std::to_string(FindFreeLoopbackPort()),
                       output, 5000));
    // The query run still counts as succeeding, and its error text parses to zero counters.
    EXPECT_EQ(ParseVpnStatsOutput(output).up, 0u);
}

}  // namespace
}  // namespace tarnvel
