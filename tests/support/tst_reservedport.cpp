#include "support/ReservedPort.h"
#include "support/ServerStandIn.h"
#include "support/TreePaths.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <optional>

using qelt::test::ReservedPort;
using qelt::test::StandInSetup;

namespace {

const QString kStandIn = qelt::test::buildPath(u"/tests/qelt_standin_service");

// Why a connection to 127.0.0.1:port failed; none when it was taken.
std::optional<QAbstractSocket::SocketError> connectFailure(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (socket.waitForConnected(5000))
        return std::nullopt;
    return socket.error();
}

const std::optional<QAbstractSocket::SocketError> kRefused = QAbstractSocket::ConnectionRefusedError;

} // namespace

class TestReservedPort : public QObject
{
    Q_OBJECT

private slots:
    void heldButRefusingConnections()
    {
        const ReservedPort first;
        const ReservedPort second;
        QVERIFY(first.port() != 0);
        QVERIFY(first.port() != second.port());
        QCOMPARE(connectFailure(first.port()), kRefused);

        QTcpServer other;
        QVERIFY(!other.listen(QHostAddress::LocalHost, first.port()));
        QCOMPARE(other.serverError(), QAbstractSocket::AddressInUseError);
    }

    void releasedPortIsFree()
    {
        ReservedPort reservation;
        reservation.release();
        QTcpServer other;
        QVERIFY2(other.listen(QHostAddress::LocalHost, reservation.port()), qPrintable(other.errorString()));
    }

    void standInListensOnlyWhenToldToShare_data()
    {
        QTest::addColumn<bool>("share");
        QTest::newRow("sharing") << true;
        QTest::newRow("not sharing") << false;
    }

    void standInListensOnlyWhenToldToShare()
    {
        QFETCH(bool, share);
        const ReservedPort reservation;
        StandInSetup setup{QStringLiteral("/health=200"), {}, {}, std::nullopt};
        setup.sharePort = share;

        QProcess standIn;
        standIn.setProcessEnvironment(setup.environment());
        standIn.start(kStandIn, {QStringLiteral("--port"), QString::number(reservation.port())});
        QVERIFY(standIn.waitForStarted());
        if (!share) {
            QVERIFY(standIn.waitForFinished(10000));
            QCOMPARE(standIn.exitCode(), 2); // the port is taken
            return;
        }
        QTRY_VERIFY(!connectFailure(reservation.port()));
        standIn.kill();
        QVERIFY(standIn.waitForFinished());
        QCOMPARE(connectFailure(reservation.port()), kRefused);
    }
};

QTEST_GUILESS_MAIN(TestReservedPort)
#include "tst_reservedport.moc"
