// The main window over a data folder of its own ($ZAM_HOME set to a fresh temporary folder),
// with the engine running and the test's dialogs answering every question.
#pragma once

#include "app/core/DataFiles.h"
#include "app/core/DataModule.h"
#include "app/gui/MainForm.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include "app/gui/LoadingForm.h"
#include "app/gui/SplashForm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QSplitter>
#include <QTableView>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zam::test {

using test::TEngineRun;

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() { ::setenv("ZAM_HOME", home.str().c_str(), 1); }
    ~MainWindowTest() override {
        form.reset();
        dm.reset();
        ::unsetenv("ZAM_HOME");
    }

    // The data folder as a first start leaves it, before the window exists.
    void PrepareFolder() { app::EnsureDataFolder(home.Path); }
    std::filesystem::path Sample() const { return home.Path / "Sample.edb"; }

    // A change to a database of the folder made before the window starts (the window's own
    // data module is not there yet): Body gets a table of it, opened.
    void ChangeTable(const std::filesystem::path& File, const std::string& Table,
                     const std::function<void(TEasyTable&)>& Body) {
        TEasyDatabase db;
        db.SetDatabaseName("Prepare");
        db.SetDatabaseFileName(File.string());
        db.SetConnected(true);
        {
            TEasyTable t;
            t.SetDatabaseName("Prepare");
            t.SetTableName(Table);
            t.Open();
            Body(t);
            t.Close();
        }
        db.SetConnected(false);
    }
    // The rows of a SELECT on a database of the folder, each row's values joined by "|".
    std::vector<std::string> Select(const std::filesystem::path& File, const std::string& Sql) {
        TEasyDatabase db;
        db.SetDatabaseName("Prepare");
        db.SetDatabaseFileName(File.string());
        db.SetConnected(true);
        std::vector<std::string> rows;
        {
            TEasyQuery q;
            q.SetDatabaseName("Prepare");
            q.SetSQL(Sql);
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) {
                std::string row;
                for (int i = 0; i < q.FieldCount(); ++i)
                    row += (i ? "|" : "") + q.Fields()[i]->AsString();
                rows.push_back(row);
            }
            q.Close();
        }
        db.SetConnected(false);
        return rows;
    }

    // Runs statements on a database of the folder, one after the other.
    void Exec(const std::filesystem::path& File, const std::vector<std::string>& Statements) {
        TEasyDatabase db;
        db.SetDatabaseName("Prepare");
        db.SetDatabaseFileName(File.string());
        db.SetConnected(true);
        {
            TEasyQuery q;
            q.SetDatabaseName("Prepare");
            for (const std::string& sql : Statements) {
                q.SetSQL(sql);
                q.ExecSQL();
            }
        }
        db.SetConnected(false);
    }

    // Makes the window and shows it: the start-up runs.
    app::TMainF& Start() {
        dm = std::make_unique<app::TDataModule>();
        form = std::make_unique<app::TMainF>(*dm, dialogs, home.Path);
        form->show();
        QApplication::processEvents(); // the layout settles, as in the program's event loop
        return *form;
    }

    // The plain text of a grid cell.
    std::string Cell(int Row, int Column) const {
        return form->Liste->model()->index(Row, Column).data().toString().toStdString();
    }
    // The grid's columns, the hidden id column included.
    int Columns() const { return form->Liste->model()->columnCount(); }
    // The cover strip's items and the record id of each.
    int CoverCount() const { return form->Covers->model()->rowCount(); }
    int CoverId(int Item) const { return form->Covers->model()->index(Item, 0).data(app::kCoverIdRole).toInt(); }
    // The id of the strip's current item, 0 when none.
    int CurrentCoverId() const {
        const QModelIndex current = form->Covers->currentIndex();
        return current.isValid() ? current.data(app::kCoverIdRole).toInt() : 0;
    }
    // Every cell of the grid, rows separated by newlines and cells by "|".
    std::string Shown() const {
        std::string text;
        for (int r = 0; r < form->RowCount(); ++r) {
            for (int c = 0; c < Columns(); ++c)
                text += Cell(r, c) + "|";
            text += "\n";
        }
        return text;
    }
    // The rows whose hidden id cell is filled.
    std::vector<int> RecordRows() const {
        std::vector<int> rows;
        for (int r = 0; r < form->RowCount(); ++r)
            if (!form->RowId(r).empty())
                rows.push_back(r);
        return rows;
    }

    TTempFolder home;
    TEngineRun engine;
    TTestDialogs dialogs;
    std::unique_ptr<app::TDataModule> dm;
    std::unique_ptr<app::TMainF> form;
};

} // namespace zam::test
