#pragma once

#include "services/wire/RouteMode.h"
#include "views/ViewContext.h"
#include "views/kit/ThemeColor.h"

#include <QDialog>
#include <QPointer>
#include <QToolButton>

class QMenu;

namespace qelt {

// The model the next send uses, and why: a borderless menu of the shortlist
// (picking one locks it in Manual mode) and "Other…", which opens the
// catalog browser.
class ModelMenuButton final : public QToolButton
{
    Q_OBJECT

public:
    static constexpr int kMaxLabelWidth = 128;

    // `sheetParent` carries the browser sheet.
    ModelMenuButton(const ViewContext &context, QWidget *sheetParent, QWidget *parent = nullptr);

    // The model's leaf, " ★" for the default, then " · " and the ready
    // category in Auto mode, else the mode.
    static QString shortModel(const AppState &state, const QString &id);
    static ThemeColor labelColor(const AppState &state);
    static QString help(RouteMode mode);

    QString fullLabel() const { return m_label; }
    // The label as drawn, middle-elided to the width limit.
    QString displayedLabel() const;
    QDialog *browser() const { return m_browser; }
    // Opens the browser sheet, as "Other…" does.
    void openBrowser();

    QSize sizeHint() const override;
    // A few characters: in a narrow chat column the label elides before the
    // prompt gives up its width.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    // While the label shows cut, the tooltip and the description hold it whole.
    void showWholeLabel();
    void rebuildMenu();

    ViewContext m_context;
    QPointer<QWidget> m_sheetParent;
    QMenu *m_menu;
    QString m_label;
    QStringList m_menuIDs;
    QString m_menuDefault;
    QPointer<QDialog> m_browser;
};

} // namespace qelt
