// A disk I/O layer that simulates a power loss: it remembers, per file, the
// content as of the last sync and every write and cut since. CutAfter(n) lets n
// more writes through and then stops the machine: every later change fails.
// PowerCut then leaves each file as the disk might hold it after the power came
// back: its synced content with a random choice of the later writes, some of
// them torn at a 512-byte sector. Creating, deleting and renaming files count as
// done at once (the file system's own journal sees to them).
#pragma once

#include "engine/storage/io/PlainFileSystemIO.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace zam::testsupport {

class TPowerLossDiskIO : public TDiskIO, public std::enable_shared_from_this<TPowerLossDiskIO> {
public:
    explicit TPowerLossDiskIO(std::shared_ptr<TDiskIO> inner = SystemDiskIO()) : inner_(std::move(inner)) {}

    // n more writes (or cuts) pass; then the machine stops. -1: never.
    void CutAfter(int64_t n) {
        std::lock_guard lock(mutex_);
        budget_ = n;
    }
    bool Stopped() const {
        std::lock_guard lock(mutex_);
        return budget_ == 0;
    }
    // Rewrites every file as the power loss left it; forgets what it knew.
    void PowerCut(std::mt19937& random) {
        std::lock_guard lock(mutex_);
        for (auto& [path, track] : tracks_) {
            std::vector<uint8_t> content = track.Durable;
            for (const TChange& change : track.Changes) {
                if (random() % 2 == 0)
                    continue; // this change never reached the disk
                if (change.Cut >= 0) {
                    content.resize(size_t(change.Cut));
                    continue;
                }
                size_t length = change.Bytes.size();
                if (length > 512 && random() % 3 == 0)
                    length = size_t(random() % (length / 512)) * 512; // torn at a sector
                if (content.size() < change.Offset + length)
                    content.resize(change.Offset + length);
                std::memcpy(content.data() + change.Offset, change.Bytes.data(), length);
            }
            if (!inner_->FileExists(path))
                continue;
            auto file = inner_->Open(path, {true, false, true});
            if (file && !content.empty())
                file->Write(content.data(), int64_t(content.size()));
        }
        tracks_.clear();
        budget_ = -1;
    }

    std::unique_ptr<TOSFile> Open(const std::string& path, const TOSOpenRequest& request) override {
        std::lock_guard lock(mutex_);
        if (request.Write && budget_ == 0)
            return nullptr;
        auto file = inner_->Open(path, request);
        if (!file)
            return nullptr;
        TTrack& track = tracks_[path];
        if (!track.Known) {
            track.Known = true;
            track.Durable = ReadAll(*file);
        }
        if (request.Create)
            track.Changes.push_back({0, {}, 0});
        return std::make_unique<TFile>(shared_from_this(), path, std::move(file));
    }
    bool Delete(const std::string& path) override {
        std::lock_guard lock(mutex_);
        if (budget_ == 0)
            return false;
        tracks_.erase(path);
        return inner_->Delete(path);
    }
    bool Rename(const std::string& oldPath, const std::string& newPath) override {
        std::lock_guard lock(mutex_);
        if (budget_ == 0)
            return false;
        if (!inner_->Rename(oldPath, newPath))
            return false;
        auto it = tracks_.find(oldPath);
        if (it != tracks_.end()) {
            tracks_[newPath] = std::move(it->second);
            tracks_.erase(oldPath);
        }
        return true;
    }
    bool FileExists(const std::string& path) override { return inner_->FileExists(path); }
    std::optional<TFileIdentity> Identity(const std::string& path) override { return inner_->Identity(path); }
    bool ListDirectory(const std::string& directory, std::vector<TDirEntry>& entries) override {
        return inner_->ListDirectory(directory, entries);
    }
    bool ProbeWritable(const std::string& path) override { return inner_->ProbeWritable(path); }
    bool Replace(const std::string& oldPath, const std::string& newPath) override {
        std::lock_guard lock(mutex_);
        if (budget_ == 0 || !inner_->Replace(oldPath, newPath))
            return false;
        auto it = tracks_.find(oldPath);
        tracks_.erase(newPath);
        if (it != tracks_.end()) {
            tracks_[newPath] = std::move(it->second);
            tracks_.erase(oldPath);
        }
        return true;
    }
    bool SyncDirectory(const std::string& directory) override {
        std::lock_guard lock(mutex_);
        return budget_ != 0 && inner_->SyncDirectory(directory);
    }
    std::optional<TFileSystemSpace> SpaceOf(const std::string& directory) override {
        return inner_->SpaceOf(directory);
    }
    bool RandomBytes(void* buffer, size_t count) override { return inner_->RandomBytes(buffer, count); }

private:
    struct TChange {
        size_t Offset = 0;
        std::vector<uint8_t> Bytes;
        int64_t Cut = -1; // >= 0: the file was cut to this size
    };
    struct TTrack {
        bool Known = false;
        std::vector<uint8_t> Durable;
        std::vector<TChange> Changes;
    };

    class TFile final : public TOSFile {
    public:
        TFile(std::shared_ptr<TPowerLossDiskIO> owner, std::string path, std::unique_ptr<TOSFile> inner)
            : owner_(std::move(owner)), path_(std::move(path)), inner_(std::move(inner)) {}
        int64_t Read(void* buffer, int64_t count) override { return inner_->Read(buffer, count); }
        int64_t Write(const void* buffer, int64_t count) override {
            std::lock_guard lock(owner_->mutex_);
            if (!owner_->Spend())
                return -1;
            const int64_t at = inner_->Seek(0, soCurrent);
            const int64_t n = inner_->Write(buffer, count);
            if (n > 0) {
                const auto* bytes = static_cast<const uint8_t*>(buffer);
                owner_->tracks_[path_].Changes.push_back({size_t(at), std::vector<uint8_t>(bytes, bytes + n), -1});
            }
            return n;
        }
        int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_->Seek(offset, origin); }
        int64_t Size() override { return inner_->Size(); }
        bool Truncate(int64_t size) override {
            std::lock_guard lock(owner_->mutex_);
            if (!owner_->Spend() || !inner_->Truncate(size))
                return false;
            owner_->tracks_[path_].Changes.push_back({0, {}, size});
            return true;
        }
        bool Flush() override {
            std::lock_guard lock(owner_->mutex_);
            if (owner_->budget_ == 0 || !inner_->Flush())
                return false;
            TTrack& track = owner_->tracks_[path_];
            const int64_t at = inner_->Seek(0, soCurrent);
            track.Durable = ReadAll(*inner_);
            inner_->Seek(at, soBeginning);
            track.Changes.clear();
            return true;
        }
        std::optional<TFileIdentity> Identity() override { return inner_->Identity(); }

    private:
        std::shared_ptr<TPowerLossDiskIO> owner_;
        std::string path_;
        std::unique_ptr<TOSFile> inner_;
    };

    static std::vector<uint8_t> ReadAll(TOSFile& file) {
        std::vector<uint8_t> bytes(size_t(std::max<int64_t>(file.Size(), 0)));
        file.Seek(0, soBeginning);
        if (!bytes.empty())
            bytes.resize(size_t(std::max<int64_t>(file.Read(bytes.data(), int64_t(bytes.size())), 0)));
        file.Seek(0, soBeginning);
        return bytes;
    }
    // A change may pass: counts it down; false once the machine stopped.
    bool Spend() {
        if (budget_ == 0)
            return false;
        if (budget_ > 0)
            --budget_;
        return true;
    }

    std::shared_ptr<TDiskIO> inner_;
    mutable std::mutex mutex_;
    int64_t budget_ = -1;
    std::map<std::string, TTrack> tracks_;
};

} // namespace zam::testsupport
