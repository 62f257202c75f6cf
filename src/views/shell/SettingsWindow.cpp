#include "views/shell/SettingsWindow.h"

#include "views/settings/SettingsView.h"

#include <QVBoxLayout>

namespace qelt {

SettingsWindow::SettingsWindow(const ViewContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window), m_view(new SettingsView(context, this))
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Preferences"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFixedSize(720, 700);
}

} // namespace qelt
