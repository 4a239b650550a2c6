// The Qt window set over the shared layer: the package table's rules, the sheets, and what the
// widgets show of the layer's state.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>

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
    void pressKey(QWidget* target, Qt::Key key) { QTest::keyClick(target, key); }

    platform::QtWindowSet qt{windows, TALLOWICK_TEST_RESOURCES "/Tallowick.ui"};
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
    for (auto [button, sheet] : {std::pair{set().m_MakeSureCancelBtn, set().m_MakeSureModemWnd},
                                 std::pair{set().m_ReInsertModemOK, set().m_ReInsertModemWnd}})
        button->setAction([this, &pressed, button, sheet] {
            pressed.push_back(button->name());
            sheet->orderOut();
            set().application->endSheet(*sheet);
        });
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
