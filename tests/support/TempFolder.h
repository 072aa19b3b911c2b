// A fresh folder of its own under the temporary folder, removed with all it holds.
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
    TTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zam-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        FPath = pattern;
    }
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // A path inside the folder.
    std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }
    // The names of the folder's entries.
    std::string Listing() const {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(FPath))
            names += entry.path().filename().string() + ";";
        return names;
    }

private:
    std::filesystem::path FPath;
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
