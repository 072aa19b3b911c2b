// The dialog "Details": one record of the open collection with all its fields, its condition
// and grades, its tracks and its cover pictures. Every control is bound to its field of the
// current row of RecordsTable, which the caller has put into edit or insert state and posts or
// cancels when the dialog returns (1 saved, 2 aborted). Tracks and covers are written at once.
//
// Keys (the dialog sees them before its controls; Ctrl means Ctrl alone): Enter saves from any
// control, the note included; Esc aborts; Ctrl + keypad plus / minus choose the next / previous
// side for the track entry; Ctrl + Del deletes the selected track; Ctrl + F1 looks the record up
// online.
#pragma once

#include <QDialog>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QToolButton;

namespace zam::app {

class TClock;
class TCoverImages;
class TDataLink;
class TLookUpEdit;
class TMainF;
class TRadioGroup;
class TTracksGrid;

// The 30 condition flags of a record in the order the dialog sets an unset one to "0".
const std::vector<std::string>& RecordFlagFields();

// The grade icon a stored grade shows (0 no grade, 1 "MINT" ... 9 "WORN / FAIR"); an empty
// text, "Not Graded" and any other text show 0.
int GradeButtonIcon(const std::string& Grade);

class TDetailsF : public QDialog {
    Q_OBJECT
public:
    // The dialog of Main's collection; covers are named with the time of Clock.
    explicit TDetailsF(TMainF& Main, QWidget* Parent = nullptr);
    TDetailsF(TMainF& Main, const TClock& Clock, QWidget* Parent = nullptr);
    ~TDetailsF() override;

    static constexpr int kSaved = 1;
    static constexpr int kAborted = 2;

    // Shows the dialog modally on the current row of RecordsTable (edit or insert state):
    // kSaved or kAborted.
    int Execute();
    // What showing the dialog does first: covers forgotten, first page, AutoAdd off, the
    // criteria, the list selections, the grade icons, empty flags set to "0", the covers, the
    // next side and track. The record must be in edit or insert state.
    void PrepareShow();

    // "&Save": the record contributed online when AutoAdd is set, then the dialog closes with
    // kSaved; a failed contribution keeps it open.
    void Save();
    // "Abort": closes with kAborted.
    void Abort();
    // "Show Fields Connected to Rillnet": the captions of the fields the online look-up fills
    // bold while it is checked.
    void ShowRNClick();

    // The suggestions under "  ZAM COVER GRADE" and "  ZAM VINYL GRADE" from the scales and boxes.
    void UpdateCoverSuggestion();
    void UpdateVinylSuggestion();
    // The criteria of the vinyl grade chosen in VinylGrade.
    void ShowVinylCriteria();

    bool AutoAdd() const { return FAutoAdd; }
    int CoverIcon() const { return FCoverIcon; }
    int VinylIcon() const { return FVinylIcon; }
    // The record's id as KeyEdit shows it; 0 when none.
    int RecordId() const;
    TCoverImages& Covers() { return *FCovers; }
    TDataLink& Link() { return *FLink; }

    // Catalogue data and the area above the pages.
    QLineEdit *TitleEdit, *CatEdit, *YearEdit, *SubtitleEdit;
    TLookUpEdit *LabelEdit, *CountryEdit, *ArtistEdit, *GenreEdit;
    QComboBox *SpeedEdit, *SizeEdit, *RecordsEdit, *AudioEdit;
    QLineEdit *RNKey, *KeyEdit;
    QDateEdit* RNUpdatedEdit;
    QToolButton* RNButton;
    QCheckBox* ShowRN;
    // Purchase and note.
    QDoubleSpinBox *PriceEdit, *PriceFromEdit, *PriceToEdit;
    QDateEdit* BuyDateEdit;
    QLineEdit* PlaceEdit;
    QPlainTextEdit* Note;
    // The record's tracks with the entry row, on the first page.
    TTracksGrid* TracksPanel;
    // Grading.
    TRadioGroup *RWGroup, *SSPGroup, *CornersGroup, *AgingGroup, *VVGGroup, *VAGGroup;
    QComboBox *CoverGrade, *VinylGrade;
    QLabel *ZamCoverGrade, *ZamVinylGrade;
    QTextBrowser* Criteria;
    QToolButton *CoverButton, *VinylButton;
    QTabWidget* Pages;
    QPushButton *SaveBtn, *AbortBtn;

    // The flag box of a flag field (objectName "Check" + field).
    QCheckBox* FlagBox(const std::string& Field) const;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void reject() override;

private:
    void Build();
    QWidget* BuildOverviewPage();
    QWidget* BuildGradingPage();
    QWidget* BuildLeftColumn();
    void BindFields();
    void WatchKeys(QWidget* Root);
    bool HandleKey(QKeyEvent* Event);
    void SelectListItems();
    void ShowGradeIcons();
    void NormaliseFlags();
    void AddLookUpValue(TLookUpEdit* Edit);
    std::filesystem::path CollectionCoverFolder() const;

    // The online look-up of the record (true when it changed the record, which is then shown
    // again) and, when the look-up set AutoAdd, its contribution (false when that failed).
    bool LookUpOnline();
    bool ContributeOnline();

    TMainF& FMain;
    std::unique_ptr<TClock> FOwnClock;
    const TClock& FClock;
    std::unique_ptr<TDataLink> FLink;
    TCoverImages* FCovers = nullptr;
    std::vector<QLabel*> FOnlineLabels;
    std::vector<QCheckBox*> FOnlineBoxes;
    bool FAutoAdd = false;
    int FCoverIcon = 0;
    int FVinylIcon = 0;
};

} // namespace zam::app
