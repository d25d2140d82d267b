// Importing a server file in the Servers pane, as the user does it: the
// pane over a preferences store on disk, the file picked, every entry judged
// and inserted, the list stored, the summary shown. The entries come from a
// seeded generator (names, hosts, ports, users, methods, comments of varied
// lengths). Prints the time of each import size.
//
//     QT_QPA_PLATFORM=offscreen build/release/bench/bench_import [COUNT...]

#include "Wendle/Views/WendleAlert.h"
#include "Wendle/Views/WendleFilePanel.h"
#include "Wendle/Views/WendleQtMainQueue.h"
#include "app/OrvikPreferences.h"
#include "app/ServersPreferencesViewController.h"
#include "app/SettingsPanelController.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

nlohmann::json serverFile(int count, std::mt19937& random) {
    const char* users[] = {"root", "deploy", "admin", "git", "ubuntu", "ops-team-member"};
    const char* methods[] = {"password", "publickey", "keyboard-interactive"};
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        std::string host =
            pick(3) == 0 ? "10." + std::to_string(pick(256)) + "." + std::to_string(pick(256)) + "." +
                               std::to_string(pick(256))
                         : "host-" + std::to_string(i) + ".dc" + std::to_string(pick(9)) + ".example.net";
        nlohmann::json auth = nlohmann::json::array();
        for (int m = 0, n = 1 + pick(3); m < n; ++m)
            auth.push_back({{"method_name", methods[pick(3)]}});
        entries.push_back({{"name", "server " + std::to_string(i) + std::string(std::size_t(pick(40)), 'x')},
                           {"ssh_host", host},
                           {"ssh_port", pick(4) == 0 ? 1024 + pick(60000) : 22},
                           {"ssh_user", users[pick(6)]},
                           {"auth_methods", auth},
                           {"comment", std::string(std::size_t(pick(200)), 'c')},
                           {"connection_timeout", 5 + pick(60)},
                           {"compression", pick(2) == 0}});
    }
    return entries;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    auto main = std::make_shared<WendleQtMainQueue>();
    MainQueue::setMain(main);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {500, 5000};
    std::mt19937 random(41);
    const std::filesystem::path top = std::filesystem::temp_directory_path() / "orvik-bench-import";
    std::filesystem::remove_all(top);
    for (int count : sizes) {
        // A store of its own for each size: the user defaults of one path are shared.
        const std::filesystem::path dir = top / std::to_string(count);
        std::filesystem::create_directories(dir);
        auto prefs =
            std::make_shared<OrvikPreferences>(UserDefaults::userDefaultsWithPath(dir / "defaults.json"));
        const std::string file = dir / "servers.json";
        std::ofstream(file) << serverFile(count, random).dump(2);
        auto alerts = std::make_shared<WendleScriptedAlertRunner>();
        WendleScopedAlertRunner installedAlerts(alerts);
        auto panels = std::make_shared<WendleScriptedFilePanelRunner>();
        WendleScopedFilePanelRunner installedPanels(panels);
        ServersPreferencesViewController pane(prefs);
        pane.view()->show();
        QCoreApplication::processEvents();
        panels->answer({WendleFilePanelResult::OK, {QString::fromStdString(file)}});
        alerts->answer(1000);
        QElapsedTimer timer;
        timer.start();
        pane.importServers();
        QCoreApplication::processEvents();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf("import of %5d entries: %.3f s, %zu stored, defaults.json %ju bytes\n", count, seconds,
                    prefs->shellProfiles().size(),
                    std::uintmax_t(std::filesystem::file_size(dir / "defaults.json")));
    }
    std::filesystem::remove_all(top);
    MainQueue::setMain(nullptr);
    return 0;
}
