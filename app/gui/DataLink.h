// The binding between the fields of a dataset and the widgets of a form: each bound widget
// shows its field's value of the current record, and what the user changed goes back into the
// field.
//
// The link follows the dataset through a data source: when the record changes (a move, a
// cancel, the dataset opened, also the dataset going into edit state) the widgets are loaded
// again, and when the dataset posts, the widgets the user changed since the last load are
// written into their fields first. Load and Store do the same on demand. A form therefore puts
// the dataset into edit or insert state before the user changes the widgets.
//
// Widgets and what they hold (texts are UTF-8 in the dataset both ways):
//   QLineEdit          the field's text; a text field's size limits the characters typed
//   QPlainTextEdit     the field's text (memos and long notes)
//   QComboBox          the field's text: an editable one shows it in its edit, a fixed one
//                      selects the item of that text (none when there is no such item)
//   QCheckBox          "1" when checked, "0" when not; only "1" shows as checked
//   QDateEdit          a date field's date
//   QSpinBox           an integer
//   QDoubleSpinBox     a number or a currency value
//   TRadioGroup        an integer: the button of that value checked (none for no value or a
//                      value no button has); no button checked writes an empty field
// A date edit or spin box with a special value text shows an empty field at its minimum, and
// writes its minimum back as an empty field.
#pragma once

#include <QGroupBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zam {
class TDataSet;
class TDataSource;
class TField;
} // namespace zam

class QButtonGroup;
class QRadioButton;

namespace zam::app {

// A framed group of radio buttons, each standing for one integer value; at most one is checked.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(const QString& Caption, QWidget* Parent = nullptr);
    // A button for Value, under the ones added before.
    QRadioButton* AddItem(const QString& Caption, int Value);
    // The value of the checked button; none when no button is checked.
    std::optional<int> Value() const;
    // Checks the button of Value; none, or a value no button has, checks no button.
    void SetValue(std::optional<int> Value);
    QRadioButton* Button(int Value) const;

signals:
    // The checked button changed (by the user or by SetValue).
    void ValueChanged();

private:
    QButtonGroup* FButtons;
};

class TDataLink : public QObject {
    Q_OBJECT
public:
    // Binds to the dataset through a data source of the link's own.
    explicit TDataLink(TDataSet& DataSet, QObject* Parent = nullptr);
    // Binds through Source (a data source of the data module).
    explicit TDataLink(TDataSource& Source, QObject* Parent = nullptr);
    ~TDataLink() override;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    // Binds Widget to the field named Field. A widget of another kind raises; so does a field
    // the open dataset does not have. The widget is loaded at once when the dataset is open.
    void Bind(QWidget* Widget, const std::string& Field);

    // Dataset -> widgets: every bound widget shows its field of the current record; afterwards
    // no widget counts as changed.
    void Load();
    // Widgets -> dataset: the widgets changed since the last load write their fields (the
    // dataset must be in edit or insert state, else this raises). Afterwards they count as
    // unchanged.
    void Store();
    // Whether a bound widget was changed since the last load.
    bool Modified() const;

    TDataSet* DataSet() const;

private:
    class TSourceLink;
    struct TBinding {
        QPointer<QWidget> Widget;
        std::string Field;
        bool Changed = false;
    };

    void Watch(TBinding& Binding, size_t Index);
    void LoadOne(TBinding& Binding, TField& Field);
    void StoreOne(const TBinding& Binding, TField& Field);
    void FieldChanged(TField* Field);

    std::unique_ptr<TDataSource> FOwnSource;
    std::unique_ptr<TSourceLink> FLink;
    std::vector<TBinding> FBindings;
    bool FLoading = false;
    bool FStoring = false;
};

} // namespace zam::app
