#include "views/shell/SettingsWindow.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qelt {

SettingsWindow::SettingsWindow(const ViewContext &, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Preferences"));
    // The tabs arrive with the preferences' own build.
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Preferences"), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    resize(640, 480);
}

} // namespace qelt
