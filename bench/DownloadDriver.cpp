// The stand-in agent downloading one 200 MB package, from a local HTTP server and from a
// folder, next to curl of the same file over the same server and cp of the same file, both to
// the same disk. The agent makes each download durable (fsync) before it names it complete, so
// each baseline is followed by `sync FILE`, which does the same. The agent's package check is
// switched off (SkipPackageCheck): the baselines check nothing either.
//
//   bench_download [MEGABYTES] [ROUNDS]
//
// Also prints how many download reports per second the agent handed to the updater's bridge.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HttpServer.h"
#include "core/agent/UpdateAgent.h"
#include "platform/SystemPaths.h"

using Clock = std::chrono::steady_clock;
namespace fsys = std::filesystem;

namespace {

constexpr const char* kDevice = "QV230";
constexpr const char* kPackage = "FirmwareUpdatePackage.zip";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_download: %s\n", why.c_str());
    std::exit(1);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void write(const fsys::path& path, const std::string& bytes) {
    fsys::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A command from PATH run to its end (killed after ten minutes); its exit code, -1 when it did
// not exit by itself.
int run(const std::vector<std::string>& args) {
    tallowick::test::ChildStart start;
    start.argv = args;
    start.searchPath = true;
    const pid_t pid = tallowick::test::startChild(start);
    if (pid < 0)
        fail("cannot start " + args[0]);
    return tallowick::test::finishChild(pid, std::chrono::minutes(10)).exitCode;
}

// The updater's side of the callbacks: counts download reports and signals the ends.
class Callbacks final : public CMUpdaterInterface {
public:
    void HaveNewVsersion() override { signal(m_checked); }
    void SetNowDownloadStatus(_CheckVersionState) override {}
    void DownloadFinished(bool success) override {
        m_success = success;
        signal(m_finished);
    }
    void DownloadProcess(char*, int) override {
        std::lock_guard lock(m_mutex);
        ++m_reports;
    }

    void waitChecked() { wait(m_checked, "the check"); }
    bool waitFinished() {
        wait(m_finished, "the download");
        return m_success;
    }
    long takeReports() {
        std::lock_guard lock(m_mutex);
        const long n = m_reports;
        m_reports = 0;
        return n;
    }

private:
    void signal(bool& flag) {
        std::lock_guard lock(m_mutex);
        flag = true;
        m_cv.notify_all();
    }
    void wait(bool& flag, const char* what) {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::minutes(5), [&] { return flag; }))
            fail(std::string(what) + " did not end");
        flag = false;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_checked = false;
    bool m_finished = false;
    bool m_success = false;
    long m_reports = 0;
};

struct Result {
    double seconds;
    double reportsPerSecond;
};

} // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    // A root on the build's disk (not a memory file system), with a server folder.
    const fsys::path root = fsys::absolute("bench-download-root");
    fsys::remove_all(root);
    const fsys::path server = root / "srv/update";
    const fsys::path package = server / kDevice / kPackage;
    {
        fsys::create_directories(package.parent_path());
        std::ofstream out(package, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 % 251);
        for (long i = 0; i < megabytes; ++i) {
            block[0] = static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    write(server / kDevice / "Description.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdateInfo>\n  <PackageDescription>\n"
          "    <Version>2.0</Version>\n  </PackageDescription>\n  <UpdateFiles>\n"
          "    <UpdateFile Filename=\"" +
              std::string(kPackage) +
              "\" Version=\"2.0\" Size=\"1\" PriorityFlag=\"1\">Firmware</UpdateFile>\n"
              "  </UpdateFiles>\n</UpdateInfo>\n");
    const fsys::path download = root.string() + tallowick::kDownloadFolder;
    write(download / "UserSelection.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdateConfig>\n  <UpdateFiles>\n"
          "    <UpdateFile Filename=\"" +
              std::string(kPackage) +
              "\" Version=\"2.0\">Firmware</UpdateFile>\n  </UpdateFiles>\n</UpdateConfig>\n");
    agenttest::HttpServer http(server.string());

    ::setenv("TALLOWICK_ROOT", root.c_str(), 1);
    Callbacks callbacks;
    UpdateAgentInterface* agent = GetUpdateAgentInterface();
    RegisterCMUpdaterInterface(callbacks);
    std::string settingsPath = tallowick::kAgentConfigPath;
    agent->SetFilePath(settingsPath.data());

    const auto agentDownload = [&](const std::string& location) {
        write(root / "System/Library/ModemList/Update/UpdateCfg.ini",
              "[Server]\nLocation=" + location + "\n\n[Faults]\nSkipPackageCheck=true\n");
        agent->Init();
        _CLIENT_INFO info{};
        std::snprintf(info.DeviceType, sizeof info.DeviceType, "%s", kDevice);
        agent->Update(UPDATE_MODE_MANUAL, info);
        callbacks.waitChecked();
        fsys::remove(download / kPackage);
        callbacks.takeReports();
        ::sync(); // each timed run starts with nothing of the last one left to write back
        const auto start = Clock::now();
        agent->Download();
        if (!callbacks.waitFinished())
            fail("the agent's download failed from " + location);
        const double s = seconds(Clock::now() - start);
        return Result{s, static_cast<double>(callbacks.takeReports()) / s};
    };
    const auto baseline = [&](const std::vector<std::string>& command) {
        const fsys::path target = download / kPackage;
        fsys::remove(target);
        ::sync();
        const auto start = Clock::now();
        if (run(command) != 0 || run({"sync", target.string()}) != 0)
            fail("baseline " + command.front() + " failed");
        return seconds(Clock::now() - start);
    };

    const std::string target = (download / kPackage).string();
    std::vector<double> httpOurs, httpBase, folderOurs, folderBase, httpRate, folderRate;
    for (int i = 0; i < rounds; ++i) {
        const Result h = agentDownload(http.url());
        httpOurs.push_back(h.seconds);
        httpRate.push_back(h.reportsPerSecond);
        httpBase.push_back(
            baseline({"curl", "-sS", "-o", target, http.url() + "/" + kDevice + "/" + kPackage}));
        const Result f = agentDownload("/srv/update");
        folderOurs.push_back(f.seconds);
        folderRate.push_back(f.reportsPerSecond);
        folderBase.push_back(baseline({"cp", package.string(), target}));
    }
    UnInit();

    const auto ratio = [&](const char* figure, double ours, double base) {
        const double r = ours / base;
        std::printf("RATIO %s | ours %.3f s | baseline %.3f s | %.2fx | goal <= 1.2x%s\n", figure,
                    ours, base, r, r <= 1.2 ? "" : " MISSED");
    };
    const std::string size = std::to_string(megabytes) + " MB";
    ratio(("agent download over HTTP vs curl, " + size).c_str(), median(httpOurs),
          median(httpBase));
    ratio(("agent download from a folder vs cp, " + size).c_str(), median(folderOurs),
          median(folderBase));
    std::printf("FIGURE download reports handed to the updater | %.0f/s over HTTP, %.0f/s from a "
                "folder\n",
                median(httpRate), median(folderRate));
    fsys::remove_all(root);
    return 0;
}
