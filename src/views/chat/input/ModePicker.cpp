#include "views/chat/input/ModePicker.h"

#include "models/appstate/AppState.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/AccessibleRole.h"

#include <QButtonGroup>
#include <QHBoxLayout>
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
        button->setFocusPolicy(Qt::StrongFocus);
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
