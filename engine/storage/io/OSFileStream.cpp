#include "engine/storage/io/OSFileStream.h"

namespace zam {

namespace {
constexpr size_t kBufferSize = 65536;
}

TOSFileBuffer::TOSFileBuffer(TOSFile& file) : file_(file), buffer_(kBufferSize) {}

TOSFileBuffer::~TOSFileBuffer() { WriteOut(); } // a caller that must know calls flush first

bool TOSFileBuffer::WriteOut() {
    const int64_t n = pptr() - pbase();
    setp(nullptr, nullptr);
    return n == 0 || file_.Write(buffer_.data(), n) == n;
}

// The file position goes back to the stream's, before the bytes read ahead.
bool TOSFileBuffer::DropReadAhead() {
    const int64_t ahead = egptr() - gptr();
    setg(nullptr, nullptr, nullptr);
    return ahead == 0 || file_.Seek(-ahead, soCurrent) >= 0;
}

TOSFileBuffer::int_type TOSFileBuffer::underflow() {
    if (!WriteOut())
        return traits_type::eof();
    const int64_t n = file_.Read(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    if (n < 0) // the stream catches it and turns bad: a read error is no end of file
        throw std::ios_base::failure("read error");
    if (n <= 0) {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
}

TOSFileBuffer::int_type TOSFileBuffer::overflow(int_type ch) {
    if (!DropReadAhead() || !WriteOut())
        return traits_type::eof();
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

int TOSFileBuffer::sync() { return WriteOut() && DropReadAhead() ? 0 : -1; }

TOSFileBuffer::pos_type TOSFileBuffer::seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) {
    if (sync() != 0)
        return pos_type(off_type(-1));
    const TSeekOrigin origin = dir == std::ios_base::beg   ? soBeginning
                               : dir == std::ios_base::cur ? soCurrent
                                                           : soEnd;
    return pos_type(off_type(file_.Seek(offset, origin)));
}

TOSFileBuffer::pos_type TOSFileBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

} // namespace zam
