# Precompiled headers: the Qt, QCoro and standard headers most files include,
# parsed once per library instead of once per file. Only third-party headers
# belong here, never the project's own: a file must still name what it uses
# (tst_includedirection reads the includes the files write).
# CMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them.

set(QELT_PCH_CORE
  <optional> <functional> <memory> <algorithm> <chrono> <utility> <array> <vector> <cmath>
  <QObject> <QString> <QStringList> <QList> <QByteArray> <QHash> <QMap> <QSet> <QPointer>
  <QTimer> <QUrl> <QUuid> <QDateTime> <QDir> <QFile> <QFileInfo> <QRegularExpression>
  <QJsonDocument> <QJsonObject> <QJsonArray> <QNetworkReply> <QCoroTask>)

set(QELT_PCH_WIDGETS
  <QWidget> <QApplication> <QPainter> <QPainterPath> <QHBoxLayout> <QVBoxLayout> <QLabel>
  <QPushButton> <QToolButton> <QCheckBox> <QLineEdit> <QScrollArea> <QScrollBar> <QEvent>
  <QColor> <QFont> <QFontMetrics> <QImage>)

# Every test program includes the whole of QtTest (and with it QtCore).
set(QELT_PCH_TEST <QtTest> <QSignalSpy> <QTemporaryDir>)
