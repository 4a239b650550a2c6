#pragma once
// The bridge to the update agent: forwards the controller's requests to the agent object and,
// as the agent's callback object, hands the agent's reports to the controller on the UI thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ReportRun.h"
#include "core/agent/UpdateAgent.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"

namespace tallowick {

class UCInterface : public CMUpdaterInterface {
public:
    UCInterface(platform::MainLoop& mainLoop, platform::Log& log);
    ~UCInterface() override;
    UCInterface(const UCInterface&) = delete;
    UCInterface& operator=(const UCInterface&) = delete;

    void RegisterSelf();
    void GetAgent();
    void SetFilePath(char* path);
    void Init();
    void Update(_UpdateMode mode, _CLIENT_INFO info);
    void Download();
    void RefuseDownload();
    void StopDownload();

    // Callbacks, on any of the agent's threads.
    void HaveNewVsersion() override;
    void SetNowDownloadStatus(_CheckVersionState state) override;
    void DownloadFinished(bool success) override;
    void DownloadProcess(char* text, int percent) override;

private:
    struct NewVersion {};
    struct State {
        int state;
    };
    struct Finished {
        bool success;
    };
    // Download reports that arrived back to back, merged: their texts in order, the last
    // percentage.
    struct Progress {
        std::vector<std::optional<std::string>> texts;
        double percent = 0;
    };
    using Report = std::variant<NewVersion, State, Finished, Progress>;
    // One download report as the agent's thread hands it over: its text (null when there is
    // none or it is not UTF-8), read only during the call, and its percentage.
    struct ProgressReport {
        const char* text;
        double percent;
    };

    // Hands a report to the UI thread in its own place in the main loop's order; download
    // reports that arrive back to back join one batch.
    void enqueue(Report report);
    static void deliver(Report& report);

    platform::MainLoop& m_mainLoop;
    platform::Log& m_log;
    UpdateAgentInterface* m_agent = nullptr;
    ReportRun<Progress, ProgressReport> m_progress;
};

} // namespace tallowick
