#include "core/RecordJson.h"

#include <QTest>

class TestRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void meetingRoundTrip();
};

void TestRecords::meetingRoundTrip()
{
    MeetingRecord m;
    m.id = QStringLiteral("abc");
    m.title = QStringLiteral("회의");
    m.createdAt = Date{765432123.456789};
    m.segments.append(TranscriptSegment{QUuid::createUuid(), 0.5, 2.25, QStringLiteral("화자 1"), QStringLiteral("안녕")});
    const auto bytes = RecordJson::encodeList(QList<MeetingRecord>{m});
    QVERIFY(bytes);
    const auto back = RecordJson::decodeList<MeetingRecord>(*bytes);
    QVERIFY(back);
    QCOMPARE(back->size(), 1);
    QVERIFY(back->first() == m);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
