/* Imports a function from vorn-absent.dll, which is nowhere: the host cannot start. */
#include "VORN.h"

int AbsentAnswer(void);

int main(void)
{
    BT_Init();
    BT_Exit();
    return AbsentAnswer();
}
