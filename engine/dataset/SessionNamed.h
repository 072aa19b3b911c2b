// What a session with an automatic name asks of the components beside it on
// its owner: the dataset and database components, which belong to a session by
// its name. They implement this next to their component class; the session
// finds them among its owner's components.
#pragma once

#include <string>

namespace zam {

class TEasySession;

class TSessionNamed {
public:
    virtual ~TSessionNamed() = default;

    virtual std::string SessionName() const = 0;
    // The property writer, with all its checks and consequences.
    virtual void SetSessionName(const std::string& Value) = 0;
    // A component just inserted beside an auto-named session takes that session
    // straight into its field, without the writer: a dataset stores the
    // session's name, a database component the session itself.
    virtual void StoreSession(TEasySession& Session) = 0;
};

} // namespace zam
