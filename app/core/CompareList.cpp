#include "app/core/CompareList.h"

#include "engine/api/EasyTable.h"
#include "platform/ScopeExit.h"
#include "platform/Streams.h"
#include "platform/db/Field.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zam::app {
namespace {

// The low 8 bits of each character's code; a byte that does not start a well-formed UTF-8
// sequence counts as a character of its own.
std::vector<uint8_t> CharacterCodes(std::string_view Text) {
    std::vector<uint8_t> codes;
    codes.reserve(Text.size());
    size_t i = 0;
    while (i < Text.size()) {
        const auto lead = static_cast<unsigned char>(Text[i]);
        size_t length = 1;
        uint32_t code = lead;
        if (lead >= 0xC2 && lead <= 0xF4) {
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            code = lead & (lead >= 0xF0 ? 0x07 : lead >= 0xE0 ? 0x0F : 0x1F);
            if (i + length > Text.size())
                length = 1;
            for (size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(Text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    length = 1;
                    break;
                }
                code = code << 6 | (next & 0x3F);
            }
            if (length == 1)
                code = lead;
        }
        codes.push_back(static_cast<uint8_t>(code & 0xFF));
        i += length;
    }
    return codes;
}

struct TPair {
    uint8_t Char;
    uint8_t Place;
};

// One step of the sorting run on List at index At.
void SortStep(std::vector<TPair>& List, size_t& At) {
    if (List[At + 1].Char > List[At].Char) {
        std::swap(List[At], List[At + 1]);
        if (At > 0)
            --At;
    } else {
        ++At;
    }
}

constexpr uint16_t PairOf(uint8_t Char, size_t Index) {
    return static_cast<uint16_t>(Char << 8 | ((Index + 1) & 0xFF));
}

// (100 div n) div d for every share 100 div n and place distance d.
struct TShareTable {
    std::array<std::array<uint8_t, 256>, 101> Values{};
    TShareTable() {
        for (int share = 0; share <= 100; ++share) {
            for (int d = 1; d < 256; ++d)
                Values[size_t(share)][size_t(d)] = static_cast<uint8_t>(share / d);
        }
    }
};

// The score of two lists of pairs over their first N places. With a Floor the count may stop
// as soon as the score cannot rise above it any more (each place adds at most 1); the
// result is then some score not above Floor.
template <class TGet1, class TGet2>
uint8_t ScorePairs(size_t N, TGet1 Char1, TGet2 Char2, int Floor = -1) {
    if (N == 0)
        return 100;
    static const TShareTable shares;
    const int share = static_cast<int>(100 / N);
    const std::array<uint8_t, 256>& byDistance = shares.Values[size_t(share)];
    int score = 100;
    for (size_t k = 0; k < N; ++k) {
        const auto [c1, p1] = Char1(k);
        const auto [c2, p2] = Char2(k);
        if (c1 == c2) {
            const int d = p1 > p2 ? p1 - p2 : p2 - p1;
            if (d > 0)
                score -= byDistance[size_t(d)];
            else if (score < 100)
                ++score;
        } else {
            score -= share;
        }
        if (score + static_cast<int>(N - k - 1) <= Floor)
            break;
    }
    return static_cast<uint8_t>(std::clamp(score, 0, 100));
}

// Counts of the characters seen so far, for "how many are smaller than c".
class TCharCounts {
public:
    void Add(uint8_t C) {
        for (size_t i = size_t(C) + 1; i <= 256; i += i & (~i + 1))
            ++FTree[i];
    }
    uint32_t Below(uint8_t C) const {
        uint32_t sum = 0;
        for (size_t i = C; i > 0; i -= i & (~i + 1))
            sum += FTree[i];
        return sum;
    }

private:
    std::array<uint32_t, 257> FTree{};
};

std::string FieldText(TEasyTable& Table, const char* Name) {
    const TField* field = Table.FieldByName(Name);
    return field->IsNull() ? std::string() : field->AsString();
}

} // namespace

uint8_t CompareStringsInPercent(std::string_view S1, std::string_view S2) {
    const std::vector<uint8_t> c1 = CharacterCodes(S1);
    const std::vector<uint8_t> c2 = CharacterCodes(S2);
    std::vector<TPair> a, b;
    const size_t longer = std::max(c1.size(), c2.size());
    for (size_t k = 1; k <= longer; ++k) {
        if (k <= c1.size())
            a.push_back({c1[k - 1], static_cast<uint8_t>(k % 256)});
        if (k <= c2.size())
            b.push_back({c2[k - 1], static_cast<uint8_t>(k % 256)});
    }
    size_t ia = 0, ib = 0;
    while (ia + 1 < a.size() && ib + 1 < b.size()) {
        SortStep(a, ia);
        SortStep(b, ib);
    }
    return ScorePairs(
        std::min(a.size(), b.size()), [&](size_t k) { return std::pair<int, int>(a[k].Char, a[k].Place); },
        [&](size_t k) { return std::pair<int, int>(b[k].Char, b[k].Place); });
}

// The run on one list alone is an insertion sort: when its index first reaches p, the
// characters 0 .. p are sorted (descending, equal ones in order) and the others untouched;
// the character at p + 1 then moves down past the m smaller ones before it, one step each,
// and the index walks back up to p + 1 (2m + 1 steps, 2m when it moved down to the front).
// The interleaved run does the same number of steps on both lists, as many as the list
// that is sorted first needs, so each list's state depends on that count alone.
TSimilarityText::TSimilarityText(std::string_view Text) : FChars(CharacterCodes(Text)) {
    const size_t length = FChars.size();
    FOrder.resize(length);
    for (size_t i = 0; i < length; ++i)
        FOrder[i] = static_cast<uint32_t>(i);
    std::stable_sort(FOrder.begin(), FOrder.end(), [&](uint32_t x, uint32_t y) { return FChars[x] > FChars[y]; });
    FSorted.reserve(length);
    for (uint32_t i : FOrder)
        FSorted.push_back(PairOf(FChars[i], i));
    if (length < 2)
        return;
    FPhaseStart.resize(length - 1);
    FPhaseMoves.resize(length - 1);
    TCharCounts seen;
    uint64_t steps = 0;
    for (size_t p = 0; p + 1 < length; ++p) {
        seen.Add(FChars[p]);
        const uint32_t moves = seen.Below(FChars[p + 1]);
        FPhaseStart[p] = steps;
        FPhaseMoves[p] = moves;
        steps += moves == p + 1 ? 2 * uint64_t(moves) : 2 * uint64_t(moves) + 1;
    }
    FSteps = steps;
}

void TSimilarityText::PairsAfter(uint64_t Steps, std::vector<uint16_t>& Out, size_t Limit) const {
    Out.clear();
    const size_t length = FChars.size();
    if (length < 2 || Steps >= FSteps) {
        Out.assign(FSorted.begin(), FSorted.begin() + std::min(Limit, FSorted.size()));
        return;
    }
    const size_t wanted = std::min(Limit, length);
    const auto phase = std::upper_bound(FPhaseStart.begin(), FPhaseStart.end(), Steps) - 1;
    const size_t p = static_cast<size_t>(phase - FPhaseStart.begin());
    const size_t moved = static_cast<size_t>(std::min<uint64_t>(Steps - *phase, FPhaseMoves[p]));
    // The sorted prefix: the characters 0 .. p in the order of the whole text's sort, with
    // the character p + 1 after the first p + 1 - moved of them.
    const size_t stay = p + 1 - moved;
    const uint16_t moving = PairOf(FChars[p + 1], p + 1);
    size_t taken = 0;
    for (auto i = FOrder.begin(); i != FOrder.end() && Out.size() < wanted; ++i) {
        if (*i > p)
            continue;
        if (taken == stay)
            Out.push_back(moving);
        if (Out.size() < wanted)
            Out.push_back(PairOf(FChars[*i], *i));
        ++taken;
    }
    if (taken == stay && Out.size() < wanted)
        Out.push_back(moving);
    for (size_t i = p + 2; Out.size() < wanted; ++i)
        Out.push_back(PairOf(FChars[i], i));
}

TSimilarityRun::TSimilarityRun(const TSimilarityText& Line) : FLine(Line) {
    // A text of n characters is sorted within n * n steps, and only pairs with one text of at
    // most 100 characters are scored place by place: their step counts stay below this.
    constexpr uint64_t kKeptSteps = 100 * 100 + 1;
    FStateOfSteps.assign(static_cast<size_t>(std::min(FLine.FSteps, kKeptSteps)), -1);
}

const std::vector<uint16_t>& TSimilarityRun::LineAfter(uint64_t Steps) {
    if (Steps >= FStateOfSteps.size()) {
        FLine.PairsAfter(Steps, FScratch);
        return FScratch;
    }
    int32_t& at = FStateOfSteps[Steps];
    if (at < 0) {
        at = static_cast<int32_t>(FLineStates.size());
        FLineStates.emplace_back();
        FLine.PairsAfter(Steps, FLineStates.back());
    }
    return FLineStates[size_t(at)];
}

uint8_t TSimilarityRun::Score(const TSimilarityText& Title) {
    return Score(Title, -1);
}

bool TSimilarityRun::IsSimilar(const TSimilarityText& Title) {
    return Score(Title, kSimilarAbove) > kSimilarAbove;
}

uint8_t TSimilarityRun::Score(const TSimilarityText& Title, int Floor) {
    const size_t n = std::min(Title.Length(), FLine.Length());
    // Over more than 100 places a difference takes 100 div n = 0 from the score.
    if (n == 0 || n > 100)
        return 100;
    const uint64_t steps = std::min(Title.FSteps, FLine.FSteps);
    const std::vector<uint16_t>* title = &Title.FSorted;
    if (steps < Title.FSteps) {
        Title.PairsAfter(steps, FTitleState, n);
        title = &FTitleState;
    }
    const std::vector<uint16_t>& line = steps < FLine.FSteps ? LineAfter(steps) : FLine.FSorted;
    auto split = [](uint16_t Pair) { return std::pair<int, int>(Pair >> 8, Pair & 0xFF); };
    return ScorePairs(
        n, [&](size_t k) { return split((*title)[k]); }, [&](size_t k) { return split(line[k]); }, Floor);
}

std::vector<TCompareRecord> ReadCompareRecords(TEasyTable& Records) {
    const bool wasOpen = Records.Active();
    if (!wasOpen)
        Records.Open();
    TScopeExit closeAgain([&] {
        if (!wasOpen)
            Records.Close();
    });
    std::vector<TCompareRecord> result;
    for (Records.First(); !Records.Eof(); Records.Next()) {
        result.push_back({FieldText(Records, "title"), FieldText(Records, "cat"), FieldText(Records, "label"),
                          FieldText(Records, "country"), FieldText(Records, "released")});
    }
    return result;
}

std::vector<std::string> ReadListLines(const std::filesystem::path& File) {
    std::error_code error;
    if (std::filesystem::is_directory(File, error))
        throw EFOpenError("Cannot open file \"" + File.string() + "\". " + std::strerror(EISDIR));
    std::ifstream in(File, std::ios::binary);
    if (!in)
        throw EFOpenError("Cannot open file \"" + File.string() + "\". " + std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw EReadError("Cannot read the file \"" + File.string() + "\".");
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

TCompareList::TCompareList(std::vector<TCompareRecord> Records) : FRecords(std::move(Records)) {
    FTitles.reserve(FRecords.size());
    for (const TCompareRecord& record : FRecords)
        FTitles.emplace_back(record.Title);
}

std::vector<size_t> TCompareList::Similar(std::string_view Line) const {
    const TSimilarityText line(Line);
    TSimilarityRun run(line);
    std::vector<size_t> similar;
    for (size_t i = 0; i < FTitles.size(); ++i) {
        if (run.IsSimilar(FTitles[i]))
            similar.push_back(i);
    }
    return similar;
}

std::vector<TCompareRow> RowsOfLine(const std::string& Line, const TCompareList& List) {
    std::vector<TCompareRow> rows;
    rows.push_back({true, {Line}});
    for (size_t i : List.Similar(Line)) {
        const TCompareRecord& r = List.Records()[i];
        rows.push_back({false, {r.Title, r.Cat, r.Label, r.Country, r.Released}});
    }
    return rows;
}

std::vector<TCompareRow> CompareLines(const std::vector<std::string>& Lines, const TCompareList& List,
                                      const TCompareProgress& Progress) {
    std::vector<TCompareRow> rows;
    for (size_t i = 0; i < Lines.size(); ++i) {
        if (Progress.LineStarted)
            Progress.LineStarted(i);
        std::vector<TCompareRow> lineRows = RowsOfLine(Lines[i], List);
        if (Progress.LineDone)
            Progress.LineDone(i, lineRows);
        rows.insert(rows.end(), std::make_move_iterator(lineRows.begin()), std::make_move_iterator(lineRows.end()));
    }
    return rows;
}

} // namespace zam::app
