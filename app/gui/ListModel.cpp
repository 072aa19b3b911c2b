/*
 * Serves one shared, read-only TRecordList to the table and to the cover strip, turning cells into
 * Qt values when a view asks for them. SetList swaps the list inside a model reset and drops the
 * id index, which the next look-up by id builds again. Both models hold a list at all times, an
 * empty one if need be, so the other methods read it without a null test.
 */
#include "app/gui/ListModel.h"

#include <QString>

#include <charconv>

namespace zam::app {

namespace {

// One empty list is shared by both models and stands in wherever SetList is given null.
const std::shared_ptr<const TRecordList>& EmptyList() {
    static const auto empty = std::make_shared<const TRecordList>();
    return empty;
}

// RowId returns a reference, so its empty answer has to be an object that outlives the call.
const std::string kNoId;

} // namespace

TRecordListModel::TRecordListModel(QObject* Parent) : QAbstractTableModel(Parent), FList(EmptyList()) {}

TRecordListModel::~TRecordListModel() = default;

void TRecordListModel::SetList(std::shared_ptr<const TRecordList> List) {
    beginResetModel();
    FList = List ? std::move(List) : EmptyList();
    // The index belongs to the old list; kept, it would send an id to a row that now holds another
    // record.
    FRowOfId.clear();
    endResetModel();
}

const std::string& TRecordListModel::RowId(int Row) const {
    if (Row < 0 || size_t(Row) >= FList->Rows.size())
        return kNoId;
    return FList->HiddenId(Row);
}

int TRecordListModel::RowOfId(int Id) const {
    // An empty map means "not built yet". A list without any readable id therefore is scanned
    // again at each call, which gives the same answer, -1.
    if (FRowOfId.empty()) {
        const int idColumn = IdColumn();
        FRowOfId.reserve(FList->Covers.size());
        for (size_t r = 0; r < FList->Rows.size(); ++r) {
            // Relies on rows that reach as far as the id column: the cell is read without a test
            // of the row's length.
            const std::string& text = FList->Rows[r][size_t(idColumn)].Text;
            if (text.empty())
                continue;
            int id = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
            // The whole text has to be a number that fits an int: "12" counts, "12a" and an
            // overflowing value are passed over.
            if (error == std::errc() && end == text.data() + text.size())
                FRowOfId.emplace(id, int(r)); // the first row of an id counts
        }
    }
    const auto found = FRowOfId.find(Id);
    return found == FRowOfId.end() ? -1 : found->second;
}

int TRecordListModel::rowCount(const QModelIndex& Parent) const {
    // A valid parent would be a cell, and cells of a table have no children.
    return Parent.isValid() ? 0 : int(FList->Rows.size());
}

int TRecordListModel::columnCount(const QModelIndex& Parent) const {
    // The hidden id column is the one added, so callers that want the shown columns subtract it
    // again.
    return Parent.isValid() || FList->Columns.empty() ? 0 : FList->ShownColumns() + 1;
}

QVariant TRecordListModel::data(const QModelIndex& Index, int Role) const {
    if (Role != Qt::DisplayRole || !Index.isValid() || size_t(Index.row()) >= FList->Rows.size())
        return {};
    const std::vector<TListCell>& row = FList->Rows[size_t(Index.row())];
    // A row may hold fewer cells than the model has columns; the rest show as empty.
    if (size_t(Index.column()) >= row.size())
        return {};
    return QString::fromStdString(row[size_t(Index.column())].Text);
}

Qt::ItemFlags TRecordListModel::flags(const QModelIndex& Index) const {
    return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

TCoverListModel::TCoverListModel(QObject* Parent) : QAbstractListModel(Parent), FList(EmptyList()) {}

TCoverListModel::~TCoverListModel() = default;

void TCoverListModel::SetList(std::shared_ptr<const TRecordList> List) {
    beginResetModel();
    FList = List ? std::move(List) : EmptyList();
    FItemOfId.clear();
    endResetModel();
}

int TCoverListModel::ItemOfId(int Id) const {
    if (FItemOfId.empty()) {
        FItemOfId.reserve(FList->Covers.size());
        for (size_t i = 0; i < FList->Covers.size(); ++i)
            FItemOfId.emplace(FList->Covers[i].Id, int(i)); // the first item of an id counts
    }
    const auto found = FItemOfId.find(Id);
    return found == FItemOfId.end() ? -1 : found->second;
}

int TCoverListModel::IdOf(int Item) const {
    // An item outside the strip gives 0 instead of an id.
    return Item >= 0 && size_t(Item) < FList->Covers.size() ? FList->Covers[size_t(Item)].Id : 0;
}

int TCoverListModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : int(FList->Covers.size());
}

QVariant TCoverListModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || size_t(Index.row()) >= FList->Covers.size())
        return {};
    const TCoverItem& cover = FList->Covers[size_t(Index.row())];
    switch (Role) {
    case kCoverIdRole:
        return cover.Id;
    case kCoverGradesRole: {
        QList<QVariant> grades;
        for (int g : cover.GradeIcons)
            grades.append(g);
        return grades;
    }
    case kCoverPathRole:
        return cover.Picture ? QString::fromStdString(cover.Picture->string()) : QString();
    default:
        return {};
    }
}

} // namespace zam::app
