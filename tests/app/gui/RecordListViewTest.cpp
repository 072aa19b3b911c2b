// The record list as the main window shows it, on a collection of three known records: the
// group rows merged over the columns, the hidden ids, the alphabet, the search list and the
// covers with their grade icons, a missing picture shown as the placeholder.
#include "tests/app/gui/KnownCollection.h"
#include "tests/app/gui/Screenshots.h"

#include "app/gui/ListCellDelegate.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace zam::test {
namespace {

using RecordListViewTest = KnownCollectionTest;

TEST_F(RecordListViewTest, GroupRowsIdsAlphabetAndCovers) {
    MakeKnownCollection();
    app::TMainF& f = Start();
    ASSERT_TRUE(f.CollectionShown());
    ASSERT_EQ(f.IndexBox->currentText().toStdString(), "Artist > Title");

    // Five shown columns and the hidden id; the cells as the list writes them.
    ASSERT_EQ(Columns(), 6);
    EXPECT_TRUE(f.Liste->isColumnHidden(5));
    const std::string expected = "<B>Annika Berg</B>||||||\n"
                                 "|Blue|||||\n"
                                 "||Marigold|A-1|1960|" + ids["A-1"] + "|\n"
                                 "||Kestrel|B-2|1961|" + ids["B-2"] + "|\n"
                                 "<B>Bert</B>||||||\n"
                                 "|Red|||||\n"
                                 "||Velvet Fox|C-3|1970|" + ids["C-3"] + "|\n";
    EXPECT_EQ(Shown(), expected);

    // A group row's value spans to the last shown column; record cells span one.
    const struct {
        int row, column, span;
    } spans[] = {{0, 0, 5}, {1, 1, 4}, {2, 2, 1}, {2, 4, 1}, {4, 0, 5}, {5, 1, 4}, {6, 3, 1}};
    for (const auto& s : spans)
        EXPECT_EQ(f.Liste->columnSpan(s.row, s.column), s.span) << s.row << "," << s.column;
    EXPECT_EQ(app::CellPlainText(QString::fromStdString(Cell(0, 0))).toStdString(), "Annika Berg") << "the bold tag is drawn, not shown";

    // The alphabet: one button per first letter, at its group's row.
    std::vector<std::string> letters;
    for (QToolButton* b : f.AlphaList->findChildren<QToolButton*>())
        letters.push_back(b->text().toStdString());
    EXPECT_EQ(letters, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(f.AlphaRows(), (std::vector<int>{0, 4}));
    EXPECT_EQ(f.SearchList, (std::vector<std::string>{"Annika Berg§0", "Bert§4"}));

    // One cover per record in list order, with the grade icons of the cover, then the vinyl.
    const struct {
        const char* cat;
        std::vector<int> grades;
        bool picture;
    } covers[] = {
        {"A-1", {7, 2}, true},
        {"B-2", {0}, false}, // its picture file is gone: the placeholder
        {"C-3", {8}, false}, // its front cover file is no picture: the placeholder
    };
    ASSERT_EQ(CoverCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(covers[i].cat);
        const QModelIndex item = f.Covers->model()->index(i, 0);
        const int id = item.data(app::kCoverIdRole).toInt();
        EXPECT_EQ(std::to_string(id), ids[covers[i].cat]);
        std::vector<int> grades;
        for (const QVariant& g : item.data(app::kCoverGradesRole).toList())
            grades.push_back(g.toInt());
        EXPECT_EQ(grades, covers[i].grades);
        EXPECT_EQ(f.HasCoverPicture(id), covers[i].picture);
    }
    SaveScreenshot(f, "RecordList_KnownRecords");
}

// Searching goes past a second level of group rows to the first record of the group; every key
// searches again from the first group, and a miss turns the edit red and leaves the row where the
// text before it went.
TEST_F(RecordListViewTest, SearchLandsOnTheFirstRecordOfTheGroup) {
    MakeKnownCollection();
    app::TMainF& f = Start();
    const struct {
        const char* typed;
        int row;
        bool missed;
    } cases[] = {
        {"ann", 2, false}, {"b", 6, false}, {"BE", 6, false}, {"blue", 6, true}, {"x", 0, true}, {"nika", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        f.SearchEdit->clear();
        f.GoToRow(0);
        QTest::keyClicks(f.SearchEdit, c.typed);
        EXPECT_EQ(f.CurrentRow(), c.row);
        EXPECT_EQ(f.SearchEdit->palette().color(QPalette::Base) == QColor(255, 160, 160), c.missed);
    }
}

} // namespace
} // namespace zam::test

namespace zam::test {
namespace {

// What a cell shows: a group value's bold mark is drawn as bold, never shown; any other text is
// shown as it is, also when it holds characters of markup.
TEST(ListCell, ShowsTheValueAndItsBoldMark) {
    const struct {
        const char* cell;
        const char* shown;
        bool bold;
    } cases[] = {
        {"<B>Annika Berg</B>", "Annika Berg", true},
        {"<B>Rock & <Roll></B>", "Rock & <Roll>", true},
        {"Rock & <Roll>", "Rock & <Roll>", false},
        {"<B></B>", "", true},
        {"<B>open", "<B>open", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        bool bold = !c.bold;
        EXPECT_EQ(app::CellPlainText(QString::fromUtf8(c.cell), &bold).toStdString(), c.shown);
        EXPECT_EQ(bold, c.bold);
    }
}

} // namespace
} // namespace zam::test
