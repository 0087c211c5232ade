# Precompiled headers: most of a unit's compile time here is parsing Qt, the
# standard library and GoogleTest, so each big target parses them once.
# Configure with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to check that every file
# still includes what it uses.
set(CORVELLANE_PCH_STD <algorithm> <chrono> <cmath> <functional> <map> <memory> <optional> <vector>)
set(CORVELLANE_PCH_CORE <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QImage> <QObject>
  <QSet> <QString> <QStringList> <QTimer> <QUuid> <qcoro/qcorotask.h>)
set(CORVELLANE_PCH_WIDGETS <QWidget> <QLabel> <QPainter> <QPushButton> <QToolButton> <QVBoxLayout>
  <QHBoxLayout> <QApplication>)
set(CORVELLANE_PCH_TESTS <gtest/gtest.h> <QTest> <QSignalSpy> <QTemporaryDir>)

function(corvellane_precompile target)
  set(headers)
  # glib (under libvips) names a struct member "signals", which Qt defines as a
  # keyword: it must be parsed before any Qt header.
  if("IMAGING" IN_LIST ARGN)
    list(APPEND headers <vips/vips8>)
  endif()
  list(APPEND headers ${CORVELLANE_PCH_STD} ${CORVELLANE_PCH_CORE})
  if("WIDGETS" IN_LIST ARGN)
    list(APPEND headers ${CORVELLANE_PCH_WIDGETS})
  endif()
  if("TESTS" IN_LIST ARGN)
    list(APPEND headers ${CORVELLANE_PCH_TESTS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
