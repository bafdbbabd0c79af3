/*
 * Passes the command line to scorewright_main and returns its exit status.
 */
#include "midi/scorewright.h"

int main(int argc, char** argv) {
    return scorewright_main(argc, argv);
}
