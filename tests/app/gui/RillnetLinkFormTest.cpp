// The dialog "LinkRillnet" against the tests' MariaDB server: the scan with its outcomes and
// colours, the header's check box, a row resolved by a double click, and only resolved, checked
// rows linked.
#include "app/gui/RillnetLinkForm.h"
#include "app/gui/RillnetForm.h"

#include "tests/app/core/OnlineTestFixture.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"

#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace zam::test {
namespace {

using namespace zam::app;

const QColor kLightRed(255, 128, 128);

class RillnetLinkFormTest : public OnlineTest {
protected:
    void SetUp() override {
        StartOnline(TService::Rillnet);
        if (IsSkipped())
            return;
        ini = RillnetIni();
        OpenEmptyCollection();
        // 25 unlinked records: one match, several, none, nothing to search with, then 21 more.
        std::vector<TFieldTexts> rows = {{{"cat", "HV 2001"}, {"title", "Harbour Lights"}},
                                         {{"cat", "MX 100"}},
                                         {{"cat", "ZZ 9"}, {"title", "Nothing Like This"}},
                                         {}};
        for (int k = 0; k < 21; ++k)
            rows.push_back({{"cat", "Q " + std::to_string(k)}, {"title", "Quiet " + std::to_string(k)}});
        rows.push_back({{"cat", "HV 2001"}, {"title", "Already"}, {"RNKey", "1"}});
        AddRows(data, "records", rows);
    }

    // RNKey by "cat|title".
    std::map<std::string, std::string> Keys() {
        std::map<std::string, std::string> keys;
        TEasyTable& t = data.RecordsTable();
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            keys[t.FieldByName("cat")->AsString() + "|" + t.FieldByName("title")->AsString()] =
                t.FieldByName("RNKey")->AsString();
        t.Close();
        return keys;
    }
    static std::string Cell(const TRillnetLinkF& form, int row, int column) {
        const QTableWidgetItem* item = form.SyncGrid->item(row, column);
        return item ? item->text().toStdString() : "<none>";
    }
    static bool Checkable(const TRillnetLinkF& form, int row) {
        return form.SyncGrid->item(row, TRillnetLinkF::colCheck)->flags().testFlag(Qt::ItemIsUserCheckable);
    }
    static bool Checked(const TRillnetLinkF& form, int row) {
        return form.SyncGrid->item(row, TRillnetLinkF::colCheck)->checkState() == Qt::Checked;
    }
    static QColor Colour(const TRillnetLinkF& form, int row, int column = TRillnetLinkF::colLocal) {
        return form.SyncGrid->item(row, column)->background().color();
    }
    // Answers the next choice dialog: candidate Row chosen (-1: "Abort"); "Auto-add" must be off.
    static void ChooseWhenShown(int Row) {
        WhenModalShown([Row](QWidget& shown) {
            auto* choice = dynamic_cast<TRillnetF*>(&shown);
            if (!choice) {
                ADD_FAILURE() << "another dialog was shown: " << shown.objectName().toStdString();
                shown.close();
                return;
            }
            EXPECT_FALSE(choice->AutoAddBtn->isEnabled());
            if (Row < 0) {
                choice->AbortBtn->click();
                return;
            }
            choice->RNGrid->setCurrentCell(Row, 1);
            choice->ChooseBtn->click();
        });
    }

    TTestDialogs dialogs;
    TZamIni ini;
};

// "Start" with the first ten of 25 unlinked records: each outcome in its columns, the rows
// without a single candidate light red; with no limit every unlinked record gets its row.
TEST_F(RillnetLinkFormTest, StartListsEachOutcome) {
    TRillnetLinkF form(data, dialogs, ini);
    EXPECT_EQ(form.windowTitle(), "LinkRillnet");
    EXPECT_EQ(form.MaxEntries->value(), 10);
    EXPECT_EQ(form.SyncGrid->columnCount(), 7);
    form.show();
    form.StartBtn->click();
    ASSERT_EQ(form.SyncGrid->rowCount(), 10);

    const struct {
        int Row;
        const char* Local;
        const char* Online;
        const char* Intcat;
        bool Checkable;
        bool Red;
    } rows[] = {
        {0, "Harbour Lights (HV 2001)", "Harbour Lights (HV 2001)", "1", true, false},
        {1, " (MX 100)", "More than 1 results. Please choose ...", "???", false, true},
        {2, "Nothing Like This (ZZ 9)", "Auto-Add", "???", true, true},
        {3, " ()", "", "", false, false},
        {4, "Quiet 0 (Q 0)", "Auto-Add", "???", true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Row);
        EXPECT_EQ(Cell(form, r.Row, TRillnetLinkF::colLocal), r.Local);
        EXPECT_EQ(Cell(form, r.Row, TRillnetLinkF::colEquals), "=");
        EXPECT_EQ(Cell(form, r.Row, TRillnetLinkF::colOnline), r.Online);
        EXPECT_EQ(Cell(form, r.Row, TRillnetLinkF::colIntcat), r.Intcat);
        EXPECT_EQ(Checkable(form, r.Row), r.Checkable);
        for (int c = 0; c < TRillnetLinkF::colCount; ++c)
            EXPECT_EQ(Colour(form, r.Row, c), r.Red ? kLightRed : QColor(Qt::white)) << "column " << c;
    }
    EXPECT_FALSE(Cell(form, 0, TRillnetLinkF::colId).empty());
    SaveScreenshot(form, "RillnetLinkForm_Scanned");

    form.MaxEntries->setValue(0);
    form.StartBtn->click();
    EXPECT_EQ(form.SyncGrid->rowCount(), 25);
    EXPECT_EQ(form.StatusLbl->text(), "25 entries scanned");
}

// The header's box checks every row that has a box and unchecks them again; linking takes only
// the checked rows with a chosen candidate, and a row resolved by a double click is linked then.
TEST_F(RillnetLinkFormTest, OnlyCheckedResolvedRowsAreLinked) {
    TRillnetLinkF form(data, dialogs, ini);
    form.MaxEntries->setValue(4);
    form.show();
    form.StartBtn->click();
    ASSERT_EQ(form.SyncGrid->rowCount(), 4);

    QHeaderView* header = form.SyncGrid->horizontalHeader();
    emit header->sectionClicked(TRillnetLinkF::colCheck);
    EXPECT_TRUE(form.AllChecked());
    EXPECT_TRUE(Checked(form, 0));
    EXPECT_TRUE(Checked(form, 2));
    EXPECT_FALSE(Checkable(form, 1));
    emit header->sectionClicked(TRillnetLinkF::colCheck);
    EXPECT_FALSE(Checked(form, 0));
    EXPECT_FALSE(Checked(form, 2));
    emit header->sectionClicked(TRillnetLinkF::colCheck);

    form.LinkBtn->click();
    EXPECT_EQ(Cell(form, 0, TRillnetLinkF::colOutcome), "Linked");
    EXPECT_EQ(Cell(form, 1, TRillnetLinkF::colOutcome), "");
    EXPECT_EQ(Cell(form, 2, TRillnetLinkF::colOutcome), kLinkNotLinked);
    EXPECT_EQ(form.StatusLbl->text(), "1 entry linked");
    auto keys = Keys();
    EXPECT_EQ(keys["HV 2001|Harbour Lights"], "1");
    EXPECT_EQ(keys["MX 100|"], "");
    EXPECT_EQ(keys["ZZ 9|Nothing Like This"], "");

    // A double click on a row with a candidate asks nothing; on the row with several the user
    // chooses the second ("MX 1001", key 3), and the row turns white with a box.
    emit form.SyncGrid->cellDoubleClicked(0, 1);
    ChooseWhenShown(1);
    emit form.SyncGrid->cellDoubleClicked(1, 1);
    EXPECT_EQ(Cell(form, 1, TRillnetLinkF::colOnline), "Evening Express (MX 1001)");
    EXPECT_EQ(Cell(form, 1, TRillnetLinkF::colIntcat), "3");
    EXPECT_EQ(Colour(form, 1), QColor(Qt::white));
    ASSERT_TRUE(Checkable(form, 1));
    form.SyncGrid->item(1, TRillnetLinkF::colCheck)->setCheckState(Qt::Checked);
    SaveScreenshot(form, "RillnetLinkForm_Linked");
    form.LinkBtn->click();
    EXPECT_EQ(Keys()["MX 100|"], "3");
    EXPECT_EQ(Cell(form, 1, TRillnetLinkF::colOutcome), "Linked");
}

// An "Auto-Add" row can be resolved once Rillnet has a candidate; cancelling the choice, or a
// row that still has none, leaves the row as it was.
TEST_F(RillnetLinkFormTest, AnAutoAddRowIsResolvedOnceFound) {
    TRillnetLinkF form(data, dialogs, ini);
    form.MaxEntries->setValue(3);
    form.StartBtn->click();
    ASSERT_EQ(Cell(form, 2, TRillnetLinkF::colOnline), "Auto-Add");
    EXPECT_FALSE(form.Resolve(2)); // still nothing online: nothing asked
    EXPECT_EQ(Colour(form, 2), kLightRed);

    db.Execute("INSERT INTO records (cat, title) VALUES ('ZZ 9', 'Nothing Like This')");
    const std::string key = std::to_string(db.LastInsertId());
    ChooseWhenShown(-1); // Abort
    EXPECT_FALSE(form.Resolve(2));
    EXPECT_EQ(Cell(form, 2, TRillnetLinkF::colIntcat), "???");
    ChooseWhenShown(0);
    EXPECT_TRUE(form.Resolve(2));
    EXPECT_EQ(Cell(form, 2, TRillnetLinkF::colIntcat), key);
    EXPECT_EQ(Colour(form, 2), QColor(Qt::white));
    form.SyncGrid->item(2, TRillnetLinkF::colCheck)->setCheckState(Qt::Checked);
    EXPECT_EQ(form.LinkChecked(), 1);
    EXPECT_EQ(Keys()["ZZ 9|Nothing Like This"], key);
}

} // namespace
} // namespace zam::test
