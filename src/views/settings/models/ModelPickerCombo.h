#pragma once

#include "views/kit/ScrollSafe.h"

#include <QComboBox>
#include <QStringList>

namespace qelt {

// A model list of the Models tab: plain ids, a separator and "Other…".
// It shows the model in use; a choice is only reported, and "Other…" never
// becomes the shown entry. The wheel scrolls the tab unless the list has
// the focus: every turn over it would be a choice, stored at once.
class ModelPickerCombo final : public ScrollSafe<QComboBox>
{
    Q_OBJECT

public:
    // The item data of "Other…"; never stored.
    static inline const QString kOtherTag = QStringLiteral("__qelt.other__");

    explicit ModelPickerCombo(QWidget *parent = nullptr);

    // Lists `ids` and shows `current`. Rebuilds only when either differs from
    // what is shown, so an open popup outlives changes that leave them alone.
    // Returns whether it rebuilt.
    bool showModels(const QStringList &ids, const QString &current);

    QStringList ids() const { return m_ids; }
    QString current() const { return m_current; }
    int otherIndex() const { return count() - 1; }

signals:
    // The user chose a model from the list (the one shown too).
    void modelChosen(const QString &id);
    void otherChosen();

private:
    void choose(int index);
    void showCurrent();

    QStringList m_ids;
    QString m_current;
    bool m_filled = false;
};

} // namespace qelt
