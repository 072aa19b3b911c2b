/*
 * Keeps the elements in a vector whose position is the element id, next to two sorted id lists,
 * one by name and one by parent, and a set of deleted ids. AppendItem and UpdateItem change them
 * together, so a live element stands once in each list and a deleted one in neither. The lists
 * hold only ids and compare through the vector, so a listed element must leave them before its
 * name or parent changes. Path lookup searches the name list and then picks by parent; enumeration
 * searches the parent list and keeps the matching ids in a slot until FindClose.
 */
#include "engine/storage/volume/ESFSDirectoryArray.h"

#include "engine/storage/base/QuotedName.h"
#include "engine/storage/volume/ESFSDirectoryUtils.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace zam {

TDIRArray::TDIRArray(int32_t size, int32_t /*defaultAllocBy*/, int32_t /*defaultMaxAllocBy*/)
    : NameIndex(0, 10, 100), ParentIndex(0, 10, 100) {
    // A negative size is raised to 0 first, because the cast to size_t would turn it into a huge
    // reservation.
    Items.reserve(static_cast<size_t>(std::max(size, 0)));
}

void TDIRArray::SetSize(int32_t newSize) {
    // Zero also drops the open enumerations: until FindFirst fills their slot again, FindNext
    // answers kFindNoMore for their handles.
    if (newSize == 0) {
        Items.clear();
        Items.shrink_to_fit();
        NameIndex.SetSize(0);
        ParentIndex.SetSize(0);
        FoundItems.clear();
        Deleted.clear();
        return;
    }
    // A smaller size would leave ids in the two lists that point past the end of the vector.
    if (newSize < ItemCount())
        throw Exception("TDIRArray.SetSize - newSize < itemCount error.  newSize = " + std::to_string(newSize) +
                        " itemCount = " + std::to_string(ItemCount()));
    Items.reserve(static_cast<size_t>(newSize));
}

int TDIRArray::CompareNames(const TDirectoryElement& a, int32_t id) const {
    return CompareAnsiStrNoCase(ElementName(a), ElementName(Items[static_cast<size_t>(id)]));
}

int32_t TDIRArray::FindPositionForInsert(const TDirectoryElement& value, bool bByName, bool bFirst,
                                         bool bInsert) const {
    const TIntegerArray& index = bByName ? NameIndex : ParentIndex;
    const int32_t parent = value.ParentID;
    // Sign of (value - element at index position i).
    auto compare = [&](int32_t i) {
        const int32_t id = index[i];
        if (bByName)
            return CompareNames(value, id);
        const int32_t other = Items[static_cast<size_t>(id)].ParentID;
        return parent < other ? -1 : parent > other ? 1 : 0;
    };
    int32_t lo = 0, hi = index.ItemCount();
    // With parents 2, 5, 5, 7 and value 5 this search gives 3, just behind the equal keys, while
    // the lookup below gives 1, the first of them.
    if (bInsert) { // after every equal key: a folder lists in creation order
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (compare(mid) >= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    while (lo < hi) { // the first equal key
        const int32_t mid = lo + (hi - lo) / 2;
        if (compare(mid) > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    (void)bFirst; // the search lands on the first equal key already
    // The search may stop at the end or on a greater key, so only an equal key counts as found.
    return lo < index.ItemCount() && compare(lo) == 0 ? lo : -1;
}

int32_t TDIRArray::FindEntryOf(const TIntegerArray& index, bool bByName, const TDirectoryElement& key,
                               int32_t id) const {
    // Equal keys lie side by side, so the scan starts at the first and ends at the wanted id or at
    // the first different key. For the parent list its length grows with the number of elements in
    // the folder.
    int32_t i = FindPositionForInsert(key, bByName, true, false);
    if (i < 0)
        return -1;
    for (; i < index.ItemCount(); ++i) {
        const int32_t other = index[i];
        if (other == id)
            return i;
        const bool equal = bByName ? CompareNames(key, other) == 0
                                   : Items[static_cast<size_t>(other)].ParentID == key.ParentID;
        if (!equal)
            break;
    }
    return -1;
}

void TDIRArray::IndexInsert(const TDirectoryElement& value, int32_t id) {
    NameIndex.Insert(FindPositionForInsert(value, true, false, true), id);
    ParentIndex.Insert(FindPositionForInsert(value, false, false, true), id);
}

void TDIRArray::IndexRemove(const TDirectoryElement& old, int32_t id, int32_t position) {
    // Both positions are found before either is deleted, so an exception leaves the two lists as
    // they were.
    const int32_t byName = FindEntryOf(NameIndex, true, old, id);
    if (byName < 0)
        throw Exception("TDIRArray.UpdateItem - old name position not found. Position = " + std::to_string(position) +
                        ", ItemCount = " + std::to_string(ItemCount()) + ", FileName = " +
                        QuotedName(ElementName(old)));
    const int32_t byParent = FindEntryOf(ParentIndex, false, old, id);
    if (byParent < 0)
        throw Exception("TDIRArray.UpdateItem - old parentID position not found. Position = " +
                        std::to_string(position) + ", ItemCount = " + std::to_string(ItemCount()) +
                        ", ParentID = " + std::to_string(old.ParentID));
    NameIndex.Delete(byName);
    ParentIndex.Delete(byParent);
}

void TDIRArray::AppendItem(const TDirectoryElement& value) {
    // Deleted elements are stored as well, so that ids keep matching positions; they just enter no
    // list.
    const int32_t id = ItemCount();
    Items.push_back(value);
    if (value.IsDeleted)
        Deleted.insert(id);
    else
        IndexInsert(value, id);
}

void TDIRArray::UpdateItem(const TDirectoryElement& value, int32_t position) {
    if (position < 0 || position >= ItemCount())
        throw Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(position));
    TDirectoryElement& slot = Items[static_cast<size_t>(position)];
    if (!slot.IsDeleted)
        IndexRemove(slot, position, position); // looked up while the old key is still in place
    // The new value goes in between removal and insertion: overwriting a listed element would
    // break the sort order that the binary searches rely on.
    slot = value;
    if (value.IsDeleted) {
        Deleted.insert(position);
    } else {
        // Erasing an id that is not in the set does nothing, so a live element that stays live
        // needs no case of its own.
        Deleted.erase(position);
        IndexInsert(value, position);
    }
}

TDirectoryElement TDIRArray::ReadItem(int32_t position) const {
    return Item(position);
}

// The reference points into the vector, so it must not be kept across AppendItem or SetSize, which
// may move the elements.
const TDirectoryElement& TDIRArray::Item(int32_t position) const {
    if (position < 0 || position >= ItemCount())
        throw Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(position));
    return Items[static_cast<size_t>(position)];
}

int32_t TDIRArray::FindNameEntry(std::string_view name) const {
    // The search takes a whole element, so the name is put into an empty one, cut to length just
    // like a stored name.
    TDirectoryElement key;
    InitDirectoryElement(key);
    SetElementFileName(name, key);
    return FindPositionForInsert(key, true, true, false);
}

// Walks the path one component at a time, with `current` as the folder reached so far. Attributes
// are not looked at, so the resulting id may belong to a file or a folder.
int32_t TDIRArray::FindFileByName(std::string_view FileName, int32_t startDir) const {
    if (FileName.empty() || startDir < kRootID || startDir >= ItemCount())
        return kNameNotFound;
    if (FileName == "\\" || FileName == "/")
        return kRootID;
    int32_t current = startDir;
    size_t pos = 0;
    while (pos < FileName.size()) {
        size_t end = pos;
        while (end < FileName.size() && !IsPathSeparator(FileName[end]))
            ++end;
        std::string_view component = FileName.substr(pos, end - pos);
        const bool atStart = pos == 0;
        // Stepping over the separator ends the loop after a trailing one, so "\docs\" resolves
        // like "\docs".
        pos = end < FileName.size() ? end + 1 : end;
        if (component.empty()) {
            if (!atStart)
                return kNameNotFound; // two separators in a row
            // A leading separator makes the path absolute: startDir no longer matters.
            current = kRootID;
            continue;
        }
        if (component == "..") {
            if (current == kRootID)
                continue; // the root is its own parent
            current = Items[static_cast<size_t>(current)].ParentID;
            // The parent comes from the stored element and is checked before it is used as an
            // index.
            if (current < kRootID || current >= ItemCount())
                return kNameNotInFolder;
            continue;
        }
        component = CutElementName(component);
        int32_t i = FindNameEntry(component);
        if (i < 0)
            return kNameNotFound;
        // Elements of one name from different folders are neighbours in the name list, and the
        // parent decides. If "b" exists only in the root, "\a\b" finds its entry but no matching
        // parent and gives kNameNotInFolder.
        int32_t found = kNameNotInFolder;
        for (; i < NameIndex.ItemCount(); ++i) {
            const TDirectoryElement& e = Items[static_cast<size_t>(NameIndex[i])];
            if (CompareAnsiStrNoCase(ElementName(e), component) != 0)
                break;
            if (e.ParentID == current) {
                found = NameIndex[i];
                break;
            }
        }
        if (found == kNameNotInFolder)
            return found;
        current = found;
    }
    return current;
}

// Climbs from the element to the root, putting each name in front: "b" inside "a" grows from "\b"
// to "\a\b". An id outside the directory, such as kRootID, gives "\".
std::string TDIRArray::GetFullFilePath(int32_t ItemNo) const {
    std::string result;
    // Bounded by the element count: a damaged directory may hold a parent loop.
    for (int32_t id = ItemNo, steps = 0; id >= 0 && id < ItemCount() && steps < ItemCount(); ++steps) {
        const TDirectoryElement& e = Items[static_cast<size_t>(id)];
        const std::string_view name = ElementName(e);
        result.insert(0, name.data(), name.size());
        result.insert(result.begin(), '\\');
        if (e.ParentID == id)
            break;
        id = e.ParentID;
    }
    return result.empty() ? "\\" : result;
}

void TDIRArray::PrepareSearchRecord(int32_t ItemNo, TSearchRec& F) const {
    const TDirectoryElement& e = Item(ItemNo);
    const int64_t size = e.FileSize, modified = e.LastModifiedTime;
    F.Attr = static_cast<int32_t>(e.Attributes);
    // Stays 0 when the time has no DOS form, since the conversion then leaves its output alone.
    F.Time = 0;
    FileTimeToLocalDosDateTime(modified, F.Time);
    F.Size = size;
    F.Name = std::string(ElementName(e));
    F.FindData.dwFileAttributes = e.Attributes;
    F.FindData.ftCreationTime = e.CreationTime;
    F.FindData.ftLastAccessTime = e.LastAccessTime;
    F.FindData.ftLastWriteTime = modified;
    // A size of 5,368,709,120 bytes (5 GiB) splits into high 1 and low 1,073,741,824.
    F.FindData.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
    F.FindData.nFileSizeLow = static_cast<uint32_t>(size);
    F.FindData.cFileName = F.Name;
}

int32_t TDIRArray::FindFirst(std::string_view Path, int32_t Attr, TSearchRec& F, int32_t currentDir) {
    // The first free slot is reused and its index becomes the handle. The slot is taken before the
    // path is checked, so FindClose is needed to free it even after kFindBadPath or kFindNoMore.
    size_t slot = 0;
    while (slot < FoundItems.size() && FoundItems[slot])
        ++slot;
    if (slot == FoundItems.size())
        FoundItems.emplace_back();
    FoundItems[slot] = std::make_unique<TIntegerArray>(0, 10, 1000);
    TIntegerArray& found = *FoundItems[slot];
    F.FindHandle = static_cast<int32_t>(slot);
    // Hidden, system, volume and folder entries are left out unless Attr asks for them; read-only
    // and archive never exclude. Attr 0x10 gives 0x0E: folders pass, hidden ones do not.
    F.ExcludeAttr = ~Attr & 0x1E;

    std::string dir, mask;
    int32_t folder;
    if (SplitFilePath(Path, dir, mask)) {
        folder = FindFileByName(dir, currentDir);
    } else {
        mask = std::string(Path);
        folder = !Path.empty() && IsPathSeparator(Path.front()) ? kRootID : currentDir;
    }
    if (folder < kRootID)
        return kFindBadPath;
    TDirectoryElement key;
    InitDirectoryElement(key);
    key.ParentID = folder;
    int32_t i = FindPositionForInsert(key, false, true, false);
    if (i < 0)
        return kFindNoMore;
    // The ids are gathered once, so elements added later do not show up in this enumeration, while
    // FindNext reads each element's content as it is at that call.
    for (; i < ParentIndex.ItemCount(); ++i) {
        const int32_t id = ParentIndex[i];
        const TDirectoryElement& e = Items[static_cast<size_t>(id)];
        if (e.ParentID != folder)
            break;
        if ((e.Attributes & static_cast<uint32_t>(F.ExcludeAttr)) == 0 && MatchFileMask(ElementName(e), mask, true))
            found.Append(id);
    }
    if (found.ItemCount() == 0)
        return kFindNoMore;
    found.CurrentItem = 0;
    PrepareSearchRecord(found[0], F);
    return 0;
}

int32_t TDIRArray::FindNext(TSearchRec& F) {
    if (F.FindHandle < 0 || F.FindHandle >= static_cast<int32_t>(FoundItems.size()))
        return kFindNoMore;
    TIntegerArray* found = FoundItems[static_cast<size_t>(F.FindHandle)].get();
    if (!found)
        return kFindClosed;
    // The position moves only when another id follows, so further calls at the end keep giving
    // kFindNoMore.
    if (found->CurrentItem + 1 >= found->ItemCount())
        return kFindNoMore;
    ++found->CurrentItem;
    PrepareSearchRecord((*found)[found->CurrentItem], F);
    return 0;
}

void TDIRArray::FindClose(TSearchRec& F) {
    // Only the slot is emptied; the vector keeps its length, so the handles of other enumerations
    // stay valid. The handle becomes -1, which makes a second close harmless.
    if (F.FindHandle >= 0 && F.FindHandle < static_cast<int32_t>(FoundItems.size()))
        FoundItems[static_cast<size_t>(F.FindHandle)].reset();
    F.FindHandle = -1;
}

void TDIRArray::BuildIndexes() {
    NameIndex.SetSize(0);
    ParentIndex.SetSize(0);
    Deleted.clear();
    // Ids go in ascending order and each lands behind its equals, so after a rebuild a folder
    // lists in id order.
    for (int32_t id = 0; id < ItemCount(); ++id) {
        if (Items[static_cast<size_t>(id)].IsDeleted)
            Deleted.insert(id);
        else
            IndexInsert(Items[static_cast<size_t>(id)], id);
    }
}

} // namespace zam
