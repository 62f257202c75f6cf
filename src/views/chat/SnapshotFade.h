#pragma once

#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

namespace qelt {

// A picture of a view that just left, drawn where it was and fading out
// (shrinking towards `endScale` around its centre and sliding `endDrop`
// pixels down) before it deletes itself. A snapshot rather than an opacity
// effect on the view, since a web view under an opacity effect composites
// against black. It takes no clicks.
class SnapshotFade final : public QWidget
{
    Q_OBJECT

public:
    SnapshotFade(QWidget *leaving, int durationMs, qreal endScale, int endDrop, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
    qreal m_endScale;
    int m_endDrop;
    qreal m_progress = 0;
};

} // namespace qelt
