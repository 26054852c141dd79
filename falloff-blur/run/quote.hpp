// Text from outside (a file's name, a chunk type, what a library quotes
// from a picture) made safe for a terminal before a message shows it: no
// control byte, no byte that is not UTF-8, nothing a terminal acts on.
#pragma once

#include <cstddef>

// Whether text holds a byte a message must not show as it is: a C0 or C1
// control, DEL, or a byte of no valid UTF-8 sequence.
bool needs_quoting(const char *text);

// text as GNU coreutils quotes a file name in a message: unchanged where
// nothing needs quoting, else in single quotes with every such byte as a
// $'...' escape ('in'$'\033''[31mRED.png'). At most size - 1 bytes and a
// NUL into out: a name too long for them keeps its start and its end with
// "..." between. Returns out.
char *quote_name(char *out, size_t size, const char *text);

// text with every such byte written as a C escape (\033, \a, \n), without
// quotes, as a message shows a library's own words; cut with "..." where
// size does not hold it all. Returns out.
char *escape_text(char *out, size_t size, const char *text);
