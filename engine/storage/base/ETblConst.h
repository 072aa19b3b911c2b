// The engine's fixed vocabulary tables. Users index them by position; the order of
// keywords is binding because the lexer and parser index the texts by TReservedWord.
#pragma once

#include "engine/storage/base/EngineTypes.h"
#include "platform/FieldTypes.h"

namespace zam {

// Valid indices run from 0 to 193. A definition with fewer texts still compiles and leaves null
// pointers at the end, so the count and the table must change together.
constexpr int TblMessageCount = 194;
// Message texts, index 0 ("Unknown error") to 192; unused indices hold "".
extern const char* const TblMessages[TblMessageCount];

// Links a native error code to a position in TblMessages. ETblException::MessageIndexOf scans the
// pairs from the start and takes the first with an equal code; a code without a pair, or with an
// index outside the table, falls back to message 0.
struct TNativeErrorPair {
    int native;
    int messageIndex; // -1: the native names no message
};
// The lookup visits this many pairs. Slots missing from the definition would be filled with zeros
// and read as native 0 with message 0.
constexpr int TblNativeErrorCount = 347;
// Sorted by native code; natives 0-86, 1001-1094, 2000-2161, 2170 and 2171.
extern const TNativeErrorPair TblNativeErrorMap[TblNativeErrorCount];

// The values count up from 0 without gaps, so a word put in the middle moves all later ones by
// one, and ReservedWords needs its text at the same position.
enum TReservedWord : int {
    rwABSOLUTE, rwACTION, rwADD, rwALL, rwALLOCATE, rwALTER,
    rwAND, rwANY, rwARE, rwAS, rwASC, rwASSERTION,
    rwAT, rwAUTHORIZATION, rwAVG, rwBEGIN, rwBETWEEN, rwBIT,
    rwBIT_LENGTH, rwBOTH, rwBY, rwCASCADE, rwCASCADED, rwCASE,
    rwCAST, rwCATALOG, rwCHAR, rwCHARACTER, rwCHAR_LENGTH, rwCHARACTER_LENGTH,
    rwCHECK, rwCLOSE, rwCOALESCE, rwCOLLATE, rwCOLLATION, rwCOLUMN,
    rwCOMMIT, rwCONNECT, rwCONNECTION, rwCONSTRAINT, rwCONSTRAINTS, rwCONTINUE,
    rwCONVERT, rwCORRESPONDING, rwCOUNT, rwCREATE, rwCROSS, rwCURRENT,
    rwCURRENT_DATE, rwCURRENT_TIME, rwCURRENT_TIMESTAMP, rwCURRENT_USER, rwCURSOR, rwDATE,
    rwDAY, rwDEALLOCATE, rwDEC, rwDECIMAL, rwDECLARE, rwDEFAULT,
    rwDEFERRABLE, rwDEFERRED, rwDELETE, rwDESC, rwDESCRIBE, rwDESCRIPTOR,
    rwDIAGNOSTICS, rwDISCONNECT, rwDISTINCT, rwDOMAIN, rwDOUBLE, rwDROP,
    rwELSE, rwEND, rwEND_EXEC, rwESCAPE, rwEXCEPT, rwEXCEPTION,
    rwEXEC, rwEXECUTE, rwEXISTS, rwEXTERNAL, rwEXTRACT, rwFALSE,
    rwFETCH, rwFIRST, rwFLOAT, rwFOR, rwFOREIGN, rwFOUND,
    rwFROM, rwFULL, rwGET, rwGLOBAL, rwGO, rwGOTO,
    rwGRANT, rwGROUP, rwHAVING, rwHOUR, rwIDENTITY, rwIMMEDIATE,
    rwIN, rwINDICATOR, rwINITIALLY, rwINNER, rwINPUT, rwINSENSITIVE,
    rwINSERT, rwINT, rwINTEGER, rwINTERSECT, rwINTERVAL, rwINTO,
    rwIS, rwISNULL, rwISOLATION, rwJOIN, rwKEY, rwLANGUAGE,
    rwLAST, rwLEADING, rwLEFT, rwLEVEL, rwLIKE, rwLOCAL,
    rwLOWER, rwMATCH, rwMAX, rwMEMORY, rwMIN, rwMINUS,
    rwMINUTE, rwMODULE, rwMONTH, rwNAMES, rwNATIONAL, rwNATURAL,
    rwNCHAR, rwNEXT, rwNO, rwNOT, rwNULL, rwNULLIF,
    rwNUMERIC, rwOCTET_LENGTH, rwOF, rwON, rwONLY, rwOPEN,
    rwOPTION, rwOR, rwORDER, rwOUTER, rwOUTPUT, rwOVERLAPS,
    rwPAD, rwPARTIAL, rwPOSITION, rwPRECISION, rwPREPARE, rwPRESERVE,
    rwPRIMARY, rwPRIOR, rwPRIVILEGES, rwPROCEDURE, rwPUBLIC, rwREAD,
    rwREAL, rwREFERENCES, rwRELATIVE, rwRESTRICT, rwREVOKE, rwRIGHT,
    rwROLLBACK, rwROWS, rwSCHEMA, rwSCROLL, rwSECOND, rwSECTION,
    rwSELECT, rwSESSION, rwSESSION_USER, rwSET, rwSIZE, rwSMALLINT,
    rwSOME, rwSPACE, rwSQL, rwSQLCODE, rwSQLERROR, rwSQLSTATE,
    rwSUBSTRING, rwSUM, rwSYSTEM_USER, rwTABLE, rwTEMPORARY, rwTHEN,
    rwTIME, rwTIMESTAMP, rwTIMEZONE_HOUR, rwTIMEZONE_MINUTE, rwTO, rwTOP,
    rwTRAILING, rwTRANSACTION, rwTRANSLATE, rwTRANSLATION, rwTRIM, rwTRUE,
    rwUNION, rwUNIQUE, rwUNKNOWN, rwUPDATE, rwUPPER, rwUSAGE,
    rwUSER, rwUSING, rwVALUE, rwVALUES, rwVARCHAR, rwVARYING,
    rwVIEW, rwWHEN, rwWHENEVER, rwWHERE, rwWITH, rwWORK,
    // The roughly alphabetical order ends at rwZONE (230), and rwPASSWORD (231) starts an unsorted
    // run. A binary search over the whole list would therefore miss words.
    rwWRITE, rwYEAR, rwZONE, rwPASSWORD, rwBLOB_COMPRESSION_LEVEL, rwBLOB_BLOCK_SIZE,
    rwLAST_AUTOINC, rwMODIFY, rwNEW, rwINDEX, rwNOCASE, rwLTRIM,
    rwRTRIM, rwPOS, rwLENGTH, rwSYSDATE, rwNOW, rwTODATE,
    rwTOSTRING, rwAUTOINDEXES, rwNOAUTOINDEXES, rwQUARTER, rwWEEKDAY, rwDAYOFWEEK,
    rwDAYNAME, rwMONTHNAME, rwMSECOND, rwABS, rwCEILING, rwCEIL,
    rwFLOOR, rwMOD, rwPOWER, rwPOW, rwRANDOM, rwRAND,
    rwROUND, rwSIGN, rwTRUNCATE, rwTRUNC, rwSHL, rwSHR,
    rwXOR, rwHEX,
    // One past the last keyword: it means no reserved word and must not be used as an index into
    // ReservedWords.
    rwNone
};
constexpr int ReservedWordCount = 272;
// Stops the build when a word is added or removed without adjusting the count. It does not notice
// two words that swapped places, nor does it check the texts.
static_assert(rwHEX == 271 && rwNone == ReservedWordCount);
// Upper-case keyword texts in TReservedWord order.
extern const char* const ReservedWords[ReservedWordCount];

// Ties an SQL type name to the field type it stands for.
struct TSQLTypeName {
    TFieldType fieldType;
    const char* name;
    const char* description;
};
// The array has one slot more than this, 20 in all, so loops run from 1 up to and including 19.
constexpr int SQLTypeNameCount = 19;
// Indexed 1..SQLTypeNameCount; lookups walk them in order. Entry 0 is unused.
extern const TSQLTypeName SQLTypeNames[SQLTypeNameCount + 1];

struct TCompressionLevelName {
    TCompressionLevel level;
    const char* name;
};
// Four entries match the four values of TCompressionLevel, clNone to clMax; another level needs a
// larger table.
extern const TCompressionLevelName CompressionLevelNames[4];

} // namespace zam
