#pragma once

#include <QWheelEvent>

namespace qelt {

// For controls inside a form that scrolls under the pointer: a wheel turn
// over a control the user has not picked goes on to the form instead of
// changing the choice (a combo box would report it as chosen).
template<typename Control>
class ScrollSafe : public Control
{
public:
    using Control::Control;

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
