// The Qt window set over the shared layer: the package table's rules, the sheets, and what the
// widgets show of the layer's state.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAccessible>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "BuildPaths.h"
#include "ReadFile.h"
#include "localisation/LanguageKeys.h"
#include "localisation/StringsFile.h"
#include "platform/SystemPaths.h"
#include "platform/qt/QtWindowSet.h"
#include "wizard/WizardFixture.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

class QtWindowSetTest : public WizardFixture {
protected:
    QtWindowSetTest() {
        EXPECT_TRUE(qt.ok()) << qt.error();
        offer({{"FirmwareUpdatePackage.zip", "FW 2.0", "new firmware"},
               {"CMUpdatePackage.zip", "UI 2.0", "new dashboard"}});
        click("m_InfoNextBtn");
        logSink->clear();
        traced.clear();
    }
    template <typename T = QWidget> T* widget(const char* name) {
        return static_cast<T*>(static_cast<QWidget*>(qt.widget(name)));
    }
    QTableView* table() { return widget<QTableView>("m_PackageListView"); }
    QModelIndex cell(int row, int column) { return table()->model()->index(row, column); }
    // A real mouse click on the table's viewport at a point.
    void clickAt(QPoint at) { QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, at); }
    void clickCell(int row, int column) {
        clickAt(table()->visualRect(cell(row, column)).center());
    }
    bool ticked(int row) const {
        return control->m_PackageList[static_cast<std::size_t>(row)].asDictionary()->boolValue(
            "checkstate");
    }
    std::vector<int> shownSelection() {
        std::vector<int> rows;
        for (const QModelIndex& index : table()->selectionModel()->selectedRows())
            rows.push_back(index.row());
        return rows;
    }
    void pressKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(target, key, modifiers);
    }
    // A key pressed where a person's keyboard goes in a window: its focused control.
    void typeIn(const char* window, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* target = widget(window)->focusWidget();
        ASSERT_NE(target, nullptr) << window;
        pressKey(target, key, modifiers);
    }
    QWidget* focused(const char* window) { return widget(window)->focusWidget(); }
    static QAccessibleInterface* accessible(QWidget* w) {
        return QAccessible::queryAccessibleInterface(w);
    }
    QAccessibleInterface* tickCell(int row) {
        return accessible(table())->tableInterface()->cellAt(row, 0);
    }
    // The shipped configuration and language files, for the controller to load.
    void useShippedLanguages() {
        ASSERT_TRUE(fs.createDirectories(kConfigFolder));
        ASSERT_TRUE(fs.writeFileAtomically(
            kConfigPath, test::readFile(std::string(build::resources) + "/UpdateCfg.plist")));
        control->LoadCfgFile();
    }
    static LanguageTable shippedTable(const std::string& language) {
        return parseStringsFile(
                   test::readFile(std::string(build::resources) + "/lang/" + language + ".strings"))
            .value_or(LanguageTable{});
    }

    platform::QtWindowSet qt{windows, std::string(build::resources) + "/Tallowick.ui"};
};

} // namespace

// A tick is changed only by the table's action: the widget neither toggles it itself nor asks
// the data source for the row count outside a reload.
TEST_F(QtWindowSetTest, ATickGoesThroughTheTablesActionAndTheRowCountIsAskedOncePerReload) {
    EXPECT_FALSE(table()->model()->flags(cell(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(table()->model()->setData(cell(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(ticked(0));

    clickCell(0, 0);
    EXPECT_TRUE(ticked(0));
    EXPECT_TRUE(traced.contains("m_PackageListView click row=0 column=0"));
    EXPECT_EQ(table()->model()->data(cell(0, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(table()->model()->data(cell(0, 0)).toString(), "FirmwareUpdatePackage.zip");
    EXPECT_TRUE(widget<QPushButton>("m_UpdateBtn")->isEnabled());

    table()->grab(); // drawing reads the cells, not the row count
    EXPECT_EQ(logSink->count("QN:The array number item:2"), 1u);

    clickCell(0, 1); // the version column: no tick
    EXPECT_TRUE(ticked(0));
    EXPECT_TRUE(traced.contains("m_PackageListView click row=0 column=1"));
}

TEST_F(QtWindowSetTest, AClickBelowTheLastRowIsAClickOnNoRow) {
    const QRect last = table()->visualRect(cell(1, 0));
    clickAt({last.center().x(), last.bottom() + last.height()});
    EXPECT_TRUE(traced.contains("m_PackageListView click row=-1 column=0"));
    EXPECT_FALSE(ticked(0));
    EXPECT_FALSE(ticked(1));
}

TEST_F(QtWindowSetTest, TheSelectionStaysAcrossATickAndTheKeyboardSelectsThroughTheLayer) {
    clickCell(1, 0);
    EXPECT_TRUE(ticked(1));
    EXPECT_EQ(shownSelection(), std::vector<int>{1});
    EXPECT_EQ(set().m_InfoView->string(), "new dashboard");
    EXPECT_EQ(widget<QPlainTextEdit>("m_InfoView")->toPlainText(), "new dashboard");

    pressKey(table(), Qt::Key_Up);
    EXPECT_EQ(set().m_PackageListView->selectedRow(), 0);
    EXPECT_TRUE(traced.contains("m_PackageListView selected row=0"));
    EXPECT_EQ(set().m_InfoView->string(), "new firmware");
}

// Sheets are window-modal over the update window; Esc stands for the sheet's Cancel, and
// neither Esc nor a close box hides a sheet behind the logic's back.
TEST_F(QtWindowSetTest, SheetsAreWindowModalAndOnlyTheirButtonsEndThem) {
    // The sheets' buttons end their sheet, as the logic's actions do.
    std::vector<std::string> pressed;
    for (auto [ownButton, ownSheet] :
         {std::pair{set().m_MakeSureCancelBtn, set().m_MakeSureModemWnd},
          std::pair{set().m_ReInsertModemOK, set().m_ReInsertModemWnd}}) {
        // Named copies: clang 14 does not let a lambda capture a structured binding.
        platform::Button* button = ownButton;
        platform::Window* sheet = ownSheet;
        button->setAction([this, &pressed, button, sheet] {
            pressed.push_back(button->name());
            sheet->orderOut();
            set().application->endSheet(*sheet);
        });
    }
    set().m_UpdateWnd->orderFrontRegardless();
    set().application->beginSheet(*set().m_MakeSureModemWnd, *set().m_UpdateWnd);
    auto* sheet = widget<QDialog>("m_MakeSureModemWnd");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), widget("m_UpdateWnd"));
    traced.clear();

    sheet->close(); // the close box
    EXPECT_TRUE(sheet->isVisible());
    widget<QDialog>("m_UpdateWnd")->close();
    EXPECT_TRUE(widget("m_UpdateWnd")->isVisible());
    EXPECT_TRUE(traced.lines().empty());

    pressKey(sheet, Qt::Key_Escape);
    EXPECT_EQ(pressed, std::vector<std::string>{"m_MakeSureCancelBtn"});
    EXPECT_TRUE(traced.contains("m_MakeSureCancelBtn clicked"));
    EXPECT_FALSE(sheet->isVisible());

    // The re-insert sheet has only its OK: Esc leaves it up.
    set().application->beginSheet(*set().m_ReInsertModemWnd, *set().m_UpdateWnd);
    pressKey(widget("m_ReInsertModemWnd"), Qt::Key_Escape);
    EXPECT_TRUE(widget("m_ReInsertModemWnd")->isVisible());
    QTest::mouseClick(widget<QPushButton>("m_ReInsertModemOK"), Qt::LeftButton);
    EXPECT_FALSE(widget("m_ReInsertModemWnd")->isVisible());
    EXPECT_TRUE(traced.contains("m_ReInsertModemWnd sheet end"));
}

TEST_F(QtWindowSetTest, WidgetsShowTheNamedColoursFractionsAndLineBreaks) {
    struct Case {
        platform::NamedColor color;
        QColor rgb;
    };
    for (const Case& c : {Case{platform::NamedColor::Gray, QColor(128, 128, 128)},
                          Case{platform::NamedColor::Purple, QColor(128, 0, 128)},
                          Case{platform::NamedColor::Magenta, QColor(255, 0, 255)},
                          Case{platform::NamedColor::Black, QColor(0, 0, 0)}}) {
        set().m_DownLoadText->setTextColor(c.color);
        EXPECT_EQ(widget<QLabel>("m_DownLoadText")->palette().color(QPalette::WindowText), c.rgb);
    }

    set().m_ProcessBar->setDoubleValue(42.25);
    EXPECT_DOUBLE_EQ(set().m_ProcessBar->doubleValue(), 42.25);
    auto* bar = widget<QProgressBar>("m_ProcessBar");
    EXPECT_DOUBLE_EQ(double(bar->value()) / bar->maximum(), 0.4225);
    set().m_ProcessBar->setDoubleValue(250);
    EXPECT_EQ(bar->value(), bar->maximum());

    set().m_ProcessInfoView->setString("one\r\ntwo");
    EXPECT_EQ(set().m_ProcessInfoView->string(), "one\r\ntwo");
    EXPECT_EQ(widget<QPlainTextEdit>("m_ProcessInfoView")->toPlainText(), "one\ntwo");
}

// What a screen reader finds: every window, sheet and control has the role of its kind and a
// name from the current language's table; windows and sheets carry the caption as their title.
TEST_F(QtWindowSetTest, EveryControlHasItsRoleAndANameInEachLanguage) {
    useShippedLanguages();
    const std::map<platform::ControlKind, QAccessible::Role> roles{
        {platform::ControlKind::Window, QAccessible::Dialog},
        {platform::ControlKind::Sheet, QAccessible::Dialog},
        {platform::ControlKind::Button, QAccessible::Button},
        {platform::ControlKind::TextView, QAccessible::EditableText},
        {platform::ControlKind::Label, QAccessible::StaticText},
        {platform::ControlKind::ProgressBar, QAccessible::ProgressBar},
        {platform::ControlKind::Table, QAccessible::Table}};
    for (const char* language : {"en", "fr", "de", "es", "pt", "zh-Hans"}) {
        control->LoadLanguage(language, 1);
        ASSERT_EQ(control->m_CurLang, language);
        const LanguageTable table = shippedTable(language);
        std::set<QString> texts;
        for (const auto& [key, text] : table)
            texts.insert(QString::fromStdString(text));
        std::set<QString> windowNames;
        for (const platform::ControlPlace& place : platform::kControlPlaces) {
            QWidget* w = widget(std::string(place.name).c_str());
            QAccessibleInterface* a = accessible(w);
            ASSERT_NE(a, nullptr) << place.name;
            const QString name = a->text(QAccessible::Name);
            EXPECT_TRUE(texts.contains(name))
                << language << " " << place.name << " is named \"" << name.toStdString() << "\"";
            EXPECT_EQ(a->role(), roles.at(place.kind)) << place.name;
            if (platform::isWindowKind(place.kind)) {
                // Windows carry the caption; the three sheets the logic leaves untitled show
                // their name in their title bar.
                const bool untitled = place.name == "m_FirmwareCancelWnd" ||
                                      place.name == "m_CloseUIWnd" ||
                                      place.name == "m_MakeSureModemWnd";
                EXPECT_EQ(w->windowTitle(),
                          untitled ? name
                                   : QString::fromStdString(table.at("CM_UPDATER_CAPTION_STR")))
                    << place.name;
                windowNames.insert(name);
            }
        }
        // A screen reader tells the windows and sheets apart by their names.
        EXPECT_EQ(windowNames.size(), 8u) << language;
    }
}

// The step labels tell their state beside their colour, in the language.
TEST_F(QtWindowSetTest, TheStepLabelsDescribeWhetherTheyAreCurrentDoneOrNotPartOfTheUpdate) {
    useShippedLanguages();
    control->LoadLanguage("fr", 1);
    const LanguageTable fr = shippedTable("fr");
    const std::string toCome = fr.at("CM_UPDATER_A11Y_STEP_PENDING_STR"),
                      current = fr.at("CM_UPDATER_A11Y_STEP_CURRENT_STR"),
                      done = fr.at("CM_UPDATER_A11Y_STEP_DONE_STR"),
                      skipped = fr.at("CM_UPDATER_A11Y_STEP_SKIPPED_STR");
    struct Case {
        int state;
        int module;
        std::vector<std::string> steps; // download, firmware, dashboard, end
    };
    for (const Case& c :
         {Case{STATE_DOWNLOADING, MODULE_BOTH, {current, toCome, toCome, toCome}},
          Case{STATE_UPDATING_FIRMWARE, MODULE_FIRMWARE, {done, current, skipped, toCome}},
          Case{STATE_UPDATING_CM, MODULE_CM, {done, skipped, current, toCome}},
          Case{STATE_FINISHED, MODULE_BOTH, {done, done, done, done}}}) {
        control->UpdateTextColorFor(c.state, c.module);
        std::vector<std::string> shown;
        for (const char* step :
             {"m_DownLoadText", "m_UpdateFWText", "m_UpdateUIText", "m_UpdateEndText"})
            shown.push_back(accessible(widget(step))->text(QAccessible::Description).toStdString());
        EXPECT_EQ(shown, c.steps) << "state " << c.state << " module " << c.module;
    }
    // A new language describes the steps again.
    control->LoadLanguage("en", 1);
    EXPECT_EQ(accessible(widget("m_UpdateEndText"))->text(QAccessible::Description).toStdString(),
              shippedTable("en").at("CM_UPDATER_A11Y_STEP_DONE_STR"));
}

// The package table's accessible cells: the headers first, then the cells row by row; a tick
// cell is checkable, tells whether it is ticked, and its Toggle is the table's action.
TEST_F(QtWindowSetTest, TickCellsAreCheckableAndToggleThroughTheTablesAction) {
    QAccessibleInterface* t = accessible(table());
    ASSERT_NE(t->tableInterface(), nullptr);
    EXPECT_EQ(t->tableInterface()->rowCount(), 2);
    EXPECT_EQ(t->childCount(), 3 * 4);
    EXPECT_EQ(t->child(0)->role(), QAccessible::ColumnHeader);
    for (int i = 0; i < t->childCount(); ++i)
        EXPECT_EQ(t->indexOfChild(t->child(i)), i);
    EXPECT_EQ(t->child(4), tickCell(0));

    QAccessibleInterface* tick = tickCell(0);
    EXPECT_EQ(tick->text(QAccessible::Name), "FirmwareUpdatePackage.zip");
    EXPECT_TRUE(tick->text(QAccessible::Description).contains("FW 2.0"));
    EXPECT_EQ(tick->role(), QAccessible::CheckBox);
    EXPECT_TRUE(tick->state().checkable);
    EXPECT_FALSE(tick->state().checked);
    ASSERT_NE(tick->actionInterface(), nullptr);
    EXPECT_EQ(tick->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::toggleAction()});

    tick->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(traced.contains("m_PackageListView click row=0 column=0"));
    EXPECT_TRUE(ticked(0));
    // The cell outlives the reload its click caused and reads the new tick.
    EXPECT_EQ(tickCell(0), tick);
    EXPECT_TRUE(tick->state().checked);
    EXPECT_TRUE(widget<QPushButton>("m_UpdateBtn")->isEnabled());

    // Another cell's Press is a click on it: the row is selected, nothing is ticked.
    QAccessibleInterface* version = t->tableInterface()->cellAt(1, 1);
    EXPECT_FALSE(version->state().checkable);
    version->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(traced.contains("m_PackageListView click row=1 column=1"));
    EXPECT_FALSE(ticked(1));
    EXPECT_EQ(shownSelection(), std::vector<int>{1});

    // Nothing happens through a cell of a window a person cannot reach.
    set().m_ModuleSelWnd->orderOut();
    tick->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(ticked(0));
}

// Whenever a window or sheet appears a control has the focus: the default button when it can be
// pressed, else the first control of the focus order, and the first row in the table.
TEST_F(QtWindowSetTest, AWindowOrSheetAppearsWithAFocusedControl) {
    EXPECT_EQ(focused("m_UpdateInfoWnd"), widget("m_InfoNextBtn"));
    EXPECT_EQ(focused("m_ModuleSelWnd"), table());
    EXPECT_EQ(table()->currentIndex().row(), 0);
    EXPECT_TRUE(shownSelection().empty()); // focused, not selected

    set().m_WaitOKBtn->setEnabled(false);
    set().m_WaitWnd->orderFrontRegardless();
    EXPECT_EQ(focused("m_WaitWnd"), widget("m_WaitInfoView"));

    set().m_UpdateWnd->orderFrontRegardless();
    for (auto [sheet, button] : {std::pair{"m_MakeSureModemWnd", "m_MakeSureOKBtn"},
                                 std::pair{"m_FirmwareCancelWnd", "m_FirmwareCancelBtn"},
                                 std::pair{"m_CloseUIWnd", "m_CloseUIOK"},
                                 std::pair{"m_ReInsertModemWnd", "m_ReInsertModemOK"}}) {
        set().application->beginSheet(*windows.window(sheet), *set().m_UpdateWnd);
        EXPECT_EQ(focused(sheet), widget(button)) << sheet;
        set().application->endSheet(*windows.window(sheet));
    }
}

// The module selection by keys alone: Tab and Shift+Tab go from row to row and then on through
// the window's controls, Space ticks the focused row, Return presses Update.
TEST_F(QtWindowSetTest, TheModuleSelectionIsWorkedWithTabSpaceAndReturn) {
    typeIn("m_ModuleSelWnd", Qt::Key_Space);
    EXPECT_TRUE(ticked(0));
    EXPECT_TRUE(traced.contains("m_PackageListView click row=0 column=0"));
    typeIn("m_ModuleSelWnd", Qt::Key_Tab);
    EXPECT_EQ(focused("m_ModuleSelWnd"), table());
    EXPECT_EQ(table()->currentIndex().row(), 1);
    typeIn("m_ModuleSelWnd", Qt::Key_Space);
    EXPECT_TRUE(ticked(1));
    EXPECT_EQ(table()->currentIndex().row(), 1); // a reload keeps the focused row

    // The focus order: the rows, the package's description, Cancel, Back, Update, and round.
    const std::vector<QWidget*> order{widget("m_InfoView"), widget("m_SelCancelBtn"),
                                      widget("m_SelBackBtn"), widget("m_UpdateBtn"), table()};
    for (QWidget* next : order) {
        typeIn("m_ModuleSelWnd", Qt::Key_Tab);
        EXPECT_EQ(focused("m_ModuleSelWnd"), next) << next->objectName().toStdString();
    }
    EXPECT_EQ(table()->currentIndex().row(), 1);
    typeIn("m_ModuleSelWnd", Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(table()->currentIndex().row(), 0);
    typeIn("m_ModuleSelWnd", Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused("m_ModuleSelWnd"), widget("m_UpdateBtn"));

    traced.clear();
    typeIn("m_ModuleSelWnd", Qt::Key_Tab);
    typeIn("m_ModuleSelWnd", Qt::Key_Return); // from the table: the default button
    EXPECT_TRUE(traced.contains("m_UpdateBtn clicked"));
}
