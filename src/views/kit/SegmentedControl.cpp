#include "views/kit/SegmentedControl.h"

#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/AccessibleRole.h"
#include "views/kit/FocusContrast.h"
#include "views/kit/FocusRing.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

namespace qelt {

namespace {

constexpr int kRadius = 6;
constexpr int kHeight = 24;
constexpr int kPadding = spacing::kGroup;
constexpr qreal kRingWidth = 2;

} // namespace

class SegmentedControl::Segment final : public QAbstractButton
{
public:
    Segment(SegmentedControl &owner, const QString &label)
        : QAbstractButton(&owner), m_owner(owner)
    {
        setText(label);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        drawsOwnFocusRing(this);
        setFont(QELTTheme::captionFont());
        setAccessibleName(label);
    }

    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(text()) + 2 * kPadding, kHeight};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = m_owner.m_theme.palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.accent);
            painter.drawRoundedRect(box, kRadius - 2, kRadius - 2);
        } else if (underMouse() && isEnabled()) {
            painter.setPen(Qt::NoPen);
            QColor hover = palette.text;
            hover.setAlphaF(0.08);
            painter.setBrush(hover);
            painter.drawRoundedRect(box, kRadius - 2, kRadius - 2);
        }
        if (hasFocus()) {
            // A band round the segment's box, over the control's fill, so the
            // chosen segment's fill never hides it.
            painter.setPen(QPen(focuscontrast::colourBeside(palette.accentStrong, {palette.inputFill}), kRingWidth));
            painter.setBrush(Qt::NoBrush);
            const qreal half = kRingWidth / 2.0;
            painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), kRadius, kRadius);
        }
        QColor ink = isChecked() ? palette.background : palette.text;
        if (!isEnabled())
            ink = palette.textMuted;
        painter.setPen(ink);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
        if (step == 0) {
            QAbstractButton::keyPressEvent(event);
            return;
        }
        const int next = m_owner.m_segments.indexOf(this) + step;
        if (next < 0 || next >= m_owner.count())
            return;
        m_owner.m_segments[next]->setFocus(Qt::TabFocusReason);
        m_owner.choose(next);
    }

    void enterEvent(QEnterEvent *event) override
    {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    SegmentedControl &m_owner;
};

SegmentedControl::SegmentedControl(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_group(new QButtonGroup(this))
{
    setAccessibleRole(this, QAccessible::PageTabList);
    m_group->setExclusive(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::kHairline, spacing::kHairline, spacing::kHairline, spacing::kHairline);
    row->setSpacing(0);
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::choose);
    connect(&theme, &ThemeStore::paletteChanged, this, [this] {
        update();
        for (QAbstractButton *segment : std::as_const(m_segments))
            segment->update();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int SegmentedControl::addSegment(const QString &label)
{
    auto *segment = new Segment(*this, label);
    const int index = count();
    m_segments.append(segment);
    m_group->addButton(segment, index);
    layout()->addWidget(segment);
    if (m_current < 0)
        setCurrentIndex(index);
    return index;
}

void SegmentedControl::setCurrentIndex(int index)
{
    if (index < 0 || index >= count())
        return;
    m_segments[index]->setChecked(true);
    if (index == m_current)
        return;
    m_current = index;
    emit currentIndexChanged(index);
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_theme.palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.hairline, 1));
    painter.setBrush(palette.inputFill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

void SegmentedControl::choose(int index)
{
    setCurrentIndex(index);
}

} // namespace qelt
