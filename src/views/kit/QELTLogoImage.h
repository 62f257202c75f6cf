#pragma once

#include <QWidget>

#include <optional>

namespace qelt {

// The product logo in a `size` square (device-independent pixels), its
// corners rounded to `cornerRadius`, or 22 % of the side when none is given.
class QELTLogoImage : public QWidget
{
    Q_OBJECT
public:
    explicit QELTLogoImage(int size, std::optional<qreal> cornerRadius = std::nullopt, QWidget *parent = nullptr);

    int logoSize() const { return m_size; }
    std::optional<qreal> cornerRadius() const { return m_cornerRadius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
    std::optional<qreal> m_cornerRadius;
};

} // namespace qelt
