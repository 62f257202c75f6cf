#include "views/kit/SheetPlacement.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace qelt {

namespace {

class SheetCentring final : public QObject
{
public:
    explicit SheetCentring(QWidget *sheet) : QObject(sheet) { sheet->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The show event comes before the window is mapped, so it appears
        // in place.
        if (event->type() == QEvent::Show)
            place(static_cast<QWidget *>(watched));
        return false;
    }

private:
    static void place(QWidget *sheet)
    {
        const QWidget *parent = sheet->parentWidget();
        if (!parent)
            return;
        const QWidget *anchor = parent->window();
        const QRect frame = anchor->frameGeometry();
        QRect target(QPoint(), sheet->size());
        target.moveCenter(frame.center());
        if (const QScreen *screen = anchor->screen()) {
            const QRect area = screen->availableGeometry();
            target.moveLeft(qBound(area.left(), target.left(), qMax(area.left(), area.right() + 1 - target.width())));
            target.moveTop(qBound(area.top(), target.top(), qMax(area.top(), area.bottom() + 1 - target.height())));
        }
        sheet->move(target.topLeft());
    }
};

} // namespace

void centreOnParentWindow(QWidget *sheet)
{
    new SheetCentring(sheet);
}

} // namespace qelt
