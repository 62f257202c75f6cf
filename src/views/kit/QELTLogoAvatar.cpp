#include "views/kit/QELTLogoAvatar.h"

#include "views/kit/QELTLogoImage.h"
#include "views/kit/QELTSpinningArrowMark.h"

namespace qelt {

QELTLogoAvatar::QELTLogoAvatar(bool animated, const QColor &color, int size, QWidget *parent)
    : QWidget(parent), m_animated(animated), m_color(color), m_size(std::max(size, 0))
{
    layOut();
}

void QELTLogoAvatar::setAnimated(bool animated)
{
    if (animated == m_animated)
        return;
    m_animated = animated;
    layOut();
}

void QELTLogoAvatar::layOut()
{
    // Each child is made when first needed and then only shown or hidden; a
    // hidden spinner stops asking the shared clock for frames.
    QWidget *shown = nullptr;
    QWidget *hidden = nullptr;
    if (m_animated) {
        if (!m_spinner)
            m_spinner = new QELTSpinningArrowMark(m_color, m_size, this);
        shown = m_spinner;
        hidden = m_logo;
    } else {
        if (!m_logo)
            m_logo = new QELTLogoImage(m_size, std::nullopt, this);
        shown = m_logo;
        hidden = m_spinner;
    }
    const int box = m_animated ? m_size + 2 : m_size;
    setFixedSize(box, box);
    shown->move((box - m_size) / 2, (box - m_size) / 2);
    if (hidden)
        hidden->hide();
    shown->show();
}

} // namespace qelt
