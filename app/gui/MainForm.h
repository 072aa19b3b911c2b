// The main window "ZAM": menus, toolbar, the record list with its alphabet index, layout
// chooser and search edit on the left, the cover strip above the record view on the right, and
// the two command states (no collection open, a collection open).
#pragma once

#include "app/core/Dialogs.h"
#include "app/core/LookUps.h"
#include "app/core/ZamIni.h"
#include "app/gui/ListModel.h"

#include <QMainWindow>
#include <QPixmap>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QSlider;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTextBrowser;
class QToolButton;
class QWidget;

namespace zam {
class TEasyTable;
}

namespace zam::app {

class TCoverDelegate;
class TCoverPictures;
class TDataModule;
class TDetailsF;
class TDialogs;
class TLoadingF;
class TSplashF;
struct TRecordList;

// How the right panel is shared between the cover strip and the record view for a view style
// (0 covers only, 1 both, 2 record view only) and the stored strip height (0: a third of the panel).
struct TRightPanelLayout {
    bool CoversVisible = false;
    bool DisplayVisible = false;
    int CoversHeight = 0;
    int DisplayHeight = 0;
};
// None for an unknown style (the panel stays as it is). A stored height larger than the panel
// gives the whole panel to the strip.
std::optional<TRightPanelLayout> RightPanelLayout(int Style, int Spacer, int PanelHeight);

// Makes the layout named Description the active one of "grouporder" (active 1, every other 0).
void SetActiveLayout(TEasyTable& GroupOrder, const std::string& Description);

class TMainF : public QMainWindow {
    Q_OBJECT
public:
    // DataFolder holds "ZAM.DAT", "ZAM.ini", the templates and the default collection.
    TMainF(TDataModule& DM, TDialogs& Dialogs, std::filesystem::path DataFolder, QWidget* Parent = nullptr);
    ~TMainF() override;

    TDataModule& DM() { return FDM; }
    TDialogs& Dialogs() { return FDialogs; }
    const std::filesystem::path& DataFolder() const { return FDataFolder; }

    // What the other forms share through the main window.
    TLookUpList LabelList, ArtistList, GenreList, CountryList;
    std::vector<std::string> DeleteList;
    std::vector<std::string> SearchList; // sorted: group value, "§", grid row
    std::string CollectionName;
    std::string PictureURL;
    std::string FTPHost;
    // The online endpoints of "ZAM.ini" (the built-in ones without the file).
    TZamIni Endpoints;

    // The start-up runs when the window is first shown; tests that drive it themselves turn
    // that off before showing the window.
    void SetStartupOnShow(bool Run) { FStartupOnShow = Run; }
    bool StartupDone() const { return FStartupDone; }
    void MarkStartupDone() { FStartupDone = true; }

    // The two command states.
    void SetNoCollectionState();
    void SetCollectionOpenState();
    bool CollectionShown() const { return FCollectionShown; }

    // Opens the collection file (the window shows it, or stays without a collection and tells
    // why); Mode "splash" during the start-up, "loading" otherwise.
    bool OpenCollectionFile(const std::filesystem::path& File, const std::string& Mode);
    void CloseCollectionFile();
    // Rebuilds the record list, the alphabet, the layout chooser and the cover strip. Failures
    // propagate as exceptions.
    void LoadRecordList(const std::string& Mode);
    // The same for a command: a failure is shown, and the list is left empty.
    void ReloadRecordList();

    // The right panel by view style and stored strip height.
    void ApplyViewStyle(int Style, int Spacer);
    int ViewStyle() const { return FViewStyle; }
    // Window position and size, and the thumbnail size, as the settings row holds them.
    void ApplySavedGeometry(int Left, int Top, int Width, int Height);
    void SetThumbSize(int Edge);
    int ThumbEdge() const { return FThumbEdge; }

    TSplashF& Splash() { return *FSplash; }
    TLoadingF& Loading() { return *FLoading; }

    // The id in a grid row's hidden cell; empty for a header row.
    std::string RowId(int Row) const;
    // The grid row of a record id (read in the id column only), -1 when not shown.
    int RowOfId(int Id) const;
    // The rows of the list (group rows too), the current one (-1 when none), and a move to a row
    // (made current, brought into view, with what a row change does).
    int RowCount() const;
    int CurrentRow() const;
    void GoToRow(int Row);
    // The record commands: edit the record Id in the dialog "Details" (saved: posted, the list
    // read again at that record; aborted: cancelled); add a record (TakeTitle: with the title
    // of the current row's record or group); delete the current row's record with its tracks,
    // covers and picture files after the question.
    void EditRecordWithId(int Id);
    void AddRecord(bool TakeTitle);
    void DeleteCurrentRecord();
    // Whether the cover item of a record shows its own picture (not the placeholder).
    bool HasCoverPicture(int Id);
    // The grid row each alphabet button goes to.
    const std::vector<int>& AlphaRows() const { return FAlphaRows; }

    // Renders the record with Id in Display through the template the settings name (the first
    // record when none has the id: 0 refreshes the view); a failure is shown, and the view
    // keeps what it showed.
    void ShowRecord(int Id);
    // The folder of the open collection's pictures.
    std::filesystem::path PictureFolder() const;
    // Whether the Alt key is held (set by a key with Alt alone, cleared by any key's release).
    bool AltHeld() const { return FAltHeld; }

    // The widgets and actions, also for the tests.
    QTableView* Liste;
    QWidget* AlphaList;
    QComboBox* IndexBox;
    QLineEdit* SearchEdit;
    QListView* Covers;
    QTextBrowser* Display;
    QWidget* Content;
    QWidget* AdvPanel1;
    QLabel* RecImg;
    QSplitter* PanelSplitter;
    QSplitter* CoverSplitter;
    QSlider* ThumbSize;
    QToolButton *OpenBtn, *CloseBtn, *EditBtn, *AddBtn, *RemoveBtn, *ReloadBtn, *PrintLabel, *Printer, *StyleCoversBtn,
        *StyleBothBtn, *StyleViewBtn, *ZamToGoBtn;
    QMenu *CollectionMenu, *RecordsMenu, *ToolsMenu, *DataMenu, *HelpMenu;
    QAction *CreateCollection, *OpenCollection, *CloseCollection, *DeleteCollection, *Configuration, *Exit, *NewRecord,
        *EditRecord, *DeleteRecord, *CompareList, *LinkRillnet, *SynchRillnet, *ManageLookUp, *ImportData, *ExportData,
        *BackupRestore, *AboutZam;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildActions();
    void BuildMenus();
    void BuildToolBar();
    void BuildPanels();
    QToolButton* ToolButton(const char* Name, const QString& Tip, const QIcon& Icon);
    void Tell(const std::string& Text, TMessageKind Kind);

    void ShowRecordList(std::shared_ptr<const TRecordList> List);
    void FitListColumns();
    void LayOutRightPanel();
    void RebuildCoverIcons();
    void ClearRecordList();

    void OnOpenCollection();
    void OnCloseCollection();
    void OnCreateCollection();
    void OnDeleteCollection();
    void OnRowChanged(int Row);
    void OnAlphaClicked(int Index);
    void OnLayoutChosen(int Index);
    void OnCoverClicked(const QModelIndex& Item);
    void OnSearchChanged(const QString& Text);
    void OnListDoubleClicked(const QModelIndex& Cell);
    void OnCoverDoubleClicked(const QModelIndex& Item);
    void StartSearch();
    // The window's keys (it sees every key of its widgets first) and the list's wheel; true
    // when the event is consumed.
    bool NavigationEvent(QObject* Watched, QEvent* Event);
    bool OnKeyDown(QKeyEvent& Key);
    void OnViewStyleButton(int Style);
    void OnThumbSizeChanged(int Edge);
    void OnCoverSplitterMoved(int Position);
    void SaveSettings();
    // While the start-up or a list load runs, the engine lets events through: the window takes
    // no commands then, and a close waits until the work is done.
    class TBusy {
    public:
        explicit TBusy(TMainF& Form);
        ~TBusy();
        TBusy(const TBusy&) = delete;
        TBusy& operator=(const TBusy&) = delete;

    private:
        TMainF& FForm;
    };
    void SetInputEnabled(bool Enabled);
    // Writes one integer of the settings row (edit, post); a failure is shown.
    void StoreSetting(const char* Field, int Value);

    TDataModule& FDM;
    TDialogs& FDialogs;
    std::filesystem::path FDataFolder;
    TSplashF* FSplash;
    TLoadingF* FLoading;
    QStackedWidget* FCentre;
    int FBusy = 0;
    bool FCloseWhenDone = false;
    bool FStartupOnShow = true;
    bool FStartupDone = false;
    bool FCollectionShown = false;
    bool FCoverFollow = true;
    bool FAltHeld = false;
    bool FFillingList = false;
    int FViewStyle = 1;
    int FSpacer = 0;
    int FThumbEdge = 100;
    std::vector<int> FAlphaRows;
    // The list as built, shown by the grid and the strip through their models.
    TRecordListModel* FListModel = nullptr;
    TCoverListModel* FCoverModel = nullptr;
    // The cover pictures as the strip draws them.
    std::unique_ptr<TCoverPictures> FCoverPictures;
    TCoverDelegate* FCoverDelegate = nullptr;
    // The dialog "Details", made on first use and kept for every record after.
    TDetailsF* FDetails = nullptr;
    TDetailsF& Details();
};

} // namespace zam::app
