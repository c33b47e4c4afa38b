#pragma once

// What the terminal tells a program that times its start-up, through descriptors that program
// opened for it and named in the environment. Without the variables nothing is written.
namespace plat::start_report {

// DOVREL_PHASE_FD=<fd>: one line "<step> <CLOCK_MONOTONIC in ns>" per step as it passes.
bool stepsWatched();
void step(const char* name);

// DOVREL_FIRST_PAINT_FD=<fd>: the line "painted" once the first frame is done, then the
// descriptor is closed; later calls write nothing.
bool firstPaintWatched();
void firstPaint();

}  // namespace plat::start_report
