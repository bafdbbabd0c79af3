#pragma once
// The command line of scorewright: scorewright <sndfile> <midifile>.
//
// Messages go to standard output. Exit status 0 after "ok !", 1 after the usage line or
// any error.

int scorewright_main(int argc, char** argv);
