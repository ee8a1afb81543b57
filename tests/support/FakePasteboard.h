#pragma once

// A pasteboard the test writes as another program would, installed as
// Pasteboard::general() for its lifetime. It counts how often its content
// is examined, so a test can tell a refused content is left alone.

#include "platform/Pasteboard.h"

class FakePasteboard : public Pasteboard {
public:
    FakePasteboard() { Pasteboard::setGeneral(this); }
    ~FakePasteboard() override { Pasteboard::setGeneral(nullptr); }

    // Another program copies: new content and a new change count.
    void copy(const std::optional<QString> &text, const QStringList &types = {QStringLiteral("text/plain")})
    {
        m_text = text;
        m_types = types;
        ++m_count;
    }
    // The content changes without a change notice (what a poll must not look at).
    void replaceSilently(const std::optional<QString> &text, const QStringList &types)
    {
        m_text = text;
        m_types = types;
    }
    // A change notice for the content as it is, as a late notice would come.
    void notifyAgain() { ++m_count; }

    int changeCount() const override
    {
        ++m_countReads;
        return m_count;
    }
    QStringList types() const override
    {
        ++m_examined;
        return m_types;
    }
    std::optional<QString> string() const override
    {
        ++m_examined;
        return m_text;
    }
    bool unchangedSince(int count) const override { return count == m_count; }
    void setString(const QString &text) override { copy(text); }

    int examined() const { return m_examined; }
    // How often the change count was read: once per poll, once per switch-on.
    int countReads() const { return m_countReads; }

private:
    int m_count = 100;
    std::optional<QString> m_text;
    QStringList m_types;
    mutable int m_examined = 0;
    mutable int m_countReads = 0;
};
