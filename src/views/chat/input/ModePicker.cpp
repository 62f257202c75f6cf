#include "views/chat/input/ModePicker.h"

#include "models/appstate/AppState.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>

namespace qelt {

namespace {

const QString kHelp = QStringLiteral("Auto routes models. Manual keeps your pick (analysed, not swapped). Judge "
                                     "classifies the prompt and compares 3 models with the same capability.");

// The style sheet keeps only the padding a segment can never give up; the
// rest is asked for in the size hint, so a narrow column takes it back
// before the text is cut.
constexpr int kLeastPadding = 3;
constexpr int kFullPadding = 10;

class ModeSegment final : public QToolButton
{
public:
    using QToolButton::QToolButton;

    QSize sizeHint() const override
    {
        return QToolButton::sizeHint() + QSize(2 * (kFullPadding - kLeastPadding), 0);
    }
    QSize minimumSizeHint() const override { return QToolButton::sizeHint(); }
};

// To assistive technology a segment is a radio button of the picker's group:
// checkable, checked when chosen, chosen by its one action.
class SegmentAccessible final : public QAccessibleWidget
{
public:
    explicit SegmentAccessible(ModeSegment *segment) : QAccessibleWidget(segment, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && button()->isEnabled())
            button()->click();
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

QAccessibleInterface *segmentAccessible(const QString &, QObject *object)
{
    if (auto *segment = dynamic_cast<ModeSegment *>(object))
        return new SegmentAccessible(segment);
    return nullptr;
}

QString css(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace

ModePicker::ModePicker(AppState &state, const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_state(state), m_theme(theme), m_group(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("input.mode"));
    setAccessibleRole(this, QAccessible::Grouping);
    setAccessibleName(QStringLiteral("Mode"));
    setToolTip(kHelp);
    setMaximumWidth(kMaxWidth);
    m_group->setExclusive(true);
    static const bool accessible = [] {
        QAccessible::installFactory(segmentAccessible);
        return true;
    }();
    (void)accessible;

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const RouteMode mode : kAllRouteModes) {
        auto *button = new ModeSegment(this);
        button->setObjectName(QStringLiteral("input.mode.") + rawValue(mode));
        button->setText(title(mode));
        button->setCheckable(true);
        button->setToolTip(kHelp);
        button->setFont(QELTTheme::captionFont());
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->installEventFilter(this);
        m_group->addButton(button, int(mode));
        row->addWidget(button);
    }
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        m_state.changeRouteMode(RouteMode(id));
        // The state may keep its mode; the segments show whatever it holds.
        follow();
    });
    connect(&theme, &ThemeStore::paletteChanged, this, &ModePicker::applyPalette);
    applyPalette();
    follow();
}

QToolButton *ModePicker::segment(RouteMode mode) const
{
    return static_cast<QToolButton *>(m_group->button(int(mode)));
}

void ModePicker::follow()
{
    QAbstractButton *wanted = m_group->button(int(m_state.routeMode()));
    if (!wanted->isChecked())
        wanted->setChecked(true);
    // One Tab stop for the group, on the chosen segment, as radio buttons have.
    for (QAbstractButton *button : m_group->buttons())
        button->setFocusPolicy(button == wanted ? Qt::StrongFocus : Qt::ClickFocus);
}

bool ModePicker::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    int step = 0;
    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        step = 1;
        break;
    default:
        return QWidget::eventFilter(watched, event);
    }
    // Arrows choose the next segment round the group, as in a radio group.
    const QList<QAbstractButton *> buttons = m_group->buttons();
    const qsizetype count = buttons.size();
    const qsizetype at = buttons.indexOf(static_cast<QAbstractButton *>(watched));
    QAbstractButton *next = buttons.at((at + step + count) % count);
    next->click();
    m_group->checkedButton()->setFocus(Qt::TabFocusReason);
    return true;
}

void ModePicker::applyPalette()
{
    const ThemePalette &palette = m_theme.palette();
    // Segments joined into one control, the chosen one filled.
    const QString sheet = QStringLiteral(
        "QToolButton { color: %1; background: transparent; border: 1px solid %2; padding: 3px %5px; }"
        "QToolButton:checked { color: %3; background: %2; }"
        "QToolButton:focus { border-color: %4; }"
        "QToolButton#input\\.mode\\.auto { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
        "QToolButton#input\\.mode\\.manual { border-left: none; border-right: none; }"
        "QToolButton#input\\.mode\\.compare { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }");
    setStyleSheet(sheet.arg(css(palette.textMuted), css(palette.hairline), css(palette.text), css(palette.accent))
                      .arg(kLeastPadding));
}

} // namespace qelt
