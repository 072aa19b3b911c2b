/*
 * Provides the line-oriented services of an abstract string list, and a vector-backed list that
 * can keep itself in order. The base class reaches its lines through the virtual Count, Get, Put,
 * Insert, Delete and Clear, so its text, name=value and stream code needs no knowledge of the
 * storage. A change in TStringList runs its checks first, then Changing, the edit of FList and
 * Changed, so a refused call fires no event. Batches share one counter in the base: while it is
 * above zero, Changing and Changed stay silent and SetUpdateState reports for them.
 */
#include "platform/StringLists.h"

#include "platform/AsciiText.h"
#include "platform/Streams.h"

#include <algorithm>

namespace zam {

// ---- TStrings ----

void TStrings::IndexError(int Index) { throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")"); }

int TStrings::CompareStrings(std::string_view S1, std::string_view S2) const { return CompareTextAscii(S1, S2); }

void TStrings::SetUpdateState(bool) {}

int TStrings::Add(const std::string& S) {
    const int index = Count();
    Insert(index, S);
    return index;
}

int TStrings::IndexOf(const std::string& S) const {
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(Get(i), S) == 0)
            return i;
    return -1;
}

void TStrings::Exchange(int Index1, int Index2) {
    const std::string first = Get(Index1);
    // Get(Index2) runs before Put stores anything, so a bad index on either side raises with the
    // list unchanged.
    Put(Index1, Get(Index2));
    Put(Index2, first);
}

void TStrings::Move(int CurIndex, int NewIndex) {
    if (CurIndex == NewIndex)
        return;
    const std::string moving = Get(CurIndex);
    // Checked before Delete, so a bad target loses nothing. NewIndex is the position in the
    // finished list: moving 0 to 2 in A, B, C leaves B, C, and inserting at 2 gives B, C, A.
    if (NewIndex < 0 || NewIndex >= Count())
        IndexError(NewIndex);
    TStringsUpdate batch(*this);
    Delete(CurIndex);
    Insert(NewIndex, moving);
}

void TStrings::AddStrings(const TStrings& Strings) {
    TStringsUpdate batch(*this);
    for (int i = 0; i < Strings.Count(); ++i)
        Add(Strings.Get(i));
}

void TStrings::Assign(const TStrings& Source) {
    // Without this test Clear would empty the source before it is copied.
    if (&Source == this)
        return;
    TStringsUpdate batch(*this);
    Clear();
    NameValueSeparator = Source.NameValueSeparator;
    LineBreak = Source.LineBreak;
    AddStrings(Source);
}

// Compares exactly rather than through CompareStrings, so a difference in letter case counts;
// LineBreak and NameValueSeparator do not.
bool TStrings::Equals(const TStrings& Strings) const {
    if (Count() != Strings.Count())
        return false;
    for (int i = 0; i < Count(); ++i)
        if (Get(i) != Strings.Get(i))
            return false;
    return true;
}

void TStrings::BeginUpdate() {
    // Batches nest, and only the step from 0 to 1 notifies. The count is already 1 when
    // SetUpdateState runs, so changes made by a handler there fire no events of their own.
    if (FUpdateCount++ == 0)
        SetUpdateState(true);
}

void TStrings::EndUpdate() {
    // An unmatched EndUpdate is ignored, which keeps the count from going negative and the next
    // batch from being missed.
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        SetUpdateState(false);
}

std::string TStrings::Text() const {
    std::string text;
    TextInto(text);
    return text;
}

void TStrings::TextInto(std::string& Text) const {
    Text.clear();
    for (int i = 0; i < Count(); ++i) {
        Text += Get(i);
        Text += LineBreak;
    }
}

void TStrings::SetText(std::string_view Value) {
    TStringsUpdate batch(*this);
    Clear();
    size_t start = 0;
    // For "a", CR LF, LF, "b" the passes add "a", an empty line and "b". Text ending in a break
    // leaves start at the size, so the loop stops without adding an empty line.
    while (start < Value.size()) {
        const size_t end = std::min(Value.find_first_of("\r\n", start), Value.size());
        Add(std::string(Value.substr(start, end - start)));
        // Steps over one break: CR and LF are tested in that order, so CR LF counts once, while LF
        // CR counts as two breaks.
        start = end;
        if (start < Value.size() && Value[start] == '\r')
            ++start;
        if (start < Value.size() && Value[start] == '\n')
            ++start;
    }
}

std::string TStrings::Names(int Index) const {
    const std::string line = Get(Index);
    const size_t at = line.find(NameValueSeparator);
    return at == std::string::npos ? std::string() : line.substr(0, at);
}

std::string TStrings::ValueFromIndex(int Index) const {
    const std::string line = Get(Index);
    // Only the first separator splits the line: "a=b=c" has the name "a" and the value "b=c".
    const size_t at = line.find(NameValueSeparator);
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

int TStrings::IndexOfName(std::string_view Name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string line = Get(i);
        const size_t at = line.find(NameValueSeparator);
        // A line without a separator has no name and is passed over, even when its whole text
        // equals Name.
        if (at != std::string::npos && CompareStrings(std::string_view(line).substr(0, at), Name) == 0)
            return i;
    }
    return -1;
}

std::string TStrings::Values(std::string_view Name) const {
    const int index = IndexOfName(Name);
    return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStrings::SetValue(std::string_view Name, std::string_view Value) {
    const int index = IndexOfName(Name);
    std::string line = std::string(Name) + NameValueSeparator + std::string(Value);
    // An empty Value never stores "Name="; when no line has the name, nothing happens.
    if (Value.empty()) {
        if (index >= 0)
            Delete(index);
    } else if (index >= 0) {
        Put(index, line);
    } else {
        Add(line);
    }
}

void TStrings::LoadFromStream(TStream& Stream) {
    // The stream is read to its end before SetText clears the list, so a read that throws leaves
    // the old lines in place. The view below points into bytes, which must live until SetText
    // returns.
    std::string bytes = Stream.ReadRest();
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    SetText(text);
}

void TStrings::SaveToStream(TStream& Stream) const { Stream.WriteBuffer(Text()); }

void TStrings::LoadFromFile(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead);
    LoadFromStream(file);
}

void TStrings::SaveToFile(const std::string& FileName) const { ReplaceFileContents(FileName, Text()); }

// ---- TStringList ----

TStringList::TStringList(std::initializer_list<std::string> Lines) : FList(Lines) {}

void TStringList::CheckIndex(int Index, int Limit) const {
    // Limit is exclusive. Insert passes Count() + 1, so that an Index equal to Count() appends.
    if (Index < 0 || Index >= Limit)
        IndexError(Index);
}

void TStringList::CheckUnsorted() const {
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
}

void TStringList::Changing() {
    if (UpdateCount() == 0 && OnChanging)
        OnChanging(*this);
}

void TStringList::Changed() {
    if (UpdateCount() == 0 && OnChange)
        OnChange(*this);
}

// Called at the edges of the outermost batch, so the pair of events is sent even when nothing
// changed in between.
void TStringList::SetUpdateState(bool Updating) {
    const TNotifyEvent& event = Updating ? OnChanging : OnChange;
    if (event)
        event(*this);
}

int TStringList::CompareStrings(std::string_view S1, std::string_view S2) const {
    if (FCaseSensitive)
        return S1.compare(S2) < 0 ? -1 : (S1 == S2 ? 0 : 1);
    return TStrings::CompareStrings(S1, S2);
}

std::string TStringList::Get(int Index) const {
    CheckIndex(Index, Count());
    return FList[size_t(Index)];
}

void TStringList::Put(int Index, const std::string& S) {
    CheckUnsorted();
    CheckIndex(Index, Count());
    Changing();
    FList[size_t(Index)] = S;
    Changed();
}

// Edits without checks: Add comes here directly because CheckUnsorted would refuse its insertion
// into a sorted list. Callers must pass an Index within 0..Count().
void TStringList::InsertAt(int Index, const std::string& S) {
    Changing();
    FList.insert(FList.begin() + Index, S);
    Changed();
}

void TStringList::Insert(int Index, const std::string& S) {
    CheckUnsorted();
    CheckIndex(Index, Count() + 1);
    InsertAt(Index, S);
}

void TStringList::Delete(int Index) {
    CheckIndex(Index, Count());
    Changing();
    FList.erase(FList.begin() + Index);
    Changed();
}

void TStringList::Clear() {
    if (FList.empty())
        return;
    Changing();
    FList.clear();
    Changed();
}

int TStringList::Add(const std::string& S) {
    if (!FSorted) {
        InsertAt(Count(), S);
        return Count() - 1;
    }
    int index = 0;
    // When Find fails, index is already the place that keeps the order; when it succeeds, index is
    // the first equal string.
    if (Find(S, index)) {
        if (Duplicates == dupIgnore)
            return index;
        if (Duplicates == dupError)
            throw EStringListError("String list does not allow duplicates");
        while (index < Count() && CompareStrings(FList[size_t(index)], S) == 0)
            ++index; // after its equals: equal strings keep the order they came in
    }
    InsertAt(index, S);
    return index;
}

bool TStringList::Find(std::string_view S, int& Index) const {
    if (!FSorted) {
        for (Index = 0; Index < Count(); ++Index)
            if (CompareStrings(FList[size_t(Index)], S) == 0)
                return true;
        return false;
    }
    // Valid only while FList is ordered by this same CompareStrings. In "a", "c", "c" a search for
    // "c" answers True with 1, and one for "b" answers False with 1.
    auto at = std::lower_bound(FList.begin(), FList.end(), S,
                               [this](const std::string& a, std::string_view b) { return CompareStrings(a, b) < 0; });
    Index = int(at - FList.begin());
    return at != FList.end() && CompareStrings(*at, S) == 0;
}

int TStringList::IndexOf(const std::string& S) const {
    int index = 0;
    return Find(S, index) ? index : -1;
}

void TStringList::Exchange(int Index1, int Index2) {
    CheckUnsorted();
    CheckIndex(Index1, Count());
    CheckIndex(Index2, Count());
    Changing();
    std::swap(FList[size_t(Index1)], FList[size_t(Index2)]);
    Changed();
}

// Has no CheckUnsorted, because SetCaseSensitive calls it on a list that is already sorted.
void TStringList::Sort() {
    Changing();
    std::stable_sort(FList.begin(), FList.end(),
                     [this](const std::string& a, const std::string& b) { return CompareStrings(a, b) < 0; });
    Changed();
}

void TStringList::CustomSort(const TCompare& Compare) {
    CheckUnsorted();
    std::vector<int> order(FList.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // Sorts positions rather than strings, because Compare looks lines up by index in this list;
    // FList must therefore stay unchanged until the swap.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Compare(*this, a, b) < 0; });
    std::vector<std::string> sorted;
    sorted.reserve(FList.size());
    for (int i : order)
        sorted.push_back(FList[size_t(i)]);
    Changing();
    FList.swap(sorted);
    Changed();
}

void TStringList::SetSorted(bool Value) {
    if (Value && !FSorted)
        Sort();
    FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
    if (Value == FCaseSensitive)
        return;
    // Set before Sort, since CompareStrings reads it. Without the new sort, the binary search in
    // Find would run over a list ordered by the other rule.
    FCaseSensitive = Value;
    if (FSorted)
        Sort();
}

} // namespace zam
