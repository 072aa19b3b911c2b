// Answering a modal dialog from a test: the call that shows it waits in the dialog's own
// event loop, so the answer is given from a timer of that loop.
#pragma once

#include <functional>

class QWidget;

namespace zam::test {

// Runs Act on the next modal dialog as soon as it is shown (Act then closes it, as a
// person would); a dialog that does not come within five seconds fails the test.
void WhenModalShown(std::function<void(QWidget&)> Act);

} // namespace zam::test
