/*
 * Presents the engine's history to views without keeping a copy of the turns: data() and turn()
 * read from the engine, and the model holds just the number of rows it has announced. The engine's
 * insertion signal raises that number, and its destruction sets it to zero. Since the history
 * grows before the number does, reads are checked against both.
 */
#include "ui/translate/TranslationHistoryModel.h"

#include "core/Formatters.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/translate/LiveTranslateDetailView.h"

TranslationHistoryModel::TranslationHistoryModel(VoiceTranslatorEngine *engine, QObject *parent)
    : QAbstractListModel(parent), m_engine(engine)
{
    if (!engine)
        return;
    m_rows = int(engine->history().size());
    // The engine has already put the turn in place; the row count follows
    // only now, so views see one clean insertion.
    connect(engine, &VoiceTranslatorEngine::historyInserted, this, [this](int row) {
        if (!m_engine)
            return;
        const int total = int(m_engine->history().size());
        // A single insertion must add exactly one turn at a valid place. With 3 rows announced, a
        // total of 4 and row 0 to 3 pass; a total of 3 or 5, or row 4, resets the model so that
        // views read everything again.
        if (total != m_rows + 1 || row < 0 || row > m_rows) {
            beginResetModel();
            m_rows = total;
            endResetModel();
            return;
        }
        beginInsertRows(QModelIndex(), row, row);
        // The count changes between the begin and end calls, as views ask for rowCount() again
        // once the insertion ends.
        m_rows = total;
        endInsertRows();
    });
    // The turns go away with the engine, so the views are told to drop their rows.
    connect(engine, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_rows = 0;
        endResetModel();
    });
}

QString TranslationHistoryModel::translationLine(const VoiceTranslationTurn &turn)
{
    return turn.translationFailed ? QStringLiteral("번역하지 못해 원문을 발화했습니다") : turn.translatedText;
}

QString TranslationHistoryModel::accessibleText(const VoiceTranslationTurn &turn)
{
    // What was said first, then what came of it.
    if (turn.translationFailed)
        return QStringLiteral("원문: ") + turn.sourceText + QStringLiteral(", ") + translationLine(turn);
    return QStringLiteral("원문: ") + turn.sourceText + QStringLiteral(", 번역: ") + translationLine(turn);
}

QString TranslationHistoryModel::accessibleDescription(const VoiceTranslationTurn &turn)
{
    return Formatters::shortDate(turn.timestamp) + QStringLiteral(", ") + turn.targetLang.toUpper()
        + QStringLiteral(", ") + TranslationCardDelegate::voiceLabel(turn.usedQwenTTS);
}

int TranslationHistoryModel::rowCount(const QModelIndex &parent) const
{
    // A list has no nested rows, so a valid parent has none.
    return parent.isValid() ? 0 : m_rows;
}

VoiceTranslationTurn TranslationHistoryModel::turn(int row) const
{
    if (!m_engine || row < 0 || row >= m_rows || row >= m_engine->history().size())
        return {};
    return m_engine->history().at(row);
}

QVariant TranslationHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || !m_engine || index.row() >= m_engine->history().size())
        return {};
    // The reference is used within this call only; TurnRole puts a copy of the turn into the
    // variant.
    const VoiceTranslationTurn &t = m_engine->history().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TranslatedTextRole: return translationLine(t);
    case Qt::AccessibleTextRole: return accessibleText(t);
    case Qt::AccessibleDescriptionRole: return accessibleDescription(t);
    case TurnRole: return QVariant::fromValue(t);
    case TimestampRole: return t.timestamp.sinceReference;
    case SourceTextRole: return t.sourceText;
    case TargetLangRole: return t.targetLang;
    case UsedQwenTTSRole: return t.usedQwenTTS;
    case TranslationFailedRole: return t.translationFailed;
    default: return {};
    }
}

QHash<int, QByteArray> TranslationHistoryModel::roleNames() const
{
    // These names replace the base class's defaults, so "display" is not among them; DisplayRole
    // is still answered by number.
    return {{TurnRole, "turn"},
            {TimestampRole, "timestamp"},
            {SourceTextRole, "sourceText"},
            {TranslatedTextRole, "translatedText"},
            {TargetLangRole, "targetLang"},
            {UsedQwenTTSRole, "usedQwenTTS"},
            {TranslationFailedRole, "translationFailed"}};
}
