// The record list and the cover strip as item models over one built TRecordList: the views ask
// for the cells they draw, so a list of tens of thousands of rows is shown without making an
// item per cell. The list model's columns are the layout's columns and the hidden id column;
// the cover model has one item per record.
#pragma once

#include "app/core/RecordList.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>

#include <memory>
#include <string>
#include <unordered_map>

namespace zam::app {

// What a cover item of the strip holds besides its picture: its record's id, its grade icon
// indexes (cover, then vinyl) and the front cover's file (empty when none).
constexpr int kCoverIdRole = Qt::UserRole;
constexpr int kCoverGradesRole = Qt::UserRole + 1;
constexpr int kCoverPathRole = Qt::UserRole + 2;

class TRecordListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRecordListModel(QObject* Parent = nullptr);
    ~TRecordListModel() override;

    // Shows List (the views are told of the whole change at once); an empty list shows nothing.
    void SetList(std::shared_ptr<const TRecordList> List);
    const TRecordList& List() const { return *FList; }
    std::shared_ptr<const TRecordList> SharedList() const { return FList; }

    // The id in a row's hidden cell; empty for a group row and outside the list.
    const std::string& RowId(int Row) const;
    // The row of a record id read in the id column only, -1 when not shown.
    int RowOfId(int Id) const;
    // The column of the hidden ids: the number of shown columns.
    int IdColumn() const { return FList->ShownColumns(); }

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;

private:
    std::shared_ptr<const TRecordList> FList;
    // Row by record id, made when first asked.
    mutable std::unordered_map<int, int> FRowOfId;
};

class TCoverListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TCoverListModel(QObject* Parent = nullptr);
    ~TCoverListModel() override;

    void SetList(std::shared_ptr<const TRecordList> List);
    // The item of a record id, -1 when none.
    int ItemOfId(int Id) const;
    int IdOf(int Item) const;

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const TRecordList> FList;
    mutable std::unordered_map<int, int> FItemOfId;
};

} // namespace zam::app
