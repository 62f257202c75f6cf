#include "views/tools/AboutView.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/HairlineDivider.h"
#include "views/kit/HoverHelpBubble.h"
#include "views/kit/QELTLogoImage.h"
#include "views/kit/ScrollColumn.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qelt {

namespace {

// Wraps rather than elides: no release line is long enough to need more.
constexpr int kMaximumLines = 8;

ElidedLabel *label(const ThemeStore &theme, const QString &text, const QFont &font, ThemeColor color,
                   QWidget *parent)
{
    auto *out = new ElidedLabel(theme, text, parent);
    out->setFont(font);
    out->setColor(color);
    out->setMaximumLines(kMaximumLines);
    out->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return out;
}

QFont withWeight(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    return font;
}

} // namespace

const QString &AboutView::subtitle()
{
    static const QString text = QStringLiteral("A desktop chat client for the QELT routing gateway");
    return text;
}

AboutView::AboutView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_close(new QToolButton(this)), m_scroll(new ScrollColumn(this))
{
    setObjectName(QStringLiteral("aboutView"));
    setAccessibleName(QStringLiteral("About QELT"));
    const ThemeStore &theme = context.theme;

    // Header: logo, name, subtitle, version and the close button.
    auto *logo = new QELTLogoImage(56, std::nullopt, this);
    auto *name = label(theme, QStringLiteral("QELT"), withWeight(QELTTheme::bodyFont(), QFont::DemiBold),
                       &ThemePalette::text, this);
    name->setObjectName(QStringLiteral("about.name"));
    auto *sub = label(theme, subtitle(), QELTTheme::captionFont(), &ThemePalette::accent, this);
    sub->setObjectName(QStringLiteral("about.subtitle"));
    auto *version = label(theme, QStringLiteral("Version ") + context.state.appVersionString(),
                          QELTTheme::captionFont(), &ThemePalette::textMuted, this);
    version->setObjectName(QStringLiteral("about.version"));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(spacing::kSmall);
    titles->addWidget(name);
    titles->addWidget(sub);
    titles->addWidget(version);

    m_close->setObjectName(QStringLiteral("toolPanel.close"));
    m_close->setAutoRaise(true);
    m_close->setIconSize({16, 16});
    const auto paintIcon = [this, &theme] {
        m_close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), theme.palette().textMuted));
    };
    paintIcon();
    connect(&theme, &ThemeStore::paletteChanged, m_close, paintIcon);
    hoverHelpBubble(m_close, QStringLiteral("Close"), QString());
    // Escape reaches the same close through the window's one dispatcher.
    connect(m_close, &QToolButton::clicked, this, [&state = context.state] { state.activeToolPanel = std::nullopt; });

    auto *header = new QHBoxLayout;
    header->setContentsMargins(spacing::kScreen, spacing::kBlock, spacing::kScreen, spacing::kBlock);
    header->setSpacing(spacing::kScreen);
    header->addWidget(logo, 0, Qt::AlignTop);
    header->addLayout(titles, 1);
    header->addWidget(m_close, 0, Qt::AlignTop);

    // "What's new": every release, newest first.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("about.whatsNew"));
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(spacing::kScreen, spacing::kScreen, spacing::kScreen, spacing::kScreen);
    list->setSpacing(spacing::kSection);
    auto *heading = label(theme, QStringLiteral("What's new"), QELTTheme::captionFont(), &ThemePalette::accent, content);
    heading->setObjectName(QStringLiteral("about.heading"));
    list->addWidget(heading);
    QFont versionFont = withWeight(QELTTheme::bodyFont(), QFont::DemiBold);
    for (const ChangelogEntry &entry : changelog()) {
        auto *block = new QVBoxLayout;
        block->setSpacing(spacing::kSmall);
        auto *title = label(theme, entry.version, versionFont, &ThemePalette::text, content);
        title->setProperty("changelogVersion", true);
        block->addWidget(title);
        for (const QString &change : entry.changes) {
            auto *line = label(theme, QStringLiteral("· ") + change, QELTTheme::captionFont(), &ThemePalette::textMuted,
                               content);
            line->setProperty("changelogLine", true);
            block->addWidget(line);
        }
        list->addLayout(block);
    }
    list->addStretch(1);

    m_scroll->setObjectName(QStringLiteral("about.scroll"));
    m_scroll->setAccessibleName(QStringLiteral("What's new"));
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setFocusPolicy(Qt::StrongFocus);
    m_scroll->setContent(content);
    // setWidget() turns filling on; the panel's own background shows through.

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(new HairlineDivider(theme, this));
    column->addWidget(m_scroll, 1);

    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void AboutView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_context.theme.palette().backgroundElevated);
}

} // namespace qelt
