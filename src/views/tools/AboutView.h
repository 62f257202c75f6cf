#pragma once

#include "views/ViewContext.h"
#include "views/kit/ScrollColumn.h"

#include <QStringList>
#include <QWidget>

class QToolButton;

namespace qelt {

// The About panel of the tool flyout: logo, name, version, a close button and
// the scrolling "What's new" list of every release.
class AboutView final : public QWidget
{
    Q_OBJECT

public:
    struct ChangelogEntry
    {
        QString version;
        QStringList changes; // one sentence each, all different
    };
    // Newest first; built on first use.
    static const QList<ChangelogEntry> &changelog();

    static const QString &subtitle();

    explicit AboutView(const ViewContext &context, QWidget *parent = nullptr);

    QToolButton *closeButton() const { return m_close; }
    QScrollArea *whatsNew() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ViewContext m_context;
    QToolButton *m_close;
    ScrollColumn *m_scroll;
};

} // namespace qelt
