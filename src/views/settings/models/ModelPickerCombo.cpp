#include "views/settings/models/ModelPickerCombo.h"

#include <QSignalBlocker>

namespace qelt {

namespace {

// Long ids must not push the form wider than the window; the popup shows
// them whole.
constexpr int kMinimumCharacters = 24;

} // namespace

ModelPickerCombo::ModelPickerCombo(QWidget *parent) : ScrollSafe<QComboBox>(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(kMinimumCharacters);
    connect(this, &QComboBox::activated, this, &ModelPickerCombo::choose);
}

bool ModelPickerCombo::showModels(const QStringList &ids, const QString &current)
{
    if (m_filled && ids == m_ids && current == m_current)
        return false;
    m_filled = true;
    m_ids = ids;
    m_current = current;
    const QSignalBlocker blocker(this);
    clear();
    for (const QString &id : ids)
        addItem(id, id);
    insertSeparator(count());
    // Screen readers list it as an item; without a name it reads as blank.
    setItemData(count() - 1, QStringLiteral("Separator"), Qt::AccessibleTextRole);
    addItem(QStringLiteral("Other…"), kOtherTag);
    showCurrent();
    return true;
}

void ModelPickerCombo::choose(int index)
{
    const QString id = itemData(index).toString();
    if (id == kOtherTag) {
        // Back on the model in use before the browser opens over it.
        showCurrent();
        emit otherChosen();
        return;
    }
    if (index < 0 || id.isEmpty())
        return;
    emit modelChosen(id);
    // The state may refuse or not announce; the list shows what it holds.
    showCurrent();
}

void ModelPickerCombo::showCurrent()
{
    const QSignalBlocker blocker(this);
    setCurrentIndex(int(m_ids.indexOf(m_current)));
}

} // namespace qelt
