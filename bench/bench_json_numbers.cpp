// Writes and reads back a few million random finite doubles (every exponent,
// denormals and both zeros included) through the record codec's number rule,
// and checks that each comes back bit for bit. Too long for the test suite.
//   bench_json_numbers [count=4000000]

#include "BenchMachine.h"

#include "core/Json.h"

#include <QElapsedTimer>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

int main(int argc, char **argv)
{
    benchPrintMachine();
    const long count = argc > 1 ? std::atol(argv[1]) : 4000000;
    std::mt19937_64 random(20010101);
    constexpr int kPerDocument = 10000;
    long checked = 0, wrong = 0, refused = 0;
    QElapsedTimer timer;
    timer.start();
    while (checked < count) {
        std::vector<double> values;
        values.reserve(kPerDocument);
        while (values.size() < size_t(kPerDocument)) {
            // Random bit patterns cover every exponent; every fourth value is
            // a date-like number instead.
            const quint64 bits = random();
            double d = std::bit_cast<double>(bits);
            if (values.size() % 4 == 3)
                d = double(qint64(bits % 4000000000ULL) - 1000000000LL) + double(bits >> 44) / double(1 << 20);
            if (std::isfinite(d))
                values.push_back(d);
        }
        Json::Writer w;
        w.startArray();
        for (double d : values)
            w.number(d);
        w.endArray();
        QByteArray bytes = w.bytes();
        const auto doc = Json::parseInPlace(bytes);
        if (!doc || !doc->IsArray() || doc->Size() != values.size()) {
            ++refused;
            checked += kPerDocument;
            continue;
        }
        for (size_t i = 0; i < values.size(); ++i) {
            const auto back = Json::finiteNumber((*doc)[rapidjson::SizeType(i)]);
            if (!back || std::bit_cast<quint64>(*back) != std::bit_cast<quint64>(values[i])) {
                if (++wrong <= 10)
                    std::printf("  differs: %.17g read back as %.17g\n", values[i], back.value_or(NAN));
            }
        }
        checked += kPerDocument;
    }
    std::printf("doubles written and read back: %ld in %.1f s; differing: %ld; documents refused: %ld\n", checked,
                timer.nsecsElapsed() / 1e9, wrong, refused);
    std::printf("%s\n", wrong == 0 && refused == 0 ? "all bit for bit" : "FAILED");
    return wrong == 0 && refused == 0 ? 0 : 1;
}
