#include "tests/hostile/pipe_campaign.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/wait_for.h"
#include "tools/winsim/command_record.h"

namespace tarnvel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The probe server lives only for this call, so the loopback port it bound is handed back unused
// for the SOCKS inbound that VpnConfig writes.
std::uint16_t FreePort() {
    LocalHttpServer probe;  // binds a free loopback port and gives it back
    return probe.port();
}

}  // namespace

void PipeCampaign::SetUp() {
    // winsim init prepares the emulated machine; a non-zero exit ends SetUp with its standard
    // error in the failure message.
    TestProcess init(BinaryPath("tarnvel-winsim"), {"init"});
    ASSERT_EQ(init.Wait(30s), 0) << init.Stderr();
    install_ = machine_.Path("install");
    fs::create_directories(install_);
    // overwrite_existing keeps copy_file from throwing when a file of that name is already in the
    // install folder.
    const auto place = [&](const std::string& from, const std::string& name) {
        fs::copy_file(from, install_ / name, fs::copy_options::overwrite_existing);
    };
    place(BinaryPath("tarnvel_tunnel_service"), "tarnvel_tunnel_service");
    place(BinaryPath("tarnvelctl"), "tarnvelctl");
    place(TARNVEL_UI_HOLDER, "tarnvel_test_ui_holder");
    place(TARNVEL_RECORDING_CORE, "xray.exe");
    place(StandinPath("tun2socks.exe"), "tun2socks.exe");
    // These files only need to exist; their content is a single placeholder line.
    for (const char* name : {"geoip.dat", "geosite.dat"}) {
        std::ofstream(install_ / name) << "data\n";
    }
    std::ofstream(install_ / "wintun.dll") << "wintun stand-in\n";

    http_ = std::make_unique<LocalHttpServer>();
    socksPort_ = FreePort();
    commandLog_ = machine_.Path("commands.log");
    const std::string url = http_->Url();
    // Started from the install folder, as the service control manager would.
    service_ = std::make_unique<TestProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", "cd \"$0\" && exec ./tarnvel_tunnel_service --console",
                                 install_.string()},
        std::vector<std::string>{
            "TARNVEL_WINSIM_PROBE_URL_PRIMARY=" + url, "TARNVEL_WINSIM_PROBE_URL_SECONDARY=" + url,
            std::string(winsim_tools::kCommandLogVariable) + "=" + commandLog_});
    ASSERT_TRUE(service_->WaitForStdout("Press Enter to stop...", 30s)) << service_->Stderr();
    // The prompt comes as the pipe server thread starts, just before it listens.
    ASSERT_TRUE(WaitFor([&] { return Ctl({"ping"}) == "OK\n"; })) << service_->Stderr();
    TakeCommands();  // the start-up recovery's own commands
}

void PipeCampaign::TearDown() {
    if (service_) {
        if (HasFailure()) {
            std::cerr << "service standard error:\n"
                      << service_->Stderr() << "\ntunnel log:\n"
                      << TunnelLogText();
        }
        // A line on standard input answers the console prompt and stops the service; Wait gives it
        // up to 30 s.
        service_->WriteStdin("\n");
        service_->Wait(30s);
    }
}

std::string PipeCampaign::VpnConfig(const std::string& serverAddress,
                                    const std::string& extraTop) const {
    // extraTop goes right after the opening brace, so it must be empty or end with a comma, as the
    // tests' metadata strings do; serverAddress is placed between quotes unescaped.
    return R"({)" + extraTop + R"(
  "log": {"loglevel": "warning"},
  "inbounds": [{"tag": "socks-in", "listen": "127.0.0.1", "port": )" +
           std::to_string(socksPort_) + R"(, "protocol": "socks",
    "settings": {"auth": "noauth", "udp": false}}],
  "outbounds": [{"tag": "proxy", "protocol": "vmess",
    "settings": {"vnext": [{"address": ")" +
           serverAddress + R"(", "port": 443,
      "users": [{"id": "6c1f1b2e-3d4a-4f5b-8c6d-7e8f9a0b1c2d", "alterId": 0}]}]}},
    {"tag": "direct", "protocol": "freedom", "settings": {}}],
  "routing": {"rules": []}
})";
}

// The exit code is not checked; callers judge tarnvelctl only by the text it printed.
std::string PipeCampaign::Ctl(const std::vector<std::string>& arguments) {
    TestProcess ctl((install_ / "tarnvelctl").string(), arguments);
    ctl.Wait(30s);
    return ctl.Stdout();
}

Outcome PipeCampaign::RunSession(const std::string& config, bool proxyMode,
                                 const std::string& awaitedRecord) {
    const std::string path = machine_.Path("start.json");
    // Binary mode writes the configuration bytes unchanged.
    std::ofstream(path, std::ios::binary) << config;
    std::vector<std::string> start{"start"};
    if (proxyMode) {
        start.push_back("--proxy");
    }
    start.push_back(path);
    TestProcess owner((install_ / "tarnvel_test_ui_holder").string(), start);
    Outcome outcome;
    // Waits up to 30 s for "exit " in the holder's output; everything it printed by then becomes
    // the reply.
    owner.WaitForStdout("exit ", 30s);
    outcome.reply = owner.Stdout();
    const auto end = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < end) {
        const std::string status = Ctl({"--json", "status"});
        // A proxy session counts as up once running is true, a VPN session only once the tunnel
        // is; "running":false ends the 40 s wait early, as after a refused start.
        if (status.find(proxyMode ? "\"running\":true" : "\"tunnel\":true") != std::string::npos) {
            outcome.tunnelUp = true;
            break;
        }
        if (status.find("\"running\":false") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    const auto awaitEnd = std::chrono::steady_clock::now() + 15s;
    // The search starts at commandLogRead_, so a record from an earlier session cannot end the
    // wait; it is skipped when nothing came up or no record is awaited.
    while (outcome.tunnelUp && !awaitedRecord.empty() &&
           ReadFileOrEmpty(commandLog_).find(awaitedRecord, commandLogRead_) == std::string::npos &&
           std::chrono::steady_clock::now() < awaitEnd) {
        std::this_thread::sleep_for(100ms);
    }
    // Stops the session through the pipe, then closes the holder's stdin so it can exit.
    Ctl({"stop"});
    owner.CloseStdin();
    owner.Wait(10s);
    return outcome;
}

std::vector<std::vector<std::string>> PipeCampaign::TakeCommands() {
    const std::string text = ReadFileOrEmpty(commandLog_);
    std::vector<std::vector<std::string>> records;
    // min turns a log shorter than the saved offset into an empty tail instead of letting substr
    // throw.
    std::istringstream lines(text.substr(std::min(commandLogRead_, text.size())));
    commandLogRead_ = text.size();
    for (std::string line; std::getline(lines, line);) {
        records.push_back(winsim_tools::ParseCommandRecord(line));
    }
    return records;
}

std::set<std::string> PipeCampaign::Tree() const {
    std::set<std::string> paths;
    std::error_code error;
    const fs::path root(machine_.root());
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string relative = fs::relative(it->path(), root, error).string();
        // The command log grows on every run, so it is left out; otherwise every comparison would
        // report it as new.
        if (it->path() != fs::path(commandLog_)) {
            paths.insert(relative);
        }
    }
    return paths;
}

std::vector<std::vector<std::string>> SystemProgramRecords(
    const std::vector<std::vector<std::string>>& records) {
    std::vector<std::vector<std::string>> system;
    std::copy_if(records.begin(), records.end(), std::back_inserter(system),
                 [](const std::vector<std::string>& record) { return record[0] != "xray"; });
    // Sorting then unique collapses repeats, so a clean-up that ran twice compares equal to one
    // that ran once.
    std::sort(system.begin(), system.end());
    system.erase(std::unique(system.begin(), system.end()), system.end());
    return system;
}

std::string Describe(const std::vector<std::string>& record) {
    std::string text;
    for (const std::string& field : record) {
        // Bracketing each escaped field keeps an empty argument visible as [].
        text += "[" + winsim_tools::EscapeRecordField(field) + "]";
    }
    return text;
}

}  // namespace tarnvel::testing
