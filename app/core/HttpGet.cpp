/*
 * Runs one blocking libcurl request and sorts its end into a status. HttpGet places a TTransfer on
 * its stack and hands its address to two callbacks, which libcurl calls while curl_easy_perform
 * runs. They collect the body or note why they stopped the transfer, and HttpGet reads those notes
 * before it looks at libcurl's own code. PercentEncode is independent of this and prepares text
 * for an address.
 */
#include "app/core/HttpGet.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace zam::app {
namespace {

// Global setup must come before the first handle and run once, even when several threads make
// their first request together.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTransfer {
    std::string Body;
    size_t MaxSize = 0;
    bool TooLarge = false;
    const THttpProgress* Progress = nullptr;
    bool Cancelled = false;
};

size_t WriteBody(char* Data, size_t Size, size_t Count, void* User) {
    auto& transfer = *static_cast<TTransfer*>(User);
    const size_t bytes = Size * Count;
    // Checked before appending, so Body never exceeds MaxSize; a body of exactly MaxSize bytes
    // passes. Bodies of error answers count too, so a huge 404 page ends as TooLarge.
    if (transfer.Body.size() + bytes > transfer.MaxSize) {
        transfer.TooLarge = true;
        return 0; // stops the transfer
    }
    transfer.Body.append(Data, bytes);
    return bytes;
}

int TransferInfo(void* User, curl_off_t Total, curl_off_t Received, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<TTransfer*>(User);
    // Progress points to the caller's function, which may itself be empty; calling an empty one
    // would throw.
    if (transfer.Progress && *transfer.Progress && !(*transfer.Progress)(Received, Total)) {
        transfer.Cancelled = true;
        return 1; // aborts the transfer
    }
    return 0;
}

} // namespace

THttpResult HttpGet(const std::string& Url, const THttpOptions& Options) {
    THttpResult result;
    GlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        result.Error = "no transfer could be started";
        return result;
    }
    TTransfer transfer;
    transfer.MaxSize = Options.MaxSize;
    transfer.Progress = &Options.Progress;
    char error[CURL_ERROR_SIZE] = {};
    // libcurl reads 0 as no limit for the whole transfer, so zero or negative values become 1 ms.
    const long timeout = static_cast<long>(std::max<int64_t>(1, Options.Timeout.count()));
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two protocols, so a server cannot send the request on to a
    // file or FTP address.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L); // safe on a worker thread
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // libcurl leaves progress off by default, and TransferInfo would then not be called.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferInfo);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, Options.UserAgent.c_str());

    const CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.HttpCode);
    // The flags come first because stopping from a callback also makes curl_easy_perform return an
    // error, which would otherwise read as Unreachable.
    if (transfer.Cancelled) {
        result.Status = THttpStatus::Cancelled;
    } else if (transfer.TooLarge) {
        result.Status = THttpStatus::TooLarge;
    } else if (code != CURLE_OK) {
        result.Status = THttpStatus::Unreachable;
        // libcurl does not fill the buffer for every error, so the general text for the code
        // stands in.
        result.Error = error[0] ? error : curl_easy_strerror(code);
    } else if (result.HttpCode != 200) {
        result.Status = THttpStatus::HttpError;
    } else {
        result.Status = THttpStatus::Ok;
        result.Body = std::move(transfer.Body);
    }
    return result;
}

std::string PercentEncode(const std::string& Text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned matters: a byte above 127 held as a negative char would index outside hex. The two
    // UTF-8 bytes C3 A9 become "%C3%A9", and "/" becomes "%2F".
    for (unsigned char c : Text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace zam::app
