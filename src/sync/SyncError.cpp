/*
 * Defines the fixed sentences three SyncError factories build descriptions from.
 */
#include "sync/SyncError.h"

namespace corvellane {

const QString SyncError::cannotWriteText = QStringLiteral("Couldn't write the shared file.");
const QString SyncError::noFolderText = QStringLiteral("No shared folder chosen.");
// Keep %1: without it, arg() in notSaved() drops the reason.
const QString SyncError::notSavedText = QStringLiteral("Couldn't store what came from other devices: %1");

} // namespace corvellane
