#pragma once
// A tune written out in the notation, as a person would write it: pitch names (a divisor that
// no name stores as `%254`), the `quarter` that names the most lengths, a `len` per part,
// named lengths and ties where the ticks allow, bar lines where a regular bar fits (notes
// that cross one tied over it), and the layout directives for whatever differs from tunec's
// defaults. parseTune and encodeSnd give back exactly the tune's bytes.
#include <string>

#include "tools/notation.h"

std::string writeNotation(const Tune& tune);
