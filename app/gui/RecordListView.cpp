#include "app/gui/MainForm.h"

#include "app/core/DataModule.h"
#include "app/core/RecordList.h"
#include "app/gui/CoverStrip.h"
#include "app/gui/ListCellDelegate.h"
#include "app/gui/LoadingForm.h"
#include "app/gui/SplashForm.h"

#include "platform/db/Field.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHash>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStringList>
#include <QTableWidget>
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
    TLoadingScope(TLoadingF* Loading, TSplashF* Splash, const std::string& Mode)
        : FLoading(Mode == "splash" ? nullptr : Loading), FSplash(Mode == "splash" ? Splash : nullptr) {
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
    SearchEdit->setPalette(QPalette());
    TLoadingScope loading(FLoading, FSplash, Mode);

    // The layouts in the chooser, the active one chosen.
    const TListLayouts layouts = ReadLayouts(FDM.GroupOrderTable());
    {
        const QSignalBlocker blocker(IndexBox);
        IndexBox->clear();
        for (const TListLayout& layout : layouts.Layouts)
            IndexBox->addItem(Q(layout.Description));
        IndexBox->setCurrentIndex(layouts.InUse);
    }
    if (layouts.InUse < 0)
        throw std::runtime_error("The collection \"" + CollectionName + "\" has no list layout (table \"grouporder\").");

    std::string pictureRoot;
    if (FDM.ConfigTable().Active())
        pictureRoot = FDM.ConfigTable().FieldByName("path_images")->AsString();
    if (pictureRoot.empty())
        pictureRoot = (FDataFolder / "pictures").string();
    const std::filesystem::path pictureFolder = std::filesystem::path(pictureRoot) / CollectionName;

    const TRecordList list = BuildRecordList(FDM.EasyQuery(), FDM.ImagesTable(), pictureFolder,
                                             layouts.Layouts[size_t(layouts.InUse)]);
    ShowRecordList(list);

    int thumb = 100;
    if (FDM.ConfigTable().Active()) {
        TField* field = FDM.ConfigTable().FieldByName("form_thumb");
        if (!field->IsNull() && field->AsInteger() > 0)
            thumb = field->AsInteger();
    }
    SetThumbSize(thumb);
}

void TMainF::ShowRecordList(const TRecordList& List) {
    FFillingList = true;
    const int n = List.ShownColumns();
    Liste->setUpdatesEnabled(false);
    Liste->setColumnCount(n + 1);
    Liste->setRowCount(int(List.Rows.size()));
    // Widths by content while the cells are written: a group value that spans several columns
    // widens none of them.
    QFont boldFont = Liste->font();
    boldFont.setBold(true);
    const QFontMetrics plainMetrics(Liste->font());
    const QFontMetrics boldMetrics(boldFont);
    std::vector<int> widest(size_t(n), 0);
    // The same value recurs in many records (artists, labels, years): each text is measured once.
    QHash<QString, int> measured;
    measured.reserve(4096);
    // The view learns of the cells when it draws them; no signal per cell while they are written.
    QSignalBlocker quietModel(Liste->model());
    for (int r = 0; r < int(List.Rows.size()); ++r) {
        const std::vector<TListCell>& row = List.Rows[size_t(r)];
        for (int c = 0; c < int(row.size()) && c <= n; ++c) {
            const TListCell& cell = row[size_t(c)];
            if (cell.Text.empty())
                continue;
            const QString text = Q(cell.Text);
            Liste->setItem(r, c, new QTableWidgetItem(text));
            if (c == n)
                continue;
            if (cell.Span > 1) {
                Liste->setSpan(r, c, 1, std::min(cell.Span, n - c));
                continue;
            }
            auto known = measured.constFind(text);
            if (known == measured.constEnd()) {
                bool bold = false;
                const QString shown = CellPlainText(text, &bold);
                known = measured.insert(text, (bold ? boldMetrics : plainMetrics).horizontalAdvance(shown));
            }
            widest[size_t(c)] = std::max(widest[size_t(c)], *known);
        }
    }
    quietModel.unblock();
    for (int c = 0; c < n; ++c)
        Liste->setColumnHidden(c, false);
    Liste->setColumnHidden(n, true);

    // Widths: the first four as at the start, then by content and fitted to the list.
    const int start[] = {20, 150, 35, 35};
    for (int c = 0; c < n && c < 4; ++c)
        Liste->setColumnWidth(c, start[c]);
    for (int c = 0; c < n; ++c)
        if (widest[size_t(c)] > 0)
            Liste->setColumnWidth(c, widest[size_t(c)] + 6 + 4);
    FitListColumns();
    Liste->setUpdatesEnabled(true);

    // The alphabet.
    auto* alpha = static_cast<QVBoxLayout*>(AlphaList->layout());
    for (size_t i = 0; i < List.Alphabet.size(); ++i) {
        auto* button = new QToolButton(AlphaList);
        button->setObjectName(QString("Alpha_%1").arg(i));
        button->setText(Q(List.Alphabet[i].Letter));
        button->setAutoRaise(true);
        button->setFixedSize(24, 18);
        connect(button, &QToolButton::clicked, this, [this, i] { OnAlphaClicked(int(i)); });
        alpha->insertWidget(int(i), button);
        FAlphaRows.push_back(List.Alphabet[i].Row);
    }
    SearchList = List.SearchList;

    // The cover strip: one item per record; its picture is read when it is first drawn. The
    // items go in at once, their data set without a signal per item (the strip is laid out
    // again when the thumb size is set).
    Covers->setUpdatesEnabled(false);
    Covers->insertItems(0, QStringList(qsizetype(List.Covers.size()), QString()));
    const QSignalBlocker quietCovers(Covers->model());
    for (int i = 0; i < int(List.Covers.size()); ++i) {
        const TCoverItem& cover = List.Covers[size_t(i)];
        QListWidgetItem* item = Covers->item(i);
        item->setData(kCoverIdRole, cover.Id);
        QList<QVariant> grades;
        for (int g : cover.GradeIcons)
            grades.append(g);
        item->setData(kCoverGradesRole, grades);
        if (cover.Picture)
            item->setData(kCoverPathRole, QString::fromStdString(cover.Picture->string()));
    }
    Covers->setUpdatesEnabled(true);
    FFillingList = false;
}

} // namespace zam::app
