// Adding a record to the online record database: the record, its tracks and the covers large
// enough, in one transaction, so that a failure leaves nothing half-sent. The new online key is
// the one the insert returned (a search by catalogue number and title could find another).
#pragma once

#include "app/core/OnlineDatabase.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zam {
class TDataSet;
}

namespace zam::app {

// The values sent, as the details dialog shows them.
struct TContribution {
    std::string Cat, Title, Subtitle, Artist, Label, Country, Released, Genre;
    std::string Speed;   // "33", "45", "78"
    std::string Size;    // without the inch mark: "7", "10", "12"
    int Audio = 0;       // 0 none, 1 MONO, 2 STEREO, 3 MULTI
    std::string Records; // discs, "1".."5"
    // RI, PIC, BOOK, LIMITED, FOC, BOOT, BOX, INS, SPLIT, WP, NUM, CV in this order.
    std::vector<bool> Flags = std::vector<bool>(12, false);
};
// The online flag columns in the order of TContribution::Flags.
const std::vector<std::string>& ContributionFlagNames();

// The values of a local record (fields as the collection stores them: size with its inch mark,
// audio as "", "MONO", "STEREO" or "MULTI", flags "1"/"0"). Raises, with a sentence for the user, when
// speed, size or discs is not one of the dialog's choices.
TContribution ContributionOf(const TDataSet& Record);

struct TContributedTrack {
    std::string Cat, Side, Track, Title, Artist, Length, Genre;
};
struct TContributedCover {
    std::string Image; // a plain file name
    std::string Tag;   // "front" or "back"
};

// Sends the record, its tracks and the covers (each 400 x 400 online) in one transaction and
// returns the new online key. SendPictures runs last, inside the transaction: it transfers the
// covers' files; when it raises, nothing stays online.
int64_t ContributeOnline(TOnlineDatabase& Db, const TContribution& Record, const std::vector<TContributedTrack>& Tracks,
                         const std::vector<TContributedCover>& Covers, const std::function<void()>& SendPictures);

} // namespace zam::app
