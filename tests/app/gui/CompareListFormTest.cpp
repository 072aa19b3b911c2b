// The dialog "Compare List" driven as a person would: a list file chosen, compared with the
// open collection, each line followed by its similar records, the progress bar while it runs.
#include "app/gui/CompareListForm.h"
#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Schema.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zam::app {
namespace {

namespace fs = std::filesystem;

using test::TEngineRun;

// Notes the progress bar's range each time it is shown.
class TShowWatch : public QObject {
public:
    // One entry for each time the bar is shown, as (minimum, maximum), so the list tells both how
    // often it appeared and what range it had at that moment.
    std::vector<std::pair<int, int>> Ranges;
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        // ShowToParent reports that the bar itself went from hidden to shown. The cast below
        // checks nothing, so this filter may be installed on a QProgressBar only.
        if (Event->type() == QEvent::ShowToParent) {
            auto* bar = static_cast<QProgressBar*>(Watched);
            Ranges.emplace_back(bar->minimum(), bar->maximum());
        }
        // False passes the event on, so the bar still behaves as it does without the watch.
        return false;
    }
};

// A collection of five records, open in the data module, and a want list of three titles.
class CompareListFormTest : public ::testing::Test {
protected:
    // The records are written through a table of the fixture's own, and only then is the finished
    // file opened in the data module the form works with.
    CompareListFormTest() {
        const fs::path edb = home.Path / "Jazz.edb";
        {
            // The inner block ends the life of the table and then of the file object, so neither
            // still holds the file when the data module opens the same path below.
            TDatabaseFile file(edb, true);
            CreateCollectionTables(file.Name());
            TEasyTable records;
            records.SetDatabaseName(file.Name());
            records.SetTableName("records");
            records.Open();
            const char* const rows[][5] = {
                {"Kind of Blue", "CL 1355", "Columbia", "US", "1959"},
                {"Giant Steps", "SD 1311", "Atlantic", "US", "1960"},
                {"Kind of Blue (Legacy Edition)", "CK 64935", "Columbia/Legacy", "EU", "1997"},
                {"Blue Train", "BLP 1577", "Blue Note", "US", "1957"},
                {"Moanin'", "BLP 4003", "Blue Note", "US", "1958"},
            };
            for (const auto& row : rows) {
                records.Append();
                const char* const fields[] = {"title", "cat", "label", "country", "released"};
                // Column i of a row goes into fields[i], so the two arrays must keep the same
                // order and both have five entries.
                for (int i = 0; i < 5; ++i)
                    records.FieldByName(fields[i])->SetAsString(row[i]);
                records.Post();
            }
            records.Close();
        }
        // Binary mode keeps the "\r\n" line ends as written on every platform. The stream is a
        // temporary, so the file is flushed and closed at the end of this statement. "Giant
        // Stepps" is misspelt on purpose: only a comparison by similarity can find "Giant Steps".
        std::ofstream(list, std::ios::binary) << "Kind of Blue\r\nA Love Supreme\r\nGiant Stepps\r\n";
        dm.OpenCollection(edb);
    }
    ~CompareListFormTest() override { dm.CloseCollection(); }

    // The grid as text: a line's row as "== <line>", a record's as its cells joined by "|".
    static std::vector<std::string> Grid(const TCompareListF& Form) {
        std::vector<std::string> rows;
        const QTableWidget& grid = *Form.ResultGrid;
        for (int r = 0; r < grid.rowCount(); ++r) {
            // A line's row is told from a record's by its first cell, which spans all columns.
            if (grid.columnSpan(r, 0) == grid.columnCount()) {
                rows.push_back("== " + grid.item(r, 0)->text().toStdString());
                continue;
            }
            std::string row;
            // A cell without an item counts as empty but keeps its separator, so the other cells
            // stay in their places in the text.
            for (int c = 0; c < grid.columnCount(); ++c)
                row += (c ? "|" : "") + (grid.item(r, c) ? grid.item(r, c)->text().toStdString() : std::string());
            rows.push_back(row);
        }
        return rows;
    }

    // Members are destroyed in reverse order: the data module goes before the engine, and the
    // folder goes last. The list's path is built from the folder, so it has to be declared after
    // it.
    test::TTempFolder home;
    TEngineRun engine;
    TDataModule dm;
    test::TTestDialogs dialogs;
    fs::path list = home.Path / "want list.txt";
};

// One run from the file chooser to the filled grid, then a second run in the same form to show
// that nothing of the first is left.
TEST_F(CompareListFormTest, EachLineWithItsSimilarRecords) {
    TCompareListF form(dm, dialogs);
    EXPECT_EQ(form.windowTitle().toStdString(), "Compare List");
    EXPECT_TRUE(form.Progress->isHidden());
    TShowWatch watch;
    form.Progress->installEventFilter(&watch);

    // The answer is queued before the click, because the question is asked while the click is
    // being handled.
    dialogs.AnswerOpenFile(list, "Choose file");
    form.FileBtn->click();
    EXPECT_EQ(form.FileEdit->text().toStdString(), list.string());
    form.show();
    form.CompareBtn->click();

    // Each line has its own row even when no record is similar, as "A Love Supreme" shows. That
    // makes seven rows: three lines and four records.
    const std::vector<std::string> expected = {
        "== Kind of Blue",
        "Kind of Blue|CL 1355|Columbia|US|1959",
        "Kind of Blue (Legacy Edition)|CK 64935|Columbia/Legacy|EU|1997",
        "Blue Train|BLP 1577|Blue Note|US|1957", // the measure gives it 56
        "== A Love Supreme",
        "== Giant Stepps",
        "Giant Steps|SD 1311|Atlantic|US|1960",
    };
    EXPECT_EQ(Grid(form), expected);
    // A single entry means the bar was shown once in the run, with its range already set: 0 to 2
    // for the three lines.
    EXPECT_EQ(watch.Ranges, (std::vector<std::pair<int, int>>{{0, 2}}));
    EXPECT_TRUE(form.Progress->isHidden());
    EXPECT_TRUE(form.CompareBtn->isEnabled());
    // The comparison must not leave the shared records table open.
    EXPECT_FALSE(dm.RecordsTable().Active());
    // Three records for the first line, none for the second and one for the third make the four.
    EXPECT_EQ(form.Summary->text().toStdString(), "3 lines, 4 similar records");
    // The columns fit the records' cells; the lines' merged cells do not widen the first.
    const QFontMetrics metrics = form.ResultGrid->fontMetrics();
    EXPECT_GE(form.ResultGrid->columnWidth(0), metrics.horizontalAdvance("Kind of Blue (Legacy Edition)"));
    EXPECT_GE(form.ResultGrid->columnWidth(2), metrics.horizontalAdvance("Columbia/Legacy"));
    test::SaveScreenshot(form, "CompareListForm_Results");

    // A second run with another list replaces the rows.
    std::ofstream(list, std::ios::binary | std::ios::trunc) << "Giant Steps\n";
    // The path in the edit is unchanged, so the new content is found only if the click reads the
    // file again. This list ends its line with "\n" alone, the first one with "\r\n".
    form.CompareBtn->click();
    EXPECT_EQ(Grid(form), (std::vector<std::string>{"== Giant Steps", "Giant Steps|SD 1311|Atlantic|US|1960"}));
    form.hide();
}

// A file that is not there is told and changes nothing; without a file nothing happens.
TEST_F(CompareListFormTest, AMissingFileChangesNothing) {
    TCompareListF form(dm, dialogs);
    form.FileEdit->setText(QString::fromStdString(list.string()));
    form.CompareBtn->click();
    // The seven rows of a good run are the state the failed runs below must keep. An empty grid
    // would prove nothing, hence the ASSERT.
    ASSERT_EQ(form.ResultGrid->rowCount(), 7);

    form.FileEdit->setText(QString::fromStdString((home.Path / "gone.txt").string()));
    dialogs.ExpectMessage(TMessageKind::Warning, "gone.txt");
    form.CompareBtn->click();
    EXPECT_EQ(form.ResultGrid->rowCount(), 7);
    // An empty path is no error: no message is queued for this click, and the old rows stay.
    form.FileEdit->clear();
    form.CompareBtn->click();
    EXPECT_EQ(form.ResultGrid->rowCount(), 7);
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_TRUE(form.Progress->isHidden());
}

// The path names a folder, which exists but cannot be read as a list. So the form reports an error
// here, not the warning it gives for a missing file.
TEST_F(CompareListFormTest, AFileThatCannotBeReadIsAnError) {
    TCompareListF form(dm, dialogs);
    form.FileEdit->setText(QString::fromStdString(home.Path.string()));
    dialogs.ExpectMessage(TMessageKind::Error, "Cannot open file");
    form.CompareBtn->click();
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(form.ResultGrid->rowCount(), 0);
}

TEST_F(CompareListFormTest, ExecuteAndCloseGiveOne) {
    TCompareListF form(dm, dialogs);
    // Execute returns only after the form is closed, so the step that closes it has to be
    // registered first. Comparing the addresses shows that the modal window is this very form.
    test::WhenModalShown([&](QWidget& modal) {
        EXPECT_EQ(&modal, &form);
        test::SaveScreenshot(form, "CompareListForm_Empty");
        form.CloseBtn->click();
    });
    EXPECT_EQ(form.Execute(), 1);
}

} // namespace
} // namespace zam::app
