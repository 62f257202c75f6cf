#pragma once

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QComboBox>
#include <QTest>

namespace qelt::test {

// Chooses entry `index` the way a person does: the popup, a row, Return.
inline bool chooseEntry(QComboBox *combo, int index)
{
    combo->showPopup();
    if (!QTest::qWaitFor([combo] { return combo->view()->isVisible(); }))
        return false;
    combo->view()->setCurrentIndex(combo->model()->index(index, 0));
    QTest::keyClick(combo->view(), Qt::Key_Return);
    return QTest::qWaitFor([combo] { return !combo->view()->isVisible(); }) && combo->currentIndex() == index;
}

// Moves `slider` to `value` from the keyboard, one arrow step at a time.
inline bool slideTo(QAbstractSlider *slider, int value)
{
    for (int steps = slider->maximum() - slider->minimum(); slider->value() != value && steps >= 0; --steps) {
        const bool up = (slider->value() < value) != slider->invertedControls();
        QTest::keyClick(slider, up ? Qt::Key_Up : Qt::Key_Down);
    }
    return slider->value() == value;
}

} // namespace qelt::test
