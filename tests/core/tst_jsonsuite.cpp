// Runs the public JSON parsing conformance suite (tests/data/json-test-suite)
// through both readers: the tree reader that people, memories and every
// peer's reply go through, and the pull reader that reads the meetings file
// (as it reads a value it does not know). "y_" documents must be accepted and
// "n_" documents refused by both; for "i_" documents, where the format leaves
// the choice to the reader, the two readers must at least agree.

#include "core/Json.h"
#include "core/JsonPull.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TestJsonSuite : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void document_data();
    void document();
    void cleanupTestCase();

private:
    QStringList m_implementationDefined;
};

static bool treeAccepts(const QByteArray &bytes)
{
    return Json::parse(bytes).has_value();
}

static bool pullAccepts(const QByteArray &bytes)
{
    Json::Pull pull{QByteArrayView(bytes)};
    pull.skipValue();
    return pull.finish() && pull.ok();
}

// The in-place variant guards its own NUL rule; it must agree with parse().
static bool inPlaceAccepts(QByteArray bytes)
{
    return Json::parseInPlace(bytes).has_value();
}

static QString suiteDir()
{
    return testSourceDir() + QStringLiteral("/tests/data/json-test-suite/test_parsing");
}

void TestJsonSuite::initTestCase()
{
    QVERIFY2(QDir(suiteDir()).exists(), qPrintable(suiteDir()));
}

void TestJsonSuite::document_data()
{
    QTest::addColumn<QString>("path");
    const QDir dir(suiteDir());
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
}

void TestJsonSuite::document()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString name = QFileInfo(path).fileName();
    const bool tree = treeAccepts(bytes);
    const bool pull = pullAccepts(bytes);
    QCOMPARE(inPlaceAccepts(bytes), tree);
    if (name.startsWith(u'y')) {
        QVERIFY2(tree, "tree reader refused a valid document");
        QVERIFY2(pull, "pull reader refused a valid document");
    } else if (name.startsWith(u'n')) {
        QVERIFY2(!tree, "tree reader accepted an invalid document");
        QVERIFY2(!pull, "pull reader accepted an invalid document");
    } else {
        QCOMPARE(pull, tree);
        m_implementationDefined << QStringLiteral("%1 %2").arg(tree ? u"accepted" : u"refused ", name);
    }
}

void TestJsonSuite::cleanupTestCase()
{
    // The choices made where the format leaves them open, for the record.
    for (const QString &line : std::as_const(m_implementationDefined))
        qInfo("%s", qPrintable(line));
}

QTEST_GUILESS_MAIN(TestJsonSuite)
#include "tst_jsonsuite.moc"
