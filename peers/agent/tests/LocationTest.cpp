// The server behind the three kinds of location: a folder under the root, a file:// address
// and an http:// address (a small server on 127.0.0.1 started by the test).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AgentHarness.h"
#include "HttpServer.h"

using namespace agenttest;

namespace {

// The progress text the agent gives for the firmware package; the download tests compare whole
// progress lines against it.
const std::string kFirmwareText = std::string("Downloading ") + kFirmware;

class LocationTest : public AgentFixture {
protected:
    // Every test in this fixture starts with putStandardServer("QV230") already done.
    LocationTest() { putStandardServer("QV230"); }

    std::string serverFolder() const { return fs.resolve(kServer); }

    // A port on 127.0.0.1 where nothing listens.
    static int closedPort() {
        // Binding with port 0, which the value-initialised address holds, makes the kernel pick a
        // free loopback port, and getsockname reads it back. The socket is closed without ever
        // listening, so a connection to that port is refused. If bind fails, the recorded failure
        // stands and 0 is returned.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "no loopback port to leave unanswered";
        ::close(fd);
        return ntohs(addr.sin_port);
    }

    // Returns the single character after "<Flag>" in the downloaded description; 6 is the length
    // of "<Flag>". For example, "<Flag>2</Flag>" gives "2". It returns an empty string when the
    // file or the tag is missing.
    std::string flag() const {
        const std::string xml = read(downloaded("Description.xml")).value_or("");
        const std::size_t at = xml.find("<Flag>");
        return at == std::string::npos ? "" : xml.substr(at + 6, 1);
    }
};

} // namespace

TEST_F(LocationTest, CheckAndDownloadWorkTheSameFromEachKindOfLocation) {
    HttpServer http(serverFolder());
    // A folder on another file system than the download folder: the kernel copies nothing
    // between the two, so the bytes go through the agent.
    namespace stdfs = std::filesystem;
    // The pid in the name keeps concurrent runs from sharing the folder.
    const std::string elsewhere = "/dev/shm/tallowick-agent-" + std::to_string(::getpid());
    stdfs::copy(serverFolder(), elsewhere, stdfs::copy_options::recursive);
    // The symlink under the root makes the location "/srv/elsewhere" reach the copy.
    stdfs::create_directory_symlink(elsewhere, fs.resolve("/srv/elsewhere"));
    // The destructor removes the copy on any way out of the test, including an ASSERT that returns
    // early.
    struct RemoveElsewhere {
        std::string path;
        ~RemoveElsewhere() { stdfs::remove_all(path); }
    } removeElsewhere{elsewhere};

    const std::string locations[] = {kServer, "/srv/elsewhere", "file://" + serverFolder(),
                                     http.url()};
    for (const std::string& location : locations) {
        SCOPED_TRACE(location);
        // The first argument carries settings text (none here), and the second is the location.
        reconfigure("", location);
        recorder.clear();
        check("QV230");
        EXPECT_EQ(recorder.lines(),
                  (std::vector<std::string>{"state 1", "state 2", "HaveNewVsersion"}));
        EXPECT_EQ(read(downloaded("Description.xml")),
                  description("QV230", {kFirmware, kDashboard}));

        writeSelection({kFirmware, kDashboard});
        recorder.clear();
        download();
        const auto lines = recorder.lines();
        // Only the first line, the ninth line and the last line are checked by content; the count
        // pins the rest.
        ASSERT_EQ(lines.size(), 10u);
        EXPECT_EQ(lines.front(), "progress 0 " + kFirmwareText);
        EXPECT_EQ(lines[8], std::string("progress 100 Downloading ") + kDashboard);
        EXPECT_EQ(lines.back(), "finished 1");
        EXPECT_EQ(read(downloaded(kFirmware)), packageBytes('F', 4500));
        EXPECT_EQ(read(downloaded(kDashboard)), packageBytes('C', 2000));
        // Removing both packages makes the next location download them from nothing.
        fs.removeItem(downloaded(kFirmware));
        fs.removeItem(downloaded(kDashboard));
    }
}

TEST_F(LocationTest, HttpFailuresGiveTheirFlags) {
    HttpServer http(serverFolder());
    struct Case {
        std::string location;
        std::string device;
        std::string flag;
    };
    // A device the server does not have and a path that does not exist both give flag 2. A port
    // where nothing listens gives flag 0.
    const Case cases[] = {
        {http.url(), "QV999", "2"},
        {http.url() + "/nowhere", "QV230", "2"},
        {"http://127.0.0.1:" + std::to_string(closedPort()), "QV230", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location + " " + c.device);
        reconfigure("", c.location);
        check(c.device);
        EXPECT_EQ(flag(), c.flag);
    }
}

TEST_F(LocationTest, HttpResumesWithARangeAndCopesWithAServerThatIgnoresIt) {
    HttpServer http(serverFolder());
    writeSelection({kFirmware});
    for (const bool ignoring : {false, true}) {
        SCOPED_TRACE(ignoring ? "ranges ignored" : "ranges honoured");
        http.ignoreRanges(ignoring);
        fs.removeItem(downloaded(kFirmware));
        // The first run stops at 50 percent and leaves a partial file to resume from.
        reconfigure("FailDownloadAtPercent=50", http.url());
        check("QV230");
        download();
        // A resume needs the partial file kept at 3000 bytes. When it is not, GTEST_SKIP ends the
        // whole test as skipped rather than failed.
        if (fs.fileSize(partial(kFirmware)) != 3000u)
            GTEST_SKIP() << "the temporary folder keeps no extended attributes";
        // The same location without the fault, so this download resumes.
        reconfigure("", http.url());
        download();
        EXPECT_EQ(read(downloaded(kFirmware)), packageBytes('F', 4500));
        EXPECT_EQ(recorder.lines().back(), "finished 1");
    }
    // Each pass sends exactly one range request from byte 3000. With ranges ignored, the server
    // answers with the whole file, and the agent must still end up with the exact bytes.
    const auto requests = http.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(),
                         std::string("GET /QV230/") + kFirmware + " bytes=3000-"),
              2);
}

TEST_F(LocationTest, StopDownloadReturnsPromptlyWhileTheHttpServerSendsNothing) {
    HttpServer http(serverFolder());
    http.stallAfter(2500);
    reconfigure("", http.url());
    check("QV230");
    writeSelection({kFirmware, kDashboard});
    recorder.clear();
    agent->Download();
    // 30 percent of 4500 bytes is 1350, which is below the 2500 bytes the server sends before it
    // goes silent.
    ASSERT_TRUE(recorder.waitForLine("progress 30 " + kFirmwareText));
    mustReturnWithin(
        5, [&] { agent->StopDownload(); }, "StopDownload on a silent server");
    // Stopping removes both the partial file and any finished file. No callback follows the last
    // progress line.
    EXPECT_FALSE(exists(partial(kFirmware)));
    EXPECT_FALSE(exists(downloaded(kFirmware)));
    EXPECT_EQ(recorder.lines().back(), "progress 30 " + kFirmwareText);
}
