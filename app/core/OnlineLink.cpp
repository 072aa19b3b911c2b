/*
 * Links local records that have no RNKey to online ones in two separate passes, a scan and a later
 * write, with the TLinkRow list as the state carried between them. The scan resolves a row at once
 * when its search finds a single candidate; with several, the row stays unresolved until
 * ResolveLinkRow is called with a choice. The write then stores the keys of checked rows. The
 * constants put into Online and Intcat are compared again in that pass, so they act as states as
 * well as grid texts.
 */
#include "app/core/OnlineLink.h"

#include "app/core/DataModule.h"
#include "app/core/OnlineLookUp.h"

#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

namespace zam::app {

std::string TitleAndCat(const std::string& Title, const std::string& Cat) { return Title + " (" + Cat + ")"; }

std::vector<TLinkRow> ScanUnlinked(TDataModule& Data, TOnlineDatabase& Db, int MaxEntries,
                                   const std::function<bool(size_t Done)>& Progress) {
    // The local rows first (the query is closed before the searches run).
    std::vector<TLinkRow> rows;
    TEasyQuery& query = Data.EasyQuery();
    query.Close();
    query.SetSQL("Select id, cat, title from records where rnkey is null");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
        // Tested before a row is added: with a limit of 2 the loop ends on reaching the third
        // record. Zero or a negative limit takes them all.
        if (MaxEntries > 0 && rows.size() >= size_t(MaxEntries))
            break;
        TLinkRow row;
        row.Id = query.FieldByName("id")->AsString();
        row.Cat = query.FieldByName("cat")->AsString();
        row.Title = query.FieldByName("title")->AsString();
        row.Local = TitleAndCat(row.Title, row.Cat);
        rows.push_back(std::move(row));
    }
    query.Close();
    query.SetSQL("");

    for (size_t k = 0; k < rows.size(); ++k) {
        TLinkRow& row = rows[k];
        if (!row.Cat.empty() || !row.Title.empty()) {
            row.Searched = true;
            const TOnlineRows found = SearchOnline(Db, row.Cat, row.Title);
            if (found.Empty()) {
                row.Online = kLinkNoCandidate;
                row.Intcat = kLinkUnresolved;
                row.Checkable = true;
            } else if (found.Count() == 1) {
                ResolveLinkRow(row, found, 0);
            } else {
                row.Online = kLinkManyCandidates;
                row.Intcat = kLinkUnresolved;
            }
        }
        // Row k is finished by now, so stopping at Done = 3 keeps rows 0 to 2 and drops those not
        // yet searched.
        if (Progress && !Progress(k + 1)) {
            rows.resize(k + 1);
            break;
        }
    }
    return rows;
}

void ResolveLinkRow(TLinkRow& Link, const TOnlineRows& Candidates, size_t Row) {
    Link.Intcat = Candidates.Text(Row, "intcat");
    Link.Online = TitleAndCat(Candidates.Text(Row, "title"), Candidates.Text(Row, "cat"));
    Link.Checkable = true;
}

int LinkCheckedRows(TDataModule& Data, std::vector<TLinkRow>& Rows) {
    TEasyTable& records = Data.RecordsTable();
    const bool wasOpen = records.Active();
    if (!wasOpen)
        records.Open();
    int linked = 0;
    for (TLinkRow& row : Rows) {
        if (!row.Checked || row.Id.empty())
            continue;
        if (row.Online == kLinkNoCandidate) {
            row.Outcome = kLinkNotLinked;
            continue;
        }
        if (row.Unresolved() || row.Intcat.empty())
            continue;
        if (!records.Locate("id", TVariant(int32_t(std::stol(row.Id))), {}))
            continue; // deleted meanwhile
        records.Edit();
        records.FieldByName("RNKey")->SetAsString(row.Intcat);
        records.Post();
        row.Outcome = kLinkLinked;
        ++linked;
    }
    if (!wasOpen)
        records.Close();
    return linked;
}

} // namespace zam::app
