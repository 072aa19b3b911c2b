/*
 * Builds the main window's record list and fills the widgets that show it. LoadRecordList clears
 * the old list, offers the layouts in IndexBox and builds a TRecordList for the one in use;
 * ShowRecordList then fills the table, the alphabet buttons and the cover strip from it. Table and
 * strip share that one constant list through a shared pointer. ShowRecordList only adds alphabet
 * buttons and their rows, so the earlier ones must be gone before it is called.
 */
#include "app/gui/MainForm.h"

#include "app/core/DataModule.h"
#include "app/core/RecordList.h"
#include "app/gui/CoverStrip.h"
#include "app/gui/ListCellDelegate.h"
#include "app/gui/LoadingForm.h"
#include "app/gui/SplashForm.h"

#include "platform/db/Field.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace zam::app {

namespace {

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// The hourglass while the list is built, and the loading window in mode "loading"; both go on
// every way out.
class TLoadingScope {
public:
    // Only the window that belongs to the mode is kept and the other pointer stays null, so the
    // destructor touches just the one used here. Any mode but "splash" means the loading window.
    TLoadingScope(TLoadingF* Loading, TSplashF* Splash, const std::string& Mode)
        : FLoading(Mode == "splash" ? nullptr : Loading), FSplash(Mode == "splash" ? Splash : nullptr) {
        // Qt stacks override cursors, so this one needs exactly one restore, which the destructor
        // gives even when building the list throws.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (FSplash)
            FSplash->AddLine("Loading Database...");
        else if (FLoading)
            FLoading->ShowCentred();
    }
    ~TLoadingScope() {
        if (FLoading)
            FLoading->hide();
        if (FSplash)
            FSplash->SetProgressVisible(false);
        QApplication::restoreOverrideCursor();
    }
    TLoadingScope(const TLoadingScope&) = delete;
    TLoadingScope& operator=(const TLoadingScope&) = delete;

private:
    TLoadingF* FLoading;
    TSplashF* FSplash;
};

} // namespace

void TMainF::LoadRecordList(const std::string& Mode) {
    TBusy busy(*this);
    ClearRecordList();
    SearchEdit->clear();
    // A default palette drops any colouring set on the field.
    SearchEdit->setPalette(QPalette());
    TLoadingScope loading(FLoading, FSplash, Mode);

    // The layouts in the chooser, the active one chosen.
    const TListLayouts layouts = ReadLayouts(FDM.GroupOrderTable());
    {
        // Clearing and refilling the box changes its current index; unblocked, those signals would
        // look like the user choosing another layout.
        const QSignalBlocker blocker(IndexBox);
        IndexBox->clear();
        for (const TListLayout& layout : layouts.Layouts)
            IndexBox->addItem(Q(layout.Description));
        IndexBox->setCurrentIndex(layouts.InUse);
    }
    // Checked after the chooser is filled. With no layout in use there is no valid index for the
    // build below.
    if (layouts.InUse < 0)
        throw std::runtime_error("The collection \"" + CollectionName + "\" has no list layout (table \"grouporder\").");

    ShowRecordList(std::make_shared<const TRecordList>(
        BuildRecordList(FDM.EasyQuery(), FDM.ImagesTable(), PictureFolder(), layouts.Layouts[size_t(layouts.InUse)])));

    // 100 stays in force when the configuration is closed or its field is null, zero or negative.
    int thumb = 100;
    if (FDM.ConfigTable().Active()) {
        TField* field = FDM.ConfigTable().FieldByName("form_thumb");
        if (!field->IsNull() && field->AsInteger() > 0)
            thumb = field->AsInteger();
    }
    SetThumbSize(thumb);
}

// The collection's own folder under the configured picture root, or under "pictures" in the data
// folder when no root is set: "/data/pics" and "Films" give "/data/pics/Films".
std::filesystem::path TMainF::PictureFolder() const {
    std::string root;
    if (FDM.ConfigTable().Active())
        root = FDM.ConfigTable().FieldByName("path_images")->AsString();
    if (root.empty())
        root = (FDataFolder / "pictures").string();
    return std::filesystem::path(root) / CollectionName;
}

void TMainF::ShowRecordList(std::shared_ptr<const TRecordList> List) {
    FFillingList = true;
    const TRecordList& list = *List;
    const int n = list.ShownColumns();
    Liste->setUpdatesEnabled(false);
    // Spans belong to the view, not the model, so the old list's would otherwise lie over the new
    // rows.
    Liste->clearSpans();
    FListModel->SetList(List);
    for (int r = 0; r < int(list.Rows.size()); ++r) {
        const std::vector<TListCell>& row = list.Rows[size_t(r)];
        // A row may have fewer cells than there are columns, and a span is cut at the last shown
        // one: with 5 columns, a span of 4 at column 3 becomes 2.
        for (int c = 0; c < n && c < int(row.size()); ++c)
            if (row[size_t(c)].Span > 1)
                Liste->setSpan(r, c, 1, std::min(row[size_t(c)].Span, n - c));
    }
    // A column hidden for an earlier, narrower layout may be needed now, so all shown ones are
    // made visible before the one just after them is hidden.
    for (int c = 0; c < n; ++c)
        Liste->setColumnHidden(c, false);
    Liste->setColumnHidden(n, true);

    // Widths: the first four as at the start, then by content and fitted to the list.
    const std::vector<int> widest = ColumnTextWidths(list, Liste->font());
    const int start[] = {20, 150, 35, 35};
    for (int c = 0; c < n && c < 4; ++c)
        Liste->setColumnWidth(c, start[c]);
    // A column with text gets its widest text plus 10 pixels, so 90 becomes 100; one without text
    // keeps the width it has.
    for (int c = 0; c < n; ++c)
        if (widest[size_t(c)] > 0)
            Liste->setColumnWidth(c, widest[size_t(c)] + 6 + 4);
    FitListColumns();
    Liste->setUpdatesEnabled(true);

    // The alphabet.
    auto* alpha = static_cast<QVBoxLayout*>(AlphaList->layout());
    for (size_t i = 0; i < list.Alphabet.size(); ++i) {
        auto* button = new QToolButton(AlphaList);
        button->setObjectName(QString("Alpha_%1").arg(i));
        button->setText(Q(list.Alphabet[i].Letter));
        button->setAutoRaise(true);
        button->setFixedSize(24, 18);
        // The index is captured by value because the loop is long over when a click comes. Button
        // i belongs to entry i of FAlphaRows, which is why both are added in the same pass.
        connect(button, &QToolButton::clicked, this, [this, i] { OnAlphaClicked(int(i)); });
        alpha->insertWidget(int(i), button);
        FAlphaRows.push_back(list.Alphabet[i].Row);
    }
    SearchList = list.SearchList;

    // The cover strip: one item per record; its picture is read when it is first drawn.
    FCoverModel->SetList(std::move(List));
    // The fill is over only once the strip has its list too.
    FFillingList = false;
}

} // namespace zam::app
