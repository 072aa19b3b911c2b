/*
 * Moves covers to and from an FTP store with libcurl, one file after another over a single handle.
 * The cover functions turn names into transfer items, remember which result each item belongs to,
 * and fold the outcomes back into one result per name. That rests on RunFtpTransfers giving
 * exactly one outcome per item, in the same order. Failures become messages in the outcomes, so
 * one bad file does not stop the rest.
 */
#include "app/core/FtpTransfer.h"

#include "app/core/Covers.h"
#include "app/core/FileNames.h"
#include "app/core/ZamIni.h"

#include "platform/ScopeExit.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace zam::app {

namespace {

// libcurl's global setup should happen once and before any handle is made; call_once keeps that
// true when several threads start transfers.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string HostPart(std::string Host) {
    const std::string scheme = "ftp://";
    if (Host.size() >= scheme.size() && Host.compare(0, scheme.size(), scheme) == 0)
        Host.erase(0, scheme.size());
    while (!Host.empty() && Host.back() == '/')
        Host.pop_back();
    return Host;
}

// The store's address of a file: each part of the path escaped on its own.
std::string FileUrl(CURL* Handle, const TFtpAccount& Account, const std::string& Folder, const std::string& Name) {
    std::string url = "ftp://" + HostPart(Account.Host) + ":" + (Account.Port.empty() ? "21" : Account.Port);
    // The escaped text belongs to libcurl and must be released with curl_free, hence the deleter.
    // Escaping a whole path at once would also turn its slashes into %2F.
    auto escaped = [&](const std::string& Part) {
        std::unique_ptr<char, decltype(&curl_free)> text(curl_easy_escape(Handle, Part.data(), int(Part.size())),
                                                         &curl_free);
        return text ? std::string(text.get()) : std::string();
    };
    std::string path = "/";
    size_t start = 0;
    while (start < Folder.size()) {
        size_t end = Folder.find('/', start);
        if (end == std::string::npos)
            end = Folder.size();
        // Empty parts from leading, trailing or doubled slashes are dropped: "/thumbs/" and
        // "thumbs" both give the path "/thumbs/", and "/" stays "/".
        if (end > start)
            path += escaped(Folder.substr(start, end - start)) + "/";
        start = end + 1;
    }
    return url + path + escaped(Name);
}

std::string Failure(const TFtpItem& Item, const std::string& Why) {
    return std::string(Item.Direction == TFtpDirection::Upload ? "Sending \"" : "Fetching \"") + Item.RemoteName +
           "\" failed: " + Why;
}

// A new empty file in Folder for a download in progress.
std::filesystem::path PartFile(const std::filesystem::path& Folder, int& Descriptor) {
    std::string pattern = (Folder / ".zam-download-XXXXXX").string();
    // mkstemp replaces the X characters in the pattern with the name it chose and returns the file
    // already open. The caller then owns both the descriptor and the file; an empty path means
    // that neither exists.
    Descriptor = ::mkstemp(pattern.data());
    return Descriptor < 0 ? std::filesystem::path() : std::filesystem::path(pattern);
}

// Carries out one transfer and reports every failure in the outcome. A download is written to a
// temporary file and renamed only after it is complete, so a failed one leaves an earlier Local
// file as it was.
TFtpOutcome RunOne(CURL* Handle, const TFtpAccount& Account, const TFtpItem& Item, const TFtpOptions& Options) {
    TFtpOutcome outcome;
    if (!IsPlainFileName(Item.RemoteName)) {
        outcome.Message = Failure(Item, "it is not a plain file name.");
        return outcome;
    }
    // Clears the options of the item before, such as CURLOPT_UPLOAD, which would otherwise turn a
    // following download into an upload. Open connections survive the reset and can be used again.
    curl_easy_reset(Handle);
    char error[CURL_ERROR_SIZE] = {};
    const std::string url = FileUrl(Handle, Account, Item.RemoteFolder, Item.RemoteName);
    curl_easy_setopt(Handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(Handle, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(Handle, CURLOPT_USERNAME, Account.User.c_str());
    curl_easy_setopt(Handle, CURLOPT_PASSWORD, Account.Password.c_str());
    curl_easy_setopt(Handle, CURLOPT_CONNECTTIMEOUT_MS, long(Options.ConnectTimeout.count()));
    // There is no limit on the total time: a transfer is given up only when it stays below one
    // byte per second for StallTimeout, which libcurl takes in seconds. Large files on slow lines
    // can thus finish.
    curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_TIME, long(Options.StallTimeout.count()));
    // Keeps libcurl from using signals for its timeouts, which would not suit a program with
    // several threads.
    curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, error);

    std::error_code fsError;
    if (Item.Direction == TFtpDirection::Upload) {
        std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(Item.Local.c_str(), "rb"), &std::fclose);
        const auto size = std::filesystem::file_size(Item.Local, fsError);
        if (!in || fsError) {
            outcome.Message = Failure(Item, "the file \"" + Item.Local.string() + "\" cannot be read.");
            return outcome;
        }
        curl_easy_setopt(Handle, CURLOPT_UPLOAD, 1L);
        // No read callback is set, so libcurl reads with fread from this FILE; the download below
        // relies on fwrite in the same way.
        curl_easy_setopt(Handle, CURLOPT_READDATA, in.get());
        curl_easy_setopt(Handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
        const CURLcode code = curl_easy_perform(Handle);
        if (code != CURLE_OK) {
            // The buffer starts out empty and libcurl fills it only when it has details; otherwise
            // the general text for the code is used.
            outcome.Message = Failure(Item, std::string(*error ? error : curl_easy_strerror(code)) + ".");
            return outcome;
        }
        outcome.Done = true;
        return outcome;
    }

    const std::filesystem::path folder = Item.Local.parent_path().empty() ? "." : Item.Local.parent_path();
    int descriptor = -1;
    // The temporary file lies in the target's own folder, because a rename cannot cross file
    // systems.
    const std::filesystem::path part = PartFile(folder, descriptor);
    if (part.empty()) {
        outcome.Message = Failure(Item, "no file can be made in \"" + folder.string() + "\".");
        return outcome;
    }
    // On success the FILE owns the descriptor and closes it; on failure the descriptor is still
    // open and has to be closed by hand.
    std::unique_ptr<FILE, decltype(&std::fclose)> out(::fdopen(descriptor, "wb"), &std::fclose);
    if (!out) {
        ::close(descriptor);
        std::filesystem::remove(part, fsError);
        outcome.Message = Failure(Item, "no file can be made in \"" + folder.string() + "\".");
        return outcome;
    }
    curl_easy_setopt(Handle, CURLOPT_WRITEDATA, out.get());
    const CURLcode code = curl_easy_perform(Handle);
    // The data must be on the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool flushed = std::fflush(out.get()) == 0 && ::fsync(::fileno(out.get())) == 0;
    out.reset();
    if (code != CURLE_OK || !flushed) {
        std::filesystem::remove(part, fsError);
        outcome.Message = Failure(Item, code != CURLE_OK ? std::string(*error ? error : curl_easy_strerror(code)) + "."
                                                         : "the file could not be written.");
        return outcome;
    }
    std::filesystem::rename(part, Item.Local, fsError);
    if (fsError) {
        std::filesystem::remove(part, fsError);
        outcome.Message = Failure(Item, "\"" + Item.Local.string() + "\" cannot be written.");
        return outcome;
    }
    // The temporary file was made readable by its owner only.
    std::filesystem::permissions(Item.Local,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 fsError);
    // A failure to widen the permissions does not count: the picture is already in place.
    outcome.Done = true;
    return outcome;
}

// A folder of this process's own under the temporary folder, removed with what it holds.
class TPrivateFolder {
public:
    TPrivateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zam-covers-XXXXXX").string();
        // mkdtemp makes a new folder that only its owner can enter and writes the chosen name into
        // the pattern.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("No temporary folder can be made for the pictures to send.");
        FPath = pattern;
    }
    ~TPrivateFolder() {
        std::error_code ignored;
        // The overload with an error code is used because a destructor must not throw; a folder
        // that cannot be removed is left behind.
        std::filesystem::remove_all(FPath, ignored);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

} // namespace

TFtpAccount FtpAccountOf(const TZamIni& Ini) {
    return {Ini.FTPHost, Ini.FTPPort, Ini.FTPUser, Ini.FTPPassword};
}

// Each path through this function yields as many outcomes as there are items, also without a host
// or a handle, because the callers match them by index.
std::vector<TFtpOutcome> RunFtpTransfers(const TFtpAccount& Account, const std::vector<TFtpItem>& Items,
                                         const TFtpOptions& Options) {
    std::vector<TFtpOutcome> outcomes;
    if (Items.empty())
        return outcomes;
    if (HostPart(Account.Host).empty()) {
        for (size_t i = 0; i < Items.size(); ++i)
            outcomes.push_back({false, "No cover store is configured (\"ZAM.ini\", [FTP] Host)."});
        return outcomes;
    }
    GlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    for (const TFtpItem& item : Items) {
        if (!handle) {
            outcomes.push_back({false, Failure(item, "the transfer could not be prepared.")});
            continue;
        }
        outcomes.push_back(RunOne(handle.get(), Account, item, Options));
    }
    return outcomes;
}

std::vector<TCoverTransfer> DownloadCovers(const TFtpAccount& Account, const std::vector<std::string>& Names,
                                           const std::filesystem::path& Folder, const TFtpOptions& Options) {
    std::vector<TCoverTransfer> results;
    std::vector<TFtpItem> items;
    // Maps an item's index to its result's index, as refused names have a result but no item. For
    // the names a.jpg, ../b and c.jpg it holds 0 and 2, so the second outcome goes to the third
    // result.
    std::vector<size_t> itemOf;
    std::error_code error;
    std::filesystem::create_directories(Folder, error);
    for (const std::string& name : Names) {
        TCoverTransfer result;
        result.Name = name;
        if (!IsPlainFileName(name)) {
            result.Message = "\"" + name + "\" is not a plain file name: it is not fetched.";
        } else if (error) {
            // Without the folder no download could be stored, so every name gets this message and
            // no connection is made.
            result.Message = "The cover folder \"" + Folder.string() + "\" cannot be made: " + error.message() + ".";
        } else {
            itemOf.push_back(results.size());
            items.push_back({TFtpDirection::Download, "/", name, Folder / name});
        }
        results.push_back(result);
    }
    const std::vector<TFtpOutcome> outcomes = RunFtpTransfers(Account, items, Options);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        TCoverTransfer& result = results[itemOf[i]];
        result.Status = outcomes[i].Done ? TCoverTransferStatus::Done : TCoverTransferStatus::Failed;
        result.Message = outcomes[i].Message;
    }
    return results;
}

std::vector<TCoverTransfer> UploadCovers(const TFtpAccount& Account, const std::vector<std::string>& Names,
                                         const std::filesystem::path& Folder, const TFtpOptions& Options) {
    std::vector<TCoverTransfer> results;
    std::vector<TFtpItem> items;
    std::vector<size_t> itemOf; // two items for each cover sent
    // Must live until the transfers are done, since the items hold paths into it. It is made
    // outside the try block, so a failure here ends the whole call with an exception.
    TPrivateFolder temporary;
    for (const std::string& name : Names) {
        TCoverTransfer result;
        result.Name = name;
        try {
            TBitmap picture = LoadJpegFile(CoverPath(Folder, name));
            if (picture.Width < kCoverEdge || picture.Height < kCoverEdge) {
                result.Status = TCoverTransferStatus::Skipped;
                result.Message = "\"" + name + "\" is smaller than " + std::to_string(kCoverEdge) + " by " +
                                 std::to_string(kCoverEdge) + " pixels: it is not sent.";
            } else {
                // The picture is resized in place, so the large version has to be saved before the
                // thumbnail is made from it.
                SmoothResize(picture, kCoverEdge, kCoverEdge);
                const std::filesystem::path large = temporary.Path() / ("Tmp_" + name);
                SaveJpegFile(picture, large, 100);
                SmoothResize(picture, kThumbEdge, kThumbEdge);
                const std::filesystem::path thumb = temporary.Path() / name;
                SaveJpegFile(picture, thumb, 100);
                // Both items are added only after both files are saved. A cover that fails earlier
                // adds none, which keeps the items in pairs.
                items.push_back({TFtpDirection::Upload, "/", name, large});
                items.push_back({TFtpDirection::Upload, "/thumbs/", name, thumb});
                itemOf.push_back(results.size());
                itemOf.push_back(results.size());
            }
        } catch (const std::exception& e) {
            result.Message = e.what();
        }
        results.push_back(result);
    }
    const std::vector<TFtpOutcome> outcomes = RunFtpTransfers(Account, items, Options);
    // Outcomes i and i + 1 are the large picture and the thumbnail of one cover, so either entry
    // of itemOf leads to the same result.
    for (size_t i = 0; i < outcomes.size(); i += 2) {
        TCoverTransfer& result = results[itemOf[i]];
        const bool done = outcomes[i].Done && outcomes[i + 1].Done;
        result.Status = done ? TCoverTransferStatus::Done : TCoverTransferStatus::Failed;
        // When both fail, the large picture's message is the one shown. A cover whose thumbnail
        // alone failed counts as failed, although its large picture is already on the store.
        result.Message = !outcomes[i].Done ? outcomes[i].Message : outcomes[i + 1].Message;
    }
    return results;
}

} // namespace zam::app
