// The program's dialogs as Qt shows them, and the tests' answerer that stands in for them.
#include "app/gui/QtDialogs.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace zam::app {
namespace {

// Gives the box's own button for a standard button. The result is null if the box was not given
// that button, so the clicks below also require that the box offers it.
QAbstractButton* ButtonOf(QMessageBox& Box, QMessageBox::StandardButton Which) {
    return Box.button(Which);
}

// Each answer of the message boxes reaches the caller: the button clicked is the answer.
TEST(QtDialogs, QuestionBoxesReturnTheButtonClicked) {
    // Only the Yes row names a picture: the box looks the same in all three rounds, so one
    // screenshot is enough.
    const struct {
        QMessageBox::StandardButton click;
        TAnswer expected;
        const char* shot;
    } cases[] = {
        {QMessageBox::Yes, TAnswer::Yes, "QtDialogs_YesNoCancel"},
        {QMessageBox::No, TAnswer::No, nullptr},
        {QMessageBox::Cancel, TAnswer::Cancel, nullptr},
    };
    TQtDialogs dialogs;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.click));
        QString shown;
        // The handler is set up before the question is asked, because AskYesNoCancel returns only
        // once the box has its answer.
        test::WhenModalShown([&](QWidget& modal) {
            auto* box = qobject_cast<QMessageBox*>(&modal);
            // A failed ASSERT leaves only this lambda, not the test, so the checks after the call
            // still run.
            ASSERT_NE(box, nullptr);
            // The text is copied out because it is compared after the call returns, when the
            // pointer to the box can no longer be relied on.
            shown = box->text();
            if (c.shot)
                test::SaveScreenshot(*box, c.shot);
            ButtonOf(*box, c.click)->click();
        });
        EXPECT_EQ(dialogs.AskYesNoCancel("Save the changes to \"Blue Train\"?", "Record"), c.expected);
        EXPECT_EQ(shown.toStdString(), "Save the changes to \"Blue Train\"?");
    }

    // With two buttons the answer is a plain bool: Yes must give true and No false.
    for (const bool yes : {true, false}) {
        test::WhenModalShown([&](QWidget& modal) {
            auto* box = qobject_cast<QMessageBox*>(&modal);
            ASSERT_NE(box, nullptr);
            if (yes)
                test::SaveScreenshot(*box, "QtDialogs_YesNo");
            ButtonOf(*box, yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        EXPECT_EQ(dialogs.AskYesNo("Delete the record?"), yes);
    }

    // ShowMessage returns nothing to compare, so the checks sit inside the handler. The caller
    // passes no title, yet the box must carry "ZAM", and the kind Error must become the Critical
    // icon.
    test::WhenModalShown([&](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->windowTitle().toStdString(), "ZAM");
        test::SaveScreenshot(*box, "QtDialogs_Error");
        ButtonOf(*box, QMessageBox::Ok)->click();
    });
    dialogs.ShowMessage("The collection \"Jazz.edb\" cannot be opened.", TMessageKind::Error);
}

// Text typed into the input box comes back; cancelling gives none.
TEST(QtDialogs, TextAndChoiceInputs) {
    TQtDialogs dialogs;
    for (const bool confirm : {true, false}) {
        test::WhenModalShown([&](QWidget& modal) {
            auto* input = qobject_cast<QInputDialog*>(&modal);
            ASSERT_NE(input, nullptr);
            // The text is set in both rounds, so the rejected round proves that text left in the
            // field is not returned.
            input->setTextValue("Jazz");
            if (confirm) {
                test::SaveScreenshot(*input, "QtDialogs_Text");
                input->accept();
            } else {
                input->reject();
            }
        });
        const auto text = dialogs.AskText("New collection", "Name:", "Sample");
        EXPECT_EQ(text, confirm ? std::optional<std::string>("Jazz") : std::nullopt);
    }

    test::WhenModalShown([&](QWidget& modal) {
        auto* input = qobject_cast<QInputDialog*>(&modal);
        ASSERT_NE(input, nullptr);
        // The last argument of AskChoice is a zero-based index: 1 preselects "LP". Choosing
        // "Single" below must therefore come back as 2, the position in the list and not the text.
        EXPECT_EQ(input->textValue().toStdString(), "LP");
        input->setTextValue("Single");
        test::SaveScreenshot(*input, "QtDialogs_Choice");
        input->accept();
    });
    EXPECT_EQ(dialogs.AskChoice("Format", "Pick a format:", {"EP", "LP", "Single"}, 1), std::optional<int>(2));
}

// The answerer replies in order, and a question it was not told of fails the test.
TEST(TestDialogs, AnswersInOrderAndFailsOnTheUnexpected) {
    {
        test::TTestDialogs dialogs;
        // The answers are queued in the order the questions will come. The extra string is a
        // fragment to be found in the question, as "Delete" is in "Delete the record?"; the choice
        // is queued without one.
        dialogs.AnswerYesNo(false, "Delete").AnswerText(std::string("Jazz"), "Name").AnswerChoice(1);
        // The questions go through the TDialogs interface, the way code that knows nothing of the
        // answerer would ask them.
        TDialogs& asked = dialogs;
        EXPECT_FALSE(asked.AskYesNo("Delete the record?"));
        EXPECT_EQ(asked.AskText("New collection", "Name:"), std::optional<std::string>("Jazz"));
        EXPECT_EQ(asked.AskChoice("Format", "Pick:", {"EP", "LP"}), std::optional<int>(1));
        EXPECT_TRUE(dialogs.AllAnswered());
    }
    // The macro passes only if the block produces exactly one non-fatal failure containing the
    // given text. The unexpected question must therefore still return false, or the inner
    // EXPECT_FALSE would add a second failure.
    EXPECT_NONFATAL_FAILURE(
        {
            test::TTestDialogs dialogs;
            EXPECT_FALSE(dialogs.AskYesNo("Overwrite?"));
        },
        "unexpected yes/no question");
    // A text question arrives while a yes/no answer is next: it fails and gets no text, but the
    // queued answer stays. The last call uses that answer up; without it the leftover answer would
    // be reported too, and the macro would see two failures.
    EXPECT_NONFATAL_FAILURE(
        {
            test::TTestDialogs dialogs;
            dialogs.AnswerYesNo(true, "Delete");
            EXPECT_EQ(dialogs.AskText("Name", "Name:"), std::nullopt);
            dialogs.AskYesNo("Delete?");
        },
        "came where the yes/no question");
    // Nothing is asked here, so the unused expectation is reported when the answerer goes out of
    // scope at the end of the block.
    EXPECT_NONFATAL_FAILURE(
        {
            test::TTestDialogs dialogs;
            dialogs.ExpectMessage(TMessageKind::Error, "cannot");
        },
        "was never asked");
}

} // namespace
} // namespace zam::app
