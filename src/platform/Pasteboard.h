#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The general pasteboard: the desktop's CLIPBOARD selection. Its change
// count is our own, raised each time the CLIPBOARD content changes (another
// program takes it, or we write it); the PRIMARY selection (a mere mouse
// selection) never counts. Main thread only.
//
// Without a GUI application (QGuiApplication) nothing changes: the count
// stays, there are no types and no text, and writing does nothing.
class Pasteboard : public QObject {
    Q_OBJECT
public:
    explicit Pasteboard(QObject *parent = nullptr) : QObject(parent) {}

    virtual int changeCount() const = 0;
    // The format names of the current content (MIME types, or X11 target
    // names as the owner offered them).
    virtual QStringList types() const = 0;
    // The plain text of the current content; none when it has no text.
    virtual std::optional<QString> string() const = 0;
    // Whether the content is still the one counted `count`, checked after
    // types() and string(): the two are separate requests to the owner, and
    // another program may take the clipboard in between, before its change
    // notice comes. A read for which this is false is to be dropped.
    virtual bool unchangedSince(int count) const = 0;
    // Replaces the content with this plain text.
    virtual void setString(const QString &text) = 0;

    // The process's pasteboard: the desktop clipboard, or the one a test set.
    static Pasteboard *general();
    // Tests put their own pasteboard in place; nullptr restores the desktop one.
    static void setGeneral(Pasteboard *pasteboard);
};

// The desktop clipboard through QClipboard. On X11 a connection of its own
// also counts the CLIPBOARD's owner changes (XFixes) as the X server makes
// them, which tells a read that spans a change from one that does not.
class SystemPasteboard : public Pasteboard {
    Q_OBJECT
public:
    explicit SystemPasteboard(QObject *parent = nullptr);
    ~SystemPasteboard() override;

    int changeCount() const override { return m_changeCount; }
    QStringList types() const override;
    std::optional<QString> string() const override;
    bool unchangedSince(int count) const override;
    void setString(const QString &text) override;

    class OwnerWatch;

private:
    int m_changeCount = 0;
    std::unique_ptr<OwnerWatch> m_ownerWatch;
    quint64 m_ownerChangesAtNotice = 0; // the watch's count at the last change notice
};
