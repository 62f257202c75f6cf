#pragma once

#include <QWheelEvent>

namespace qelt {

// For controls inside a form that scrolls under the pointer: a wheel turn
// over a control the user has not picked goes on to the form instead of
// changing the choice (a combo box would report it as chosen). The wheel
// itself gives no focus, or its first turn would pick the control.
template<typename Control>
class ScrollSafe : public Control
{
public:
    explicit ScrollSafe(QWidget *parent = nullptr)
        : Control(parent)
    {
        this->setFocusPolicy(Qt::StrongFocus);
    }
    // For a slider.
    explicit ScrollSafe(Qt::Orientation orientation, QWidget *parent = nullptr)
        : Control(orientation, parent)
    {
        this->setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        if (this->hasFocus())
            Control::wheelEvent(event);
        else
            event->ignore();
    }
};

} // namespace qelt
