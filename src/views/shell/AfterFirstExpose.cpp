#include "views/shell/AfterFirstExpose.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace qelt {

namespace {

class FirstExposeWatch : public QObject
{
public:
    FirstExposeWatch(std::function<void()> work, std::chrono::milliseconds latest)
        : QObject(QCoreApplication::instance()), m_work(std::move(work))
    {
        QCoreApplication::instance()->installEventFilter(this);
        QTimer::singleShot(latest, this, [this] { run(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose) {
            if (auto *window = qobject_cast<QWindow *>(watched); window && window->isExposed()) {
                QCoreApplication::instance()->removeEventFilter(this);
                // The expose paints the frame once this returns.
                QTimer::singleShot(0, this, [this] { run(); });
            }
        }
        return false;
    }

private:
    void run()
    {
        if (!m_work)
            return;
        QCoreApplication::instance()->removeEventFilter(this);
        std::exchange(m_work, nullptr)();
        deleteLater();
    }

    std::function<void()> m_work;
};

} // namespace

void afterFirstExpose(std::function<void()> work, std::chrono::milliseconds latest)
{
    new FirstExposeWatch(std::move(work), latest);
}

} // namespace qelt
