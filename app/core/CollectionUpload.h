// The collection service's copy of a collection: the account found by e-mail (or created), and
// the upload that replaces the copy of the open collection with its records, tracks and image
// rows, in one transaction (a failure or a cancel keeps the previous copy whole).
#pragma once

#include "app/core/OnlineDatabase.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zam::app {

class TDataModule;

// The account of this e-mail address; none when there is none.
std::optional<int64_t> FindAccount(TOnlineDatabase& Db, const std::string& Email);
// Whether the answer to the password question creates an account: not the offered default
// "password", and not empty (a cancelled question answers empty).
bool AccountAnswerAccepted(const std::string& Answer);
// Creates the account and returns its id; raises for an empty e-mail address or password.
int64_t CreateAccount(TOnlineDatabase& Db, const std::string& Email, const std::string& Password);

enum class TUploadPhase { Records, Tracks, Images };
// The phase, the rows sent in it and its total; false cancels the upload.
using TUploadProgress = std::function<bool(TUploadPhase Phase, int64_t Done, int64_t Total)>;

struct TUploadResult {
    int64_t Records = 0, Tracks = 0, Images = 0;
    bool Cancelled = false; // nothing changed online
};

// Replaces the service's copy of collection Name of account UserId with the open collection of
// Data. Texts go as they are, dates as ISO dates, prices with a "." decimal point, empty prices,
// dates and flags as NULL, empty counts and grades as 0.
TUploadResult UploadCollection(TOnlineDatabase& Db, int64_t UserId, const std::string& Name, TDataModule& Data,
                               const TUploadProgress& Progress = {});

} // namespace zam::app
