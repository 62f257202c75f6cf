#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace qelt {

class Clipboard;
class ThemeStore;

// A diagram's header row: its kind, and a button that copies its source and
// says "Copied" for a moment after each press.
class DiagramChrome final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kResetMs = 1200;

    DiagramChrome(const ThemeStore &theme, const QString &title, const QString &source, QWidget *parent = nullptr);

    // The desktop's clipboard unless set.
    void setClipboard(Clipboard &clipboard) { m_clipboard = &clipboard; }
    bool isCopied() const { return m_copied; }
    QToolButton *copyButton() const { return m_copy; }

private:
    void copy();
    void applyLook();

    const ThemeStore &m_theme;
    QString m_source;
    Clipboard *m_clipboard;
    bool m_copied = false;
    QLabel *m_title;
    QToolButton *m_copy;
};

} // namespace qelt
