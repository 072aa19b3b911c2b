// Paints the reports (app/core/Reports.h) with QPainter: on a printer, into a PDF file, on
// the pages of a print preview, or into a picture.
#pragma once

#include "app/core/Reports.h"

#include <QImage>
#include <QPageLayout>

#include <cstddef>
#include <filesystem>
#include <functional>

class QPainter;
class QPagedPaintDevice;
class QPrinter;

namespace zam::app {

// Told before each page is painted: its number from 1 and the page count; false stops.
using TPageProgress = std::function<bool(size_t Page, size_t Pages)>;

// The report's paper: its size and orientation, no margins (the report places everything).
QPageLayout ReportPageLayout(const TReport& Report);

// Makes Printer ready for the report: its paper, the whole page to paint on, the job's name.
void PrepareReportPrinter(QPrinter& Printer, const TReport& Report);

// Paints page Page (from 0) on Painter, whose device shows the report's page from its top
// left corner at the device's resolution.
void PaintReportPage(QPainter& Painter, const TReport& Report, size_t Page);

// Paints every page, a new page of Device before each but the first. False when Progress
// stopped the run (the pages before are painted).
bool PaintReport(QPainter& Painter, QPagedPaintDevice& Device, const TReport& Report,
                 const TPageProgress& Progress = {});

// Prints on a printer made ready with PrepareReportPrinter: false when stopped (the job is
// aborted). Raises when the printer cannot be started.
bool PrintReport(QPrinter& Printer, const TReport& Report, const TPageProgress& Progress = {});

// Writes the report as a PDF file: through a new file beside it that replaces File at the
// end, so a failed or stopped run leaves File as it was. False when stopped; raises when the
// file cannot be written.
bool WriteReportPdf(const std::filesystem::path& File, const TReport& Report, const TPageProgress& Progress = {});

// A page as a picture at Dpi dots per inch on white.
QImage RenderReportPage(const TReport& Report, size_t Page, int Dpi);

} // namespace zam::app
