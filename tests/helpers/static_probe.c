// SPDX-License-Identifier: MIT
/* A statically linked program: it leaves a mark that it ran. */
#include <stdio.h>

int main(int argc, char **argv)
{
    FILE *mark = argc > 1 ? fopen(argv[1], "w") : NULL;
    if (mark)
        fclose(mark);
    return 0;
}
