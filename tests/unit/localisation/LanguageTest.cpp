/*
 * Tests how the controller picks, loads and applies a language table. Each case writes a
 * configuration whose Language dictionary maps names to strings files in the test bundle, sets the
 * preferred language and starts the controller. It then checks the log lines, m_LangDict,
 * m_CurLang, the window titles and the relabelling trace. The fixture's helpers enforce the order
 * these steps need: the configuration must be on disk before startController reads it.
 * Parameterised suites cover configurations and file entries that leave no table, and the later
 * tests cover reloads, parse failures, missing keys, custom columns and lookups racing reloads on
 * other threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "BuildPaths.h"
#include "ControllerFixture.h"
#include "ReadFile.h"
#include "core/agent/UpdateAgent.h"
#include "localisation/LanguageKeys.h"
#include "platform/SystemPaths.h"
#include "platform/posix/DirectoryBundle.h"

namespace tallowick {
namespace {

using Strings = std::vector<std::string>;

// The test languages: each file marks its texts with its own name ("First OK", ...).
plist::Dictionary testLanguages() {
    // DEFAULT and first name the same file, so a language without an entry of its own gets the
    // first texts. Broken, cut and plain each point at a file that fails to parse or leaves a
    // table with missing or truncated entries.
    return plist::Dictionary{
        {"DEFAULT", "lang/first.strings"}, {"first", "lang/first.strings"},
        {"second", "lang/second.strings"}, {"broken", "lang/broken.strings"},
        {"cut", "lang/zero-byte.strings"}, {"plain", "lang/no-language-key.strings"},
    };
}

// A controller whose bundle holds the test language files and whose configuration the test
// writes into the root before starting it.
class LanguageTest : public test::ControllerFixture {
protected:
    // Roots the bundle at the build's test data folder, so the relative lang/ paths written into
    // the configuration resolve to the test files.
    LanguageTest() { bundle = platform::DirectoryBundle(test::build::testData); }

    // ASSERT_TRUE inside a void helper only returns from this helper, so a failed directory or
    // file write is reported but the calling test keeps running.
    void writeConfigFile(std::string_view bytes) {
        ASSERT_TRUE(fs.createDirectories(kConfigFolder));
        ASSERT_TRUE(fs.writeFileAtomically(kConfigPath, bytes));
    }
    // Wraps the given dictionary as the value of the top-level Language key and writes it as XML,
    // the only form in which the configuration is read.
    void writeLanguages(const plist::Dictionary& languages) {
        writeConfigFile(plist::toXml(plist::Dictionary{{"Language", languages}}));
    }
    // Both the configuration file and the preferred language must be in place before
    // startController, because the language is loaded during start-up, as the tests check
    // m_CurLang right after it.
    void startWith(const std::string& preferredLanguage) {
        writeLanguages(testLanguages());
        userDefaults.languages = {preferredLanguage};
        startController();
    }
    // An update request in the automatic mode: it leaves the update cycle idle, so every
    // request is handled.
    void requestWithLanguage(const std::string& language) {
        // The automatic mode keeps the cycle idle, so the UI_Language field is acted on every
        // time; the controller reloads only when the name differs from m_CurLang, as the tests
        // below expect.
        plist::Dictionary message = test::updateMessage(UPDATE_MODE_AUTO);
        message.set("UI_Language", language);
        send(message);
    }
    // True when the log shows any of the language subsystem's lines.
    bool loggedLanguageLines(const Strings& texts) const {
        // Scans each logged line for three kinds of language output: a missing-key line ending in
        // " is nil.", one of the three fixed failure messages, or an exact match with a
        // caller-supplied text such as a table's Language value.
        for (const std::string& line : logSink->lines()) {
            if (line.find(" is nil.") != std::string::npos)
                return true;
            for (const char* fixed :
                 {"The language dict isn't exist!", "Language file doesen't exist.",
                  "Language dictionary init failed."})
                if (line == fixed)
                    return true;
            for (const std::string& text : texts)
                if (line == text)
                    return true;
        }
        return false;
    }
    std::string titleOf(std::string_view window) const { return windows.window(window)->title(); }
    // Each lookup that finds no value logs one "The value for KEY is nil." line, so a count of
    // zero means every key asked for was present or no table was loaded.
    std::size_t nilLines() const {
        std::size_t n = 0;
        for (const std::string& line : logSink->lines())
            n += line.find(" is nil.") != std::string::npos;
        return n;
    }
};

// The relabelling lines of the trace, without the enabled state and colour that follow.
Strings wording(const Strings& trace) {
    // Keeps only lines that set a title, a text or a column header, and cuts each one at its last
    // " enabled=" and then its last " color=", so the comparison sees only the wording and not the
    // button state or colour.
    Strings out;
    for (std::string line : trace) {
        if (line.find(" title=") == std::string::npos && line.find(" text=") == std::string::npos &&
            line.find(" header ") == std::string::npos)
            continue;
        for (const char* tail : {" enabled=", " color="})
            if (const auto at = line.rfind(tail); at != std::string::npos)
                line.erase(at);
        out.push_back(line);
    }
    return out;
}

// One configuration that yields no language dictionary; name becomes the test's suffix through the
// generator lambda of the instantiation below.
struct ConfigCase {
    const char* name;
    std::optional<std::string> file; // none: no configuration file at all
};

class NoLanguageDictionary : public LanguageTest,
                             public ::testing::WithParamInterface<ConfigCase> {};

// Every configuration here leaves the controller without a dictionary. Start-up logs that once,
// keeps m_CurLang at the literal "NULL" and leaves the wait window untitled. Lookups then return
// the key itself and log no nil line.
TEST_P(NoLanguageDictionary, EveryLoadLogsItAndKeysShow) {
    if (GetParam().file)
        writeConfigFile(*GetParam().file);
    startController();

    EXPECT_EQ(logSink->count("The language dict isn't exist!"), 1u);
    EXPECT_FALSE(control->m_LangDict);
    EXPECT_EQ(control->m_CurLang, "NULL");
    EXPECT_EQ(titleOf("m_WaitWnd"), "");
    EXPECT_EQ(control->MapLangString("CM_UPDATER_STR_OK"), "CM_UPDATER_STR_OK");
    EXPECT_EQ(nilLines(), 0u);

    // Every later load stops at the same point.
    logSink->clear();
    control->LoadLanguage("first", 1);
    EXPECT_EQ(logSink->lines(), Strings{"The language dict isn't exist!"});
    EXPECT_EQ(control->m_CurLang, "NULL");
    EXPECT_FALSE(control->m_LangDict);
}

// Five ways to lack the dictionary: no file, text that is not a property list, an array root, a
// root dictionary without Language, and Language holding a string instead of a dictionary.
INSTANTIATE_TEST_SUITE_P(
    Configurations, NoLanguageDictionary,
    ::testing::Values(
        ConfigCase{"NoFile", std::nullopt}, ConfigCase{"NotAPropertyList", "Language = en"},
        ConfigCase{"ArrayRoot", plist::toXml(plist::Array{"Language"})},
        ConfigCase{"NoLanguageEntry", plist::toXml(plist::Dictionary{{"Other", "x"}})},
        ConfigCase{"LanguageIsAString",
                   plist::toXml(plist::Dictionary{{"Language", "lang/first.strings"}})}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// One Language dictionary in which no readable file is found for the preferred language en.
struct FileCase {
    const char* name;
    plist::Dictionary languages;
};

class NoLanguageFile : public LanguageTest, public ::testing::WithParamInterface<FileCase> {};

// With a dictionary but no usable file, start-up logs the missing file once and leaves no table. A
// later load with no name logs exactly the same single line again.
TEST_P(NoLanguageFile, LogsItAndLoadsNothing) {
    writeLanguages(GetParam().languages);
    userDefaults.languages = {"en"};
    startController();

    EXPECT_EQ(logSink->count("Language file doesen't exist."), 1u);
    EXPECT_FALSE(control->m_LangDict);
    EXPECT_EQ(control->m_CurLang, "NULL");
    EXPECT_EQ(titleOf("m_WaitWnd"), "");

    logSink->clear();
    control->LoadLanguage(std::nullopt, 0);
    EXPECT_EQ(logSink->lines(), Strings{"Language file doesen't exist."});
}

// A file name must be a non-empty string that names a regular file inside the bundle. Paths that
// climb out with .., absolute paths, a folder, an empty name and a number all count as missing, as
// does a missing DEFAULT file.
INSTANTIATE_TEST_SUITE_P(
    Configurations, NoLanguageFile,
    ::testing::Values(
        FileCase{"NoEntryAndNoDefault", {{"fr", "lang/second.strings"}}},
        FileCase{"DefaultFileMissing", {{"DEFAULT", "lang/missing.strings"}}},
        // The language's own entry is taken even when its file is missing.
        FileCase{"OwnFileMissing",
                 {{"en", "lang/missing.strings"}, {"DEFAULT", "lang/first.strings"}}},
        FileCase{"FileOutsideTheResources", {{"DEFAULT", "../data/lang/first.strings"}}},
        FileCase{"AbsolutePath",
                 {{"DEFAULT", std::string(test::build::testData) + "/lang/first.strings"}}},
        FileCase{"FolderInsteadOfFile", {{"DEFAULT", "lang"}}},
        FileCase{"EmptyName", {{"DEFAULT", ""}}}, FileCase{"NameIsNotAString", {{"DEFAULT", 42}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// xx has no entry, so DEFAULT's file supplies the first texts while m_CurLang still records xx,
// and the table's Language value is logged once.
TEST_F(LanguageTest, DefaultFileServesALanguageWithoutAnEntryUnderTheRequestedName) {
    startWith("xx");
    EXPECT_EQ(control->m_CurLang, "xx");
    EXPECT_EQ(titleOf("m_WaitWnd"), "First caption");
    EXPECT_EQ(logSink->count("First language"), 1u);

    // Names are compared exactly: "Second" is not "second".
    control->LoadLanguage("Second", 1);
    EXPECT_EQ(control->m_CurLang, "Second");
    EXPECT_EQ(titleOf("m_WaitWnd"), "First caption");

    control->LoadLanguage("second", 1);
    EXPECT_EQ(control->m_CurLang, "second");
    EXPECT_EQ(titleOf("m_WaitWnd"), "Second caption");
}

// With an empty preference list m_CurLang becomes the empty string and the DEFAULT file still
// supplies the texts.
TEST_F(LanguageTest, NoPreferredLanguageLoadsTheDefaultFile) {
    writeLanguages(testLanguages());
    userDefaults.languages.clear();
    startController();
    EXPECT_EQ(control->m_CurLang, "");
    EXPECT_EQ(titleOf("m_WaitWnd"), "First caption");
}

// Asking again for the language already loaded neither logs, rebuilds the table nor relabels a
// window. A load with no name is just as silent while a table is present.
TEST_F(LanguageTest, TheLoadedLanguageAgainReloadsNothingAndLogsNothing) {
    startWith("first");
    // The raw pointer is kept only for an identity check: the same address afterwards shows the
    // table object was not replaced.
    const LanguageTable* loaded = control->m_LangDict.get();
    ASSERT_TRUE(loaded);
    logSink->clear();
    traced.clear();

    requestWithLanguage("first");
    EXPECT_FALSE(loggedLanguageLines({"First language"}));
    EXPECT_EQ(control->m_LangDict.get(), loaded);

    logSink->clear();
    control->LoadLanguage(std::nullopt, 0);
    control->LoadLanguage("first", 1);
    EXPECT_EQ(logSink->lines(), Strings{});
    EXPECT_EQ(control->m_LangDict.get(), loaded);
    EXPECT_EQ(wording(traced.lines()), Strings{});
}

// The expected list fixes the relabelling order window by window, from the wait window to the
// reinsert-modem window. Any change to the order in which the controller relabels windows or
// headers fails this test.
TEST_F(LanguageTest, AnotherLanguageRelabelsEveryWindowInOrder) {
    startWith("first");
    traced.clear();
    logSink->clear();

    requestWithLanguage("second");

    const Strings expected{
        R"(m_WaitWnd title="Second caption")",
        R"(m_WaitOKBtn title="Second OK")",
        R"(m_UpdateInfoWnd title="Second caption")",
        R"(m_InfoCancelBtn title="Second Cancel")",
        R"(m_InfoNextBtn title="Second Next")",
        R"(m_ModuleSelWnd title="Second caption")",
        R"(m_UpdateBtn title="Second Update")",
        R"(m_SelBackBtn title="Second Back")",
        R"(m_SelCancelBtn title="Second Cancel")",
        R"(m_PackageListView header checkstate="Second kind")",
        R"(m_PackageListView header Version="Second version")",
        R"(m_PackageListView header Size="Second size")",
        R"(m_PackageListView header PriorityFlag="Second priority")",
        R"(m_MakeSureText text="Second keep power")",
        R"(m_MakeSureOKBtn title="Second OK")",
        R"(m_MakeSureCancelBtn title="Second Cancel")",
        R"(m_OKCancelBtn title="Second Cancel")",
        R"(m_ModemText text="Second no device")",
        R"(m_FirmwareCancelBtn title="Second Cancel")",
        R"(m_CloseUIText text="Second close dashboard")",
        R"(m_CloseUICancel title="Second Cancel")",
        R"(m_CloseUIOK title="Second OK")",
        R"(m_UpdateWnd title="Second caption")",
        R"(m_DownLoadText text="Second download")",
        R"(m_UpdateFWText text="Second firmware")",
        R"(m_UpdateUIText text="Second dashboard")",
        R"(m_UpdateEndText text="Second end")",
        R"(m_ReInsertModemWnd title="Second caption")",
        R"(m_ReInsertModemText text="Second reinsert")",
        R"(m_ReInsertModemOK title="Second OK")",
    };
    EXPECT_EQ(wording(traced.lines()), expected);
    // The three sheets get no title (the Qt window set shows their accessible name instead).
    for (const char* sheet : {"m_FirmwareCancelWnd", "m_CloseUIWnd", "m_MakeSureModemWnd"})
        EXPECT_EQ(titleOf(sheet), "") << sheet;
    // m_CurLang follows the request, and the new table's Language value is logged exactly once.
    EXPECT_EQ(control->m_CurLang, "second");
    EXPECT_EQ(logSink->count("Second language"), 1u);
    EXPECT_EQ(nilLines(), 0u);
}

// A file that fails to parse drops the old table but keeps m_CurLang at the old name. Lookups then
// return their keys without logging nil lines, and the windows keep their previous texts.
TEST_F(LanguageTest, FailedParseLeavesNoTableUntilAnotherLanguageLoads) {
    startWith("first");
    logSink->clear();
    traced.clear();

    requestWithLanguage("broken");
    EXPECT_EQ(logSink->count("Language dictionary init failed."), 1u);
    EXPECT_FALSE(control->m_LangDict);
    EXPECT_EQ(control->m_CurLang, "first");
    EXPECT_EQ(control->MapLangString("CM_UPDATER_STR_OK"), "CM_UPDATER_STR_OK");
    EXPECT_EQ(nilLines(), 0u);
    // The windows are not relabelled: they keep the texts they had.
    EXPECT_EQ(wording(traced.lines()), Strings{});
    EXPECT_EQ(titleOf("m_WaitWnd"), "First caption");

    // The first language is still the current one by name, so asking for it loads nothing.
    logSink->clear();
    requestWithLanguage("first");
    EXPECT_FALSE(loggedLanguageLines({"First language"}));
    EXPECT_FALSE(control->m_LangDict);

    // A different name triggers a real load, which brings a table back.
    requestWithLanguage("second");
    EXPECT_EQ(control->MapLangString("CM_UPDATER_STR_OK"), "Second OK");
    EXPECT_EQ(control->m_CurLang, "second");
}

// The configuration is read as XML only: a binary one, here a hostile one that would stop the
// program inside libplist, counts as no configuration at all.
TEST_F(LanguageTest, ABinaryConfigurationIsNotRead) {
    // The test data file must be present and non-empty; otherwise this case would only repeat the
    // no-file configuration.
    const std::string bytes =
        test::readFile(std::string(test::build::testData) + "/plist/hostile-binary-key.plist");
    ASSERT_FALSE(bytes.empty());
    writeConfigFile(bytes);
    startController();
    // Only at least one missing-dictionary line is required, so the exact count during start-up is
    // not pinned down.
    EXPECT_FALSE(control->m_ConfigDict);
    EXPECT_GE(logSink->count("The language dict isn't exist!"), 1u);
}

// The table from the cut file holds only Language and CM_UPDATER_STR_OK. OK resolves, and the
// absent CANCEL key returns itself and logs exactly one nil line.
TEST_F(LanguageTest, AZeroByteEndsTheTable) {
    startWith("cut");
    EXPECT_EQ(control->m_CurLang, "cut");
    EXPECT_EQ(control->MapLangString("CM_UPDATER_STR_OK"), "Cut OK");
    logSink->clear();
    EXPECT_EQ(control->MapLangString("CM_UPDATER_STR_CANCEL"), "CM_UPDATER_STR_CANCEL");
    EXPECT_EQ(logSink->lines(), Strings{"The value for CM_UPDATER_STR_CANCEL is nil."});
}

// A miss is not remembered: each lookup of an absent key returns the key and logs one nil line, so
// two lookups give exactly two lines and nothing else.
TEST_F(LanguageTest, AMissingKeyShowsItselfAndIsLoggedAtEveryLookup) {
    startWith("first");
    EXPECT_EQ(nilLines(), 0u); // the windows' keys are all in the file
    logSink->clear();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(control->MapLangString("CM_UPDATER_CHECKSTATE_NODOWNLOAD_STR"),
                  "CM_UPDATER_CHECKSTATE_NODOWNLOAD_STR");
    EXPECT_EQ(logSink->count("The value for CM_UPDATER_CHECKSTATE_NODOWNLOAD_STR is nil."), 2u);
    EXPECT_EQ(logSink->lines().size(), 2u);
}

// The plain file lacks the caption and Language keys, so the caption shows as its key while other
// keys resolve. On reload, the lookup of Language logs its nil line and then the value logged,
// which falls back to the key itself.
TEST_F(LanguageTest, ATableWithoutTheLanguageKeyLogsTheKey) {
    startWith("plain");
    EXPECT_EQ(control->m_CurLang, "plain");
    EXPECT_EQ(titleOf("m_WaitWnd"), "CM_UPDATER_CAPTION_STR");
    EXPECT_EQ(windows.button("m_WaitOKBtn")->title(), "Plain OK");
    logSink->clear();
    // Loading first in between makes plain differ from m_CurLang, so the second call really
    // reloads it and its log lines come last.
    control->LoadLanguage("first", 1);
    control->LoadLanguage("plain", 1);
    const Strings lines = logSink->lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "The value for Language is nil.");
    EXPECT_EQ(lines.back(), "Language");
}

// Each state loads the other language so every call is a real change. names[state % 2] and the
// prefix agree, e.g. an odd state loads first and expects "First Cancel", or "First OK" when that
// state is STATE_FINISHED.
TEST_F(LanguageTest, UpdateButtonReadsOKOnlyOnceTheCycleHasFinished) {
    startWith("first");
    const char* names[] = {"second", "first"};
    for (std::int32_t state = STATE_IDLE; state <= STATE_FINISHED; ++state) {
        control->m_UpdateState = state;
        const std::string name = names[state % 2];
        control->LoadLanguage(name, 1);
        const std::string prefix = state % 2 ? "First" : "Second";
        EXPECT_EQ(windows.button("m_OKCancelBtn")->title(),
                  prefix + (state == STATE_FINISHED ? " OK" : " Cancel"))
            << "state " << state;
    }
    // The loop leaves the state at STATE_FINISHED; it is set back to idle for anything that runs
    // after the test body.
    control->m_UpdateState = STATE_IDLE;
}

// A table with columns of its own choosing that records the headers it is given.
class RecordingTable : public platform::PackageTable {
public:
    explicit RecordingTable(Strings identifiers) : m_identifiers(std::move(identifiers)) {}
    const std::string& name() const override { return m_name; }
    void setDataSource(platform::TableDataSource*) override {}
    void setAction(Action) override {}
    void reloadData() override {}
    void deselectAll() override {}
    int selectedRow() const override { return -1; }
    int clickedRow() const override { return -1; }
    int clickedColumn() const override { return -1; }
    // Returns the index of the first exactly matching identifier or -1; columnIdentifier below
    // answers an out-of-range column with an empty string.
    int columnWithIdentifier(std::string_view identifier) const override {
        for (std::size_t i = 0; i < m_identifiers.size(); ++i)
            if (m_identifiers[i] == identifier)
                return static_cast<int>(i);
        return -1;
    }
    std::string columnIdentifier(int column) const override {
        if (column < 0 || static_cast<std::size_t>(column) >= m_identifiers.size())
            return {};
        return m_identifiers[static_cast<std::size_t>(column)];
    }
    // Records each header as identifier=title in call order, so the test can check which columns
    // were relabelled and in which order.
    void setColumnHeader(std::string_view identifier, std::string_view title) override {
        headers.push_back(std::string(identifier) + "=" + std::string(title));
    }
    void setAccessibleName(std::string_view) override {}
    std::string accessibleName() const override { return {}; }
    void setAccessibleDescription(std::string_view) override {}
    std::string accessibleDescription() const override { return {}; }
    // Public so the test can read the recorded headers after the reload.
    Strings headers;

private:
    std::string m_name = "m_PackageListView";
    Strings m_identifiers;
};

// Only the four known identifiers, matched with case, get headers, in the order checkstate,
// Version, Size, PriorityFlag. Notes, Kind and the lower-case size are left alone.
TEST_F(LanguageTest, ColumnsWithOtherIdentifiersKeepTheirHeaders) {
    startWith("first");
    RecordingTable table(
        {"Notes", "checkstate", "Version", "Kind", "Size", "PriorityFlag", "size"});
    // The original view is restored right after the load, because table lives on this stack frame
    // and the controller must not keep pointing at it.
    platform::PackageTable* const original = control->m_PackageListView;
    control->m_PackageListView = &table;

    control->LoadLanguage("second", 1);
    control->m_PackageListView = original;

    EXPECT_EQ(table.headers, (Strings{"checkstate=Second kind", "Version=Second version",
                                      "Size=Second size", "PriorityFlag=Second priority"}));
}

// Run under the thread sanitizer as well: lookups on other threads while the UI thread
// replaces the table over and over.
TEST_F(LanguageTest, LookupsOnOtherThreadsRaceReloadsSafely) {
    // Four reader threads look up two keys in a loop while this thread switches between first and
    // second 200 times. Every lookup must return one language's text, never a key.
    startWith("first");
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<long> lookups{0};
    // Counts lookups whose OK or caption text belongs to neither language; any such result fails
    // the test.
    std::atomic<long> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            started.fetch_add(1);
            while (!stop.load()) {
                const std::string ok = control->MapLangString(langkey::CM_UPDATER_STR_OK);
                const std::string caption = control->MapLangString(langkey::CM_UPDATER_CAPTION_STR);
                if ((ok != "First OK" && ok != "Second OK") ||
                    (caption != "First caption" && caption != "Second caption"))
                    wrong.fetch_add(1);
                lookups.fetch_add(1);
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits, up to the shared 10-second deadline, until all four readers are running, so that the
    // reloads actually overlap their lookups.
    while (started.load() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(started.load(), 4);

    // i runs from 0 to 199, so the last load (i = 199, odd) is first, which the final lookup check
    // relies on.
    for (int i = 0; i < 200; ++i)
        control->LoadLanguage(i % 2 ? "first" : "second", 1);
    // Let the readers see the final table too before they stop.
    const long before = lookups.load();
    // Requires at least four more lookups, counted over all readers, after the last reload before
    // the readers are told to stop.
    while (lookups.load() < before + 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(lookups.load(), before + 4);
    EXPECT_EQ(control->MapLangString(langkey::CM_UPDATER_STR_OK), "First OK");
    EXPECT_EQ(nilLines(), 0u);
}

} // namespace
} // namespace tallowick
