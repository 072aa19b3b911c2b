// The platform's lists of strings: the abstract list with its text, name=value
// and file services, and the string list kept in memory, optionally sorted.
#pragma once

#include "platform/SysUtils.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TStream;

// An index outside the list, a duplicate refused, a change refused by a sorted list.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

class TStrings {
public:
    TStrings() = default;
    virtual ~TStrings() = default;
    TStrings(const TStrings&) = delete;
    TStrings& operator=(const TStrings&) = delete;

    // ---- the list itself ----
    virtual int Count() const = 0;
    // Raise "List index out of bounds (n)" outside 0..Count-1 (Insert: 0..Count).
    virtual std::string Get(int Index) const = 0;
    virtual void Put(int Index, const std::string& S) = 0;
    virtual void Insert(int Index, const std::string& S) = 0;
    virtual void Delete(int Index) = 0;
    virtual void Clear() = 0;
    // Adds at the end (a sorted list: at its place); the index it took.
    virtual int Add(const std::string& S);
    // The first index holding S (compared as the list compares), -1 when none.
    virtual int IndexOf(const std::string& S) const;
    virtual void Exchange(int Index1, int Index2);

    std::string operator[](int Index) const { return Get(Index); }
    bool Empty() const { return Count() == 0; }
    void Move(int CurIndex, int NewIndex);
    void AddStrings(const TStrings& Strings);
    void Assign(const TStrings& Source);
    bool Equals(const TStrings& Strings) const;

    // ---- batches: a list that reports changes reports one per batch ----
    void BeginUpdate();
    void EndUpdate();

    // ---- text: one line each, each ended by LineBreak ----
    std::string Text() const;
    // The same text written over Text, whose room is reused.
    void TextInto(std::string& Text) const;
    // Splits at CR LF, CR or LF; a final line break adds no empty line.
    void SetText(std::string_view Value);
    std::string LineBreak = "\n";

    // ---- name=value lines ----
    char NameValueSeparator = '=';
    // The part before the first separator; empty when the line has none.
    std::string Names(int Index) const;
    std::string ValueFromIndex(int Index) const;
    // The first line whose name is Name (compared as the list compares), -1 when none.
    int IndexOfName(std::string_view Name) const;
    // The value of that line; empty when there is none.
    std::string Values(std::string_view Name) const;
    // Replaces that line's value or adds the line; an empty Value deletes the line.
    void SetValue(std::string_view Name, std::string_view Value);

    // ---- streams and files: UTF-8 text, a byte-order mark read over ----
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream) const;
    // EFOpenError for a file that cannot be read.
    void LoadFromFile(const std::string& FileName);
    // Replaces the file through a new file and a rename.
    void SaveToFile(const std::string& FileName) const;

protected:
    // How the list compares its strings: by default A to Z ignore case (CompareTextAscii).
    virtual int CompareStrings(std::string_view S1, std::string_view S2) const;
    // Entering (True) and leaving (False) the outermost batch.
    virtual void SetUpdateState(bool Updating);
    int UpdateCount() const { return FUpdateCount; }
    [[noreturn]] static void IndexError(int Index);

private:
    int FUpdateCount = 0;
};

// One batch of changes for its lifetime (BeginUpdate ... EndUpdate), also when an exception passes.
class TStringsUpdate {
public:
    explicit TStringsUpdate(TStrings& Strings) : FStrings(Strings) { FStrings.BeginUpdate(); }
    ~TStringsUpdate() noexcept(false) { FStrings.EndUpdate(); }
    TStringsUpdate(const TStringsUpdate&) = delete;
    TStringsUpdate& operator=(const TStringsUpdate&) = delete;

private:
    TStrings& FStrings;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
public:
    using TNotifyEvent = std::function<void(TStringList& Sender)>;
    using TCompare = std::function<int(const TStringList& List, int Index1, int Index2)>;

    TStringList() = default;
    TStringList(std::initializer_list<std::string> Lines);

    int Count() const override { return int(FList.size()); }
    std::string Get(int Index) const override;
    // A sorted list refuses Put, Insert and Exchange (EStringListError).
    void Put(int Index, const std::string& S) override;
    void Insert(int Index, const std::string& S) override;
    void Delete(int Index) override;
    void Clear() override;
    // A sorted list puts S at its place; a duplicate is then ignored (the
    // index of the one there is answered), accepted or refused, by Duplicates.
    int Add(const std::string& S) override;
    int IndexOf(const std::string& S) const override;
    void Exchange(int Index1, int Index2) override;

    // Binary search in a sorted list (linear otherwise): True when found, with
    // Index the first match; else Index is where S would go.
    bool Find(std::string_view S, int& Index) const;
    void Sort();
    // Sorts by Compare (a stable sort); the list stays unsorted.
    void CustomSort(const TCompare& Compare);

    bool Sorted() const { return FSorted; }
    // True sorts the list now.
    void SetSorted(bool Value);
    bool CaseSensitive() const { return FCaseSensitive; }
    // Re-sorts a sorted list.
    void SetCaseSensitive(bool Value);
    TDuplicates Duplicates = dupIgnore;

    // Before and after every change, once per batch.
    TNotifyEvent OnChanging;
    TNotifyEvent OnChange;

protected:
    int CompareStrings(std::string_view S1, std::string_view S2) const override;
    void SetUpdateState(bool Updating) override;

private:
    void CheckIndex(int Index, int Limit) const;
    void CheckUnsorted() const;
    void Changing();
    void Changed();
    void InsertAt(int Index, const std::string& S);

    std::vector<std::string> FList;
    bool FSorted = false;
    bool FCaseSensitive = false;
};

} // namespace zam
