/* Converts standard input to standard output in UTF-8 mode with
 * libfenwrack, 64 KiB at a time: cc convert.c $(pkg-config --cflags --libs fenwrack) */
#include <stdio.h>
#include <fenwrack.h>

int main(void)
{
    static unsigned char in[65536], out[65536 + 65536 / 5 + 255];
    fenwrack_state state;
    size_t n, made;

    fenwrack_init(&state, FENWRACK_UTF8);
    while ((n = fread(in, 1, sizeof in, stdin)) > 0) {
        made = fenwrack_feed(&state, in, n, out, sizeof out);
        fwrite(out, 1, made, stdout);
    }
    made = fenwrack_finish(&state, out, sizeof out);
    fwrite(out, 1, made, stdout);
    return ferror(stdin) || fflush(stdout) != 0;
}
