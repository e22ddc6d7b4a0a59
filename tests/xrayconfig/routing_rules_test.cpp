/*
 * Exercises the routing-rule builders: single host rules, process-name lists and the splice that
 * puts service rules into a configuration's routing.rules array. Process lists add related helper
 * processes, and for Windows Store package folders they add executables listed from disk. The
 * StoreFolder fixture builds such a folder inside a TempMachine, so the listing is checked against
 * real entries. SpliceTexts builds its expected text from BuildHostRule, the same helper that
 * makes each direct host rule.
 */
#include "xrayconfig/routing_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/temp_machine.h"
#include "tests/xrayconfig/test_support.h"

namespace tarnvel::xrayconfig {
namespace {

using testing::CountOf;
using testing::IsValidJson;

TEST(RoutingRules, HostRuleTexts) {
    EXPECT_EQ(BuildHostRule("203.0.113.7"),
              "    {\n"
              "      \"type\": \"field\",\n"
              "      \"ip\": [\"203.0.113.7\"],\n"
              "      \"outboundTag\": \"direct\"\n"
              "    },\n");
    struct Case {
        const char* host;
        const char* kind;
    };
    const Case cases[] = {
        {"Panel.Example.NET", "domain"}, {"domain:bank.example", "domain"}, {"999.1.2.3", "ip"},
        {"1.2.3.4/32", "domain"},        {"2001:db8::1", "domain"},         {"1.2.3", "domain"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(
            BuildHostRule(c.host).find(std::string("\"") + c.kind + "\": [\"" + c.host + "\"]"),
            std::string::npos)
            << c.host;
    }
    // Empty entries add no rule, so one real host gives the same text as BuildHostRule alone.
    EXPECT_EQ(BuildDirectHostRules({"", "a.example", ""}), BuildHostRule("a.example"));
}

TEST(RoutingRules, ProcessListUsesRelatedProcessesOnce) {
    struct Case {
        std::vector<std::string> apps;
        std::vector<std::string> names;
    };
    // Each entry is cut to its lower-cased file name, and duplicates and empty entries are
    // dropped. Some apps bring helper processes, listed in a fixed order after the name that
    // brought them.
    const Case cases[] = {
        {{R"(C:\\Program Files\\Google\\Chrome\\Application\\CHROME.EXE)", "chrome.exe"},
         {"chrome.exe", "chrome_proxy.exe", "chrome_pwa_launcher.exe"}},
        {{"D:/Tools/MyApp.EXE", "myapp.exe", ""}, {"myapp.exe"}},
        {{"msedgewebview2.exe", "msedge.exe"},
         {"msedgewebview2.exe", "msedge.exe", "msedge_proxy.exe"}},
        {{"Steam.exe", "firefox.exe"},
         {"steam.exe", "steamwebhelper.exe", "firefox.exe", "plugin-container.exe"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildProcessList(c.apps), c.names);
    }
    // The names are wrapped into one process rule routed to direct.
    EXPECT_EQ(BuildProcessRules({"x.exe"}),
              "    {\n"
              "      \"type\": \"field\",\n"
              "      \"process\": [\"x.exe\"],\n"
              "      \"outboundTag\": \"direct\"\n"
              "    },\n");
}

// A Store package folder on disk, named the way Windows names it (the
// backslashes are part of the folder's name on this file system).
class StoreFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = machine_.Path(R"(C:\Program Files\WindowsApps\Vendor.App_1.0_x64__abc)");
        std::filesystem::create_directories(folder_);
    }
    void Touch(const std::string& name) { std::ofstream(folder_ + "/" + name) << "MZ"; }
    // Joins with a backslash as a Windows path would, so the package folder is the text before the
    // last backslash.
    std::string Entry(const std::string& exe) const { return folder_ + "\\" + exe; }

    tarnvel::testing::TempMachine machine_;
    std::string folder_;
};

TEST_F(StoreFolder, AddsAtMostTwelveEligibleExecutables) {
    for (int i = 0; i < 15; ++i) {
        Touch("Helper" + std::to_string(i) + ".exe");
    }
    for (const char* skipped :
         {"unins000.exe", "AppUninstaller.exe", "app_updater.exe", "crashpad_handler.exe",
          "notification_helper.exe", "setup.exe", "Update.exe", "readme.txt", "Main.exe"}) {
        Touch(skipped);
    }
    // A folder whose name ends in .exe must not be counted.
    std::filesystem::create_directories(folder_ + "/folder.exe");

    const std::vector<std::string> names = BuildProcessList({Entry("Main.exe")});
    // Main.exe plus twelve of the fifteen helpers. Uninstallers, updaters, crash and notification
    // helpers, setup files, non-.exe files and the folder are left out, and additions stop at
    // twelve.
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names.front(), "main.exe");
    for (std::size_t i = 1; i < names.size(); ++i) {
        EXPECT_TRUE(names[i].starts_with("helper") && names[i].ends_with(".exe")) << names[i];
    }
    // The entry's own executable, also present in the folder, is not added a second time.
    EXPECT_EQ(std::count(names.begin(), names.end(), "main.exe"), 1);
}

TEST_F(StoreFolder, OnlyWindowsAppsPathsAreExpanded) {
    Touch("Other.exe");
    const std::string plain = machine_.Path("plain");
    std::filesystem::create_directories(plain);
    std::ofstream(plain + "/Other.exe") << "MZ";

    EXPECT_EQ(BuildProcessList({Entry("Main.exe")}),
              (std::vector<std::string>{"main.exe", "other.exe"}));
    // The same file in a folder outside any WindowsApps path is not listed.
    EXPECT_EQ(BuildProcessList({plain + "/Main.exe"}), std::vector<std::string>{"main.exe"});
    // A package folder that cannot be listed adds nothing.
    EXPECT_EQ(BuildProcessList({machine_.Path(R"(C:\WindowsApps\Gone\App.exe)")}),
              std::vector<std::string>{"app.exe"});
}

TEST_F(StoreFolder, EntriesThatLeaveThePackageFolderListNothing) {
    Touch("Helper.exe");
    const std::string other = machine_.Path("Windows/System32");
    std::filesystem::create_directories(other);
    std::ofstream(other + "/cmd.exe") << "MZ";
    std::ofstream(machine_.Path("root.exe")) << "MZ";

    // A ".." step would list a folder outside the package; a network path
    // would make the service sign in to another host.
    for (const std::string& entry :
         {folder_ + "/../Windows/System32/Main.exe", folder_ + "/..\\Main.exe",
          folder_ + "/.. /Windows/System32/Main.exe",
          std::string(R"(\\host\share\WindowsApps\Vendor.App\Main.exe)"),
          std::string(R"(//host/share\WindowsApps\Vendor.App\Main.exe)"),
          std::string(R"(\\?\UNC\host\share\WindowsApps\Vendor.App\Main.exe)")}) {
        // Each entry gives only its own name, although cmd.exe and root.exe sit where a listing
        // could reach them. A ".." followed by a space or a backslash is caught just like "/../".
        EXPECT_EQ(BuildProcessList({entry}), std::vector<std::string>{"main.exe"}) << entry;
    }
    // The package folder itself is still listed.
    EXPECT_EQ(BuildProcessList({Entry("Main.exe")}),
              (std::vector<std::string>{"main.exe", "helper.exe"}));
}

TEST(InjectRoutingRules, ServiceRulesComeFirstAndJsonStaysValid) {
    struct Case {
        const char* name;
        std::string config;
    };
    const Case cases[] = {
        {"existing rules",
         R"({"routing": {"domainStrategy": "AsIs", "rules": [{"type": "field", "outboundTag": "block", "domain": ["x"]}]}})"},
        {"empty rules", R"({"routing": {"rules": [ ]}})"},
        {"routing without rules", R"({"routing": {"domainStrategy": "AsIs"}})"},
        {"empty routing", R"({"routing": {}, "a": 1})"},
        {"no routing", R"({"outbounds": []})"},
        {"empty root", "{}"},
    };
    for (const Case& c : cases) {
        std::string config = c.config;
        // A server host and one direct host are given, with no processes or IPs.
        ASSERT_TRUE(InjectRoutingRules(config, "srv.example", {"panel.example"}, {}, {})) << c.name;
        ASSERT_TRUE(IsValidJson(config)) << c.name << "\n" << config;
        const nlohmann::json rules = nlohmann::json::parse(config)["routing"]["rules"];
        // Index 3, not checked here, is the fixed ip rule shown in SpliceTexts; the catch-all
        // proxy rule follows it at index 4, whatever shape the routing had.
        EXPECT_EQ(rules[0]["inboundTag"][0], "api") << c.name;
        EXPECT_EQ(rules[1]["domain"][0], "srv.example") << c.name;
        EXPECT_EQ(rules[2]["domain"][0], "panel.example") << c.name;
        EXPECT_EQ(rules[4]["outboundTag"], "proxy") << c.name;
    }
}

TEST(InjectRoutingRules, SpliceTexts) {
    std::string existing = R"({"routing": {"rules": [{"x": 1}]}})";
    // With no server host, the rules come from the process and IP lists alone.
    ASSERT_TRUE(InjectRoutingRules(existing, "", {}, {"a.exe"}, {"1.1.1.1"}));
    // Exactly one comma between the catch-all rule and the UI's first rule.
    EXPECT_NE(existing.find("\"outboundTag\": \"proxy\"\n    },\n{\"x\": 1}]"), std::string::npos);
    EXPECT_EQ(CountOf(existing, "\"process\""), 2u);
    EXPECT_NE(existing.find("\"ip\": [\"1.1.1.1\"]"), std::string::npos);

    std::string none = "{\"a\": 1}";
    // Without a routing object, the whole block goes at the top of the root with strategy
    // IPIfNonMatch. Its last rule has no trailing comma, and a comma joins the block to the old
    // first member.
    const std::string noRoutingExpected =
        "{\n\"routing\": {\n  \"domainStrategy\": \"IPIfNonMatch\",\n  \"rules\": [\n" +
        std::string(
            "    {\n      \"type\": \"field\",\n      \"inboundTag\": [\"api\"],\n"
            "      \"outboundTag\": \"api\"\n    },\n") +
        BuildHostRule("h.example") +
        "    {\n      \"type\": \"field\",\n      \"ip\": [\"9.9.9.9\", \"149.112.112.112\"],\n"
        "      \"outboundTag\": \"direct\"\n    },\n"
        "    {\n      \"type\": \"field\",\n      \"network\": \"tcp,udp\",\n"
        "      \"outboundTag\": \"proxy\"\n    }\n  ]\n},\"a\": 1}";
    ASSERT_TRUE(InjectRoutingRules(none, "h.example", {}, {}, {}));
    EXPECT_EQ(none, noRoutingExpected);
}

TEST(InjectRoutingRules, RefusesWithoutAnythingDirectOrWithoutAnchor) {
    struct Case {
        std::string config;
        std::string host;
    };
    // Having nothing to route direct (no host, processes or IPs) is refused; the other cases lack
    // the bracket or brace the splice anchors on.
    const Case cases[] = {
        {R"({"routing": {"rules": []}})", ""},
        {R"({"routing": {"rules": 1}})", "h.example"},  // no '[' after "rules"
        {R"("routing" "x")", "h.example"},              // no '{' after "routing"
        {"[]", "h.example"},                            // no '{' at all
    };
    for (const Case& c : cases) {
        std::string config = c.config;
        EXPECT_FALSE(InjectRoutingRules(config, c.host, {}, {}, {})) << c.config;
        // A refused call leaves the text exactly as it was.
        EXPECT_EQ(config, c.config);
    }
}

}  // namespace
}  // namespace tarnvel::xrayconfig
