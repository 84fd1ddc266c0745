#ifndef FENWRACK_FENWRACK_H
#define FENWRACK_FENWRACK_H

// Sets *ansi_mode from the first argument (1 for ANSI, 0 for ASCII) and
// returns it; writes the help text and exits with status 1 for "/?" or "-?".
int parse_options(int argc, char **argv, int *ansi_mode);

// Converts the stream opened with stream_open to its end of input and
// writes out all of the output.
void filter_markup(int ansi_mode);

#endif
