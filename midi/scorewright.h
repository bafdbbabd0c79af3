#pragma once
// The command line of scorewright: scorewright [--as-played] <sndfile> <midifile>.
// --as-played, only as the first argument, writes the tune as play sounds it (as_played.h).
//
// Messages go to standard output, or to standard error when the MIDI file itself goes to
// standard output. Exit status 0 after "ok !", 1 after the usage line or any error. The MIDI
// file appears whole or not at all; an output that is the tune's own file is refused.
// --help or --version as the only argument prints the help or the version on standard
// output and exits 0.

int scorewright_main(int argc, char** argv);
