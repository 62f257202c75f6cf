#include "views/chat/EmptyHeroView.h"

#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/chat/EntranceEffect.h"
#include "views/kit/QELTLogoImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace qelt {

namespace {

QLabel *heroLabel(const QString &text, const QString &objectName, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

EmptyHeroView::EmptyHeroView(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_logo(new QELTLogoImage(kLogoSize, std::nullopt, this))
{
    setObjectName(QStringLiteral("emptyHero"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_logo->setObjectName(QStringLiteral("hero.logo"));
    m_logo->setAccessibleName(QStringLiteral("QELT logo"));

    QFont wordmarkFont = QELTTheme::wordmarkFont();
    constexpr int kLetterSpacing = 4;
    wordmarkFont.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
    m_wordmark = heroLabel(QStringLiteral("QELT"), QStringLiteral("hero.wordmark"), wordmarkFont, this);
    // The spacing also follows the last letter; as much on the left keeps
    // the letters themselves centred.
    m_wordmark->setContentsMargins(kLetterSpacing, 0, 0, 0);
    m_subtitle = heroLabel(QStringLiteral("Every prompt checked before it goes out"), QStringLiteral("hero.subtitle"),
                           QELTTheme::captionFont(), this);
    // Wraps rather than losing its ends in the narrowest chat column.
    m_subtitle->setWordWrap(true);
    m_description = heroLabel(QStringLiteral("Enter task. QELT grades the prompt, routes the model, and estimates "
                                             "cost before you send."),
                              QStringLiteral("hero.description"), QELTTheme::bodyFont(), this);
    m_description->setWordWrap(true);
    m_description->setMaximumWidth(kDescriptionMaxWidth);

    // The description takes up to its widest and gives the rest to the two
    // equal spaces beside it, so it stays centred however narrow the pane.
    auto *descriptionRow = new QHBoxLayout;
    descriptionRow->setContentsMargins(0, 0, 0, 0);
    descriptionRow->addStretch(0);
    descriptionRow->addWidget(m_description, 1);
    descriptionRow->addStretch(0);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    column->setSpacing(spacing::kBlock);
    column->addStretch(1);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    column->addWidget(m_wordmark, 0, Qt::AlignHCenter);
    column->addWidget(m_subtitle);
    column->addLayout(descriptionRow);
    column->addStretch(1);

    restyle();
    connect(&theme, &ThemeStore::paletteChanged, this, &EmptyHeroView::restyle);
}

bool EmptyHeroView::isEntering() const
{
    return m_entrance != nullptr;
}

void EmptyHeroView::restyle()
{
    const ThemePalette &palette = m_theme.palette();
    setTextColor(m_wordmark, palette.text);
    setTextColor(m_subtitle, palette.accent);
    setTextColor(m_description, palette.textMuted);
}

void EmptyHeroView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // In the narrowest chat column the side margins give way before the
    // wordmark is cut.
    const int side = std::clamp((width() - m_wordmark->sizeHint().width()) / 2, 0, kSideMargin);
    if (layout()->contentsMargins().left() != side)
        layout()->setContentsMargins(side, 0, side, 0);
}

void EmptyHeroView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_appeared)
        enter();
}

void EmptyHeroView::enter()
{
    m_appeared = true;
    const QList<std::pair<QWidget *, EntranceEffect::Start>> parts{
        {m_logo, {0, 0.92, 6}}, {m_wordmark, {0, 1, 8}}, {m_subtitle, {0, 1, 0}}, {m_description, {0, 1, 0}}};
    QList<EntranceEffect *> effects;
    for (const auto &[widget, start] : parts) {
        auto *effect = new EntranceEffect(start, widget);
        widget->setGraphicsEffect(effect);
        effects.append(effect);
    }
    m_entrance = new QVariantAnimation(this);
    m_entrance->setDuration(kEntranceMs);
    m_entrance->setEasingCurve(QEasingCurve::OutCubic);
    m_entrance->setStartValue(0.0);
    m_entrance->setEndValue(1.0);
    connect(m_entrance, &QVariantAnimation::valueChanged, this, [effects](const QVariant &value) {
        for (EntranceEffect *effect : effects)
            effect->setProgress(value.toReal());
    });
    connect(m_entrance, &QVariantAnimation::finished, this, [this, parts] {
        // Drawn as they are from now on, without the effect's extra pass.
        for (const auto &part : parts)
            part.first->setGraphicsEffect(nullptr);
        m_entrance->deleteLater();
        m_entrance = nullptr;
    });
    m_entrance->start();
}

} // namespace qelt
