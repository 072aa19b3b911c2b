// The dataset framework's vocabulary: states, fetch modes and results, bookmark
// flags, resync modes, data events, filter, locate and index options, BLOB stream
// modes, field kinds and attributes, update kinds and actions, parameter types, all
// numbered as on the original platform; small sets over them; the framework's error.
#pragma once

#include "engine/table/index/TableDefinitions.h" // the index options (ixPrimary ...)
#include "platform/SysUtils.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace zam {

enum TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
    dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TResyncMode { rmExact, rmCenter };

enum TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
    deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl, deParentScroll,
    deConnectChange, deReconcileError, deDisabledStateChange
};

enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
enum TLocateOption { loCaseInsensitive, loPartialKey };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
enum TUpdateKind { ukModify, ukInsert, ukDelete };
// What an error event of edit, post or delete answers: raise the error, end silently
// (EAbort), or run the operation again.
enum TDataAction { daFail, daAbort, daRetry };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };
// How a data provider uses a field: written back, used to find the record, part of the
// key, hidden from its clients.
enum TProviderFlag { pfInUpdate, pfInWhere, pfInKey, pfHidden };

// A set of up to 32 values of one enumeration (bit n = value n), as the platform's sets.
template <class E>
class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> Items) {
        for (E item : Items)
            Include(item);
    }
    constexpr bool Contains(E Item) const { return (FBits & Bit(Item)) != 0; }
    constexpr TEnumSet& Include(E Item) {
        FBits |= Bit(Item);
        return *this;
    }
    constexpr TEnumSet& Exclude(E Item) {
        FBits &= ~Bit(Item);
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint32_t Bits() const { return FBits; }
    friend constexpr bool operator==(TEnumSet a, TEnumSet b) { return a.FBits == b.FBits; }

private:
    static constexpr uint32_t Bit(E Item) { return uint32_t(1) << unsigned(Item); }
    uint32_t FBits = 0;
};

using TResyncModes = TEnumSet<TResyncMode>;
using TFilterOptions = TEnumSet<TFilterOption>;
using TLocateOptions = TEnumSet<TLocateOption>;
using TFieldAttributes = TEnumSet<TFieldAttribute>;
using TProviderFlags = TEnumSet<TProviderFlag>;

// The states in which fields may be written.
inline bool IsWriteState(TDataSetState State) {
    return State == dsEdit || State == dsInsert || State == dsSetKey || State == dsCalcFields ||
           State == dsFilter || State == dsNewValue || State == dsInternalCalc;
}

// The framework's error: unknown field or parameter names, values a field refuses,
// missing required values.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] inline void DatabaseError(const std::string& Message) { throw EDatabaseError(Message); }

} // namespace zam
