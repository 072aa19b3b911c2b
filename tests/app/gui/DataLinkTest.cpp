// The binding of widgets to the fields of an engine table: values shown and written back for
// every kind of widget, the record followed as the table moves, posts and cancels, and only
// what the user changed written.
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/DatabaseFile.h"
#include "app/core/Schema.h"
#include "app/gui/DataLink.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace zam::test {
namespace {

using app::TDataLink;

const app::TTableDesign& ShelfDesign() {
    static const app::TTableDesign design{"shelf",
                                          {{"title", ftString, app::TextBytes(50)},
                                           {"genre", ftString, app::TextBytes(20)},
                                           {"note", ftMemo, 0},
                                           {"bought", ftDate, 0},
                                           {"price", ftCurrency, 0},
                                           {"discs", ftInteger, 0},
                                           {"sealed", ftString, app::TextBytes(1)},
                                           {"id", ftAutoInc, 0}},
                                          {}};
    return design;
}

// The widgets of a small form bound to every field of "shelf".
struct TShelfForm {
    QLineEdit title;
    QComboBox genre;
    QPlainTextEdit note;
    QDateEdit bought;
    QDoubleSpinBox price;
    QSpinBox discs;
    QCheckBox sealed;

    TShelfForm() {
        genre.setEditable(true);
        genre.addItems({"Jazz", "Soul"});
        bought.setDisplayFormat("yyyy-MM-dd");
        price.setRange(0, 99999);
        price.setDecimals(2);
        discs.setRange(1, 5);
    }
    void BindTo(TDataLink& link) {
        link.Bind(&title, "title");
        link.Bind(&genre, "genre");
        link.Bind(&note, "note");
        link.Bind(&bought, "bought");
        link.Bind(&price, "price");
        link.Bind(&discs, "discs");
        link.Bind(&sealed, "sealed");
    }
};

class DataLinkTest : public ::testing::Test {
protected:
    DataLinkTest() : file(std::make_unique<app::TDatabaseFile>(dir.Path / "shelf.edb", true)) {
        app::CreateTable(file->Name(), ShelfDesign());
        table.SetDatabaseName(file->Name());
        table.SetTableName("shelf");
        table.Open();
    }
    ~DataLinkTest() override { table.Close(); }

    void AddRow(const std::string& Title, const std::string& Sealed) {
        table.Append();
        table.FieldByName("title")->SetAsString(Title);
        if (!Sealed.empty())
            table.FieldByName("sealed")->SetAsString(Sealed);
        table.Post();
    }
    // The table as another reader finds it on the disk: closed and opened again, at its first row.
    void Reopen() {
        table.Close();
        table.Open();
        table.First();
    }
    std::string Value(const char* Field) { return table.FieldByName(Field)->AsString(); }

    TTempFolder dir;
    TEngineRun engine;
    std::unique_ptr<app::TDatabaseFile> file;
    TEasyTable table;
};

// What the user puts into each widget reaches its field and comes back into a fresh form,
// accented text and line breaks included.
TEST_F(DataLinkTest, EveryWidgetKindRoundTrips) {
    const std::string title = "Édith Piaf – «Hymne à l'amour» 🎶";
    const std::string note = "Pressage français, 1950\nPochette un peu usée: ça va.";
    {
        TShelfForm form;
        TDataLink link(table);
        form.BindTo(link);
        table.Append();
        form.title.setText(QString::fromStdString(title));
        form.genre.setEditText("Chanson française");
        form.note.setPlainText(QString::fromStdString(note));
        form.bought.setDate(QDate(1969, 7, 20));
        form.price.setValue(12.34);
        form.discs.setValue(3);
        form.sealed.setChecked(true);
        table.Post();
    }
    Reopen();
    const struct {
        const char* field;
        std::string stored;
    } stored[] = {
        {"title", title}, {"genre", "Chanson française"}, {"note", note}, {"price", "12.34"}, {"discs", "3"},
        {"sealed", "1"},
    };
    for (const auto& s : stored)
        EXPECT_EQ(Value(s.field), s.stored) << s.field;
    int year = 0, month = 0, day = 0;
    DecodeDate(table.FieldByName("bought")->AsDateTime(), year, month, day);
    EXPECT_EQ(QDate(year, month, day), QDate(1969, 7, 20));

    TShelfForm again;
    TDataLink link(table);
    again.BindTo(link);
    EXPECT_EQ(again.title.text().toStdString(), title);
    EXPECT_EQ(again.genre.currentText().toStdString(), "Chanson française");
    EXPECT_EQ(again.note.toPlainText().toStdString(), note);
    EXPECT_EQ(again.bought.date(), QDate(1969, 7, 20));
    EXPECT_DOUBLE_EQ(again.price.value(), 12.34);
    EXPECT_EQ(again.discs.value(), 3);
    EXPECT_TRUE(again.sealed.isChecked());
    EXPECT_FALSE(link.Modified());

    // Unchecking writes "0", not an empty flag.
    table.Edit();
    again.sealed.setChecked(false);
    table.Post();
    Reopen();
    EXPECT_EQ(Value("sealed"), "0");
}

// Typed in as a person types: the characters go through the keyboard events.
TEST_F(DataLinkTest, TypedTextIsStored) {
    AddRow("", "");
    QLineEdit title;
    TDataLink link(table);
    link.Bind(&title, "title");
    table.Edit();
    QTest::keyClicks(&title, QString::fromUtf8("Ünterwegs mit Åse"));
    link.Store();
    table.Post();
    Reopen();
    EXPECT_EQ(Value("title"), "Ünterwegs mit Åse");
}

// The widgets follow the record: a move, a cancel and another open show the current row.
TEST_F(DataLinkTest, WidgetsFollowTheCurrentRecord) {
    AddRow("Kind of Blue", "1");
    AddRow("A Love Supreme", "0");
    AddRow("Mingus Ah Um", "");
    QLineEdit title;
    QCheckBox sealed;
    TDataLink link(table);
    link.Bind(&title, "title");
    link.Bind(&sealed, "sealed");
    const struct {
        const char* move;
        void (TEasyTable::*step)();
        const char* title;
        bool sealed;
    } moves[] = {
        {"first", &TEasyTable::First, "Kind of Blue", true},
        {"next", &TEasyTable::Next, "A Love Supreme", false},
        {"last", &TEasyTable::Last, "Mingus Ah Um", false},
        {"prior", &TEasyTable::Prior, "A Love Supreme", false},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.move);
        (table.*m.step)();
        EXPECT_EQ(title.text().toStdString(), m.title);
        EXPECT_EQ(sealed.isChecked(), m.sealed);
    }

    table.Edit();
    title.setText("Changed my mind");
    table.Cancel();
    EXPECT_EQ(title.text().toStdString(), "A Love Supreme");
    EXPECT_FALSE(link.Modified());

    table.Close();
    title.clear();
    table.Open();
    EXPECT_EQ(title.text().toStdString(), "Kind of Blue");
}

// A post writes only the widgets the user changed: a flag another program wrote as "x", an
// empty date and an empty price stay as they are, though the widgets cannot show them.
TEST_F(DataLinkTest, PostWritesOnlyWhatWasChanged) {
    AddRow("Blue Train", "x");
    table.First();
    TShelfForm form;
    TDataLink link(table);
    form.BindTo(link);
    EXPECT_FALSE(form.sealed.isChecked()) << "only \"1\" is checked";
    EXPECT_FALSE(link.Modified());

    table.Edit();
    form.title.setText("Blue Train (mono)");
    EXPECT_TRUE(link.Modified());
    table.Post();
    EXPECT_FALSE(link.Modified());
    Reopen();
    EXPECT_EQ(Value("title"), "Blue Train (mono)");
    EXPECT_EQ(Value("sealed"), "x");
    EXPECT_TRUE(table.FieldByName("bought")->IsNull());
    EXPECT_TRUE(table.FieldByName("price")->IsNull());
    EXPECT_TRUE(table.FieldByName("discs")->IsNull());
}

// A date edit, a spin box and a number box with a special value text show an empty field at
// their minimum and write their minimum back as empty.
TEST_F(DataLinkTest, EmptyValuesAtTheMinimum) {
    AddRow("Giant Steps", "");
    table.Edit();
    table.FieldByName("bought")->SetAsDateTime(EncodeDate(1960, 1, 27));
    table.FieldByName("price")->SetAsCurrency(TCurrency::FromDouble(8.5));
    table.FieldByName("discs")->SetAsInteger(2);
    table.Post();

    QDateEdit bought;
    bought.setMinimumDate(QDate(1900, 1, 1));
    bought.setSpecialValueText(" ");
    QDoubleSpinBox price;
    price.setRange(-1, 99999);
    price.setSpecialValueText(" ");
    QSpinBox discs;
    discs.setRange(0, 5);
    discs.setSpecialValueText("-");
    TDataLink link(table);
    link.Bind(&bought, "bought");
    link.Bind(&price, "price");
    link.Bind(&discs, "discs");
    EXPECT_EQ(bought.date(), QDate(1960, 1, 27));
    EXPECT_DOUBLE_EQ(price.value(), 8.5);
    EXPECT_EQ(discs.value(), 2);

    table.Edit();
    bought.setDate(bought.minimumDate());
    price.setValue(price.minimum());
    discs.setValue(discs.minimum());
    table.Post();
    Reopen();
    for (const char* field : {"bought", "price", "discs"})
        EXPECT_TRUE(table.FieldByName(field)->IsNull()) << field;
    link.Load();
    EXPECT_EQ(bought.date(), bought.minimumDate());
    EXPECT_EQ(bought.text().toStdString(), " ");
    EXPECT_EQ(discs.text().toStdString(), "-");
}

// A fixed drop-down list selects the item of the stored text, or none; a line edit takes no
// more characters than its text field holds.
TEST_F(DataLinkTest, ListsAndLengthsFollowTheField) {
    AddRow("Moanin'", "");
    table.Edit();
    table.FieldByName("genre")->SetAsString("Soul");
    table.Post();
    QComboBox genre;
    genre.addItems({"Jazz", "Soul", "Blues"});
    QLineEdit title;
    TDataLink link(table);
    link.Bind(&genre, "genre");
    link.Bind(&title, "title");
    EXPECT_EQ(genre.currentIndex(), 1);
    EXPECT_EQ(title.maxLength(), app::TextBytes(50));

    table.Edit();
    table.FieldByName("genre")->SetAsString("Polka");
    EXPECT_EQ(genre.currentIndex(), -1) << "a text the list does not hold selects nothing";
    table.Cancel();
    EXPECT_EQ(genre.currentIndex(), 1);
}

// Misuse is refused with a message: a widget of another kind, a field the table does not
// have, a store while the table is not being edited.
TEST_F(DataLinkTest, MisuseIsRefused) {
    AddRow("Somethin' Else", "");
    TDataLink link(table);
    QLabel label;
    label.setObjectName("Caption");
    EXPECT_THROW(link.Bind(&label, "title"), std::invalid_argument);
    QLineEdit edit;
    EXPECT_ANY_THROW(link.Bind(&edit, "no_such_field"));
    QLineEdit title;
    link.Bind(&title, "title");
    title.setText("Somethin' Else (remaster)");
    EXPECT_THROW(link.Store(), std::logic_error);
    EXPECT_EQ(Value("title"), "Somethin' Else");
    // Going into edit state reads the record again: the form puts the table into edit state
    // before the user types.
    table.Edit();
    EXPECT_EQ(title.text().toStdString(), "Somethin' Else");
    title.setText("Somethin' Else (remaster)");
    link.Store();
    table.Post();
    EXPECT_EQ(Value("title"), "Somethin' Else (remaster)");
}

// A widget that goes before its link is passed over.
TEST_F(DataLinkTest, DestroyedWidgetIsPassedOver) {
    AddRow("Time Out", "");
    TDataLink link(table);
    QLineEdit kept;
    link.Bind(&kept, "genre");
    {
        QLineEdit gone;
        link.Bind(&gone, "title");
        gone.setText("lost");
    }
    table.Edit();
    kept.setText("Cool");
    table.Post();
    link.Load();
    EXPECT_EQ(Value("title"), "Time Out");
    EXPECT_EQ(Value("genre"), "Cool");
}

} // namespace
} // namespace zam::test

namespace zam::test {
namespace {

// A radio group stands for an integer field: the button of the stored value is checked, an
// empty field or a value no button has checks none, and no checked button writes an empty field.
TEST_F(DataLinkTest, ARadioGroupHoldsAnIntegerOrNothing) {
    AddRow("scale", "");
    app::TRadioGroup scale(QStringLiteral("SCALE"));
    scale.setObjectName(QStringLiteral("Scale"));
    for (int value = 4; value >= 0; --value)
        scale.AddItem(QString::number(value), value);
    TDataLink link(table);
    link.Bind(&scale, "discs");
    EXPECT_EQ(scale.Value(), std::nullopt) << "an empty field checks no button";

    const struct {
        std::optional<int> Stored; // written into the field by the dataset
        std::optional<int> Shown;  // the group's value afterwards
    } loads[] = {{3, 3}, {0, 0}, {7, std::nullopt}, {std::nullopt, std::nullopt}, {4, 4}};
    for (const auto& l : loads) {
        table.Edit();
        if (l.Stored)
            table.FieldByName("discs")->SetAsInteger(*l.Stored);
        else
            table.FieldByName("discs")->Clear();
        table.Post();
        EXPECT_EQ(scale.Value(), l.Shown) << (l.Stored ? *l.Stored : -1);
    }

    table.Edit();
    scale.Button(1)->click();
    table.Post();
    Reopen();
    EXPECT_EQ(Value("discs"), "1");

    table.Edit();
    scale.SetValue(std::nullopt);
    table.Post();
    Reopen();
    EXPECT_TRUE(table.FieldByName("discs")->IsNull());
    EXPECT_EQ(scale.findChild<QRadioButton*>(QStringLiteral("Scale3")), scale.Button(3));
}

} // namespace
} // namespace zam::test
