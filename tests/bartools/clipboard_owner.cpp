// Test helper: takes the CLIPBOARD as a password manager does, offering the
// text together with the "x-kde-passwordManagerHint" target ("secret"), and
// keeps it until killed. Prints "owning" once the selection is its own.
//   clipboard_owner <text>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: clipboard_owner <text>\n");
        return 2;
    }
    auto *data = new QMimeData;
    data->setText(QString::fromLocal8Bit(argv[1]));
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    std::printf("owning\n");
    std::fflush(stdout);
    return app.exec();
}
