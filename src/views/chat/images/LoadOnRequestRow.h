#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace qelt {

class ElidedLabel;
class ThemeStore;

// What stands in for an image or drawing a reply links on another host until
// the person asks for it: a picture symbol, "Image from <host>" with the whole
// URL as its tooltip, and a "Load image" button.
class LoadOnRequestRow final : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { image, drawing };

    explicit LoadOnRequestRow(const ThemeStore &theme, QWidget *parent = nullptr);

    void setUrl(const QString &urlString, Kind kind);

    ElidedLabel *label() const { return m_label; }
    QToolButton *button() const { return m_button; }

signals:
    void requested();

private:
    void applyColors();

    const ThemeStore &m_theme;
    QLabel *m_symbol;
    ElidedLabel *m_label;
    QToolButton *m_button;
};

} // namespace qelt
