/*
 * Linear searches over cached key and value pairs, in either direction; among duplicates the
 * earliest entry wins.
 */
#include "platform/db/LookupList.h"

namespace zam {

TVariant TLookupList::ValueOfKey(const TVariant& Key) const {
    if (Key.IsClear())
        return TVariant::Null();
    for (const TEntry& entry : FItems)
        if (entry.Key == Key)
            return entry.Value;
    return TVariant::Null();
}

TVariant TLookupList::KeyOfValue(const TVariant& Value) const {
    // A Null Value is compared with the entries too, unlike a Null Key above.
    for (const TEntry& entry : FItems)
        if (entry.Value == Value)
            return entry.Key;
    return TVariant::Null();
}

} // namespace zam
