// One HTTP(S) GET into memory through libcurl: the update check's control file and the online
// cover thumbnails. Nothing here raises: every outcome is a status with a sentence.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zam::app {

// Bytes received so far and the expected total (0 when unknown); false cancels the transfer.
using THttpProgress = std::function<bool(int64_t Received, int64_t Total)>;

struct THttpOptions {
    std::chrono::milliseconds Timeout{5000}; // for the whole transfer, the connection included
    size_t MaxSize = 64 * 1024;             // a larger answer stops the transfer
    std::string UserAgent = "ZAM";
    THttpProgress Progress;
};

enum class THttpStatus {
    Ok,          // HTTP 200, the body whole
    HttpError,   // the server answered with another status (HttpCode)
    Unreachable, // no answer: no connection, a bad address, or the time ran out
    TooLarge,    // the answer is larger than MaxSize
    Cancelled,   // the progress callback stopped it
};

struct THttpResult {
    THttpStatus Status = THttpStatus::Unreachable;
    long HttpCode = 0;
    std::string Body;
    std::string Error; // libcurl's reason for Unreachable
};

THttpResult HttpGet(const std::string& Url, const THttpOptions& Options = {});

// Text percent-encoded for a path segment of an address: everything but letters, digits and
// "-._~" as %XX.
std::string PercentEncode(const std::string& Text);

} // namespace zam::app
