#include "views/shell/SettingsWindow.h"

#include "models/appstate/AppState.h"
#include "theme/ThemeStore.h"
#include "views/settings/SettingsView.h"
#include "views/shell/WindowCentring.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace qelt {

namespace {

// A Wayland client cannot place its own windows; the compositor does.
bool canPlaceWindows()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Kept clear on each side of the screen, as the centring keeps it.
constexpr int kScreenMargin = 12;
// Below this the tabs could not show one row of controls.
constexpr QSize kLeastSize{360, 240};

} // namespace

SettingsWindow::SettingsWindow(const ViewContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window), m_state(context.state), m_view(new SettingsView(context, this))
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Preferences"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFixedSize(kSize);
    connect(&context.theme, &ThemeStore::optionChanged, this, [this] {
        if (isVisible())
            applyWindowChrome();
    });
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return; // the window manager showing it again, not the program
    fitToScreen();
    applyWindowChrome();
    m_state.refreshSessionCacheStatus();
    m_state.refreshPreferencesStatuses();
}

void SettingsWindow::applyWindowChrome()
{
    QTimer::singleShot(0, this, &SettingsWindow::windowStep);
}

std::optional<QPoint> SettingsWindow::centredPosition() const
{
    QList<QRect> others;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window != this && window->isWindow() && window->isVisible())
            others.append(window->frameGeometry());
    }
    std::optional<QRect> area;
    if (QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    return centredWindowOrigin(frameGeometry().size(), others, area);
}

QSize SettingsWindow::fittedSize(const QRect &area, QSize frame)
{
    const QSize room = area.size() - frame - QSize(2 * kScreenMargin, 2 * kScreenMargin);
    return kSize.boundedTo(room).expandedTo(kLeastSize);
}

void SettingsWindow::fitToScreen()
{
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Before the first showing the frame is not known yet: none is assumed,
    // and the window step fits again once the window manager has framed it.
    setFixedSize(fittedSize(screen->availableGeometry(), frameGeometry().size() - size()));
}

void SettingsWindow::windowStep()
{
    setWindowTitle(QStringLiteral("Preferences"));
    fitToScreen();
    centerPreferencesWindow();
    emit windowChromeApplied();
}

void SettingsWindow::centerPreferencesWindow()
{
    if (!canPlaceWindows())
        return;
    if (const std::optional<QPoint> origin = centredPosition())
        move(*origin);
}

} // namespace qelt
