// A bare Qt JSON parse as a process of its own, for bench_startup to time
// beside the app: reads the file it is given, parses it with QJsonDocument,
// says "parsed" on stderr and ends without freeing what it built.

#include <QFile>
#include <QJsonDocument>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    QFile f(QFile::decodeName(argv[1]));
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isArray())
        return 1;
    std::fputs("parsed\n", stderr);
    _exit(0);
}
