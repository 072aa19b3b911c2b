/*
 * Keeps form widgets and the fields of a dataset's current record in step. Bind records a widget
 * with its field name and Watch connects its change signal, which sets the binding's Changed mark.
 * Dataset events arrive through TSourceLink and lead to Load, FieldChanged or Store. Two flags
 * stop echoes: FLoading keeps loaded values from counting as user changes, and FStoring keeps the
 * dataset's answers to a store from reloading widgets that still wait to be written.
 */
#include "app/gui/DataLink.h"

#include "platform/db/DataLinks.h"
#include "platform/db/DataSet.h"
#include "platform/db/Field.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QSpinBox>

#include <stdexcept>

namespace zam::app {

namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

bool IsTextField(const TField& Field) {
    return Field.DataType() == ftString || Field.DataType() == ftWideString || Field.DataType() == ftFixedChar;
}

// A field's date as a QDate; an invalid QDate for a date the calendar does not have.
QDate DateOf(const TField& Field) {
    int year = 0, month = 0, day = 0;
    DecodeDate(Field.AsDateTime(), year, month, day);
    return QDate(year, month, day);
}

// Takes year, month and day alone, so a time of day shown by a date and time edit is not stored.
TDateTime DateTimeOf(const QDate& Date) {
    return EncodeDate(Date.year(), Date.month(), Date.day());
}

// A date edit or spin box that shows its minimum as "empty".
template <class TEdit>
bool ShowsEmptyAtMinimum(const TEdit& Edit) {
    return !Edit.specialValueText().isEmpty();
}

} // namespace

TRadioGroup::TRadioGroup(const QString& Caption, QWidget* Parent)
    : QGroupBox(Caption, Parent), FButtons(new QButtonGroup(this)) {
    new QVBoxLayout(this);
    layout()->setSpacing(2);
    // Moving the check from one button to another toggles both; passing on just the checked one
    // gives a single ValueChanged for the move.
    connect(FButtons, &QButtonGroup::idToggled, this, [this](int, bool Checked) {
        if (Checked)
            emit ValueChanged();
    });
}

QRadioButton* TRadioGroup::AddItem(const QString& Caption, int Value) {
    // Values are what the field holds (0 and up); -1 is the group's "none".
    auto* button = new QRadioButton(Caption, this);
    // The button's name is built from the group's, so the group needs its object name before items
    // are added: "RWGroup" and 5 give "RWGroup5".
    button->setObjectName(objectName() + QString::number(Value));
    FButtons->addButton(button, Value);
    layout()->addWidget(button);
    return button;
}

std::optional<int> TRadioGroup::Value() const {
    const int id = FButtons->checkedId();
    return id == -1 ? std::nullopt : std::optional<int>(id);
}

void TRadioGroup::SetValue(std::optional<int> Value) {
    QAbstractButton* target = Value ? FButtons->button(*Value) : nullptr;
    if (target) {
        // The signal comes from the toggle itself, so setting the value that is already checked
        // stays silent.
        target->setChecked(true);
        return;
    }
    if (!FButtons->checkedButton())
        return;
    // An exclusive group keeps one button checked: unchecking the last needs it lifted.
    FButtons->setExclusive(false);
    // This toggle arrives with Checked false and is ignored by the constructor's handler, which is
    // why ValueChanged is emitted by hand below.
    FButtons->checkedButton()->setChecked(false);
    FButtons->setExclusive(true);
    emit ValueChanged();
}

QRadioButton* TRadioGroup::Button(int Value) const {
    return qobject_cast<QRadioButton*>(FButtons->button(Value));
}

// The link that hears the dataset's events through the data source.
class TDataLink::TSourceLink : public ::zam::TDataLink {
public:
    explicit TSourceLink(app::TDataLink& Owner) : FOwner(Owner) { VisualControl = true; }

protected:
    // Closing the dataset is not acted on, so the widgets keep showing the last record.
    void LinkActiveChanged() override {
        if (Active())
            FOwner.Load();
    }
    // A null Field stands for a change of the whole record and reloads every binding; otherwise
    // just the widgets of that field are loaded.
    void LinkRecordChanged(TField* Field) override {
        if (Field)
            FOwner.FieldChanged(Field);
        else
            FOwner.Load();
    }
    void LinkUpdateData() override { FOwner.Store(); }

private:
    app::TDataLink& FOwner;
};

TDataLink::TDataLink(TDataSet& DataSet, QObject* Parent)
    : QObject(Parent), FOwnSource(std::make_unique<TDataSource>()), FLink(std::make_unique<TSourceLink>(*this)) {
    FOwnSource->SetDataSet(&DataSet);
    // The link is attached in the body, when the bindings and flags are already constructed, since
    // an event may call Load from here on.
    FLink->SetDataSource(FOwnSource.get());
}

TDataLink::TDataLink(TDataSource& Source, QObject* Parent)
    : QObject(Parent), FLink(std::make_unique<TSourceLink>(*this)) {
    FLink->SetDataSource(&Source);
}

// Members are destroyed in reverse order, so the bindings go before the link; detaching first
// keeps a late event from reaching them.
TDataLink::~TDataLink() {
    FLink->SetDataSource(nullptr);
}

TDataSet* TDataLink::DataSet() const {
    return FLink->DataSet();
}

void TDataLink::Bind(QWidget* Widget, const std::string& Field) {
    if (!Widget)
        throw std::invalid_argument("No widget to bind to the field \"" + Field + "\".");
    if (!qobject_cast<QLineEdit*>(Widget) && !qobject_cast<QPlainTextEdit*>(Widget) &&
        !qobject_cast<QComboBox*>(Widget) && !qobject_cast<QCheckBox*>(Widget) &&
        !qobject_cast<QDateTimeEdit*>(Widget) && !qobject_cast<QSpinBox*>(Widget) &&
        !qobject_cast<QDoubleSpinBox*>(Widget) && !qobject_cast<TRadioGroup*>(Widget))
        throw std::invalid_argument("The widget \"" + Widget->objectName().toStdString() + "\" (" +
                                    Widget->metaObject()->className() + ") cannot be bound to the field \"" + Field +
                                    "\".");
    TDataSet* dataSet = DataSet();
    // The field is looked up before the binding is added, so an unknown name leaves the list as it
    // was. With a closed dataset the name is first checked by Load.
    TField* field = dataSet && FLink->Active() ? dataSet->FieldByName(Field) : nullptr;
    FBindings.push_back({Widget, Field, false});
    Watch(FBindings.back(), FBindings.size() - 1);
    if (field) {
        FLoading = true;
        try {
            LoadOne(FBindings.back(), *field);
        } catch (...) {
            FLoading = false;
            throw;
        }
        FLoading = false;
    }
}

void TDataLink::Watch(TBinding& Binding, size_t Index) {
    // The handler keeps an index and not a reference, because adding a binding can move the
    // vector's elements. Indices stay valid as bindings are only appended.
    const auto changed = [this, Index] {
        if (!FLoading && Index < FBindings.size())
            FBindings[Index].Changed = true;
    };
    QWidget* w = Binding.Widget;
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        connect(edit, &QLineEdit::textChanged, this, changed);
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
        connect(memo, &QPlainTextEdit::textChanged, this, changed);
    else if (auto* combo = qobject_cast<QComboBox*>(w))
        connect(combo, &QComboBox::currentTextChanged, this, changed);
    else if (auto* check = qobject_cast<QCheckBox*>(w))
        connect(check, &QCheckBox::toggled, this, changed);
    else if (auto* date = qobject_cast<QDateTimeEdit*>(w))
        connect(date, &QDateTimeEdit::dateTimeChanged, this, changed);
    else if (auto* spin = qobject_cast<QSpinBox*>(w))
        connect(spin, &QSpinBox::valueChanged, this, changed);
    else if (auto* number = qobject_cast<QDoubleSpinBox*>(w))
        connect(number, &QDoubleSpinBox::valueChanged, this, changed);
    else if (auto* group = qobject_cast<TRadioGroup*>(w))
        connect(group, &TRadioGroup::ValueChanged, this, changed);
}

void TDataLink::LoadOne(TBinding& Binding, TField& Field) {
    Binding.Changed = false;
    QWidget* w = Binding.Widget;
    if (!w)
        return;
    const bool null = Field.IsNull();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // 32767 is QLineEdit's default limit, so a limit the form has set itself is kept. This
        // must come before setText: a field of size 40 gives an edit that takes 40 characters.
        if (IsTextField(Field) && edit->maxLength() == 32767 && Field.Size() > 0)
            edit->setMaxLength(Field.Size());
        edit->setText(Q(Field.AsString()));
        edit->setCursorPosition(0);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
        memo->setPlainText(Q(Field.AsString()));
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        const QString text = Q(Field.AsString());
        if (combo->isEditable())
            combo->setEditText(text);
        else
            combo->setCurrentIndex(combo->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
        check->setChecked(Field.AsString() == "1");
    } else if (auto* date = qobject_cast<QDateTimeEdit*>(w)) {
        const QDate value = null ? QDate() : DateOf(Field);
        date->setDate(value.isValid() ? value : date->minimumDate());
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        // A value outside the widget's range is shown clamped, yet the field keeps its own value
        // until the user changes the widget, because loading does not mark the binding.
        spin->setValue(null ? spin->minimum() : Field.AsInteger());
    } else if (auto* number = qobject_cast<QDoubleSpinBox*>(w)) {
        number->setValue(null ? number->minimum() : Field.AsFloat());
    } else if (auto* group = qobject_cast<TRadioGroup*>(w)) {
        group->SetValue(null ? std::nullopt : std::optional<int>(Field.AsInteger()));
    }
}

void TDataLink::StoreOne(const TBinding& Binding, TField& Field) {
    QWidget* w = Binding.Widget;
    if (!w)
        return;
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        Field.SetAsString(edit->text().toStdString());
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
        Field.SetAsString(memo->toPlainText().toStdString());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        Field.SetAsString(combo->currentText().toStdString());
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
        Field.SetAsString(check->isChecked() ? "1" : "0");
    } else if (auto* date = qobject_cast<QDateTimeEdit*>(w)) {
        // The minimum means "empty" only when a special value text is set; without one it is
        // written as an ordinary date.
        if (ShowsEmptyAtMinimum(*date) && date->date() == date->minimumDate())
            Field.Clear();
        else
            Field.SetAsDateTime(DateTimeOf(date->date()));
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        if (ShowsEmptyAtMinimum(*spin) && spin->value() == spin->minimum())
            Field.Clear();
        else
            Field.SetAsInteger(spin->value());
    } else if (auto* number = qobject_cast<QDoubleSpinBox*>(w)) {
        // Currency fields get a TCurrency, so an amount such as 12.35, which a double holds only
        // approximately, is converted before it reaches the field.
        if (ShowsEmptyAtMinimum(*number) && number->value() == number->minimum())
            Field.Clear();
        else if (Field.DataType() == ftCurrency)
            Field.SetAsCurrency(TCurrency::FromDouble(number->value()));
        else
            Field.SetAsFloat(number->value());
    } else if (auto* group = qobject_cast<TRadioGroup*>(w)) {
        if (const std::optional<int> value = group->Value())
            Field.SetAsInteger(*value);
        else
            Field.Clear();
    }
}

void TDataLink::Load() {
    TDataSet* dataSet = DataSet();
    // A load in the middle of Store would overwrite changed widgets whose turn has not come yet
    // and drop their marks.
    if (!dataSet || !dataSet->Active() || FStoring)
        return;
    FLoading = true;
    try {
        for (TBinding& binding : FBindings)
            LoadOne(binding, *dataSet->FieldByName(binding.Field));
    } catch (...) {
        FLoading = false;
        throw;
    }
    FLoading = false;
}

void TDataLink::Store() {
    TDataSet* dataSet = DataSet();
    // Leaving before the state check lets a store without changes pass when the dataset is not
    // being edited.
    if (!Modified())
        return;
    if (!dataSet || (dataSet->State() != dsEdit && dataSet->State() != dsInsert))
        throw std::logic_error("The widgets cannot be stored: the dataset is not being edited.");
    FStoring = true;
    try {
        for (TBinding& binding : FBindings) {
            if (!binding.Changed)
                continue;
            StoreOne(binding, *dataSet->FieldByName(binding.Field));
            // The mark is cleared one binding at a time. If the third of five changed fields
            // raises, the first two count as stored and the other three remain changed for a
            // second try.
            binding.Changed = false;
        }
    } catch (...) {
        FStoring = false;
        throw;
    }
    FStoring = false;
}

// A widget deleted since it was bound leaves a null pointer and no longer counts, even if it had
// been changed.
bool TDataLink::Modified() const {
    for (const TBinding& binding : FBindings)
        if (binding.Changed && binding.Widget)
            return true;
    return false;
}

// Fields are compared by address, so several widgets bound to one field are all refreshed, and the
// others keep what the user typed.
void TDataLink::FieldChanged(TField* Field) {
    if (FStoring)
        return;
    FLoading = true;
    try {
        for (TBinding& binding : FBindings)
            if (DataSet()->FindField(binding.Field) == Field)
                LoadOne(binding, *Field);
    } catch (...) {
        FLoading = false;
        throw;
    }
    FLoading = false;
}

} // namespace zam::app
