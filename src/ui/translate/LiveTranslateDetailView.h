#pragma once

#include <QHash>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QWidget>

class AppState;
class QLineEdit;
class QListView;
class QStackedWidget;
class SpeakButton;
class TranslationHistoryModel;
class VoiceTranslatorEngine;

// One card of the translation history: time, language badge, the voice
// used, the sentence and its translation. Texts are drawn as plain text.
class TranslationCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QString voiceLabel(bool usedQwenTTS);
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // Turns never change, so a card's height is measured once per width.
    mutable QHash<QUuid, QSize> m_sizes;
    mutable int m_sizesWidth = -1;
};

// The main area of the live-translation workspace: a sentence goes in, is
// translated and spoken, and lands at the top of the history below.
class LiveTranslateDetailView : public QWidget {
    Q_OBJECT
public:
    explicit LiveTranslateDetailView(AppState *app, QWidget *parent = nullptr);

    static QString placeholderFor(const QString &lang);
    QListView *historyView() const { return m_list; }

private:
    void triggerSpeak();
    void refreshButton();
    void refreshEmpty();

    AppState *m_app;
    VoiceTranslatorEngine *m_engine;
    QLineEdit *m_input = nullptr;
    SpeakButton *m_speak = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListView *m_list = nullptr;
    TranslationHistoryModel *m_model = nullptr;
};
