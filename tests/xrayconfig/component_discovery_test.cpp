/*
 * Tests the search for xray.exe, tun2socks.exe, wintun.dll and the geo-data folder over a fake
 * machine with working, parent, module, application-data and Program Files roots. SetUp points
 * DiscoveryRoots at TempMachine paths. Place writes a one-byte file and creates its folders;
 * Quietly runs one search with stderr captured into lines_, so a test can assert the exact log
 * line. The cases pin down the order candidates are tried in, which locations each search covers,
 * and the message CheckVpnComponents gives for the first missing file.
 */
#include "xrayconfig/component_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_machine.h"

namespace tarnvel::xrayconfig {
namespace {

// A machine with separate working, module, application-data and Program
// Files folders, and files placed by relative path.
class Discovery : public ::testing::Test {
  protected:
    // Only the working folder is created up front; the other roots exist only once Place puts
    // something under them.
    void SetUp() override {
        roots_.working = machine_.Path("home/work");
        roots_.parent = machine_.Path("home");
        roots_.module = machine_.Path("install");
        roots_.appData = machine_.Path("appdata");
        roots_.programFiles = machine_.Path("programs");
        std::filesystem::create_directories(roots_.working);
    }
    std::string Place(const std::string& relative) {
        const std::string path = machine_.Path(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The content is irrelevant; only that a regular file exists matters.
        std::ofstream(path) << "x";
        return path;
    }
    std::string Folder(const std::string& relative) {
        const std::string path = machine_.Path(relative);
        std::filesystem::create_directories(path);
        return path;
    }
    // lines_ is overwritten on every call, so a log assertion must directly follow the call it
    // describes.
    template <typename Search>
    auto Quietly(Search search) {
        ::testing::internal::CaptureStderr();
        auto result = search();
        lines_ = ::testing::internal::GetCapturedStderr();
        return result;
    }

    tarnvel::testing::TempMachine machine_;
    DiscoveryRoots roots_;
    std::string lines_;
};

TEST_F(Discovery, WorkingFolderWinsAndDirectoriesArePassedOver) {
    // A directory that carries the executable's name is skipped, so the search goes on to the xray
    // subfolder.
    Folder("home/work/xray.exe");  // a directory of that name
    const std::string inXray = Place("home/work/xray/xray.exe");
    Place("install/xray.exe");
    EXPECT_EQ(Quietly([&] { return FindXrayExecutable(roots_); }), inXray);
    // Each search logs exactly one line, with the path passed through QuotedPath.
    EXPECT_EQ(lines_, "VpnService: using xray at " + QuotedPath(inXray) + "\n");
    EXPECT_EQ(Quietly([&] { return FindProxyXrayExecutable(roots_); }), inXray);
    EXPECT_EQ(lines_, "Found Xray executable: " + QuotedPath(inXray) + "\n");

    // For tun2socks, the copy at the top of the working folder wins over the one in its xray
    // subfolder.
    const std::string top = Place("home/work/tun2socks.exe");
    Place("home/work/xray/tun2socks.exe");
    EXPECT_EQ(Quietly([&] { return FindTun2SocksExecutable(roots_); }), top);
}

// Each row places a single copy, runs both searches, then deletes it, so a row shows whether that
// one location is searched at all. The VPN search covers fewer places than the proxy search, and
// install/data/xray.exe is found by neither.
TEST_F(Discovery, CandidateOrderPerSearch) {
    struct Case {
        std::string file;  // the only copy placed
        bool vpn;          // found by FindXrayExecutable
        bool proxy;        // found by FindProxyXrayExecutable
    };
    const Case cases[] = {
        {"home/xray/xray.exe", true, true},
        {"home/xray.exe", false, true},
        {"home/work/example/windows/xray/xray.exe", false, true},
        {"appdata/rudirir_oveda/xray.exe", false, true},
        {"programs/Xray/xray.exe", false, true},
        {"install/data/flutter_assets/windows/xray/xray.exe", true, true},
        {"install/data/flutter_assets/windows/runner/xray/xray.exe", false, true},
        {"install/windows/xray/xray.exe", false, true},
        {"install/data/xray.exe", false, false},
    };
    for (const Case& c : cases) {
        const std::string path = Place(c.file);
        EXPECT_EQ(Quietly([&] { return FindXrayExecutable(roots_); }),
                  c.vpn ? std::optional<std::string>(path) : std::nullopt)
            << c.file;
        EXPECT_EQ(Quietly([&] { return FindProxyXrayExecutable(roots_); }),
                  c.proxy ? std::optional<std::string>(path) : std::nullopt)
            << c.file;
        std::filesystem::remove(path);
    }
    // Without a module folder its candidates are left out.
    const std::string inModule = Place("install/xray.exe");
    // Clearing the module root drops its candidates, so install/xray.exe is no longer reached; a
    // failed search logs nothing.
    roots_.module.reset();
    EXPECT_EQ(Quietly([&] { return FindXrayExecutable(roots_); }), std::nullopt);
    EXPECT_EQ(lines_, "");
    EXPECT_TRUE(std::filesystem::exists(inModule));
}

TEST_F(Discovery, WintunPrefersTheXraySubfolder) {
    // An empty string, not an empty optional, means no wintun.dll was found.
    EXPECT_EQ(FindWintunDll(roots_), "");
    const std::string top = Place("home/work/wintun.dll");
    EXPECT_EQ(FindWintunDll(roots_), top);
    const std::string sub = Place("home/work/xray/wintun.dll");
    // The xray subfolder copy wins even though the top-level copy was placed first.
    EXPECT_EQ(FindWintunDll(roots_), sub);
}

TEST_F(Discovery, AssetFolderNeedsGeoip) {
    const std::string xray = Place("install/xray/xray.exe");
    Place("install/xray/geosite.dat");
    Place("home/work/geoip.dat");
    EXPECT_EQ(FindXrayAssetDir(xray, roots_), roots_.working);
    Place("install/xray/geoip.dat");
    EXPECT_EQ(FindXrayAssetDir(xray, roots_), machine_.Path("install/xray"));
    std::filesystem::remove(machine_.Path("home/work/geoip.dat"));
    std::filesystem::remove(machine_.Path("install/xray/geoip.dat"));
    const std::string nested = Folder("install/data/flutter_assets/assets/xray");
    Place("install/data/flutter_assets/assets/xray/geoip.dat");
    EXPECT_EQ(FindXrayAssetDir(xray, roots_), nested);
}

// CheckVpnComponents reports only the first missing item, in this order: xray, tun2socks (unless
// the third argument is true), the two geo files, then wintun.dll beside xray. It returns nullopt
// when nothing is missing.
TEST_F(Discovery, CompanionFileChecks) {
    const std::string xray = Place("install/xray/xray.exe");
    const std::string tun2socks = Place("install/xray/tun2socks.exe");
    const std::string geoText =
        "geoip.dat / geosite.dat missing in the xray folder next to tarnvel.exe.";

    EXPECT_EQ(Quietly([&] { return CheckVpnComponents("", tun2socks, false); }),
              "xray.exe not found. Place it in the xray folder next to tarnvel.exe (with "
              "geoip.dat and geosite.dat).");
    EXPECT_EQ(lines_, "Xray executable not found.\n");
    EXPECT_EQ(Quietly([&] { return CheckVpnComponents(xray, "", false); }),
              "tun2socks.exe not found. Place it in the xray folder next to tarnvel.exe (with "
              "wintun.dll).");
    EXPECT_EQ(lines_, "Tun2Socks executable not found.\n");
    // A native-TUN start needs no tun2socks: the next missing file is reported.
    EXPECT_EQ(CheckVpnComponents(xray, "", true), geoText);

    Place("install/xray/geoip.dat");
    // geoip.dat alone is not enough; both geo files are required.
    EXPECT_EQ(CheckVpnComponents(xray, tun2socks, false), geoText);
    Place("install/xray/geosite.dat");
    Place("home/work/wintun.dll");  // elsewhere does not count
    EXPECT_EQ(CheckVpnComponents(xray, tun2socks, false),
              "wintun.dll missing in the xray folder next to tarnvel.exe.");
    Place("install/xray/wintun.dll");
    EXPECT_EQ(CheckVpnComponents(xray, tun2socks, false), std::nullopt);
    EXPECT_EQ(CheckVpnComponents(xray, "", true), std::nullopt);
}

TEST(DiscoveryText, QuotedPathEscapesSeparators) {
    // Backslashes and quotes are escaped, and the whole path is wrapped in double quotes.
    EXPECT_EQ(QuotedPath(R"(C:\Program Files\x"y)"), R"("C:\\Program Files\\x\"y")");
}

}  // namespace
}  // namespace tarnvel::xrayconfig
