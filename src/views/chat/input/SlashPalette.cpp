#include "views/chat/input/SlashPalette.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeStore.h"
#include "views/chat/input/SlashPaletteRow.h"
#include "views/kit/HairlineDivider.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace qelt {

namespace {

} // namespace

bool slashPaletteShown(const AppState &state)
{
    // Cheap first: only a draft starting with "/" can match.
    return !state.slashMenuDismissed() && state.draft.startsWith(u'/') && !state.filteredSlashCommands().isEmpty();
}

SlashPalette::SlashPalette(AppState &state, const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_state(state), m_theme(theme), m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("input.slashPalette"));
    setAccessibleName(QStringLiteral("Slash commands"));
    setMaximumWidth(kMaxWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The rounded corners stay clear of the rows' tint.
    m_column->setContentsMargins(spacing::kHairline, spacing::kHairline, spacing::kHairline, spacing::kHairline);
    m_column->setSpacing(0);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void SlashPalette::follow()
{
    const QList<SlashCommand> commands = slashPaletteShown(m_state) ? m_state.filteredSlashCommands()
                                                                    : QList<SlashCommand>();
    if (commands != m_commands) {
        qDeleteAll(m_rows);
        qDeleteAll(m_dividers);
        m_rows.clear();
        m_dividers.clear();
        m_commands = commands;
        for (qsizetype i = 0; i < commands.size(); ++i) {
            if (i > 0) {
                // A hairline between rows, at 0.4.
                auto *divider = new HairlineDivider(m_theme, this);
                divider->setOpacity(0.4);
                m_dividers.append(divider);
                m_column->addWidget(divider);
            }
            auto *row = new SlashPaletteRow(m_theme, commands.at(i), this);
            connect(row, &QAbstractButton::clicked, this, [this, i] { m_state.executeSlashRow(int(i)); });
            m_rows.append(row);
            m_column->addWidget(row);
        }
    }
    m_highlighted = m_rows.isEmpty() ? -1 : std::clamp(m_state.slashMenuIndex(), 0, int(m_rows.size()) - 1);
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        m_rows.at(i)->setHighlighted(i == m_highlighted);
}

void SlashPalette::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_theme.palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, palette.backgroundElevated);
    if (m_highlighted >= 0) {
        QColor tint = palette.accent;
        tint.setAlphaF(tint.alphaF() * 0.16f);
        QPainterPath row;
        row.addRect(QRectF(m_rows.at(m_highlighted)->geometry()));
        painter.fillPath(shape.intersected(row), tint);
    }
    painter.setPen(QPen(palette.hairline, 1));
    painter.drawPath(shape);
}

} // namespace qelt
