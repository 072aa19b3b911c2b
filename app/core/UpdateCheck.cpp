// The update check over HTTP with libcurl.
#include "app/core/UpdateCheck.h"

#include "app/core/HttpGet.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <sstream>

namespace zam::app {
namespace {

std::string Trim(const std::string& Text) {
    const char* blanks = " \t\r\n\f\v";
    const size_t begin = Text.find_first_not_of(blanks);
    if (begin == std::string::npos)
        return {};
    return Text.substr(begin, Text.find_last_not_of(blanks) - begin + 1);
}

bool SameText(const std::string& A, const char* B) {
    const std::string b(B);
    // The sizes are compared first because std::equal reads as many characters of b as A has. The
    // casts are needed because std::tolower is undefined for negative char values.
    return A.size() == b.size() && std::equal(A.begin(), A.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

TUpdateResult Failure(TUpdateStatus Status, std::string Message) {
    TUpdateResult result;
    result.Status = Status;
    result.Message = std::move(Message);
    return result;
}

} // namespace

std::string UpdateControlURL(const std::string& BaseURL) {
    std::string base = Trim(BaseURL);
    // However many slashes end the base, the result is the same. The slash between the two parts
    // has to come from kUpdateControlPath.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + kUpdateControlPath;
}

std::optional<std::vector<uint32_t>> ParseVersion(const std::string& Text) {
    const std::string text = Trim(Text);
    std::vector<uint32_t> parts;
    size_t pos = 0;
    while (true) {
        size_t end = pos;
        uint64_t value = 0;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
            value = value * 10 + static_cast<uint64_t>(text[end] - '0');
            // Tested after each digit, so value is at most 4294967295 before the next
            // multiplication and cannot overflow its 64 bits. 4294967295 is accepted and
            // 4294967296 refused.
            if (value > std::numeric_limits<uint32_t>::max())
                return std::nullopt;
            ++end;
        }
        if (end == pos)
            return std::nullopt; // empty part: "", ".1", "1..2", "1.", "v1"
        parts.push_back(static_cast<uint32_t>(value));
        if (end == text.size())
            return parts;
        if (text[end] != '.')
            return std::nullopt;
        // After a final dot pos equals the text's size; the next round then finds no digit and
        // refuses the text.
        pos = end + 1;
    }
}

// Parts are compared as numbers, and a missing part counts as 0: 1.10 is above 1.9, and 1.2 equals
// 1.2.0. The result is -1, 0 or 1.
int CompareVersions(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B) {
    const size_t count = std::max(A.size(), B.size());
    for (size_t i = 0; i < count; ++i) {
        const uint32_t a = i < A.size() ? A[i] : 0;
        const uint32_t b = i < B.size() ? B[i] : 0;
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

std::optional<TUpdateInfo> ParseUpdateControl(const std::string& Text) {
    // A file saved with a byte order mark reads as one without.
    std::istringstream lines(Text.rfind("\xEF\xBB\xBF", 0) == 0 ? Text.substr(3) : Text);
    std::string line;
    bool inZam = false, sawVersion = false;
    TUpdateInfo info;
    while (std::getline(lines, line)) {
        // Also removes the carriage return that std::getline leaves on files with Windows line
        // ends; the test for a closing bracket relies on that.
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // A lone "[" is refused here too, so the line has at least two characters when its
            // brackets are cut off below.
            if (line.back() != ']')
                return std::nullopt;
            // Each heading decides anew, so keys of other sections are skipped, though their lines
            // must still have the form of an ini file.
            inZam = SameText(Trim(line.substr(1, line.size() - 2)), "Zam");
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return std::nullopt; // not a line of an ini file
        if (!inZam)
            continue;
        // The first equals sign separates, so a value may contain more of them. When a key is
        // repeated, the last one counts.
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        if (SameText(key, "Version")) {
            info.Version = value;
            sawVersion = true;
        } else if (SameText(key, "File")) {
            info.File = value;
        }
    }
    // Checked after the last line, so the Version that counts is the one judged. File may be
    // missing and is then empty.
    if (!sawVersion || !ParseVersion(info.Version))
        return std::nullopt;
    return info;
}

TUpdateResult CheckForUpdate(const std::string& BaseURL, const std::string& CurrentVersion,
                             const TUpdateProgress& Progress, const TUpdateOptions& Options) {
    const std::string url = UpdateControlURL(BaseURL);
    // Parsed before the request, so a version that cannot be compared costs no network access.
    const auto current = ParseVersion(CurrentVersion);
    if (!current)
        return Failure(TUpdateStatus::Malformed, "The program's own version \"" + CurrentVersion + "\" is not a version.");

    THttpOptions http;
    http.Timeout = Options.Timeout;
    http.MaxSize = Options.MaxSize;
    http.UserAgent = "ZAM/" + CurrentVersion;
    http.Progress = Progress;
    const THttpResult answer = HttpGet(url, http);
    switch (answer.Status) {
    case THttpStatus::Cancelled:
        return Failure(TUpdateStatus::Cancelled, "The update check was cancelled.");
    case THttpStatus::TooLarge:
        return Failure(TUpdateStatus::Malformed, "\"" + url + "\" is not an update control file (it is too large).");
    case THttpStatus::Unreachable:
        return Failure(TUpdateStatus::Unreachable,
                       "The update server cannot be reached at \"" + url + "\": " + answer.Error);
    // HTTP errors share the status NotFound; 404 differs in its message alone.
    case THttpStatus::HttpError:
        if (answer.HttpCode == 404)
            return Failure(TUpdateStatus::NotFound, "The update server has no control file at \"" + url + "\".");
        return Failure(TUpdateStatus::NotFound, "The update server answered \"" + url + "\" with HTTP status " +
                                                    std::to_string(answer.HttpCode) + ".");
    case THttpStatus::Ok:
        break;
    }
    const auto info = ParseUpdateControl(answer.Body);
    if (!info)
        return Failure(TUpdateStatus::Malformed,
                       "\"" + url + "\" is not an update control file (no [Zam] section with a Version).");

    TUpdateResult result;
    result.Info = *info;
    // ParseUpdateControl has already parsed this Version, so the optional holds a value. An equal
    // or older version on the server counts as up to date: with 1.4 running, 1.4.0 is no update.
    if (CompareVersions(*ParseVersion(info->Version), *current) > 0) {
        result.Status = TUpdateStatus::NewVersion;
        result.Message = "Version " + info->Version + " of ZAM is available" +
                         (info->File.empty() ? std::string(".") : " at " + info->File + ".");
    } else {
        result.Status = TUpdateStatus::UpToDate;
        result.Message = "This is the newest version of ZAM (" + CurrentVersion + ").";
    }
    return result;
}

// False covers a failed or cancelled check as well as an up-to-date program; FLast keeps the full
// result to tell them apart. When the check is not enabled, FLast keeps what it held before.
bool TWebUpdate::NewVersionAvailable(const TUpdateProgress& Progress, const TUpdateOptions& Options) {
    if (!Enabled())
        return false;
    FLast = CheckForUpdate(FBaseURL, FCurrentVersion, Progress, Options);
    return FLast->Status == TUpdateStatus::NewVersion;
}

} // namespace zam::app
