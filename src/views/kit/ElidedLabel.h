#pragma once

#include "views/kit/ThemeColor.h"

#include <QLabel>

namespace qelt {

class ThemeStore;

// A plain-text label that fits its text into its width: one line with the
// middle or the tail elided, or up to N wrapped lines whose last one is
// elided. It re-fits on every resize and font change; the accessible name
// always holds the whole text, and while the text shows cut the tooltip and
// the accessible description hold it too. Use setFullText(), not
// QLabel::setText(), and setHelp(), not setToolTip().
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(const ThemeStore &theme, const QString &text = {}, QWidget *parent = nullptr);

    // Does nothing when `text` is the text shown already.
    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }
    // What is shown now; lines joined with "\n".
    QString displayedText() const { return text(); }

    // Plain text for the tooltip and the accessible description; while the
    // text shows cut, the whole text comes first in both.
    void setHelp(const QString &help);
    QString help() const { return m_help; }
    // Part of the text is left out at the current width.
    bool isElided() const { return m_elided; }

    void setElideMode(Qt::TextElideMode mode); // Qt::ElideRight unless set
    Qt::TextElideMode elideMode() const { return m_mode; }

    // 1 (the default) keeps the text on one line, its line breaks shown as
    // spaces.
    void setMaximumLines(int lines);
    int maximumLines() const { return m_maxLines; }

    void setSelectable(bool selectable);

    void setColor(const ThemeColor &color); // text unless set

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_maxLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The part of the text that can ever be shown: a huge one is never laid out whole.
    QString measuredText() const;
    QStringList fit(int width, bool *elided = nullptr) const;
    void refit();
    void applyHelp();
    void applyColor();

    const ThemeStore &m_theme;
    QString m_fullText;
    Qt::TextElideMode m_mode = Qt::ElideRight;
    int m_maxLines = 1;
    ThemeColor m_color;
    QString m_help;
    bool m_elided = false;
    QString m_shownHelp; // what the tooltip and description hold now
};

} // namespace qelt
