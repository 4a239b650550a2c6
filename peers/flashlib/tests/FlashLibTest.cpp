// The flashing peers loaded with dlopen as the updater loads them: dunLib.dylib's port
// functions and a platform library's entry points, driven with a callback record whose
// NotifyUIChange records every report.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BuildPaths.h"
#include "Eventually.h"
#include "FirmwareImage.h"
#include "PortIO.h"
#include "ReadFile.h"
#include "ShellCommand.h"
#include "SimulatedModem.h"
#include "TempRoot.h"
#include "firmware/FlashingLibrary.h"
#include "platform/SystemPaths.h"

using namespace tallowick::peers;
namespace build = tallowick::test::build;
using tallowick::test::eventually;
using tallowick::test::readFile;
using EntryPoint = unsigned char (*)(void*);

namespace {

// Modems are plugged in with kOldVersion and every written image carries kNewVersion, so reading
// the modem's version afterwards shows whether a run committed (new) or left it untouched (old).
constexpr const char* kOldVersion = "21.100.00.00.00";
constexpr const char* kNewVersion = "21.999.01.00.00";
// A path inside the temporary root: writeFaults prefixes root.path(), and the fixture exports that
// root as TALLOWICK_ROOT before any library call.
constexpr const char* kFaultsFile = "/tmp/tallowick/flash.faults";

// One flashing library: the file opened from the build's peer folder, the id passed to
// checkPlatform and stored in its images, and the model plugged in and named in the image.
struct Platform {
    const char* file;
    int id;
    const char* model;
    std::vector<int> stages; // as reported, without repeats, ending with 18
};

const Platform kArven{
    "libArvenLib.dylib", 0, "QV210", {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 18}};
// Celma reports stage 0 in the middle of its run, so stages() collapses only adjacent repeats and
// never drops a stage seen earlier.
const Platform kCelma{
    "libCelmalib.dylib", 4, "QV250", {1, 2, 3, 4, 5, 7, 8, 31, 32, 33, 0, 13, 14, 16, 18}};
const Platform kBosta{
    "libBostaLib.dylib", 5, "QV240", {1, 2, 4, 31, 32, 33, 34, 35, 30, 14, 15, 18}};

// RTLD_NOW makes an unresolved symbol fail the dlopen itself rather than a later call, and
// RTLD_LOCAL keeps one library's symbols from resolving another's. EXPECT rather than ASSERT
// records the failure and still returns nullptr, so callers that need the handle assert on it
// themselves.
void* open(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << ::dlerror();
    return handle;
}

// ---- the recording NotifyUIChange ----

struct Report {
    int stage;
    int percent;
    // Compared to tell which thread made a report; tid is needed in addition because /proc is
    // indexed by kernel thread ids.
    std::thread::id thread;
    pid_t tid; // the reporting thread's, for /proc
};

// Guards g_reports and g_onReport; g_arrived is always waited on with it held.
std::mutex g_mutex;
std::condition_variable g_arrived; // a report was added
std::vector<Report> g_reports;
// Called inside each report when set (under no lock; set and read under g_mutex).
std::function<void(const Report&)> g_onReport;

// Replaced under the lock, so a report running concurrently keeps the copy it took; the fixture
// clears it in both constructor and destructor.
void onReport(std::function<void(const Report&)> action) {
    const std::lock_guard lock(g_mutex);
    g_onReport = std::move(action);
}

// Matches the NotifyUIChange signature the libraries call: info is copied into a FlashReport of
// sizeof(FlashReport) bytes, and the answer is always 1.
extern "C" int recordReport(void* info) {
    FlashReport r;
    std::memcpy(&r, info, sizeof r);
    const Report report{r.stage, r.percent, std::this_thread::get_id(), ::gettid()};
    std::function<void(const Report&)> action;
    {
        const std::lock_guard lock(g_mutex);
        g_reports.push_back(report);
        // Notified while the report is already stored, so a waitForReports woken here finds the
        // new count.
        g_arrived.notify_all();
        action = g_onReport;
    }
    // Run outside the lock because tests' callbacks block for up to 10 seconds; holding g_mutex
    // then would stall every other reporting thread and the test's own reports() calls.
    if (action)
        action(report);
    return 1;
}

// A copy, so callers iterate without the lock while library threads keep appending.
std::vector<Report> reports() {
    const std::lock_guard lock(g_mutex);
    return g_reports;
}

// Waits (at most 10 seconds) until `count` reports have come; false when they did not.
bool waitForReports(std::size_t count) {
    std::unique_lock lock(g_mutex);
    // The predicate is checked before waiting and after each wake-up, so enough reports already
    // present return true at once and spurious wake-ups are harmless.
    return g_arrived.wait_for(lock, std::chrono::seconds(10),
                              [count] { return g_reports.size() >= count; });
}

// True while the thread of this process with that id runs.
bool threadRuns(pid_t tid) {
    // Linux lists each thread of the process as a directory under /proc/self/task; it disappears
    // once the thread has exited.
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// A thread's scheduling state as /proc shows it: 'R' running, 'S' asleep, ...; '?' when gone.
char threadState(pid_t tid) {
    // The name field in parentheses may itself hold spaces or ')', so the last ')' is searched and
    // the state letter sits two characters later. For "1234 (worker) S 1", ')' is at 12 and
    // stat[14] is 'S'.
    const std::string stat = readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const auto name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}

// The stages reported, a run of equal ones counted once.
std::vector<int> stages() {
    std::vector<int> out;
    // For reported stages 1, 1, 2, 2, 1 this returns 1, 2, 1.
    for (const Report& r : reports())
        if (out.empty() || out.back() != r.stage)
            out.push_back(r.stage);
    return out;
}

// The library's stages up to and including `last`, then `then`.
std::vector<int> stagesUpTo(const Platform& p, int last, int then) {
    // `last` must appear in p.stages. For kArven, last 5 and then 19, the result is {1, 2, 3, 4,
    // 5, 19}.
    std::vector<int> out(p.stages.begin(), std::find(p.stages.begin(), p.stages.end(), last) + 1);
    out.push_back(then);
    return out;
}

// The record's port functions, from a dunLib.
void bindPort(_IDownloadEvent& record, void* dun) {
    // dunLib's exported names differ from the record's fields (IsOpen fills CallbackFun_IsOpened);
    // a symbol that is not found leaves that field null.
    record.CallbackFun_Open = ::dlsym(dun, "Open");
    record.CallbackFun_Close = ::dlsym(dun, "Close");
    record.CallbackFun_IsOpened = ::dlsym(dun, "IsOpen");
    record.CallbackFun_ReadData = ::dlsym(dun, "ReadData");
    record.CallbackFun_SendData = ::dlsym(dun, "SendData");
    record.CallbackFun_ReadDataWaiting = ::dlsym(dun, "ReadDataWaiting");
}

// Each test gets a fresh TempRoot and a fresh record, while the loaded libraries, the report list
// and the callback slot are process-wide.
class FlashLibTest : public ::testing::Test {
protected:
    FlashLibTest() {
        ::setenv("TALLOWICK_ROOT", root.path().c_str(), 1);
        // A switch set in the environment by an earlier test, as
        // FaultSwitchesSetTheEntryPointsAnswers does, would otherwise change this test's answers.
        for (const char* name :
             {"FLASH_INITIALIZE_RESULT", "FLASH_REGISTER_RESULT", "FLASH_CHECK_PLATFORM_RESULT",
              "FLASH_DOWNLOAD_RESULT", "FLASH_FAIL_AT_STAGE", "FLASH_FAIL_WITH",
              "FLASH_UNPLUG_AT_STAGE", "FLASH_STAGE_DELAY_MS", "FLASH_REPORTS_PER_STAGE",
              "FLASH_TWO_THREADS", "FLASH_REPORT_AFTER_RESULT", "FLASH_NEVER_RETURN"})
            ::unsetenv(name);
        g_reports.clear();
        onReport(nullptr);
        // dunLib is loaded once per process, but its port functions are bound anew because each
        // test has its own record.
        void* dun = library("dunLib.dylib");
        record.NotifyUIChange = reinterpret_cast<void*>(&recordReport);
        bindPort(record, dun);
    }
    // Cleared so that a library thread reporting after the test cannot call a lambda whose
    // captured locals are gone.
    ~FlashLibTest() override { onReport(nullptr); }

    // Each library is opened once per process, like the updater's loader keeps it.
    static void* library(const std::string& file) {
        // Handles are never closed, so entry points taken from them stay callable across tests,
        // including a call left hanging; whatever state a library keeps also carries over, which
        // is why tests call prepare before download.
        static std::map<std::string, void*> opened;
        auto& handle = opened[file];
        if (!handle)
            handle = open(std::string(build::peerLibraries) + "/" + file);
        return handle;
    }
    static EntryPoint entry(const Platform& p, const char* name) {
        // Null when the symbol is absent; every platform library used here exports all four entry
        // points.
        return reinterpret_cast<EntryPoint>(::dlsym(library(p.file), name));
    }

    // Built anew on each call from root.path(); the tests rely on a plugIn through one object
    // being seen by read through the next.
    SimulatedModem modem() const { return SimulatedModem(root.path()); }

    // Overwrites the package's image file with any bytes, which lets tests offer malformed images.
    void writeImage(const std::string& contents) const {
        std::filesystem::create_directories(root.path() + tallowick::kFirmwarePackageFolder);
        std::ofstream(root.path() + tallowick::kFirmwarePackageFolder + "/" + kFirmwareImageName,
                      std::ios::binary)
            << contents;
    }
    void writeImage(const Platform& p, std::size_t bytes = 3000) const {
        FirmwareImage image{p.model, kNewVersion, p.id, std::string(bytes, '\0')};
        // Bytes vary by position, truncated to char: index 1 gives 7, index 37 gives 259, stored
        // as 3.
        for (std::size_t i = 0; i < bytes; ++i)
            image.data[i] = static_cast<char>(i * 7);
        writeImage(formatFirmwareImage(image));
    }
    // The file is rewritten whole each time, so writeFaults("") clears every switch set through
    // it.
    void writeFaults(const std::string& lines) const {
        std::filesystem::create_directories(root.path() + "/tmp/tallowick");
        std::ofstream(root.path() + kFaultsFile) << lines;
    }

    // The initialisation block as the updater builds it.
    std::vector<unsigned char> block(const std::string& folder) const {
        // 260 zero bytes with the folder copied into at most the first 256; a 300-character folder
        // copies 256 bytes and leaves no terminator within them.
        std::vector<unsigned char> b(260, 0);
        std::memcpy(b.data(), folder.data(), std::min<std::size_t>(folder.size(), 256));
        return b;
    }

    // initialize, registrEvent and checkPlatform as the updater calls them, with their answers.
    std::vector<int> prepare(const Platform& p) {
        auto b = block(root.path() + tallowick::kFirmwarePackageFolder);
        std::int32_t id = p.id;
        // Elements of a braced list are evaluated left to right, so initialize runs before
        // registrEvent and registrEvent before checkPlatform; a fully accepted preparation answers
        // {1, 1, 1}.
        return {entry(p, "initialize")(b.data()), entry(p, "registrEvent")(&record),
                entry(p, "checkPlatform")(&id)};
    }

    // A plugged modem of the platform's model, its image in the package, then the whole run.
    int flash(const Platform& p) {
        // EXPECT rather than ASSERT so download still runs and its answer reaches the caller when
        // preparation goes wrong.
        EXPECT_TRUE(modem().plugIn(p.model, kOldVersion));
        writeImage(p);
        EXPECT_EQ(prepare(p), (std::vector<int>{1, 1, 1}));
        return entry(p, "download")(nullptr);
    }

    tallowick::test::TempRoot root;
    _IDownloadEvent record{};
};

} // namespace

TEST_F(FlashLibTest, EachPlatformFlashesTheModemThroughItsStages) {
    for (const Platform* p : {&kArven, &kCelma, &kBosta}) {
        SCOPED_TRACE(p->file);
        // The fixture clears reports only once, so each platform's loop pass starts its own list.
        g_reports.clear();
        // The updater runs download on a worker thread of its own.
        int result = -1;
        std::thread worker([&] { result = flash(*p); });
        worker.join();
        // Written on the worker and read after join, which orders the write before the read.
        EXPECT_EQ(result, 1);
        EXPECT_EQ(stages(), p->stages);
        const auto all = reports();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front().percent, 0);
        EXPECT_EQ(all.back().percent, 100);
        // Comparing with < accepts equal neighbours: percentages may repeat but never fall.
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const Report& a, const Report& b) {
            return a.percent < b.percent;
        }));
        const ModemState after = modem().read();
        EXPECT_EQ(after.version, kNewVersion);
        EXPECT_EQ(after.model, p->model);
        EXPECT_TRUE(after.plugged);
        EXPECT_EQ(reinterpret_cast<PortIsOpenFunction>(record.CallbackFun_IsOpened)(), 0)
            << "the port is closed after the run";
        // 5 for Arven and 0 for the others, always an id that is not the library's own, which
        // checkPlatform must refuse.
        std::int32_t other = p->id == 0 ? 5 : 0;
        EXPECT_EQ(entry(*p, "checkPlatform")(&other), 0);
    }
}

TEST_F(FlashLibTest, InitializeAcceptsOnlyAWholeImageForItsPlatform) {
    FirmwareImage good{"QV210", kNewVersion, 0, "0123456789"};
    // Copies the valid image, applies one change and formats it, so each case differs from `good`
    // in exactly that change.
    const auto with = [&](auto change) {
        FirmwareImage i = good;
        change(i);
        return formatFirmwareImage(i);
    };
    const std::string whole = formatFirmwareImage(good);
    const std::vector<std::pair<const char*, std::string>> rejected = {
        {"another platform's image", with([](auto& i) { i.platform = 5; })},
        {"a truncated image", whole.substr(0, whole.size() - 1)},
        {"trailing bytes", whole + "x"},
        {"not an image", "PK\3\4 something else"},
        {"a version a command line cannot carry", with([](auto& i) { i.version = "1.0\rAT"; })},
        {"a header without its end", "FIRMWARE-IMAGE 1\nmodel=QV210\n"},
        {"a field twice", "FIRMWARE-IMAGE 1\nmodel=QV210\nmodel=QV210\nversion=1\nplatform=0\n"
                          "size=0\n\n"},
    };
    const EntryPoint initialize = entry(kArven, "initialize");
    // Every rejected image answers 0, and the whole image written afterwards answers 1, proving
    // the rejections came from the contents.
    for (const auto& [name, contents] : rejected) {
        SCOPED_TRACE(name);
        writeImage(contents);
        auto b = block(root.path() + tallowick::kFirmwarePackageFolder);
        EXPECT_EQ(initialize(b.data()), 0);
    }
    writeImage(whole);
    auto b = block(root.path() + tallowick::kFirmwarePackageFolder);
    EXPECT_EQ(initialize(b.data()), 1);

    // A block whose first 256 bytes hold no end of text, an empty one, a missing folder.
    std::vector<unsigned char> unterminated(260, 'a');
    // Bytes 0 to 255 are 'a' and the first zero is at 256, one past the part of the block that is
    // read.
    unterminated[256] = 0;
    EXPECT_EQ(initialize(unterminated.data()), 0);
    auto empty = block("");
    EXPECT_EQ(initialize(empty.data()), 0);
    auto missing = block(root.path() + "/nowhere");
    EXPECT_EQ(initialize(missing.data()), 0);

    // With no image accepted, download says it cannot open the file.
    ASSERT_EQ(entry(kArven, "registrEvent")(&record), 1);
    EXPECT_TRUE(modem().plugIn("QV210", kOldVersion));
    EXPECT_EQ(entry(kArven, "download")(nullptr), 0);
    EXPECT_EQ(stages(), std::vector<int>{20});
    // A null record is refused with 0.
    EXPECT_EQ(entry(kArven, "registrEvent")(nullptr), 0);
}

TEST_F(FlashLibTest, FaultSwitchesSetTheEntryPointsAnswers) {
    struct Case {
        const char* faults;
        std::vector<int> answers; // initialize, registrEvent, checkPlatform
        int download;
    };
    // Each switch changes only its own answer; a non-numeric value and an unknown name leave every
    // answer at 1, and download still answers 1 even when initialize answered 0 or 2.
    const std::vector<Case> cases = {
        {"FLASH_INITIALIZE_RESULT=2", {2, 1, 1}, 1},
        {"FLASH_INITIALIZE_RESULT=0", {0, 1, 1}, 1},
        {"FLASH_REGISTER_RESULT=0", {1, 0, 1}, 1},
        {"FLASH_REGISTER_RESULT=2", {1, 2, 1}, 1},
        {"FLASH_CHECK_PLATFORM_RESULT=0", {1, 1, 0}, 1},
        {"# a comment\n FLASH_CHECK_PLATFORM_RESULT = 2 \n", {1, 1, 2}, 1},
        {"FLASH_DOWNLOAD_RESULT=2", {1, 1, 1}, 2},
        {"FLASH_INITIALIZE_RESULT=many\nFLASH_SOMETHING=1", {1, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        writeFaults(c.faults);
        EXPECT_TRUE(modem().plugIn(kArven.model, kOldVersion));
        writeImage(kArven);
        EXPECT_EQ(prepare(kArven), c.answers);
        EXPECT_EQ(entry(kArven, "download")(nullptr), c.download);
    }
    // The environment sets them too; the file wins.
    writeFaults("");
    ::setenv("FLASH_CHECK_PLATFORM_RESULT", "0", 1);
    // The file is empty here, so the environment's 0 applies; the file's 3 then overrides the same
    // environment value.
    EXPECT_EQ(prepare(kArven), (std::vector<int>{1, 1, 0}));
    writeFaults("FLASH_CHECK_PLATFORM_RESULT=3");
    EXPECT_EQ(prepare(kArven), (std::vector<int>{1, 1, 3}));
}

TEST_F(FlashLibTest, AFailingStageReportsItsErrorAndLeavesTheModemAsItWas) {
    struct Case {
        const char* faults;
        int stage;
        int error;
    };
    // Without FLASH_FAIL_WITH the error reported is 17, so failing at stage 4 gives {1, 2, 3, 4,
    // 17}.
    const std::vector<Case> cases = {
        {"FLASH_FAIL_AT_STAGE=4", 4, 17},
        {"FLASH_FAIL_AT_STAGE=11\nFLASH_FAIL_WITH=27", 11, 27},
        {"FLASH_FAIL_AT_STAGE=1\nFLASH_FAIL_WITH=40", 1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        g_reports.clear();
        writeFaults(c.faults);
        EXPECT_EQ(flash(kArven), 0);
        EXPECT_EQ(stages(), stagesUpTo(kArven, c.stage, c.error));
        EXPECT_EQ(modem().read().version, kOldVersion);
    }
}

TEST_F(FlashLibTest, AModemThatIsAbsentPulledOutOrOfAnotherModelFailsTheRun) {
    // Pulled out by the fault switch, and by someone else (as `dashboard unplug` does) while
    // the library reports a stage.
    writeFaults("FLASH_UNPLUG_AT_STAGE=5");
    // The switch reports 19 after stage 5, giving {1, 2, 3, 4, 5, 19}, and leaves the modem
    // unplugged.
    EXPECT_EQ(flash(kArven), 0);
    EXPECT_EQ(stages(), stagesUpTo(kArven, 5, 19));
    EXPECT_FALSE(modem().plugged());

    writeFaults("");
    g_reports.clear();
    // Pulled out from inside the callback, on the library's reporting thread, while stage 33 is
    // being reported.
    onReport([this](const Report& r) {
        if (r.stage == 33)
            modem().pullOut();
    });
    // flash plugs the modem back in first, so this run starts from a plugged modem.
    EXPECT_EQ(flash(kBosta), 0);
    EXPECT_EQ(stages(), stagesUpTo(kBosta, 33, 19));
    EXPECT_EQ(modem().read().version, kOldVersion);
    onReport(nullptr);

    // Unplugged before the run: the port does not open.
    writeImage(kArven);
    // The Bosta run ended with the modem pulled out, and nothing here plugs it in.
    ASSERT_EQ(prepare(kArven), (std::vector<int>{1, 1, 1}));
    g_reports.clear();
    EXPECT_EQ(entry(kArven, "download")(nullptr), 0);
    EXPECT_EQ(stages(), std::vector<int>{19});

    // A modem of another model than the image's.
    EXPECT_TRUE(modem().plugIn("QV211", kOldVersion));
    g_reports.clear();
    // The image names QV210 while the modem is a QV211, so the run reports 24 and commits nothing.
    EXPECT_EQ(entry(kArven, "download")(nullptr), 0);
    EXPECT_EQ(stages(), std::vector<int>{24});
    EXPECT_EQ(modem().read().version, kOldVersion);
}

TEST_F(FlashLibTest, AFloodOfReportsKeepsTheStagesInOrder) {
    writeFaults("FLASH_REPORTS_PER_STAGE=500");
    EXPECT_EQ(flash(kCelma), 1);
    const auto all = reports();
    // Celma has 15 stages; each of the 14 before 18 is reported 500 times and 18 once, 14 × 500 +
    // 1 = 7001.
    EXPECT_EQ(all.size(), (kCelma.stages.size() - 1) * 500 + 1);
    EXPECT_EQ(stages(), kCelma.stages);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const Report& a, const Report& b) {
        return a.percent < b.percent;
    }));
    EXPECT_EQ(all.back().percent, 100);
}

TEST_F(FlashLibTest, TwoThreadsReportAtTheSameTime) {
    writeFaults("FLASH_TWO_THREADS=1\nFLASH_REPORTS_PER_STAGE=20");
    // The first report of each thread waits (bounded) until the other thread is inside the
    // callback too: it comes true only when both report at once.
    std::mutex m;
    std::condition_variable cv;
    std::set<std::thread::id> inside;
    bool together = false;
    // A thread's later reports return at once, and so does every report once `together` holds;
    // only a first report waits, for the other thread to enter.
    onReport([&](const Report& r) {
        std::unique_lock lock(m);
        if (together || inside.count(r.thread))
            return;
        inside.insert(r.thread);
        cv.notify_all();
        together = cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside.size() >= 2; });
    });
    EXPECT_EQ(flash(kBosta), 1);
    onReport(nullptr);
    EXPECT_TRUE(together);
    const auto all = reports();
    std::set<std::thread::id> threads;
    for (const Report& r : all)
        threads.insert(r.thread);
    EXPECT_EQ(threads.size(), 2u);
    // Two threads reporting 20 times per stage give 40 per stage; Bosta's 11 stages before 18 give
    // 11 × 40 + 1 = 441.
    EXPECT_EQ(all.size(), (kBosta.stages.size() - 1) * 40 + 1);
    EXPECT_EQ(stages(), kBosta.stages) << "a stage's reports all come before the next stage's";
}

TEST_F(FlashLibTest, SlowStagesPauseAfterEachStage) {
    writeFaults("FLASH_STAGE_DELAY_MS=20");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(flash(kArven), 1);
    // Arven pauses after each of its 14 stages before 18, so the run takes at least 14 × 20 = 280
    // ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(20) * (kArven.stages.size() - 1));
}

TEST_F(FlashLibTest, LateReportsComeFromALibraryThreadAfterTheAnswer) {
    struct Case {
        const Platform* platform;
        const char* faults;
        int answer;
        std::vector<int> stages; // reported before the answer
        std::size_t late;
    };
    const std::vector<Case> cases = {
        {&kArven, "FLASH_REPORT_AFTER_RESULT=3", 1, kArven.stages, 3},
        {&kBosta, "FLASH_FAIL_AT_STAGE=31\nFLASH_REPORT_AFTER_RESULT=1", 0,
         stagesUpTo(kBosta, 31, 17), 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.faults);
        g_reports.clear();
        writeFaults(c.faults);
        EXPECT_TRUE(modem().plugIn(c.platform->model, kOldVersion));
        writeImage(*c.platform);
        // A copy of its own, loaded only here, so that closing it would unmap its code.
        const std::string copy = root.path() + "/lib" + std::to_string(i) + "/" + c.platform->file;
        std::filesystem::create_directories(root.path() + "/lib" + std::to_string(i));
        std::filesystem::copy_file(std::string(build::peerLibraries) + "/" + c.platform->file,
                                   copy);
        void* lib = open(copy);
        ASSERT_NE(lib, nullptr);
        const auto call = [lib](const char* name, void* argument) {
            return reinterpret_cast<EntryPoint>(::dlsym(lib, name))(argument);
        };
        auto b = block(root.path() + tallowick::kFirmwarePackageFolder);
        std::int32_t id = c.platform->id;
        ASSERT_EQ(call("initialize", b.data()), 1);
        ASSERT_EQ(call("registrEvent", &record), 1);
        ASSERT_EQ(call("checkPlatform", &id), 1);

        // The first late report is held in the callback until download has answered and the
        // library is closed: a download that waited for its late reports would never answer.
        std::mutex m;
        std::condition_variable cv;
        bool closed = false;
        bool heldUntilClosed = true;
        const std::thread::id caller = std::this_thread::get_id();
        // Reports on the caller's thread pass straight through; any other thread's report waits up
        // to 10 seconds for `closed`, and one timed-out wait leaves heldUntilClosed false for
        // good.
        onReport([&](const Report& r) {
            if (r.thread == caller)
                return;
            std::unique_lock lock(m);
            heldUntilClosed = cv.wait_for(lock, std::chrono::seconds(10), [&] { return closed; }) &&
                              heldUntilClosed;
        });
        // If download waited for its late reports, it would not answer until each held report
        // timed out, and heldUntilClosed would then be false.
        EXPECT_EQ(call("download", nullptr), c.answer);
        ::dlclose(lib);
        {
            // Set under m so a callback checking the predicate cannot miss this change between its
            // check and its wait.
            const std::lock_guard lock(m);
            closed = true;
        }
        cv.notify_all();

        ASSERT_TRUE(waitForReports(c.stages.size() + c.late)) << reports().size();
        // The last report came from the library's late thread, the one whose end is awaited.
        const pid_t late = reports().back().tid;
        EXPECT_TRUE(eventually([&] { return !threadRuns(late); }, std::chrono::seconds(10)))
            << "the library's thread ends after its reports";
        onReport(nullptr);
        {
            const std::lock_guard lock(m);
            EXPECT_TRUE(heldUntilClosed) << "download answered only once its late reports came";
        }

        // The run's reports on the caller's thread, then the late ones, all from one other
        // thread of the library's.
        const auto all = reports();
        ASSERT_EQ(all.size(), c.stages.size() + c.late);
        std::vector<int> run;
        // Only the first c.stages.size() reports belong to the run, one report per stage, since
        // the total was asserted to be exactly that plus the late count.
        for (std::size_t k = 0; k < c.stages.size(); ++k)
            if (all[k].thread == caller && (run.empty() || run.back() != all[k].stage))
                run.push_back(all[k].stage);
        EXPECT_EQ(run, c.stages);
        for (std::size_t k = c.stages.size(); k < all.size(); ++k) {
            EXPECT_NE(all[k].thread, caller);
            EXPECT_EQ(all[k].thread, all.back().thread);
            EXPECT_EQ(all[k].stage, 17);
            EXPECT_EQ(all[k].percent, 5);
        }
        // A successful answer means the image was committed; a failed one leaves the old version.
        EXPECT_EQ(modem().read().version, c.answer == 1 ? kNewVersion : kOldVersion);
    }
}

TEST_F(FlashLibTest, ADownloadThatNeverReturnsSleepsAfterItsFirstStage) {
    writeFaults("FLASH_NEVER_RETURN=1");
    EXPECT_TRUE(modem().plugIn(kArven.model, kOldVersion));
    writeImage(kArven);
    ASSERT_EQ(prepare(kArven), (std::vector<int>{1, 1, 1}));
    // The call never ends: its thread is left to the process, holding only what it owns.
    const auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread([returned, download = entry(kArven, "download")] {
        download(nullptr);
        *returned = true;
    }).detach();

    ASSERT_TRUE(waitForReports(1));
    const Report first = reports().front();
    EXPECT_EQ(first.stage, kArven.stages.front());
    EXPECT_EQ(first.percent, 0);
    // 'S' is the kernel's interruptible sleep, so the hanging call is waiting rather than
    // spinning.
    EXPECT_TRUE(eventually([&] { return threadState(first.tid) == 'S'; }, std::chrono::seconds(10)))
        << "the hanging call sleeps; state " << threadState(first.tid);

    // Another library flashes meanwhile: the hanging one holds neither the port nor the modem.
    writeFaults("");
    g_reports.clear();
    EXPECT_EQ(flash(kCelma), 1);
    EXPECT_EQ(stages(), kCelma.stages);
    EXPECT_EQ(modem().read().version, kNewVersion);
    EXPECT_FALSE(*returned);
    EXPECT_EQ(threadState(first.tid), 'S');
}

TEST_F(FlashLibTest, ThePortAnswersWhileTheModemIsPluggedIn) {
    const auto portOpen = reinterpret_cast<PortOpenFunction>(record.CallbackFun_Open);
    const auto isOpen = reinterpret_cast<PortIsOpenFunction>(record.CallbackFun_IsOpened);
    const auto send = reinterpret_cast<PortSendDataFunction>(record.CallbackFun_SendData);
    const auto read = reinterpret_cast<PortReadDataFunction>(record.CallbackFun_ReadData);
    const auto waiting =
        reinterpret_cast<PortReadDataWaitingFunction>(record.CallbackFun_ReadDataWaiting);
    // Sends the command with its carriage return, then reads exactly as many bytes as
    // ReadDataWaiting announces; a -1 from it becomes an empty read of 0 bytes.
    const auto exchange = [&](const std::string& command) {
        const std::string line = command + "\r";
        EXPECT_EQ(send(line.data(), static_cast<int>(line.size())), static_cast<int>(line.size()));
        std::string answer(static_cast<std::size_t>(std::max(waiting(), 0)), '\0');
        EXPECT_EQ(read(answer.data(), static_cast<int>(answer.size())),
                  static_cast<int>(answer.size()));
        return answer;
    };

    // With no modem, Open answers 0 and SendData -1.
    EXPECT_EQ(portOpen(), 0) << "no modem yet";
    EXPECT_EQ(send("AT\r", 3), -1);
    ASSERT_TRUE(modem().plugIn("QV240", kOldVersion));
    ASSERT_EQ(portOpen(), 1);
    EXPECT_EQ(isOpen(), 1);
    EXPECT_EQ(exchange("ATI"), "MODEL: QV240\r\nREVISION: 21.100.00.00.00\r\nOK\r\n");
    EXPECT_EQ(exchange("AT+UNKNOWN"), "ERROR\r\n");
    // An image is committed only once all of its bytes came.
    EXPECT_EQ(exchange("AT^BEGIN=3"), "OK\r\n");
    EXPECT_EQ(exchange("AT^DATA=0A0B"), "OK\r\n");
    EXPECT_EQ(exchange("AT^DATA=0C0D"), "ERROR\r\n") << "more than announced";
    EXPECT_EQ(exchange("AT^DATA=0"), "ERROR\r\n") << "half a byte";
    EXPECT_EQ(exchange("AT^COMMIT=9.9"), "ERROR\r\n");
    EXPECT_EQ(modem().read().version, kOldVersion);
    // A new BEGIN starts over: one announced byte, one sent, and COMMIT then sets the version to
    // 9.9.
    EXPECT_EQ(exchange("AT^BEGIN=1"), "OK\r\n");
    EXPECT_EQ(exchange("AT^DATA=ff"), "OK\r\n");
    EXPECT_EQ(exchange("AT^COMMIT=9.9"), "OK\r\n");
    EXPECT_EQ(modem().read().version, "9.9");

    // Pulled out with the port open: every call fails and the port is closed.
    EXPECT_EQ(send("ATI\r", 4), 4);
    ASSERT_TRUE(modem().pullOut());
    char buffer[64];
    EXPECT_EQ(waiting(), -1);
    EXPECT_EQ(read(buffer, sizeof buffer), -1);
    EXPECT_EQ(send("AT\r", 3), -1);
    EXPECT_EQ(isOpen(), 0);
    ASSERT_TRUE(modem().plugIn("QV240", kOldVersion));
    EXPECT_EQ(isOpen(), 0) << "plugged in again, the port stays closed until opened";
}

TEST_F(FlashLibTest, EachVariantLacksExactlyItsFunction) {
    const std::string folder = build::peerVariants;
    const std::vector<std::string> port = {"Open",     "Close",    "IsOpen",
                                           "SendData", "ReadData", "ReadDataWaiting"};
    const std::vector<std::string> entries = {"download", "initialize", "registrEvent",
                                              "checkPlatform"};
    const auto check = [&](const std::string& file, const std::vector<std::string>& symbols,
                           const std::string& missing) {
        SCOPED_TRACE(file);
        void* handle = open(folder + "/" + file);
        ASSERT_NE(handle, nullptr);
        for (const auto& s : symbols)
            EXPECT_EQ(::dlsym(handle, s.c_str()) == nullptr, s == missing) << s;
        ::dlclose(handle);
    };
    for (const auto& s : port)
        check("dunLib-without-" + s + ".dylib", port, s);
    for (const auto& s : entries)
        check("libArvenLib-without-" + s + ".dylib", entries, s);
    // An empty `missing` matches no symbol, so the full libraries must export every function.
    check("dunLib.dylib", port, "");
    for (const char* file : {"libArvenLib.dylib", "libBostaLib.dylib", "libCelmalib.dylib"})
        check(file, entries, "");
}

TEST_F(FlashLibTest, TheSandboxPackagesFlashWithTheirPlatformsLibraries) {
    const std::string command = tallowick::test::sandboxCommand(root.path()) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The sandbox starts with a plugged QV210 at the old version.
    const ModemState laidOut = modem().read();
    EXPECT_EQ(laidOut.model, "QV210");
    EXPECT_EQ(laidOut.version, kOldVersion);
    EXPECT_TRUE(laidOut.plugged);

    const auto unpack = [&](const std::string& device) {
        const std::string download = root.path() + tallowick::kDownloadFolder;
        // The package folder is removed before unzipping so no file from the previous device's
        // archive remains beside the new one.
        std::filesystem::remove_all(download + "/FirmwareUpdatePackage");
        const std::string unzip = "unzip -q -o '" + root.path() + "/srv/update/" + device +
                                  "/FirmwareUpdatePackage.zip' -d '" + download + "'";
        EXPECT_EQ(std::system(unzip.c_str()), 0);
    };
    // Each library runs from its fixed place in the root, with the root's dunLib.dylib.
    void* dun = open(root.path() + tallowick::kDunLibPath);
    bindPort(record, dun);
    for (const Platform* p : {&kArven, &kCelma, &kBosta}) {
        SCOPED_TRACE(p->model);
        unpack(p->model);
        std::string problem;
        const auto image = readFirmwareImage(
            root.path() + tallowick::kFirmwarePackageFolder + "/" + kFirmwareImageName, problem);
        ASSERT_TRUE(image) << problem;
        const std::string text =
            readFile(root.path() + "/srv/update/" + p->model + "/Description.xml");
        // The device's Description.xml must name the same version as the image in its package.
        EXPECT_NE(text.find("Version=\"" + image->version + "\""), std::string::npos);

        // Opened by its path under the root and closed after its run, apart from the build-folder
        // copies that entry() uses.
        void* lib = open(root.path() + "/usr/lib/" + p->file);
        ASSERT_NE(lib, nullptr);
        const auto call = [lib](const char* name, void* argument) {
            return reinterpret_cast<EntryPoint>(::dlsym(lib, name))(argument);
        };
        ASSERT_TRUE(modem().plugIn(p->model, kOldVersion));
        auto b = block(root.path() + tallowick::kFirmwarePackageFolder);
        std::int32_t id = p->id;
        ASSERT_EQ(call("initialize", b.data()), 1);
        ASSERT_EQ(call("registrEvent", &record), 1);
        ASSERT_EQ(call("checkPlatform", &id), 1);
        EXPECT_EQ(call("download", nullptr), 1);
        EXPECT_EQ(modem().read().version, image->version);
        EXPECT_NE(image->version, kOldVersion);
        ::dlclose(lib);
    }
    // The QV230's image is for platform 2, which no library takes.
    unpack("QV230");
    // The build-folder libraries read the same package folder under the root, so each now sees the
    // QV230 image.
    for (const Platform* p : {&kArven, &kCelma, &kBosta}) {
        auto b = block(root.path() + tallowick::kFirmwarePackageFolder);
        EXPECT_EQ(entry(*p, "initialize")(b.data()), 0) << p->file;
    }
    ::dlclose(dun);
}
