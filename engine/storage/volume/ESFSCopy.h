// Copies of a whole single-file volume: into a stream or a new file
// (TESingleFileSystem::SaveToStream and SaveToFile) and behind an executable
// stub, which makes one self-contained executable holding the volume.
#pragma once

#include "engine/storage/io/ESFSHostFile.h"

#include "platform/Streams.h"
#include <functional>
#include <memory>
#include <string>

namespace zam {

// Writes FileName whole through io (ReplaceFileWhole), so a failed write never
// leaves a truncated file. Raises on failure (Method names the caller in the message).
void WriteFileReplacing(TDiskIO& IO, const std::string& FileName, const std::function<void(TStream&)>& Write,
                        const std::string& Method);

// DestFileName receives the whole stub and after it a one-part copy of the
// volume, which opens from there. Raises "MakeSFX - SFXStub file name is blank"
// and "MakeSFX - Cannot open file " with the file's name.
void MakeSFX(const std::string& VolumeFileName, const std::string& StubFileName, const std::string& DestFileName,
             std::shared_ptr<const TESFSPartFactory> Factory = DefaultPartFactory());

} // namespace zam
