#pragma once

#include <QWidget>

class QLabel;

namespace qelt {

class BusySpinner;
class ElidedLabel;
class ThemeStore;

// What a managed server's row says instead of a key field: what this
// program does for it, whether its scanner is installed (or how to install
// it), a spinner while it starts, and its status text.
class MCPManagedDetails final : public QWidget
{
    Q_OBJECT

public:
    struct Facts
    {
        bool codeScan = false;
        bool installed = false;
        bool busy = false;
        QString status;
        bool operator==(const Facts &) const = default;
    };

    explicit MCPManagedDetails(const ThemeStore &theme, QWidget *parent = nullptr);

    void setFacts(const Facts &facts);
    const Facts &facts() const { return m_facts; }

    QLabel *toolIcon() const { return m_icon; }
    QLabel *toolLabel() const { return m_tool; } // rich text: the command in monospace
    BusySpinner *spinner() const { return m_spinner; }
    ElidedLabel *statusLabel() const { return m_status; }
    ElidedLabel *descriptionLabel() const { return m_description; }
    // The tool line as a screen reader reads it.
    QString toolText() const;

private:
    void paint();

    const ThemeStore &m_theme;
    Facts m_facts;
    bool m_shown = false;
    ElidedLabel *m_description;
    QLabel *m_icon;
    QLabel *m_tool;
    BusySpinner *m_spinner;
    ElidedLabel *m_status;
};

} // namespace qelt
