#pragma once

#include "services/wire/LearningStoreWire.h"
#include "views/ViewContext.h"
#include "views/kit/KeyedWidgetList.h"
#include "views/kit/ScrollColumn.h"
#include "views/kit/TransientFlags.h"

#include <QList>
#include <QWidget>

#include <chrono>

class QVBoxLayout;

namespace qelt {

class BusySpinner;
class FlyoutIconButton;
class OpenRouterTransactionRow;
class ToolScreenHeader;
class TransactionRowFlags;

// The tool flyout's log of the latest OpenRouter chat transactions the
// gateway stored: a card per transaction, copy-all and reload in the
// header. Showing it reloads the learning store; the list follows the
// store's records whoever loads them.
class LogAnalysisView final : public QWidget
{
    Q_OBJECT

public:
    // How long the copy-all button shows the check mark, unless a test
    // shortens copiedAllFlag()'s interval.
    static constexpr std::chrono::milliseconds kCopiedAllResetMs{1400};

    explicit LogAnalysisView(const ViewContext &context, QWidget *parent = nullptr);

    // Reloads the store; the reload button and every showing do the same.
    void refresh();

    bool isLoading() const { return m_loading; }
    bool isCopiedAll() const { return m_copiedAll->isSet(true); }
    TransientFlags<bool> &copiedAllFlag() const { return *m_copiedAll; }

    ToolScreenHeader *header() const { return m_header; }
    FlyoutIconButton *copyAllButton() const { return m_copyAll; }
    FlyoutIconButton *reloadButton() const { return m_reload; }
    QWidget *loadingState() const { return m_spinnerArea; }
    QScrollArea *list() const { return m_list; }
    QWidget *emptyState() const { return m_empty; }
    const QList<OpenRouterTransactionRow *> &rows() const { return m_rows.rows(); }
    TransactionRowFlags &flags() const { return *m_flags; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setLoading(bool loading);
    void copyAll();
    void sync();
    void syncStates();

    ViewContext m_context;
    TransactionRowFlags *m_flags;
    TransientFlags<bool> *m_copiedAll;
    ToolScreenHeader *m_header;
    FlyoutIconButton *m_copyAll;
    FlyoutIconButton *m_reload;
    QWidget *m_spinnerArea;
    BusySpinner *m_spinner;
    ScrollColumn *m_list;
    QVBoxLayout *m_rowsLayout;
    KeyedWidgetList<QString, OpenRouterTransactionRow> m_rows;
    QWidget *m_empty;
    QList<StoreRecordDTO> m_shown;
    bool m_loading = false;
    bool m_dirty = false;
    bool m_loadStarted = false;
};

} // namespace qelt
