#pragma once

#include "theme/Spacing.h"

#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace qelt {

class EntranceEffect;
class QELTLogoImage;
class ThemeStore;

// The greeting of an empty chat: logo, wordmark, subtitle and what QELT does
// with a prompt, centred. It rises and fades in once, the first time it is
// shown; the chat pane makes a new one to replay that.
class EmptyHeroView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLogoSize = 88;
    static constexpr int kDescriptionMaxWidth = 420;
    static constexpr int kEntranceMs = 550;
    static constexpr int kSideMargin = spacing::kInset;

    explicit EmptyHeroView(const ThemeStore &theme, QWidget *parent = nullptr);

    bool appeared() const { return m_appeared; }
    bool isEntering() const;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void restyle();
    void enter();

    const ThemeStore &m_theme;
    QELTLogoImage *m_logo;
    QLabel *m_wordmark;
    QLabel *m_subtitle;
    QLabel *m_description;
    QVariantAnimation *m_entrance = nullptr;
    bool m_appeared = false;
};

} // namespace qelt
