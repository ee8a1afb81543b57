/*
 * Builds small whisper.cpp model files by hand and supplies the rest a transcription test needs: a
 * tool or a script in its place, a sound to transcribe and a limit on CPUs. Both model writers
 * send one shared header through an Out and look at its result once, at the end. writeRandom then
 * walks the table from tensors(), whose shapes come from the same constants as the header, so the
 * two agree. limitCpus has to run before a tool is started, since a child process takes its CPU
 * mask at birth.
 */
#include "WhisperTestModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>
#include <QFloat16>

#include <sched.h>

#include <random>
#include <vector>

namespace WhisperTestModel {

namespace {

constexpr qint32 kVocab = 51865; // multilingual: language tokens exist
constexpr qint32 kAudioCtx = 1500;
constexpr qint32 kTextCtx = 448;
constexpr qint32 kMels = 80;
constexpr qint32 kFft = 201;
constexpr qint32 kState = 64;
constexpr qint32 kLayers = 1;

// Failure sticks: after one short write nothing more is written, so callers can skip the check on
// each call.
class Out {
public:
    explicit Out(QFile &f) : m_f(f) {}
    void i32(qint32 v)
    {
        const qint32 le = qToLittleEndian(v);
        m_ok = m_ok && m_f.write(reinterpret_cast<const char *>(&le), 4) == 4;
    }
    void bytes(const QByteArray &b) { m_ok = m_ok && m_f.write(b) == b.size(); }
    bool ok() const { return m_ok; }

private:
    QFile &m_f;
    bool m_ok = true;
};

void header(Out &o)
{
    o.i32(0x67676d6c); // "ggml"
    // The reader takes these by position: vocabulary, then context, state, heads and layers for
    // audio, the same four for text, then mel bands and the float type.
    for (qint32 v : {kVocab, kAudioCtx, kState, 1, kLayers, kTextCtx, kState, 1, kLayers, kMels, 1 /* f16 */})
        o.i32(v);
    o.i32(kMels);
    o.i32(kFft);
    // The length must match the two counts just written: 4 * 80 * 201 = 64320 bytes.
    o.bytes(QByteArray(4 * kMels * kFft, '\0'));
    // " " must be in the vocabulary: the tool looks it up.
    const QList<QByteArray> words = {" ", " hello", " world"};
    // This counts the words stored here, 3, not kVocab.
    o.i32(qint32(words.size()));
    for (const auto &w : words) {
        o.i32(qint32(w.size()));
        o.bytes(w);
    }
}

enum class Fill { random, one, zero };

struct Tensor {
    QByteArray name;
    // Sizes run from the fastest-varying dimension to the slowest, as ggml orders them.
    std::vector<qint32> ne;
    bool f16;
    Fill fill;
};

std::vector<Tensor> tensors()
{
    const qint32 S = kState;
    std::vector<Tensor> t;
    const auto mat = [&](const QByteArray &n, std::vector<qint32> ne) { t.push_back({n, ne, true, Fill::random}); };
    const auto vec = [&](const QByteArray &n, qint32 len) { t.push_back({n, {len}, false, Fill::random}); };
    // Scale one and shift zero leave the normalised values as they are.
    const auto ln = [&](const QByteArray &n) {
        t.push_back({n + ".weight", {S}, false, Fill::one});
        t.push_back({n + ".bias", {S}, false, Fill::zero});
    };
    // The key has no bias, unlike the query, value and output.
    const auto attn = [&](const QByteArray &p) {
        mat(p + ".query.weight", {S, S});
        vec(p + ".query.bias", S);
        mat(p + ".key.weight", {S, S});
        mat(p + ".value.weight", {S, S});
        vec(p + ".value.bias", S);
        mat(p + ".out.weight", {S, S});
        vec(p + ".out.bias", S);
    };
    const auto mlp = [&](const QByteArray &p) {
        ln(p + ".mlp_ln");
        mat(p + ".mlp.0.weight", {S, 4 * S});
        vec(p + ".mlp.0.bias", 4 * S);
        mat(p + ".mlp.2.weight", {4 * S, S});
        vec(p + ".mlp.2.bias", S);
    };

    t.push_back({"encoder.positional_embedding", {S, kAudioCtx}, false, Fill::random});
    mat("encoder.conv1.weight", {3, kMels, S});
    // Stored with two dimensions, so vec, which gives one, does not fit.
    t.push_back({"encoder.conv1.bias", {1, S}, false, Fill::random});
    mat("encoder.conv2.weight", {3, S, S});
    t.push_back({"encoder.conv2.bias", {1, S}, false, Fill::random});
    for (int i = 0; i < kLayers; ++i) {
        const QByteArray p = "encoder.blocks." + QByteArray::number(i);
        mlp(p);
        ln(p + ".attn_ln");
        attn(p + ".attn");
    }
    ln("encoder.ln_post");

    t.push_back({"decoder.positional_embedding", {S, kTextCtx}, false, Fill::random});
    mat("decoder.token_embedding.weight", {S, kVocab});
    for (int i = 0; i < kLayers; ++i) {
        const QByteArray p = "decoder.blocks." + QByteArray::number(i);
        mlp(p);
        ln(p + ".attn_ln");
        attn(p + ".attn");
        ln(p + ".cross_attn_ln");
        attn(p + ".cross_attn");
    }
    ln("decoder.ln");
    return t;
}

} // namespace

bool writeEmpty(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    Out o(f);
    header(o);
    // QFile buffers its writes, so a full disk may show only at the flush.
    return o.ok() && f.flush();
}

bool writeRandom(const QString &path, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    Out o(f);
    header(o);
    // One generator serves the whole table in order, so adding or moving a random tensor changes
    // the values of those after it. Constant fills draw nothing.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
    for (const Tensor &t : tensors()) {
        // For encoder.conv1.weight the record is 3, 20, 1, then 3, 80, 64, the 20 bytes of the
        // name, and 15360 values in 30720 bytes.
        o.i32(qint32(t.ne.size()));
        o.i32(qint32(t.name.size()));
        o.i32(t.f16 ? 1 : 0);
        qint64 n = 1;
        for (qint32 d : t.ne) {
            o.i32(d);
            n *= d;
        }
        o.bytes(t.name);
        QByteArray data;
        data.reserve(n * (t.f16 ? 2 : 4));
        for (qint64 i = 0; i < n; ++i) {
            const float v = t.fill == Fill::one ? 1.0f : t.fill == Fill::zero ? 0.0f : dist(rng);
            if (t.f16) {
                const qfloat16 h(v);
                data.append(reinterpret_cast<const char *>(&h), 2);
            } else {
                data.append(reinterpret_cast<const char *>(&v), 4);
            }
        }
        o.bytes(data);
    }
    return o.ok() && f.flush();
}

QString toolPath()
{
    const QString env = qEnvironmentVariable("WHISPER_CLI");
    // A variable that names no executable is passed over for the built tool. The absolute path
    // still holds if the tool is started from another folder.
    if (!env.isEmpty() && QFileInfo(env).isExecutable())
        return QFileInfo(env).absoluteFilePath();
    const QString built = QStringLiteral(TALVIK_TEST_BINARY_DIR "/whisper-cli");
    if (QFileInfo(built).isExecutable())
        return built;
    return {};
}

bool writeScript(const QString &path, const QByteArray &body)
{
    // Removing first gives the script a new file, so a link at this path is replaced, not written
    // through.
    QFile::remove(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\n" + body);
    // Linux refuses to run a file that is still open for writing.
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                            | QFileDevice::ExeOther);
}

bool makeTone(const QString &path, double seconds)
{
    QStringList args = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)};
    const QString ext = QFileInfo(path).suffix().toLower();
    // Two inputs are needed here, so the list is replaced, not extended.
    if (ext == QLatin1String("mp4") || ext == QLatin1String("mov")) {
        args = QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("color=c=black:s=64x64:r=10:d=%1").arg(seconds),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                           QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"),
                           QStringLiteral("aac"), QStringLiteral("-shortest")};
    }
    args << path;
    // A missing file has size 0, so a run that leaves no output fails too.
    return QProcess::execute(QStringLiteral("ffmpeg"), args) == 0 && QFileInfo(path).size() > 0;
}

void limitCpus(int n)
{
    cpu_set_t current;
    CPU_ZERO(&current);
    if (sched_getaffinity(0, sizeof(current), &current) != 0)
        return;
    QList<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &current))
            usable.append(cpu);
    }
    if (usable.isEmpty())
        return;
    // Test processes running side by side start on different CPUs.
    const int first = int(QCoreApplication::applicationPid() % usable.size());
    cpu_set_t kept;
    CPU_ZERO(&kept);
    // With 8 usable CPUs and n = 2, process 1003 starts at 1003 % 8 = 3 and keeps entries 3 and 4;
    // process 1007 keeps 7 and wraps to 0. The bound stops a large n from going round twice.
    for (int i = 0; i < std::min(n, int(usable.size())); ++i)
        CPU_SET(usable[(first + i) % usable.size()], &kept);
    // Pid 0 means the calling thread; threads and processes it starts later inherit the mask.
    sched_setaffinity(0, sizeof(kept), &kept);
}

} // namespace WhisperTestModel
