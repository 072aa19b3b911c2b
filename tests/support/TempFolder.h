// The tests' one temporary folder: a fresh folder of its own under the temporary folder,
// removed with all it holds when its owner goes, also after a failed assertion.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace zam::test {

class TTempFolder {
public:
    TTempFolder() : Path(Make()) {}
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path Path;

    std::string str() const { return Path.string(); }
    // A path inside the folder.
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
    // The names of the folder's entries.
    std::string Listing() const {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(Path))
            names += entry.path().filename().string() + ";";
        return names;
    }

private:
    static std::filesystem::path Make() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zam-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        return pattern;
    }
};

inline std::string ReadWholeFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out << Bytes;
}

} // namespace zam::test
