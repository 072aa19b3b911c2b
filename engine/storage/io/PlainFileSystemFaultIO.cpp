/*
 * Puts planned failures between a caller and a real disk layer. Calls on the layer, and on the
 * files it opens, go through Check, which counts them and picks the first planned fault that is
 * due; a plain failure then returns without reaching the wrapped layer. Identity alone is passed
 * on without being counted or failed. One mutex guards the plans and counters, and is released
 * before the wrapped layer is called.
 */
#include "engine/storage/io/PlainFileSystemFaultIO.h"

#include <algorithm>
#include <cerrno>

namespace zam {

namespace {

// An open file whose every call first asks the injector.
class TFaultInjectingFile final : public TOSFile {
public:
    TFaultInjectingFile(TFaultInjectingDiskIO& io, std::unique_ptr<TOSFile> inner, std::string path)
        : io_(io), inner_(std::move(inner)), path_(std::move(path)) {}

    int64_t Read(void* buffer, int64_t count) override {
        if (auto fault = io_.Check(TDiskOp::Read, path_)) {
            if (fault->ShortCount < 0)
                return -1;
            // A short transfer is real: with ShortCount 30, a read of 100 bytes asks the wrapped
            // file for 30 and moves its position by what came.
            return inner_->Read(buffer, std::min(count, fault->ShortCount));
        }
        return inner_->Read(buffer, count);
    }

    int64_t Write(const void* buffer, int64_t count) override {
        if (auto fault = io_.Check(TDiskOp::Write, path_)) {
            if (fault->ShortCount < 0)
                return -1;
            return inner_->Write(buffer, std::min(count, fault->ShortCount));
        }
        return inner_->Write(buffer, count);
    }

    int64_t Seek(int64_t offset, int origin) override {
        return io_.Check(TDiskOp::Seek, path_) ? -1 : inner_->Seek(offset, origin);
    }
    int64_t Size() override { return io_.Check(TDiskOp::Size, path_) ? -1 : inner_->Size(); }
    bool Truncate(int64_t size) override { return !io_.Check(TDiskOp::Truncate, path_) && inner_->Truncate(size); }
    bool Flush() override { return !io_.Check(TDiskOp::Flush, path_) && inner_->Flush(); }
    std::optional<TFileIdentity> Identity() override { return inner_->Identity(); }

private:
    TFaultInjectingDiskIO& io_;
    std::unique_ptr<TOSFile> inner_;
    std::string path_;
};

} // namespace

TFaultInjectingDiskIO::TFaultInjectingDiskIO(std::shared_ptr<TDiskIO> inner) : inner_(std::move(inner)) {}

void TFaultInjectingDiskIO::AddFault(const TDiskFault& fault) {
    std::lock_guard lock(mutex_);
    // Seen and Fired start at zero here, so calls made before the fault was added don't use up its
    // SkipCalls.
    faults_.push_back({fault});
}

void TFaultInjectingDiskIO::ClearFaults() {
    std::lock_guard lock(mutex_);
    // Only the plans go; the call counts and the total fired carry on.
    faults_.clear();
}

int TFaultInjectingDiskIO::Calls(TDiskOp op) const {
    std::lock_guard lock(mutex_);
    return calls_[static_cast<size_t>(op)];
}

int TFaultInjectingDiskIO::FaultsFired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

std::optional<TDiskFault> TFaultInjectingDiskIO::Check(TDiskOp op, const std::string& path) {
    std::lock_guard lock(mutex_);
    ++calls_[static_cast<size_t>(op)];
    for (TPlannedFault& planned : faults_) {
        const TDiskFault& fault = planned.Fault;
        if (fault.Op != op || path.find(fault.PathPart) == std::string::npos)
            continue;
        // With SkipCalls 2 and Times 1, calls one and two find Seen at 0 and 1 and pass, the third
        // fires, and the fourth passes because Fired has reached Times. A later plan doesn't see a
        // call that an earlier one failed, so the order of adding matters.
        if (planned.Seen++ < fault.SkipCalls)
            continue;
        if (fault.Times >= 0 && planned.Fired >= fault.Times)
            continue;
        ++planned.Fired;
        ++fired_;
        errno = fault.Errno;
        // Returned as a copy, so the caller can use it after the lock is gone even if the plans
        // are cleared.
        return fault;
    }
    return std::nullopt;
}

std::unique_ptr<TOSFile> TFaultInjectingDiskIO::Open(const std::string& path, const TOSOpenRequest& request) {
    // Returns before the wrapped open, so a failed Create request neither makes nor empties the
    // file.
    if (Check(TDiskOp::Open, path))
        return nullptr;
    std::unique_ptr<TOSFile> file = inner_->Open(path, request);
    if (!file)
        return nullptr;
    return std::make_unique<TFaultInjectingFile>(*this, std::move(file), path);
}

bool TFaultInjectingDiskIO::Delete(const std::string& path) {
    return !Check(TDiskOp::Delete, path) && inner_->Delete(path);
}

bool TFaultInjectingDiskIO::Rename(const std::string& oldPath, const std::string& newPath) {
    // Faults are matched against the old name only.
    return !Check(TDiskOp::Rename, oldPath) && inner_->Rename(oldPath, newPath);
}

bool TFaultInjectingDiskIO::FileExists(const std::string& path) {
    return !Check(TDiskOp::Exists, path) && inner_->FileExists(path);
}

std::optional<TFileIdentity> TFaultInjectingDiskIO::Identity(const std::string& path) {
    return inner_->Identity(path);
}

bool TFaultInjectingDiskIO::ListDirectory(const std::string& directory, std::vector<TDirEntry>& entries) {
    if (Check(TDiskOp::List, directory)) {
        // The caller's list is emptied on failure, so no entries from an earlier listing remain.
        entries.clear();
        return false;
    }
    return inner_->ListDirectory(directory, entries);
}

bool TFaultInjectingDiskIO::ProbeWritable(const std::string& path) {
    // Counts as an Open, so it also uses up the SkipCalls and Times of faults planned for opens.
    return !Check(TDiskOp::Open, path) && inner_->ProbeWritable(path);
}

} // namespace zam
