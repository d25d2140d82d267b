#pragma once

class QApplication;

// How the process's allocator gives freed memory back to the system. Once,
// before the QApplication (and any thread) exists.
void OrvikConfigureMemory();

// The launch steps that come before the main window, in order: the main
// queue on Qt's event loop, the application's identity in its preferences,
// the utility framework's and the engine's resources, the key store's cache,
// the framework's value transformers, the application logger. Once per
// process, on the GUI thread, after the QApplication exists.
void OrvikPrepareLaunch();

// The program's main: hands over to an Orvik already running for this user
// and store (which shows its window) and ends, or launches the application
// and runs it until it quits. Quit closes every page and waits, running the
// event loop, until every session has ended and every terminal has gone,
// before the main queue is unbound.
int OrvikRunApplication(QApplication& application);
