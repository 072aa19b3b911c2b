/*
 * Builds a made-up record collection: a database file with its tables and, if asked for, a folder
 * of JPEG covers. GenerateCollection makes the empty tables first, then walks through the records
 * once, posting each record row, reading back its id and putting that id in the track and image
 * rows. Choices about the rows come from one dice object, so adding, removing or moving a draw
 * changes what is generated after it. The covers are separate: each design is drawn with a dice of
 * its own and kept in encoded form for reuse.
 */
#include "app/core/SampleCollection.h"

#include "app/core/DatabaseFile.h"
#include "app/core/DefaultLayouts.h"
#include "app/core/Grading.h"
#include "app/core/Pictures.h"
#include "app/core/Schema.h"
#include "engine/api/EasyTable.h"
#include "platform/db/DateTime.h"
#include "platform/db/Field.h"
#include "platform/db/Variant.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <system_error>
#include <vector>

namespace zam::app {

namespace {

// A small generator of its own, so that a seed gives the same collection everywhere.
class TDice {
public:
    // The seed is spread over 64 bits and one output is thrown away before the first real draw.
    // Seed 0 works too: the product is then 0 and the state starts from the constant alone.
    explicit TDice(uint32_t seed) : FState(0x9E3779B97F4A7C15ULL ^ (uint64_t(seed) * 0xD1B54A32D192ED03ULL)) { Next(); }
    uint64_t Next() {
        // The state moves by a fixed odd step and wraps at 64 bits, so it takes every 64-bit value
        // once before repeating. The shifts and multiplications scramble a copy only; the state
        // itself stays a plain counter.
        FState += 0x9E3779B97F4A7C15ULL;
        uint64_t z = FState;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 to n - 1.
    int Below(int n) { return n <= 1 ? 0 : int(Next() % uint64_t(n)); }
    // Both ends are included: Between(2, 4) adds 0, 1 or 2 to 2. When high is not above low the
    // result is low, and no number is drawn.
    int Between(int low, int high) { return low + Below(high - low + 1); }
    // Below gives 0 to 99, so 0 percent never succeeds and 100 always does; either way one number
    // is used up.
    bool Chance(int percent) { return Below(100) < percent; }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[size_t(Below(int(N)))];
    }
    // Early items more often than late ones: a few artists own many records.
    template <typename T, size_t N>
    const T& PickSkewed(const T (&items)[N]) {
        // The smaller of two even draws favours low indexes. Of the 15 labels, the first comes up
        // in 29 of 225 cases (about 13%) and the last in 1 of 225, so the order of a list passed
        // here decides how often its entries appear.
        const int a = Below(int(N)), b = Below(int(N));
        return items[size_t(std::min(a, b))];
    }

private:
    uint64_t FState;
};

struct TArtist {
    const char* Name;
    const char* Genre;
};

// Records choose from this list with PickSkewed, so the entries near the top own the most records.
// GenerateCollection compares the name with the text "Various Artists" to choose artists track by
// track; the two spellings must stay the same.
const TArtist kArtists[] = {
    {"The Marigold Express", "Rock"},
    {"Clara Vance Quintet", "Jazz"},
    {"Élodie Marchand", "Pop"},
    {"Otis Greenhill", "Soul"},
    {"Jürgen Haas Trio", "Jazz"},
    {"Silverline", "Rock"},
    {"Mabel & The Tremors", "Blues"},
    {"Søren Lund", "Folk"},
    {"Northern Static", "Electronic"},
    {"Delia Ruiz", "Latin"},
    {"The Kestrel Band", "Folk"},
    {"Harlan Brooks", "Country"},
    {"Velvet Harbour", "Pop"},
    {"Moses Adekunle", "Funk"},
    {"Brass Lantern Orchestra", "Jazz"},
    {"The Wild Orchards", "Rock"},
    {"Ingrid Falk", "Classical"},
    {"Lucky Dube Sound", "Reggae"},
    {"Peregrine", "Krautrock"},
    {"The Shoreline Saints", "Soul"},
    {"Annika Berg", "Pop"},
    {"Riverbend Ramblers", "Country"},
    {"Cobalt Youth", "Punk"},
    {"Théo Lefèvre", "Chanson"},
    {"Various Artists", "Pop"},
    {"Nightjar", "Electronic"},
    {"Ruby Calloway", "Blues"},
    {"The Copper Kettles", "Rock"},
    {"Yuki Tanabe", "Jazz"},
    {"Grand Union Choir", "Classical"},
    {"Hector Salas y su Conjunto", "Latin"},
    {"Dr. Amber & The Fuses", "Funk"},
    {"Paper Lanterns", "Folk"},
    {"The Glasshouse", "Rock"},
    {"Marta Nováková", "Classical"},
    {"Sunday Drivers", "Pop"},
};

// A title joins one start and one end. Two lists of 26 words allow 676 such titles, so repeats are
// normal in a large collection.
const char* const kTitleStarts[] = {"Midnight", "Blue",    "Golden",   "Silent",  "Electric", "Summer",  "Northern",
                                    "Paper",    "Velvet",  "Broken",   "Hidden",  "Crimson",  "Distant", "Quiet",
                                    "Wild",     "Morning", "Harbour",  "Painted", "Last",     "Secret",  "Falling",
                                    "Bright",   "Lonely",  "Restless", "Silver",  "Evening"};
const char* const kTitleEnds[] = {"Rain",    "Highway", "Letters", "Garden",  "River",   "Machines", "Horizons",
                                  "Lights",  "Stories", "Dreams",  "Avenue",  "Fires",   "Echoes",   "Mountains",
                                  "Hearts",  "Tides",   "Streets", "Shadows", "Circles", "Waves",    "Roses",
                                  "Signals", "Skies",   "Dancers", "Bells",   "Ballads"};
const char* const kTrackWords[] = {"Love",   "Train",  "Home",   "Moon",   "City",  "Fire",  "Road",   "Night",
                                   "Heart",  "Song",   "Time",   "Sun",    "Rain",  "Dance", "Blues",  "Angel",
                                   "Window", "Letter", "Ocean",  "Mirror", "Dust",  "Ghost", "Garden", "Stone",
                                   "Coffee", "Mile",   "Summer", "Winter", "Smoke", "Gold",  "Shadow", "Sparrow"};
// TrackTitle uses these as printf formats with two words as arguments. An entry may hold one or
// two %s and no other conversion; a third would read an argument that is not passed.
const char* const kTrackForms[] = {"%s of %s", "%s %s",   "The %s %s",  "%s in the %s", "%s & %s",
                                   "My %s",    "%s Song", "Another %s", "%s (Reprise)", "Little %s"};

// Prefix begins the catalogue number, so it also supplies characters for the picture file names.
struct TLabel {
    const char* Name;
    const char* Prefix;
};
const TLabel kLabels[] = {{"Blue Heron Records", "BHR"},
                          {"Kestrel", "KS"},
                          {"Northern Lights", "NL"},
                          {"Marigold", "MGL"},
                          {"Atlas Sound", "ATS"},
                          {"Velvet Fox", "VF"},
                          {"Orchard", "ORC"},
                          {"Lantern", "LAN"},
                          {"Red Kite", "RK"},
                          {"Saltmarsh", "SLT"},
                          {"Copperplate", "CPL"},
                          {"Polaris Musik", "PM"},
                          {"Disques Lumière", "DL"},
                          {"Tamarind", "TMD"},
                          {"Greyhound", "GH"}};

// Chosen with PickSkewed, so the front of the list dominates. The "country" field is meant for
// three characters, which codes such as "CDN" fill.
const char* const kCountries[] = {"UK", "US", "D", "F", "NL", "I", "JP", "S", "CH", "E", "CDN", "AUS", "B", "DK"};
const char* const kBuyPlaces[] = {"Record fair, Utrecht",   "Flea market",  "Second Spin, Leeds",
                                  "Online auction",         "Vinyl Corner", "Mail order",
                                  "Plattenladen Kreuzberg", "Charity shop", "Disquaire Bastille",
                                  "Car boot sale",          "Estate sale",  "Swap with a friend"};
const char* const kSubtitles[] = {"Original Motion Picture Soundtrack",
                                  "Live at the Blue Room",
                                  "Remastered",
                                  "The Early Sessions",
                                  "Deluxe Edition",
                                  "Recorded in Concert",
                                  "Volume Two"};
const char* const kNotes[] = {"Bought together with the rest of a collection.",
                              "Small price sticker on the back.",
                              "Inner sleeve replaced by a plain one.",
                              "Plays through without a skip.",
                              "Signed by the band on the back cover.",
                              "First pressing, matrix numbers checked.",
                              "Gatefold with the original lyric sheet.",
                              "A gift for my birthday.",
                              "Needs a new outer sleeve.",
                              "Looking for a better copy."};

// The share of records with each flag set, in percent.
const std::map<std::string, int> kFlagShares = {
    {"RI", 20},  {"BOOT", 2}, {"BOOK", 8}, {"BOX", 3},   {"LIMITED", 6}, {"SPLIT", 3}, {"INS", 25}, {"WP", 4},
    {"FOC", 15}, {"PIC", 2},  {"NUM", 3},  {"PROMO", 5}, {"CV", 6},      {"CO", 4},    {"WOC", 10}, {"SS", 3},
    {"SOC", 12}, {"TPO", 4},  {"STOC", 3}, {"TOC", 5},   {"GR", 3},      {"EW", 4},    {"SEW", 8},  {"NAP", 10},
    {"RPW", 2},  {"NW", 7},   {"WOL", 4},  {"SOL", 3},   {"TOL", 1},     {"LCD", 3}};

// The first three characters (UTF-8 code points) without their blanks.
std::string FirstThree(const std::string& text) {
    std::string out;
    int taken = 0;
    // A blank is left out but still counts as one of the three: "A Day" gives "AD", not "ADa". A
    // shorter text simply ends the loop early.
    for (size_t i = 0; i < text.size() && taken < 3; ++taken) {
        size_t length = 1;
        // The first byte of a UTF-8 character tells its length, so "É" (0xC3 0x89) is copied as a
        // whole and never cut in half. The cast to unsigned is needed because a plain char may be
        // negative here, which would fail every comparison below.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0)
            length = 4;
        else if (c >= 0xE0)
            length = 3;
        else if (c >= 0xC0)
            length = 2;
        if (text[i] != ' ')
            out += text.substr(i, length);
        i += length;
    }
    return out;
}

std::string TwoDigits(int n) {
    char text[8];
    // Keeps the last two digits and pads with a zero: 2024 gives "24" and 7 gives "07".
    std::snprintf(text, sizeof text, "%02d", n % 100);
    return text;
}

// One designed cover: a colour field with circles, stripes or blocks.
TRaster DrawFrontCover(TDice& dice, int size) {
    const TColour palette[] = {{178, 58, 72, 255}, {56, 118, 138, 255},  {233, 196, 106, 255}, {42, 157, 143, 255},
                               {38, 70, 83, 255},  {244, 162, 97, 255},  {231, 111, 81, 255},  {110, 68, 142, 255},
                               {20, 20, 24, 255},  {240, 235, 220, 255}, {94, 140, 49, 255},   {200, 85, 140, 255}};
    // Each call draws afresh, so two shapes on a cover may happen to get the same colour.
    auto colour = [&] { return dice.Pick(palette); };
    TRaster cover(size, size);
    const double s = size;
    cover.VerticalGradient(colour(), colour());
    // Below(5) gives 0 to 4, and the default branch takes 4. A further design needs its own case
    // and a larger bound.
    switch (dice.Below(5)) {
    case 0: { // a record half out of its sleeve
        const double cx = s * (0.35 + dice.Below(30) / 100.0), cy = s * 0.5, r = s * 0.38;
        cover.Disc(cx, cy, r, {18, 18, 18, 255});
        // The grooves run from 45% to 97% of the record's radius. The label drawn next reaches
        // only 33%, so it leaves them uncovered.
        for (double g = r * 0.45; g < r * 0.97; g += s * 0.018)
            cover.Ring(cx, cy, g, 0.8, {60, 60, 60, 255});
        cover.Disc(cx, cy, r * 0.33, colour());
        cover.Disc(cx, cy, s * 0.012, {240, 240, 240, 255});
        break;
    }
    case 1: { // stripes with a sun
        cover.Stripes(dice.Between(0, 179), s * (0.03 + dice.Below(6) / 100.0), colour());
        cover.Disc(s * (0.3 + dice.Below(40) / 100.0), s * (0.3 + dice.Below(40) / 100.0), s * 0.2, colour());
        break;
    }
    case 2: { // blocks
        // Each cell is filled in 60% of cases and inset by 4 pixels on every side, which leaves 8
        // between neighbours. On a 128-pixel cover with 4 columns a block is still 32 - 8 = 24
        // wide.
        const int columns = dice.Between(2, 4), rows = dice.Between(2, 4);
        for (int x = 0; x < columns; ++x)
            for (int y = 0; y < rows; ++y)
                if (dice.Chance(60))
                    cover.Rectangle(s * x / columns + 4, s * y / rows + 4, s * (x + 1) / columns - 4,
                                    s * (y + 1) / rows - 4, colour());
        break;
    }
    case 3: { // a target of rings
        const double cx = s * (0.3 + dice.Below(40) / 100.0), cy = s * (0.3 + dice.Below(40) / 100.0);
        // The largest disc goes first, and each smaller one covers the middle of those before it,
        // leaving rings. In the opposite order the last disc would hide the rest. The step is
        // drawn anew each time, 4% to 8% of the side, so the rings differ in width.
        for (double r = s * 0.7; r > s * 0.02; r -= s * (0.04 + dice.Below(5) / 100.0))
            cover.Disc(cx, cy, r, colour());
        break;
    }
    default: { // dots
        const TColour dot = colour();
        const int count = dice.Between(3, 6);
        // The radius is 0.1 to 0.34 of a cell, less than half, so neighbouring dots never touch.
        for (int x = 0; x < count; ++x)
            for (int y = 0; y < count; ++y)
                cover.Disc(s * (x + 0.5) / count, s * (y + 0.5) / count, s * (0.1 + dice.Below(25) / 100.0) / count,
                           dot);
        break;
    }
    }
    // A band where the title would be printed.
    if (dice.Chance(60)) {
        // The band sits near the top or near the bottom. Being 0.1 high, the lower one ends at 0.9
        // of the side, and its right end is at most 0.89, so it stays within the cover.
        const double y = s * (dice.Chance(50) ? 0.06 : 0.8);
        cover.Rectangle(s * 0.06, y, s * (0.5 + dice.Below(40) / 100.0), y + s * 0.1, {250, 248, 240, 220});
    }
    return cover;
}

// A back cover: a pale sleeve with lines standing for the track list and notes.
TRaster DrawBackCover(TDice& dice, int size) {
    const double s = size;
    const TColour paper[] = {{245, 242, 232, 255}, {236, 240, 243, 255}, {250, 236, 222, 255}, {226, 232, 220, 255}};
    TRaster cover(size, size, dice.Pick(paper));
    const TColour ink{60, 60, 70, 255};
    // The columns start at 0.08 and 0.55 of the side. A line is at most 0.37 long, so the first
    // column ends by 0.45, before the second begins, and the second by 0.92.
    for (int column = 0; column < 2; ++column) {
        const double x = s * (0.08 + column * 0.47);
        cover.Rectangle(x, s * 0.08, x + s * 0.25, s * 0.11, ink);
        for (int line = 0; line < 7; ++line) {
            const double y = s * (0.16 + line * 0.05);
            cover.Rectangle(x, y, x + s * (0.2 + dice.Below(18) / 100.0), y + s * 0.018, {110, 110, 120, 255});
        }
    }
    // The eighth line ends at 0.58 + 7 x 0.035 + 0.012 = 0.837, just above the mark at 0.86. A
    // ninth would start at 0.86 and could run into it.
    for (int line = 0; line < 8; ++line) {
        const double y = s * (0.58 + line * 0.035);
        cover.Rectangle(s * 0.08, y, s * (0.6 + dice.Below(30) / 100.0), y + s * 0.012, {150, 150, 158, 255});
    }
    cover.Rectangle(s * 0.75, s * 0.86, s * 0.92, s * 0.93, ink); // the label's mark
    return cover;
}

TCurrency Cents(int cents) {
    // The value counts hundredths of a cent: 1250 cents become 125000. Widening to 64 bits before
    // the multiplication keeps it from overflowing.
    return TCurrency{int64_t(cents) * 100};
}

constexpr int kCoverQuality = 85;
// Beyond this many, covers repeat and are smaller: a large collection is for measuring, not
// for looking at, and its pictures should not fill the disk.
constexpr int kFrontDesigns = 160;
constexpr int kBackDesigns = 60;
// This limit sets only the size: 1000 records still get covers of 300 pixels, 1001 get 128.
// Repeats depend on the two design counts instead: counting from 0, record 160 reuses front 0 and
// record 60 reuses back 0.
constexpr int kLargeCollection = 1000;
int CoverSize(int records) {
    return records <= kLargeCollection ? 300 : 128;
}

// The encoded covers, drawn the first time one is asked for.
class TCoverBook {
public:
    TCoverBook(uint32_t seed, int size) : FSeed(seed), FSize(size) {}
    const std::string& Front(int record) { return Get(FFront, record % kFrontDesigns, true); }
    const std::string& Back(int record) { return Get(FBack, record % kBackDesigns, false); }

private:
    uint32_t FSeed;
    int FSize;
    std::map<int, std::string> FFront, FBack;

    // Draws and encodes a design only when the book lacks it, so at most 160 fronts and 60 backs
    // are held in memory. The returned reference stays valid while the book grows, because
    // std::map does not move its entries.
    const std::string& Get(std::map<int, std::string>& book, int design, bool front) {
        auto found = book.find(design);
        if (found != book.end())
            return found->second;
        // Fronts add an even number and backs an odd one (design 3 adds 6 or 7), so no two covers
        // of a book start from the same seed. With a dice of its own, drawing a cover takes
        // nothing from the sequence that makes the rows.
        TDice dice(FSeed * 7919u + uint32_t(design) * 2u + (front ? 0u : 1u));
        const TRaster picture = front ? DrawFrontCover(dice, FSize) : DrawBackCover(dice, FSize);
        return book.emplace(design, EncodeJpeg(picture, kCoverQuality)).first->second;
    }
};

// The table's fields looked up once, for the many rows that follow.
class TRowWriter {
public:
    // No field is looked up until its name is first used. That lets GenerateCollection make a
    // writer for the images table even when that table is never opened.
    TRowWriter(TEasyTable& table) : FTable(table) {}
    TField& operator[](const std::string& name) {
        auto found = FFields.find(name);
        if (found == FFields.end())
            found = FFields.emplace(name, FTable.FieldByName(name)).first;
        return *found->second;
    }

private:
    TEasyTable& FTable;
    // These pointers come from the table and are kept for the whole run, so a writer must not be
    // used after its table is gone.
    std::map<std::string, TField*> FFields;
};

std::string TrackTitle(TDice& dice) {
    char text[128];
    // Both words are drawn whatever the form. A form with a single %s, such as "My %s", takes the
    // first, and printf ignores the surplus argument.
    std::snprintf(text, sizeof text, dice.Pick(kTrackForms), dice.Pick(kTrackWords), dice.Pick(kTrackWords));
    return text;
}

// A grade and the scale step that goes with it on a scale whose highest step is highest.
int StepOfGrade(int grade, int highest, TDice& dice) {
    // Grade 0 maps to step 0, outside the range of 1 to highest used for the other grades, and
    // uses no draw.
    if (grade == 0)
        return 0;
    // MINT and NEAR MINT: the highest step; the lower grades walk down to 1.
    const int step = highest - (grade - 1) * (highest - 1) / 8;
    // With highest 5, grades 1 and 2 give 5, grade 3 gives 5 - 2 * 4 / 8 = 4 and grade 9 gives 5 -
    // 8 * 4 / 8 = 1. One time in five the result is a step lower; the clamp keeps step 1 from
    // becoming 0.
    return std::clamp(step + (dice.Chance(20) ? -1 : 0), 1, highest);
}

} // namespace

std::string CoverFileName(const std::string& Title, const std::string& Cat, int Day, int Month, int Year, int Hour,
                          int Minute, int Second, bool Front) {
    std::string name = FirstThree(Title) + FirstThree(Cat);
    // Only the bytes a to z change. The bytes of accented letters lie outside that range, so "é"
    // stays as it is.
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    name +=
        TwoDigits(Day) + TwoDigits(Month) + TwoDigits(Year) + TwoDigits(Hour) + TwoDigits(Minute) + TwoDigits(Second);
    // Runs before the ending is added, so the dot of ".jpg" survives. "Golden Rain" with "KS-1234"
    // on 5 March 1998 at 10:20:30 gives "GOLKS-050398102030_F.jpg" for the front.
    std::erase_if(name, [](char c) { return c == '/' || c == '\\' || c == ':' || c == ',' || c == '.' || c == '\''; });
    return name + (Front ? "_F.jpg" : "_B.jpg");
}

void GenerateCollection(const std::filesystem::path& Edb, const std::filesystem::path& PictureFolder, int Records,
                        int TracksPerRecord, uint32_t Seed) {
    // This check comes before anything is written, so a refused call leaves no new folder or
    // database behind.
    std::error_code error;
    if (std::filesystem::exists(Edb, error))
        throw Exception("The collection file \"" + Edb.string() + "\" exists already.");
    const bool pictures = !PictureFolder.empty();
    if (pictures)
        std::filesystem::create_directories(PictureFolder);

    // Declared before the table objects, so it is destroyed after them; they reach the database
    // through its name. The tables have to be created in it before the open calls below.
    TDatabaseFile file(Edb, true);
    CreateCollectionTables(file.Name());
    WriteDefaultLayouts(file.Name());

    TDice dice(Seed);
    TCoverBook covers(Seed, CoverSize(Records));
    auto open = [&](TEasyTable& table, const char* name) {
        table.SetDatabaseName(file.Name());
        table.SetTableName(name);
        table.Open();
    };
    TEasyTable records, tracks, images;
    open(records, "records");
    open(tracks, "tracks");
    if (pictures)
        open(images, "images");
    TRowWriter r(records), t(tracks), im(images);

    // Record i's tracks: pairs of records lie the same distance above and below the mean, so
    // that the whole collection holds Records x TracksPerRecord tracks.
    int offset = 0;
    for (int i = 0; i < Records; ++i) {
        const TArtist& artist = dice.PickSkewed(kArtists);
        const TLabel& label = dice.PickSkewed(kLabels);
        const bool various = std::string(artist.Name) == "Various Artists";
        const int year = dice.Between(1956, 1989);
        const int sizeKind = dice.Below(10); // 0: 7", 1: 10", else 12"
        const char* size = sizeKind == 0 ? "7\"" : sizeKind == 1 ? "10\"" : "12\"";
        const char* speed = sizeKind == 0 ? "45" : sizeKind == 1 && year < 1960 ? "78" : "33";
        // Only 12" records can have several discs. For the smaller sizes the condition stops early
        // and uses no draw.
        const int discs = sizeKind >= 2 && dice.Chance(8) ? dice.Between(2, 5) : 1;
        std::string title = std::string(dice.Pick(kTitleStarts)) + " " + dice.Pick(kTitleEnds);
        if (dice.Chance(10))
            title = std::string("Live in ") + dice.Pick(kTitleEnds);
        const std::string cat = std::string(label.Prefix) + (dice.Chance(50) ? " " : "-") +
                                std::to_string(dice.Between(100, 9999)) + (dice.Chance(10) ? " S" : "");
        // Days stop at 28 so that the date exists in every month, February included.
        const int buyYear = dice.Between(1995, 2024), buyMonth = dice.Between(1, 12), buyDay = dice.Between(1, 28);
        // Apart from the 8% with grade 0, the sum of two draws gives 1 to 9 with 5 the most
        // frequent. The result must stay within 0 to 9, as it also indexes GradeTexts().
        const int coverGrade = dice.Chance(8) ? 0 : std::min(9, 1 + dice.Below(5) + dice.Below(5));
        const int vinylGrade = dice.Chance(8) ? 0 : std::min(9, 1 + dice.Below(5) + dice.Below(5));

        records.Append();
        r["cat"].SetAsString(cat);
        r["title"].SetAsString(title);
        if (dice.Chance(15))
            r["subtitle"].SetAsString(dice.Pick(kSubtitles));
        r["artist"].SetAsString(artist.Name);
        r["label"].SetAsString(label.Name);
        r["country"].SetAsString(dice.PickSkewed(kCountries));
        r["released"].SetAsString(std::to_string(year));
        r["genre"].SetAsString(artist.Genre);
        r["records"].SetAsInteger(discs);
        r["speed"].SetAsString(speed);
        r["size"].SetAsString(size);
        const char* audio[] = {"", "MONO", "STEREO", "STEREO", "STEREO", "MULTI"};
        // Before 1962, 70% are set to MONO outright and the rest use the list like later years.
        // STEREO fills three of its six places, so it comes up half the time there.
        r["audio"].SetAsString(year < 1962 && dice.Chance(70) ? "MONO" : dice.Pick(audio));
        const int paid = sizeKind == 0 ? dice.Between(50, 1200) : dice.Between(200, 8000);
        r["price"].SetAsCurrency(Cents(paid));
        // Today's value is 60% to 300% of the price paid. For 1000 paid and 150% the range runs
        // from 1500 to 1500 + 750 + 100 = 2350; the extra 100 keeps it open for cheap records too.
        const int worth = paid * dice.Between(60, 300) / 100;
        r["pricecurrentfrom"].SetAsCurrency(Cents(worth));
        r["pricecurrentto"].SetAsCurrency(Cents(worth + worth / 2 + 100));
        r["buydate"].SetAsDateTime(EncodeDate(buyYear, buyMonth, buyDay));
        r["buyplace"].SetAsString(dice.Pick(kBuyPlaces));
        // The at() call throws for a flag without an entry in kFlagShares, so a new one-character
        // field in "records" needs a share there as well.
        for (const std::string& flag : RecordFlagNames())
            r[flag].SetAsString(dice.Chance(kFlagShares.at(flag)) ? "1" : "0");
        for (const TScaleDesign& scale : RecordScales()) {
            // VVG and VAG follow the vinyl grade and the other scales the cover grade, so the
            // steps agree with the grade texts written below.
            const bool vinyl = scale.Name == "VVG" || scale.Name == "VAG";
            r[scale.Name].SetAsInteger(StepOfGrade(vinyl ? vinylGrade : coverGrade, scale.Highest, dice));
        }
        r["gradecover"].SetAsString(GradeTexts()[size_t(coverGrade)]);
        r["gradevinyl"].SetAsString(GradeTexts()[size_t(vinylGrade)]);
        // Both fields are filled together or both left unset.
        if (dice.Chance(25)) {
            r["RNKey"].SetAsInteger(dice.Between(10000, 999999));
            r["RNUpdated"].SetAsDateTime(
                EncodeDate(dice.Between(2015, 2024), dice.Between(1, 12), dice.Between(1, 28)));
        }
        if (dice.Chance(35))
            r["NOTE"].SetAsString(dice.Pick(kNotes));
        records.Post();
        // "id" is an auto-increment field, so it is read only after Post. The track and image rows
        // point to the record through it.
        const int id = r["id"].AsInteger();

        // With 10 tracks per record and an offset of 2, a pair gets 12 and 8, together 20. A last
        // record without a partner gets offset 0. The balance is exact from 4 tracks per record
        // up, where the lower bound of 1 below never takes effect.
        if (i % 2 == 0)
            offset = i + 1 < Records ? dice.Between(-3, 3) : 0;
        else
            offset = -offset;
        const int count = std::max(1, TracksPerRecord + offset);
        const int sides = 2 * discs;
        for (int n = 0, side = 1, number = 1; n < count; ++n, ++number) {
            // Splits the tracks evenly over the sides and restarts the numbering on each. With 7
            // tracks and 2 sides the change comes at n = 7 * 1 / 2 = 3, so side 1 has 3 tracks and
            // side 2 has 4.
            if (side < sides && n >= count * side / sides) {
                ++side;
                number = 1;
            }
            tracks.Append();
            t["id"].SetAsInteger(id);
            t["cat"].SetAsString(cat);
            t["side"].SetAsInteger(side);
            t["track"].SetAsInteger(number);
            t["title"].SetAsString(TrackTitle(dice));
            t["artist"].SetAsString(various ? dice.Pick(kArtists).Name : artist.Name);
            t["length"].SetAsString(std::to_string(dice.Between(2, 8)) + ":" + TwoDigits(dice.Below(60)));
            t["genre"].SetAsString(various ? dice.Pick(kArtists).Genre : artist.Genre);
            tracks.Post();
        }

        if (!pictures)
            continue;
        // The record's index serves as a time of day: 3725 becomes 01:02:05. The first 86400
        // records thus get different file names even if title, catalogue number and date agree.
        const int second = i % 86400;
        for (const bool front : {true, false}) {
            // The front is always made, the back for 40%. This draw comes from the shared dice, so
            // a run without pictures gives different rows from the second record on.
            if (!front && !dice.Chance(40))
                continue;
            const std::string name = CoverFileName(title, cat, buyDay, buyMonth, buyYear, second / 3600,
                                                   second / 60 % 60, second % 60, front);
            WriteFileReplacing(PictureFolder / name, front ? covers.Front(i) : covers.Back(i));
            images.Append();
            im["id"].SetAsInteger(id);
            im["image"].SetAsString(name);
            im["tag"].SetAsString(front ? "front" : "back");
            images.Post();
        }
    }
    // The images table was opened only if pictures were wanted, hence the check.
    for (TEasyTable* table : {&records, &tracks, &images})
        if (table->Active())
            table->Close();
}

} // namespace zam::app
