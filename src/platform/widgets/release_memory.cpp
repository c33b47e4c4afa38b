/*
 * Ties plat::releaseFreedMemory() to the destroyed signal of a throwaway QObject, which
 * deleteLater() leaves to the event loop.
 */
#include "platform/widgets/release_memory.h"

#include <QObject>

#include "platform/memory.h"

namespace plat::widgets {

void releaseFreedMemoryLater() {
    auto* marker = new QObject();
    QObject::connect(marker, &QObject::destroyed, [] { plat::releaseFreedMemory(); });
    marker->deleteLater();
}

}  // namespace plat::widgets
