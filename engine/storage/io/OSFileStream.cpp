/*
 * Carries a stream's calls over to an open file it only refers to, so the file must outlive the
 * stream. Reads and writes report trouble through failed_, which stays set once raised, while
 * seeking and sizing raise instead.
 */
#include "engine/storage/io/OSFileStream.h"

namespace zam {

int64_t TOSFileStream::Read(void* Buffer, int64_t Count) {
    int64_t done = 0;
    // The file may return less than asked, so only a zero ends the loop as end of file; bytes read
    // before a failure are still returned.
    while (done < Count) {
        const int64_t n = file_.Read(static_cast<char*>(Buffer) + done, Count - done);
        if (n < 0) {
            failed_ = true;
            return done;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// A short write is a failure: the seam writes all it can at once.
int64_t TOSFileStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0)
        return 0;
    const int64_t n = file_.Write(Buffer, Count);
    if (n != Count)
        failed_ = true;
    return n < 0 ? 0 : n;
}

int64_t TOSFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    const int64_t position = file_.Seek(Offset, Origin);
    if (position < 0)
        throw EStreamError("Stream seek error");
    return position;
}

int64_t TOSFileStream::Size() const {
    const int64_t size = file_.Size();
    if (size < 0)
        throw EStreamError("Stream size error");
    return size;
}

void TOSFileStream::SetSize(int64_t NewSize) {
    if (!file_.Truncate(NewSize))
        throw EStreamError("Stream size error");
    if (Position() > NewSize)
        Seek(NewSize, soBeginning);
}

} // namespace zam
