// Saves the run parameters into the given SYSTEM.INI over and over, alternating between the two
// sets of param_sets.h (starting with the one the file does not hold), until it is killed or has
// saved the given number of times. Writes "r" to
// stdout once it is ready and "+" after every completed save, so that the parent knows when to
// kill it and how far it got.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "safety/param_sets.h"
#include "server/uVar.h"

namespace {

bool Tell(char c) {
    return ::write(STDOUT_FILENO, &c, 1) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    // Orphaned, it stops instead of writing on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const long limit = std::atol(argv[2]);
    TAppRunClass run(argv[1]);
    if (!run.ReadPara() || !Tell('r')) {
        return 3;
    }
    const TRunPara sets[] = {safety::kFirstSet, safety::kSecondSet};
    // Every save changes the file, the first one included.
    const long start = run.RunPara() == safety::kFirstSet ? 1 : 0;
    try {
        for (long i = start; i < start + limit; ++i) {
            run.SetRunPara(sets[i % 2]);
            if (!run.WritePara() || !Tell('+')) {
                return 4;
            }
        }
    } catch (const std::exception&) {
        return 5;
    }
    return 0;
}
