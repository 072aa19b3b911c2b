/*
 * Collects, counts and renames the values of one column across the records and tracks tables, and
 * defines the order in which such values are listed. Comparison decodes UTF-8, folds case and
 * compares code points, first by base letter and then with accents. The list functions run grouped
 * SELECTs through ReadRows and let the set merge spellings that differ in case alone. The
 * statements share the caller's query, so each one closes or clears it before the next begins.
 */
#include "app/core/LookUps.h"

#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <cstdint>

namespace zam::app {

namespace {

// The next code point of UTF-8 Text from Pos (which moves past it); a byte that does not
// start a well-formed sequence stands for itself as U+FFFD.
char32_t NextCodePoint(std::string_view Text, size_t& Pos) {
    // Bytes are read as unsigned, because a plain char may be negative from 0x80 up and would fail
    // the range tests below.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(Text[k]); };
    const unsigned char lead = byte(Pos);
    if (lead < 0x80) {
        ++Pos;
        return lead;
    }
    // 0x80 to 0xC1 give length 0: they are continuation bytes or could start only overlong forms.
    const int length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the text consumes one byte, so the caller's loop still
    // advances and the following bytes are examined on their own.
    if (length == 0 || Pos + size_t(length) > Text.size()) {
        ++Pos;
        return 0xFFFD;
    }
    // The shifted mask keeps the payload bits of the lead byte. For C3 89 the length is 2 and the
    // mask 0x1F, leaving 3; the loop then makes (3 << 6) | 9 = 0xC9, a capital E with acute.
    char32_t code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(Pos + size_t(k));
        if ((next & 0xC0) != 0x80) {
            ++Pos;
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3F);
    }
    Pos += size_t(length);
    return code;
}

// The lower-case partner of a capital letter; every other code point stays.
char32_t FoldCase(char32_t c) {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        // In these ranges capitals have even code points and the small letter follows: 0x100
        // becomes 0x101. The gaps around 0x130 and 0x138 hold letters that do not pair this way.
        if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
            return (c & 1) ? c : c + 1;
        // Here the parity is reversed and capitals are odd: 0x139 becomes 0x13A.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c & 1) ? c + 1 : c;
        // Capital Y with diaeresis has its small letter back in Latin-1.
        if (c == 0x178)
            return 0xFF;
        return c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
        return c + 32;
    // Both small sigmas fold to one, so a word compares equal to its all-capitals form.
    if (c == 0x3C2) // final sigma
        return 0x3C3;
    if (c == 0x386)
        return 0x3AC;
    // Accented Greek capitals lie at irregular distances from their small letters, hence the
    // separate offsets: 0x388 + 37 is 0x3AD, and 0x38E + 63 is 0x3CD.
    if (c >= 0x388 && c <= 0x38A)
        return c + 37;
    if (c == 0x38C)
        return 0x3CC;
    if (c == 0x38E || c == 0x38F)
        return c + 63;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

// The base letter of a folded accented Latin-1 letter, so that it sorts next to it.
char32_t BaseLetter(char32_t c) {
    if (c < 0xDF || c > 0xFF)
        return c;
    // One character for each code point from 0xDF to 0xFF. Capitals need no entries because
    // FoldCase has run before; the division sign and thorn are marked to stay themselves. For
    // example, 0xE9 is index 10, an 'e'.
    static constexpr char kBase[] = "saaaaaaaceeeeiiiidnooooo\xF7ouuuuyty";
    const char base = kBase[c - 0xDF];
    return base == '\xF7' || base == 't' ? c : char32_t(static_cast<unsigned char>(base));
}

// Compares A and B by their folded code points, through Key (negative, 0, positive).
template <class TKey>
int CompareBy(std::string_view A, std::string_view B, TKey Key) {
    // The two positions move separately, since equal characters after folding may have taken
    // different numbers of bytes.
    size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        const char32_t a = Key(FoldCase(NextCodePoint(A, i)));
        const char32_t b = Key(FoldCase(NextCodePoint(B, j)));
        if (a != b)
            return a < b ? -1 : 1;
    }
    // With all shared characters equal, the longer text sorts after its own prefix.
    if (i < A.size())
        return 1;
    return j < B.size() ? -1 : 0;
}

// The second pass separates values that tie on base letters, so a plain "o" sorts before an
// accented one yet both remain distinct. Zero is left for values equal after case folding, which
// is what makes the set treat them as one entry.
int CompareLookUp(std::string_view A, std::string_view B) {
    const int primary = CompareBy(A, B, BaseLetter);
    return primary != 0 ? primary : CompareBy(A, B, [](char32_t c) { return c; });
}

// Reads every row of Sql on Query; Row gets the open query at each row.
template <class TRow>
void ReadRows(TEasyQuery& Query, const std::string& Sql, TRow Row) {
    Query.Close();
    Query.SetSQL("");
    Query.SetSQL(Sql);
    Query.Open();
    try {
        for (Query.First(); !Query.Eof(); Query.Next())
            Row();
    } catch (...) {
        // The query belongs to the caller, so it is closed even when Row or the engine throws, and
        // the exception is passed on.
        Query.Close();
        throw;
    }
    Query.Close();
}

} // namespace

TLookUpTables::TLookUpTables(const std::string& DatabaseName, bool Tracks)
    : FRecords(std::make_unique<TEasyTable>()), FTracks(std::make_unique<TEasyTable>()) {
    FRecords->SetDatabaseName(DatabaseName);
    FRecords->SetTableName("records");
    FRecords->Open();
    if (Tracks) {
        FTracks->SetDatabaseName(DatabaseName);
        FTracks->SetTableName("tracks");
        FTracks->Open();
    }
}

// Each close has its own try, so a failure on one table neither skips the other nor leaves the
// destructor as an exception.
TLookUpTables::~TLookUpTables() {
    for (TEasyTable* table : {FTracks.get(), FRecords.get()}) {
        try {
            table->Close();
        } catch (...) {
        }
    }
}

bool TLookUpLess::operator()(std::string_view A, std::string_view B) const {
    return CompareLookUp(A, B) < 0;
}

bool SameLookUpValue(std::string_view A, std::string_view B) {
    return CompareBy(A, B, [](char32_t c) { return c; }) == 0;
}

const char* LookUpField(TLookUpKind Kind) {
    switch (Kind) {
    case TLookUpKind::Artist:
        return "artist";
    case TLookUpKind::Country:
        return "country";
    case TLookUpKind::Genre:
        return "genre";
    case TLookUpKind::Label:
        return "label";
    }
    return "artist";
}

bool LookUpUsesTracks(TLookUpKind Kind) {
    return Kind == TLookUpKind::Artist || Kind == TLookUpKind::Genre;
}

// The tables are held open around both statements. Records is read first and a set insert does not
// replace an equal entry, so when "Rock" is in Records and "ROCK" in Tracks, the list keeps
// "Rock".
void FillLookUpList(TEasyQuery& Query, TLookUpKind Kind, TLookUpList& List) {
    const TLookUpTables open(Query.DatabaseName(), LookUpUsesTracks(Kind));
    List.clear();
    const std::string field = LookUpField(Kind);
    for (const char* table : {"Records", "Tracks"}) {
        if (std::string_view(table) == "Tracks" && !LookUpUsesTracks(Kind))
            break;
        // The distinct values as groups: the engine groups a column of 240,000 tracks in a
        // tenth of the time it takes for DISTINCT, and testing each row for null costs more
        // than skipping the one null group here.
        ReadRows(Query, "SELECT " + field + " FROM " + table + " GROUP BY " + field + " ORDER BY " + field, [&] {
            std::string value = Query.Fields()[0]->AsString();
            if (!value.empty())
                List.insert(std::move(value));
        });
    }
}

TLookUpLists BuildLookUpLists(TEasyQuery& Query, const std::function<void(TLookUpKind)>& BeforeStep) {
    // Both tables stay open across the four steps, although label and country use just records;
    // otherwise each FillLookUpList would open them afresh.
    const TLookUpTables open(Query.DatabaseName(), true);
    TLookUpLists lists;
    const std::pair<TLookUpKind, TLookUpList*> steps[] = {{TLookUpKind::Label, &lists.Labels},
                                                          {TLookUpKind::Country, &lists.Countries},
                                                          {TLookUpKind::Artist, &lists.Artists},
                                                          {TLookUpKind::Genre, &lists.Genres}};
    for (const auto& [kind, list] : steps) {
        if (BeforeStep)
            BeforeStep(kind);
        FillLookUpList(Query, kind, *list);
    }
    return lists;
}

std::string LookUpStepText(TLookUpKind Kind) {
    switch (Kind) {
    case TLookUpKind::Artist:
        return "Generating LookUp for Artists...";
    case TLookUpKind::Country:
        return "Generating LookUp for Countries...";
    case TLookUpKind::Genre:
        return "Generating LookUp for Genres...";
    case TLookUpKind::Label:
        return "Generating LookUp for Labels...";
    }
    return {};
}

// The groups are the engine's and are not merged by TLookUpLess. Null is excluded, but an empty
// value is counted, unlike in FillLookUpList.
std::vector<TLookUpCount> CountLookUpValues(TEasyQuery& Query, TLookUpKind Kind) {
    std::vector<TLookUpCount> counts;
    const std::string field = LookUpField(Kind);
    for (const char* table : {"Records", "Tracks"}) {
        const bool tracks = std::string_view(table) == "Tracks";
        if (tracks && !LookUpUsesTracks(Kind))
            break;
        ReadRows(Query,
                 "SELECT " + field + ", count(" + field + ") as anz FROM " + table + " where " + field +
                     " is not null GROUP BY " + field + " ORDER BY " + field,
                 [&] {
                     counts.push_back({Query.Fields()[0]->AsString(), Query.FieldByName("anz")->AsInteger(), tracks});
                 });
    }
    return counts;
}

std::string LookUpEntryText(const TLookUpCount& Count) {
    return Count.Value + " (" + std::to_string(Count.Count) + ")";
}

int RenameLookUpValue(TEasyQuery& Query, TLookUpKind Kind, const std::string& Old, const std::string& New) {
    if (New.empty())
        return 0;
    const std::string field = LookUpField(Kind);
    int changed = 0;
    for (const char* table : {"Records", "Tracks"}) {
        if (std::string_view(table) == "Tracks" && !LookUpUsesTracks(Kind))
            break;
        Query.Close();
        Query.SetSQL("");
        Query.SetSQL("UPDATE " + std::string(table) + " set " + field + "=:new where " + field + "=:old");
        Query.ParamByName("new").SetAsString(New);
        Query.ParamByName("old").SetAsString(Old);
        try {
            Query.ExecSQL();
        } catch (...) {
            // The statement text is cleared on failure too, so the shared query does not keep the
            // UPDATE.
            Query.SetSQL("");
            throw;
        }
        // The count is read before the text is cleared, and a negative answer adds nothing instead
        // of lowering the total.
        changed += std::max(0, int(Query.RowsAffected()));
        Query.SetSQL("");
    }
    return changed;
}

std::string ChangedItemsText(int Count) {
    return "Changed " + std::to_string(Count) + " Items";
}

} // namespace zam::app
