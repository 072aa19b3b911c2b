/*
 * Decodes JPEG bytes into a three-channel bitmap and encodes a bitmap into JPEG bytes, both in
 * memory; the file functions add reading or writing around that. Both directions install
 * RaiseJpegError in libjpeg's error manager, so a failure inside the library arrives as an
 * Exception, which the surrounding catch rewords for the user. A scope guard releases the libjpeg
 * object on success and failure alike.
 */
#include "app/core/Jpeg.h"

#include "app/core/Pictures.h"

#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace zam::app {
namespace {

// A decoded picture larger than this is refused rather than allocated.
constexpr uint64_t kMaxPixels = 200ull * 1000 * 1000;

// libjpeg expects error_exit not to return, since it would carry on in a broken state. Throwing
// leaves the library and lands in the catch of the function that called it.
[[noreturn]] void RaiseJpegError(j_common_ptr Common) {
    char text[JMSG_LENGTH_MAX] = {};
    (*Common->err->format_message)(Common, text);
    throw Exception(text);
}

} // namespace

TBitmap DecodeJpeg(const std::string& Bytes, const std::string& What) {
    if (Bytes.size() < 4 || static_cast<unsigned char>(Bytes[0]) != 0xFF ||
        static_cast<unsigned char>(Bytes[1]) != 0xD8)
        throw Exception(What + " is not a JPEG picture.");
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    // jpeg_std_error fills in the default handlers, whose error_exit ends the process, so the
    // replacement has to come after it.
    errors.error_exit = RaiseJpegError;
    // Warnings (a damaged stream that still decodes) are not printed.
    errors.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&info);
    TScopeExit destroy([&] { jpeg_destroy_decompress(&info); });
    TBitmap picture;
    try {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(Bytes.data()), (unsigned long)Bytes.size());
        jpeg_read_header(&info, TRUE);
        // jpeg_read_header picks a default output colour space from the file, so this choice must
        // follow it and precede jpeg_start_decompress. A grey picture is expanded to RGB as well.
        info.out_color_space = JCS_RGB;
        // 20000 by 10000 is exactly 200,000,000 and passes; 20001 by 10000 is refused before the
        // bitmap is allocated.
        if (uint64_t(info.image_width) * info.image_height > kMaxPixels)
            throw Exception("it is " + std::to_string(info.image_width) + " by " + std::to_string(info.image_height) +
                            " pixels, more than the program handles");
        jpeg_start_decompress(&info);
        if (info.output_components != 3)
            throw Exception("its colours cannot be read");
        picture = TBitmap(int(info.output_width), int(info.output_height), 3);
        const size_t rowBytes = size_t(picture.Width) * 3;
        while (info.output_scanline < info.output_height) {
            // libjpeg writes straight into the bitmap and advances output_scanline itself, which
            // selects the next row and ends the loop.
            JSAMPROW row = &picture.Bytes[size_t(info.output_scanline) * rowBytes];
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    } catch (const Exception& e) {
        throw Exception(What + " cannot be read as a JPEG picture: " + e.what() + ".");
    }
    return picture;
}

TBitmap LoadJpegFile(const std::filesystem::path& File) {
    std::ifstream in(File, std::ios::binary);
    if (!in)
        throw Exception("The picture \"" + File.string() + "\" cannot be opened.");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Exception("The picture \"" + File.string() + "\" cannot be read.");
    return DecodeJpeg(bytes, "The file \"" + File.string() + "\"");
}

std::string EncodeJpeg(const TBitmap& Picture, int Quality) {
    if (Picture.Width < 1 || Picture.Height < 1 ||
        Picture.Bytes.size() != size_t(Picture.Width) * size_t(Picture.Height) * size_t(Picture.Channels))
        throw Exception("An empty or damaged picture cannot be written as JPEG.");
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = RaiseJpegError;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The buffer is captured by reference because libjpeg allocates it later, with malloc; while
    // it is still null, free does nothing.
    TScopeExit destroy([&] {
        jpeg_destroy_compress(&info);
        std::free(buffer);
    });
    try {
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = JDIMENSION(Picture.Width);
        info.image_height = JDIMENSION(Picture.Height);
        info.input_components = Picture.Channels;
        info.in_color_space = Picture.Channels == 4 ? JCS_EXT_RGBX : JCS_RGB;
        // The defaults depend on in_color_space and would overwrite a quality set earlier, so this
        // call stands between the two.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, std::clamp(Quality, 1, 100), TRUE);
        jpeg_start_compress(&info, TRUE);
        const size_t rowBytes = size_t(Picture.Width) * size_t(Picture.Channels);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = const_cast<uint8_t*>(&Picture.Bytes[size_t(info.next_scanline) * rowBytes]);
            jpeg_write_scanlines(&info, &row, 1);
        }
        // Finishing flushes the last bytes and stores the final buffer and size, which are not
        // valid to read before.
        jpeg_finish_compress(&info);
    } catch (const Exception& e) {
        throw Exception(std::string("JPEG encoding failed: ") + e.what());
    }
    return std::string(reinterpret_cast<const char*>(buffer), size_t(size));
}

void SaveJpegFile(const TBitmap& Picture, const std::filesystem::path& File, int Quality) {
    // The encoding is complete before the file is touched, so a failed encoding leaves an existing
    // file as it was.
    WriteFileReplacing(File, EncodeJpeg(Picture, Quality));
}

} // namespace zam::app
