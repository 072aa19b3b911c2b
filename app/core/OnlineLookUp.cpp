/*
 * Turns a catalogue number and title into an online search, and a chosen candidate into field
 * values for the local record. OnlineSearch builds the statement, SearchOnline runs it,
 * CandidateValues filters and converts one result row, and ApplyCandidate writes the outcome into
 * a dataset. The item lists decide which online values are accepted, so changing a list changes
 * what is copied. Account settings and the fetching of cover pictures are handled here too.
 */
#include "app/core/OnlineLookUp.h"

#include "app/core/FileNames.h"
#include "app/core/HttpGet.h"

#include "platform/db/DataSet.h"
#include "platform/db/Field.h"

#include <algorithm>

namespace zam::app {
namespace {

// Text that is no number, or a number outside 1 to 65535, falls back to 3306: "abc", "0" and
// "65536" all do. Digits followed by other text still count, so "3307x" gives 3307.
unsigned PortOf(const std::string& Text) {
    try {
        const unsigned long port = std::stoul(Text);
        if (port > 0 && port < 65536)
            return static_cast<unsigned>(port);
    } catch (const std::exception&) {
    }
    return 3306;
}

// A LIKE pattern that finds Text anywhere in a value.
std::string AnywherePattern(const std::string& Text) {
    std::string pattern(1, '%');
    // Only the text is escaped, not the outer wildcards: 50% becomes %50\%%, where the middle sign
    // is literal.
    pattern += EscapeLike(Text);
    pattern += '%';
    return pattern;
}

} // namespace

TOnlineAccount RillnetAccount(const TZamIni& Ini) {
    // The values fill TOnlineAccount by position, so their order must match its fields; swapped
    // strings would still compile.
    return {Ini.RillnetHost, PortOf(Ini.RillnetPort), Ini.RillnetUser, Ini.RillnetPassword, Ini.RillnetDB, 30};
}

TOnlineAccount ZamToGoAccount(const TZamIni& Ini) {
    return {Ini.ZamToGoHost, PortOf(Ini.ZamToGoPort), Ini.ZamToGoUser, Ini.ZamToGoPassword, Ini.ZamToGoDB, 30};
}

std::optional<TOnlineSearch> OnlineSearch(const std::string& Cat, const std::string& Title) {
    // Without this check an empty text would become the pattern "%%", which matches every non-null
    // value.
    if (Cat.empty() && Title.empty())
        return std::nullopt;
    TOnlineSearch search;
    search.Sql = "SELECT * FROM records where ";
    // Parameters are added in the order of their question marks. With both texts given, the
    // condition reads "cat like ? OR title like ?", so a candidate needs to match only one of
    // them.
    if (!Cat.empty()) {
        search.Sql += "cat like ?";
        search.Params.emplace_back(AnywherePattern(Cat));
    }
    if (!Cat.empty() && !Title.empty())
        search.Sql += " OR ";
    if (!Title.empty()) {
        search.Sql += "title like ?";
        search.Params.emplace_back(AnywherePattern(Title));
    }
    return search;
}

TOnlineRows SearchOnline(TOnlineDatabase& Db, const std::string& Cat, const std::string& Title) {
    const auto search = OnlineSearch(Cat, Title);
    if (!search)
        return {};
    return Db.Query(search->Sql, search->Params);
}

std::string FirstCoverName(TOnlineDatabase& Db, const std::string& Intcat) {
    const TOnlineRows rows = Db.Query("SELECT filename from covers where intcat = ?", {TOnlineValue(Intcat)});
    // An empty result stands for both no cover row and a NULL file name, since NULL reads as "".
    return rows.Empty() ? std::string() : rows.Text(0, "filename");
}

std::optional<std::string> PictureAddress(const std::string& BaseURL, const std::string& FileName) {
    if (!IsPlainFileName(FileName))
        return std::nullopt;
    // Bases "store" and "store/" both lead to "store/a.jpg", while an empty base gets no slash.
    // Only the file name is percent-encoded; the base is used as it stands.
    std::string base = BaseURL;
    if (!base.empty() && base.back() != '/')
        base += '/';
    return base + PercentEncode(FileName);
}

std::string DownloadPicture(const std::string& Address) {
    THttpOptions options;
    options.Timeout = std::chrono::seconds(30);
    options.MaxSize = 32 * 1024 * 1024;
    const THttpResult answer = HttpGet(Address, options);
    // Only Ok returns the bytes. Unreachable leaves the switch for the final throw, which also
    // takes a status not listed, so the function never returns without a picture body from an Ok
    // answer.
    switch (answer.Status) {
    case THttpStatus::Ok:
        return answer.Body;
    case THttpStatus::HttpError:
        throw Exception("The picture \"" + Address + "\" could not be fetched: HTTP status " +
                        std::to_string(answer.HttpCode) + ".");
    case THttpStatus::TooLarge:
        throw Exception("The picture \"" + Address + "\" is too large.");
    case THttpStatus::Cancelled:
        throw Exception("The transfer of \"" + Address + "\" was cancelled.");
    case THttpStatus::Unreachable:
        break;
    }
    throw Exception("The picture store cannot be reached at \"" + Address + "\": " + answer.Error);
}

const std::vector<std::string>& DiscItems() {
    static const std::vector<std::string> items = {"1", "2", "3", "4", "5"};
    return items;
}
const std::vector<std::string>& SpeedItems() {
    static const std::vector<std::string> items = {"33", "45", "78"};
    return items;
}
const std::vector<std::string>& SizeItems() {
    static const std::vector<std::string> items = {"7\"", "10\"", "12\""};
    return items;
}
// The order matters here: an item's position is its audio code, used by AudioCode in one direction
// and CandidateValues in the other. Moving an item would change the meaning of existing online
// codes.
const std::vector<std::string>& AudioItems() {
    static const std::vector<std::string> items = {"", "MONO", "STEREO", "MULTI"};
    return items;
}
bool IsListItem(const std::vector<std::string>& Items, const std::string& Text) {
    return std::find(Items.begin(), Items.end(), Text) != Items.end();
}

// The match is exact: "STEREO" gives 2 and "" gives 0, but "stereo" gives none.
std::optional<int> AudioCode(const std::string& Text) {
    const auto& items = AudioItems();
    const auto at = std::find(items.begin(), items.end(), Text);
    if (at == items.end())
        return std::nullopt;
    return int(at - items.begin());
}

const std::vector<std::string>& OnlineFlagNames() {
    static const std::vector<std::string> names = {"RI",  "PIC", "BOOT",  "LIMITED", "NUM", "CV",
                                                   "SPLIT", "FOC", "BOX", "BOOK",    "INS", "WP"};
    return names;
}

std::vector<TFieldValue> CandidateValues(const TOnlineRows& Candidates, size_t Row) {
    std::vector<TFieldValue> values;
    for (const char* field : {"title", "subtitle", "genre", "artist", "label", "released", "country", "cat"})
        values.push_back({field, Candidates.Text(Row, field)});

    // A value the dialog's list does not hold leaves its item unselected: the field keeps its value.
    const std::string discs = Candidates.Text(Row, "records");
    if (IsListItem(DiscItems(), discs))
        values.push_back({"records", discs});
    const std::string speed = Candidates.Text(Row, "speed");
    if (IsListItem(SpeedItems(), speed))
        values.push_back({"speed", speed});
    std::string size = Candidates.Text(Row, "size");
    // A size of 12 becomes 12" and is found in the list. A NULL size becomes a lone inch mark,
    // matches nothing and is left out.
    size += '"'; // the inch mark
    if (IsListItem(SizeItems(), size))
        values.push_back({"size", size});
    const std::string audio = Candidates.Text(Row, "audio");
    try {
        // The count of characters read rejects text such as "2x", which stol alone would take as
        // 2. Codes above 3 are capped, so "7" gives "MULTI"; negative ones are left out.
        size_t used = 0;
        const long code = std::stol(audio, &used);
        if (used == audio.size() && code >= 0)
            values.push_back({"audio", AudioItems()[static_cast<size_t>(std::min(code, 3L))]});
    } catch (const std::exception&) {
        // not a number: nothing selected
    }
    // Anything other than exactly "1", NULL included, becomes "0", so each flag of the local
    // record is overwritten.
    for (const std::string& flag : OnlineFlagNames())
        values.push_back({flag, Candidates.Text(Row, flag) == "1" ? "1" : "0"});
    values.push_back({"RNKey", Candidates.Text(Row, "intcat")});
    return values;
}

// Nothing is posted here; the changes stay pending in the dataset until the caller posts or
// cancels them.
void ApplyCandidate(TDataSet& Record, const TOnlineRows& Candidates, size_t Row, TDateTime Today) {
    for (const TFieldValue& value : CandidateValues(Candidates, Row))
        Record.FieldByName(value.Field)->SetAsString(value.Text);
    Record.FieldByName("RNUpdated")->SetAsDateTime(Today);
}

} // namespace zam::app
