/*
 * Builds each record from its index alone: the index seeds a generator, and the draws fill two
 * arrays that run parallel to the column list. The list is built once and fixes every position;
 * record making looks its columns up by name on the first call and keeps the positions. A record's
 * draws share one generator in sequence, so an added, dropped or moved draw changes the values
 * that come after it. Artist names for updates come from the same pool as those in the records.
 */
#include "bench/support/CollectionRecords.h"

#include "bench/support/XorShift.h"

#include <stdexcept>

namespace zam::bench {

namespace {

using K = TColumnKind;

// Positions follow from the order here, and the tables are created and filled in this order. A
// text of size 1 counts as a flag: MakeCollectionRecord fills each such column with "0" or "1"
// without knowing its name, so a new one needs no further code.
std::vector<TCollectionColumn> MakeColumns() {
    std::vector<TCollectionColumn> c = {
        {"cat", K::Text, 35},       {"title", K::Text, 50},    {"subtitle", K::Text, 50},
        {"artist", K::Text, 30},    {"label", K::Text, 30},    {"country", K::Text, 3},
        {"released", K::Text, 4},   {"genre", K::Text, 20},    {"records", K::Integer, 0},
        {"speed", K::Text, 2},      {"size", K::Text, 3},      {"audio", K::Text, 6},
        {"price", K::Currency, 0},  {"pricecurrentfrom", K::Currency, 0},
        {"pricecurrentto", K::Currency, 0}, {"buydate", K::Date, 0}, {"buyplace", K::Text, 25}};
    for (const char* flag : {"RI", "BOOT", "BOOK", "BOX", "LIMITED", "SPLIT", "INS", "WP", "FOC", "PIC", "NUM",
                             "PROMO", "CV", "CO"})
        c.push_back({flag, K::Text, 1});
    c.push_back({"SSP", K::Integer, 0});
    c.push_back({"WOC", K::Text, 1});
    c.push_back({"SS", K::Text, 1});
    c.push_back({"RW", K::Integer, 0});
    c.push_back({"SOC", K::Text, 1});
    c.push_back({"AGING", K::Integer, 0});
    c.push_back({"TPO", K::Text, 1});
    c.push_back({"STOC", K::Text, 1});
    c.push_back({"CORNERS", K::Integer, 0});
    for (const char* flag : {"TOC", "GR", "EW", "SEW", "NAP", "RPW", "NW", "WOL", "SOL", "TOL", "LCD"})
        c.push_back({flag, K::Text, 1});
    c.push_back({"VVG", K::Integer, 0});
    c.push_back({"VAG", K::Integer, 0});
    c.push_back({"gradecover", K::Text, 20});
    c.push_back({"gradevinyl", K::Text, 20});
    c.push_back({"RNKey", K::Integer, 0});
    c.push_back({"RNUpdated", K::Date, 0});
    c.push_back({"id", K::AutoInc, 0});
    c.push_back({"NOTE", K::Text, 125});
    c.push_back({"notes", K::Memo, 0});
    return c;
}

// Needs at least one syllable, because the first letter is raised to a capital in place. The parts
// "ka" and "lo" give "Kalo".
std::string Word(TXorShift& rng, int syllables) {
    static const char* const parts[] = {"ka", "lo", "mi", "ne", "ro", "sa", "ti", "vu", "be", "do",
                                        "fa", "gu", "ha", "je", "wi", "zo", "ar", "el", "in", "us"};
    std::string s;
    for (int k = 0; k < syllables; ++k)
        s += parts[rng.Next(20)];
    s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// A name from a pool of `pool` names where low numbers come up far more often, as a
// collection holds many records of a few artists and labels.
std::string PoolName(TXorShift& rng, uint32_t pool, uint64_t salt, int minSyllables) {
    // The inner draw sets a ceiling and the outer one picks up to it: a ceiling of 4 leaves only 0
    // to 4, so small numbers pile up. The + 1 keeps the outer range from being zero.
    const uint32_t n = rng.Next(rng.Next(pool) + 1);
    // The name depends on n and salt alone, through a generator of its own. The same n therefore
    // gives the same name in every record, and rng moves on by two draws whatever the name's
    // length.
    TXorShift name(uint64_t(n) * 7919 + salt);
    const bool band = name.Next(3) == 0;
    std::string s = band ? "The " : "";
    s += Word(name, minSyllables + int(name.Next(2)));
    if (!band) {
        s += ' ';
        s += Word(name, 2 + int(name.Next(2)));
    }
    return s;
}

std::string Sentence(TXorShift& rng, size_t length) {
    std::string s;
    while (s.size() < length) {
        if (!s.empty())
            s += rng.Next(8) == 0 ? ". " : " ";
        std::string w = Word(rng, 1 + int(rng.Next(3)));
        if (rng.Next(3))
            w[0] = char(w[0] - 'A' + 'a');
        s += w;
    }
    // The last word can overshoot; the cut gives exactly length characters, even inside a word.
    s.resize(length);
    return s;
}

// Repeating a value weights it: "33" fills three of six places in the speed list and so comes up
// about half the time. The list must not be empty.
const char* Pick(TXorShift& rng, std::initializer_list<const char*> values) {
    return values.begin()[rng.Next(uint32_t(values.size()))];
}

} // namespace

const std::vector<TCollectionColumn>& CollectionColumns() {
    static const std::vector<TCollectionColumn> columns = MakeColumns();
    return columns;
}

size_t CollectionColumn(const std::string& name) {
    const auto& columns = CollectionColumns();
    for (size_t c = 0; c < columns.size(); ++c)
        if (name == columns[c].name)
            return c;
    throw std::out_of_range("no column " + name);
}

std::string CollectionArtist(uint64_t seed) {
    TXorShift rng(seed * 2654435761u + 17);
    return PoolName(rng, 20000, 11, 1);
}

TCollectionRecord MakeCollectionRecord(int64_t k) {
    static const size_t cat = CollectionColumn("cat"), title = CollectionColumn("title"),
                        subtitle = CollectionColumn("subtitle"), artist = CollectionColumn("artist"),
                        label = CollectionColumn("label"), country = CollectionColumn("country"),
                        released = CollectionColumn("released"), genre = CollectionColumn("genre"),
                        records = CollectionColumn("records"), speed = CollectionColumn("speed"),
                        size = CollectionColumn("size"), audio = CollectionColumn("audio"),
                        price = CollectionColumn("price"), from = CollectionColumn("pricecurrentfrom"),
                        to = CollectionColumn("pricecurrentto"), buydate = CollectionColumn("buydate"),
                        buyplace = CollectionColumn("buyplace"), gradecover = CollectionColumn("gradecover"),
                        gradevinyl = CollectionColumn("gradevinyl"), rnkey = CollectionColumn("RNKey"),
                        rnupdated = CollectionColumn("RNUpdated"), note = CollectionColumn("NOTE"),
                        notes = CollectionColumn("notes");
    static const char* const grades[] = {"Not Graded", "MINT", "NEAR MINT", "EXCELLENT", "VERY GOOD PLUS",
                                         "VERY GOOD", "VERY GOOD MINUS", "GOOD PLUS", "GOOD", "WORN / FAIR"};
    const auto& columns = CollectionColumns();
    TXorShift rng(uint64_t(k) * 0x9E3779B97F4A7C15ull + 0x5EED);
    TCollectionRecord r;
    // Both arrays get a place for every column, so one position serves either; the place in the
    // array that a column does not use stays empty or 0.
    r.text.resize(columns.size());
    r.number.resize(columns.size());
    // This pass fills flags, integers and the id by kind. The named lines below deal with the
    // other columns, and replace the draw for records each time and for RNKey in about half the
    // records.
    for (size_t c = 0; c < columns.size(); ++c) {
        switch (columns[c].kind) {
        case K::Text:
            if (columns[c].size == 1)
                r.text[c] = rng.Next(4) ? "0" : "1";
            break;
        case K::Integer:
            // The name is a plain char pointer, so the std::string makes this compare characters
            // and not addresses. CORNERS and AGING get 0 to 4, other integers 0 to 5.
            r.number[c] = rng.Next(columns[c].name == std::string("CORNERS") ||
                                           columns[c].name == std::string("AGING")
                                       ? 5
                                       : 6);
            break;
        case K::AutoInc:
            r.number[c] = k + 1;
            break;
        default:
            break;
        }
    }
    r.text[cat] = Pick(rng, {"SL ", "EMI ", "CBS ", "ST-", "LP-", "DG "}) + std::to_string(1000 + rng.Next(900000));
    r.text[title] = Word(rng, 2 + int(rng.Next(2))) + " " + Word(rng, 1 + int(rng.Next(3)));
    if (rng.Next(3) == 0)
        r.text[subtitle] = Sentence(rng, 10 + rng.Next(30));
    r.text[artist] = PoolName(rng, 20000, 11, 1);
    r.text[label] = PoolName(rng, 600, 23, 2);
    r.text[country] = Pick(rng, {"UK", "US", "GER", "FRA", "NL", "ITA", "JPN", "SWE", "CAN", "AUS", "ESP", "BEL"});
    r.text[released] = std::to_string(1950 + rng.Next(75));
    r.text[genre] = Pick(rng, {"Rock", "Pop", "Jazz", "Blues", "Soul", "Funk", "Reggae", "Classical", "Folk",
                               "Country", "Electronic", "Punk", "Metal", "Hip Hop", "Soundtrack", "Disco",
                               "New Wave", "Krautrock", "Psychedelic", "Gospel"});
    r.number[records] = 1 + (rng.Next(6) == 0 ? rng.Next(5) : 0);
    r.text[speed] = Pick(rng, {"33", "33", "33", "45", "45", "78"});
    r.text[size] = Pick(rng, {"12\"", "12\"", "12\"", "7\"", "7\"", "10\""});
    r.text[audio] = Pick(rng, {"", "MONO", "STEREO", "STEREO", "STEREO", "MULTI"});
    // Amounts are in cents: 100 to 5099 stands for 1.00 to 50.99. The upper price builds on the
    // lower one, so from never exceeds to.
    r.number[price] = 100 + rng.Next(5000);
    r.number[from] = 100 + rng.Next(3000);
    r.number[to] = r.number[from] + rng.Next(5000);
    r.number[buydate] = 30000 + rng.Next(16000);
    r.text[buyplace] = PoolName(rng, 60, 37, 2);
    r.text[gradecover] = grades[rng.Next(10)];
    r.text[gradevinyl] = grades[rng.Next(10)];
    if (rng.Next(2)) {
        r.number[rnkey] = 1 + rng.Next(2000000);
        r.number[rnupdated] = 40000 + rng.Next(6000);
    }
    if (rng.Next(3) == 0)
        r.text[note] = Sentence(rng, 20 + rng.Next(100));
    // The parity of k decides here, not a draw, so exactly the even records carry a memo, of 200
    // to 799 characters.
    if (k % 2 == 0)
        r.text[notes] = Sentence(rng, 200 + rng.Next(600));
    return r;
}

} // namespace zam::bench
