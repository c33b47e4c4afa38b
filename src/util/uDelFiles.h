#pragma once

#include <QEvent>
#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

#include "platform/datetime.h"

// The listing line of one old file, posted to the receiver given to DelOldFiles. The event
// carries its own copy of the line, so it stays valid however late it is delivered.
class TDelFilesEvent final : public QEvent {
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(1025);

    explicit TDelFilesEvent(QString sLine) : QEvent(EventType), FLine(std::move(sLine)) {}
    const QString& Line() const { return FLine; }

private:
    QString FLine;
};

// Lists (mode 0) or deletes (mode 1) the files of sFolder created strictly before dCutOff,
// walking plain subfolders in list mode only. Returns the number of matching entries directly in
// sFolder, or -1 for modes 254 and 255. Each matching entry is reported to window (may be null).
std::int32_t DelOldFiles(QObject* window, const std::string& sFolder, std::uint8_t mode,
                         plat::DateTime dCutOff);

// Creation (kind 0), last-write (1) or last-access (2) time of a file in local time at 2-second
// resolution; 0 when the file is not found.
plat::DateTime GetFileDateTime(const std::string& sPath, int kind);
