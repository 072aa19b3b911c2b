// The dialog "Rillnet": the candidates a look-up found in the online record database, each with
// its front cover, next to the edited record's own values; "Choose" (or Enter, or a double
// click) takes the current candidate, "Abort" (or Esc) none, "Auto-add" asks for the record to
// be added online when it is saved.
#pragma once

#include "app/core/OnlineDatabase.h"

#include <QDialog>
#include <QPixmap>

#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QTableWidget;

namespace zam::app {

// The dialog's results.
inline constexpr int kRillnetChoose = 1;
inline constexpr int kRillnetAbort = 2;
inline constexpr int kRillnetAutoAdd = 4;

// The edge of a candidate's picture in the grid (the row height).
inline constexpr int kRillnetPictureEdge = 75;

// The picture of a cover at the picture store's address BaseURL for the server's file name
// FileName, scaled into Edge by Edge pixels; the placeholder of a record without a cover when the
// name is empty or not a plain file name, or when the picture cannot be fetched or read.
QPixmap CandidatePicture(const std::string& BaseURL, const std::string& FileName, int Edge);
// The bytes at Address read as a JPEG picture; raises when they cannot be fetched or read.
QPixmap DownloadJpegPicture(const std::string& Address);

// The edited record's values shown for comparison.
struct TRillnetLocal {
    std::string Title, Cat, Label, Released, Country;
};

class TRillnetF : public QDialog {
public:
    // Candidates: rows of the online "records"; Pictures: one for each candidate (missing ones
    // show the placeholder).
    TRillnetF(TOnlineRows Candidates, std::vector<QPixmap> Pictures, const TRillnetLocal& Local,
              QWidget* Parent = nullptr);

    // The candidate of the current row (the first one at first).
    size_t CurrentCandidate() const;
    const TOnlineRows& Candidates() const { return FCandidates; }

    QTableWidget* RNGrid;
    QPushButton* ChooseBtn;
    QPushButton* AbortBtn;
    QPushButton* AutoAddBtn;
    QLineEdit* TitleEdit;
    QLineEdit* CatEdit;
    QLineEdit* LabelEdit;
    QLineEdit* ReleasedEdit;
    QLineEdit* CountryEdit;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    // The window's close button and Esc: "Abort".
    void reject() override;

private:
    TOnlineRows FCandidates;
};

} // namespace zam::app
