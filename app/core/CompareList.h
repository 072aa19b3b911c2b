// Comparing a list of titles (a want list, a shopping list) with the collection: the
// program's own similarity measure of two texts, and the rows of the result grid with the
// similar records under each line of the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {
class TEasyTable;
}

namespace zam::app {

// A record is listed under a line when its title scores above this against the line.
constexpr int kSimilarAbove = 55;

// The similarity of two texts from 0 to 100. The characters (UTF-8 decoded, each counted by
// the low 8 bits of its code) are paired with their place (1, 2, ... modulo 256); both lists
// are sorted in one interleaved run that stops as soon as either list is sorted, and the
// score starts at 100: each place of the shorter length where the characters differ takes
// 100 div n, where they agree a place distance d > 0 takes (100 div n) div d, and an equal
// place adds 1 back while the score is below 100. An empty text gives 100.
uint8_t CompareStringsInPercent(std::string_view S1, std::string_view S2);

// A text made ready to be compared with many others: the same scores as
// CompareStringsInPercent, with the work that depends on one text alone done once.
class TSimilarityText {
public:
    TSimilarityText() = default;
    explicit TSimilarityText(std::string_view Text);

    size_t Length() const { return FChars.size(); }

private:
    friend class TSimilarityRun;

    // The characters' low 8 bits, in the text's order.
    std::vector<uint8_t> FChars;
    // The steps the sorting run takes on this text alone until it is sorted.
    uint64_t FSteps = 0;
    // The pairs (character << 8 | place) sorted: the characters descending, equal ones in
    // the text's order.
    std::vector<uint16_t> FSorted;
    // The character indexes in that order.
    std::vector<uint32_t> FOrder;
    // Step at which the run first reaches index p (p = 0 .. length - 2), and how many of
    // the characters before p + 1 are smaller than the one at p + 1 (the places it moves down).
    std::vector<uint64_t> FPhaseStart;
    std::vector<uint16_t> FPhaseMoves;

    // The first Limit pairs after Steps steps of the run, into Out.
    void PairsAfter(uint64_t Steps, std::vector<uint16_t>& Out, size_t Limit = SIZE_MAX) const;
};

// Scores one text (the list's line) against many (the titles), keeping what the line's
// partly sorted states have in common between them.
class TSimilarityRun {
public:
    explicit TSimilarityRun(const TSimilarityText& Line);
    TSimilarityRun(const TSimilarityRun&) = delete;
    TSimilarityRun& operator=(const TSimilarityRun&) = delete;

    // CompareStringsInPercent(title, line).
    uint8_t Score(const TSimilarityText& Title);
    // Whether that score is above kSimilarAbove (found with less work).
    bool IsSimilar(const TSimilarityText& Title);

private:
    const TSimilarityText& FLine;
    // The line's pairs after a number of steps, for the step counts met so far: the index in
    // FLineStates by the count, -1 while not met.
    std::vector<int32_t> FStateOfSteps;
    std::deque<std::vector<uint16_t>> FLineStates;
    std::vector<uint16_t> FScratch;
    std::vector<uint16_t> FTitleState;

    const std::vector<uint16_t>& LineAfter(uint64_t Steps);
    uint8_t Score(const TSimilarityText& Title, int Floor);
};

// The fields of a record that the result grid shows.
struct TCompareRecord {
    std::string Title, Cat, Label, Country, Released;
};

// The records of table "records" in table order (opened when closed, and closed again).
std::vector<TCompareRecord> ReadCompareRecords(TEasyTable& Records);

// The lines of a list file (UTF-8, a byte order mark skipped, lines ended by LF or CR LF; a
// last line without an end counts, an end of file right after a line end adds none).
// Raises when the file cannot be read.
std::vector<std::string> ReadListLines(const std::filesystem::path& File);

// A row of the result grid: a line of the list (its text in Cells[0], the row's cells
// merged), or a similar record (title, cat, label, country, released).
struct TCompareRow {
    bool IsLine = false;
    std::vector<std::string> Cells;
};

// The records made ready once and compared with line after line.
class TCompareList {
public:
    explicit TCompareList(std::vector<TCompareRecord> Records);

    const std::vector<TCompareRecord>& Records() const { return FRecords; }
    // The indexes of the records whose title scores above kSimilarAbove against Line, in
    // table order.
    std::vector<size_t> Similar(std::string_view Line) const;

private:
    std::vector<TCompareRecord> FRecords;
    std::vector<TSimilarityText> FTitles;
};

// The rows of one line: the line's own row, then a row for each similar record.
std::vector<TCompareRow> RowsOfLine(const std::string& Line, const TCompareList& List);

// What a run tells while it works: the index of the line it starts on, and the rows of each
// line once it is compared.
struct TCompareProgress {
    std::function<void(size_t Index)> LineStarted;
    std::function<void(size_t Index, const std::vector<TCompareRow>& Rows)> LineDone;
};

// The rows of the result grid: each line followed by its similar records.
std::vector<TCompareRow> CompareLines(const std::vector<std::string>& Lines, const TCompareList& List,
                                      const TCompareProgress& Progress = {});

} // namespace zam::app
