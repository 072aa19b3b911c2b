// The changes of many writes to one file gathered by the page they fall in, so that the
// volume reads, codes and writes each page once for all of them, and codes the pages
// side by side.
#pragma once

#include "engine/storage/base/Assert.h"
#include "engine/storage/volume/ByteRuns.h"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

class TPageChanges {
public:
    struct TPage {
        int32_t PageNo = -1;
        bool New = false;    // new to the file: it holds nothing to keep
        int32_t FirstRun = 0; // its changes in Runs() and Sources()
        int32_t RunCount = 0;
    };

    // Changes to at most Limit pages.
    explicit TPageChanges(int32_t Limit) : limit_(Limit) {}

    // Count bytes from Source into page PageNo at Offset of its data, after every change
    // added before (a change to the last page added joins it). Changes to one page come
    // in ascending order, not overlapping.
    void Add(int32_t PageNo, bool New, int32_t Offset, int32_t Count, const uint8_t* Source) {
        if (pages_.empty() || pages_.back().PageNo != PageNo) {
            ZAM_ASSERT(!Full());
            pages_.push_back({PageNo, New, int32_t(runs_.size()), 0});
        }
        ZAM_ASSERT(pages_.back().RunCount == 0 || runs_.back().Offset + runs_.back().Count <= Offset);
        runs_.push_back({Offset, Count});
        sources_.push_back(Source);
        ++pages_.back().RunCount;
    }
    // Whether a change to PageNo needs room for another page, and there is none.
    bool NeedsRoom(int32_t PageNo) const { return Full() && pages_.back().PageNo != PageNo; }
    bool Full() const { return int32_t(pages_.size()) >= limit_; }
    bool Empty() const { return pages_.empty(); }
    void Clear() {
        pages_.clear();
        runs_.clear();
        sources_.clear();
    }

    const std::vector<TPage>& Pages() const { return pages_; }
    std::span<const TByteRun> RunsOf(const TPage& page) const {
        return {runs_.data() + page.FirstRun, size_t(page.RunCount)};
    }
    std::span<const uint8_t* const> SourcesOf(const TPage& page) const {
        return {sources_.data() + page.FirstRun, size_t(page.RunCount)};
    }

private:
    int32_t limit_;
    std::vector<TPage> pages_;
    std::vector<TByteRun> runs_;        // offsets within their page's data
    std::vector<const uint8_t*> sources_;
};

} // namespace zam
