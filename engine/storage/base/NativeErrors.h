// Native codes the engine raises as ETblException; the message table maps each to its text.
#pragma once

namespace zam {

constexpr int kNativeIndexFieldNotFound = 1067;    // "Cannot add index. Field '%s' not found"
constexpr int kNativeInvalidSessionName = 1072;    // "Invalid session name '%s'"
constexpr int kNativeSessionActive = 1073;         // "Cannot perform this operation on an active session"
constexpr int kNativeSessionNameLocked = 1074;     // SessionName set while AutoSessionName is on
constexpr int kNativeDuplicateSessionName = 1075;  // "Duplicate session name '%s'"
constexpr int kNativeSessionNameMissing = 1076;    // "Session name missing"
constexpr int kNativeEngineNotInitialized = 1077;  // "EasyTable Engine is not initialized"
constexpr int kNativeAutoSessionNotAlone = 1078;   // AutoSessionName with another session on the owner
constexpr int kNativeOwnerHasAutoSession = 1079;   // a session added beside one with AutoSessionName
constexpr int kNativeDatabaseOpen = 1080;          // "Cannot perform this operation on an open database"

} // namespace zam
