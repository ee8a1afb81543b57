#include "ui/Announcer.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// How long an announcement stays in the accessible tree, where a reader's
// review can still find it.
constexpr int kShownMs = 8000;
// The same text again within this time is the same announcement.
constexpr int kRepeatMs = 500;

class AnnouncementBox : public QWidget {
public:
    explicit AnnouncementBox(QWidget *window) : QWidget(window)
    {
        setObjectName(QStringLiteral("announcement"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 1, 1);
        m_hide.setSingleShot(true);
        m_hide.setInterval(kShownMs);
        QObject::connect(&m_hide, &QTimer::timeout, this, [this] { hide(); });
        window->installEventFilter(this);
    }

    // A window hidden takes its announcement with it: shown again, it would
    // say it anew.
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == parent() && e->type() == QEvent::Hide) {
            m_hide.stop();
            hide();
        }
        return QWidget::eventFilter(o, e);
    }

    void announce(const QString &text)
    {
        // The same text from two places at once (a toast shown by every
        // main window) is said once.
        if (text == accessibleName() && m_said.isValid() && m_said.elapsed() < kRepeatMs)
            return;
        m_said.start();
        // Hidden and shown again, so that the same text said twice is
        // heard twice.
        hide();
        setAccessibleName(text);
        show();
        raise();
        m_hide.start();
    }

private:
    QTimer m_hide;
    QElapsedTimer m_said;
};

class AnnouncementAccessible : public QAccessibleWidget {
public:
    explicit AnnouncementAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Notification) {}
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
};

QAccessibleInterface *announcementFactory(const QString &className, QObject *object)
{
    if (className != QLatin1String("QWidget"))
        return nullptr;
    if (auto *box = dynamic_cast<AnnouncementBox *>(object))
        return new AnnouncementAccessible(box);
    return nullptr;
}

AnnouncementBox *findBox(QWidget *window)
{
    const auto boxes = window->findChildren<QWidget *>(QStringLiteral("announcement"), Qt::FindDirectChildrenOnly);
    for (QWidget *w : boxes) {
        if (auto *box = dynamic_cast<AnnouncementBox *>(w))
            return box;
    }
    return nullptr;
}

} // namespace

namespace Announcer {

void say(QWidget *anchor, const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    static const bool installed = [] {
        QAccessible::installFactory(announcementFactory);
        return true;
    }();
    Q_UNUSED(installed);
    QWidget *window = QApplication::activeWindow();
    if (!window || !window->isVisible())
        window = anchor ? anchor->window() : nullptr;
    if (!window || !window->isVisible())
        return;
    AnnouncementBox *box = findBox(window);
    if (!box)
        box = new AnnouncementBox(window);
    box->announce(text);
}

QWidget *box(QWidget *window)
{
    return window ? findBox(window) : nullptr;
}

} // namespace Announcer
