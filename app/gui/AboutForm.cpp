/*
 * Gathers a few facts about the running system, turns them into a small HTML table and shows that
 * in a modal dialog between two painted records. Collecting, formatting and showing are separate
 * steps: SystemAboutInfo fills a TAboutInfo, and the constructor passes the one it is given
 * through AboutInfoHtml. A fact that cannot be found stays empty instead of raising, so its row
 * appears without a value.
 */
#include "app/gui/AboutForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <fstream>
#include <sys/utsname.h>
#include <system_error>
#include <unistd.h>

#ifndef ZAM_VERSION
#error "the build gives the program's version in ZAM_VERSION"
#endif

namespace zam::app {
namespace {

QString Html(const std::string& Text) {
    return QString::fromStdString(Text).toHtmlEscaped();
}

// PRETTY_NAME="Debian GNU/Linux 12 (bookworm)" -> Debian GNU/Linux 12 (bookworm)
std::string OsReleaseName() {
    // If the file cannot be opened, the first getline fails, the loop is skipped and the empty
    // result sends SystemAboutInfo to uname.
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can only match at the start of the line, so this is a prefix test.
        // The 12 below is the length of "PRETTY_NAME=".
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string value = line.substr(12);
        // Quotes go only as a matching pair. The size test keeps a lone quote, which is both front
        // and back, from being taken for a pair; "Debian" with its quotes has 8 characters, and
        // substr(1, 6) leaves the name.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

std::filesystem::path RunningProgramFolder() {
    std::error_code error;
    // On Linux this link points to the executable itself, so the answer does not depend on the
    // working directory or on how the program was started.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

// A record seen from above: the grooves, the label and the hole, in a square of Size.
QPixmap RecordPicture(int Size, QColor Label) {
    QPixmap picture(Size, Size);
    // A new pixmap has undefined contents; without this fill the corners outside the disc could
    // show garbage.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(Size / 2.0, Size / 2.0);
    // One pixel less than half the square, so that the smoothed edge is not cut off: Size 72 gives
    // a radius of 35.
    const double radius = Size / 2.0 - 1;
    QRadialGradient shine(centre, radius);
    shine.setColorAt(0, QColor(60, 60, 60));
    shine.setColorAt(1, QColor(15, 15, 15));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shine);
    painter.drawEllipse(centre, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(90, 90, 90), 0.6));
    // For Size 72 the rings start at 14.7, just outside the label (11.9), and grow by 2.5 while
    // below 33: eight rings, the last at 32.2. The label and the hole are painted afterwards, on
    // top of the disc.
    for (double r = radius * 0.42; r < radius - 2; r += 2.5)
        painter.drawEllipse(centre, r, r);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Label);
    painter.drawEllipse(centre, radius * 0.34, radius * 0.34);
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, radius * 0.04, radius * 0.04);
    return picture;
}

} // namespace

std::string ProgramVersion() {
    return ZAM_VERSION;
}

TAboutInfo SystemAboutInfo(const std::filesystem::path& DataFolder) {
    TAboutInfo info;
    info.OsName = OsReleaseName();
    // Only reached without a PRETTY_NAME. The text is then the kernel's name and release; if uname
    // fails too, OsName stays empty.
    if (info.OsName.empty()) {
        utsname name{};
        if (::uname(&name) == 0)
            info.OsName = std::string(name.sysname) + " " + name.release;
    }
    info.DataFolder = DataFolder;
    info.ProgramFolder = RunningProgramFolder();
    std::error_code error;
    // With an error_code a missing or unusable temporary folder gives an empty path instead of an
    // exception.
    info.TempFolder = std::filesystem::temp_directory_path(error);
    return info;
}

std::string AboutInfoHtml(const TAboutInfo& Info) {
    const std::pair<const char*, std::string> lines[] = {
        {"OS-Name:", Info.OsName},
        {"Windows-Dir:", Info.DataFolder.string()},
        {"System-Dir:", Info.ProgramFolder.string()},
        {"Temp-Dir:", Info.TempFolder.string()},
    };
    // A table lines the values up (at 70 pixels or after the widest label), 5 pixels between lines.
    QString html = "<table cellspacing=\"0\" cellpadding=\"0\">";
    // Both texts are escaped, so "&" or "<" in a folder name shows as itself. The two-argument arg
    // replaces both markers in one pass; chained calls would also replace a "%2" that occurs in
    // the first text.
    for (const auto& [label, value] : lines)
        html += QString("<tr><td width=\"70\" style=\"padding: 0 8px 5px 0\">%1</td>"
                        "<td style=\"padding-bottom: 5px\">%2</td></tr>")
                    .arg(Html(label), Html(value));
    html += "</table>";
    return html.toStdString();
}

TAboutF::TAboutF(const TAboutInfo& Info, QWidget* Parent) : QDialog(Parent) {
    setObjectName("AboutF");
    setWindowTitle("About ZAM");
    setModal(true);

    auto* left = new QLabel(this);
    left->setObjectName("Picture1");
    left->setPixmap(RecordPicture(72, QColor(200, 40, 40)));
    auto* right = new QLabel(this);
    right->setObjectName("Picture2");
    right->setPixmap(RecordPicture(72, QColor(230, 170, 30)));

    auto* title = new QLabel("<span style=\"font-size: 20pt; font-weight: bold\">ZAM</span>", this);
    title->setObjectName("Title");
    title->setAlignment(Qt::AlignCenter);
    FVersion = new QLabel(QString::fromStdString("Version " + ProgramVersion()), this);
    FVersion->setObjectName("Version");
    FVersion->setAlignment(Qt::AlignCenter);
    auto* line = new QLabel("The catalogue of your vinyl record collection", this);
    line->setObjectName("FixedText");
    line->setAlignment(Qt::AlignCenter);

    auto* head = new QHBoxLayout;
    head->addWidget(left);
    auto* middle = new QVBoxLayout;
    middle->addWidget(title);
    middle->addWidget(FVersion);
    middle->addWidget(line);
    // The stretch of 1 gives the spare width to the texts, which keeps the two records at the
    // outer edges.
    head->addLayout(middle, 1);
    head->addWidget(right);

    FInfoText = new QLabel(QString::fromStdString(AboutInfoHtml(Info)), this);
    FInfoText->setObjectName("InfoText");
    // Set explicitly, so that Qt need not guess from the text whether it is HTML.
    FInfoText->setTextFormat(Qt::RichText);
    FInfoText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FInfoText->setFrameShape(QFrame::StyledPanel);
    FInfoText->setContentsMargins(10, 8, 10, 3);

    auto* notes = new QLabel("Records, tracks, grades and cover pictures of your collection, kept in a "
                             "database of its own on this computer.",
                             this);
    notes->setObjectName("NotesText");
    notes->setWordWrap(true);
    notes->setAlignment(Qt::AlignCenter);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OkBtn");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();

    // Given the dialog as its parent, this layout becomes the dialog's own; head and buttons were
    // made without a parent and get their owner through addLayout.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addLayout(head);
    layout->addWidget(FInfoText);
    layout->addWidget(notes);
    layout->addLayout(buttons);
    setMinimumWidth(420);
}

} // namespace zam::app
