/*
 * Runs the interface tests under a QApplication, which widgets require.
 */
#include "support/TestMain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    return corvellane::test::runTests<QApplication>(argc, argv);
}
