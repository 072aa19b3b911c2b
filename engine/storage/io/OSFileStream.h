// Whole files moved through the standard streams (coding, hashing, volume
// copies, random-generator state) still go through the seam: a stream buffer
// over an open TOSFile.
#pragma once

#include "engine/storage/io/PlainFileSystemIO.h"

#include <iostream>
#include <streambuf>
#include <vector>

namespace zam {

// One buffer, used for reading or for writing at a time; a seek or a switch of
// direction first writes out what is buffered. A failed transfer makes the
// stream bad (a failed read is not taken for the end of the file).
class TOSFileBuffer final : public std::streambuf {
public:
    explicit TOSFileBuffer(TOSFile& file);
    ~TOSFileBuffer() override;
    TOSFileBuffer(const TOSFileBuffer&) = delete;
    TOSFileBuffer& operator=(const TOSFileBuffer&) = delete;

protected:
    int_type underflow() override;
    int_type overflow(int_type ch) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    bool WriteOut();
    bool DropReadAhead();

    TOSFile& file_;
    std::vector<char> buffer_;
};

class TOSFileStream final : public std::iostream {
public:
    explicit TOSFileStream(TOSFile& file) : std::iostream(nullptr), buffer_(file) { rdbuf(&buffer_); }

private:
    TOSFileBuffer buffer_;
};

} // namespace zam
