#pragma once

// For programs that time the terminal's start-up: with DOVREL_FIRST_PAINT_FD=<fd> in the
// environment, the line "painted" is written to that descriptor once the main screen's first
// frame is painted, and the descriptor is closed. Without the variable nothing is watched.
void WatchFirstPaint();
