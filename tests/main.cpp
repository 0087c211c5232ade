#include "support/TestMain.h"

#include <QGuiApplication>

// The core tests: no widget, so no QApplication either.
int main(int argc, char** argv)
{
    return corvellane::test::runTests<QGuiApplication>(argc, argv);
}
