#pragma once

#include <QProxyStyle>

namespace qelt {

// Fusion, with the menu bar's overflow arrow drawn from the bundled symbols.
// Fusion reads that arrow from PNG files, and Qt then loads every image
// format plugin to ask about them: 15-60 ms of each launch.
class AppStyle final : public QProxyStyle
{
public:
    explicit AppStyle(QStyle *fusion);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const override;
};

} // namespace qelt
