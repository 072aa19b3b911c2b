// The update check: the program reads a small control file from the update server named in
// "ZAM.ini" ([Update] URL; empty: no check) and compares the version it announces with its own.
//
// The control file lies at "/files/zam/Zam.INF" below the configured address and reads
//     [Zam]
//     Version=0.2
//     File=https://example.org/zam-0.2.tar.gz
// (Version: numbers separated by dots; File: where the new version can be had, optional).
// Keys and the section name ignore case; lines starting with ";" or "#" are comments.
//
// Nothing here shows a window: the transfer reports its progress to a callback, which can
// cancel it, and every failure ends as a result of its own, never an exception.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zam::app {

// The control file's path below the update server's address.
inline constexpr const char* kUpdateControlPath = "/files/zam/Zam.INF";

// The address of the control file for the configured base address (a trailing "/" of the
// base is dropped).
std::string UpdateControlURL(const std::string& BaseURL);

// The numbers of a dotted version ("0.10.2" gives 0, 10, 2); none when the text is empty or
// holds anything but digits and single dots between them.
std::optional<std::vector<uint32_t>> ParseVersion(const std::string& Text);
// -1, 0 or 1 as A is older than, equal to or newer than B, part by part as numbers; a missing
// part counts as 0 ("1.2" equals "1.2.0"). Both must parse.
int CompareVersions(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B);

struct TUpdateInfo {
    std::string Version; // as the file writes it
    std::string File;    // where the new version is; may be empty
};

// The control file's contents; none when it has no [Zam] section with a valid Version.
std::optional<TUpdateInfo> ParseUpdateControl(const std::string& Text);

enum class TUpdateStatus {
    NewVersion,  // the server announces a newer version
    UpToDate,    // the announced version is this one or an older one
    NotFound,    // the server answered, but has no control file (or another HTTP error)
    Unreachable, // no answer: no connection, a bad address, or the time ran out
    Malformed,   // the file is not a control file
    Cancelled,   // the progress callback stopped the transfer
};

struct TUpdateResult {
    TUpdateStatus Status = TUpdateStatus::Unreachable;
    TUpdateInfo Info;    // filled for NewVersion and UpToDate
    std::string Message; // a sentence for the user
};

// Bytes received so far and the expected total (0 when unknown); false cancels the transfer.
// Called from the thread that runs the check.
using TUpdateProgress = std::function<bool(int64_t Received, int64_t Total)>;

struct TUpdateOptions {
    std::chrono::milliseconds Timeout{5000}; // for the whole transfer, the connection included
    size_t MaxSize = 64 * 1024;             // a larger answer is not a control file
};

// Fetches the control file below BaseURL and compares its version with CurrentVersion.
// BaseURL must not be empty (an empty address means "no check": the caller does not call).
TUpdateResult CheckForUpdate(const std::string& BaseURL, const std::string& CurrentVersion,
                             const TUpdateProgress& Progress = {}, const TUpdateOptions& Options = {});

// The update component of the main window: the configured address and the program's version;
// `NewVersionAvailable` runs the check (see CheckForUpdate) and keeps its result.
class TWebUpdate {
public:
    TWebUpdate(std::string BaseURL, std::string CurrentVersion)
        : FBaseURL(std::move(BaseURL)), FCurrentVersion(std::move(CurrentVersion)) {}

    // False without an address: nothing is fetched.
    bool Enabled() const { return !FBaseURL.empty(); }
    const std::string& BaseURL() const { return FBaseURL; }
    const std::string& CurrentVersion() const { return FCurrentVersion; }

    // True when the server announces a newer version. Without an address: false, and no
    // transfer. Safe to run on a worker thread.
    bool NewVersionAvailable(const TUpdateProgress& Progress = {}, const TUpdateOptions& Options = {});
    // The last check's result; none before the first.
    const std::optional<TUpdateResult>& LastResult() const { return FLast; }

private:
    std::string FBaseURL, FCurrentVersion;
    std::optional<TUpdateResult> FLast;
};

} // namespace zam::app
