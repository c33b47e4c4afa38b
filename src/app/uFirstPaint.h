#pragma once

// For programs that time the terminal's start-up: with DOVREL_FIRST_PAINT_FD=<fd> in the
// environment, the line "painted" is written to that descriptor once the main screen's first
// frame is painted, and the descriptor is closed. Without the variable nothing is watched.
void WatchFirstPaint();

// For programs that look at where the start-up's time goes: with DOVREL_PHASE_FD=<fd> in the
// environment, each step of the start-up writes a line "<step> <CLOCK_MONOTONIC in ns>" to that
// descriptor as it passes. Without the variable nothing is watched or written.
void WatchStartPhases();
void ReportPhase(const char* sStep);
