#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("xq.ardune");
    QApplication::setApplicationName("corvellane");
    QLabel label("Corvellane");
    label.resize(1280, 820);
    label.show();
    return app.exec();
}
