/*
 * Draws a finished report, laid out in points, on a printer, into a PDF file or into an image.
 * PaintReportPage paints one page at the device's resolution; PaintReport goes through the pages,
 * asking the progress callback before each. PrintReport and WriteReportPdf put a painter around
 * that, return false when the callback stops them and throw when the output fails. PrintReport
 * sets no page layout itself, so PrepareReportPrinter has to come before it.
 */
#include "app/gui/ReportPainter.h"

#include "platform/SysUtils.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <algorithm>
#include <system_error>

namespace zam::app {
namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

QFont FontOf(const TReportFont& Font) {
    QFont font;
    if (Font.Family == TReportFontFamily::Typewriter) {
        font.setFamily("DejaVu Sans Mono");
        // The hint guides Qt to a similar font where the named family is not installed.
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    } else {
        font.setFamily("DejaVu Sans");
        font.setStyleHint(QFont::SansSerif);
    }
    // The size stays in points: Qt converts it for the device painted on, so it must not go
    // through TScale as well.
    font.setPointSizeF(Font.Size);
    font.setBold(Font.Bold);
    return font;
}

Qt::Alignment AlignmentOf(TReportAlign Align) {
    switch (Align) {
    case TReportAlign::Right:
        return Qt::AlignRight;
    case TReportAlign::Center:
        return Qt::AlignHCenter;
    case TReportAlign::Left:
        break;
    }
    return Qt::AlignLeft;
}

// Points to the device's pixels.
struct TScale {
    // Pixels per point in each direction: at 600 dpi the factor is 600 / 72, and a left edge of 36
    // points lands on pixel 300.
    double X, Y;
    QRectF Rect(const TReportBox& Box) const { return {Box.Left * X, Box.Top * Y, Box.Width * X, Box.Height * Y}; }
};

void PaintTexts(QPainter& Painter, const TScale& Scale, const std::vector<TReportText>& Texts) {
    for (const TReportText& text : Texts) {
        if (text.Text.empty())
            continue;
        const QFont font = FontOf(text.Font);
        Painter.setFont(font);
        const QRectF box = Scale.Rect(text.Box);
        // Measured for the device painted on; widths taken for the screen would not fit a box
        // given in the printer's pixels.
        const QFontMetricsF metrics(Painter.font(), Painter.device());
        // Text too wide for its box is cut and ends in an ellipsis, so it does not run into the
        // next field.
        const QString shown = metrics.elidedText(Q(text.Text), Qt::ElideRight, box.width());
        Painter.drawText(box, int(AlignmentOf(text.Align) | Qt::AlignVCenter | Qt::TextSingleLine), shown);
    }
}

} // namespace

QPageLayout ReportPageLayout(const TReport& Report) {
    // The page size is given upright and the orientation turns it: a landscape label of 200 x 100
    // points becomes a size of 100 x 200 with Landscape. Reports of other kinds get A4. ExactMatch
    // keeps a label from being taken for a standard size close to it.
    const double shorter = std::min(Report.PageWidth, Report.PageHeight);
    const double longer = std::max(Report.PageWidth, Report.PageHeight);
    QPageSize size;
    if (Report.Kind != TReportKind::Label)
        size = QPageSize(QPageSize::A4);
    else
        size = QPageSize(QSizeF(shorter, longer), QPageSize::Point, "Label", QPageSize::ExactMatch);
    return QPageLayout(size, Report.Landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Point);
}

void PrepareReportPrinter(QPrinter& Printer, const TReport& Report) {
    // Places the origin at the paper's corner instead of the printable area's, matching the zero
    // margins of the layout.
    Printer.setFullPage(true);
    Printer.setPageLayout(ReportPageLayout(Report));
    Printer.setDocName(Q(Report.Caption));
}

void PaintReportPage(QPainter& Painter, const TReport& Report, size_t Page) {
    // A page number past the end paints nothing.
    if (Page >= Report.Pages.size())
        return;
    const TReportPage& page = Report.Pages[Page];
    const TScale scale{Painter.device()->logicalDpiX() / 72.0, Painter.device()->logicalDpiY() / 72.0};
    // The caller's pen, font and hints are put back at the end, so pages can be painted in turn
    // with one painter.
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(Qt::black);
    for (const TReportLine& line : page.Lines) {
        QPen pen(Qt::black);
        // Line widths are in points too: half a point at 600 dpi is about 4.2 pixels.
        pen.setWidthF(line.Width * scale.Y);
        Painter.setPen(pen);
        Painter.drawLine(QPointF(line.X1 * scale.X, line.Y1 * scale.Y), QPointF(line.X2 * scale.X, line.Y2 * scale.Y));
    }
    Painter.setPen(Qt::black);
    PaintTexts(Painter, scale, page.Title);
    for (const TReportRow& row : page.Rows)
        PaintTexts(Painter, scale, row.Fields);
    PaintTexts(Painter, scale, page.Footer);
    PaintTexts(Painter, scale, page.Texts);
    Painter.restore();
}

bool PaintReport(QPainter& Painter, QPagedPaintDevice& Device, const TReport& Report, const TPageProgress& Progress) {
    for (size_t p = 0; p < Report.Pages.size(); ++p) {
        // Pages are reported counting from 1, before they are painted; false stops the run there.
        // An empty callback means no reports and no stopping.
        if (Progress && !Progress(p + 1, Report.Pages.size()))
            return false;
        // Beginning the painter has already opened the first page, so a new one is started only
        // between pages; otherwise the output would begin with a blank sheet.
        if (p > 0)
            Device.newPage();
        PaintReportPage(Painter, Report, p);
    }
    return true;
}

bool PrintReport(QPrinter& Printer, const TReport& Report, const TPageProgress& Progress) {
    QPainter painter;
    if (!painter.begin(&Printer))
        throw Exception("The printer \"" + Printer.printerName().toStdString() + "\" cannot print.");
    if (!PaintReport(painter, Printer, Report, Progress)) {
        // Aborted before the painter ends, because ending it would finish the job normally.
        Printer.abort();
        painter.end();
        return false;
    }
    if (!painter.end())
        throw Exception("The report could not be printed.");
    return true;
}

bool WriteReportPdf(const std::filesystem::path& File, const TReport& Report, const TPageProgress& Progress) {
    // The PDF is written under a second name and renamed when complete, so an existing file stays
    // as it was if the run is stopped or fails.
    std::filesystem::path part = File;
    part += ".part";
    std::error_code ignored;
    bool done = false;
    {
        // The writer lives only in this block: the file must be closed before its size is checked
        // and it is renamed.
        QPdfWriter writer(QString::fromStdString(part.string()));
        writer.setPageLayout(ReportPageLayout(Report));
        // This is also the resolution PaintReportPage reads back for its scale.
        writer.setResolution(600);
        writer.setTitle(Q(Report.Caption));
        writer.setCreator("ZAM");
        QPainter painter;
        if (!painter.begin(&writer))
            throw Exception("Cannot create the file \"" + File.string() + "\".");
        done = PaintReport(painter, writer, Report, Progress);
        painter.end();
    }
    if (!done) {
        std::filesystem::remove(part, ignored);
        return false;
    }
    std::error_code error;
    // Writing may fail without an exception, so an empty file counts as a failure. When the size
    // cannot be read the result is not 0, hence the separate look at error.
    if (std::filesystem::file_size(part, error) == 0 || error) {
        std::filesystem::remove(part, ignored);
        throw Exception("Cannot write the file \"" + File.string() + "\".");
    }
    // Replaces a file already there under the final name.
    std::filesystem::rename(part, File, error);
    if (error) {
        std::filesystem::remove(part, ignored);
        throw Exception("Cannot write the file \"" + File.string() + "\". " + error.message());
    }
    return true;
}

QImage RenderReportPage(const TReport& Report, size_t Page, int Dpi) {
    // Adding 0.5 rounds to the nearest pixel: 595 points at 96 dpi are 793.3, so 793.
    QImage image(int(Report.PageWidth * Dpi / 72.0 + 0.5), int(Report.PageHeight * Dpi / 72.0 + 0.5),
                 QImage::Format_RGB32);
    // PaintReportPage takes its scale from the image's resolution, so this must be set before the
    // painter starts. 96 dpi gives 3780 dots per metre, which Qt reads back as 96.
    const int dotsPerMeter = int(Dpi / 0.0254 + 0.5);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    // A new QImage has undefined pixels, and the page paints no background of its own.
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintReportPage(painter, Report, Page);
    return image;
}

} // namespace zam::app
