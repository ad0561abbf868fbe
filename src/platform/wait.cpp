/*
 * Runs a nested event loop until a precise single-shot timer quits it; a non-positive wait only
 * processes pending events once.
 */
#include "platform/wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace korvo {

void WaitMs(int ms) {
    if (ms <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace korvo
