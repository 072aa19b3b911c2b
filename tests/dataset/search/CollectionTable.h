// A small record collection for the search and filter tests, with every kind of field a
// condition can name, made with or without an index on each field (text fields also
// with a case-insensitive one), so that every search can be run both ways.
#pragma once

#include "tests/dataset/search/SearchTable.h"

#include <memory>
#include <set>

namespace zam::searchtest {

inline TFieldDefinitions CollectionFields() {
    return {{"id", ftAutoInc, 0, false},     {"Title", ftString, 30, false},     {"Artist", ftString, 30, false},
            {"Year", ftInteger, 0, false},   {"Price", ftFloat, 0, false},       {"Bought", ftDate, 0, false},
            {"Label Name", ftString, 20, false}, {"NotPlayed", ftBoolean, 0, false}, {"Note", ftMemo, 0, false},
            {"Played", ftDateTime, 0, false}, {"Country", ftWideString, 20, false}, {"Cover", ftBlob, 0, false},
            {"Discs", ftSmallint, 0, false},  {"Serial", ftLargeint, 0, false}};
}

inline TIndexDefinitions CollectionIndexes() {
    TIndexDefinitions indexes;
    for (const char* f : {"Title", "Artist", "Year", "Price", "Bought", "Label Name", "NotPlayed", "Played", "Country",
                          "Discs", "Serial"})
        indexes.push_back({std::string("by") + f, f, 0, "", ""});
    for (const char* f : {"Title", "Artist", "Label Name", "Country"})
        indexes.push_back({std::string("by") + f + "NoCase", f, ixCaseInsensitive, "", ""});
    return indexes;
}

// Settings other than the defaults for reading a condition's numbers and dates: a
// decimal comma, and dates day first with dots.
inline TFormatSettings CommaDecimalsAndDottedDates() {
    TFormatSettings settings;
    settings.DecimalSeparator = ',';
    settings.ShortDateFormat = "dd/mm/yyyy";
    settings.DateSeparator = '.';
    return settings;
}

// Ids 1..8 in this order.
inline void FillCollection(TSearchTable& t) {
    t.Add(TRow().Text("Title", "Kind of Blue").Text("Artist", "Miles Davis").Int("Year", 1959).Float("Price", 12.5)
              .Date("Bought", 2001, 3, 4).Text("Label Name", "Columbia").Bool("NotPlayed", false)
              .Memo("Note", "modal jazz classic").Stamp("Played", 2020, 1, 2, 10, 30).Wide("Country", "USA")
              .Int("Discs", 1).Large("Serial", 0));
    t.Add(TRow().Text("Title", "Abbey Road").Text("Artist", "The Beatles").Int("Year", 1969).Float("Price", 20.0)
              .Date("Bought", 1999, 12, 31).Text("Label Name", "Apple").Bool("NotPlayed", true)
              .Memo("Note", "last recorded").Stamp("Played", 2020, 1, 2, 18, 0).Wide("Country", "UK").Int("Discs", 1));
    t.Add(TRow().Text("Title", "Abba Gold").Text("Artist", "ABBA").Int("Year", 1992).Float("Price", 9.99)
              .Date("Bought", 2001, 3, 4).Text("Label Name", "Polydor").Bool("NotPlayed", false)
              .Wide("Country", "Sverige").Int("Discs", 2));
    t.Add(TRow().Text("Title", "Ab").Text("Artist", "Unknown").Int("Year", 1975).Wide("Country", "Österreich"));
    t.Add(TRow().Text("Title", "Blue Train").Text("Artist", "John Coltrane").Int("Year", 1957).Float("Price", 15.0)
              .Date("Bought", 2010, 6, 15).Text("Label Name", "Blue Note").Bool("NotPlayed", true)
              .Memo("Note", "hard bop").Stamp("Played", 2019, 5, 1, 9, 0).Wide("Country", "USA").Int("Discs", 1)
              .Large("Serial", 5000000000LL));
    t.Add(TRow().Text("Title", "abbey road").Text("Artist", "the beatles").Int("Year", 1969).Float("Price", 7.0)
              .Date("Bought", 2005, 5, 5).Text("Label Name", "apple").Bool("NotPlayed", false)
              .Memo("Note", "bootleg").Wide("Country", "uk").Int("Discs", 2));
    t.Add(TRow().Text("Artist", "Anonymous").Float("Price", 0.0).Text("Label Name", "It's Label"));
    t.Add(TRow().Text("Title", "Hot Rats").Text("Artist", "Frank Zappa").Int("Year", 1969).Float("Price", 25.0)
              .Date("Bought", 2001, 3, 5).Text("Label Name", "Bizarre").Bool("NotPlayed", false)
              .Memo("Note", "jazz rock").Stamp("Played", 2020, 1, 3, 0, 0).Wide("Country", "USA").Int("Discs", 1));
}

// The collection, with or without the field indexes.
inline std::unique_ptr<TSearchTable> MakeCollection(bool indexed) {
    auto t = std::make_unique<TSearchTable>(CollectionFields(), indexed ? CollectionIndexes() : TIndexDefinitions{});
    FillCollection(*t);
    return t;
}

// The record ids of physical records.
inline std::set<int32_t> IdsOf(TSearchTable& t, const std::vector<int32_t>& records) {
    std::set<int32_t> ids;
    for (int32_t r : records)
        ids.insert(t.IdOf(r));
    return ids;
}

} // namespace zam::searchtest
