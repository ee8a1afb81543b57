#pragma once

#include "core/VoiceTranslationTurn.h"

#include <QAbstractListModel>
#include <QPointer>

class VoiceTranslatorEngine;

// The engine's translation history as a list, newest first. A new turn is
// one inserted row; nothing else ever changes. Any view may use it.
class TranslationHistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TurnRole = Qt::UserRole + 1, // the whole VoiceTranslationTurn
        TimestampRole,               // Date.sinceReference as a double
        SourceTextRole,
        TranslatedTextRole, // the translation line: translationLine()
        TargetLangRole,
        UsedQwenTTSRole,
        TranslationFailedRole,
    };

    // What a turn shows on its translation line: the translation, or the
    // note that none came and the input itself was spoken.
    static QString translationLine(const VoiceTranslationTurn &turn);

    // What a screen reader reads for a row: what was said and its
    // translation line; the description adds the time, the language and the
    // voice, as the card shows them.
    static QString accessibleText(const VoiceTranslationTurn &turn);
    static QString accessibleDescription(const VoiceTranslationTurn &turn);

    explicit TranslationHistoryModel(VoiceTranslatorEngine *engine, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The turn of `row`; a default turn when out of range.
    VoiceTranslationTurn turn(int row) const;

private:
    QPointer<VoiceTranslatorEngine> m_engine;
    int m_rows = 0; // rows announced to views so far
};
