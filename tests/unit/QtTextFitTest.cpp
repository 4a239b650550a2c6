// Every text of the Qt windows fits its control, in every shipped language: each control's text
// is measured with the control's own font metrics against the room its style leaves for it.
// The same program runs a second time with QT_SCALE_FACTOR=2 (200 %), where the fonts are
// rendered unhinted and their advances differ from those at 100 %.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QTableView>

#include <fstream>
#include <sstream>

#include "BuildPaths.h"
#include "ControllerFixture.h"
#include "ReadFile.h"
#include "localisation/StringsFile.h"
#include "platform/SystemPaths.h"
#include "platform/qt/QtWindowSet.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

std::string describe(const QSize& size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// Why a control's text does not fit it; empty when it does.
std::string cutPushButton(const QPushButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    if (button.isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    if (button.autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    const QRect room =
        button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    const QSize needed = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
    if (needed.width() <= room.width() && needed.height() <= room.height())
        return {};
    return "needs " + describe(needed) + ", has " + describe(room.size());
}

std::string cutLabel(const QLabel& label) {
    const int margin = label.margin();
    const QRect room = label.contentsRect().adjusted(margin, margin, -margin, -margin);
    const int flags =
        static_cast<int>(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
    const QRect needed = label.fontMetrics().boundingRect(room, flags, label.text());
    if (needed.width() <= room.width() && needed.height() <= room.height())
        return {};
    return "needs " + describe(needed.size()) + ", has " + describe(room.size()) +
           (label.wordWrap() ? " (wrapped)" : " (one line)");
}

// A text view scrolls down but must wrap its lines to its width: nothing is left to the side.
std::string cutTextView(const QPlainTextEdit& view) {
    if (view.lineWrapMode() != QPlainTextEdit::WidgetWidth)
        return "does not wrap its lines";
    if (view.horizontalScrollBar()->maximum() > 0)
        return "a line is wider than the view";
    return {};
}

// The column headers and cells fit their columns, and the columns fit the view.
std::string cutTable(const QTableView& table) {
    const QHeaderView& header = *table.horizontalHeader();
    std::string cut;
    for (int column = 0; column < header.count(); ++column) {
        const int width = header.sectionSize(column);
        QStyleOptionHeader option;
        option.initFrom(&header);
        option.section = column;
        option.text = header.model()->headerData(column, Qt::Horizontal).toString();
        const int title = header.style()
                              ->sizeFromContents(QStyle::CT_HeaderSection, &option, {}, &header)
                              .width();
        const int cells = static_cast<const QAbstractItemView&>(table).sizeHintForColumn(column);
        if (title > width || cells > width)
            cut += "column " + std::to_string(column) + " needs " +
                   std::to_string(std::max(title, cells)) + ", has " + std::to_string(width) + "; ";
    }
    if (header.length() > table.viewport()->width())
        cut += "the columns need " + std::to_string(header.length()) + ", the view has " +
               std::to_string(table.viewport()->width());
    return cut;
}

std::string cutText(const QWidget& widget) {
    if (auto* button = qobject_cast<const QPushButton*>(&widget))
        return cutPushButton(*button);
    if (auto* label = qobject_cast<const QLabel*>(&widget))
        return cutLabel(*label);
    if (auto* view = qobject_cast<const QPlainTextEdit*>(&widget))
        return cutTextView(*view);
    if (auto* table = qobject_cast<const QTableView*>(&widget))
        return cutTable(*table);
    return {}; // the progress bar shows no text
}

std::string resource(const std::string& name) {
    return test::readFile(std::string(build::resources) + "/" + name);
}

// The controller over the Qt window set, labelled in one language, with what the cycle puts in
// the windows: a package list, info texts as long as the language's longest, the clock.
class TextFit : public ::testing::TestWithParam<const char*>, public ControllerRig {
protected:
    TextFit() {
        // The shipped configuration, which names the language files.
        fs.createDirectories(kConfigFolder);
        fs.writeFileAtomically(kConfigPath, resource("UpdateCfg.plist"));
        userDefaults.languages = {GetParam()};
        startController();
        texts = parseStringsFile(resource(std::string("lang/") + GetParam() + ".strings"))
                    .value_or(LanguageTable{});

        std::string longest;
        std::string all;
        for (const auto& [key, text] : texts) {
            all += text + "\n";
            if (text.size() > longest.size())
                longest = text;
        }
        control->m_PackageList.clear();
        for (const char* filename : {"FirmwareUpdatePackage.zip", "CMUpdatePackage.zip"})
            control->m_PackageList.push_back(plist::Dictionary{{"UpdateFile", longest},
                                                               {"Filename", filename},
                                                               {"Version", "21.100.00.00.00"},
                                                               {"Size", "104857600"},
                                                               {"PriorityFlag", "1"},
                                                               {"checkstate", true}});
        set().m_PackageListView->reloadData();
        for (platform::TextView* view : {set().m_WaitInfoView, set().m_PackageInfoView,
                                         set().m_InfoView, set().m_ProcessInfoView})
            view->setString(all);
        set().m_ElapseTime->setStringValue("00:00:00");
    }

    const platform::WindowSet& set() const { return windows.windowSet(); }
    QWidget* widget(std::string_view name) const { return static_cast<QWidget*>(qt.widget(name)); }

    // Shows a window (a sheet on the update window), lays it out, and gives each of its
    // controls whose text is cut with the reason.
    std::vector<std::string> cutControls(const platform::ControlPlace& window) {
        platform::Window* shown = windows.window(window.name);
        if (window.kind == platform::ControlKind::Sheet) {
            set().m_UpdateWnd->orderFrontRegardless();
            set().application->beginSheet(*shown, *set().m_UpdateWnd);
        } else {
            shown->orderFrontRegardless();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        std::vector<std::string> cut;
        for (const platform::ControlPlace& place : platform::kControlPlaces)
            if (place.window == window.name)
                if (const std::string why = cutText(*widget(place.name)); !why.empty())
                    cut.push_back(std::string(place.name) + ": " + why);

        if (window.kind == platform::ControlKind::Sheet)
            set().application->endSheet(*shown);
        shown->orderOut();
        return cut;
    }

    platform::QtWindowSet qt{windows, std::string(build::resources) + "/Tallowick.ui"};
    LanguageTable texts;
};

TEST_P(TextFit, EveryWindowAndSheetShowsItsTextsWhole) {
    ASSERT_TRUE(qt.ok()) << qt.error();
    ASSERT_FALSE(texts.empty());
    // The language was loaded, not the keys shown in its place.
    EXPECT_EQ(set().m_OKCancelBtn->title(), texts.at("CM_UPDATER_STR_CANCEL"));

    for (const platform::ControlPlace& window : platform::kControlPlaces) {
        if (!platform::isWindowKind(window.kind))
            continue;
        EXPECT_EQ(cutControls(window), std::vector<std::string>{}) << window.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFit,
                         ::testing::Values("en", "fr", "de", "es", "pt", "zh-Hans"),
                         [](const auto& language) {
                             std::string name = language.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
