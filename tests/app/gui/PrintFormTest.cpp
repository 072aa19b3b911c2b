// Printing driven as a person would: the print dialog's tree with Print only on an entry that
// has a report, the compact report written as a PDF (kept in the screenshots folder for
// review, its first page drawn as a picture), the standard report in the preview, a label
// printed from the main window on a printer that writes PDF, and the PDF writer's failures.
#include "app/gui/PrintForm.h"
#include "app/core/Clock.h"
#include "app/core/DataModule.h"
#include "app/core/Reports.h"
#include "app/core/SampleCollection.h"
#include "app/gui/ReportPainter.h"
#include "tests/app/gui/MainFormTestFixture.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include <QApplication>
#include <QLineEdit>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace zam::app {
namespace {

namespace fs = std::filesystem;
using test::TEngineRun;

std::vector<std::string> Names(const fs::path& Folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string FileBytes(const fs::path& File) {
    std::ifstream in(File, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a PDF file says of itself: its page count and the size of its pages in points.
struct TPdfFacts {
    bool IsPdf = false;
    int Pages = -1;
    std::vector<std::pair<double, double>> PageSizes;
};

TPdfFacts ReadPdf(const fs::path& File) {
    const std::string bytes = FileBytes(File);
    TPdfFacts facts;
    facts.IsPdf = bytes.rfind("%PDF-", 0) == 0;
    std::smatch m;
    if (std::regex_search(bytes, m, std::regex(R"(/Type\s*/Pages\b[^>]*?/Count\s+(\d+))")))
        facts.Pages = std::stoi(m[1]);
    const std::regex box(R"(/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\])");
    for (auto i = std::sregex_iterator(bytes.begin(), bytes.end(), box); i != std::sregex_iterator(); ++i)
        facts.PageSizes.emplace_back(std::stod((*i)[1]), std::stod((*i)[2]));
    return facts;
}

// Runs Act on the modal dialog with this object name as soon as it is shown; other dialogs
// shown before it are left alone. A dialog that does not come fails the test.
void WhenDialogShown(const QString& Name, std::function<void(QWidget&)> Act) {
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, Name, Act = std::move(Act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal->objectName() == Name) {
            timer->stop();
            timer->deleteLater();
            Act(*modal);
        } else if (++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the dialog " << Name.toStdString() << " was not shown";
        }
    });
    timer->start();
}

// A printer chosen by the test instead of a person: it writes PDF into a file.
class TPdfPrinterSetup : public TPrinterSetup {
public:
    explicit TPdfPrinterSetup(fs::path File) : FFile(std::move(File)) {}
    bool Choose(QPrinter& Printer, QWidget*) override {
        ++Asked;
        Printer.setOutputFormat(QPrinter::PdfFormat);
        Printer.setOutputFileName(QString::fromStdString(FFile.string()));
        return true;
    }
    int Asked = 0;

private:
    fs::path FFile;
};

// Chooses the PDF file in "Output Options" and presses OK.
void ChooseFile(QWidget& Dialog, const fs::path& File) {
    auto& options = dynamic_cast<TOutputOptionsF&>(Dialog);
    options.FileBtn->click();
    options.FileEdit->setText(QString::fromStdString(File.string()));
    options.OkBtn->click();
}

// The dark pixels of a region of a picture.
int DarkPixels(const QImage& Image, const QRect& Region) {
    int dark = 0;
    for (int y = std::max(0, Region.top()); y <= std::min(Image.height() - 1, Region.bottom()); ++y)
        for (int x = std::max(0, Region.left()); x <= std::min(Image.width() - 1, Region.right()); ++x)
            dark += qGray(Image.pixel(x, y)) < 128;
    return dark;
}

// A generated collection, opened; the clock shows 5 March 2011.
class PrintFormTest : public ::testing::Test {
protected:
    PrintFormTest() {
        GenerateCollection(edb, {}, 400, 1, 29);
        data.OpenCollection(edb);
    }
    ~PrintFormTest() override { data.CloseCollection(); }

    test::TTempFolder dir;
    TEngineRun engine;
    fs::path edb = dir.Path / "Shelf.edb";
    TDataModule data;
    test::TTestDialogs dialogs;
    TFixedClock clock{EncodeDate(2011, 3, 5)};
};

// The tree: groups expanded; an entry with a report shows its description and can be
// printed; the entries without a report clear the description and turn Print off (Print
// would print the report chosen before); a group leaves both as they are.
TEST_F(PrintFormTest, PrintOnlyOnAnEntryWithAReport) {
    TPrintF form(data, dialogs, clock);
    form.show();
    EXPECT_EQ(form.windowTitle().toStdString(), "Printing");
    for (int g = 0; g < form.ReportTree->topLevelItemCount(); ++g)
        EXPECT_TRUE(form.ReportTree->topLevelItem(g)->isExpanded());
    EXPECT_FALSE(form.PrintBtn->isEnabled()) << "nothing chosen yet";

    const struct {
        const char* entry;
        bool print;
        const char* described; // a part of the description's text; empty: none shown
    } steps[] = {
        {"Compact Report", true, "ultra-compact"},
        {"Insurance Report", false, ""},
        {"Standard Report", true, "without grading- and tracks-info"},
        {"Grading", false, "without grading- and tracks-info"}, // a group: the description stays
        {"Detailed Grades Report", false, ""},
        {"Compact Report", true, "shopping-tours"},
        {"Check Grades Report", false, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.entry);
        ASSERT_TRUE(form.SelectEntry(s.entry));
        EXPECT_EQ(form.PrintBtn->isEnabled(), s.print);
        const std::string text = form.Description->toPlainText().toStdString();
        if (*s.described)
            EXPECT_NE(text.find(s.described), std::string::npos) << text;
        else
            EXPECT_EQ(text, "");
        if (std::string(s.entry) == "Standard Report")
            test::SaveScreenshot(form, "PrintF");
    }
    // A click on a placeholder entry with Print off leaves nothing to print.
    form.PrintBtn->click();
    EXPECT_TRUE(dialogs.AllAnswered());

    form.FinishBtn->click();
    EXPECT_EQ(form.result(), 2);
}

// "Compact Report", "Print", a PDF file: every page written, A4; kept in the screenshots
// folder with a picture of its first page for a person to look at.
TEST_F(PrintFormTest, CompactReportWrittenAsPdf) {
    TPrintF form(data, dialogs, clock);
    form.show();
    ASSERT_TRUE(form.SelectEntry("Compact Report"));
    const fs::path pdf = dir.Path / "Compact.pdf";
    bool asked = false;
    WhenDialogShown("OutputOptionsF", [&](QWidget& w) {
        asked = true;
        auto& options = dynamic_cast<TOutputOptionsF&>(w);
        EXPECT_EQ(w.windowTitle().toStdString(), "Output Options");
        EXPECT_TRUE(options.PreviewBtn->isChecked()) << "the lists go to the preview first";
        options.FileBtn->setChecked(true);
        test::SaveScreenshot(w, "OutputOptionsF");
        ChooseFile(w, pdf);
    });
    form.PrintBtn->click();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(dialogs.AllAnswered());

    const auto records = ReadReportRecords(data, TReportKind::Compact);
    ASSERT_TRUE(records);
    const TReport report = BuildCompactReport(*records, clock.Now());
    ASSERT_GE(report.Pages.size(), 2u);
    const TPdfFacts facts = ReadPdf(pdf);
    EXPECT_TRUE(facts.IsPdf);
    EXPECT_EQ(facts.Pages, int(report.Pages.size()));
    ASSERT_FALSE(facts.PageSizes.empty());
    for (const auto& [width, height] : facts.PageSizes) {
        EXPECT_NEAR(width, 595.3, 1);
        EXPECT_NEAR(height, 841.9, 1);
    }

    std::error_code ignored;
    fs::copy_file(pdf, test::ScreenshotFolder() / "CompactReport.pdf", fs::copy_options::overwrite_existing, ignored);
    const QImage first = RenderReportPage(report, 0, 110);
    ASSERT_TRUE(first.save(QString::fromStdString((test::ScreenshotFolder() / "CompactReport-page1.png").string())));
    // The painter puts ink where the model places the first record's title and the footer,
    // and none in the gap between the two columns.
    auto pixels = [&](const TReportBox& b) {
        const double f = 110 / 72.0;
        return QRect(int(b.Left * f), int(b.Top * f), int(b.Width * f), int(b.Height * f));
    };
    const TReportPage& page = report.Pages[0];
    EXPECT_GT(DarkPixels(first, pixels(page.Rows.front().Fields.front().Box)), 0);
    EXPECT_GT(DarkPixels(first, pixels(page.Footer.back().Box)), 0);
    const double gapLeft = page.Rows.front().Fields.back().Box.Right() + 2;
    const double gapRight = page.Rows.back().Fields.front().Box.Left - 2;
    ASSERT_LT(gapLeft, gapRight);
    EXPECT_EQ(DarkPixels(first, pixels({gapLeft, page.Title.front().Box.Bottom() + 2, gapRight - gapLeft,
                                        page.Footer.front().Box.Top - page.Title.front().Box.Bottom() - 6})),
              0);
}

// "Standard Report" in the preview: every page of the report is there.
TEST_F(PrintFormTest, StandardReportInThePreview) {
    TPrintF form(data, dialogs, clock);
    form.show();
    ASSERT_TRUE(form.SelectEntry("Standard Report"));
    int previewPages = -1;
    WhenDialogShown("OutputOptionsF", [&](QWidget& w) {
        WhenDialogShown("ReportPreview", [&](QWidget& preview) {
            EXPECT_EQ(preview.windowTitle().toStdString(), "Report Preview");
            auto* pages = preview.findChild<QPrintPreviewWidget*>();
            if (pages)
                previewPages = pages->pageCount();
            preview.resize(900, 700);
            test::SaveScreenshot(preview, "ReportPreview");
            preview.close();
        });
        dynamic_cast<TOutputOptionsF&>(w).OkBtn->click();
    });
    form.PrintBtn->click();
    const auto records = ReadReportRecords(data, TReportKind::Standard);
    ASSERT_TRUE(records);
    EXPECT_EQ(previewPages, int(BuildStandardReport(*records, clock.Now()).Pages.size()));
    EXPECT_GT(previewPages, 1);
}

// Cancelling the output options or the printer's choice writes nothing.
TEST_F(PrintFormTest, CancelledOutputWritesNothing) {
    TPrintF form(data, dialogs, clock);
    form.show();
    ASSERT_TRUE(form.SelectEntry("Compact Report"));
    const fs::path pdf = dir.Path / "Never.pdf";

    struct TDeclined : TPrinterSetup {
        bool Choose(QPrinter&, QWidget*) override { return false; }
    } declined;
    WhenDialogShown("OutputOptionsF", [&](QWidget& w) {
        auto& options = dynamic_cast<TOutputOptionsF&>(w);
        options.PrinterSetup = &declined;
        options.PrinterBtn->click();
        options.OkBtn->click();
        EXPECT_TRUE(options.isVisible()) << "the options stay when the printer's choice is cancelled";
        options.FileBtn->click();
        options.FileEdit->setText(QString::fromStdString(pdf.string()));
        options.CancelBtn->click();
    });
    form.PrintBtn->click();
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_TRUE(dialogs.AllAnswered());
}

// While the report is made the window "Report Status" shows the run with a progress bar; its
// "Cancel" stops the run and nothing is written.
TEST_F(PrintFormTest, ReportStatusCancelStopsTheRun) {
    TPrintF form(data, dialogs, clock);
    form.show();
    ASSERT_TRUE(form.SelectEntry("Compact Report"));
    const fs::path pdf = dir.Path / "Stopped.pdf";
    std::string title, text;
    bool hadBar = false;
    // Looks at every pass of the event loop, which the run lets through while it works.
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != "ReportStatus" || !modal->isVisible())
            return;
        auto& status = dynamic_cast<QProgressDialog&>(*modal);
        title = status.windowTitle().toStdString();
        text = status.labelText().toStdString();
        hadBar = status.findChild<QProgressBar*>() != nullptr;
        status.cancel();
        watch.stop();
    });
    WhenDialogShown("OutputOptionsF", [&](QWidget& w) {
        watch.start();
        ChooseFile(w, pdf);
    });
    form.PrintBtn->click();
    EXPECT_EQ(title, "Report Status");
    EXPECT_EQ(text, "Reading records");
    EXPECT_TRUE(hadBar);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_EQ(Names(dir.Path), std::vector<std::string>{"Shelf.edb"});
}

// The PDF writer: a run stopped after the first page and a file it cannot create leave the
// target as it was and no part file behind.
TEST(ReportPdf, FailedOrStoppedRunLeavesTheFileAsItWas) {
    test::TTempFolder dir;
    std::vector<TReportRecord> records(
        500, TReportRecord{"Blue Train", "BLP 1577", "Blue Note", "US", "1957", "1", "33", "12\"", "MONO"});
    const TReport report = BuildCompactReport(records, EncodeDate(2011, 3, 5));
    ASSERT_GE(report.Pages.size(), 3u);

    const fs::path pdf = dir.Path / "Kept.pdf";
    std::ofstream(pdf) << "the report of last week";
    size_t painted = 0;
    EXPECT_FALSE(WriteReportPdf(pdf, report, [&](size_t Page, size_t) {
        painted = Page;
        return Page < 2;
    }));
    EXPECT_EQ(painted, 2u);
    EXPECT_EQ(FileBytes(pdf), "the report of last week");
    EXPECT_EQ(Names(dir.Path), std::vector<std::string>{"Kept.pdf"});

    EXPECT_THROW(WriteReportPdf(dir.Path / "missing" / "Report.pdf", report), std::exception);
    EXPECT_FALSE(fs::exists(dir.Path / "missing"));

    ASSERT_TRUE(WriteReportPdf(pdf, report));
    EXPECT_EQ(ReadPdf(pdf).Pages, int(report.Pages.size()));
    EXPECT_EQ(Names(dir.Path), std::vector<std::string>{"Kept.pdf"});
}

// The label's picture: the title across the top, the cover's grade at the left and the
// vinyl's at the right edge below the line.
TEST(LabelPainting, TextsWhereTheModelPutsThem) {
    const TReport label = BuildLabelReport(
        LabelParameters("Kind of Blue", "Columbia", "CS 8163", "US", "1959", "VERY GOOD PLUS", "NEAR MINT"));
    const int dpi = 150;
    const QImage image = RenderReportPage(label, 0, dpi);
    ASSERT_TRUE(image.save(QString::fromStdString((test::ScreenshotFolder() / "LabelReport.png").string())));
    EXPECT_EQ(image.width(), 9 * dpi);
    EXPECT_NEAR(image.height(), 2.9 * dpi, 1);
    const double f = dpi / 72.0;
    auto region = [&](const std::string& Field, double From, double To) {
        for (const TReportText& t : label.Pages[0].Texts)
            if (t.Field == Field)
                return QRect(int((t.Box.Left + From * t.Box.Width) * f), int(t.Box.Top * f),
                             int((To - From) * t.Box.Width * f), int(t.Box.Height * f));
        ADD_FAILURE() << "no text " << Field;
        return QRect();
    };
    const struct {
        const char* field;
        bool inkLeft, inkRight; // in the first and the last tenth of the text's box
    } texts[] = {
        {"Titel", true, false},  {"CatnLabel", true, false}, {"RecnCountry", false, true},
        {"GCover", true, false}, {"GVinyl", false, true},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.field);
        EXPECT_EQ(DarkPixels(image, region(t.field, 0, 0.1)) > 0, t.inkLeft);
        EXPECT_EQ(DarkPixels(image, region(t.field, 0.9, 1)) > 0, t.inkRight);
    }
}

} // namespace
} // namespace zam::app

namespace zam::test {
namespace {

namespace fs = std::filesystem;

// The main window's printer button opens the print dialog; the label button prints the
// current record's label (the printer chosen first, on a paper of 9 by 2.9 inches across),
// and does nothing on a header row.
TEST_F(MainWindowTest, PrinterButtonsOpenThePrintDialogAndPrintTheLabel) {
    app::TMainF& f = Start();
    ASSERT_TRUE(f.CollectionShown());

    std::string shown;
    WhenModalShown([&](QWidget& w) {
        shown = w.objectName().toStdString();
        dynamic_cast<app::TPrintF&>(w).FinishBtn->click();
    });
    f.Printer->click();
    EXPECT_EQ(shown, "PrintF");

    const std::vector<int> rows = RecordRows();
    ASSERT_FALSE(rows.empty());
    ASSERT_GT(rows.front(), 0) << "the list starts with a header row";
    const fs::path pdf = home.Path / "Label.pdf";
    app::TPdfPrinterSetup printer(pdf);
    f.GoToRow(rows.front());
    app::WhenDialogShown("OutputOptionsF", [&](QWidget& w) {
        auto& options = dynamic_cast<app::TOutputOptionsF&>(w);
        EXPECT_TRUE(options.PrinterBtn->isChecked()) << "the label goes to the printer first";
        options.PrinterSetup = &printer;
        options.OkBtn->click();
    });
    f.PrintLabel->click();
    EXPECT_EQ(printer.Asked, 1);
    const app::TPdfFacts facts = app::ReadPdf(pdf);
    EXPECT_TRUE(facts.IsPdf);
    EXPECT_EQ(facts.Pages, 1);
    ASSERT_EQ(facts.PageSizes.size(), 1u);
    EXPECT_NEAR(facts.PageSizes[0].first, 9 * 72, 1);
    EXPECT_NEAR(facts.PageSizes[0].second, 2.9 * 72, 1);

    // A header row has no record: no dialog comes (one would hold the click until closed).
    fs::remove(pdf);
    f.GoToRow(0);
    ASSERT_TRUE(f.RowId(0).empty());
    QTimer closer;
    std::string opened;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = modal->objectName().toStdString();
            modal->close();
        }
    });
    closer.start(10);
    f.PrintLabel->click();
    closer.stop();
    EXPECT_EQ(opened, "");
    EXPECT_FALSE(fs::exists(pdf));
}

} // namespace
} // namespace zam::test
