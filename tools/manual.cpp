// Writes the capture tool's manual page: the template with its options and
// exit statuses filled in from the tool's own tables.
//   ztvgrab_manual TEMPLATE OUTPUT
#include <stdio.h>
#include <string.h>

#include "options.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: ztvgrab_manual TEMPLATE OUTPUT\n", stderr);
        return 2;
    }
    FILE *in = fopen(argv[1], "r");
    if (in == nullptr) {
        perror(argv[1]);
        return 1;
    }
    FILE *out = fopen(argv[2], "w");
    if (out == nullptr) {
        perror(argv[2]);
        fclose(in);
        return 1;
    }
    char line[1024];
    while (fgets(line, sizeof line, in) != nullptr) {
        if (strcmp(line, "@OPTIONS@\n") == 0)
            ztvgrab::PrintManualSection("OPTIONS", out);
        else if (strcmp(line, "@EXIT STATUS@\n") == 0)
            ztvgrab::PrintManualSection("EXIT STATUS", out);
        else
            fputs(line, out);
    }
    fclose(in);
    const bool written = fclose(out) == 0;
    if (!written) perror(argv[2]);
    return written ? 0 : 1;
}
