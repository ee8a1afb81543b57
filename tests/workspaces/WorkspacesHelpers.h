#pragma once

// Small helpers of the workspace tests: typing as a keyboard would, finding a
// control by its accessible name, and reading the keyring without blocking.

#include "support/LoadedWait.h"
#include "platform/KeychainStore.h"

#include <QLineEdit>
#include <QObject>
#include <QTest>
#include <QWidget>

namespace WorkspacesHelpers {

// Types each character as one key press with its text.
inline void type(QWidget *w, const QString &text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

inline void clearField(QLineEdit *f)
{
    f->setFocus();
    f->selectAll();
    QTest::keyClick(f, Qt::Key_Delete);
}

// The one visible widget of type T under `root` with this accessible name.
template <typename T> T *byName(QWidget *root, const QString &accessibleName)
{
    T *found = nullptr;
    for (T *w : root->findChildren<T *>()) {
        if (w->accessibleName() == accessibleName && w->isVisibleTo(root->window())) {
            if (found)
                qWarning("more than one control named %s", qPrintable(accessibleName));
            found = w;
        }
    }
    return found;
}

// The keyring's answer for an account, waiting for it in the event loop.
inline KeychainStore::ReadResult readKey(const QString &account)
{
    std::optional<KeychainStore::ReadResult> result;
    QObject context;
    KeychainStore::read(account, &context, [&](const KeychainStore::ReadResult &r) { result = r; });
    QTest::qWaitFor([&] { return result.has_value(); }, kLoadedWaitMs);
    return result.value_or(KeychainStore::ReadResult{});
}

inline void writeKey(const QString &account, const QString &value)
{
    std::optional<bool> done;
    QObject context;
    KeychainStore::write(value, account, &context, [&](bool ok) { done = ok; });
    QTest::qWaitFor([&] { return done.has_value(); }, kLoadedWaitMs);
}

} // namespace WorkspacesHelpers
