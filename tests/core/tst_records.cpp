#include "core/RecordJson.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include "services/TranscriptionEngine.h"
#include "services/VoiceTranslatorEngine.h"
#include "services/WhisperLocalBackend.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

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
    void meetingsReaderRules_data();
    void meetingsReaderRules();
    void meetingsFileAcrossBlocks();
    void meetingsFileInParts_data();
    void meetingsFileInParts();
    void transcriptsMadeOnFirstUse();
    void transcriptsOutliveChangesToTheFile_data();
    void transcriptsOutliveChangesToTheFile();
    void writtenNumbers_data();
    void writtenNumbers();
    void numbersRoundTripBitForBit();
    void utf8Strings_data();
    void utf8Strings();
    void listFileIsAtomicAndPrivate();
};

static MeetingRecord sampleMeeting()
{
    MeetingRecord m;
    m.id = QStringLiteral("5e0c1d2a-aaaa-4bbb-8ccc-0123456789ab");
    m.title = QStringLiteral("회의 3월 5일 14:07");
    m.createdAt = Date{ 765432123.456789 };
    m.duration = 93.5;
    m.audioFileName = m.id + QStringLiteral(".m4a");
    m.status = MeetingStatus::done;
    m.progress = 1;
    m.language = QStringLiteral("ko");
    m.engineLabel = QStringLiteral("Whisper Large v3 Turbo");
    m.segments.edit().append(TranscriptSegment{
        QUuid::createUuid(), 0.5, 2.25, QStringLiteral("화자 1"), QStringLiteral("안녕 \"따옴표\"\n줄바꿈") });
    m.segments.edit().append(
        TranscriptSegment{ QUuid::createUuid(), 2.25, 4.0, QStringLiteral("화자 2"), QStringLiteral("네") });
    m.speakers = { QStringLiteral("화자 1"), QStringLiteral("화자 2") };
    m.summary = QStringLiteral("요약");
    m.decisions = { QStringLiteral("결정") };
    m.actionItems = { QStringLiteral("할 일") };
    m.bookmarks.append(MeetingBookmark{ QUuid::createUuid(), 1.5, QStringLiteral("메모"), true });
    m.isFavorite = true;
    m.source = QStringLiteral("mac");
    return m;
}

void TestRecords::meetingRoundTrip()
{
    const MeetingRecord m = sampleMeeting();
    const auto bytes = RecordJson::encodeList(QList<MeetingRecord>{ m, m });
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
    QTest::newRow("segment lacks text") << mutated(
        "segments", "[{\"id\":\"8D7A1B8E-0C2B-4D4A-9C1E-1B2C3D4E5F60\",\"start\":0,\"end\":1,\"speaker\":\"a\"}]");
    QTest::newRow("segment id not a uuid")
        << mutated("segments", "[{\"id\":\"nope\",\"start\":0,\"end\":1,\"speaker\":\"a\",\"text\":\"b\"}]");
    QTest::newRow("bookmark privateOnly as number") << mutated(
        "bookmarks", "[{\"id\":\"8D7A1B8E-0C2B-4D4A-9C1E-1B2C3D4E5F60\",\"time\":1,\"note\":\"\",\"privateOnly\":1}]");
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
    const QByteArray base
        = "{\"id\":\"8D7A1B8E-0C2B-4D4A-9C1E-1B2C3D4E5F60\",\"name\":\"a\",\"company\":\"\",\"role\":\"\","
          "\"email\":\"\",\"note\":\"\",\"meetingCount\":2";
    for (const QByteArray &tail :
        { QByteArray("}"), QByteArray(",\"lastMetAt\":null}"), QByteArray(",\"extra\":{\"x\":[1]}}") }) {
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
    for (double bad : { std::nan(""), std::numeric_limits<double>::infinity() }) {
        MeetingRecord m = sampleMeeting();
        m.progress = bad;
        QVERIFY(!RecordJson::encodeList(QList<MeetingRecord>{ sampleMeeting(), m }));
        m = sampleMeeting();
        m.segments.edit()[1].end = -bad;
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
    map.insert(QStringLiteral("openai"),
        { QStringLiteral("openai"), QStringLiteral("https://api.example.com/v1"), QStringLiteral("gpt-4o-transcribe"),
            true });
    map.insert(QStringLiteral("groq"),
        { QStringLiteral("groq"), QStringLiteral("https://g.example/v1"), QStringLiteral("whisper-large-v3"), false });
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

    // The meetings file, read as it streams in.
    QByteArray meetingDoc = mutated("duration", text);
    const auto meetings = RecordJson::decodeList<MeetingRecord>(meetingDoc);
    QCOMPARE(meetings.has_value(), expected.has_value());
    if (expected) {
        QVERIFY(same(meetings->at(1).duration, *expected));
        const auto again = RecordJson::decodeList<MeetingRecord>(*RecordJson::encodeList(*meetings));
        QVERIFY(again && same(again->at(1).duration, *expected));
    }

    // The transcription service's reply (its duration is kept within a day).
    const auto reply
        = TranscriptionEngine::parseReply(R"({"text":"hi","duration":)" + text + "}", 5, QStringLiteral("e"));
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
    const QString answer
        = QStringLiteral(R"({"summary":"요약","decisions":["d"],"score":%1})").arg(QString::fromLatin1(text));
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
    const auto nested = [](int depth) { return QByteArray(depth - 1, '[') + "{\"k\":1}" + QByteArray(depth - 1, ']'); };
    QVERIFY(Json::parse(nested(Json::kMaxDepth)));
    QVERIFY(!Json::parse(nested(Json::kMaxDepth + 1)));
}

// The meetings reader on documents the writer never makes: what it must
// accept (and how it reads it) and what it must refuse.
void TestRecords::meetingsReaderRules_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("title"); // the last meeting's title when accepted
    const QByteArray title = "\"title\":\"회의 3월 5일 14:07\"";
    const auto withTitle = [&](const QByteArray &replacement) {
        QByteArray doc = mutated("title", "\"x\"");
        doc.replace("\"title\":\"x\"", replacement);
        return doc;
    };
    QTest::newRow("escapes") << mutated("title", R"("a\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00\u0000z")") << true
                             << QStringLiteral("a\"\\/\b\f\n\r\té") + QString::fromUtf8("\xF0\x9F\x98\x80") + QChar(0)
            + u'z';
    QTest::newRow("unknown keys of every kind")
        << withTitle(title + R"(,"x":{"a":[1,-2.5e3,true,false,null,{"b":"\u0041"}]},"y":[])") << true
        << QStringLiteral("회의 3월 5일 14:07");
    QTest::newRow("repeated key: the first counts")
        << withTitle(title + R"(,"title":"later")") << true << QStringLiteral("회의 3월 5일 14:07");
    QTest::newRow("white space everywhere") << QByteArray(" \n[ \t") + *RecordJson::encode(sampleMeeting()) + " ,\r\n"
            + mutated("title", "\"t\"").mid(1)
            + " \n" << true << QStringLiteral("t");
    QTest::newRow("lone high surrogate") << mutated("title", R"("\uD83Dx")") << false << QString();
    QTest::newRow("high surrogate before a non-surrogate")
        << mutated("title", R"("\uD83D\u0041")") << false << QString();
    QTest::newRow("lone low surrogate") << mutated("title", R"("\uDE00")") << true << QString(3, QChar(0xFFFD));
    QTest::newRow("bad escape") << mutated("title", R"("\x")") << false << QString();
    QTest::newRow("short unicode escape") << mutated("title", R"("\u12")") << false << QString();
    QTest::newRow("raw control character") << mutated("title", "\"a\\tb\"").replace("\\t", "\t") << false << QString();
    QTest::newRow("unterminated string") << QByteArray("[{\"id\":\"abc") << false << QString();
    QTest::newRow("leading zero") << mutated("duration", "01") << false << QString();
    QTest::newRow("bare fraction") << mutated("duration", ".5") << false << QString();
    QTest::newRow("point without digits") << mutated("duration", "1.") << false << QString();
    QTest::newRow("exponent without digits") << mutated("duration", "1e+") << false << QString();
    QTest::newRow("word after true") << mutated("isFavorite", "truex") << false << QString();
    QTest::newRow("missing comma") << mutated("isFavorite", "true \"source\":\"a\"") << false << QString();
    QTest::newRow("trailing comma in list") << mutated("speakers", "[\"a\",]") << false << QString();
    QTest::newRow("trailing comma in object") << withTitle(title + ",") << false << QString();
    QTest::newRow("unknown key with broken value") << withTitle(title + R"(,"x":[1,})") << false << QString();
    QTest::newRow("unknown key nested too deep")
        << withTitle(title + ",\"x\":" + QByteArray(600, '[') + QByteArray(600, ']')) << false << QString();
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + mutated("title", "\"t\"") << false << QString();
    QTest::newRow("two documents") << mutated("title", "\"t\"") + "[]" << false << QString();
    QTest::newRow("empty") << QByteArray() << false << QString();
}

void TestRecords::meetingsReaderRules()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, accepted);
    QFETCH(QString, title);
    const auto list = RecordJson::decodeList<MeetingRecord>(doc);
    QCOMPARE(list.has_value(), accepted);
    // The tree reader agrees on what is JSON at all.
    if (accepted) {
        QVERIFY(Json::parse(doc));
        QCOMPARE(list->last().title, title);
        QCOMPARE(list->last().segments.size(), 2);
    }
}

// A file read in blocks gives what the same bytes give in memory, wherever
// the block edges fall: inside texts, escapes, numbers and keys, and across
// a text longer than a block.
void TestRecords::meetingsFileAcrossBlocks()
{
    QList<MeetingRecord> meetings;
    for (int i = 0; i < 40; ++i) {
        MeetingRecord m = sampleMeeting();
        m.id = QString::number(i);
        m.duration = 1800.25 + i / 3.0;
        for (int s = 0; s < 300; ++s)
            m.segments.edit().append(TranscriptSegment{ QUuid::createUuid(), s * 3.6, s * 3.6 + 3.4,
                QStringLiteral("화자 %1").arg(s % 3), QStringLiteral("\"인용\" 그리고 \\ 줄\n바꿈 😀 %1").arg(s) });
        meetings.append(std::move(m));
    }
    meetings[7].summary = QString(1500000, u'요'); // 4.5 MB of UTF-8: longer than a block
    const QByteArray bytes = *RecordJson::encodeList(meetings);
    QVERIFY(bytes.size() > 3 * (1 << 20));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("meetings.json"));
    for (int shift : { 0, 1, 2, 3, 5, 17, 4093 }) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(shift, ' ') + bytes);
        f.close();
        const auto read = RecordJson::readMeetingsFile(path);
        QVERIFY2(read, qPrintable(QString::number(shift)));
        QVERIFY(*read == meetings);
    }
    // A file cut short anywhere is refused.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.left(bytes.size() - 1));
    f.close();
    QVERIFY(!RecordJson::readMeetingsFile(path));
    QVERIFY(!RecordJson::readMeetingsFile(dir.filePath(QStringLiteral("missing.json"))));
}

// A file read in parts on several threads gives what it gives read front to
// back: the same meetings, or the same refusal, also where a part's start
// cannot be told from the bytes alone (white space between meetings, an
// object inside a meeting that opens like one) and at the nesting limit.
void TestRecords::meetingsFileInParts_data()
{
    QList<MeetingRecord> meetings;
    for (int i = 0; i < 24; ++i) {
        MeetingRecord m = sampleMeeting();
        m.id = i == 5 ? QStringLiteral("with \"quote\" and \\") : QString::number(i);
        for (int s = 0; s < 40; ++s)
            m.segments.edit().append(TranscriptSegment{ QUuid::createUuid(), s * 2.0, s * 2.0 + 1.5,
                QStringLiteral("화자 1"), QStringLiteral(",{\"id\":\"%1\",\"title\":\"%1\" 텍스트").arg(s) });
        meetings.append(std::move(m));
    }
    const QByteArray bytes = *RecordJson::encodeList(meetings);
    const QByteArray boundary = "},{\"id\":";
    // The meeting in the middle of the file, changed by `edit`.
    const auto middle = [&](const std::function<void(QByteArray &)> &edit) {
        const qsizetype at = bytes.indexOf("{\"id\":\"12\",\"title\":");
        const qsizetype end = bytes.indexOf("},{\"id\":\"13\",\"title\":") + 1;
        QByteArray m = bytes.mid(at, end - at);
        edit(m);
        return bytes.left(at) + m + bytes.mid(end);
    };
    const auto unknownKey = [&](const QByteArray &value) {
        return middle([&](QByteArray &m) { m.replace("\"isFavorite\":", "\"x\":" + value + ",\"isFavorite\":"); });
    };
    // A meeting is one array and one object deep: what is inside starts at 2.
    const auto nested = [](int depth) { return QByteArray(depth - 2, '[') + QByteArray(depth - 2, ']'); };

    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("as written") << bytes << true;
    QTest::newRow("white space between meetings") << QByteArray(bytes).replace(boundary, "},\n {\"id\":") << true;
    QTest::newRow("objects inside meetings that open like one")
        << QByteArray(bytes).replace("\"isFavorite\":", "\"x\":[0,{\"id\":\"q\",\"title\":\"t\"}],\"isFavorite\":")
        << true;
    QTest::newRow("nesting at the limit in the middle") << unknownKey(nested(Json::kMaxDepth)) << true;
    QTest::newRow("nesting past the limit in the middle") << unknownKey(nested(Json::kMaxDepth + 1)) << false;
    QTest::newRow("a meeting in the middle lacks a key")
        << middle([](QByteArray &m) { m.replace(",\"isFavorite\":true", ""); }) << false;
    QTest::newRow("the array closed in the middle") << middle([](QByteArray &m) { m.append(']'); }) << false;
    // Transcripts left as bytes are checked by the same rules when read.
    QTest::newRow("a segment's start is text")
        << middle([](QByteArray &m) { m.replace("\"start\":2,", "\"start\":\"2\","); }) << false;
    QTest::newRow("a segment's speaker is null")
        << middle([](QByteArray &m) { m.replace("\"speaker\":\"화자 1\"", "\"speaker\":null"); }) << false;
    QTest::newRow("a segment's id is no UUID")
        << middle([](QByteArray &m) { m.replace("\"segments\":[{\"id\":\"", "\"segments\":[{\"id\":\"x"); }) << false;
    QTest::newRow("a segment lacks its end") << middle([](QByteArray &m) { m.replace(",\"end\":3.5", ""); }) << false;
    QTest::newRow("a raw tab in a segment's text")
        << middle([](QByteArray &m) { m.replace(" 텍스트", "\t텍스트"); }) << false;
    QTest::newRow("something after the array") << bytes + " x" << false;
    QTest::newRow("cut short") << bytes.left(bytes.size() - 2) << false;
}

void TestRecords::meetingsFileInParts()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("meetings.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(doc);
    f.close();
    const auto frontToBack = RecordJson::readMeetingsFile(path, 1);
    QCOMPARE(frontToBack.has_value(), accepted);
    for (int threads : { 2, 3, 4, 7 }) {
        const auto read = RecordJson::readMeetingsFile(path, threads);
        QVERIFY2(read == frontToBack, qPrintable(QString::number(threads)));
        // Transcripts made on first use: the same refusal, or the same
        // meetings once they are made.
        const auto later = RecordJson::readMeetingsFile(path, threads, RecordJson::Transcripts::onFirstUse);
        QCOMPARE(later.has_value(), accepted);
        if (later)
            QVERIFY2(*later == *frontToBack, qPrintable(QString::number(threads)));
    }
    if (accepted)
        QCOMPARE(frontToBack->size(), 24);
}

// Transcripts left as the file's bytes: counted before they are made, made
// once for every copy of the meeting, and a change to one copy's segments
// leaves the others as read.
void TestRecords::transcriptsMadeOnFirstUse()
{
    QList<MeetingRecord> meetings;
    for (int i = 0; i < 8; ++i) {
        MeetingRecord m = sampleMeeting();
        m.id = QString::number(i);
        meetings.append(m);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("meetings.json"));
    QVERIFY(RecordJson::writeListFile(meetings, path));
    auto read = RecordJson::readMeetingsFile(path, 2, RecordJson::Transcripts::onFirstUse);
    QVERIFY(read);
    MeetingRecord copy = read->at(3);
    QVERIFY(!copy.segments.isMade());
    QCOMPARE(copy.segments.size(), 2);
    QCOMPARE(read->at(3).segments.at(1).text, QStringLiteral("네"));
    QVERIFY(copy.segments.isMade());
    copy.segments.edit()[1].text = QStringLiteral("바뀜");
    QCOMPARE(read->at(3).segments.at(1).text, QStringLiteral("네"));
    QVERIFY(*read == meetings);
}

// A large store read as the app reads it holds its transcripts as the bytes
// that were checked, whatever another program then does to the file: cut
// short, rewritten shifted or at the same length in place. Every transcript
// made afterwards, and the store saved, is the version that was read, whole.
void TestRecords::transcriptsOutliveChangesToTheFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("truncated") << QStringLiteral("truncate");
    QTest::newRow("rewritten shifted") << QStringLiteral("shift");
    QTest::newRow("rewritten at the same length") << QStringLiteral("same length");
}

void TestRecords::transcriptsOutliveChangesToTheFile()
{
    QFETCH(QString, change);
    QList<MeetingRecord> meetings;
    for (int i = 0; i < 128; ++i) {
        MeetingRecord m = sampleMeeting();
        m.id = QString::number(i);
        m.segments.edit().clear();
        for (int s = 0; s < 400; ++s)
            m.segments.edit().append(TranscriptSegment{ QUuid::createUuid(), s * 3.0, s * 3.0 + 2.5,
                QStringLiteral("화자 %1").arg(s % 2),
                QStringLiteral("가 회의 %1 의 발언 %2: 출시 일정과 베타 피드백을 함께 검토했습니다").arg(i).arg(s) });
        meetings.append(std::move(m));
    }
    const QByteArray bytes = *RecordJson::encodeList(meetings);
    QVERIFY(bytes.size() >= 8 << 20);
    // Another version: every text changed, each byte count kept.
    const QByteArray other = QByteArray(bytes).replace("가 회의", "나 회의");
    QCOMPARE(other.size(), bytes.size());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("meetings.json"));
    QVERIFY(RecordJson::writeListFile(meetings, path));
    auto read = RecordJson::readMeetingsFile(path, 2, RecordJson::Transcripts::onFirstUse);
    QVERIFY(read);
    QVERIFY(!read->at(50).segments.isMade());

    QFile f(path);
    if (change == QLatin1String("truncate")) {
        QVERIFY(f.resize(0));
    } else if (change == QLatin1String("shift")) {
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.write("\n  " + other) == other.size() + 3);
    } else {
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.write(other) == other.size());
    }
    f.close();

    for (qsizetype i = 0; i < meetings.size(); ++i)
        QVERIFY2(read->at(i).segments.list() == meetings.at(i).segments.list(), qPrintable(QString::number(i)));
    QVERIFY(RecordJson::writeListFile(*read, path));
    const auto saved = RecordJson::readMeetingsFile(path, 1);
    QVERIFY(saved);
    QVERIFY(*saved == meetings);
}

// The layout of written numbers, which older files share.
void TestRecords::writtenNumbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("whole") << 1800.0 << QByteArray("1800");
    QTest::newRow("negative whole") << -60.0 << QByteArray("-60");
    QTest::newRow("negative zero") << -0.0 << QByteArray("-0");
    QTest::newRow("one decimal") << 3.4 << QByteArray("3.4");
    QTest::newRow("product noise") << 1.1 * 3 << QByteArray("3.3000000000000003");
    QTest::newRow("sum noise") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
    QTest::newRow("date") << 765432123.456789 << QByteArray("765432123.456789");
    QTest::newRow("small") << 0.001234 << QByteArray("0.001234");
    QTest::newRow("smaller") << 1.5e-7 << QByteArray("1.5e-7");
    QTest::newRow("micro") << 1e-6 << QByteArray("0.000001");
    QTest::newRow("negative small") << -2.5e-5 << QByteArray("-0.000025");
    QTest::newRow("whole beyond 9e15") << 1e16 << QByteArray("10000000000000000.0");
    QTest::newRow("large") << 1.2345e22 << QByteArray("1.2345e22");
    QTest::newRow("one digit large") << 1e30 << QByteArray("1e30");
    QTest::newRow("largest") << std::numeric_limits<double>::max() << QByteArray("1.7976931348623157e308");
    QTest::newRow("smallest") << std::numeric_limits<double>::denorm_min() << QByteArray("5e-324");
    QTest::newRow("near 1e15") << 999999999999999.9 << QByteArray("999999999999999.9");
}

void TestRecords::writtenNumbers()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    char buffer[40];
    QCOMPARE(QByteArray(buffer, Json::writeNumber(buffer, value) - buffer), text);
}

// Any finite double is written in its shortest exact form (never longer
// than the former encoder's) and reads back bit for bit.
void TestRecords::numbersRoundTripBitForBit()
{
    auto *random = QRandomGenerator::global();
    for (int i = 0; i < 200000; ++i) {
        double d = 0;
        switch (i % 3) {
        case 0:
            d = std::bit_cast<double>(random->generate64());
            break;
        case 1:
            d = std::round(random->generateDouble() * 1e6) / 100.0 * 3.6;
            break;
        default:
            d = random->generateDouble() * std::pow(10.0, random->bounded(-30, 30));
            break;
        }
        if (!std::isfinite(d))
            continue;
        char buffer[40];
        const char *end = Json::writeNumber(buffer, d);
        const auto back = Json::readNumber(buffer, size_t(end - buffer));
        QVERIFY(back);
        const double read = std::visit([](auto v) { return double(v); }, *back);
        QVERIFY2(std::bit_cast<quint64>(read) == std::bit_cast<quint64>(d), buffer);

        rapidjson::StringBuffer former;
        rapidjson::Writer<rapidjson::StringBuffer> writer(former);
        writer.Double(d);
        if (d != std::trunc(d) || std::abs(d) >= 9.0e15)
            QVERIFY2(end - buffer <= qsizetype(former.GetSize()), former.GetString());
    }
}

void TestRecords::utf8Strings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QByteArray("plain text, long enough for the wide scan");
    QTest::newRow("korean") << QByteArray("네 그 부분은 다음 주까지 정리해서 공유드리겠습니다");
    QTest::newRow("mixed") << QByteArray("abc 회의 é ß 😀 end");
    QTest::newRow("four-byte") << QByteArray("\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
    QTest::newRow("byte order mark inside") << QByteArray("a\xEF\xBB\xBF"
                                                          "b");
    QTest::newRow("byte order mark first") << QByteArray("\xEF\xBB\xBF"
                                                         "b");
    QTest::newRow("stray continuation") << QByteArray("a\x80z");
    QTest::newRow("overlong") << QByteArray("\xC0\xAF\xE0\x80\xAF");
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80x");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("cut short") << QByteArray("회\xEC\x9D");
    QTest::newRow("latin-1 byte") << QByteArray("caf\xE9");
}

// Texts come out as Qt's own decoding gives them, ill-formed bytes
// included, in strings of exactly their length.
void TestRecords::utf8Strings()
{
    QFETCH(QByteArray, bytes);
    const QString text = Json::stringFromUtf8(bytes.constData(), size_t(bytes.size()));
    QCOMPARE(text, QString::fromUtf8(bytes));
    // (A byte order mark is left to Qt's decoding, as are ill-formed bytes.)
    if (!text.isEmpty() && QString::fromUtf8(bytes).toUtf8() == bytes && !bytes.contains("\xEF\xBB\xBF"))
        QVERIFY(text.capacity() <= text.size() + 1);
}

// The streamed save: the same bytes as in memory, owner-only, and a save
// that fails half-way leaves the file as it was.
void TestRecords::listFileIsAtomicAndPrivate()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("meetings.json"));
    QList<MeetingRecord> meetings;
    for (int i = 0; i < 3000; ++i)
        meetings.append(sampleMeeting());
    QVERIFY(RecordJson::writeListFile(meetings, path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    f.close();
    QVERIFY(written.size() > (1 << 20)); // more than one block
    QCOMPARE(written, *RecordJson::encodeList(meetings));
    struct stat st { };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    meetings[2900].duration = std::numeric_limits<double>::quiet_NaN();
    QVERIFY(!RecordJson::writeListFile(meetings, path));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), written);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{ QStringLiteral("meetings.json") });
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
