#pragma once

#include "import/HEICMode.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace corvellane {

class ImportSession;
class PhotosImport;
class Settings;

// The sheet in which the copy of a reviewed folder into the library starts: an
// options form (album, HEIC conversion and its mode), then the copy's progress,
// then its outcome, each drawn from PhotosImport::phase(). Window-modal over the
// import window. It copies nothing itself and resets nothing when it closes: the
// presenter puts the importer's phase back to idle once the sheet is done.
//
//     auto* sheet = new ImportSheet(session, importer, settings, importWindow);
//     sheet->setAttribute(Qt::WA_DeleteOnClose);
//     connect(sheet, &QDialog::finished, [&] { importer.setPhase(PhotosImport::Phase::idle()); });
//     sheet->open();
//
// The session and the importer must outlive the sheet.
class ImportSheet : public QDialog
{
    Q_OBJECT

public:
    static constexpr const char* convertKey = "import.convertHEIC";

    ImportSheet(ImportSession& session, PhotosImport& importer, Settings& settings, QWidget* parent = nullptr);

    // Closing is refused while the copy runs (Escape, the window's close, reject()).
    void reject() override;
    // Bytes as the sheet writes them: decimal units, "Zero KB" for none.
    static QString byteCount(qint64 bytes);
    // The count texts of the sheet: before, during and after the copy.
    static QString importText(qint64 photos);
    static QString importedText(qint64 photos);
    static QString unconvertedText(qint64 photos);
    static QString failedText(qint64 files);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void startImport();
    void showPhase();
    void showMode();
    std::optional<HEICMode> storedMode() const;
    bool isRunning() const;

    ImportSession& m_session;
    PhotosImport& m_importer;
    Settings& m_settings;
    std::optional<QCoro::Task<>> m_run;

    QWidget* m_idle;
    QLabel* m_count;
    QLineEdit* m_album;
    QCheckBox* m_convert;
    QWidget* m_modes;
    QButtonGroup* m_modeGroup;
    QLabel* m_explanation;
    QPushButton* m_cancel;
    QPushButton* m_import;

    QWidget* m_running;
    QProgressBar* m_progress;
    QLabel* m_counter;

    QWidget* m_finished;
    QLabel* m_imported;
    QLabel* m_saved;
    QLabel* m_albumUsed;
    QLabel* m_failures;
    QLabel* m_unconverted;
    QPushButton* m_done;

    QWidget* m_failed;
    QLabel* m_message;
    QPushButton* m_close;
};

} // namespace corvellane
