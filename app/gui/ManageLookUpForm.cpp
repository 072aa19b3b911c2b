/*
 * Runs a modal dialog that lists the distinct values of one look-up kind with their counts and
 * replaces a chosen value by another throughout the database. Choosing a kind refills the list,
 * choosing an entry copies its value into the edit field, and GO renames, calls the caller's
 * callback and refills the list. Each refill and rename takes its kind from the combo box, so the
 * list shown and the value renamed belong to the same kind. Database failures are caught here and
 * shown as messages.
 */
#include "app/gui/ManageLookUpForm.h"

#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

namespace zam::app {

namespace {

// Where an entry's value is kept: the entry's text also shows the count, and a value may
// itself hold " (".
constexpr int kValueRole = Qt::UserRole;

// The entries in the order of their values (letter case ignored, then exactly), the count of
// "records" before that of "tracks".
void SortEntries(std::vector<TLookUpCount>& Counts) {
    const TLookUpLess less;
    std::stable_sort(Counts.begin(), Counts.end(), [&](const TLookUpCount& a, const TLookUpCount& b) {
        if (less(a.Value, b.Value))
            return true;
        if (less(b.Value, a.Value))
            return false;
        // Reached when the values differ at most in letter case. The exact comparison gives such
        // spellings a fixed order: "ABBA" comes before "abba", because capitals have the lower
        // codes.
        if (a.Value != b.Value)
            return a.Value < b.Value;
        return !a.InTracks && b.InTracks;
    });
}

} // namespace

TManageLookUpF::TManageLookUpF(TDataModule& Data, TDialogs& Dialogs, std::function<void()> AfterRename, QWidget* Parent)
    : QDialog(Parent), FData(Data), FDialogs(Dialogs), FAfterRename(std::move(AfterRename)) {
    setObjectName("ManageLookUpF");
    setWindowTitle("Manage LookUp-Lists");
    setModal(true);

    ListSelector = new QComboBox(this);
    ListSelector->setObjectName("ListSelector");
    // The order matters: Kind() casts the index of the chosen entry straight to TLookUpKind.
    ListSelector->addItems({"Artist", "Country", "Genre", "Label"});
    auto* chooseLabel = new QLabel("&List", this);
    chooseLabel->setBuddy(ListSelector);

    ListBox = new QListWidget(this);
    ListBox->setObjectName("ListBox");
    ListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox->setMinimumSize(320, 320);

    auto* replaceLabel = new QLabel("&Replace with", this);
    ReplaceValue = new QLineEdit(this);
    ReplaceValue->setObjectName("ReplaceValue");
    replaceLabel->setBuddy(ReplaceValue);
    GoBtn = new QPushButton("GO", this);
    GoBtn->setObjectName("GoBtn");
    // Push buttons in a QDialog are auto-default, so without this Enter in the edit field could
    // press GO and start a rename.
    GoBtn->setAutoDefault(false);
    CloseBtn = new QPushButton("Close", this);
    CloseBtn->setObjectName("CloseBtn");
    CloseBtn->setAutoDefault(false);

    Caution = new QLabel(this);
    Caution->setObjectName("Caution");
    Caution->setWordWrap(true);
    Caution->setTextFormat(Qt::RichText);
    Caution->setText("<span style=\"color:red\">Caution: </span>Pressing GO will replace all values in the database "
                     "with the new value.");

    auto* top = new QHBoxLayout;
    top->addWidget(chooseLabel);
    top->addWidget(ListSelector, 1);
    auto* replace = new QHBoxLayout;
    replace->addWidget(replaceLabel);
    replace->addWidget(ReplaceValue, 1);
    replace->addWidget(GoBtn);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ListBox, 1);
    layout->addLayout(replace);
    layout->addWidget(Caution);
    layout->addLayout(bottom);

    // Connected after the entries were added, so that filling the combo box does not query the
    // database during construction.
    connect(ListSelector, &QComboBox::currentIndexChanged, this, [this] { FillList(); });
    connect(ListBox, &QListWidget::currentItemChanged, this, [this] { EntryChosen(); });
    connect(GoBtn, &QPushButton::clicked, this, [this] { GoClicked(); });
    connect(CloseBtn, &QPushButton::clicked, this, [this] { done(1); });
}

// Returns 1 after Close, and 0 when the dialog is dismissed otherwise, for example with Escape, or
// when the tables cannot be opened. The tables object must live until exec() returns.
int TManageLookUpF::Execute() {
    // Every count, rename and rebuild while the dialog is shown reads the same two tables.
    std::unique_ptr<TLookUpTables> tables;
    try {
        tables = std::make_unique<TLookUpTables>(FData.EasyDB().DatabaseName(), true);
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
        return 0;
    }
    {
        // The signal is blocked so that going back from another kind does not fill the list twice.
        // The explicit FillList() below also covers an index that is already 0, where no signal
        // would come.
        const QSignalBlocker blocker(ListSelector);
        ListSelector->setCurrentIndex(0);
    }
    ReplaceValue->clear();
    FillList();
    return exec();
}

TLookUpKind TManageLookUpF::Kind() const {
    // An index of -1, meaning no choice, becomes 0, so the cast stays within the four kinds.
    return TLookUpKind(std::clamp(ListSelector->currentIndex(), 0, 3));
}

void TManageLookUpF::FillList() {
    // Emptied before the query, so a failed count leaves an empty list rather than entries of the
    // previous kind.
    ListBox->clear();
    std::vector<TLookUpCount> counts;
    try {
        counts = CountLookUpValues(FData.EasyQuery(), Kind());
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
        return;
    }
    SortEntries(counts);
    for (const TLookUpCount& count : counts) {
        // Passing ListBox as the parent appends the item and gives the list its ownership.
        auto* item = new QListWidgetItem(QString::fromStdString(LookUpEntryText(count)), ListBox);
        item->setData(kValueRole, QString::fromStdString(count.Value));
        item->setToolTip(count.InTracks ? "used in tracks" : "used in records");
    }
}

std::string TManageLookUpF::SelectedValue() const {
    const QListWidgetItem* item = ListBox->currentItem();
    // The current item can be unselected, so both are checked. An empty result may also stand for
    // a selected entry whose value is empty.
    return item && item->isSelected() ? item->data(kValueRole).toString().toStdString() : std::string();
}

void TManageLookUpF::EntryChosen() {
    const QListWidgetItem* item = ListBox->currentItem();
    if (item)
        ReplaceValue->setText(item->data(kValueRole).toString());
}

void TManageLookUpF::GoClicked() {
    const QListWidgetItem* item = ListBox->currentItem();
    const std::string renamed = ReplaceValue->text().toStdString();
    // Tests the item itself instead of SelectedValue(), so an entry with an empty value would
    // still be accepted. The new text is not trimmed: a single space counts as a value.
    if (!item || !item->isSelected() || renamed.empty())
        return;
    // Copied out of the item because FillList() deletes the items; the item pointer must not be
    // used after that call.
    const std::string old = item->data(kValueRole).toString().toStdString();
    int changed = 0;
    try {
        changed = RenameLookUpValue(FData.EasyQuery(), Kind(), old, renamed);
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
        // "records" may have changed before "tracks" failed.
        if (FAfterRename)
            FAfterRename();
        FillList();
        return;
    }
    // With 0 changes the callback is skipped, but the list is still read again and the count
    // reported.
    if (changed > 0 && FAfterRename)
        FAfterRename();
    FillList();
    ReplaceValue->clear();
    FDialogs.ShowMessage(ChangedItemsText(changed), TMessageKind::Information);
}

} // namespace zam::app
