#pragma once

// For programs that time the terminal's start-up: with DOVREL_FIRST_PAINT_FD=<fd> in the
// environment, the line "painted" is written to that descriptor once the main screen's first
// frame is painted, and the descriptor is closed. Without the variable nothing is watched.
void WatchFirstPaint();

// For programs that look at where the start-up's time goes: with DOVREL_PHASE_FD=<fd> in the
// environment, the steps only events show (the status screen's first paint, the device list, the
// board built) are reported as they pass (platform/start_report.h). Without it nothing is watched.
void WatchStartPhases();
