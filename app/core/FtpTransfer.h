// The cover store over FTP (libcurl): covers are fetched from its root into the collection's
// cover folder, and sent to it as a 400 by 400 picture in "/" and a 75 by 75 thumbnail in
// "/thumbs/", both under the cover's own name.
//
// Every name that comes from the store or from table "images" must be a plain file name: any
// other is refused before a file is read or written. A fetched file is written whole or not at
// all. The pictures sent are made in a private temporary folder that is removed afterwards.
// Nothing here shows a window; each transfer ends with an outcome, never an exception.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zam::app {

struct TZamIni;

// The store's account: host (a name or an address; a leading "ftp://" and a trailing "/" are
// allowed), port (empty: 21), user and password.
struct TFtpAccount {
    std::string Host, Port, User, Password;
};
// The [FTP] values of "ZAM.ini".
TFtpAccount FtpAccountOf(const TZamIni& Ini);

struct TFtpOptions {
    std::chrono::milliseconds ConnectTimeout{10000};
    // A transfer that moves no byte for this long is given up.
    std::chrono::seconds StallTimeout{30};
};

enum class TFtpDirection { Download, Upload };

// One transfer: a file of the store (RemoteFolder, "/" or "/thumbs/", and RemoteName) and the
// local file it is read from (upload) or written to (download).
struct TFtpItem {
    TFtpDirection Direction = TFtpDirection::Download;
    std::string RemoteFolder = "/";
    std::string RemoteName;
    std::filesystem::path Local;
};

struct TFtpOutcome {
    bool Done = false;
    std::string Message; // why it failed, for the user; empty when done
};

// Performs the items in order over one connection where the server allows it; one outcome per
// item. A download replaces Local only when the whole file arrived.
std::vector<TFtpOutcome> RunFtpTransfers(const TFtpAccount& Account, const std::vector<TFtpItem>& Items,
                                         const TFtpOptions& Options = {});

enum class TCoverTransferStatus { Done, Skipped, Failed };

struct TCoverTransfer {
    std::string Name;
    TCoverTransferStatus Status = TCoverTransferStatus::Failed;
    std::string Message; // why it was skipped or failed; empty when done
};

// Fetches the named covers from the store's root into Folder (made when missing), each under
// its own name. A name that is not a plain file name fails without a transfer.
std::vector<TCoverTransfer> DownloadCovers(const TFtpAccount& Account, const std::vector<std::string>& Names,
                                           const std::filesystem::path& Folder, const TFtpOptions& Options = {});

// Sends the named covers of Folder to the store: each picture at least 400 pixels wide and high
// is resampled (SmoothResize) to 400 by 400 for "/" and that one to 75 by 75 for "/thumbs/",
// both JPEG at quality 100; a smaller picture is skipped. A name that is not a plain file name,
// or a file that is not a readable JPEG picture, fails without a transfer.
std::vector<TCoverTransfer> UploadCovers(const TFtpAccount& Account, const std::vector<std::string>& Names,
                                         const std::filesystem::path& Folder, const TFtpOptions& Options = {});

} // namespace zam::app
