/*
 * Configures memory, builds the Qt application, then returns its run's exit code.
 */
#include "app/OrvikApplication.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    OrvikConfigureMemory();
    QApplication application(argc, argv);
    return OrvikRunApplication(application);
}
