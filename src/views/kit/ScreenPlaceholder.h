#pragma once

#include <QLabel>

namespace qelt {

// Stands in for a screen that is not built yet: its name, greyed, centred.
class ScreenPlaceholder : public QLabel
{
    Q_OBJECT

public:
    ScreenPlaceholder(const QString &name, const QString &objectName, QWidget *parent);
};

} // namespace qelt
