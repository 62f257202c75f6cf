#pragma once

#include "models/rules/SessionCacheFile.h"
#include "theme/Spacing.h"
#include "views/ViewContext.h"

#include <QWidget>

class QHBoxLayout;

namespace qelt {

class BusySpinner;
class ElidedLabel;
class StatusDot;

// The one-line status bar under the input bar: gateway, database, OpenRouter
// and cache health, the last prompt-cache verdict, what is running or went
// wrong, the routing mode and the version. It only displays.
class StatusFooterView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSpacing = spacing::kBlock;
    // A long activity text elides down to this before the items wrap.
    static constexpr int kActivityLeastWidth = 120;

    explicit StatusFooterView(const ViewContext &context, QWidget *parent = nullptr);

    // The OpenRouter item's tooltip text.
    static QString openRouterSummary(const AppState &state);
    static QString sessionCacheHelp(SessionCacheHealth health, const QString &label);
    // 999 -> "999ms", 1000 -> "1.0s".
    static QString elapsedText(qint64 milliseconds);
    static QString versionText();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ElidedLabel *label(const QString &objectName);
    StatusDot *dot(const QString &objectName);
    void refresh();
    void showActivity();
    void pushToTheEnd();

    ViewContext m_context;
    StatusDot *m_gatewayDot;
    ElidedLabel *m_gatewayText;
    StatusDot *m_databaseDot;
    ElidedLabel *m_databaseText;
    StatusDot *m_openRouterDot;
    ElidedLabel *m_openRouterText;
    StatusDot *m_cacheDot;
    ElidedLabel *m_cacheText;
    ElidedLabel *m_promptCache;
    QWidget *m_generation;
    BusySpinner *m_spinner;
    ElidedLabel *m_generationText;
    ElidedLabel *m_activity;
    ElidedLabel *m_routeMode;
    ElidedLabel *m_version;
    QWidget *m_push = nullptr;
    QLayout *m_flow = nullptr;
};

} // namespace qelt
