#include "core/UCInterface.h"

#include <string>
#include <string_view>

#include "core/UpdateControl.h"
#include "core/Utf8.h"

namespace tallowick {

UCInterface::UCInterface(platform::MainLoop& mainLoop, platform::Log& log)
    : m_mainLoop(mainLoop), m_log(log),
      m_progress(
          mainLoop,
          [](Progress& waiting, ProgressReport&& incoming) {
              // Applying the reports one by one or together leaves the same lines and the
              // same bar, so only the last percentage need be kept. A repeat of the text just
              // before adds no line, and is compared without being copied.
              const bool repeat = incoming.text && !waiting.texts.empty() && waiting.texts.back() &&
                                  *waiting.texts.back() == std::string_view(incoming.text);
              if (incoming.text && !repeat)
                  waiting.texts.emplace_back(std::string(incoming.text));
              waiting.percent = incoming.percent;
          },
          [](Progress& batch) {
              Report report = std::move(batch);
              deliver(report);
          },
          [](ProgressReport&& incoming) {
              Progress batch;
              if (incoming.text)
                  batch.texts.emplace_back(std::string(incoming.text));
              else
                  batch.texts.emplace_back(std::nullopt);
              batch.percent = incoming.percent;
              return batch;
          }) {
    GetAgent();
}

UCInterface::~UCInterface() {
    ::UnInit();
}

void UCInterface::RegisterSelf() {
    ::RegisterCMUpdaterInterface(*this);
    m_log.line("Register CMUpdaterInterface!");
}

void UCInterface::GetAgent() {
    m_agent = ::GetUpdateAgentInterface();
    m_log.line("GetUpdateAgentInterface!");
}

// The forwarding operations skip a missing agent object rather than crash on it.
void UCInterface::SetFilePath(char* path) {
    if (m_agent)
        m_agent->SetFilePath(path);
}

void UCInterface::Init() {
    if (m_agent)
        m_agent->Init();
}

void UCInterface::Update(_UpdateMode mode, _CLIENT_INFO info) {
    const _CLIENT_INFO copy = copyClientInfo(info);
    if (m_agent)
        m_agent->Update(mode, copy);
}

void UCInterface::Download() {
    if (m_agent)
        m_agent->Download();
}

void UCInterface::RefuseDownload() {
    if (m_agent)
        m_agent->RefuseDownload();
}

void UCInterface::StopDownload() {
    if (m_agent)
        m_agent->StopDownload();
}

void UCInterface::HaveNewVsersion() {
    enqueue(NewVersion{});
}

void UCInterface::SetNowDownloadStatus(_CheckVersionState state) {
    m_log.NSLog("Enter the download status:%d", static_cast<int>(state));
    enqueue(State{static_cast<int>(state)});
}

void UCInterface::DownloadFinished(bool success) {
    m_log.NSLog("Enter the call back finish function with result:%d", success ? 1 : 0);
    enqueue(Finished{success});
}

void UCInterface::DownloadProcess(char* text, int percent) {
    // The text is read as UTF-8; one that is not (or none) adds no line.
    const char* line = text && isValidUtf8(text) ? text : nullptr;
    m_progress.post(ProgressReport{line, static_cast<double>(percent)});
}

void UCInterface::enqueue(Report report) {
    m_mainLoop.post([report = std::move(report)]() mutable { deliver(report); });
}

void UCInterface::deliver(Report& report) {
    UpdateControl* c = pUpdateControl.load();
    if (!c)
        return;
    std::visit(
        [c](auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, NewVersion>)
                c->HaveNewVersion();
            else if constexpr (std::is_same_v<T, State>)
                c->ManualUpdateState(r.state);
            else if constexpr (std::is_same_v<T, Finished>)
                c->DownloadFinished(r.success);
            else
                c->DownloadProcessBatch(r.texts, r.percent);
        },
        report);
}

} // namespace tallowick
