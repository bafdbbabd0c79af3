#pragma once
// play [-a] [-s] -o FILE tune.snd: the tune played by the same run as live play, on the file
// machine, into a sound file or a VGM log (see play/render_request.h). Nothing waits and
// nothing is heard, so the same tune and options always give the same bytes; the file ends
// with the last pass.
#include "play/render_request.h"
#include "play/run_end.h"
#include "play/tune_image.h"

// Renders the tune read into memory as the request's settings ask, and finishes the
// file, which appears whole or not at all. Messages go to standard error, prefixed "play: "; a
// write into a closed pipe or past the file-size limit is such an error, not a fatal signal. The
// exit status is 0 when the tune was written whole, 1 on an error (then no output file is left, and
// an older file of that name is kept) or when a WAV or VGM reached its size limit (the file is
// valid and ends there). When a stop signal stopped it, the file is valid and ends at the pass it
// stopped after, unless finishing it failed (then it is removed, as on any error).
RunEnd renderTune(const TuneImage& tune, const RenderRequest& request);
