// The index-build window's progress bar: a framed bar filled with a vertical colour
// gradient up to the progress, with a centred caption ("37/100" once a progress is set).
// Colours are given as 0x00BBGGRR values.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace zam::app {

class TTETGauge : public QWidget {
public:
    explicit TTETGauge(QWidget* Parent = nullptr);

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    int Progress() const { return FProgress; }
    const QString& Caption() const { return FCaption; }
    bool Autocaption() const { return FAutoCaption; }
    uint32_t Color1() const { return FStartColor; }
    uint32_t Color2() const { return FEndColor; }
    uint32_t Backcolor() const { return FBackColor; }

    // Ignored when Value equals the progress, is above Max or below Min (unless a change
    // of Max or Autocaption asks for the caption to be renewed); otherwise the progress
    // and the caption "<progress>/<max>" change and the bar paints at once.
    void SetProgress(int Value);
    // Ignored when unchanged or not below Max; a progress below it is raised to it.
    void SetMin(int Value);
    // Ignored when unchanged or when Min is not below it; a progress above it is lowered.
    void SetMax(int Value);
    void SetAutocaption(bool Value);
    void SetCaption(const QString& Value);
    void SetColor1(uint32_t Value);
    void SetColor2(uint32_t Value);
    void SetBackcolor(uint32_t Value);
    void inc() { SetProgress(FProgress + 1); }
    void dec() { SetProgress(FProgress - 1); }

    // The filled share in percent: (Progress - Min) / (Max - Min) x 100, halves to even.
    int Percent() const;
    // The filled width in pixels.
    int FilledWidth() const;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void MakeGradient();
    void RenewCaption();

    QImage FGradient; // made with the size at construction, stretched when painted
    uint32_t FBackColor = 0xFFFFFF;
    uint32_t FStartColor = 0xFFFFFF;
    uint32_t FEndColor = 0x00FFFF;
    int FProgress = 1;
    int FMax = 100;
    int FMin = 1;
    bool FAutoCaption = false;
    QString FCaption = QStringLiteral("TETGauge");
    bool FRefresh = false; // the next progress assignment goes through
};

// Windows' MulDiv: A x B / C rounded half away from zero (-1 for C = 0).
int MulDiv(int A, int B, int C);

} // namespace zam::app
