/* Writes each argument between < and > on a line of its own to argv.txt, and ends with the exit code
 * its first argument names. */
#include <stdio.h>
#include <stdlib.h>

#include "VORN.h"

int main(int argc, char** argv)
{
    FILE* file = fopen("argv.txt", "w");
    int i;

    if (!file)
        return 100;
    for (i = 1; i < argc; ++i)
        fprintf(file, "<%s>\n", argv[i]);
    fclose(file);
    BT_Init();
    BT_Exit();
    return argc > 1 ? atoi(argv[1]) : 0;
}
