#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QLabel;
class QProgressBar;
class QPushButton;
class QVariantAnimation;

namespace corvellane {

class LibrarySync;
class Similarity;
class Spinner;

// The one-line strip along the bottom of the main window: on the left what
// long work runs (fingerprints with their progress, else the stage of an
// exchange, else for a few seconds the note of the last fingerprint run); on
// the right how this installation stands with the shared folder. Starts
// nothing itself but through onRead. What the left part shows fades in and
// out when it changes with the start or end of fingerprinting or of an
// exchange.
class StatusStrip : public QWidget
{
    Q_OBJECT

public:
    StatusStrip(Similarity* similarity, LibrarySync* sync, std::function<void()> onRead, QWidget* parent = nullptr);

    // A running duration in words: "45 seconds", "10 minutes", "2 hours, 5 minutes".
    static QString relative(double seconds);

    // What the two parts say now, for tests and accessibility.
    QString progressText() const;
    QString exchangeText() const;
    bool showsBar() const;
    bool showsSpinner() const;
    bool showsCheck() const;
    double fraction() const;
    QPushButton* readButton() const { return m_read; }

    // A warning of the moment beside the exchange state; empty clears it.
    void setNote(const QString& text);
    QString noteText() const;
    // A standing note about the photo library, shown when no long work runs.
    void setLibraryNote(const QString& note);

    // Brings both parts up to date (times move on their own every second).
    void refresh();

    // The fade of the left part (ease in and out, 0.2 s); tests drive it by
    // its current time instead of waiting.
    QVariantAnimation* transition() const { return m_fade; }
    double progressOpacity() const;

private:
    // What the left part shows, first case that applies.
    enum class Left { nothing, fingerprints, exchange, done, libraryNote };
    struct Content
    {
        Left kind = Left::nothing;
        QString title;
        QString detail;
        double fraction = 0;
    };

    Content progressNow() const;
    void showProgress(const Content& content);
    void setProgressOpacity(double opacity);
    void fadeFinished();
    void refreshProgress();
    void refreshExchange();

    Similarity* m_similarity;
    LibrarySync* m_sync;
    std::function<void()> m_onRead;

    QProgressBar* m_bar;
    Spinner* m_spinner;
    QLabel* m_check;
    QWidget* m_progressPart;
    QGraphicsOpacityEffect* m_opacity;
    QVariantAnimation* m_fade;
    Left m_heading = Left::nothing;
    bool m_similarityWorking = false;
    bool m_syncWorking = false;
    QLabel* m_title;
    QLabel* m_detail;
    QLabel* m_warning;
    QLabel* m_exchange;
    QLabel* m_note;
    QPushButton* m_read;
    QTimer m_ticker;
    QString m_libraryNote;
};

} // namespace corvellane
