#include "core/RecordJson.h"
#include "services/TranscriptionEngine.h"
#include "services/VoiceTranslatorEngine.h"
#include "services/WhisperLocalBackend.h"

#include <QTest>

#include <bit>
#include <cmath>
#include <limits>

class TestRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void meetingRoundTrip();
    void brokenMeetingsFailWhole_data();
    void brokenMeetingsFailWhole();
    void datesAndUuids();
    void optionalAndUnknownKeys();
    void nonFiniteFailsEncode();
    void enums();
    void externalConfigMap();
    void numbersThroughEveryReader_data();
    void numbersThroughEveryReader();
    void deepNestingIsRefused();
};

static MeetingRecord sampleMeeting()
{
    MeetingRecord m;
    m.id = QStringLiteral("5e0c1d2a-aaaa-4bbb-8ccc-0123456789ab");
    m.title = QStringLiteral("회의 3월 5일 14:07");
    m.createdAt = Date{765432123.456789};
    m.duration = 93.5;
    m.audioFileName = m.id + QStringLiteral(".m4a");
    m.status = MeetingStatus::done;
    m.progress = 1;
    m.language = QStringLiteral("ko");
    m.engineLabel = QStringLiteral("Whisper Large v3 Turbo");
    m.segments.append(TranscriptSegment{QUuid::createUuid(), 0.5, 2.25, QStringLiteral("화자 1"), QStringLiteral("안녕 \"따옴표\"\n줄바꿈")});
    m.segments.append(TranscriptSegment{QUuid::createUuid(), 2.25, 4.0, QStringLiteral("화자 2"), QStringLiteral("네")});
    m.speakers = {QStringLiteral("화자 1"), QStringLiteral("화자 2")};
    m.summary = QStringLiteral("요약");
    m.decisions = {QStringLiteral("결정")};
    m.actionItems = {QStringLiteral("할 일")};
    m.bookmarks.append(MeetingBookmark{QUuid::createUuid(), 1.5, QStringLiteral("메모"), true});
    m.isFavorite = true;
    m.source = QStringLiteral("mac");
    return m;
}

void TestRecords::meetingRoundTrip()
{
    const MeetingRecord m = sampleMeeting();
    const auto bytes = RecordJson::encodeList(QList<MeetingRecord>{m, m});
    QVERIFY(bytes);
    const auto back = RecordJson::decodeList<MeetingRecord>(*bytes);
    QVERIFY(back);
    QCOMPARE(back->size(), 2);
    QVERIFY(back->first() == m);
    // A second save of what was read is byte-identical: no drift of fractions.
    QCOMPARE(*RecordJson::encodeList(*back), *bytes);
}

// Replaces `key`'s value (or removes the key when `value` is empty) in the
// second of two otherwise valid meetings.
static QByteArray mutated(const char *key, const QByteArray &value)
{
    const MeetingRecord m = sampleMeeting();
    QByteArray one = *RecordJson::encode(m);
    QByteArray two = one;
    const QByteArray needle = QByteArray("\"") + key + "\":";
    const int at = two.indexOf(needle);
    Q_ASSERT(at >= 0);
    int end = at + needle.size();
    // find the end of the value: scan with bracket depth, strings aware
    int depth = 0;
    bool inString = false;
    for (; end < two.size(); ++end) {
        const char c = two[end];
        if (inString) {
            if (c == '\\')
                ++end;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}') {
            if (depth == 0)
                break;
            --depth;
        } else if (c == ',' && depth == 0)
            break;
    }
    if (value.isEmpty()) {
        int from = at;
        int to = end;
        if (two[to] == ',')
            ++to;
        else if (two[from - 1] == ',')
            --from;
        two.remove(from, to - from);
    } else {
        two.replace(at + needle.size(), end - at - needle.size(), value);
    }
    return "[" + one + "," + two + "]";
}

void TestRecords::brokenMeetingsFailWhole_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::newRow("missing isFavorite") << mutated("isFavorite", {});
    QTest::newRow("missing title") << mutated("title", {});
    QTest::newRow("missing segments") << mutated("segments", {});
    QTest::newRow("null title") << mutated("title", "null");
    QTest::newRow("status names no case") << mutated("status", "\"paused\"");
    QTest::newRow("duration as text") << mutated("duration", "\"12\"");
    QTest::newRow("segment lacks text") << mutated("segments", "[{\"id\":\"8D7A1B8E-0C2B-4D4A-9C1E-1B2C3D4E5F60\",\"start\":0,\"end\":1,\"speaker\":\"a\"}]");
    QTest::newRow("segment id not a uuid") << mutated("segments", "[{\"id\":\"nope\",\"start\":0,\"end\":1,\"speaker\":\"a\",\"text\":\"b\"}]");
    QTest::newRow("bookmark privateOnly as number") << mutated("bookmarks", "[{\"id\":\"8D7A1B8E-0C2B-4D4A-9C1E-1B2C3D4E5F60\",\"time\":1,\"note\":\"\",\"privateOnly\":1}]");
    QTest::newRow("speakers hold a number") << mutated("speakers", "[\"a\",3]");
    QTest::newRow("not json") << QByteArray("[{\"id\":");
    QTest::newRow("trailing garbage") << QByteArray("[] x");
    QTest::newRow("NUL hides the rest") << QByteArray("[]\0[{\"id\":", 9);
    QTest::newRow("object, not a list") << *RecordJson::encode(sampleMeeting());
}

void TestRecords::brokenMeetingsFailWhole()
{
    QFETCH(QByteArray, doc);
    QVERIFY(!RecordJson::decodeList<MeetingRecord>(doc));
}

void TestRecords::datesAndUuids()
{
    PersonContact p;
    p.id = QUuid(QStringLiteral("8d7a1b8e-0c2b-4d4a-9c1e-1b2c3d4e5f60"));
    p.name = QStringLiteral("김");
    p.lastMetAt = Date::fromDateTime(QDateTime(QDate(2001, 1, 1), QTime(0, 1), Qt::UTC));
    QByteArray bytes = *RecordJson::encode(p);
    QVERIFY2(bytes.contains("\"lastMetAt\":60"), bytes);
    QVERIFY2(bytes.contains("\"8D7A1B8E-0C2B-4D4A-9C1E-1B2C3D4E5F60\""), bytes);

    p.lastMetAt = Date::fromDateTime(QDateTime(QDate(2000, 12, 31), QTime(23, 59), Qt::UTC));
    QVERIFY(RecordJson::encode(p)->contains("\"lastMetAt\":-60"));

    // Lower-case UUID text reads as the same identity; a meeting id keeps its case.
    bytes.replace("8D7A1B8E-0C2B-4D4A-9C1E-1B2C3D4E5F60", "8d7a1b8e-0c2b-4d4a-9c1e-1b2c3d4e5f60");
    QCOMPARE(RecordJson::decode<PersonContact>(bytes)->id, p.id);
    MeetingRecord m = sampleMeeting();
    m.id = QStringLiteral("Demo-ABC");
    QCOMPARE(RecordJson::decode<MeetingRecord>(*RecordJson::encode(m))->id, QStringLiteral("Demo-ABC"));
}

void TestRecords::optionalAndUnknownKeys()
{
    const QByteArray base = "{\"id\":\"8D7A1B8E-0C2B-4D4A-9C1E-1B2C3D4E5F60\",\"name\":\"a\",\"company\":\"\",\"role\":\"\","
                            "\"email\":\"\",\"note\":\"\",\"meetingCount\":2";
    for (const QByteArray &tail : {QByteArray("}"), QByteArray(",\"lastMetAt\":null}"), QByteArray(",\"extra\":{\"x\":[1]}}")}) {
        const auto p = RecordJson::decode<PersonContact>(base + tail);
        QVERIFY2(p, tail);
        QVERIFY(!p->lastMetAt);
        QVERIFY(!RecordJson::encode(*p)->contains("lastMetAt"));
    }
    QVERIFY(!RecordJson::decode<PersonContact>(base + ",\"lastMetAt\":\"yesterday\"}"));
    QByteArray fractional = base;
    fractional.replace("\"meetingCount\":2", "\"meetingCount\":1.5");
    QVERIFY(!RecordJson::decode<PersonContact>(fractional + "}"));
}

void TestRecords::nonFiniteFailsEncode()
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        MeetingRecord m = sampleMeeting();
        m.progress = bad;
        QVERIFY(!RecordJson::encodeList(QList<MeetingRecord>{sampleMeeting(), m}));
        m = sampleMeeting();
        m.segments[1].end = -bad;
        QVERIFY(!RecordJson::encode(m));
    }
}

void TestRecords::enums()
{
    QCOMPARE(enumFromRaw<EdgeRailPosition>(u"hidden"), std::optional(EdgeRailPosition::hidden));
    QVERIFY(!enumFromRaw<EdgeRailPosition>(u"top"));
    QVERIFY(!enumFromRaw<MeetingStatus>(u"Done"));
    QCOMPARE(rawValue(WorkspaceSpace::liveTranslate), QStringLiteral("liveTranslate"));
    QCOMPARE(allCases<ModelBackendKind>().size(), 4);
    QCOMPARE(allCases<WorkspaceSpace>().last(), WorkspaceSpace::settings);
}

void TestRecords::externalConfigMap()
{
    QMap<QString, ExternalAPIConfig> map;
    map.insert(QStringLiteral("openai"), {QStringLiteral("openai"), QStringLiteral("https://api.example.com/v1"), QStringLiteral("gpt-4o-transcribe"), true});
    map.insert(QStringLiteral("groq"), {QStringLiteral("groq"), QStringLiteral("https://g.example/v1"), QStringLiteral("whisper-large-v3"), false});
    const auto back = RecordJson::decodeConfigMap(*RecordJson::encodeConfigMap(map));
    QVERIFY(back);
    QCOMPARE(*back, map);
    QVERIFY(!RecordJson::decodeConfigMap("{\"openai\":{\"providerID\":\"openai\"}}"));
}

// A number's text and the double every reader must see, or none when the
// document holding it must be refused.
void TestRecords::numbersThroughEveryReader_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<double>>("expected");
    using L = std::numeric_limits<double>;
    const auto row = [](const QByteArray &text, std::optional<double> expected) {
        QTest::newRow(text.left(40).constData()) << text << expected;
    };
    // Inputs that crashed or were misread by the full-precision path.
    row("1.0000000000000000000001e-340", 0.0);
    row("0e40", 0.0);
    row("0e308", 0.0);
    row("-0e-70", -0.0);
    row("1e-325", 0.0);
    row("8.9e-325", 0.0);
    row("1.7976931348623159e308", std::nullopt);
    // Their neighbours: denormals, the edges of the range, signs, long texts.
    row("2.5e-324", L::denorm_min());
    row("4.9406564584124654e-324", L::denorm_min());
    row("2.2250738585072009e-308", std::nextafter(L::min(), 0.0));
    row("2.2250738585072014e-308", L::min());
    row("1.7976931348623157e308", L::max());
    row("1.7976931348623158e308", L::max());
    row("-1.7976931348623157e308", -L::max());
    row("1e309", std::nullopt);
    row("-1e400", std::nullopt);
    row("1e-99999999999", 0.0);
    row("-1e-400", -0.0);
    row("-0", -0.0);
    row("-0.0", -0.0);
    row("0", 0.0);
    row("1" + QByteArray(300, '0'), 1e300);
    row("0." + QByteArray(300, '0') + "1", 1e-301);
    row("3." + QByteArray(400, '3'), 10.0 / 3.0);
    row("0." + QByteArray(330, '0') + "1e20", 1e-311);
    row("9007199254740993.0", 9007199254740992.0);
    row("18446744073709551616", 18446744073709551616.0);
    row("123456789012345678901234567890", 1.2345678901234568e29);
    row("765432123.456789", 765432123.456789);
}

void TestRecords::numbersThroughEveryReader()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<double>, expected);
    const auto same = [](double a, double b) { return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b); };

    // A record file: the exact value, and it is written back bit for bit.
    const auto memories = RecordJson::decodeList<MemoryEntry>(
        R"([{"id":"5E6F7081-92A3-4B4C-85D6-E7F8091A2B3C","source":"s","text":"t","createdAt":)" + text + "}]");
    QCOMPARE(memories.has_value(), expected.has_value());
    if (expected) {
        QVERIFY2(same(memories->first().createdAt.sinceReference, *expected),
                 qPrintable(QString::number(memories->first().createdAt.sinceReference, 'g', 17)));
        const auto again = RecordJson::decodeList<MemoryEntry>(*RecordJson::encodeList(*memories));
        QVERIFY(again && same(again->first().createdAt.sinceReference, *expected));
    }

    // The transcription service's reply (its duration is kept within a day).
    const auto reply = TranscriptionEngine::parseReply(R"({"text":"hi","duration":)" + text + "}", 5, QStringLiteral("e"));
    QCOMPARE(reply.has_value(), expected.has_value());
    if (expected)
        QVERIFY(same(reply->duration, std::clamp(*expected, 0.0, 86400.0)));

    // The local tool's output: offsets are whole milliseconds.
    const auto whisper = WhisperLocalBackend::parseOutput(
        R"({"transcription":[{"offsets":{"from":)" + text + R"(,"to":2000},"text":"a"}]})", 2, QStringLiteral("e"));
    const bool whole = expected && *expected == std::trunc(*expected) && std::abs(*expected) < 9.0e15;
    QCOMPARE(whisper.has_value(), whole);
    if (whole)
        QCOMPARE(whisper->segments.first().start, *expected / 1000.0);

    // A summary answer: a refused object leaves the whole answer as prose.
    const QString answer = QStringLiteral(R"({"summary":"요약","decisions":["d"],"score":%1})").arg(QString::fromLatin1(text));
    const auto summary = VoiceTranslatorEngine::parseSummaryAnswer(answer, QStringLiteral("local"));
    QCOMPARE(summary.summary, expected ? QStringLiteral("요약") : answer);
}

void TestRecords::deepNestingIsRefused()
{
    const QByteArray deep(200000, '[');
    QVERIFY(!RecordJson::decodeList<MeetingRecord>(deep));
    QVERIFY(!RecordJson::decodeList<MeetingRecord>(deep + QByteArray(200000, ']')));
    QVERIFY(!TranscriptionEngine::parseReply("{\"text\":\"hi\",\"x\":" + deep, 5, QString()));
    QVERIFY(!WhisperLocalBackend::parseOutput("{\"transcription\":" + deep, 5, QString()));
    const QString answer = QStringLiteral("{\"summary\":\"s\",\"x\":%1}").arg(QString::fromLatin1(deep));
    QCOMPARE(VoiceTranslatorEngine::parseSummaryAnswer(answer, QString()).summary, answer);

    // Nesting up to the limit is still read.
    const auto nested = [](int depth) {
        return QByteArray(depth - 1, '[') + "{\"k\":1}" + QByteArray(depth - 1, ']');
    };
    QVERIFY(Json::parse(nested(Json::kMaxDepth)));
    QVERIFY(!Json::parse(nested(Json::kMaxDepth + 1)));
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
