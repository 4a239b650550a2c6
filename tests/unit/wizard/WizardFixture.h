/*
 * Sets up a started controller as the new-version evaluation leaves it, with an update offered in
 * its package list and description. Tests then click buttons and tick table rows through the
 * window layer, and read the choice back from the controller (selectedFilenames) or from
 * UserSelection.xml (selectionFileNames).
 */
#pragma once
// A controller with an offered update: the new-version window open with a package list, as the
// new-version evaluation leaves it.

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "platform/SystemPaths.h"

namespace tallowick::test {

// One offered package; a test that names only the file gets the default version and description.
struct Package {
    std::string filename;
    std::string version = "1.0";
    std::string description = "what is new";
};

class WizardFixture : public ControllerFixture {
protected:
    WizardFixture() {
        fs.createDirectories(kDownloadFolder);
        startController();
        fakeagent::reset();
    }

    // The Filename attributes of UserSelection.xml, in their order.
    std::vector<std::string> selectionFileNames() const {
        std::vector<std::string> names;
        // A missing file reads as empty text, so the list then comes back empty.
        const std::string text = fs.readFile(kUserSelectionPath).value_or("");
        const std::regex filename("Filename=\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), filename);
             it != std::sregex_iterator(); ++it)
            names.push_back((*it)[1]);
        return names;
    }

    // Each package goes into the UpdateFile array and, with checkstate false, into m_PackageList,
    // so every row starts unticked. Clearing the list first makes a second offer replace the rows
    // instead of adding to them.
    void offer(const std::vector<Package>& packages) {
        plist::Array files;
        control->m_PackageList.clear();
        for (const auto& p : packages) {
            plist::Dictionary entry{{"UpdateFile", p.description},
                                    {"Filename", p.filename},
                                    {"Version", p.version},
                                    {"Size", "1024"},
                                    {"PriorityFlag", "1"}};
            files.push_back(entry);
            entry.set("checkstate", false);
            control->m_PackageList.push_back(entry);
        }
        control->m_DescriptDic = plist::Dictionary{{"Version", "2.0"},
                                                   {"Description", "new"},
                                                   {"Device", "QV230"},
                                                   {"UpdateFile", files},
                                                   {"Server", plist::Array{}}};
        control->m_PackageDeviceType = "QV230";
        // The state and the disabled Update button match an offer with nothing ticked yet.
        control->m_UpdateState = STATE_NEW_VERSION;
        set().m_UpdateBtn->setEnabled(false);
        set().m_UpdateInfoWnd->orderFrontRegardless();
    }

    const platform::WindowSet& set() const { return windows.windowSet(); }
    bool click(const char* button) { return windows.click(button); }
    // Clicks the checkstate cell of the row in the package table and gives back the window layer's
    // answer.
    bool tick(int row) { return windows.clickTable("m_PackageListView", row, "checkstate"); }

    // Offer, Next, tick the given rows, Update.
    void startDownload(const std::vector<Package>& packages, const std::vector<int>& ticks) {
        offer(packages);
        click("m_InfoNextBtn");
        for (int row : ticks)
            tick(row);
        click("m_UpdateBtn");
    }

    std::vector<std::string> selectedFilenames() const {
        std::vector<std::string> names;
        // An absent or non-array UpdateFile gives an empty list; each element is read as a
        // dictionary with a Filename.
        if (const plist::Value* files = control->m_SelectDic.find("UpdateFile");
            files && files->asArray())
            for (const auto& f : *files->asArray())
                names.push_back(f.asDictionary()->stringValue("Filename"));
        return names;
    }
};

} // namespace tallowick::test
