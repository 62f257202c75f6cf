#include "models/appstate/Platform.h"
#include "support/gui/FakeFileDialogs.h"
#include "views/DesktopIntegration.h"
#include "views/FileDialogs.h"

#include <QCoroTask>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using qelt::DesktopFileDialogs;

namespace {

// The file dialog shown, once it is the modal widget; null after 10 s.
QFileDialog *shownDialog()
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()); dialog && dialog->isVisible())
            return dialog;
        QTest::qWait(10);
    }
    return nullptr;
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

    // The message sits between the folder bar and the file list, and the
    // dialog still works with its rows moved.
    void saveShowsItsMessageAboveTheList()
    {
        DesktopFileDialogs dialogs(&m_window);
        const QString message = QStringLiteral("Choose where to save the generated image.");
        auto task = dialogs.save(QStringLiteral("Save Image"), QStringLiteral("chart.png"),
                                 {QStringLiteral("image/png")}, message);
        QFileDialog *dialog = shownDialog();
        QVERIFY(dialog);
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("fileDialog.message"));
        QVERIFY(label);
        QCOMPARE(label->text(), message);
        QTRY_VERIFY(label->isVisible());
        auto *list = dialog->findChild<QWidget *>(QStringLiteral("splitter"));
        auto *lookIn = dialog->findChild<QWidget *>(QStringLiteral("lookInCombo"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(list && lookIn && name);
        const auto top = [dialog](QWidget *widget) { return widget->mapTo(dialog, QPoint(0, 0)).y(); };
        QVERIFY(top(lookIn) < top(label));
        QVERIFY(top(label) + label->height() <= top(list));
        QVERIFY(top(list) < top(name));
        QCOMPARE(name->text(), QStringLiteral("chart.png"));

        dialog->selectFile(m_folder.filePath(QStringLiteral("chart.png")));
        pressAccept(dialog);
        QCOMPARE(QCoro::waitFor(task), m_folder.filePath(QStringLiteral("chart.png")));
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
