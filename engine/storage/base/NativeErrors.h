// Native codes the engine raises as ETblException; the message table maps each to its text.
#pragma once

namespace zam {

constexpr int kNativeTableNotOpened = 7;           // "Table is not opened, table name = '%s'."
constexpr int kNativeRecordBufferNil = 8;          // "Record buffer is nil. Table name = '%s'."
constexpr int kNativeInvalidFieldNumber = 9;       // "Invalid field number. Table name = '%s', FieldNo = %d"
constexpr int kNativeFieldNotFound = 13;           // "Field not found. Table name = '%s', Field name = '%s'"
constexpr int kNativeRecordBufferNilOnWrite = 18;  // the text of 8, for a typed value written without a record
constexpr int kNativeValueDataNil = 19;            // the text of 8, for a typed value without data
constexpr int kNativeInvalidTypeCast = 25;         // "Invalid type cast."
constexpr int kNativeCompareNotSupported = 28;     // "Invalid type - compare is not supported."
constexpr int kNativeDistinctIndex = 32;           // "Distinct index not created. FTableName = '%s', FDistinctFields = '%s'."
constexpr int kNativeFilterNotBoolean = 54;        // "Filter expression should be Boolean. Filter type = %d"
constexpr int kNativeNotFloat = 60;                // "Not a float data type"
constexpr int kNativeNotSmallint = 61;             // "Not a small integer data type"
constexpr int kNativeNotLargeint = 62;             // "Not a large integer data type"
constexpr int kNativeNotWord = 63;                 // "Not a word data type"
constexpr int kNativeIndexFieldNotFound = 1067;
constexpr int kNativeRecordFilterNotBoolean = 1071; // the text of 54, for one record tested    // "Cannot add index. Field '%s' not found"
constexpr int kNativeInvalidSessionName = 1072;    // "Invalid session name '%s'"
constexpr int kNativeSessionActive = 1073;         // "Cannot perform this operation on an active session"
constexpr int kNativeSessionNameLocked = 1074;     // SessionName set while AutoSessionName is on
constexpr int kNativeDuplicateSessionName = 1075;  // "Duplicate session name '%s'"
constexpr int kNativeSessionNameMissing = 1076;    // "Session name missing"
constexpr int kNativeEngineNotInitialized = 1077;  // "EasyTable Engine is not initialized"
constexpr int kNativeAutoSessionNotAlone = 1078;   // AutoSessionName with another session on the owner
constexpr int kNativeOwnerHasAutoSession = 1079;   // a session added beside one with AutoSessionName
constexpr int kNativeDatabaseOpen = 1080;          // "Cannot perform this operation on an open database"
constexpr int kNativeDatabaseNameMissing = 1081;   // "Database name missing"
constexpr int kNativeDuplicateDatabaseName = 1082; // "Duplicate database name '%s'"
constexpr int kNativeHandleOfOtherSession = 1084;  // "Database handle owned by a different session"
constexpr int kNativeNotInEditMode = 1085;         // "Dataset not in edit or insert mode"
constexpr int kNativeFieldNotIndexed = 1086;       // "Field '%s' is not indexed and cannot be modified"
constexpr int kNativeViewFrozen = 1089;            // "Internal engine error. Cannot create visible records list"
constexpr int kNativeOpenInAnotherProgram = 1095; // "'%s' is open in another program ..."
constexpr int kNativeNotNumericNegate = 2089;      // "Not numeric argument in numeric operator '%s'" ("-")
constexpr int kNativeNotNumericOperator = 2091;    // "Not numeric argument in numeric operator '%s'"
constexpr int kNativeConvertResultType = 2092;     // "Can't convert data type from '%s' to '%s'": no such result
constexpr int kNativeConvertFailed = 2093;         // "Can't convert data type from '%s' to '%s'": conversion failed
constexpr int kNativeNotInteger = 2107;            // "Not Integer data type"
constexpr int kNativeNotBoolean = 2113;            // "Not Boolean data type"
constexpr int kNativeNotDateTime = 2140;           // "Not DateTime data type"
constexpr int kNativeAmPmExpected = 2146;          // "AM/PM word expected, but '%s' found"
// Not in the message table: a query statement's failure raised below the SQL engine (the
// platform's conversions and look-ups, the table layer), carried with its own text.
constexpr int kNativeStatementFailed = 2180;

} // namespace zam
