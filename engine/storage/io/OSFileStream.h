// Whole files moved through the platform's streams (coding, hashing, volume copies,
// random-generator state) still go through the seam: a stream over an open TOSFile.
#pragma once

#include "engine/storage/io/PlainFileSystemIO.h"

namespace zam {

// Reads, writes and seeks go straight to the file. A failed read or write moves
// nothing and is remembered (Failed), so that a caller that wanted more tells a
// failure from the end of the file; a failed seek raises EStreamError.
class TOSFileStream final : public TStream {
public:
    explicit TOSFileStream(TOSFile& file) : file_(file) {}

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() const override;
    void SetSize(int64_t NewSize) override;

    bool Failed() const { return failed_; }

private:
    TOSFile& file_;
    bool failed_ = false;
};

} // namespace zam
