#pragma once

#include "model/JudgementSchema.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"
#include "support/TestClock.h"
#include "sync/NativeMemory.h"
#include "sync/NativeSync.h"

#include <qcoro/qcorotask.h>

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace corvellane::test {

// The program's pieces over a data folder (store, catalogue, journals, the
// memory of what the library showed) and a photo folder, put together as the
// main window puts them, for tests that quit, kill and start it again.
struct FolderProgram
{
    enum class Journals { ratingsAndMarks, ratingsOnly };
    enum class Snapshots { remembered, leftToTheTest };

    FolderProgram(const QString& dataFolder, const QString& photos)
        : data(dataFolder)
        , settings(QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128))
    {
        settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos)->toJson());
        container
            = ModelContainer::open(JudgementSchema::schema(), {data + QStringLiteral("/corvellane.store"), false});
        EXPECT_TRUE(container);
        service = std::make_unique<FolderPhotoService>(settings, data + QStringLiteral("/photos.catalog"));
    }

    FolderProgram(const FolderProgram&) = delete;
    FolderProgram& operator=(const FolderProgram&) = delete;

    ~FolderProgram()
    {
        if (library)
            library->onNativeSnapshot = nullptr;
        judgements.reset();
        library.reset();
        memory.reset();
    }

    // The library with its journals of unfinished writes, the judgements
    // mirrored into it and the writes of an earlier run sent again once its
    // photos are known. With `Snapshots::leftToTheTest` the test hands what the
    // library shows to the store itself.
    void wire(Journals journals = Journals::ratingsAndMarks, Snapshots snapshots = Snapshots::remembered)
    {
        library = std::make_unique<PhotoLibrary>(service.get());
        library->setWriteJournal(data + QStringLiteral("/unfinished-ratings"));
        if (journals == Journals::ratingsAndMarks)
            library->setMarkJournal(data + QStringLiteral("/unfinished-marks"));
        memory = std::make_unique<NativeMemory>(data + QLatin1Char('/') + NativeMemory::fileName, settings);
        if (snapshots == Snapshots::remembered)
            NativeSync::attach(*library, context(), *memory);
        judgements = std::make_unique<Judgements>(context(), library.get());
        judgements->mirrorUnfinishedWritesAfterEachLoad();
    }

    // Every queued write lands, its change is seen back and what it showed is
    // kept, on the test clock.
    void settle(TestClock& clock)
    {
        for (int round = 0; round < 8; ++round) {
            QCoro::waitFor(library->writesSettled());
            clock.advance(1);
            NativeMemory::waitForWrites();
            TestClock::settle();
        }
    }

    // The window closes: the changes seen go out now and what they showed is kept.
    void closeWindow()
    {
        library->flushNativeNow();
        memory->flush();
        NativeMemory::waitForWrites();
    }

    ModelContext* context() const { return container->mainContext(); }

    QString idOf(const QString& fileName) const
    {
        for (const Asset& asset : library->assets())
            if (QFileInfo(asset.path).fileName() == fileName)
                return asset.localIdentifier;
        return {};
    }

    QString data;
    Settings settings;
    std::unique_ptr<ModelContainer> container;
    std::unique_ptr<FolderPhotoService> service;
    std::unique_ptr<PhotoLibrary> library;
    std::unique_ptr<NativeMemory> memory;
    std::unique_ptr<Judgements> judgements;
};

// The notes of a data folder as a kill leaves them, to put back once the
// program is gone, whatever its end wrote meanwhile.
inline std::map<QString, std::optional<QByteArray>> notesAtKill(const QString& data)
{
    std::map<QString, std::optional<QByteArray>> notes;
    NativeMemory::waitForWrites();
    for (const QString& name :
         {QStringLiteral("bulk-judgements"), QStringLiteral("unfinished-ratings"), QStringLiteral("unfinished-marks"),
          NativeMemory::fileName, NativeMemory::takenRatingsName, NativeMemory::takenMarksName}) {
        QFile file(data + QLatin1Char('/') + name);
        notes[name] = file.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(file.readAll()) : std::nullopt;
    }
    return notes;
}

inline void putBackNotes(const QString& data, const std::map<QString, std::optional<QByteArray>>& notes)
{
    for (const auto& [name, bytes] : notes) {
        const QString path = data + QLatin1Char('/') + name;
        QFile::remove(path);
        QFile file(path);
        if (bytes) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size());
        }
    }
}

} // namespace corvellane::test
