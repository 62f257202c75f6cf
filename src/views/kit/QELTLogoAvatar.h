#pragma once

#include <QColor>
#include <QWidget>

namespace qelt {

class QELTLogoImage;
class QELTSpinningArrowMark;

// The assistant's avatar: the spinner in `color` while `animated` (in a box
// of `size` + 2), the logo otherwise (in a box of `size`).
class QELTLogoAvatar : public QWidget
{
    Q_OBJECT
public:
    QELTLogoAvatar(bool animated, const QColor &color, int size, QWidget *parent = nullptr);

    bool isAnimated() const { return m_animated; }
    void setAnimated(bool animated);

private:
    void layOut();

    bool m_animated;
    QColor m_color;
    int m_size;
    QELTSpinningArrowMark *m_spinner = nullptr;
    QELTLogoImage *m_logo = nullptr;
};

} // namespace qelt
