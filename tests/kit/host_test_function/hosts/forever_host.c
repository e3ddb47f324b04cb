/* Connects, then waits for a connect that never comes. */
#include <windows.h>

#include "VORN.h"

int main(void)
{
    BT_Init();
    BT_SPP_Connect();
    for (;;)
        Sleep(1000);
}
