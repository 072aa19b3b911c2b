/*
 * Replaces the online copy of one collection within a single transaction and looks up or creates
 * the account it belongs to. UploadCollection deletes the old rows, then walks the records, tracks
 * and images tables in turn: SendTable steps through the rows, ValueOf converts the fields and
 * TBatchInsert gathers them into INSERTs of many rows. Each batch needs a final Flush for its
 * remainder, and the commit comes only after all three tables. A cancel or an exception leaves
 * before it.
 */
#include "app/core/CollectionUpload.h"

#include "app/core/DataModule.h"
#include "app/core/Schema.h"

#include "engine/api/EasyTable.h"
#include "platform/db/DateTime.h"
#include "platform/db/Field.h"

#include <algorithm>

namespace zam::app {
namespace {

// Rows per INSERT: few round trips, and well within the server's limit of values per statement.
constexpr size_t kRecordsPerInsert = 50;
// Track and image rows are narrow: 500 tracks of 10 columns bind 5000 values, while 50 records of
// 61 columns bind 3050.
constexpr size_t kRowsPerInsert = 500;

// The service's record columns, after userid and collection, and the local field of each.
const std::vector<std::pair<std::string, std::string>>& RecordColumns() {
    // Built once, at the first call. The order of this list sets both the column list of the
    // INSERT and the order of the values in each row.
    static const std::vector<std::pair<std::string, std::string>> columns = [] {
        std::vector<std::pair<std::string, std::string>> c;
        // Column and field share their name except for one pair: the column pricecurrento is
        // filled from the local field pricecurrentto.
        for (const char* name :
             {"cat", "title", "subtitle", "artist", "label", "country", "released", "genre", "records", "speed", "size",
              "audio", "price", "pricecurrentfrom", "pricecurrento", "buydate", "buyplace", "RI", "BOOT", "BOOK", "BOX",
              "LIMITED", "SPLIT", "INS", "WP", "FOC", "PIC", "NUM", "PROMO", "CV", "CO", "SSP", "WOC", "SS", "RW",
              "SOC", "AGING", "TPO", "STOC", "CORNERS", "TOC", "GR", "EW", "SEW", "NAP", "RPW", "NW", "WOL", "SOL",
              "TOL", "LCD", "VVG", "VAG", "NOTE", "gradecover", "gradevinyl", "RNKey", "RNUpdated", "id"})
            c.emplace_back(name, std::string(name) == "pricecurrento" ? "pricecurrentto" : name);
        return c;
    }();
    return columns;
}

// Expects the local field name, not the column's. UploadCollection asks once per column and keeps
// the answer for all rows.
bool IsFlag(const std::string& Field) {
    const auto& flags = RecordFlagNames();
    return std::find(flags.begin(), flags.end(), Field) != flags.end();
}

// The value of a local field as the service's column takes it.
TOnlineValue ValueOf(const TField& Field, bool Flag) {
    // Flag matters only for text fields: an empty one gives NULL, "1" gives 1 and other text gives
    // 0. An empty price or date gives NULL as well, whereas the default branch turns null into 0.
    switch (Field.DataType()) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
        if (Flag)
            return Field.IsNull() || Field.AsString().empty() ? TOnlineValue() : TOnlineValue(int64_t{Field.AsString() == "1"});
        return TOnlineValue(Field.AsString());
    case ftCurrency:
    case ftFloat:
        return Field.IsNull() ? TOnlineValue() : TOnlineValue(Field.AsFloat());
    case ftDate:
    case ftDateTime:
        return Field.IsNull() ? TOnlineValue() : TOnlineValue(DateToCanonicalStr(Field.AsDateTime()));
    default: // counts, grades, keys: empty is 0
        return TOnlineValue(int64_t{Field.IsNull() ? 0 : Field.AsLargeInt()});
    }
}

// The value list of an INSERT: 3 columns and 2 rows give "(?, ?, ?), (?, ?, ?)".
std::string Placeholders(size_t Columns, size_t Rows) {
    std::string row = "(";
    for (size_t k = 0; k < Columns; ++k)
        row += k ? ", ?" : "?";
    row += ")";
    std::string all;
    for (size_t r = 0; r < Rows; ++r)
        all += (r ? ", " : "") + row;
    return all;
}

// Sends the rows of one table in INSERTs of up to PerInsert rows.
class TBatchInsert {
public:
    // Head has to end in "VALUES ", since the placeholders are appended directly, and Columns must
    // equal the length of every row given to Add.
    TBatchInsert(TOnlineDatabase& Db, std::string Head, size_t Columns, size_t PerInsert)
        : FDb(Db), FHead(std::move(Head)), FColumns(Columns), FPerInsert(PerInsert) {}

    void Add(std::vector<TOnlineValue> Row) {
        // The rows lie one after another in a flat list, in the order in which the placeholders
        // are numbered.
        for (auto& v : Row)
            FPending.push_back(std::move(v));
        if (++FRows == FPerInsert)
            Flush();
    }
    // Must be called after the last row, as the destructor sends nothing; a cancelled upload
    // simply drops what is pending. With 50 rows per INSERT, 120 records run the prepared
    // statement twice and then a single INSERT of 20 rows.
    void Flush() {
        if (FRows == 0)
            return;
        if (FRows == FPerInsert) {
            // Prepared at the first full batch and used again for later ones, whose text is the
            // same. A table with fewer rows never prepares it.
            if (!FFull)
                FFull = FDb.Prepare(FHead + Placeholders(FColumns, FPerInsert));
            FFull->Execute(FPending);
        } else {
            FDb.Execute(FHead + Placeholders(FColumns, FRows), FPending);
        }
        FPending.clear();
        FRows = 0;
    }

private:
    TOnlineDatabase& FDb;
    std::string FHead;
    size_t FColumns, FPerInsert, FRows = 0;
    std::vector<TOnlineValue> FPending;
    std::unique_ptr<TOnlineDatabase::TStatement> FFull;
};

// Walks an open table, sending each row; false when the progress callback cancelled.
bool SendTable(TEasyTable& Table, TUploadPhase Phase, const TUploadProgress& Progress,
               const std::function<void()>& SendRow, int64_t& Sent) {
    // Sent has to start at 0, because the reports depend on it. For 450 rows, progress is called
    // with 0, 200, 400 and 450; a false from the last call still cancels.
    const int64_t total = Table.RecordCount();
    if (Progress && !Progress(Phase, 0, total))
        return false;
    for (Table.First(); !Table.Eof(); Table.Next()) {
        SendRow();
        ++Sent;
        if (Progress && (Sent % 200 == 0 || Sent == total) && !Progress(Phase, Sent, total))
            return false;
    }
    return true;
}

// Opens a table of the collection for the upload and closes it again at the end.
class TOpenTable {
public:
    // A table that was already open stays open at the end; only one opened here is closed again.
    explicit TOpenTable(TEasyTable& Table) : FTable(Table), FWasOpen(Table.Active()) {
        if (!FWasOpen)
            FTable.Open();
    }
    ~TOpenTable() {
        if (!FWasOpen)
            FTable.Close();
    }
    TOpenTable(const TOpenTable&) = delete;
    TOpenTable& operator=(const TOpenTable&) = delete;

private:
    TEasyTable& FTable;
    bool FWasOpen;
};

} // namespace

std::optional<int64_t> FindAccount(TOnlineDatabase& Db, const std::string& Email) {
    const TOnlineRows rows = Db.Query("SELECT userid FROM user WHERE email = ?", {TOnlineValue(Email)});
    if (rows.Empty())
        return std::nullopt;
    return std::stoll(rows.Text(0, "userid"));
}

bool AccountAnswerAccepted(const std::string& Answer) { return !Answer.empty() && Answer != "password"; }

int64_t CreateAccount(TOnlineDatabase& Db, const std::string& Email, const std::string& Password) {
    // Both checks run before the INSERT, so a refused account leaves no row.
    if (Email.empty())
        throw Exception("Enter your e-mail address in the configuration before you use ZamToGo.");
    if (Password.empty())
        throw Exception("The ZamToGo account needs a password.");
    Db.Execute("INSERT INTO user (email, password) VALUES (?, ?)", {TOnlineValue(Email), TOnlineValue(Password)});
    // The id is that of the INSERT just made, so no other statement may come between the two.
    return static_cast<int64_t>(Db.LastInsertId());
}

TUploadResult UploadCollection(TOnlineDatabase& Db, int64_t UserId, const std::string& Name, TDataModule& Data,
                               const TUploadProgress& Progress) {
    TUploadResult result;
    // Begun before the DELETEs, so that they and the new rows take effect together.
    TOnlineTransaction transaction(Db);
    // Only this user's rows of this collection go; the user's other collections stay. Table names
    // cannot be bound as parameters, so they are fixed texts here.
    for (const char* table : {"records", "tracks", "images"})
        Db.Execute(std::string("DELETE FROM ") + table + " WHERE userid = ? AND collection = ?",
                   {TOnlineValue(UserId), TOnlineValue(Name)});

    // Records.
    {
        TEasyTable& records = Data.RecordsTable();
        TOpenTable open(records);
        std::string head = "INSERT INTO records (userid, collection";
        std::vector<std::pair<TField*, bool>> fields;
        // Column list and field list grow in the same loop, which keeps names and values in step.
        // The fields are looked up once, not for every row.
        for (const auto& [column, field] : RecordColumns()) {
            head += ", " + column;
            fields.emplace_back(records.FieldByName(field), IsFlag(field));
        }
        head += ") VALUES ";
        // The 2 stands for userid and collection, which open every row.
        TBatchInsert insert(Db, head, 2 + fields.size(), kRecordsPerInsert);
        const bool done = SendTable(records, TUploadPhase::Records, Progress, [&] {
            std::vector<TOnlineValue> row = {TOnlineValue(UserId), TOnlineValue(Name)};
            for (const auto& [field, flag] : fields)
                row.push_back(ValueOf(*field, flag));
            insert.Add(std::move(row));
        }, result.Records);
        // The counters keep the number of rows walked up to the cancel, although none of them is
        // committed.
        if (!done) {
            result.Cancelled = true;
            return result;
        }
        // Sends the last, partly filled batch; without it up to 49 records would be missing from
        // the copy.
        insert.Flush();
    }
    // Tracks.
    {
        TEasyTable& tracks = Data.TracksTable();
        TOpenTable open(tracks);
        std::vector<TField*> fields;
        // The order must match the column list of the INSERT below, after userid and collection: 2
        // + 8 makes the 10 columns.
        for (const char* f : {"id", "cat", "side", "track", "title", "artist", "length", "genre"})
            fields.push_back(tracks.FieldByName(f));
        TBatchInsert insert(Db,
                            "INSERT INTO tracks (userid, collection, id, cat, side, track, title, artist, length, genre) "
                            "VALUES ",
                            10, kRowsPerInsert);
        const bool done = SendTable(tracks, TUploadPhase::Tracks, Progress, [&] {
            std::vector<TOnlineValue> row = {TOnlineValue(UserId), TOnlineValue(Name)};
            for (TField* f : fields)
                row.push_back(ValueOf(*f, false));
            insert.Add(std::move(row));
        }, result.Tracks);
        if (!done) {
            result.Cancelled = true;
            return result;
        }
        insert.Flush();
    }
    // Image rows.
    {
        TEasyTable& images = Data.ImagesTable();
        TOpenTable open(images);
        TField* id = images.FieldByName("id");
        TField* image = images.FieldByName("image");
        TField* tag = images.FieldByName("tag");
        TBatchInsert insert(Db, "INSERT INTO images (userid, collection, id, image, tag) VALUES ", 5, kRowsPerInsert);
        const bool done = SendTable(images, TUploadPhase::Images, Progress, [&] {
            // The five values follow the column list in the INSERT's head.
            insert.Add({TOnlineValue(UserId), TOnlineValue(Name), ValueOf(*id, false), ValueOf(*image, false),
                        ValueOf(*tag, false)});
        }, result.Images);
        if (!done) {
            result.Cancelled = true;
            return result;
        }
        insert.Flush();
    }
    // Reached only when all three tables were walked to the end and flushed.
    transaction.Commit();
    return result;
}

} // namespace zam::app
