// At design time a table's files stay closed between operations. This opens them for
// one operation when they are closed and closes them again at scope end. The host's
// OpenFilesForDesigning and CloseFilesForDesigning do nothing outside design time.
#pragma once

namespace zam {

template <class Host>
class TDesignFilesScope {
public:
    TDesignFilesScope(Host& host, bool filesClosed) : host_(host) {
        if (filesClosed) {
            host_.OpenFilesForDesigning();
            opened_ = true;
        }
    }
    ~TDesignFilesScope() {
        if (!opened_)
            return;
        try {
            host_.CloseFilesForDesigning();
        } catch (...) {
            // The operation's own outcome counts; a failed close only keeps the files open longer.
        }
    }
    TDesignFilesScope(const TDesignFilesScope&) = delete;
    TDesignFilesScope& operator=(const TDesignFilesScope&) = delete;

private:
    Host& host_;
    bool opened_ = false;
};

} // namespace zam
