// The export and import dialogs driven as a person would: the options and their captions,
// the messages for missing choices, the file written, the preview, the assignments, the
// records added and the progress bar of a long import that is stopped.
#include "app/gui/ExportForm.h"
#include "app/gui/ImportForm.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Schema.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zam::app {
namespace {

using test::TEngineRun;

// The texts come back in row order, so one comparison checks both the entries and their order. An
// empty list gives an empty vector.
std::vector<std::string> Items(const QListWidget& List) {
    std::vector<std::string> items;
    for (int k = 0; k < List.count(); ++k)
        items.push_back(List.item(k)->text().toStdString());
    return items;
}

// The whole text must match exactly one row, since a second match would leave open which entry is
// meant. The ASSERT leaves only this function: after a miss the test goes on with the current item
// unchanged.
void Select(QListWidget& List, const std::string& Text) {
    const auto found = List.findItems(QString::fromStdString(Text), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << Text;
    List.setCurrentItem(found[0]);
}

// Widgets are found by type and object name at any depth, so the object names in the forms are
// something these tests depend on. A missing one throws, because a reference cannot stand for "not
// found".
template <class T>
T& Child(QWidget& Form, const char* Name) {
    T* child = Form.findChild<T*>(Name);
    if (!child)
        throw std::runtime_error(std::string("no widget ") + Name);
    return *child;
}

// GoogleTest builds the fixture anew for each test, so each starts with a fresh collection without
// records, already open in the data module that the forms are given.
class ExportImportForm : public ::testing::Test {
protected:
    ExportImportForm() {
        {
            // The inner block ends the life of this object before OpenCollection opens the same
            // path.
            TDatabaseFile file(edb, true);
            CreateCollectionTables(file.Name());
        }
        data.OpenCollection(edb);
    }
    // This body runs before the members are destroyed, so the engine and the folder still exist
    // while the collection closes.
    ~ExportImportForm() override { data.CloseCollection(); }

    // Writes through a table of its own on the open collection's database. Only title and cat are
    // set; each row needs its own Post before the next Append.
    void AddRecords(const std::vector<std::pair<std::string, std::string>>& TitleAndCat) {
        TEasyTable t;
        t.SetDatabaseName(data.EasyDB().DatabaseName());
        t.SetTableName("records");
        t.Open();
        for (const auto& [title, cat] : TitleAndCat) {
            t.Append();
            t.FieldByName("title")->SetAsString(title);
            t.FieldByName("cat")->SetAsString(cat);
            t.Post();
        }
        t.Close();
    }
    // Each record as "title|cat|price".
    std::vector<std::string> Records() {
        // Reads the database and not the form, so the checks see what was stored. An empty table
        // gives an empty vector.
        TEasyTable t;
        t.SetDatabaseName(data.EasyDB().DatabaseName());
        t.SetTableName("records");
        t.Open();
        std::vector<std::string> rows;
        for (t.First(); !t.Eof(); t.Next())
            rows.push_back(t.FieldByName("title")->AsString() + "|" + t.FieldByName("cat")->AsString() + "|" +
                           t.FieldByName("price")->AsString());
        t.Close();
        return rows;
    }

    // The order of the members matters: edb is made from dir.Path, and destruction runs backwards,
    // so data goes before engine and dir goes last.
    test::TTempFolder dir;
    TEngineRun engine;
    std::filesystem::path edb = dir.Path / "Shelf.edb";
    TDataModule data;
    test::TTestDialogs dialogs;
};

TEST_F(ExportImportForm, ExportWritesTheChosenFields) {
    // The second title holds a quote character, which has to be doubled inside a quoted value of
    // the file.
    AddRecords({{"Blue Train", "BLP 1577"}, {"12\" Mix", "X-1"}});
    TExportF form(data, dialogs);
    EXPECT_EQ(form.windowTitle().toStdString(), "Export");
    auto& table = Child<QComboBox>(form, "TableBox");
    auto& available = Child<QListWidget>(form, "AvailableList");
    auto& chosen = Child<QListWidget>(form, "ExportList");
    EXPECT_EQ(table.currentText().toStdString(), "Records");
    EXPECT_EQ(Items(available).size(), RecordFieldNames().size());
    EXPECT_TRUE(Items(chosen).empty());

    // No option is chosen at first; each says what it writes.
    const char* captions[] = {"Tab", "Comma", "Semicolon", "Space", "Other"};
    // The number in the object name is the index into captions, so the Separator2 chosen further
    // down is the semicolon.
    for (int k = 0; k < 5; ++k) {
        auto& option = Child<QRadioButton>(form, ("Separator" + std::to_string(k)).c_str());
        EXPECT_EQ(option.text().toStdString(), captions[k]);
        EXPECT_FALSE(option.isChecked());
    }
    EXPECT_FALSE(Child<QRadioButton>(form, "Quote0").isChecked());

    // Expected messages are announced before the click, because the form reports them while
    // click() is still running. Neither fields nor a file are given here, and the message is about
    // the fields: that check comes first.
    dialogs.ExpectMessage(TMessageKind::Warning, "Please add fields to export.");
    Child<QPushButton>(form, "ExportBtn").click();
    for (const char* field : {"title", "cat"}) {
        // Each click takes over the current entry, so the order of the clicks becomes the order of
        // the columns in the file.
        Select(available, field);
        Child<QPushButton>(form, "AddBtn").click();
    }
    EXPECT_EQ(Items(chosen), (std::vector<std::string>{"title", "cat"}));
    // With fields chosen, the missing file is reported next, although no separator or quote has
    // been chosen yet either.
    dialogs.ExpectMessage(TMessageKind::Warning, "Missing directory or filename.");
    Child<QPushButton>(form, "ExportBtn").click();

    Child<QRadioButton>(form, "Separator2").setChecked(true);
    Child<QRadioButton>(form, "Quote0").setChecked(true);
    Child<QCheckBox>(form, "FieldNamesBox").setChecked(true);
    const auto file = dir.Path / "export.txt";
    dialogs.AnswerSaveFile(file, "Save to");
    Child<QPushButton>(form, "BrowseBtn").click();
    EXPECT_EQ(Child<QLineEdit>(form, "FileEdit").text().toStdString(), file.string());
    test::SaveScreenshot(form, "ExportImportForm_Export");
    dialogs.ExpectMessage(TMessageKind::Information, "Data exported successfully !");
    Child<QPushButton>(form, "ExportBtn").click();
    // Binary mode keeps the line ends as written, so CR LF is part of the comparison. The title
    // 12" Mix must arrive as "12"" Mix", and the field names are quoted like the values.
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "\"title\";\"cat\"\r\n\"Blue Train\";\"BLP 1577\"\r\n\"12\"\" Mix\";\"X-1\"\r\n");
    // The form is never shown here, so isVisible would be false whatever the state of the bar.
    // isVisibleTo tells whether the bar would appear together with the form.
    EXPECT_FALSE(Child<QProgressBar>(form, "Progress").isVisibleTo(&form));

    // Another table: its fields, none chosen.
    table.setCurrentIndex(1);
    EXPECT_EQ(Items(available).front(), "id");
    EXPECT_EQ(Items(available).size(), 8u);
    EXPECT_TRUE(Items(chosen).empty());

    int result = -1;
    // Has to be set up before Execute, which returns only when the dialog is closed. The button
    // closes it with result 2.
    test::WhenModalShown([](QWidget& shown) { Child<QPushButton>(shown, "FinishBtn").click(); });
    result = TExportF::Execute(data, dialogs, nullptr);
    EXPECT_EQ(result, 2);
}

TEST_F(ExportImportForm, ImportPreviewsAssignsAndAddsRecords) {
    const auto file = dir.Path / "list.csv";
    // The file begins with a UTF-8 byte order mark, which must not end up in the first column's
    // name. The last line has doubled quotes and a comma inside a quoted value.
    std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF\"Title\",\"Cat\",\"Paid\"\r\n"
                                             "\"Blue Train\",\"BLP 1577\",\"12.50\"\r\n"
                                             "\"Rock \"\"n\"\" Roll\",\"A,1\",\"3\"\r\n";
    TImportF form(data, dialogs);
    EXPECT_EQ(form.windowTitle().toStdString(), "Import");
    // Unlike the export, the import starts with its options chosen, so the preview below splits
    // the file without a further click.
    EXPECT_TRUE(Child<QRadioButton>(form, "Separator1").isChecked());
    EXPECT_TRUE(Child<QRadioButton>(form, "Quote0").isChecked());
    auto& fields = Child<QListWidget>(form, "FieldList");
    auto& columns = Child<QListWidget>(form, "ColumnList");
    auto& assigned = Child<QListWidget>(form, "AssignList");
    auto& grid = Child<QTableWidget>(form, "PreviewGrid");
    EXPECT_EQ(Items(fields), ImportFieldNames());

    dialogs.AnswerOpenFile(file, "Choose file");
    Child<QPushButton>(form, "BrowseBtn").click();
    // Without the header option the first line is a row like the others.
    EXPECT_EQ(Items(columns), (std::vector<std::string>{"Field 0", "Field 1", "Field 2"}));
    // The header line and two records make three rows; once the header option is on, two remain.
    EXPECT_EQ(grid.rowCount(), 3);
    Child<QCheckBox>(form, "FieldNamesBox").setChecked(true);
    EXPECT_EQ(Items(columns), (std::vector<std::string>{"Title", "Cat", "Paid"}));
    // An ASSERT, because item(1, 0) below would be null if the second row were missing.
    ASSERT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.horizontalHeaderItem(0)->text().toStdString(), "Title");
    EXPECT_EQ(grid.item(1, 0)->text().toStdString(), "Rock \"n\" Roll");
    EXPECT_EQ(grid.item(1, 1)->text().toStdString(), "A,1");

    // Paid comes before Cat on purpose: the assignments are listed in the order they were made,
    // not in the order of the file. Paid goes to price, so a pair need not share a name.
    const std::pair<const char*, const char*> pairs[] = {{"Title", "title"}, {"Paid", "price"}, {"Cat", "cat"}};
    for (const auto& [column, field] : pairs) {
        Select(columns, column);
        Select(fields, field);
        Child<QPushButton>(form, "AddBtn").click();
    }
    EXPECT_EQ(Items(assigned), (std::vector<std::string>{"Title = title", "Paid = price", "Cat = cat"}));
    EXPECT_TRUE(Items(columns).empty());
    EXPECT_EQ(Items(fields).size(), ImportFieldNames().size() - 3);
    // Undone: both entries back in their places; then assigned again.
    assigned.setCurrentRow(1);
    Child<QPushButton>(form, "RemoveBtn").click();
    EXPECT_EQ(Items(columns), (std::vector<std::string>{"Paid"}));
    // The field returns to its old place in the list and is not appended at the end.
    EXPECT_EQ(Items(fields)[10], "price") << "after audio, as in the records";
    EXPECT_EQ(form.Assignments().size(), 2u);
    Select(columns, "Paid");
    Select(fields, "price");
    Child<QPushButton>(form, "AddBtn").click();
    test::SaveScreenshot(form, "ExportImportForm_Import");

    dialogs.ExpectMessage(TMessageKind::Information, "2 records imported.");
    Child<QPushButton>(form, "ImportBtn").click();
    // Paid was "12.50" in the file and reads back as "12.5": the price is stored as a value, not
    // as the text of the file.
    EXPECT_EQ(Records(), (std::vector<std::string>{"Blue Train|BLP 1577|12.5", "Rock \"n\" Roll|A,1|3"}));
    EXPECT_EQ(form.Imported(), 2);

    // Another option: the preview anew, the assignments with it.
    Child<QRadioButton>(form, "Separator2").setChecked(true);
    // The assignments belong to the columns of the previous preview, so they are dropped when the
    // file is split in another way.
    EXPECT_TRUE(form.Assignments().empty());
    EXPECT_TRUE(Items(assigned).empty());
    dialogs.ExpectMessage(TMessageKind::Warning, "Please assign file columns to fields first.");
    Child<QPushButton>(form, "ImportBtn").click();
}

// A bad value is told with its line; nothing is added.
TEST_F(ExportImportForm, ImportTellsABadValue) {
    const auto file = dir.Path / "bad.csv";
    std::ofstream(file, std::ios::binary) << "\"Fine\",\"1\"\r\n\"Bad\",\"one\"\r\n";
    TImportF form(data, dialogs);
    form.ChooseFile(file);
    Select(Child<QListWidget>(form, "ColumnList"), "Field 1");
    // Here "records" is the name of a field in the list, not the table; it does not accept "one".
    Select(Child<QListWidget>(form, "FieldList"), "records");
    Child<QPushButton>(form, "AddBtn").click();
    dialogs.ExpectMessage(TMessageKind::Error, "Line 2");
    Child<QPushButton>(form, "ImportBtn").click();
    // The first line was good, yet it must not stay behind when the second one fails.
    EXPECT_TRUE(Records().empty());
}

// A long import shows its progress bar and stops at "Cancel"; the records added stay.
TEST_F(ExportImportForm, LongImportShowsProgressAndStops) {
    const auto file = dir.Path / "long.csv";
    {
        std::ofstream out(file, std::ios::binary);
        // Far more lines than the import handles before it stops, so records are left over when
        // "Cancel" is clicked.
        for (int k = 0; k < 3000; ++k)
            out << "\"Title " << k << "\"\r\n";
    }
    TImportF form(data, dialogs);
    // The form has to be shown, because isVisible is true only for widgets whose window is visible
    // too.
    form.show();
    form.ChooseFile(file);
    Select(Child<QListWidget>(form, "ColumnList"), "Field 0");
    Select(Child<QListWidget>(form, "FieldList"), "title");
    Child<QPushButton>(form, "AddBtn").click();
    bool sawProgress = false;
    // The timer fires only when events are processed. Nothing does that before the click on
    // ImportBtn, so the lambda runs in the middle of the import, while click() has not yet
    // returned.
    QTimer::singleShot(0, &form, [&] {
        auto& bar = Child<QProgressBar>(form, "Progress");
        auto& cancel = Child<QPushButton>(form, "CancelBtn");
        // During the run neither closing by FinishBtn nor starting a second import may be
        // possible.
        sawProgress = bar.isVisible() && cancel.isVisible() && !Child<QPushButton>(form, "FinishBtn").isEnabled() &&
                      !Child<QPushButton>(form, "ImportBtn").isEnabled();
        test::SaveScreenshot(form, "ExportImportForm_ImportRunning");
        cancel.click();
    });
    // The stop takes effect after 100 of the 3000 records, and the same 100 are then counted in
    // the table.
    dialogs.ExpectMessage(TMessageKind::Information, "stopped after 100 records");
    Child<QPushButton>(form, "ImportBtn").click();
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(Records().size(), 100u);
    EXPECT_FALSE(Child<QProgressBar>(form, "Progress").isVisible());
    EXPECT_TRUE(Child<QPushButton>(form, "ImportBtn").isEnabled());
}

} // namespace
} // namespace zam::app
