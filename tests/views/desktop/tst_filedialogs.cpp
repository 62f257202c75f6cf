#include "models/appstate/Platform.h"
#include "support/Watchdog.h"
#include "support/gui/FakeFileDialogs.h"
#include "views/desktop/DesktopIntegration.h"
#include "views/desktop/FileDialogs.h"

#include <QCoroTask>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QAbstractFileIconProvider>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <sys/stat.h>

using qelt::DesktopFileDialogs;

namespace {

// The window shown, once it is the modal widget; null after 10 s.
QWidget *shownWindow()
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (QWidget *window = QApplication::activeModalWidget(); window && window->isVisible())
            return window;
        QTest::qWait(10);
    }
    return nullptr;
}

// The file dialog in the window shown: the window itself, or inside it.
QFileDialog *shownDialog()
{
    QWidget *window = shownWindow();
    if (auto *dialog = qobject_cast<QFileDialog *>(window))
        return dialog;
    return window ? window->findChild<QFileDialog *>() : nullptr;
}

// Where each item of a widget dialog's grid sits, by the item's object name.
QStringList gridPlaces(QFileDialog &dialog)
{
    QStringList places;
    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    if (!grid)
        return places;
    for (int index = 0; index < grid->count(); ++index) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        QLayoutItem *item = grid->itemAt(index);
        const QString name = item->widget() ? item->widget()->objectName()
                                            : item->layout() ? item->layout()->objectName() : QStringLiteral("?");
        places.append(QStringLiteral("%1 %2,%3 %4x%5").arg(name).arg(row).arg(column).arg(rowSpan).arg(columnSpan));
    }
    return places;
}

// Presses the dialog's Open or Save button, as a person would.
void pressAccept(QFileDialog *dialog)
{
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    QPushButton *button = buttons ? buttons->button(dialog->acceptMode() == QFileDialog::AcceptSave
                                                        ? QDialogButtonBox::Save
                                                        : QDialogButtonBox::Open)
                                  : nullptr;
    if (!button)
        qFatal("the file dialog has no accept button");
    button->click();
}

void touch(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

// Qt's own dialogs, window-modal, driven as a person would: the event loop
// keeps running while they are shown.
class TestFileDialogs : public QObject
{
    Q_OBJECT

    QWidget m_window;
    QTemporaryDir m_folder;

private slots:
    void initTestCase()
    {
        m_window.resize(400, 300);
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
        for (const char *name : {"a.png", "b.jpg", "notes.txt"})
            touch(m_folder.filePath(QString::fromLatin1(name)));
    }

    void openChoosesFiles_data()
    {
        QTest::addColumn<QStringList>("mimeTypes");
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<QString>("typed"); // into the file-name field; empty: cancel
        QTest::addColumn<QStringList>("chosen");
        const QStringList images{QStringLiteral("image/png"), QStringLiteral("image/jpeg")};
        QTest::newRow("one") << images << false << QStringLiteral("a.png") << QStringList{QStringLiteral("a.png")};
        QTest::newRow("several, in the typed order")
            << images << true << QStringLiteral("\"b.jpg\" \"a.png\"")
            << QStringList{QStringLiteral("b.jpg"), QStringLiteral("a.png")};
        QTest::newRow("any type") << QStringList{} << true << QStringLiteral("notes.txt")
                                  << QStringList{QStringLiteral("notes.txt")};
        QTest::newRow("cancelled") << images << true << QString() << QStringList{};
    }
    void openChoosesFiles()
    {
        QFETCH(QStringList, mimeTypes);
        QFETCH(bool, multiple);
        QFETCH(QString, typed);
        QFETCH(QStringList, chosen);

        DesktopFileDialogs dialogs(&m_window);
        auto task = dialogs.open(QStringLiteral("Attach images or files"), mimeTypes, multiple);
        QFileDialog *dialog = shownDialog();
        QVERIFY(dialog);
        QVERIFY(!task.isReady());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Attach images or files"));
        QCOMPARE(dialog->parentWidget(), &m_window);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(dialog->fileMode(), multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (mimeTypes.size() > 1) {
            // First a filter that shows every allowed type at once, then one per type.
            const QStringList filters = dialog->nameFilters();
            QCOMPARE(filters.size(), 1 + mimeTypes.size());
            QCOMPARE(dialog->selectedNameFilter(), filters.first());
            for (const char *pattern : {"*.png", "*.jpg", "*.jpeg"})
                QVERIFY2(filters.first().contains(QLatin1String(pattern)), qPrintable(filters.first()));
        }

        if (typed.isEmpty()) {
            dialog->reject();
        } else {
            dialog->setDirectory(m_folder.path());
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(typed);
            pressAccept(dialog);
        }
        QTRY_VERIFY(task.isReady());
        QStringList expected;
        for (const QString &file : chosen)
            expected.append(m_folder.filePath(file));
        QCOMPARE(QCoro::waitFor(task), expected);
    }

    // Listing a folder never reads a file on the UI thread: a FIFO without a
    // writer, or /proc/kmsg, would hold the window in that read for good.
    void listingReadsNoFile_data()
    {
        QTest::addColumn<QString>("folder"); // empty: a folder of FIFOs
        QTest::newRow("a folder of FIFOs") << QString();
        QTest::newRow("/proc") << QStringLiteral("/proc");
        QTest::newRow("/proc/self") << QStringLiteral("/proc/self");
    }
    void listingReadsNoFile()
    {
        QFETCH(QString, folder);
        QTemporaryDir fifos;
        if (folder.isEmpty()) {
            folder = fifos.path();
            for (const char *name : {"pipe.png", "pipe.txt", "pipe", "notes.md"})
                QCOMPARE(::mkfifo(QFile::encodeName(fifos.filePath(QString::fromLatin1(name))).constData(), 0600), 0);
        }
        const qelt::test::Watchdog watchdog(std::chrono::seconds(60), "the file dialog's listing");
        DesktopFileDialogs dialogs(&m_window);
        auto task = dialogs.open(QStringLiteral("Attach images or files"), {}, true);
        QFileDialog *dialog = shownDialog();
        QVERIFY(dialog);
        auto *model = dialog->findChild<QFileSystemModel *>();
        QVERIFY(model);
        // What the person would see if these were shown too.
        dialog->setFilter(dialog->filter() | QDir::System | QDir::Hidden);
        // Typed, as the person does: the completer lists the folder as well.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        dialog->setDirectory(folder);
        name->setText(folder + u'/');
        const QModelIndex root = model->index(folder);
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(root) > 0, 20000);
        // Every row's icon and type, as the list and its details view ask.
        for (int row = 0; row < model->rowCount(root); ++row) {
            (void)model->data(model->index(row, 0, root), Qt::DecorationRole);
            (void)model->data(model->index(row, 2, root), Qt::DisplayRole);
        }
        const QAbstractFileIconProvider *icons = dialog->iconProvider();
        QVERIFY(icons);
        for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
            (void)icons->icon(info);
            (void)icons->type(info);
        }
        dialog->reject();
        QTRY_VERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(task), QStringList());
    }

    void saveProposesAName()
    {
        DesktopFileDialogs dialogs(&m_window);
        auto task = dialogs.save(QStringLiteral("Save Image"), QStringLiteral("diagram.png"),
                                 {QStringLiteral("image/png")});
        QFileDialog *dialog = shownDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save Image"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->mimeTypeFilters(), QStringList{QStringLiteral("image/png")});
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("diagram.png"));

        dialog->selectFile(m_folder.filePath(QStringLiteral("saved.png")));
        pressAccept(dialog);
        QCOMPARE(QCoro::waitFor(task), m_folder.filePath(QStringLiteral("saved.png")));

        auto cancelled = dialogs.save(QStringLiteral("Save Image"), QStringLiteral("diagram.png"));
        dialog = shownDialog();
        QVERIFY(dialog);
        dialog->reject();
        QCOMPARE(QCoro::waitFor(cancelled), QString());
    }

    // Without a native dialog the message is a row above Qt's own dialog,
    // whose layout stays as Qt built it.
    void saveShowsItsMessageAboveTheList()
    {
        QFileDialog reference;
        reference.setOption(QFileDialog::DontUseNativeDialog);
        reference.setAcceptMode(QFileDialog::AcceptSave);

        DesktopFileDialogs dialogs(&m_window);
        const QString message = QStringLiteral("Choose where to save the generated image.");
        auto task = dialogs.save(QStringLiteral("Save Image"), QStringLiteral("chart.png"),
                                 {QStringLiteral("image/png")}, message);
        QWidget *window = shownWindow();
        QFileDialog *dialog = shownDialog();
        QVERIFY(window && dialog);
        QCOMPARE(window->windowTitle(), QStringLiteral("Save Image"));
        QCOMPARE(window->windowModality(), Qt::WindowModal);
        QCOMPARE(window->parentWidget(), &m_window);
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        auto *label = window->findChild<QLabel *>(QStringLiteral("fileDialog.message"));
        QVERIFY(label);
        QCOMPARE(label->text(), message);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QTRY_VERIFY(label->isVisible());
        QVERIFY(!dialog->isAncestorOf(label));
        QCOMPARE(gridPlaces(*dialog), gridPlaces(reference));

        auto *list = dialog->findChild<QWidget *>(QStringLiteral("splitter"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(list && name);
        QTRY_VERIFY(list->isVisible());
        const auto top = [window](QWidget *widget) { return widget->mapTo(window, QPoint(0, 0)).y(); };
        QVERIFY(top(label) + label->height() <= top(list));
        QCOMPARE(name->text(), QStringLiteral("chart.png"));

        dialog->selectFile(m_folder.filePath(QStringLiteral("chart.png")));
        pressAccept(dialog);
        QCOMPARE(QCoro::waitFor(task), m_folder.filePath(QStringLiteral("chart.png")));
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    // Where the platform has a dialog of its own, Qt is left to show it: no
    // widget option, and the message in the title, where a native dialog
    // shows it. (Offscreen, Qt then falls back to its widgets by itself.)
    void nativeDialogIsNotForcedIntoWidgets()
    {
        DesktopFileDialogs dialogs(&m_window, [](const QFileDialog &) { return true; });
        auto task = dialogs.save(QStringLiteral("Save Image"), QStringLiteral("chart.png"),
                                 {QStringLiteral("image/png")}, QStringLiteral("Choose where to save the generated image."));
        QWidget *window = shownWindow();
        QFileDialog *dialog = shownDialog();
        QVERIFY(dialog);
        QCOMPARE(window, dialog);
        QVERIFY(!dialog->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save Image — Choose where to save the generated image."));
        QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("fileDialog.message")));
        QCOMPARE(dialog->mimeTypeFilters(), QStringList{QStringLiteral("image/png")});
        QCOMPARE(dialog->selectedFiles().value(0).section(u'/', -1), QStringLiteral("chart.png"));
        dialog->selectFile(m_folder.filePath(QStringLiteral("native.png")));
        pressAccept(dialog);
        QCOMPARE(QCoro::waitFor(task), m_folder.filePath(QStringLiteral("native.png")));

        auto opened = dialogs.open(QStringLiteral("Attach images or files"),
                                   {QStringLiteral("image/png"), QStringLiteral("image/jpeg")}, true);
        dialog = shownDialog();
        QVERIFY(dialog);
        QVERIFY(!dialog->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Attach images or files"));
        QVERIFY(dialog->selectedNameFilter().startsWith(QStringLiteral("Supported files (")));
        dialog->reject();
        QCOMPARE(QCoro::waitFor(opened), QStringList{});
    }

    // A dialog that goes without an answer (its window closed as the program
    // quits) ends the wait with nothing chosen.
    void destroyedDialogEndsTheWait_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("message");
        QTest::newRow("open") << false << QString();
        QTest::newRow("save") << true << QString();
        QTest::newRow("save with a message") << true << QStringLiteral("Choose where to save the generated image.");
    }
    void destroyedDialogEndsTheWait()
    {
        QFETCH(bool, save);
        QFETCH(QString, message);
        auto owner = std::make_unique<QWidget>();
        owner->resize(300, 200);
        owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
        DesktopFileDialogs dialogs(owner.get());
        std::optional<QCoro::Task<QString>> saved;
        std::optional<QCoro::Task<QStringList>> opened;
        if (save)
            saved = dialogs.save(QStringLiteral("Save Image"), QStringLiteral("chart.png"), {}, message);
        else
            opened = dialogs.open(QStringLiteral("Open"), {}, true);
        QPointer<QWidget> window = shownWindow();
        QVERIFY(window);
        owner.reset(); // takes the dialog with it
        QVERIFY(!window);
        if (save) {
            QVERIFY(saved->isReady());
            QCOMPARE(QCoro::waitFor(*saved), QString());
        } else {
            QVERIFY(opened->isReady());
            QCOMPARE(QCoro::waitFor(*opened), QStringList{});
        }
    }

    void withoutAWindowTheActiveOneIsTheParent()
    {
        m_window.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &m_window);
        DesktopFileDialogs dialogs;
        auto task = dialogs.open(QStringLiteral("Open"), {}, false);
        QFileDialog *dialog = shownDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), &m_window);
        dialog->reject();
        QCOMPARE(QCoro::waitFor(task), QStringList{});
    }

    void attachmentPickerUsesTheOpenDialog()
    {
        auto dialogs = std::make_shared<qelt::test::FakeFileDialogs>();
        dialogs->openAnswers = {{QStringLiteral("/tmp/one.png"), QStringLiteral("/tmp/two.pdf")}};
        qelt::installDesktopIntegration(dialogs);

        qelt::FilePicker picker;
        const QStringList types{QStringLiteral("image/png"), QStringLiteral("application/pdf")};
        QCOMPARE(QCoro::waitFor(picker.chooseFiles(QStringLiteral("Attach images or files"), types)),
                 (QStringList{QStringLiteral("/tmp/one.png"), QStringLiteral("/tmp/two.pdf")}));
        QCOMPARE(dialogs->openRequests.size(), 1);
        QCOMPARE(dialogs->openRequests[0].title, QStringLiteral("Attach images or files"));
        QCOMPARE(dialogs->openRequests[0].mimeTypes, types);
        QVERIFY(dialogs->openRequests[0].multiple);
    }
};

QTEST_MAIN(TestFileDialogs)
#include "tst_filedialogs.moc"
