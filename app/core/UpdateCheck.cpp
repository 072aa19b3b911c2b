// The update check over HTTP with libcurl.
#include "app/core/UpdateCheck.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>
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
    return A.size() == b.size() && std::equal(A.begin(), A.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTransfer {
    std::string Body;
    size_t MaxSize = 0;
    bool TooLarge = false;
    const TUpdateProgress* Progress = nullptr;
    bool Cancelled = false;
};

size_t WriteBody(char* Data, size_t Size, size_t Count, void* User) {
    auto& transfer = *static_cast<TTransfer*>(User);
    const size_t bytes = Size * Count;
    if (transfer.Body.size() + bytes > transfer.MaxSize) {
        transfer.TooLarge = true;
        return 0; // stops the transfer
    }
    transfer.Body.append(Data, bytes);
    return bytes;
}

int TransferInfo(void* User, curl_off_t Total, curl_off_t Received, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<TTransfer*>(User);
    if (transfer.Progress && *transfer.Progress && !(*transfer.Progress)(Received, Total)) {
        transfer.Cancelled = true;
        return 1; // aborts the transfer
    }
    return 0;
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
        pos = end + 1;
    }
}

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
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return std::nullopt;
            inZam = SameText(Trim(line.substr(1, line.size() - 2)), "Zam");
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return std::nullopt; // not a line of an ini file
        if (!inZam)
            continue;
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        if (SameText(key, "Version")) {
            info.Version = value;
            sawVersion = true;
        } else if (SameText(key, "File")) {
            info.File = value;
        }
    }
    if (!sawVersion || !ParseVersion(info.Version))
        return std::nullopt;
    return info;
}

TUpdateResult CheckForUpdate(const std::string& BaseURL, const std::string& CurrentVersion,
                             const TUpdateProgress& Progress, const TUpdateOptions& Options) {
    const std::string url = UpdateControlURL(BaseURL);
    const auto current = ParseVersion(CurrentVersion);
    if (!current)
        return Failure(TUpdateStatus::Malformed, "The program's own version \"" + CurrentVersion + "\" is not a version.");

    GlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return Failure(TUpdateStatus::Unreachable, "The update check could not start a transfer.");

    TTransfer transfer;
    transfer.MaxSize = Options.MaxSize;
    transfer.Progress = &Progress;
    char error[CURL_ERROR_SIZE] = {};
    const long timeout = static_cast<long>(std::max<int64_t>(1, Options.Timeout.count()));
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L); // safe on a worker thread
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferInfo);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, ("ZAM/" + CurrentVersion).c_str());

    const CURLcode code = curl_easy_perform(handle);
    if (transfer.Cancelled)
        return Failure(TUpdateStatus::Cancelled, "The update check was cancelled.");
    if (transfer.TooLarge)
        return Failure(TUpdateStatus::Malformed, "\"" + url + "\" is not an update control file (it is too large).");
    if (code != CURLE_OK) {
        const std::string reason = error[0] ? error : curl_easy_strerror(code);
        return Failure(TUpdateStatus::Unreachable, "The update server cannot be reached at \"" + url + "\": " + reason);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        if (status == 404)
            return Failure(TUpdateStatus::NotFound, "The update server has no control file at \"" + url + "\".");
        return Failure(TUpdateStatus::NotFound,
                       "The update server answered \"" + url + "\" with HTTP status " + std::to_string(status) + ".");
    }
    const auto info = ParseUpdateControl(transfer.Body);
    if (!info)
        return Failure(TUpdateStatus::Malformed,
                       "\"" + url + "\" is not an update control file (no [Zam] section with a Version).");

    TUpdateResult result;
    result.Info = *info;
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

bool TWebUpdate::NewVersionAvailable(const TUpdateProgress& Progress, const TUpdateOptions& Options) {
    if (!Enabled())
        return false;
    FLast = CheckForUpdate(FBaseURL, FCurrentVersion, Progress, Options);
    return FLast->Status == TUpdateStatus::NewVersion;
}

} // namespace zam::app
